/*
 * Tests the wake lock with a fake desktop that records each inhibit and uninhibit. set_wake_lock
 * asks the lock, the lock calls the function it was built with, and the Release that comes back is
 * what later ends the inhibition.
 */
#include "app/wake_lock.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

namespace vezoror::app {
namespace {

// `lock` is declared last because its function uses the other members through `this`; for the same
// reason the object must stay where it was built.
struct FakeDesktop {
    unsigned next = 7;
    bool refuse = false;
    std::vector<std::string> calls;
    WakeLock lock{[this]() -> WakeLock::Release {
        calls.push_back("inhibit");
        // An empty Release is how the desktop says no.
        if (refuse) return {};
        return [this, cookie = next++] { calls.push_back("uninhibit " + std::to_string(cookie)); };
    }};
};

TEST(WakeLock, HoldsOneInhibitionAtMost) {
    FakeDesktop desktop;
    testing::CapturedLog log;
    EXPECT_TRUE(set_wake_lock(desktop.lock, true));
    EXPECT_TRUE(set_wake_lock(desktop.lock, true));
    EXPECT_TRUE(desktop.lock.held());
    EXPECT_TRUE(set_wake_lock(desktop.lock, false));
    EXPECT_TRUE(set_wake_lock(desktop.lock, false));
    EXPECT_FALSE(desktop.lock.held());
    EXPECT_TRUE(set_wake_lock(desktop.lock, true));
    // Repeated calls do not reach the desktop. The last inhibit took cookie 8 and is still held
    // here, so just cookie 7 has been released.
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"inhibit", "uninhibit 7", "inhibit"}));
    EXPECT_EQ(log.lines().front(), "info set_wake_lock: enabled=true");
    EXPECT_EQ(log.lines().at(2), "info set_wake_lock: enabled=false");
}

TEST(WakeLock, RefusalIsTheCommandsErrorAndAWarning) {
    FakeDesktop desktop;
    desktop.refuse = true;
    testing::CapturedLog log;
    const auto result = set_wake_lock(desktop.lock, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "SetThreadExecutionState failed");
    EXPECT_FALSE(desktop.lock.held());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"info set_wake_lock: enabled=true",
                                                     "warning set_wake_lock failed: SetThreadExecutionState failed"}));
    // A later try asks the desktop again rather than remembering the refusal.
    desktop.refuse = false;
    EXPECT_TRUE(set_wake_lock(desktop.lock, true));
    EXPECT_TRUE(desktop.lock.held());
}

}  // namespace
}  // namespace vezoror::app
