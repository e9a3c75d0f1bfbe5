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
    const json value = std::string("a\xFF");
    EXPECT_EQ(dump_compact(value), "\"a\xEF\xBF\xBD\"");
}

TEST(Json, MemberTreatsNullAsAbsent) {
    const json object = json::parse(R"({"a":null,"b":2})");
    EXPECT_EQ(member(object, "a"), nullptr);
    EXPECT_EQ(member(object, "c"), nullptr);
    ASSERT_NE(member(object, "b"), nullptr);
    EXPECT_EQ(*member(object, "b"), 2);
    EXPECT_EQ(member(json::array(), "b"), nullptr);
}

}  // namespace
}  // namespace vezoror::util
