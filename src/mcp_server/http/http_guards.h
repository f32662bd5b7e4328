#pragma once
// The checks a request passes before any session sees it. Each gives the error answer that
// refuses the request, or nothing when the request may go on.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http.hpp>

#include "mcp_server/http/json_rpc.h"

namespace tasven::mcp::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

struct ErrorAnswer {
  boost::beast::http::status status;
  int code;  // the JSON-RPC error code of the body
  std::string message;
};

// Host, and Origin when present, name this very server by a loopback name: a web page the
// user opens can reach 127.0.0.1, and with DNS rebinding it could read the answers.
std::optional<ErrorAnswer> check_origin(const Request& req, uint16_t port);

// A POST body: JSON content type, nesting within bounds, valid JSON, a batch within
// `max_batch`, and only JSON-RPC messages (decoded into `out`).
std::optional<ErrorAnswer> decode_post(const Request& req, size_t max_batch, std::vector<Message>& out);

// "/mcp" or a path below it (query and fragment ignored).
bool mcp_path(std::string_view target);

}  // namespace tasven::mcp::http
