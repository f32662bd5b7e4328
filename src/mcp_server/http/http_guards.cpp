/*
 * Tests a request's target, its Host and Origin headers and its POST body, and keeps no state.
 * check_origin() and decode_post() return nullopt when a request passes; decode_post() stops at
 * the first test that fails. Its order matters: the nesting scan comes before the parser, and the
 * batch limit before any message is decoded.
 */
#include "mcp_server/http/http_guards.h"

#include <algorithm>

namespace tasven::mcp::http {

namespace {

namespace bhttp = boost::beast::http;

// Deeper JSON is refused before parsing: handlers print and walk what they get recursively.
constexpr int kMaxJsonDepth = 256;

std::string to_lower(std::string_view s) {
  std::string out(s);
  // Only A to Z change, by adding 32 ('H', 72, becomes 'h', 104), so the result does not depend on
  // the locale.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A web page that the user opens can reach 127.0.0.1, and with DNS rebinding it can even
// read the answers; only requests that name this very server by a loopback name pass.
bool loopback_authority(std::string_view authority, uint16_t port) {
  std::string a = to_lower(authority);
  std::string p = ":" + std::to_string(port);
  // The whole string must match, port included: for port 8080, "LOCALHOST:8080" passes, but
  // "localhost" and "localhost:80800" do not.
  return a == "127.0.0.1" + p || a == "localhost" + p || a == "[::1]" + p;
}

bool request_from_loopback_origin(const Request& req, uint16_t port) {
  // A repeated Host is refused as well as a missing one, because the lookup below yields just one
  // of the values.
  if (req.count(bhttp::field::host) != 1) return false;
  if (!loopback_authority(req[bhttp::field::host], port)) return false;
  switch (req.count(bhttp::field::origin)) {
    case 0:
      return true;
    case 1: {
      std::string origin = to_lower(req[bhttp::field::origin]);
      return origin.starts_with("http://") && loopback_authority(std::string_view(origin).substr(7), port);
    }
    default:
      return false;
  }
}

bool json_content_type(std::string_view value) {
  // Without a ';' find gives npos and substr keeps the whole value. "Application/JSON;
  // charset=utf-8" is cut to "Application/JSON" and passes; a missing header is empty and fails.
  std::string_view essence = trim(value.substr(0, value.find(';')));
  return to_lower(essence) == "application/json";
}

}  // namespace

bool mcp_path(std::string_view target) {
  // "/mcp?x=1" is cut to "/mcp" and passes, while "/mcpx" fails because a longer path needs the
  // slash.
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  return path == "/mcp" || path.starts_with("/mcp/");
}

std::optional<ErrorAnswer> check_origin(const Request& req, uint16_t port) {
  if (request_from_loopback_origin(req, port)) return std::nullopt;
  return ErrorAnswer{bhttp::status::forbidden, -32000, "Forbidden: Host or Origin not allowed"};
}

std::optional<ErrorAnswer> decode_post(const Request& req, size_t max_batch, std::vector<Message>& out) {
  if (!json_content_type(req[bhttp::field::content_type]))
    return ErrorAnswer{bhttp::status::unsupported_media_type, -32000,
                       "Unsupported Media Type: Content-Type must be application/json"};
  if (!nesting_within(req.body(), kMaxJsonDepth))
    return ErrorAnswer{bhttp::status::bad_request, -32700, "Parse error: JSON nested too deeply"};
  // The false turns exceptions off, so malformed JSON comes back as a discarded value.
  json body = json::parse(req.body(), nullptr, false);
  if (body.is_discarded()) return ErrorAnswer{bhttp::status::bad_request, -32700, "Parse error"};
  if (body.is_array() && body.size() > max_batch)
    return ErrorAnswer{bhttp::status::bad_request, -32600,
                       "Invalid Request: a batch holds at most " + std::to_string(max_batch) + " messages"};
  if (!decode_body(body, out)) return ErrorAnswer{bhttp::status::bad_request, -32600, "Invalid Request"};
  return std::nullopt;
}

}  // namespace tasven::mcp::http
