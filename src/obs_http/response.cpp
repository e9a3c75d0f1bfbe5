/*
 * Builds response heads and sends them over a Socket. An ordinary answer goes out through
 * write_response, which sends head and body, ends its sending side and then reads off leftover
 * request bytes; send_response also closes the connection. A WebSocket upgrade takes the other
 * path: write_switching_protocols sends only a head and returns the open socket.
 */
#include "obs_http/response.hpp"

#include <cerrno>
#include <fmt/format.h>

namespace vezoror::obs_http {

// A status not listed gives an empty phrase, and the status line then ends in a space after the
// number. Add a phrase here when a new status comes into use.
std::string_view reason_phrase(std::uint16_t status) noexcept {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

// "app.js.map" matches ".map", while "LOGO.PNG" and "app.js?v=1" match nothing and get the general
// binary type. A caller must therefore cut off the query first.
std::string_view content_type_for(std::string_view path) noexcept {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {".js", "application/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"},          {".woff", "font/woff"},
      {".ttf", "font/ttf"},              {".png", "image/png"},
      {".jpg", "image/jpeg"},            {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},             {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},          {".json", "application/json"},
      {".html", "text/html; charset=utf-8"}, {".map", "application/json"},
  };
  for (const auto& [suffix, type] : table) {
    if (path.ends_with(suffix)) return type;
  }
  return "application/octet-stream";
}

HttpResponse text_response(std::string body) {
  return HttpResponse{std::string(kTextPlain), std::move(body), 200};
}

HttpResponse with_content_type(HttpResponse response, std::string content_type) {
  response.content_type = std::move(content_type);
  return response;
}

// Content-Length is taken from the body, so exactly response.body has to follow this head.
std::string response_head(const HttpResponse& response) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      response.status, reason_phrase(response.status), response.content_type, response.body.size());
}

void write_response(Socket& connection, const HttpResponse& response) {
  if (!connection.set_write_timeout(kResponseWriteTimeout)) return;
  if (!connection.write_all(response_head(response))) return;
  if (!connection.write_all(response.body)) return;
  // Only the sending side ends here, so the client sees the end of the answer while its remaining
  // bytes can still be read.
  connection.shutdown_write();
  connection.set_read_timeout(kDrainReadTimeout);
  char sink[kDrainChunk];
  std::size_t drained = 0;
  // Ends at the client's close, a read error, a timeout or the limit. The limit is checked between
  // reads, so the total can pass it by less than one chunk.
  while (drained < kDrainLimit) {
    const ssize_t n = connection.read_some(sink, sizeof sink);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

void send_response(HttpRequest request, const HttpResponse& response) {
  write_response(request.stream, response);
  request.stream.close();
}

std::expected<Socket, std::string> write_switching_protocols(HttpRequest request,
                                                             std::string_view accept) {
  Socket connection = std::move(request.stream);
  if (!connection.set_write_timeout(kResponseWriteTimeout)) {
    // errno is read directly after the failed call, before another call can overwrite it.
    return std::unexpected(errno_text(errno));
  }
  const std::string head = fmt::format(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: {}\r\n\r\n",
      accept);
  if (!connection.write_all(head)) return std::unexpected(errno_text(errno));
  return connection;
}

}  // namespace vezoror::obs_http
