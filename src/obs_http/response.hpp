#pragma once

// Writing one answer and closing: every answer carries "Connection: close".

#include "obs_http/request.hpp"
#include "obs_http/socket.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vezoror::obs_http {

inline constexpr std::chrono::milliseconds kResponseWriteTimeout{10'000};
// After the answer, unread request bytes are drained so the kernel sends FIN
// rather than RST (which could discard the answer at the client).
inline constexpr std::chrono::milliseconds kDrainReadTimeout{1'000};
inline constexpr std::size_t kDrainChunk = 4096;
inline constexpr std::size_t kDrainLimit = 65536;

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kTextHtml = "text/html; charset=utf-8";

struct HttpResponse {
  std::string content_type;
  std::string body;
  std::uint16_t status = 200;
};

std::string_view reason_phrase(std::uint16_t status) noexcept;
// By the end of the path, exact case.
std::string_view content_type_for(std::string_view path) noexcept;

HttpResponse text_response(std::string body);
HttpResponse with_content_type(HttpResponse response, std::string content_type);

std::string response_head(const HttpResponse& response);
// Write failures end it silently.
void write_response(Socket& connection, const HttpResponse& response);
// Writes on the request's connection, then closes it.
void send_response(HttpRequest request, const HttpResponse& response);
// The 101 answer; on success the connection is handed back open.
std::expected<Socket, std::string> write_switching_protocols(HttpRequest request,
                                                             std::string_view accept);

}  // namespace vezoror::obs_http
