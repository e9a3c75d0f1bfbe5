/*
 * Shared helpers that run a real server with in-memory assets and short deadlines. A test calls
 * start_server, reads the bound port through port_of and connects to it; PortBlocker and
 * free_port_pair let it arrange which ports are taken. The default port 0 leaves the choice to the
 * kernel, so tests don't compete for a fixed port.
 */
#pragma once

#include "vezoror_server/server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

namespace vezoror::test {

using namespace std::chrono_literals;
using vezoror_server::Asset;
using vezoror_server::ObsServer;
using vezoror_server::ServerOptions;

class FakeAssets final : public vezoror_server::VezororAssets {
 public:
  // Public so that a test can add or remove files while the server runs. The map has no lock, so
  // change it between requests. std::less<> lets get search by string_view without building a
  // string.
  std::map<std::string, Asset, std::less<>> files = {
      {"index.html", {"<!doctype html><title>bundle</title>", "text/html"}},
      {"assets/app-1a2b.js", {"console.log(1)", "application/javascript"}},
  };
  std::optional<Asset> get(std::string_view path) override {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
};

// Short deadlines so behaviour that takes 10-60 s in production takes
// moments here; a fixed LAN address so LAN mode is the same on every host.
inline ServerOptions fast_options() {
  ServerOptions o;
  o.request_deadline = 1500ms;
  o.ws_read_timeout = 400ms;
  o.ws_write_timeout = 500ms;
  o.rebind_window = 200ms;
  o.lan_probe = [] { return std::optional<std::string>("192.168.77.5"); };
  return o;
}

// A failed start is recorded as a test failure and gives null, so callers must check the pointer
// before using it.
inline std::unique_ptr<ObsServer> start_server(std::shared_ptr<FakeAssets> assets = std::make_shared<FakeAssets>(),
                                               ServerOptions options = fast_options(), std::uint16_t port = 0) {
  auto started = ObsServer::start(port, std::move(assets), std::move(options));
  if (!started) ADD_FAILURE() << started.error();
  return started ? std::move(*started) : nullptr;
}

inline std::uint16_t port_of(ObsServer& server) { return server.server_info()->port; }

// A listening socket that holds a port, as another program would.
class PortBlocker {
 public:
  // Doesn't throw when the port is taken; ask ok() before relying on the blocker.
  explicit PortBlocker(std::uint16_t port, const char* host = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &a.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
    // Reads the bound address back, since with port 0 the kernel has picked the number.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~PortBlocker() { ::close(fd_); }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

// A port p with p and p + 1 both free at the moment of asking.
inline std::uint16_t free_port_pair() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    PortBlocker first(0);
    const auto p = first.port();
    if (p == 65535) continue;
    // Tried while first still holds p, so both are known to be free together. Both sockets close
    // on return, leaving the pair for the caller to bind.
    PortBlocker second(static_cast<std::uint16_t>(p + 1));
    if (second.ok()) return p;
  }
  ADD_FAILURE() << "no free port pair";
  return 0;
}

}  // namespace vezoror::test
