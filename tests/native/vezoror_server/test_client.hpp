/*
 * Gives tests blocking TCP connections with deadlines, and HTTP and WebSocket exchanges built on
 * them. Received bytes go through one buffer per connection, so what arrives behind an HTTP head
 * or a frame waits there for the next read. An HTTP request opens a connection, sends, reads until
 * the peer closes or falls silent, and splits the answer. A WebSocket client does its handshake
 * while being constructed and then decodes frames from the same buffer. A refused connect throws,
 * while a timeout or a lost peer shows as false, an empty optional or status 0.
 */
#pragma once

// Loopback clients for the server tests: raw HTTP, and a WebSocket client
// that writes frames by hand so tests can break the protocol on purpose.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vezoror::test {

// Owns one socket, so it can be moved but not copied. The unread input is buffer_ from pos_ on,
// and the read methods must take from there before they ask the socket.
class Conn {
 public:
  // `receive_buffer` > 0 shrinks the socket's receive buffer before the
  // connect, so a client that stops reading stalls the server quickly.
  explicit Conn(std::uint16_t port, const char* host = "127.0.0.1", int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // TCP settles the window scale during the handshake, so a size set after the connect could not
    // shape it.
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &a.sin_addr);
    // A constructor that throws gets no destructor call, so the descriptor has to be closed here
    // first.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect failed");
    }
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  // The source is left with -1, which its destructor skips; otherwise both objects would close the
  // same descriptor.
  Conn(Conn&& o) noexcept : fd_(o.fd_), buffer_(std::move(o.buffer_)), pos_(o.pos_) { o.fd_ = -1; }
  // Swapping hands the old socket to the source, so it stays open until that object is destroyed.
  Conn& operator=(Conn&& o) noexcept {
    std::swap(fd_, o.fd_);
    std::swap(buffer_, o.buffer_);
    std::swap(pos_, o.pos_);
    return *this;
  }

  int fd() const { return fd_; }

  // The kernel may accept only part of the bytes, so the rest is offered again until none is left.
  // False means the peer is gone, possibly after a part was sent; MSG_NOSIGNAL makes that an error
  // return instead of a SIGPIPE that would end the test process.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Bytes until the peer closes or `timeout` passes without data.
  std::string read_all(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string out = buffer_.substr(pos_);
    buffer_.clear();
    pos_ = 0;
    char chunk[8192];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout starts again for each chunk, unlike the fixed deadline of the other reads, so
      // a peer that keeps sending can hold this call for longer.
      if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return out;
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return out;
      out.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Exactly n bytes, or nullopt at end of stream / timeout. Consumed bytes
  // are only marked, not erased, so many small reads stay cheap.
  std::optional<std::string> read_exact(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // One deadline covers the whole call, however many pieces the bytes arrive in. Bytes already
    // buffered are returned without polling, and after a timeout the partial input stays in the
    // buffer.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[65536];
    while (buffer_.size() - pos_ < n) {
      // Consumed bytes are erased only when the socket must be read anyway, which keeps the buffer
      // from growing without end.
      if (pos_ > 0) {
        buffer_.erase(0, pos_);
        pos_ = 0;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    std::string out = buffer_.substr(pos_, n);
    pos_ += n;
    return out;
  }

  std::optional<std::string> read_until(std::string_view marker,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[8192];
    // Drops consumed bytes first, so the search cannot match inside them.
    buffer_.erase(0, pos_);
    pos_ = 0;
    for (;;) {
      // The whole buffer is searched after each read, so a marker split over two reads is still
      // found. The result includes the marker, and what follows it stays for the next read.
      if (const auto at = buffer_.find(marker); at != std::string::npos) {
        std::string out = buffer_.substr(0, at + marker.size());
        buffer_.erase(0, at + marker.size());
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // True when the peer closed (EOF or reset) within `timeout`.
  bool closed_within(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return true;
      // Data still in flight does not count as a close: it is kept for later reads and the wait
      // goes on until the end of stream behind it.
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
  // Never beyond buffer_.size(); bytes before it have already been handed out.
  std::size_t pos_ = 0;
};

// Status 0 means that no complete head arrived; head includes the blank line that ends it.
struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// In "HTTP/1.1 503" the code starts at offset 9 and ends at 12, hence the minimum length. The body
// is everything after the head, with no decoding by length or chunks.
inline HttpAnswer parse_answer(const std::string& raw) {
  HttpAnswer a;
  const auto end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return a;
  a.status = std::stoi(raw.substr(9, 3));
  a.head = raw.substr(0, end + 4);
  a.body = raw.substr(end + 4);
  return a;
}

// Reads until the peer closes, so a connection left open costs the full five seconds of silence.
inline HttpAnswer http(std::uint16_t port, const std::string& raw_request) {
  Conn c(port);
  c.send(raw_request);
  return parse_answer(c.read_all());
}

// Each extra header must bring its own line end; the last one added here closes the head.
inline HttpAnswer get(std::uint16_t port, const std::string& target, const std::string& extra_headers = "") {
  return http(port, "GET " + target + " HTTP/1.1\r\n" + extra_headers + "\r\n");
}

// One frame as it came over the wire; fragments of a message are not joined.
struct WsFrame {
  std::uint8_t opcode = 0;
  bool fin = false;
  std::string payload;
};

// The first byte goes out as given, so a test can choose the FIN and reserved bits and the opcode
// freely: 0x81 is a complete text frame. Lengths take the shortest form: 125 fits in the second
// byte, 300 becomes 126 followed by 0x01 0x2C, and 65536 becomes 127 followed by eight bytes,
// highest first.
inline std::string client_frame(std::uint8_t first_byte, std::string_view payload, bool masked = true,
                                std::optional<std::uint64_t> claimed_length = std::nullopt) {
  std::string out;
  out.push_back(static_cast<char>(first_byte));
  const std::uint64_t n = claimed_length.value_or(payload.size());
  const std::uint8_t mask_bit = masked ? 0x80 : 0;
  if (n <= 125) {
    out.push_back(static_cast<char>(mask_bit | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<char>((n >> s) & 0xFF));
  }
  // A claimed length lets a test announce a huge payload without building it; neither mask key nor
  // payload follows.
  if (claimed_length) return out;  // header only
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  if (masked) out.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out.push_back(masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i]);
  }
  return out;
}

// A refused upgrade does not throw: the constructor keeps the answer's head, and tests check
// upgraded() before using frames.
class WsClient {
 public:
  // Opens /ws and checks for the 101 answer.
  WsClient(std::uint16_t port, const std::string& query, const std::string& extra_headers = "",
           int receive_buffer = 0)
      : conn_(port, "127.0.0.1", receive_buffer) {
    conn_.send("GET /ws?" + query +
               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n" +
               extra_headers + "\r\n");
    // Stops right behind the head, so frames sent together with it remain buffered for read().
    // After a timeout the head is empty and upgraded() is false.
    head_ = conn_.read_until("\r\n\r\n").value_or("");
  }

  const std::string& head() const { return head_; }
  bool upgraded() const { return head_.starts_with("HTTP/1.1 101 "); }
  Conn& conn() { return conn_; }

  // Returns whatever frame comes next, control frames included. The timeout applies to each part,
  // so header, extended length and payload may each take that long.
  std::optional<WsFrame> read(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto h = conn_.read_exact(2, timeout);
    if (!h) return std::nullopt;
    WsFrame f;
    const auto b0 = static_cast<std::uint8_t>((*h)[0]);
    const auto b1 = static_cast<std::uint8_t>((*h)[1]);
    f.fin = (b0 & 0x80) != 0;
    f.opcode = b0 & 0x0F;
    std::uint64_t n = b1 & 0x7F;
    if (n == 126) {
      auto e = conn_.read_exact(2, timeout);
      if (!e) return std::nullopt;
      // The length is big-endian: bytes 0x01 0x2C give 256 + 44 = 300.
      n = (static_cast<std::uint8_t>((*e)[0]) << 8) | static_cast<std::uint8_t>((*e)[1]);
    } else if (n == 127) {
      auto e = conn_.read_exact(8, timeout);
      if (!e) return std::nullopt;
      n = 0;
      for (const char c : *e) n = (n << 8) | static_cast<std::uint8_t>(c);
    }
    if (n > 0) {
      auto p = conn_.read_exact(static_cast<std::size_t>(n), timeout);
      if (!p) return std::nullopt;
      f.payload = std::move(*p);
    }
    return f;
  }

  // Next frame other than a server ping (a loaded machine may let the
  // server's read time-out pass first).
  std::optional<WsFrame> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    for (;;) {
      auto f = read(timeout);
      // Close frames are returned as well, so a test can pass them to close_code(). Each skipped
      // ping starts the timeout afresh.
      if (!f || f->opcode != 0x9) return f;
    }
  }

  // Next text payload, skipping pings.
  std::optional<std::string> read_text(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    for (;;) {
      auto f = read(timeout);
      if (!f) return std::nullopt;
      if (f->opcode == 0x1) return f->payload;
      // A close frame ends the wait just as a timeout or a lost peer does, so callers cannot tell
      // these apart.
      if (f->opcode == 0x8) return std::nullopt;
    }
  }

  bool send_frame(std::uint8_t first_byte, std::string_view payload, bool masked = true) {
    return conn_.send(client_frame(first_byte, payload, masked));
  }

 private:
  Conn conn_;
  std::string head_;
};

// The code is the first two payload bytes, highest first: 0x03 0xE8 is 1000. A close frame may be
// empty, and then there is none.
inline std::optional<std::uint16_t> close_code(const WsFrame& f) {
  if (f.opcode != 0x8 || f.payload.size() < 2) return std::nullopt;
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(f.payload[0]) << 8) |
                                    static_cast<std::uint8_t>(f.payload[1]));
}

}  // namespace vezoror::test
