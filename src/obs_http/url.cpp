/*
 * Cuts request targets, query strings, origins and host texts into parts and decodes them. Queries
 * and tab paths are split first and percent-decoded afterwards, so an encoded separator such as
 * "%26" or "%2F" stays data inside its piece. The views from split and split_target point into the
 * caller's text and must not outlive it. No state is kept between calls.
 */
#include "obs_http/url.hpp"

#include "util/text.hpp"

namespace vezoror::obs_http {

namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte from 0x80 up takes two bytes: its top two bits go into the lead byte, its low six into
// the continuation byte. 0xE9 becomes 0xC3 0xA9.
void append_latin1(std::string& out, unsigned char byte) {
  if (byte < 0x80) {
    out.push_back(static_cast<char>(byte));
  } else {
    out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
}

// Neighbouring separators give empty pieces, and an empty text gives one empty piece; both callers
// drop these.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

std::optional<std::uint16_t> read_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value enters the next round at 65535 or less and cannot
    // overflow, however long the text is. "65536" fails on its last digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A "%" without two hex digits behind it reaches the last branch and stays as it is, so "5%"
    // decodes to "5%".
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      append_latin1(out, static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      append_latin1(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

QueryMap parse_query(std::string_view query) {
  QueryMap map;
  for (const auto piece : split(query, '&')) {
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    // Without "=" eq is npos and the whole piece is the key. Only the first "=" divides: "a=b=c"
    // gives key "a" and value "b=c".
    std::string key = percent_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
    map.insert_or_assign(std::move(key), std::move(value));
  }
  return map;
}

std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

std::string normalize_origin(std::string_view text) {
  std::string_view v = util::trim(text);
  while (v.starts_with("http://")) v.remove_prefix(7);
  while (v.starts_with("https://")) v.remove_prefix(8);
  while (v.ends_with('/')) v.remove_suffix(1);
  return util::to_ascii_lower(v);
}

std::optional<std::pair<std::string, std::optional<std::uint16_t>>> split_host_port(
    std::string_view text) {
  // The brackets stay part of the host: "[::1]:80" gives "[::1]" and 80.
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string host(text.substr(0, close + 1));
    std::string_view rest = text.substr(close + 1);
    while (rest.starts_with(':')) rest.remove_prefix(1);
    return std::pair{std::move(host), rest.empty() ? std::nullopt : read_port(rest)};
  }
  const auto colon = text.rfind(':');
  // Several colons without brackets are read as a bare IPv6 address, so "::1" comes back whole and
  // without a port.
  if (colon == std::string_view::npos || text.substr(0, colon).find(':') != std::string_view::npos) {
    return std::pair{std::string(text), std::optional<std::uint16_t>{}};
  }
  return std::pair{std::string(text.substr(0, colon)), read_port(text.substr(colon + 1))};
}

std::vector<std::string> allowed_local_hosts(std::uint16_t port) {
  const std::string p = std::to_string(port);
  return {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p, "127.0.0.1", "localhost", "[::1]"};
}

std::optional<TabPath> parse_tab_path(std::string_view path) {
  std::vector<std::string_view> pieces;
  for (const auto piece : split(path, '/')) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  if (pieces.size() == 2 && pieces[0] == "tab") return TabPath{percent_decode(pieces[1]), std::nullopt};
  if (pieces.size() == 4 && pieces[0] == "tab" && pieces[2] == "vezoror") {
    return TabPath{percent_decode(pieces[1]), percent_decode(pieces[3])};
  }
  return std::nullopt;
}

}  // namespace vezoror::obs_http
