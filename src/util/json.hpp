#pragma once

#include <nlohmann/json.hpp>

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

// Looks up `key` in an object; null counts as absent, as the web UI sends
// undefined optionals as null.
const json* member(const json& object, std::string_view key);

}  // namespace vezoror::util
