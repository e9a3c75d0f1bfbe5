/*
 * Turns the bytes of a connection into an HttpRequest. read_request collects them until
 * parse_request_head finds a complete head, gives up or reaches a limit. Each attempt parses the
 * whole buffer afresh with http_parser, whose callbacks gather the target and raw header bytes in
 * a HeadCollector. Header values are made valid UTF-8 only once the head is complete.
 */
#include "obs_http/request.hpp"

#include "obs_http/response.hpp"
#include "util/text.hpp"

#include <http_parser.h>

#include <cerrno>

namespace vezoror::obs_http {

namespace {

struct HeadCollector {
  HttpRequest* out = nullptr;
  std::vector<std::pair<std::string, std::string>> raw;
  bool in_value = false;
  bool too_many = false;
  bool complete = false;
};

HeadCollector& collector(http_parser* parser) { return *static_cast<HeadCollector*>(parser->data); }

int on_url(http_parser* parser, const char* at, std::size_t length) {
  collector(parser).out->target.append(at, length);
  return 0;
}

// http_parser may deliver a name or value in several pieces, so a new entry starts only for the
// first field or after a value; other pieces extend the current name. A field beyond
// kMaxHeaderFields returns 1, which aborts the parse.
int on_header_field(http_parser* parser, const char* at, std::size_t length) {
  auto& c = collector(parser);
  if (c.in_value || c.raw.empty()) {
    if (c.raw.size() == kMaxHeaderFields) {
      c.too_many = true;
      return 1;
    }
    c.raw.emplace_back();
    c.in_value = false;
  }
  c.raw.back().first.append(at, length);
  return 0;
}

int on_header_value(http_parser* parser, const char* at, std::size_t length) {
  auto& c = collector(parser);
  c.in_value = true;
  c.raw.back().second.append(at, length);
  return 0;
}

int on_headers_complete(http_parser* parser) {
  collector(parser).complete = true;
  // Stop here: anything after the head is a body or a second request, and
  // neither is read.
  http_parser_pause(parser, 1);
  return 0;
}

const http_parser_settings& settings() {
  static const http_parser_settings s = [] {
    http_parser_settings v{};
    v.on_url = on_url;
    v.on_header_field = on_header_field;
    v.on_header_value = on_header_value;
    v.on_headers_complete = on_headers_complete;
    return v;
  }();
  return s;
}

}  // namespace

// Both sides are lowered, so "host" finds "Host". The pointer goes into `headers` and is valid
// only while that vector is unchanged.
const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (util::to_ascii_lower(h.name) == util::to_ascii_lower(name)) return &h.value;
  }
  return nullptr;
}

std::string utf8_lossy(std::string_view bytes) {
  if (util::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The high bits of the lead byte give the sequence length; 0 marks a byte that cannot start
    // one.
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (len != 0 && i + len <= bytes.size() && util::is_valid_utf8(bytes.substr(i, len))) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // Replaces one byte and tries again at the next: 0xE2 0x82 at the end of the input is a
      // three-byte sequence cut short and becomes two U+FFFD.
      out.append("\xEF\xBF\xBD");
      i += 1;
    }
  }
  return out;
}

HeadStatus parse_request_head(std::string_view buffer, HttpRequest& out) {
  http_parser parser;
  http_parser_init(&parser, HTTP_REQUEST);
  HeadCollector c;
  c.out = &out;
  parser.data = &c;
  // Each attempt starts at the first byte again and on_url appends, so without this a target seen
  // as "/a" and then as "/ab" would end up as "/a/ab".
  out.target.clear();
  const std::size_t parsed = http_parser_execute(&parser, &settings(), buffer.data(), buffer.size());
  (void)parsed;
  const auto error = HTTP_PARSER_ERRNO(&parser);
  if (c.too_many) return HeadStatus::invalid;
  // The pause set by on_headers_complete shows up as HPE_PAUSED, which is success here.
  if (c.complete && (error == HPE_OK || error == HPE_PAUSED)) {
    out.method = http_method_str(static_cast<http_method>(parser.method));
    out.headers.clear();
    out.headers.reserve(c.raw.size());
    for (auto& [name, value] : c.raw) {
      out.headers.push_back({std::move(name), util::trim_copy(utf8_lossy(value))});
    }
    return HeadStatus::complete;
  }
  if (error != HPE_OK) return HeadStatus::invalid;
  return HeadStatus::incomplete;
}

std::optional<HttpRequest> read_request(Socket connection, std::chrono::milliseconds deadline_after) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + deadline_after;
  std::string buffer;
  HttpRequest request;
  char chunk[kReadChunk];
  for (;;) {
    const auto now = clock::now();
    if (now >= deadline) return std::nullopt;
    // Each read gets only what is left of the overall deadline, so a client sending byte by byte
    // cannot extend it. Rounding up keeps a rest below 1 ms from becoming 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (!connection.set_read_timeout(left)) return std::nullopt;
    const ssize_t n = connection.read_some(chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
    const HeadStatus status = parse_request_head(buffer, request);
    if (status == HeadStatus::complete) {
      // Bytes received after the head are dropped with `buffer`; the stream continues with what
      // has not been read yet.
      request.stream = std::move(connection);
      return request;
    }
    if (status == HeadStatus::incomplete && buffer.size() < kHeadLimit) continue;
    auto refusal = text_response("Bad request");
    // The size decides first: 16 full reads of 1024 bytes reach kHeadLimit and give 431, even if
    // the head is malformed as well.
    refusal.status = buffer.size() >= kHeadLimit ? 431 : 400;
    write_response(connection, refusal);
    return std::nullopt;
  }
}

}  // namespace vezoror::obs_http
