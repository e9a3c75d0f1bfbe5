/*
 * Checks what the configuration built into the program lets each window do: which label may run
 * which operation, which event it may send to which target, and how label patterns match. The
 * expected grants are written here by hand as sets, so a slip in the data files shows up as a
 * mismatch rather than moving the expectation with it. The Access fixture builds a new
 * configuration before each of its tests, which then compare the answers of check_access and
 * check_event with those sets or with tables of cases. The glob test needs no configuration and
 * stands outside the fixture.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/operations.hpp"

namespace vezoror::config {
namespace {

// The grants table written out independently of the data files.
const std::set<std::string> all_groups_ops{
    "window.close", "window.hide", "window.show", "window.set_always_on_top",
    "window.set_ignore_cursor_events", "window.set_position", "window.set_size", "window.start_dragging",
    // the standard set
    "app.name", "app.version", "app.identifier", "event.emit", "event.emit_to", "window.list",
    "window.inner_position", "window.outer_position", "window.inner_size", "window.outer_size",
    "window.scale_factor", "window.is_maximized", "window.is_minimized", "window.is_visible",
    "window.is_focused", "window.is_always_on_top", "window.is_decorated", "window.is_resizable",
    "window.title"};

// Extends a copy of the shared set with the control window's further grants. The fourteen names
// without a dot correspond to the fourteen "allow-" permissions counted in config_test.cpp, so a
// newly granted command has to be added here and counted there.
std::set<std::string> control_ops() {
    std::set<std::string> ops = all_groups_ops;
    for (const char* op : {"exit_app",
                           "keychain_get",
                           "keychain_remove",
                           "keychain_set",
                           "obs_get_server_info",
                           "obs_publish_frame",
                           "obs_register_topic",
                           "obs_set_lan_mode",
                           "obs_unregister_topic",
                           "set_quit_protection",
                           "set_schedule_alarms",
                           "set_wake_lock",
                           "system_clock_format",
                           "set_click_through",
                           "log.write",
                           "opener.open_url",
                           "webview.create",
                           "window.maximize",
                           "window.minimize",
                           "window.unmaximize",
                           "window.toggle_maximize",
                           "window.set_focus"}) {
        ops.insert(op);
    }
    return ops;
}

// Overlays get just two operations beyond the shared set. The control window also holds
// set_click_through, but window.start_resize_dragging is missing from control_ops() on purpose of
// the check: a maximum of one of the two sets may contain it.
std::set<std::string> overlay_ops() {
    std::set<std::string> ops = all_groups_ops;
    ops.insert("set_click_through");
    ops.insert("window.start_resize_dragging");
    return ops;
}

struct LabelCase {
    const char* label;
    // The complete grant, not a sample: an operation absent from this set is expected to be
    // refused, and an empty set means the label may do nothing.
    std::set<std::string> allowed;
};

// Joins both operation lists of the program with three names that must be refused for any label:
// an invented command, a window operation the configuration loader rejects as unknown, and the
// empty string. Because the lists come from the program, an operation added there is tested at
// once and fails until the sets above agree.
std::vector<std::string> every_operation() {
    std::vector<std::string> ops(command_names.begin(), command_names.end());
    ops.insert(ops.end(), framework_operation_names.begin(), framework_operation_names.end());
    ops.push_back("no_such_command");
    ops.push_back("window.unminimize");
    ops.push_back("");
    return ops;
}

class Access : public ::testing::Test {
  protected:
    void SetUp() override {
        auto built = build_app_config();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
        // with a default-constructed config.
        ASSERT_TRUE(built.has_value()) << built.error();
        config = std::move(*built);
    }
    AppConfig config;
};

TEST_F(Access, EveryLabelGetsTheUnionOfItsGroups) {
    // The label qr-x matches two groups, the one for "ov-*" and "qr-*" and the one for "qr" and
    // "qr-*", so its expected grant is the union of both. Plain qr matches the second group alone.
    std::set<std::string> qr_x = overlay_ops();
    qr_x.insert(all_groups_ops.begin(), all_groups_ops.end());
    // Besides real labels the table holds near misses: "controls" and "xov-1" show that a pattern
    // must cover the whole label, "Control" that case counts, and "ov-" that the star may stand
    // for nothing.
    const std::vector<LabelCase> cases{
        {"control", control_ops()},
        {"controls", {}},
        {"ov", {}},
        {"ov-s1-o1", overlay_ops()},
        {"ov-", overlay_ops()},
        {"qr", all_groups_ops},
        {"qr-x", qr_x},
        {"ovx", {}},
        {"", {}},
        {"Control", {}},
        {"xov-1", {}},
    };
    for (const auto& c : cases) {
        for (const auto& op : every_operation()) {
            const bool expected = c.allowed.contains(op);
            auto result = check_access(config, c.label, true, op);
            EXPECT_EQ(result.has_value(), expected) << "label " << c.label << ", operation " << op;
            if (!result) {
                // The message carries the operation name unchanged; for the empty name it reads
                // "Command", two spaces, then "not allowed by ACL".
                EXPECT_EQ(result.error(), "Command " + op + " not allowed by ACL");
            }
        }
    }
}

// With the third argument false the label no longer matters: even operations granted to control in
// the test above are refused, with the same message as an ordinary refusal.
TEST_F(Access, ForeignPagesAreGrantedNothing) {
    for (const char* label : {"control", "ov-s1-o1", "qr-x", "qr"}) {
        for (const auto& op : every_operation()) {
            auto result = check_access(config, label, false, op);
            ASSERT_FALSE(result.has_value()) << label << " " << op;
            EXPECT_EQ(result.error(), "Command " + op + " not allowed by ACL");
        }
    }
}

TEST_F(Access, EdgeCasesNamedForThePermissionSets) {
    for (const char* label : {"control", "ov-s1-o1", "qr-x", "qr", "anything"}) {
        EXPECT_FALSE(check_access(config, label, true, "keychain_clear")) << label;
    }
    // Pairs a grant with a refusal of the same operation under another label, so neither a rule
    // that is too wide nor one that is too narrow can pass.
    EXPECT_TRUE(check_access(config, "control", true, "log.write"));
    EXPECT_FALSE(check_access(config, "ov-s1-o1", true, "log.write"));
    EXPECT_TRUE(check_access(config, "ov-s1-o1", true, "set_click_through"));
    EXPECT_FALSE(check_access(config, "qr", true, "set_click_through"));
    EXPECT_TRUE(check_access(config, "qr-x", true, "window.start_resize_dragging"));
    EXPECT_FALSE(check_access(config, "control", true, "window.start_resize_dragging"));
    EXPECT_TRUE(check_access(config, "control", true, "webview.create"));
    EXPECT_FALSE(check_access(config, "ov-s1-o1", true, "webview.create"));
    // Named directly, so these refusals are tested whether or not the program's operation lists
    // contain the names.
    EXPECT_FALSE(check_access(config, "control", true, "notification.notify"));
    EXPECT_FALSE(check_access(config, "control", true, "store.get"));
    EXPECT_FALSE(check_access(config, "control", true, "window.request_user_attention"));
    EXPECT_FALSE(check_access(config, "control", true, "window.set_skip_taskbar"));
}

// The rules as data: what each kind of window may send, and to whom.
TEST_F(Access, EventsFollowTheirSendersRules) {
    struct Case {
        const char* label;
        const char* event;
        // An empty optional means the event goes to every window, which is a different request
        // from naming one.
        std::optional<std::string_view> target;
        bool allowed;
    };
    // Rows differ from an allowed one in one respect where possible. An overlay may send
    // vezoror-moved to "control", but not to "controls", to another overlay or to every window.
    // The label qr-x is refused the same event although it shares the overlays' operations, so
    // event rules do not follow from the operation grants.
    const std::vector<Case> cases{
        {"control", "vezoror-config:o1", "ov-s1-o1", true},
        {"control", "anything", std::nullopt, true},
        {"control", "quit-requested", "control", true},
        {"control", "vezoror://window-moved", "control", false},
        {"ov-s1-o1", "vezoror-moved", "control", true},
        {"qr-x", "vezoror-moved", "control", false},
        {"ov-s1-o1", "vezoror-moved", std::nullopt, false},
        {"ov-s1-o1", "vezoror-moved", "ov-s1-o2", false},
        {"ov-s1-o1", "vezoror-moved", "controls", false},
        {"ov-s1-o1", "vezoror-ready", "control", true},
        {"ov-s1-o1", "vezoror-ready", "ov-s1-o2", false},
        {"qr-x", "vezoror-ready", "control", false},
        {"ov-s1-o1", "vezoror-config:o2", "ov-s1-o2", false},
        {"ov-s1-o1", "open-settings", "control", false},
        {"ov-s1-o1", "vezoror://window-destroyed", "control", false},
        {"qr", "vezoror-moved", "control", false},
        {"controls", "vezoror-moved", "control", false},
        {"Control", "quit-requested", "control", false},
    };
    for (const auto& c : cases) {
        const auto result = check_event(config, c.label, c.event, c.target);
        EXPECT_EQ(result.has_value(), c.allowed)
            << c.label << " " << c.event << " to " << c.target.value_or("every window") << ": "
            << (result ? "" : result.error());
    }
}

TEST(LabelGlob, OnlyTheStarIsSpecial) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    };
    // Matching "a*c" against "abcbc" needs the star to take "bcb"; a matcher that settles for the
    // first c would stop with "bc" left over. The rows with "q?" and "[ab]" show that other glob
    // characters stand for themselves, and the empty pattern matches nothing but the empty label.
    const std::vector<Case> cases{
        {"ov-*", "ov-", true},
        {"ov-*", "ov-a-b", true},
        {"ov-*", "ov", false},
        {"ov-*", "xov-a", false},
        {"control", "control", true},
        {"control", "controls", false},
        {"*", "", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"a*c", "abcbc", true},
        {"q?", "qr", false},
        {"q?", "q?", true},
        {"[ab]", "a", false},
        {"**", "x", true},
        {"", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " vs " << c.label;
    }
}

}  // namespace
}  // namespace vezoror::config
