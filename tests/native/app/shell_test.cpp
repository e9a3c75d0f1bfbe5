/*
 * Drives the tray, exit and window functions with fakes that record each call as text, then
 * compares the recorded list with the expected order. FakeShell stands for the application and
 * FakeWindow for the control window; both can be told to fail, which shows how errors reach stderr
 * lines. QUIT_PROTECTED and EXIT_FORCED are shared by the whole process, so the fixture resets
 * them around each test. Log lines are compared too, through CapturedLog.
 */
#include "app/shell.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

namespace vezoror::app {
namespace {

using testing::CapturedLog;
using Calls = std::vector<std::string>;

// Turns each call into one string, so a test can check order and arguments with a single
// comparison.
class FakeShell : public Shell {
public:
    Calls calls;
    std::string emit_error;  // non-empty: emits fail with this text

    void show_control() override { calls.push_back("show"); }
    OpResult emit_to_control(std::string_view event) override {
        // Recorded before the failure is returned, so a refused emit still shows up in `calls`.
        calls.push_back("emit " + std::string(event));
        if (!emit_error.empty()) return std::unexpected(emit_error);
        return {};
    }
    void request_exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
    void error_line(std::string_view line) override { calls.push_back("stderr " + std::string(line)); }
};

// Writes into a list owned by the test, which must outlive this object because only a reference is
// kept. Two windows can share one list.
class FakeWindow : public ControlWindowOps {
public:
    explicit FakeWindow(Calls& calls, bool fail) : calls_(calls), fail_(fail) {}
    OpResult set_skip_taskbar(bool skip) override { return op(skip ? "skip_taskbar on" : "skip_taskbar off"); }
    OpResult show() override { return op("show"); }
    OpResult hide() override { return op("hide"); }
    OpResult unminimize() override { return op("unminimize"); }
    OpResult set_focus() override { return op("focus"); }

private:
    // Records the step first and then fails if asked to, with an error made from the step's name:
    // "show" gives "show refused".
    OpResult op(const std::string& name) {
        calls_.push_back("window " + name);
        if (fail_) return std::unexpected(name + " refused");
        return {};
    }
    Calls& calls_;
    bool fail_;
};

// Gives each test a new shell and a new log recorder, with both exit flags off.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A flag left on by an earlier test would change the answer of on_exit_requested here.
        QUIT_PROTECTED = false;
        EXIT_FORCED = false;
    }
    void TearDown() override {
        // Reset again at the end, so that tests outside this fixture do not inherit the flags.
        QUIT_PROTECTED = false;
        EXIT_FORCED = false;
    }
    FakeShell shell;
    CapturedLog log;
};

TEST_F(ShellTest, OnlyALeftButtonReleaseOnTheIconShowsTheWindow) {
    struct Case {
        TrayIconEvent event;
        bool shows;
    };
    // Kind and button must both match: one row shows the window, and changing either part gives
    // nothing. The last three rows name no button.
    const Case cases[] = {
        {{TrayIconEventKind::release, TrayButton::left}, true},
        {{TrayIconEventKind::press, TrayButton::left}, false},
        {{TrayIconEventKind::release, TrayButton::right}, false},
        {{TrayIconEventKind::press, TrayButton::right}, false},
        {{TrayIconEventKind::release, TrayButton::middle}, false},
        {{TrayIconEventKind::double_click, TrayButton::left}, false},
        {{TrayIconEventKind::enter}, false},
        {{TrayIconEventKind::move}, false},
        {{TrayIconEventKind::leave}, false},
    };
    for (const Case& c : cases) {
        // The shell is shared by all rows, so old calls are removed before each one.
        shell.calls.clear();
        on_tray_icon_event(shell, c.event);
        EXPECT_EQ(shell.calls, c.shows ? Calls{"show"} : Calls{}) << static_cast<int>(c.event.kind);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ShellTest, TrayMenuItems) {
    struct Case {
        const char* id;
        bool protect;
        const char* emit_error;
        Calls calls;
        std::vector<std::string> log;
    };
    // The window is shown before the event is emitted, and a failed emit adds a stderr line
    // without undoing the show. Only "quit" depends on protection: unprotected it exits with code
    // 0, protected it asks through quit-requested and does not exit. Ids must match exactly, so
    // "Quit" and the empty id do nothing and log nothing.
    const Case cases[] = {
        {"open", false, "", {"show"}, {"info tray: open"}},
        {"open", true, "", {"show"}, {"info tray: open"}},
        {"settings", false, "", {"show", "emit open-settings"}, {"info tray: settings"}},
        {"settings", false, "no window", {"show", "emit open-settings",
                                          "stderr tray settings: emit open-settings failed: no window"},
         {"info tray: settings"}},
        {"quit", false, "", {"exit 0"}, {"info tray: quit (protected=false)"}},
        {"quit", true, "", {"show", "emit quit-requested"}, {"info tray: quit (protected=true)"}},
        {"quit", true, "no window", {"show", "emit quit-requested",
                                     "stderr tray quit: emit quit-requested failed: no window"},
         {"info tray: quit (protected=true)"}},
        {"Quit", false, "", {}, {}},
        {"", false, "", {}, {}},
    };
    for (const Case& c : cases) {
        // Takes over the log target from the fixture's recorder, so each row sees just its own
        // lines.
        CapturedLog fresh;
        shell.calls.clear();
        shell.emit_error = c.emit_error;
        QUIT_PROTECTED = c.protect;
        on_tray_menu_event(shell, c.id);
        EXPECT_EQ(shell.calls, c.calls) << c.id << " protected=" << c.protect;
        EXPECT_EQ(fresh.lines(), c.log) << c.id;
    }
}

TEST_F(ShellTest, ExitRequestIsVetoedOnlyWhileProtected) {
    // The result is the veto: false lets the exit go on, true stops it.
    EXPECT_FALSE(on_exit_requested(shell));
    EXPECT_EQ(shell.calls, Calls{});

    set_quit_protection(true);
    set_quit_protection(true);
    EXPECT_TRUE(on_exit_requested(shell));
    EXPECT_EQ(shell.calls, (Calls{"show", "emit quit-requested"}));

    shell.calls.clear();
    shell.emit_error = "gone";
    // A failed emit does not lift the veto; the exit is still stopped and the failure goes to
    // stderr.
    EXPECT_TRUE(on_exit_requested(shell));
    EXPECT_EQ(shell.calls,
              (Calls{"show", "emit quit-requested", "stderr exit-requested: emit quit-requested failed: gone"}));

    // A flag, not a count: one false after two trues turns it off.
    set_quit_protection(false);
    shell.calls.clear();
    EXPECT_FALSE(on_exit_requested(shell));
    EXPECT_EQ(shell.calls, Calls{});
    // Each call is logged, including the second true that changes nothing.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"info set_quit_protection: protected=true",
                                                     "info set_quit_protection: protected=true",
                                                     "info set_quit_protection: protected=false"}));
}

TEST_F(ShellTest, AForcedExitDropsQuitProtectionSoTheExitIsNotVetoed) {
    drop_quit_protection_for_exit();
    // With protection off there is nothing to pass by, so no warning is written.
    EXPECT_EQ(log.lines(), std::vector<std::string>{});

    // Set directly and not through set_quit_protection, whose info line would otherwise appear in
    // the log compared below.
    QUIT_PROTECTED = true;
    drop_quit_protection_for_exit();
    EXPECT_FALSE(on_exit_requested(shell));
    EXPECT_EQ(shell.calls, Calls{});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning exit_app: quitting past quit protection"});
}

// The exit is handled a moment after exit_app answers; a page that turns
// protection on meanwhile (a transport that starts again) must not veto it,
// or nothing quits and the page takes the "quit-requested" for its own veto.
TEST_F(ShellTest, AForcedExitIsNotVetoedByProtectionTurnedOnBeforeItIsHandled) {
    QUIT_PROTECTED = true;
    drop_quit_protection_for_exit();
    // Comes after the drop on purpose: the forced exit has to win over protection that is turned
    // on later.
    set_quit_protection(true);
    EXPECT_FALSE(on_exit_requested(shell));
    EXPECT_EQ(shell.calls, Calls{});
}

TEST_F(ShellTest, ShowAndHideSequencesRunEveryStepAndReportFailures) {
    Calls calls;
    FakeWindow ok(calls, false);
    show_control_on(ok, shell);
    hide_control_on(ok, shell);
    // Hiding mirrors showing: the taskbar entry comes back before the window shows, and goes away
    // after the window is hidden.
    EXPECT_EQ(calls, (Calls{"window skip_taskbar off", "window show", "window unminimize", "window focus",
                            "window hide", "window skip_taskbar on"}));
    EXPECT_EQ(shell.calls, Calls{});

    // With each step refused, all six calls still happen in the same order, so one failure does
    // not end the sequence. Each gives its own stderr line, naming the function, the window call
    // and the error.
    calls.clear();
    FakeWindow failing(calls, true);
    show_control_on(failing, shell);
    hide_control_on(failing, shell);
    EXPECT_EQ(calls, (Calls{"window skip_taskbar off", "window show", "window unminimize", "window focus",
                            "window hide", "window skip_taskbar on"}));
    EXPECT_EQ(shell.calls, (Calls{
                               "stderr show_control: window.set_skip_taskbar failed: skip_taskbar off refused",
                               "stderr show_control: window.show failed: show refused",
                               "stderr show_control: window.unminimize failed: unminimize refused",
                               "stderr show_control: window.set_focus failed: focus refused",
                               "stderr hide_control: window.hide failed: hide refused",
                               "stderr hide_control: window.set_skip_taskbar failed: skip_taskbar on refused",
                           }));
}

}  // namespace
}  // namespace vezoror::app
