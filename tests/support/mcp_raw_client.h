#pragma once
// A raw HTTP/1.1 client of the MCP servers for tests: requests written byte by byte, answers
// read with Beast's parser (an event stream read up to a given event), and the connection's
// end seen as the server makes it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace tasven::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

// How long a read waits before the test fails instead of hanging.
constexpr auto kRawClientDeadline = std::chrono::seconds(10);

struct Req {
  std::string method = "POST";
  std::string target = "/mcp";
  std::string body;
  // "$SID" and "$PORT" in values are replaced; a header named here replaces the default.
  std::vector<std::pair<std::string, std::string>> headers;
  bool host = true;
  bool content_type = true;
  std::optional<size_t> content_length;  // claimed length, for bodies over the limit
};

struct Resp {
  int status = 0;
  std::string content_type, session_id, allow, body;
};

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

class RawClient {
 public:
  using tcp = asio::ip::tcp;

  explicit RawClient(uint16_t port) : port_(port), socket_(ctx_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    // A server that never answers fails the test instead of hanging it.
    timeval tv{static_cast<time_t>(kRawClientDeadline.count()), 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  std::string raw(const Req& r, const std::string& sid = "") const {
    auto fill = [&](std::string v) { return replace_all(replace_all(std::move(v), "$SID", sid), "$PORT", std::to_string(port_)); };
    auto has = [&](std::string_view name) {
      for (auto& [k, v] : r.headers)
        if (k == name) return true;
      return false;
    };
    std::string s = r.method + " " + r.target + " HTTP/1.1\r\n";
    if (r.host && !has("Host")) s += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (r.content_type && r.method == "POST" && !has("Content-Type")) s += "Content-Type: application/json\r\n";
    for (auto& [k, v] : r.headers) s += k + ": " + fill(v) + "\r\n";
    s += "Content-Length: " + std::to_string(r.content_length.value_or(r.body.size())) + "\r\n\r\n";
    return s + r.body;
  }

  uint16_t local_port() const { return socket_.local_endpoint().port(); }

  void send_raw(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  void send(const Req& r, const std::string& sid = "") { send_raw(raw(r, sid)); }

  // Reads a response head; the body follows with read_until / read_rest.
  Resp read_head() {
    parser_.emplace();
    parser_->body_limit(std::numeric_limits<uint64_t>::max());
    beast::error_code ec = within_deadline([&](beast::error_code& e) { bhttp::read_header(socket_, buffer_, *parser_, e); });
    EXPECT_FALSE(ec) << "reading a response head: " << ec.message();
    auto& m = parser_->get();
    Resp r;
    r.status = static_cast<int>(m.result_int());
    r.content_type = std::string(m[bhttp::field::content_type]);
    r.session_id = std::string(m["Mcp-Session-Id"]);
    r.allow = std::string(m[bhttp::field::allow]);
    return r;
  }

  // Reads body bytes until `needle` has appeared `times` times; the body read so far.
  std::string read_until(std::string_view needle, int times = 1) {
    auto count = [&] {
      int n = 0;
      const auto& b = parser_->get().body();
      for (size_t at = b.find(needle); at != std::string::npos; at = b.find(needle, at + 1)) ++n;
      return n;
    };
    while (count() < times && !parser_->is_done()) {
      beast::error_code ec = read_some();
      if (ec) {
        ADD_FAILURE() << "waiting for " << needle << ": " << ec.message() << "; body so far: " << parser_->get().body();
        break;
      }
    }
    return parser_->get().body();
  }

  // Reads the body to its end (the stream's last chunk).
  std::string read_rest() {
    while (!parser_->is_done()) {
      beast::error_code ec = read_some();
      if (ec) {
        ADD_FAILURE() << "reading to the end of the body: " << ec.message() << "; so far: " << parser_->get().body();
        break;
      }
    }
    return parser_->get().body();
  }

  Resp exchange(const Req& r, const std::string& sid = "") {
    send(r, sid);
    Resp resp = read_head();
    resp.body = read_rest();
    return resp;
  }

  bool closed_by_server() {
    char c;
    beast::error_code ec;
    socket_.read_some(asio::buffer(&c, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  void close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Ends the client's sending side; the connection stays open for reading.
  void half_close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }

  // Every byte until the server closes; false when it has not closed by the deadline.
  bool read_to_end(std::string& out) {
    const auto deadline = std::chrono::steady_clock::now() + kRawClientDeadline;
    for (;;) {
      // Asio's blocking read waits on its own past the socket's receive timeout.
      pollfd p{socket_.native_handle(), POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[4096];
      beast::error_code ec;
      size_t n = socket_.read_some(asio::buffer(chunk), ec);
      out.append(chunk, n);
      if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
      if (ec) return false;
    }
  }

 private:
  // One read of the parser's that waits for the server at most kRawClientDeadline. Asio's
  // blocking read polls again past the socket's receive timeout, so the socket is
  // non-blocking for it and the wait is ours.
  template <class Read>
  beast::error_code within_deadline(Read read) {
    const auto deadline = std::chrono::steady_clock::now() + kRawClientDeadline;
    beast::error_code ec;
    socket_.non_blocking(true, ec);
    for (;;) {
      ec = {};
      read(ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) break;
      pollfd p{socket_.native_handle(), POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        ec = asio::error::timed_out;
        break;
      }
    }
    beast::error_code ignored;
    socket_.non_blocking(false, ignored);
    return ec;
  }
  beast::error_code read_some() {
    return within_deadline([&](beast::error_code& e) { bhttp::read_some(socket_, buffer_, *parser_, e); });
  }

  uint16_t port_;
  asio::io_context ctx_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::response_parser<bhttp::string_body>> parser_;
};

// A JSON-RPC request.
inline std::string rpc(int id, const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}
}  // namespace tasven::test
