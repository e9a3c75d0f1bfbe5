#include "webview/download_name.hpp"

#include <string>
#include <utility>

namespace vezoror::webview {

namespace {

bool plain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// At most `limit` bytes of `text`, ending on a character boundary and not on
// a dot (a cut must not leave the dot of a run or a trailing one).
std::string_view cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && continuation(static_cast<unsigned char>(text[end]))) --end;
    while (end > 0 && text[end - 1] == '.') --end;
    return text.substr(0, end);
}

// Longer names fail to open (ENAMETOOLONG) and would count as free.
std::string capped(std::string name) {
    const auto dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string_view whole = name;
    const std::string_view stem = has_ext ? whole.substr(0, dot) : whole;
    const std::string_view ext = has_ext ? whole.substr(dot) : std::string_view{};
    if (stem.size() <= max_stem_bytes && ext.size() <= max_extension_bytes) return name;
    std::string out(cut(stem, max_stem_bytes));
    // An extension cut to its dot alone is no extension.
    if (const std::string_view kept = cut(ext, max_extension_bytes); kept.size() > 1) out += kept;
    return out;
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    std::string out;
    out.reserve(suggested.size());
    bool in_multibyte = false;
    for (const char ch : suggested) {
        const auto c = static_cast<unsigned char>(ch);
        // The rest of a UTF-8 character already stood for by its '_'.
        if (in_multibyte && continuation(c)) continue;
        in_multibyte = c >= 0xC0;
        const char next = plain(c) ? ch : '_';
        if (next == '.' && (out.empty() || out.back() == '.')) continue;
        out.push_back(next);
    }
    return capped(std::move(out));
}

std::optional<std::string> free_file_name(std::string_view name,
                                          const std::function<bool(const std::string&)>& taken, int limit) {
    std::string first(name);
    if (!taken(first)) return first;
    // A leading dot is no extension; safe names have none anyway.
    const auto dot = name.rfind('.');
    const bool has_ext = dot != std::string_view::npos && dot > 0;
    const std::string_view stem = has_ext ? name.substr(0, dot) : name;
    const std::string_view ext = has_ext ? name.substr(dot) : std::string_view{};
    for (int n = 1; n <= limit; ++n) {
        std::string candidate = std::string(stem) + "-" + std::to_string(n) + std::string(ext);
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace vezoror::webview
