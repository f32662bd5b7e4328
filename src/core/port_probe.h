#pragma once
// Whether a host accepts TCP connections on a port: one connection attempt to the host's
// first address, given up after a time limit. Nothing is sent; the connection is closed at
// once.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tasven::core {

struct TcpAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// The addresses of `host` in the system resolver's order. A host in brackets must be an
// IPv6 literal. A host that holds a ":" and is no IPv6 literal is not looked up at all (no
// name has one, and "host:80" would otherwise go to the DNS), nor is an empty host.
using Resolver = std::function<std::vector<TcpAddress>(const std::string& host, uint16_t port)>;
std::vector<TcpAddress> resolve_tcp(const std::string& host, uint16_t port);

inline constexpr std::chrono::milliseconds kProbeTimeout{3000};

// True when a connection to `address` completes within `timeout`.
bool connect_within(const TcpAddress& address, std::chrono::milliseconds timeout);

// Tries only the first address the resolver gives: a host whose first address refuses
// answers false even when a later one would accept. Never fails: every problem is false.
bool probe_tcp_port(const std::string& host, uint16_t port, const Resolver& resolve = resolve_tcp,
                    std::chrono::milliseconds timeout = kProbeTimeout);

}  // namespace tasven::core
