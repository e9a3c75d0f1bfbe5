/*
 * Table-driven checks of two text helpers, one trimming Unicode white space and one validating
 * UTF-8 strictly. The lambda at the end of each table turns a row's name into the test's name, so
 * names must be unique within a table and hold only letters, digits and underscores.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

namespace vezoror::util {
namespace {

struct TrimCase {
    const char* name;
    std::string input;
    std::string expected;
};

class TrimTest : public testing::TestWithParam<TrimCase> {};

// Trimming works on whole characters, not bytes: U+00A0 is C2 A0, but a lone C2 or A0 stays. In
// "\xA0 a" the stray byte also shields the space behind it.
TEST_P(TrimTest, StripsUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTest,
    testing::Values(
        TrimCase{"ascii", " \t\r\n abc \v\f", "abc"},
        TrimCase{"nbsp", "\u00A0abc\u00A0", "abc"},
        TrimCase{"ideographic", "\u3000\u3000t1\u3000", "t1"},
        TrimCase{"nel_and_line_sep", "\u0085x\u2028\u2029", "x"},
        TrimCase{"en_quad_to_hair", "\u2000\u200Ay\u205F\u202F", "y"},
        TrimCase{"inner_kept", " a\u00A0b ", "a\u00A0b"},
        TrimCase{"zero_width_space_is_not_white", "\u200Bz\u200B", "\u200Bz\u200B"},
        TrimCase{"all_blank", " \u3000 ", ""},
        TrimCase{"empty", "", ""},
        TrimCase{"invalid_tail_kept", " a\xC2", "a\xC2"},
        TrimCase{"invalid_head_kept", "\xA0 a", "\xA0 a"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

// Well-shaped bytes aren't enough: C0 AF spells a slash in two bytes, ED A0 80 is the surrogate
// U+D800, and F4 90 80 80 is 0x110000, one past the highest code point, F4 8F BF BF.
TEST_P(Utf8Test, ValidatesStrictly) { EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    testing::Values(Utf8Case{"ascii", "hello", true},
                    Utf8Case{"multibyte", "\u00E9\u4E2D\U0001F600", true},
                    Utf8Case{"max", "\xF4\x8F\xBF\xBF", true},
                    Utf8Case{"lone_continuation", "\x80", false},
                    Utf8Case{"overlong_slash", "\xC0\xAF", false},
                    Utf8Case{"overlong_three", "\xE0\x80\xAF", false},
                    Utf8Case{"surrogate", "\xED\xA0\x80", false},
                    Utf8Case{"above_max", "\xF4\x90\x80\x80", false},
                    Utf8Case{"truncated", "\xE4\xB8", false},
                    Utf8Case{"bad_lead", "\xFF", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vezoror::util
