/*
 * Pins down the JSON helpers on awkward input: a failed parse gives an empty optional, invalid
 * UTF-8 is replaced on output, and a null member reads like a missing one. Nesting depth is
 * measured from raw text and from a parsed value, and both must agree.
 */
#include "util/json.hpp"

#include <gtest/gtest.h>

namespace vezoror::util {
namespace {

TEST(Json, ParseRejectsNonJsonWithoutThrowing) {
    EXPECT_FALSE(parse_json("{").has_value());
    EXPECT_FALSE(parse_json("").has_value());
    EXPECT_EQ(parse_json(R"({"a":1})")->at("a"), 1);
}

TEST(Json, DumpReplacesInvalidUtf8InsteadOfThrowing) {
    // The byte 0xFF can't occur in UTF-8, so the output has U+FFFD in its place, which is EF BF
    // BD.
    const json value = std::string("a\xFF");
    EXPECT_EQ(dump_compact(value), "\"a\xEF\xBF\xBD\"");
}

TEST(Json, NestingDepthOfTextsAndValuesAgree) {
    const struct {
        const char* text;
        std::size_t depth;
    } cases[] = {
        {"1", 0},
        {"\"[{\"", 0},
        {"[]", 1},
        {R"({"a":[1,{"b":[]}]})", 4},
        {R"(["\"[[[", ["]"]])", 2},
        {R"(["\\", []])", 2},
        {R"([[[]], [], [[[]]]])", 4},
    };
    // Brackets inside strings don't count. In ["\\", []] the backslash is itself escaped, so the
    // string ends at the next quote and the inner array brings the depth to 2.
    for (const auto& c : cases) {
        EXPECT_EQ(nesting_depth(std::string_view(c.text)), c.depth) << c.text;
        EXPECT_EQ(nesting_depth(json::parse(c.text)), c.depth) << c.text;
    }
    // Neither recurses: far deeper than any stack would take.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    EXPECT_EQ(nesting_depth(std::string_view(deep)), 200'000u);
    EXPECT_EQ(nesting_depth(json::parse(deep)), 200'000u);
}

TEST(Json, MemberTreatsNullAsAbsent) {
    const json object = json::parse(R"({"a":null,"b":2})");
    EXPECT_EQ(member(object, "a"), nullptr);
    EXPECT_EQ(member(object, "c"), nullptr);
    ASSERT_NE(member(object, "b"), nullptr);
    EXPECT_EQ(*member(object, "b"), 2);
    // A value that isn't an object has no members, so the lookup answers null.
    EXPECT_EQ(member(json::array(), "b"), nullptr);
}

}  // namespace
}  // namespace vezoror::util
