// Load generator for bench/mcp.bench.mjs: `clients` MCP sessions, each on its own thread and
// keep-alive connection, calling tools/call list_panes in a loop against a streamable-HTTP
// MCP server. A native client, so that the figures are the server's and not those of a
// JavaScript client's event loop.
//   mcp_load <url> <clients> <seconds> [warm-up seconds]
// Prints one JSON line: {"calls", "rps", "p50_ms", "p99_ms", "errors"}.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Filled once by parse_url before any thread starts; the client threads then only read it, and
// each Client keeps its own copy.
struct Target {
  std::string host;
  std::string port;
  std::string path;
};

bool parse_url(const std::string& url, Target& t) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) return false;
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  t.path = slash == std::string::npos ? "/" : rest.substr(slash);
  size_t colon = authority.rfind(':');
  if (colon == std::string::npos) return false;
  t.host = authority.substr(0, colon);
  t.port = authority.substr(colon + 1);
  return true;
}

// One connection carrying one MCP session. post blocks until the answer is read, so a client never
// has more than one request under way, and an instance belongs to a single thread.
class Client {
 public:
  Client(asio::io_context& io, const Target& t) : socket_(io), target_(t) {
    tcp::resolver resolver(io);
    asio::connect(socket_, resolver.resolve(t.host, t.port));
    // Without this, Nagle's algorithm could hold back a small write until an earlier one is
    // acknowledged, and that wait would show up in the latencies.
    socket_.set_option(tcp::no_delay(true));
  }

  // Posts one JSON-RPC message; gives the response (its body read to the end).
  http::response<http::string_body> post(const std::string& body) {
    http::request<http::string_body> req{http::verb::post, target_.path, 11};
    req.set(http::field::host, target_.host + ":" + target_.port);
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, "application/json, text/event-stream");
    req.set("MCP-Protocol-Version", "2025-06-18");
    // Empty only until open has stored the id, so initialize goes out without the header.
    if (!session_.empty()) req.set("Mcp-Session-Id", session_);
    req.body() = body;
    // Derives Content-Length from the body, so it has to come after the body is set.
    req.prepare_payload();
    http::write(socket_, req);
    http::response<http::string_body> res;
    // A read may take in bytes past the end of this response; buffer_ is a member so that they are
    // kept for the next read on the connection.
    http::read(socket_, buffer_, res);
    return res;
  }

  // Must succeed before any tools/call: initialize yields the session id, which the notification
  // and every later post then send.
  bool open() {
    auto init = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                     R"("capabilities":{},"clientInfo":{"name":"mcp_load","version":"1"}}})");
    if (init.result() != http::status::ok) return false;
    session_ = std::string(init["Mcp-Session-Id"]);
    if (session_.empty()) return false;
    auto ack = post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    return ack.result() == http::status::accepted;
  }

 private:
  tcp::socket socket_;
  Target target_;
  boost::beast::flat_buffer buffer_;
  std::string session_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <url> <clients> <seconds> [warm-up seconds]\n", argv[0]);
    return 2;
  }
  Target target;
  if (!parse_url(argv[1], target)) {
    std::fprintf(stderr, "not an http://host:port/path address: %s\n", argv[1]);
    return 2;
  }
  const int clients = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  const double warmup = argc > 4 ? std::atof(argv[4]) : 1.0;

  // Taken before the threads start, so connecting and the handshake use up warm-up time. With a
  // warm-up of 1 and 5 seconds, calls sent from 1 s up to 6 s after this point are counted.
  const auto start = Clock::now();
  const auto measure_from = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmup));
  const auto measure_to =
      measure_from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));

  std::mutex m;
  std::vector<double> latencies;
  std::atomic<long> errors{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::vector<double> mine;
      try {
        // Only blocking calls are made on it, so it is never run.
        asio::io_context io;
        Client client(io, target);
        if (!client.open()) {
          ++errors;
          return;
        }
        for (long id = 1;; ++id) {
          const auto sent = Clock::now();
          // Tested before sending: a call sent just before the deadline is still waited for and
          // counted.
          if (sent >= measure_to) break;
          std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                             R"(,"method":"tools/call","params":{"name":"list_panes","arguments":{}}})";
          auto res = client.post(body);
          const auto got = Clock::now();
          // A JSON-RPC error can arrive with status 200, so the body must also hold a result.
          const bool ok = res.result() == http::status::ok &&
                          res.body().find("\"id\":" + std::to_string(id)) != std::string::npos &&
                          res.body().find("\"result\"") != std::string::npos;
          // Warm-up calls leave neither a latency nor an error.
          if (sent < measure_from) continue;
          if (!ok) ++errors;
          mine.push_back(std::chrono::duration<double, std::milli>(got - sent).count());
        }
      } catch (const std::exception& e) {
        // Ends this client's loop with one error; the latencies it had gathered are still merged
        // below.
        std::fprintf(stderr, "client %d: %s\n", c, e.what());
        ++errors;
      }
      // Merged once per thread, after its loop, so that the lock never delays a timed call.
      std::lock_guard g(m);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();

  std::sort(latencies.begin(), latencies.end());
  // Needs the sorted vector. With 250 latencies, p = 0.99 gives 247.5, cut to index 247; with none
  // the result is 0.
  auto q = [&](double p) {
    if (latencies.empty()) return 0.0;
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(latencies.size() * p))];
  };
  nlohmann::json out = {{"calls", latencies.size()},
                        {"rps", latencies.size() / seconds},
                        {"p50_ms", q(0.5)},
                        {"p99_ms", q(0.99)},
                        {"errors", errors.load()}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
