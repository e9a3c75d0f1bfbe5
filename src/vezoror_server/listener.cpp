/*
 * Binds a listening socket, runs one accept thread and serves each connection under the cap on a
 * detached thread of its own. bind_first_free yields a BoundSocket, start_listener moves it into
 * accept_loop, and serve_connection reads one request and passes it to route_request. An atomic
 * count enforces the cap, while state->live holds descriptors that shutdown_all_and_wait can shut
 * down. stop_listener ends the accept thread alone; connections already handed out keep running.
 */
#include "vezoror_server/listener.hpp"

#include "obs_http/request.hpp"
#include "vezoror_server/router.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace vezoror::vezoror_server {

using obs_http::Socket;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  if (auto named = spdlog::get("parlino_vezoror_lib::vezoror_server")) return named;
  return spdlog::default_logger();
}

socklen_t address_length(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

std::uint16_t port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

std::optional<sockaddr_storage> make_address(const std::string& host, std::uint16_t port) {
  sockaddr_storage storage{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return storage;
  }
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    return storage;
  }
  return std::nullopt;
}

struct BindFailure {
  int error;
};

std::expected<BoundSocket, BindFailure> try_bind(const sockaddr_storage& address) {
  Socket socket(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::unexpected(BindFailure{errno});
  // Lets a restarted server bind while old connections linger in TIME_WAIT; on Linux a port with a
  // live listener still gives EADDRINUSE.
  const int on = 1;
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), address_length(address)) != 0 ||
      ::listen(socket.fd(), kListenBacklog) != 0) {
    return std::unexpected(BindFailure{errno});
  }
  BoundSocket bound;
  socklen_t length = sizeof bound.address;
  // Asked back from the kernel, which picks the port itself when port 0 was requested.
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&bound.address), &length) != 0) {
    return std::unexpected(BindFailure{errno});
  }
  bound.port = port_of(bound.address);
  bound.socket = std::move(socket);
  return bound;
}

// Connect with a time-out: non-blocking connect, then poll for writability.
Socket connect_with_timeout(const sockaddr_storage& address, std::chrono::milliseconds timeout) {
  Socket socket(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return {};
  const int rc = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), address_length(address));
  if (rc == 0) return socket;
  if (errno != EINPROGRESS) return {};
  pollfd pfd{socket.fd(), POLLOUT, 0};
  // At least 1 ms, as poll takes a negative time-out as endless.
  if (::poll(&pfd, 1, static_cast<int>(std::max<long>(timeout.count(), 1))) != 1) return {};
  int error = 0;
  socklen_t length = sizeof error;
  // A failed connect also makes the socket writable, so SO_ERROR has to tell success from, say, a
  // refusal.
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  return socket;
}

// Connection threads decrement whatever happens to their request.
struct ActiveGuard {
  ActiveConnections active;
  ~ActiveGuard() { active->fetch_sub(1); }
};

// Runs on the accept thread, so the write time-out bounds how long a client that does not read can
// hold up further accepts.
void refuse_busy(Socket connection) {
  if (connection.set_write_timeout(kBusyWriteTimeout)) connection.write_all(kBusyResponse);
  connection.shutdown_both();
}

}  // namespace

std::expected<BoundSocket, std::string> bind_first_free(const std::string& host,
                                                        const std::vector<std::uint16_t>& ports,
                                                        std::chrono::milliseconds retry_window) {
  std::string last_error = "no port to try";
  for (const auto port : ports) {
    const auto address = make_address(host, port);
    if (!address) {
      last_error = "invalid socket address syntax";
      continue;
    }
    // Each port gets a window of its own. With 100 ms the tries come at about 0, 25, 50 and 75 ms,
    // and one more may fall just past the end, since the clock is read before the pause; with 0
    // there is one try.
    const auto deadline = std::chrono::steady_clock::now() + retry_window;
    for (;;) {
      auto bound = try_bind(*address);
      if (bound) return std::move(*bound);
      if (bound.error().error == EADDRINUSE && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kBindRetryPause);
        continue;
      }
      last_error = obs_http::errno_text(bound.error().error);
      break;
    }
  }
  return std::unexpected(last_error);
}

ListenerHandle start_listener(BoundSocket bound, std::shared_ptr<ServerState> state) {
  ListenerHandle handle;
  handle.address = bound.address;
  handle.stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto active = std::make_shared<std::atomic<unsigned>>(0);
  handle.thread = std::thread(accept_loop, std::move(bound.socket), std::move(state), handle.stop_flag, active);
  return handle;
}

void stop_listener(ListenerHandle handle) {
  // Set before the wake-up connection: accept_loop looks at the flag only after accept4 returns,
  // and would otherwise take that connection for a client and block again.
  handle.stop_flag->store(true);
  sockaddr_storage wake = handle.address;
  if (wake.ss_family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(wake);
    // A wildcard is an address to bind, not one to reach; a listener bound to it also accepts on
    // loopback.
    if (v4.sin_addr.s_addr == htonl(INADDR_ANY)) v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else if (wake.ss_family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(wake);
    if (IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr)) v6.sin6_addr = in6addr_loopback;
  }
  Socket waker = connect_with_timeout(wake, kWakeTimeout);
  if (waker.valid()) {
    if (handle.thread.joinable()) handle.thread.join();
    return;
  }
  logger()->warn("obs listener could not be woken for shutdown; detaching it");
  // A std::thread destroyed while joinable terminates the process. The detached loop shares the
  // flag and returns when accept4 next does.
  if (handle.thread.joinable()) handle.thread.detach();
}

void accept_loop(Socket listener, std::shared_ptr<ServerState> state, std::shared_ptr<std::atomic<bool>> stop_flag,
                 ActiveConnections active) {
  for (;;) {
    Socket connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    const int error = errno;
    if (stop_flag->load()) return;  // both sockets close with their owners
    if (!connection.valid()) {
      if (error == ECONNRESET || error == ECONNABORTED || error == EINTR) continue;
      logger()->warn("obs listener accept failed: {}", obs_http::errno_text(error));
      // Errors such as running out of descriptors can last, and the pause keeps the loop from
      // spinning on them.
      std::this_thread::sleep_for(kAcceptErrorPause);
      continue;
    }
    // fetch_add answers the count before the addition: 127 admits the 128th connection, 128
    // refuses the next and takes the addition back.
    if (active->fetch_add(1) >= kMaxConnections) {
      active->fetch_sub(1);
      refuse_busy(std::move(connection));
      continue;
    }
    // Shutting down a duplicate acts on the same connection, so state->live can end a read after
    // `connection` has moved away. It is added before the thread starts, so the thread's remove
    // cannot come first.
    Socket guard(::fcntl(connection.fd(), F_DUPFD_CLOEXEC, 0));
    if (guard.valid()) state->live.add(guard.fd());
    std::thread(serve_connection, active, std::move(connection), std::move(guard), state).detach();
  }
}

void serve_connection(ActiveConnections active, Socket connection, Socket guard,
                      std::shared_ptr<ServerState> state) {
  ActiveGuard counted{std::move(active)};
  std::chrono::milliseconds deadline;
  {
    std::lock_guard lock(state->mutex);
    deadline = state->request_deadline;
  }
  auto request = obs_http::read_request(std::move(connection), deadline);
  if (request) route_request(state, std::move(*request));
  // OpenSSL keeps per-thread state for the handshake digest; free it here
  // rather than rely on the thread-exit hook racing a stopping server.
  OPENSSL_thread_stop();
  // Removed before `guard` closes at the return; otherwise the kernel could reuse the number for a
  // new connection and shutdown_all_and_wait would cut that one off.
  if (guard.valid()) state->live.remove(guard.fd());
}

void LiveConnections::add(int fd) {
  std::lock_guard lock(mutex_);
  fds_.insert(fd);
}

void LiveConnections::remove(int fd) {
  bool empty = false;
  {
    std::lock_guard lock(mutex_);
    fds_.erase(fd);
    empty = fds_.empty();
  }
  if (empty) idle_.notify_all();
}

// Shuts the sockets down but leaves closing to their threads, then waits for those to call remove;
// the wait releases the mutex so that they can. Gives up after `limit` without telling the caller.
void LiveConnections::shutdown_all_and_wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  for (const int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  idle_.wait_for(lock, limit, [&] { return fds_.empty(); });
}

std::string new_lan_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The OS source failing is not recoverable in any useful way; fall back
    // to the kernel's getrandom-backed pool directly.
    if (::getentropy(bytes, sizeof bytes) != 0) std::abort();
  }
  // Byte 6 keeps its low half under a 4, byte 8 its low six bits under binary 10: 0xAB becomes
  // 0x4B, 0xFF becomes 0xBF. 122 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  token.reserve(32);
  for (const auto b : bytes) {
    token.push_back(digits[b >> 4]);
    token.push_back(digits[b & 0x0F]);
  }
  return token;
}

}  // namespace vezoror::vezoror_server
