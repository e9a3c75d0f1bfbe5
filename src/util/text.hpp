#pragma once

#include <string>
#include <string_view>

namespace vezoror::util {

// Unicode White_Space, not isspace: hosts paste ids and names from chat apps
// that carry U+00A0 and U+3000, and those must trim like ASCII blanks.
bool is_unicode_white_space(char32_t cp) noexcept;

// Strips White_Space code points at both ends. Invalid UTF-8 at an end is
// kept as it is: trimming must never turn bytes into different text.
std::string_view trim(std::string_view text) noexcept;
std::string trim_copy(std::string_view text);

// Strict RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

std::string to_ascii_lower(std::string_view text);

}  // namespace vezoror::util
