#pragma once
// A plain blocking client for the hook server: what the forwarder script does, byte for
// byte, with the choices a test needs (no line end, half-close, an idle connection).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace tasven::test {

enum class AfterSend { HalfClose, KeepOpen };

// A socket connected to 127.0.0.1:port whose reads and writes give up after `limit_secs`,
// or -1 with errno set. Only system calls: usable in a forked child.
inline int connect_loopback_raw(uint16_t port, time_t limit_secs) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval limit{limit_secs, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// A connected socket to 127.0.0.1:port, or -1 (and a test failure). Reads and writes give
// up after 20 s, so a server that never answers fails the test instead of hanging it.
inline int loopback_connect(uint16_t port) {
  int fd = connect_loopback_raw(port, 20);
  if (fd < 0) ADD_FAILURE() << "connect to port " << port << ": " << errno;
  return fd;
}

// Connects to 127.0.0.1:port, sends `bytes`, and reads until the server closes (a reset
// counts as the end too). A connect failure fails the test and gives an empty answer.
inline std::string loopback_exchange(uint16_t port, const std::string& bytes, AfterSend after = AfterSend::HalfClose) {
  int fd = loopback_connect(port);
  if (fd < 0) return {};
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close before taking everything (an oversized line)
    sent += static_cast<size_t>(n);
  }
  if (after == AfterSend::HalfClose) ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ADD_FAILURE() << "the server did not close the connection within 20 s";
      break;
    }
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

// A listener on 127.0.0.1 (any free port) whose connections the test accepts itself.
class LoopbackListener {
 public:
  LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << errno;
    EXPECT_EQ(::listen(fd_, 16), 0) << errno;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  uint16_t port() const { return port_; }
  // The next connection's descriptor (the caller closes it), or -1.
  int accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_;
  uint16_t port_ = 0;
};

}  // namespace tasven::test
