#pragma once

// Reading one HTTP/1.x request head from an accepted connection. Bodies are
// never read: the overlay server answers one request per connection.

#include "obs_http/socket.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vezoror::obs_http {

// What one client can make a connection thread hold while its head arrives.
inline constexpr std::size_t kReadChunk = 1024;
inline constexpr std::size_t kHeadLimit = 16384;
inline constexpr std::size_t kMaxHeaderFields = 64;
inline constexpr std::chrono::milliseconds kRequestDeadline{10'000};

struct Header {
  std::string name;   // as received
  std::string value;  // UTF-8 (invalid bytes replaced), trimmed
};

struct HttpRequest {
  std::string method;
  std::string target;  // path and query, not decoded
  std::vector<Header> headers;
  Socket stream;

  // First header of that name, ASCII case ignored; nullptr when missing.
  const std::string* header(std::string_view name) const;
};

enum class HeadStatus { complete, incomplete, invalid };

// Parses `buffer` from its start as a request head; on `complete` fills the
// method, target and headers of `out` (its stream is left alone).
HeadStatus parse_request_head(std::string_view buffer, HttpRequest& out);

// Reads one head within `deadline`. Answers 431/400 "Bad request" itself for
// oversized or malformed heads; nullopt whenever no request came (the
// connection is closed then).
std::optional<HttpRequest> read_request(Socket connection,
                                        std::chrono::milliseconds deadline = kRequestDeadline);

// Invalid UTF-8 sequences become U+FFFD, as a browser would show them.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vezoror::obs_http
