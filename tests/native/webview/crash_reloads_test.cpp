#include "webview/crash_reloads.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vezoror::webview {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(CrashReloads, FiveCrashesWithinTenMinutesReloadAndASixthDoesNot) {
    struct Case {
        std::string name;
        std::vector<CrashReloads::Clock::duration> at;  // since start
        std::vector<bool> reloads;
    };
    const std::vector<Case> cases = {
        {"a crash loop stops after five", {seconds(0), seconds(1), seconds(2), seconds(3), seconds(4), seconds(5)},
         {true, true, true, true, true, false}},
        // The old life-long count left the window blank from the sixth on.
        {"crashes an hour apart always reload",
         {minutes(0), minutes(60), minutes(120), minutes(180), minutes(240), minutes(300), minutes(360)},
         {true, true, true, true, true, true, true}},
        {"the window slides: the oldest ages out at ten minutes",
         {minutes(0), minutes(1), minutes(2), minutes(3), minutes(4), minutes(10), minutes(10), minutes(14)},
         {true, true, true, true, true, true, false, true}},
        {"refused crashes count until they age out",
         {minutes(0), minutes(1), minutes(2), minutes(3), minutes(4), minutes(5), minutes(6), minutes(11), minutes(17)},
         {true, true, true, true, true, false, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashReloads crashes;
        const auto start = CrashReloads::Clock::time_point{} + minutes(1000);
        std::vector<bool> seen;
        for (const auto& at : c.at) seen.push_back(crashes.record(start + at));
        EXPECT_EQ(seen, c.reloads);
    }
}

}  // namespace
}  // namespace vezoror::webview
