/*
 * Turns the session header of a request into a session from the store, or into the error answer to
 * send instead. A POST that holds an initialize request skips the header and creates a session;
 * other POSTs go through named_session(), and a DELETE removes the session before ending it. The
 * returned shared_ptr keeps a session alive even if the store drops it meanwhile.
 */
#include "mcp_server/http/http_session_lookup.h"

#include <algorithm>

namespace tasven::mcp::http {

namespace bhttp = boost::beast::http;

namespace {

ErrorAnswer header_required() {
  return {bhttp::status::bad_request, -32000, "Bad Request: Mcp-Session-Id header is required"};
}

SessionOrError refused(ErrorAnswer answer) { return {nullptr, std::move(answer)}; }

}  // namespace

ErrorAnswer session_not_found() { return {bhttp::status::not_found, -32001, "Session not found"}; }

SessionOrError named_session(SessionStore& store, std::string_view header_id) {
  if (header_id.empty()) return refused(header_required());
  auto session = store.find(header_id);
  if (!session) return refused(session_not_found());
  return {std::move(session), std::nullopt};
}

SessionOrError session_for_post(SessionStore& store, const std::vector<Message>& messages,
                                std::string_view header_id) {
  bool initialize = std::any_of(messages.begin(), messages.end(), [](const Message& m) {
    // The kind counts too: a notification named "initialize" opens no session and needs the
    // header.
    return m.kind == Message::Kind::Request && m.method == "initialize";
  });
  if (!initialize) return named_session(store, header_id);
  // Checked before create(), so a refused batch neither leaves a session behind nor pushes an idle
  // one out.
  if (messages.size() != 1)
    return refused({bhttp::status::bad_request, -32600, "Invalid Request: initialize must be sent on its own"});
  // Tells a store with no room (503) from a failed id or handler (500), as both give null.
  bool full = false;
  auto session = store.create(&full);
  if (!session && full)
    return refused({bhttp::status::service_unavailable, -32000, "Service Unavailable: every session is busy"});
  if (!session)
    return refused({bhttp::status::internal_server_error, -32603, "Internal error: no session could be made"});
  return {std::move(session), std::nullopt};
}

std::optional<ErrorAnswer> end_named_session(SessionStore& store, std::string_view header_id) {
  if (header_id.empty()) return header_required();
  auto session = store.remove(header_id);
  if (!session) return session_not_found();
  session->end();
  return std::nullopt;
}

}  // namespace tasven::mcp::http
