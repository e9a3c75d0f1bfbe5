#pragma once

// Small text operations of the router: decoding, origin and host matching,
// the overlay-page path.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vezoror::obs_http {

using QueryMap = std::map<std::string, std::string>;

// "+" is a space; "%XY" a byte; every byte becomes the code point of its
// value, written as UTF-8 (so raw non-ASCII bytes stay distinct characters).
std::string percent_decode(std::string_view text);
// Later keys replace earlier ones; pieces without "=" have an empty value.
QueryMap parse_query(std::string_view query);
// Path up to the first "?", and the query after it.
std::pair<std::string_view, std::string_view> split_target(std::string_view target);

// Trimmed, "http://" then "https://" prefixes and trailing "/" removed,
// ASCII lower-cased: http://LocalHost:4984/ -> localhost:4984.
std::string normalize_origin(std::string_view text);
std::optional<std::pair<std::string, std::optional<std::uint16_t>>> split_host_port(
    std::string_view text);
std::vector<std::string> allowed_local_hosts(std::uint16_t port);

struct TabPath {
  std::string tab_id;
  std::optional<std::string> vezoror_id;
};
// "/tab/<tab>" or "/tab/<tab>/vezoror/<vezoror>", empty pieces ignored.
std::optional<TabPath> parse_tab_path(std::string_view path);

}  // namespace vezoror::obs_http
