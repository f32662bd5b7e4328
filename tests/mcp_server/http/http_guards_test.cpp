/*
 * Checks requests built in memory against the two guards that come before any session work.
 * check_origin compares the Host and Origin headers with the server's port, and decode_post turns
 * a body into messages or into the answer that refuses it. Both return an optional error, and an
 * empty one means the request may go on. Each test walks a table of rows and compares that
 * optional, then its status and code, with what the row expects.
 */
#include "mcp_server/http/http_guards.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tasven::mcp::http {
namespace {

namespace bhttp = boost::beast::http;

// A null content_type leaves the header out altogether, which is a different row from a wrong
// type. The 11 is Beast's form of HTTP/1.1.
Request post(std::string body, const char* content_type = "application/json") {
  Request req{bhttp::verb::post, "/mcp", 11};
  req.set(bhttp::field::host, "127.0.0.1:4000");
  if (content_type) req.set(bhttp::field::content_type, content_type);
  req.body() = std::move(body);
  return req;
}

// The server's port is 4000 in every row. Host must appear exactly once with that port and a
// loopback name in any letter case; Origin may be missing.
TEST(HttpGuards, OnlyThisServersLoopbackNamesPass) {
  struct Case {
    const char* name;
    std::vector<std::pair<bhttp::field, const char*>> headers;
    bool passes;
  };
  const Case cases[] = {
      {"host only", {{bhttp::field::host, "127.0.0.1:4000"}}, true},
      {"localhost in capitals", {{bhttp::field::host, "LOCALHOST:4000"}}, true},
      {"IPv6 with a loopback origin", {{bhttp::field::host, "[::1]:4000"}, {bhttp::field::origin, "http://localhost:4000"}}, true},
      {"no host", {}, false},
      {"other port", {{bhttp::field::host, "127.0.0.1:4001"}}, false},
      {"rebound name", {{bhttp::field::host, "evil.example:4000"}}, false},
      {"foreign origin", {{bhttp::field::host, "127.0.0.1:4000"}, {bhttp::field::origin, "http://evil.example"}}, false},
      {"https origin", {{bhttp::field::host, "127.0.0.1:4000"}, {bhttp::field::origin, "https://127.0.0.1:4000"}}, false},
      {"two hosts", {{bhttp::field::host, "127.0.0.1:4000"}, {bhttp::field::host, "127.0.0.1:4000"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req{bhttp::verb::get, "/mcp", 11};
    // insert keeps an earlier field of the same name where set would replace it; the "two hosts"
    // row depends on that.
    for (const auto& [field, value] : c.headers) req.insert(field, value);
    std::optional<ErrorAnswer> refused = check_origin(req, 4000);
    ASSERT_EQ(!refused, c.passes);
    if (refused) {
      EXPECT_EQ(refused->status, bhttp::status::forbidden);
      EXPECT_EQ(refused->code, -32000);
    }
  }
}

TEST(HttpGuards, APostBodyIsMessagesOrTheAnswerThatRefusesIt) {
  struct Case {
    const char* name;
    Request req;
    std::optional<int> code;  // none: the body passes
    // Only the two content type rows override this, with 415.
    bhttp::status status = bhttp::status::bad_request;
  };
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // The "too deep" body closes all of its 300 brackets, so it is well-formed JSON and only its
  // depth can be the reason for -32700.
  const Case cases[] = {
      {"one request", post(ping), std::nullopt},
      {"content type with parameters", post(ping, "Application/JSON ; charset=utf-8"), std::nullopt},
      {"batch at the limit", post("[" + ping + "," + ping + "]"), std::nullopt},
      {"text content type", post(ping, "text/plain"), -32000, bhttp::status::unsupported_media_type},
      {"no content type", post(ping, nullptr), -32000, bhttp::status::unsupported_media_type},
      {"too deep", post(std::string(300, '[') + std::string(300, ']')), -32700},
      {"not JSON", post("{"), -32700},
      {"batch over the limit", post("[" + ping + "," + ping + "," + ping + "]"), -32600},
      {"not a message", post(R"({"id":1})"), -32600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Message> messages;
    // The limit of 2 is why two pings in a batch pass and three give -32600.
    std::optional<ErrorAnswer> refused = decode_post(c.req, 2, messages);
    // Stops the test on a mismatch, so the code read below is known to be there whenever there was
    // a refusal.
    ASSERT_EQ(refused.has_value(), c.code.has_value()) << (refused ? refused->message : "passed");
    if (refused) {
      EXPECT_EQ(refused->code, *c.code);
      EXPECT_EQ(refused->status, c.status);
    } else {
      EXPECT_FALSE(messages.empty());
    }
  }
}

}  // namespace
}  // namespace tasven::mcp::http
