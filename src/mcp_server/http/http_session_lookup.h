#pragma once
// Which session a request belongs to: a new one for initialize, else the one its
// Mcp-Session-Id header names. Each step gives the session or the error answer that refuses
// the request.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "mcp_server/http/http_guards.h"
#include "mcp_server/http/http_sessions.h"
#include "mcp_server/http/json_rpc.h"

namespace tasven::mcp::http {

constexpr std::string_view kSessionHeader = "Mcp-Session-Id";

struct SessionOrError {
  std::shared_ptr<McpSession> session;
  std::optional<ErrorAnswer> error;  // set exactly when `session` is not
};

// The 404 of an id that is unknown, expired or deleted.
ErrorAnswer session_not_found();

// The session that `header_id` (the Mcp-Session-Id header, empty when absent) names.
SessionOrError named_session(SessionStore& store, std::string_view header_id);

// A POST: an initialize request, alone in its body, opens a new session; any other body
// goes to the session its header names.
SessionOrError session_for_post(SessionStore& store, const std::vector<Message>& messages,
                                std::string_view header_id);

// A DELETE: takes the named session out of the store and ends it; the error otherwise.
std::optional<ErrorAnswer> end_named_session(SessionStore& store, std::string_view header_id);

}  // namespace tasven::mcp::http
