/*
 * Checks the desktop idle inhibitor against fake services on a real session bus, comparing the
 * calls each fake recorded with what the inhibitor reports. The cases cover a mix of agreeing and
 * unreachable services, a complete failure with its error output, and release on destruction. Each
 * fake must be ready before the inhibitor is used, since its name has to be on the bus by then.
 */
#include "app/idle_inhibit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_inhibit_service.hpp"

namespace vezoror::app {
namespace {

using testing::FakeInhibitService;

class DesktopIdleInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so no fake is started without a
        // bus.
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    }
};

// No fake claims this name, so calls to it are expected to fail.
const InhibitService absent{"org.example.NoSuchInhibitor", "/org/example/NoSuchInhibitor",
                            "org.example.NoSuchInhibitor"};

TEST_F(DesktopIdleInhibitorTest, HoldsEveryServiceThatAgreesAndLetsEachGoWithItsCookie) {
    FakeInhibitService screen("org.example.ScreenSaver", "/org/example/ScreenSaver",
                              "org.example.ScreenSaver", 41);
    FakeInhibitService power("org.example.Power", "/org/example/Power/Inhibit", "org.example.Power.Inhibit",
                             7);
    ASSERT_TRUE(screen.ready());
    ASSERT_TRUE(power.ready());
    // The unreachable service sits in the middle, so the test also shows that one failure doesn't
    // stop the inhibitor from asking the next service.
    DesktopIdleInhibitor inhibitor({screen.service(), absent, power.service()});

    EXPECT_TRUE(inhibitor.inhibit("Parlino Vezoror", "Keeping the screen on"));
    // Held already: nothing more is asked.
    EXPECT_TRUE(inhibitor.inhibit("Parlino Vezoror", "Keeping the screen on"));
    EXPECT_TRUE(inhibitor.held());
    inhibitor.uninhibit();
    EXPECT_FALSE(inhibitor.held());
    // Comparing the whole list proves that the repeated inhibit sent nothing. The distinct
    // starting cookies, 41 and 7, would expose a cookie returned to the wrong service.
    EXPECT_EQ(screen.calls(),
              (std::vector<std::string>{"Inhibit Parlino Vezoror / Keeping the screen on", "UnInhibit 41"}));
    EXPECT_EQ(power.calls(),
              (std::vector<std::string>{"Inhibit Parlino Vezoror / Keeping the screen on", "UnInhibit 7"}));

    // A second round gets fresh cookies.
    EXPECT_TRUE(inhibitor.inhibit("Parlino Vezoror", "Keeping the screen on"));
    inhibitor.uninhibit();
    // The fake counts up from 41, so 42 shows that the new cookie was used and not the one already
    // given back.
    EXPECT_EQ(screen.calls().back(), "UnInhibit 42");
}

TEST_F(DesktopIdleInhibitorTest, FailsWhenNoServiceHoldsIt) {
    FakeInhibitService refusing("org.example.Refusing", "/org/example/Refusing", "org.example.Refusing", 1,
                                true);
    ASSERT_TRUE(refusing.ready());
    DesktopIdleInhibitor inhibitor({absent, refusing.service()});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(inhibitor.inhibit("Parlino Vezoror", "Keeping the screen on"));
    // Capturing has to end before the text can be checked; each failed service must have its own
    // line, and the refusal must carry the service's message.
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(inhibitor.held());
    EXPECT_NE(errors.find("inhibit_idle: org.example.NoSuchInhibitor.Inhibit failed: "), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("inhibit_idle: org.example.Refusing.Inhibit failed: "), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("inhibition refused"), std::string::npos) << errors;
    // Nothing held, so letting go asks nobody.
    inhibitor.uninhibit();
    // The single entry is the refused Inhibit, which the fake records before answering; an
    // UnInhibit would make it two.
    EXPECT_EQ(refusing.calls().size(), 1u);
}

TEST_F(DesktopIdleInhibitorTest, DestructionLetsGoOfWhatIsHeld) {
    FakeInhibitService screen("org.example.ScreenSaver2", "/org/example/ScreenSaver",
                              "org.example.ScreenSaver", 5);
    ASSERT_TRUE(screen.ready());
    {
        // The inner scope destroys the inhibitor while the fake is still alive to record the
        // release.
        DesktopIdleInhibitor inhibitor({screen.service()});
        ASSERT_TRUE(inhibitor.inhibit("Parlino Vezoror", "Keeping the screen on"));
    }
    EXPECT_EQ(screen.calls().back(), "UnInhibit 5");
}

}  // namespace
}  // namespace vezoror::app
