// The least a server can do for bench/mcp_load: a thread per connection that reads each
// request with blocking calls and writes a fixed answer of the shape ours sends (an event
// stream in one chunk, the request's id copied in). No JSON, no sessions, no checks: its
// rate is the load generator's ceiling on this machine, the row the real servers are read
// against in bench/mcp.bench.mjs. Prints its URL on one line, then serves until stdin closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

namespace {

// A list_panes answer of the size ours gives for the bench's four panes.
const std::string kRows =
    R"([\n  {\n    \"cli\": \"claude\",\n    \"id\": \"tab-1::pane-1\",\n    \"last_activity_at\": 1700000000,\n)"
    R"(    \"state\": \"busy\",\n    \"title\": \"pane-1\"\n  },\n  {\n    \"cli\": \"codex\",\n)"
    R"(    \"id\": \"tab-1::pane-2\",\n    \"last_activity_at\": 1700000000,\n    \"state\": \"idle\",\n)"
    R"(    \"title\": \"pane-2\"\n  },\n  {\n    \"cli\": \"shell\",\n    \"id\": \"tab-1::pane-3\",\n)"
    R"(    \"last_activity_at\": 1700000000,\n    \"state\": \"idle\",\n    \"title\": \"pane-3\"\n  },\n)"
    R"(  {\n    \"cli\": \"gemini\",\n    \"id\": \"tab-2\",\n    \"last_activity_at\": 1700000000,\n)"
    R"(    \"state\": \"busy\",\n    \"title\": \"tab-2\"\n  }\n])";

std::string_view json_field(std::string_view body, std::string_view name) {
  std::string key = "\"" + std::string(name) + "\":";
  size_t at = body.find(key);
  if (at == std::string_view::npos) return {};
  at += key.size();
  size_t end = body.find_first_of(",}", at);
  return body.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

std::string answer(std::string_view body) {
  if (body.find("\"initialize\"") != std::string_view::npos) {
    std::string json = R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","capabilities":{},)"
                       R"("serverInfo":{"name":"bare","version":"1"}}})";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nMcp-Session-Id: bare\r\nContent-Length: " +
           std::to_string(json.size()) + "\r\n\r\n" + json;
  }
  if (json_field(body, "id").empty()) return "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n";
  std::string event = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + std::string(json_field(body, "id")) +
                      R"(,"result":{"content":[{"type":"text","text":")" + kRows + "\"}],\"isError\":false}}\n\n";
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", event.size());
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nMcp-Session-Id: bare\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" +
         std::string(size) + event + "\r\n0\r\n\r\n";
}

void serve(int fd) {
  std::string in;
  char buf[16384];
  for (;;) {
    size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return ::close(fd), void();
      in.append(buf, static_cast<size_t>(n));
    }
    std::string_view head(in.data(), head_end);
    size_t length = 0;
    for (std::string_view key : {"Content-Length: ", "content-length: "})
      if (size_t at = head.find(key); at != std::string_view::npos) length = std::strtoul(head.data() + at + key.size(), nullptr, 10);
    size_t total = head_end + 4 + length;
    while (in.size() < total) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return ::close(fd), void();
      in.append(buf, static_cast<size_t>(n));
    }
    std::string out = answer(std::string_view(in).substr(head_end + 4, length));
    in.erase(0, total);
    for (size_t sent = 0; sent < out.size();) {
      ssize_t n = ::write(fd, out.data() + sent, out.size() - sent);
      if (n <= 0) return ::close(fd), void();
      sent += static_cast<size_t>(n);
    }
  }
}

}  // namespace

int main() {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 128) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("http://127.0.0.1:%u/mcp\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  std::thread([listener] {
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread(serve, fd).detach();
    }
  }).detach();
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::_Exit(0);
}
