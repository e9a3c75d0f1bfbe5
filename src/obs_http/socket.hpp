#pragma once

// An owned TCP socket with the few blocking operations the server needs.
// Every send uses MSG_NOSIGNAL: a browser source that vanishes mid-write must
// cost us an EPIPE, not the process.

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/uio.h>

namespace vezoror::obs_http {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) noexcept : fd_(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept;
  void close() noexcept;

  // SO_RCVTIMEO / SO_SNDTIMEO. A zero timeval means "never" to the kernel, so
  // a computed remainder is clamped to at least 1 ms.
  bool set_read_timeout(std::chrono::milliseconds timeout) noexcept;
  bool set_write_timeout(std::chrono::milliseconds timeout) noexcept;
  bool set_nodelay() noexcept;

  // One recv, EINTR retried. > 0 bytes, 0 at end of stream, -1 with errno set
  // (EAGAIN/EWOULDBLOCK when the read timeout passed).
  ssize_t read_some(void* buffer, std::size_t size) noexcept;
  // Reads exactly `size` bytes; false on end of stream or any error.
  bool read_exact(void* buffer, std::size_t size) noexcept;
  // Writes everything, EINTR retried; false on any error or a zero-byte write.
  bool write_all(std::string_view bytes) noexcept;
  // The same for several buffers in one gathered send where the socket takes
  // them all; after a partial send only the rest goes out. The entries of
  // `parts` are used up as they are written.
  bool write_all(std::span<iovec> parts) noexcept;

  void shutdown_both() noexcept;
  void shutdown_write() noexcept;

 private:
  int fd_ = -1;
};

std::string errno_text(int error);

}  // namespace vezoror::obs_http
