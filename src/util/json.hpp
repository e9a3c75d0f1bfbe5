#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vezoror::util {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Parses without exceptions; nullopt for anything that is not one JSON text.
std::optional<json> parse_json(std::string_view text);

// Compact output that never throws on invalid UTF-8 (replaced by U+FFFD):
// text from the wire must not be able to abort a reply.
std::string dump_compact(const json& value);
std::string dump_compact(const ordered_json& value);

// Limits on one JSON text that crosses between pages and the native side (a
// bridge message, an event payload, an overlay frame). Copying and dumping a
// value recurse once per level, so a page-made value nested 100,000 deep
// would overflow the main thread's stack; real payloads nest a dozen levels.
// The largest real payload is a secret-store value under the store's
// 2.5 MiB limit.
inline constexpr std::size_t max_json_depth = 128;
inline constexpr std::size_t max_json_bytes = 4 * 1024 * 1024;

// The deepest nesting of arrays and objects in a JSON text, brackets inside
// strings not counted; linear and without recursion, so it can look at a
// text before the parser builds anything from it.
std::size_t nesting_depth(std::string_view text);
// The same for a value: a scalar is 0, [] and {} are 1. Without recursion.
std::size_t nesting_depth(const json& value);

// Looks up `key` in an object; null counts as absent, as the web UI sends
// undefined optionals as null.
const json* member(const json& object, std::string_view key);

}  // namespace vezoror::util
