#include "webview/crash_reloads.hpp"

#include <gtest/gtest.h>

#include <map>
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

// Three overlay pages in one process; page "bad" ends its process on every
// load. Before, each view counted every end of the shared process against
// its own budget, so after five all three stayed blank.
TEST(CrashRecovery, ACrashingOverlayPageSpendsOnlyItsOwnBudget) {
    using Next = CrashRecovery::Next;
    CrashRecovery recovery;
    std::map<std::string, CrashReloads> own;
    std::map<std::string, std::uint64_t> process = {{"bad", 1}, {"good-1", 1}, {"good-2", 1}};
    std::uint64_t next_process = 1;
    auto now = CrashReloads::Clock::time_point{} + minutes(1000);
    // The process of `label` ends: every view in it hears, and those that
    // come back together get one new shared process.
    const auto end_process_of = [&](const std::string& label) {
        std::map<std::string, Next> heard;
        const std::uint64_t ended = process[label];
        bool rejoined = false;
        for (auto& [view, in] : process) {
            if (ended != 0 ? in != ended : view != label) continue;
            heard[view] = recovery.ended(in, own[view], now);
            rejoined = rejoined || heard[view] == Next::rejoin;
        }
        if (rejoined) ++next_process;
        for (auto& [view, next] : heard) process[view] = next == Next::rejoin ? next_process : 0;
        now += seconds(5);
        return heard;
    };
    const std::map<std::string, Next> together = {
        {"bad", Next::rejoin}, {"good-1", Next::rejoin}, {"good-2", Next::rejoin}};
    // The shared process's budget: five ends, each counted once.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(end_process_of("bad"), together) << i;
    EXPECT_EQ(recovery.shared_recent(), 5u);
    // Spent: every page comes back in a process of its own.
    const std::map<std::string, Next> apart = {
        {"bad", Next::alone}, {"good-1", Next::alone}, {"good-2", Next::alone}};
    EXPECT_EQ(end_process_of("bad"), apart);
    // Now "bad" ends only itself, until its own budget is spent.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(end_process_of("bad"), (std::map<std::string, Next>{{"bad", Next::alone}}));
    EXPECT_EQ(end_process_of("bad"), (std::map<std::string, Next>{{"bad", Next::stop}}));
    // The others kept their budgets: each may still crash four times.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(end_process_of("good-1"), (std::map<std::string, Next>{{"good-1", Next::alone}}));
    EXPECT_EQ(end_process_of("good-2"), (std::map<std::string, Next>{{"good-2", Next::alone}}));
}

// The control window's page is the one that acts on a stopped overlay: when
// it stops itself, the host must hear of it and be able to load it again,
// which starts its budget afresh.
TEST(CrashRecovery, AStoppedControlWindowIsTheHostsToReloadWithAFreshBudget) {
    struct Case {
        std::string_view label;
        StoppedNotice notice;
    };
    for (const Case& c : {Case{"control", StoppedNotice::pages_and_host}, Case{"ov-s1-o1", StoppedNotice::pages},
                          Case{"qr-s1", StoppedNotice::pages}, Case{"Control", StoppedNotice::pages},
                          Case{"controls", StoppedNotice::pages}})
        EXPECT_EQ(stopped_notice_for(c.label), c.notice) << c.label;

    CrashRecovery recovery;
    CrashReloads own;
    auto now = CrashReloads::Clock::time_point{};
    for (std::size_t i = 0; i < CrashReloads::default_limit; ++i)
        EXPECT_EQ(recovery.ended(0, own, now += std::chrono::seconds(1)), CrashRecovery::Next::alone) << i;
    EXPECT_EQ(recovery.ended(0, own, now += std::chrono::seconds(1)), CrashRecovery::Next::stop);
    own.reset();
    EXPECT_EQ(own.recent(), 0u);
    for (std::size_t i = 0; i < CrashReloads::default_limit; ++i)
        EXPECT_EQ(recovery.ended(0, own, now += std::chrono::seconds(1)), CrashRecovery::Next::alone) << i;
}

}  // namespace
}  // namespace vezoror::webview
