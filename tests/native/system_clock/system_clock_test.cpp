/*
 * Checks how C library locale names turn into a locale tag plus a 12- or 24-hour choice, or into
 * nothing at all. Table tests pass names and strftime formats straight to the helpers, while the
 * fixture test reaches the same answer through the environment variables. The table of installed
 * locales depends on the host: en_US, de_DE and en_GB must exist there, or their rows fail.
 */
#include "system_clock/system_clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace sc = vezoror::system_clock;

namespace {

struct LocaleCase {
    const char* name;
    std::optional<sc::SystemClockFormat> expected;
};

// Restores the locale variables a test changes.
class LocaleEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : names_) {
            const char* value = std::getenv(name);
            // Copies the text, because the pointer from getenv may not outlive the unsetenv below.
            // nullopt keeps "was unset" apart from "was empty", so TearDown can restore either.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < std::size(names_); ++i) {
            if (saved_[i]) setenv(names_[i], saved_[i]->c_str(), 1);
            else unsetenv(names_[i]);
        }
    }

private:
    static constexpr const char* names_[] = {"LC_ALL", "LC_TIME", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

}  // namespace

TEST(ClockFormat, InstalledLocales) {
    const LocaleCase cases[] = {
        {"en_US.UTF-8", sc::SystemClockFormat{"en-US", true}},
        {"de_DE.UTF-8", sc::SystemClockFormat{"de-DE", false}},
        {"en_GB.UTF-8", sc::SystemClockFormat{"en-GB", false}},
        {"C", std::nullopt},
        {"POSIX", std::nullopt},
        {"C.UTF-8", std::nullopt},
        // Not installed: the C library tells nothing.
        {"xx_YY.UTF-8", std::nullopt},
    };
    // C, POSIX and C.UTF-8 give nullopt just as an unknown name does, so a caller can't tell the
    // two cases apart.
    for (const auto& c : cases) {
        EXPECT_EQ(sc::clock_format_of(c.name), c.expected) << c.name;
    }
}

TEST(ClockFormat, LocaleTag) {
    const std::pair<const char*, const char*> cases[] = {
        {"en_US.UTF-8", "en-US"}, {"de_DE", "de-DE"},     {"sr_RS@latin", "sr-RS"},
        {"ca_ES.UTF-8@valencia", "ca-ES"}, {"@euro", ""}, {"zh_Hant_TW", "zh-Hant-TW"},
    };
    for (const auto& [name, tag] : cases) EXPECT_EQ(sc::locale_tag(name), tag) << name;
}

TEST(ClockFormat, TwelveHourConversions) {
    // The second argument stands in for the locale's own %r format: "%r" counts as 12-hour with
    // this text and as 24-hour with "%H:%M:%S".
    const std::string_view ampm = "%I:%M:%S %p";
    const struct {
        const char* format;
        std::string_view ampm;
        bool hour12;
    } cases[] = {
        {"%H:%M:%S", ampm, false}, {"%T", ampm, false},    {"%I:%M %p", ampm, true},
        {"%l:%M", ampm, true},     {"%H %P", ampm, true},  {"%r", ampm, true},
        {"%r", "%H:%M:%S", false}, {"%%I %H", ampm, false}, {"%-I:%M", ampm, true},
        {"%OI", ampm, true},       {"%Ek", ampm, false},   {"%", ampm, false},
    };
    // "%%I" is an escaped percent sign followed by a plain letter, so it doesn't count. A flag or
    // modifier before the letter is passed over, as in "%-I" and "%OI", and a lone "%" ends the
    // text without a match.
    for (const auto& c : cases) {
        EXPECT_EQ(sc::uses_12_hour_clock(c.format, c.ampm), c.hour12) << c.format << " / " << c.ampm;
    }
}

TEST_F(LocaleEnvironment, FollowsTheEnvironmentLikeTheCLibrary) {
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(sc::system_clock_format(), (sc::SystemClockFormat{"de-DE", false}));
    setenv("LC_TIME", "en_US.UTF-8", 1);
    EXPECT_EQ(sc::system_clock_format(), (sc::SystemClockFormat{"en-US", true}));
    // LC_ALL wins over LC_TIME, which wins over LANG. Both others are still set here, yet the
    // answer is nullopt: a C locale on top doesn't fall through to the next variable.
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(sc::system_clock_format(), std::nullopt);
    unsetenv("LC_ALL");
    unsetenv("LC_TIME");
    unsetenv("LANG");
    EXPECT_EQ(sc::system_clock_format(), std::nullopt);
}

TEST(ClockFormat, JsonShape) {
    EXPECT_EQ(sc::to_json(sc::SystemClockFormat{"en-US", true}).dump(), R"({"locale":"en-US","hour12":true})");
    EXPECT_EQ(sc::to_json(std::nullopt).dump(), "null");
}
