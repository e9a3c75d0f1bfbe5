/*
 * Wraps a socket descriptor that a Socket owns, with -1 standing for none. Reads and writes retry
 * when a signal interrupts them and carry on after partial transfers where a full count is
 * promised. Failures come back as return values with errno left for the caller, who can turn it
 * into text with errno_text.
 */
#include "obs_http/socket.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vezoror::obs_http {

namespace {

bool set_timeout(int fd, int option, std::chrono::milliseconds timeout) noexcept {
  // A zero timeval would mean waiting without limit, so zero and negative timeouts become 1 ms.
  // 1500 ms splits into 1 s and 500000 µs.
  const auto ms = std::max<std::chrono::milliseconds::rep>(timeout.count(), 1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this check, moving a socket onto itself would close its own descriptor.
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

// The caller takes over the descriptor and must close it; this object no longer will.
int Socket::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Socket::set_read_timeout(std::chrono::milliseconds timeout) noexcept {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

bool Socket::set_write_timeout(std::chrono::milliseconds timeout) noexcept {
  return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

bool Socket::set_nodelay() noexcept {
  const int on = 1;
  return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

// Returns 0 when the peer has finished sending and -1 on an error, which includes an expired read
// timeout.
ssize_t Socket::read_some(void* buffer, std::size_t size) noexcept {
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// False covers end of stream, error and timeout alike. Bytes that arrived before it are already
// consumed, and their number is not reported.
bool Socket::read_exact(void* buffer, std::size_t size) noexcept {
  auto* at = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = read_some(at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool Socket::write_all(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
    // SIGPIPE, which by default ends the process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Changes the caller's iovec entries as it goes, so they cannot be reused for a second send. On
// false, part of the data may already be sent.
bool Socket::write_all(std::span<iovec> parts) noexcept {
  while (!parts.empty() && parts.front().iov_len == 0) parts = parts.subspan(1);
  while (!parts.empty()) {
    msghdr message{};
    message.msg_iov = parts.data();
    // More than IOV_MAX entries are refused outright; the rest goes next round.
    message.msg_iovlen = std::min<std::size_t>(parts.size(), IOV_MAX);
    ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto written = static_cast<std::size_t>(n);
    // After 15 bytes of parts sized 10 and 20, the first part is dropped and the second moves on
    // by 5, leaving 15 to send.
    while (!parts.empty() && written >= parts.front().iov_len) {
      written -= parts.front().iov_len;
      parts = parts.subspan(1);
    }
    if (written > 0) {
      parts.front().iov_base = static_cast<char*>(parts.front().iov_base) + written;
      parts.front().iov_len -= written;
    }
    while (!parts.empty() && parts.front().iov_len == 0) parts = parts.subspan(1);
  }
  return true;
}

// Ends both directions but keeps the descriptor open and owned, so close is still needed.
void Socket::shutdown_both() noexcept {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Socket::shutdown_write() noexcept {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

std::string errno_text(int error) {
  char buffer[256];
  // GNU strerror_r answers a pointer that may or may not be `buffer`.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

}  // namespace vezoror::obs_http
