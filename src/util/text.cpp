/*
 * Trims, validates and lower-cases UTF-8 text. trim and is_valid_utf8 both rest on decode_at,
 * which accepts one well-formed sequence or nothing; trimming therefore stops at a malformed byte
 * and keeps it. trim returns a view into its argument, while trim_copy and to_ascii_lower return
 * new strings.
 */
#include "util/text.hpp"

#include <cstdint>
#include <optional>

namespace vezoror::util {

namespace {

struct Decoded {
    char32_t cp;
    std::size_t length;
};

// Decodes one strict UTF-8 sequence at `pos`; nullopt for anything invalid.
std::optional<Decoded> decode_at(std::string_view s, std::size_t pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = byte(pos);
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (pos + len > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        const std::uint8_t b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms, such as C0 80 for zero. Surrogates and values above 0x10FFFF are
    // refused as well.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, len};
}

// Finds the start of the last code point before `end` (continuation bytes skipped).
std::size_t last_start(std::string_view s, std::size_t end) noexcept {
    std::size_t i = end - 1;
    std::size_t steps = 0;
    while (i > 0 && steps < 3 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) {
        --i;
        ++steps;
    }
    return i;
}

}  // namespace

bool is_unicode_white_space(char32_t cp) noexcept {
    switch (cp) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
        case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // The range ends before the zero-width space U+200B, which is not trimmed.
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto d = decode_at(text, begin);
        if (!d || !is_unicode_white_space(d->cp)) break;
        begin += d->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = last_start(text, end);
        // Stray continuation bytes can lead back into the part already trimmed: for a space
        // followed by 0x80, begin is 1 and start is 0.
        if (start < begin) break;
        const auto d = decode_at(text, start);
        // The sequence must end exactly at end; in "x", space, 0x80 the space is one byte short of
        // it, so nothing is cut.
        if (!d || start + d->length != end || !is_unicode_white_space(d->cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string trim_copy(std::string_view text) { return std::string(trim(text)); }

bool is_valid_utf8(std::string_view bytes) noexcept {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto d = decode_at(bytes, pos);
        if (!d) return false;
        pos += d->length;
    }
    return true;
}

std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte characters lie outside A to Z and stay unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace vezoror::util
