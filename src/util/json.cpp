/*
 * Parses, prints, measures and reads JSON values. Failures show in the return value: parse_json
 * gives nullopt and member gives nullptr. Both nesting_depth forms count levels without recursion,
 * so deep input cannot exhaust the stack there.
 */
#include "util/json.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace vezoror::util {

std::optional<json> parse_json(std::string_view text) {
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string dump_compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump_compact(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::size_t nesting_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                // The character after a backslash is skipped, so \" does not end the string.
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Bracket kinds are not matched against each other, and the depth > 0 test below keeps
            // a stray "]" from wrapping the counter.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::size_t nesting_depth(const json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        // A copy, because pop_back destroys the entry. For [[1],2] the outer array gives 1, the
        // inner one 2, and the scalars are skipped.
        const auto [item, depth] = pending.back();
        pending.pop_back();
        if (!item->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *item) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

// The pointer refers into object and is good only while that value lives unchanged.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace vezoror::util
