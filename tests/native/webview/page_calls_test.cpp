/*
 * Tests the path of a page's message through PageCalls: parsing and limits, the permission check,
 * argument decoding, then the effect on a window, an event or a command handler, and the reply
 * text. A Harness joins PageCalls to a FakeBackend and a small grants table. Work is posted to the
 * backend's queue, so a test sees its effects after drain; a malformed message is answered before
 * that. Replies are compared as whole JSON strings, which makes the error wording part of what is
 * pinned here. The last test covers the origin and page address helpers on their own.
 */
#include "commands/commands.hpp"
#include "config/config.hpp"
#include "fake_backend.hpp"
#include "webview/protocol.hpp"
#include "util/json.hpp"
#include "webview/page_calls.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vezoror::webview {
namespace {

using testing::FakeBackend;

// A small grants table in the shape of the application's: operation ->
// label globs (a trailing "*" only, which is all the fixture needs).
bool glob(std::string_view pattern, std::string_view label) {
    // "ov-*" is cut to "ov-" and compared as a prefix, so it covers "ov-s1-o1". "qr-*" does not
    // cover the bare label "qr", which is why the table lists both.
    if (pattern.ends_with('*')) return label.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == label;
}

// std::less<> lets find take the string_view of an operation without building a string first. An
// operation without an entry here is refused for every label.
const std::map<std::string, std::vector<std::string>, std::less<>> grants = {
    {"set_click_through", {"control", "ov-*", "qr-*"}},
    {"set_quit_protection", {"control"}},
    {"log.write", {"control"}},
    {"opener.open_url", {"control"}},
    {"webview.create", {"control"}},
    {"window.start_resize_dragging", {"ov-*", "qr-*"}},
    {"window.start_dragging", {"control", "ov-*", "qr-*", "qr"}},
    {"window.set_position", {"control", "ov-*", "qr-*", "qr"}},
    {"window.set_size", {"control", "ov-*", "qr-*", "qr"}},
    {"window.set_always_on_top", {"control", "ov-*", "qr-*", "qr"}},
    {"window.show", {"control", "ov-*", "qr-*", "qr"}},
    {"window.title", {"control", "ov-*", "qr-*", "qr"}},
    {"window.list", {"control", "ov-*", "qr-*", "qr"}},
    {"event.emit", {"control", "ov-*", "qr-*", "qr"}},
    {"event.emit_to", {"control", "ov-*", "qr-*", "qr"}},
    {"app.version", {"control", "ov-*", "qr-*", "qr"}},
};

Settings fixture_settings() {
    Settings s;
    s.name = "Parlino Vezoror";
    s.version = "0.1.0";
    s.identifier = "zereva.parlino.vezoror";
    // Refuses unless all three hold: the page is the application's own, the operation has an
    // entry, and one of its globs covers the label. The text is the same in each case, so a page
    // cannot tell an unknown command from a forbidden one.
    s.check_access = [](std::string_view label, bool own, std::string_view op) -> OpResult {
        auto refused = std::unexpected(fmt::format("Command {} not allowed by ACL", op));
        if (!own) return refused;
        auto it = grants.find(op);
        if (it == grants.end()) return refused;
        for (const auto& pattern : it->second)
            if (glob(pattern, label)) return {};
        return refused;
    };
    s.url_allowed = [](std::string_view url) { return url.starts_with("https://a.example.org"); };
    // The application's own event rules.
    static const auto app = std::make_shared<const config::AppConfig>(config::build_app_config().value());
    // `app` is static, so the lambda uses it without a capture and it outlives any copy of these
    // settings. It is built once, and value() throws if the configuration does not build.
    s.check_event = [](std::string_view label, std::string_view event, std::optional<std::string_view> target) {
        return config::check_event(*app, label, event, target);
    };
    return s;
}

constexpr std::string_view own_page = "vezoror://app/index.html";

// PageCalls is built from the backend and the settings, so both have to be declared above it. The
// handlers set in the constructor hold `this`, so a Harness must stay where it was constructed.
struct Harness {
    Settings settings = fixture_settings();
    FakeBackend backend;
    PageCalls page_calls{backend, settings};
    std::vector<std::string> command_calls;
    std::vector<std::string> log_lines;

    Harness() {
        // Writes down label, name and arguments of each call that gets through, so an empty list
        // proves that a refused message never reached a command body.
        page_calls.set_command_handler([this](const commands::CallContext& caller, std::string_view name,
                                          const json& args) -> Answer {
            command_calls.push_back(fmt::format("{} {} {}", caller.label, name, args.dump()));
            // One command that fails on purpose, to follow a body's error text to the page.
            if (name == "set_quit_protection") return std::unexpected("quit body failed");
            return json(nullptr);
        });
        page_calls.set_log_sink([this](LogLevel level, std::string_view message, std::string_view target) {
            log_lines.push_back(fmt::format("{} {} {}", int(level), target, message));
        });
        // "controls" and "qr" are near misses: the first starts like "control" and the second
        // lacks the dash of "qr-*", so sloppy matching would grant them too much.
        for (auto label : {"control", "ov-s1-o1", "qr", "qr-x", "controls"}) {
            WindowSettings w;
            w.label = label;
            w.title = std::string("title of ") + label;
            EXPECT_TRUE(page_calls.create_window(w));
        }
        // The five created notices (event ids 1 to 5) are not what the cases look at.
        for (auto& [label, window] : backend.windows) window.scripts.clear();
    }

    // Sends one message and runs the main loop; answers the reply text.
    std::string send(std::string_view label, std::string_view text, std::string_view page = own_page) {
        // This marker is no valid reply, so a test can tell an unanswered call from an answered
        // one.
        std::string reply = "<no reply>";
        page_calls.on_message(label, page, text, std::make_shared<Reply>([&](const std::string& t) { reply = t; }));
        backend.drain();
        // A drag nobody ends would answer after `reply` is gone: drop it now.
        backend.pending_drag = nullptr;
        return reply;
    }

    // Wraps name and arguments in the envelope a page would send. Malformed text has to go through
    // send or on_message instead.
    std::string call(std::string_view label, std::string_view name, const json& args) {
        return send(label, json{{"name", name}, {"args", args}}.dump());
    }
};

std::string ok(const json& value) { return json{{"ok", value}}.dump(); }
std::string err(std::string_view text) { return json{{"err", text}}.dump(); }

TEST(WebviewRouter, MalformedMessagesAreAnsweredWithAnErrorAndRunNothing) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The rows follow the message inwards: JSON at all, then an object, then a usable name, then
    // the shape of `args`. The last error names the command, since the name is known by then.
    const std::vector<Case> cases = {
        {"not json", "malformed message: not JSON"},
        {"", "malformed message: not JSON"},
        {"[1,2]", "malformed message: expected an object"},
        {R"({"args":{}})", "malformed message: `name` must be a non-empty string"},
        {R"({"name":""})", "malformed message: `name` must be a non-empty string"},
        {R"({"name":7})", "malformed message: `name` must be a non-empty string"},
        {R"({"name":"set_click_through","args":[true]})",
         "malformed message: `args` of set_click_through must be an object"},
    };
    for (const auto& c : cases) {
        Harness h;
        std::string reply = "<no reply>";
        h.page_calls.on_message("control", own_page, c.text,
                            std::make_shared<Reply>([&](const std::string& t) { reply = t; }));
        // The queue is looked at without a drain: a malformed message is answered inside
        // on_message and posts no work.
        EXPECT_TRUE(h.backend.tasks.empty()) << c.text;
        EXPECT_EQ(reply, err(c.error)) << c.text;
        EXPECT_TRUE(h.command_calls.empty());
    }
}

// Depth counts the brackets open at once, so nested(3) is "[[[]]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Builds the same shape as a value. The innermost empty array is already one level, so the loop
// starts at 1. json::array says outright that the value is to be wrapped, because plain braces
// around a single json value can also be taken as a copy.
json nested_value(std::size_t depth) {
    json value = json::array();
    for (std::size_t i = 1; i < depth; ++i) value = json::array({std::move(value)});
    return value;
}

// Copying a deep `args` overflowed the stack before the permission check,
// so any page, with any command, could end the process.
TEST(WebviewRouter, MessagesBeyondTheDepthOrSizeLimitAreRefusedBeforeTheCheck) {
    // This prefix opens two objects, the message and its `args`, so the payload may use two levels
    // less than the limit. At 128 levels a payload of 126 passes and one of 127 is refused.
    const std::string emit = R"({"name":"event.emit","args":{"event":"x","payload":)";
    const std::string refused_deep = "malformed message: message nests deeper than 128 levels";
    struct Case {
        std::string name;
        std::string label;
        std::string text;
        std::string error;  // empty: delivered
    };
    // For the size rows, the text around the x's is the prefix, one opening quote and the three
    // closing characters of "\"}}". Taking 4 from what is left after the prefix gives exactly the
    // limit, and taking 3 gives one byte more. The row with brackets in a string also holds an
    // escaped quote, which must not end the string for the depth count. keychain_get has no grant,
    // so getting the depth error there shows that the limit is applied before permissions.
    const std::vector<Case> cases = {
        {"100,000 levels from an overlay", "ov-s1-o1", emit + nested(100'000) + "}}", refused_deep},
        {"100,000 levels in a refused command", "ov-s1-o1",
         R"({"name":"keychain_get","args":{"key":)" + nested(100'000) + "}}", refused_deep},
        {"one level beyond", "control", emit + nested(util::max_json_depth - 1) + "}}", refused_deep},
        {"exactly the limit", "control", emit + nested(util::max_json_depth - 2) + "}}", ""},
        {"brackets inside strings do not count", "control",
         emit + "\"" + std::string(100'000, '[') + "\\\"{\"}}", ""},
        {"one byte beyond the size", "control",
         emit + "\"" + std::string(util::max_json_bytes - emit.size() - 3, 'x') + "\"}}",
         fmt::format("malformed message: message exceeds the {}-byte limit", util::max_json_bytes)},
        {"exactly the size", "control",
         emit + "\"" + std::string(util::max_json_bytes - emit.size() - 4, 'x') + "\"}}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        std::string reply = "<no reply>";
        h.page_calls.on_message(c.label, own_page, c.text,
                            std::make_shared<Reply>([&](const std::string& t) { reply = t; }));
        h.backend.drain();
        // event.emit goes to every window, so the control window shows a delivery whichever label
        // sent it.
        const bool delivered = !h.backend.window("control").scripts.empty();
        if (c.error.empty()) {
            EXPECT_EQ(reply, ok(nullptr));
            EXPECT_TRUE(delivered);
        } else {
            EXPECT_EQ(reply, err(c.error));
            EXPECT_FALSE(delivered);
        }
        EXPECT_TRUE(h.command_calls.empty());
    }
}

// What the native side hands to pages has the same bounds: a reply or an
// event beyond them is an error and reaches no page.
TEST(WebviewRouter, NativeValuesBeyondTheLimitsAreRefused) {
    // As JSON the string gains its two quotes, hence the +2 in the payload error. In a reply the
    // wrapper {"ok":} adds seven more, hence the +9 further down.
    const std::string big(util::max_json_bytes, 'x');
    const std::string deep_payload = fmt::format("event payload nests deeper than {} levels", util::max_json_depth);
    const std::string big_payload =
        fmt::format("event payload of {} bytes exceeds the {}-byte limit", big.size() + 2, util::max_json_bytes);
    Harness h;
    // The bound applies to the payload by itself: one level over is refused and the exact limit,
    // tried below, goes through.
    EXPECT_EQ(h.page_calls.emit("x", nested_value(util::max_json_depth + 1)), std::unexpected(deep_payload));
    EXPECT_EQ(h.page_calls.emit_to("control", "x", json(big)), std::unexpected(big_payload));
    // Checked before the accepted emit, so that the single script counted afterwards can only be
    // that one.
    EXPECT_TRUE(h.backend.window("control").scripts.empty());
    EXPECT_TRUE(h.page_calls.emit("x", nested_value(util::max_json_depth)));
    EXPECT_EQ(h.backend.window("control").scripts.size(), 1u);

    EXPECT_EQ(reply_text(json(big)),
              err(fmt::format("reply of {} bytes exceeds the {}-byte limit", big.size() + 9, util::max_json_bytes)));
    EXPECT_EQ(reply_text(nested_value(util::max_json_depth)),
              err(fmt::format("reply nests deeper than {} levels", util::max_json_depth)));
    // The reply's own object takes one level, so a value at the full depth is refused and one
    // level less still fits.
    EXPECT_EQ(reply_text(nested_value(util::max_json_depth - 1)), ok(nested_value(util::max_json_depth - 1)));
}

TEST(WebviewRouter, EachLabelGetsExactlyItsGrants) {
    struct Case {
        std::string label;
        std::string name;
        bool allowed;
    };
    // Near misses sit beside the hits: "qr" may read titles but not set click-through, and
    // "controls" gets nothing. The control window is no superuser either, since resize dragging
    // belongs to the overlay and qr- labels alone.
    const std::vector<Case> cases = {
        {"control", "set_click_through", true},
        {"ov-s1-o1", "set_click_through", true},
        {"qr-x", "set_click_through", true},
        {"qr", "set_click_through", false},
        {"controls", "set_click_through", false},
        {"control", "log.write", true},
        {"ov-s1-o1", "log.write", false},
        {"control", "window.start_resize_dragging", false},
        {"ov-s1-o1", "window.start_resize_dragging", true},
        {"qr", "window.title", true},
        {"controls", "window.title", false},
        {"ov-s1-o1", "webview.create", false},
        {"control", "keychain_clear", false},
        {"control", "no_such_command", false},
    };
    for (const auto& c : cases) {
        Harness h;
        // One argument object serves all rows, with the keys the various operations ask for. Keys
        // an operation does not use must not get in the way.
        const std::string reply = h.call(c.label, c.name, json{{"label", c.label}, {"enabled", true},
                                                              {"level", "info"}, {"message", "m"},
                                                              {"direction", "East"}});
        if (c.allowed) {
            // Only the permission is tested here, so any answer but the refusal will do, even
            // another error.
            EXPECT_NE(reply, err(fmt::format("Command {} not allowed by ACL", c.name))) << c.label << " " << c.name;
        } else {
            EXPECT_EQ(reply, err(fmt::format("Command {} not allowed by ACL", c.name))) << c.label << " " << c.name;
            EXPECT_TRUE(h.command_calls.empty());
            EXPECT_TRUE(h.log_lines.empty());
        }
    }
}

TEST(WebviewRouter, OriginComesFromThePageNotTheMessage) {
    Harness h;
    // A foreign page in the control window is granted nothing, whatever it claims.
    const std::string text = R"({"name":"set_click_through","args":{"enabled":true},"origin":"vezoror://app"})";
    // The three refused addresses are a different scheme and host, the application's name placed
    // before an '@' where the real host follows, and a host that merely begins with "app". Only
    // scheme and host decide, so the path and query of the accepted address do not matter.
    EXPECT_EQ(h.send("control", text, "https://evil.example/"), err("Command set_click_through not allowed by ACL"));
    EXPECT_EQ(h.send("control", text, "vezoror://app@evil.example/"),
              err("Command set_click_through not allowed by ACL"));
    EXPECT_EQ(h.send("control", text, "vezoror://app.evil/"), err("Command set_click_through not allowed by ACL"));
    EXPECT_TRUE(h.command_calls.empty());
    EXPECT_EQ(h.send("control", text, "vezoror://app/index.html?window=vezoror"), ok(nullptr));
}

TEST(WebviewRouter, CommandsRunOnTheMainLoopWithTheCallersLabel) {
    Harness h;
    std::string reply = "<no reply>";
    // on_message is called directly because send would drain the queue, and the point is the state
    // before that.
    h.page_calls.on_message("ov-s1-o1", own_page, R"({"name":"set_click_through","args":{"enabled":true}})",
                        std::make_shared<Reply>([&](const std::string& t) { reply = t; }));
    // Nothing runs inside the delivery of the message.
    EXPECT_TRUE(h.command_calls.empty());
    EXPECT_EQ(reply, "<no reply>");
    h.backend.drain();
    // The label comes from the on_message argument, which the message text has no say in.
    EXPECT_EQ(h.command_calls, std::vector<std::string>{R"(ov-s1-o1 set_click_through {"enabled":true})"});
    EXPECT_EQ(reply, ok(nullptr));
    // The body's error text reaches the page unchanged; args default to {}.
    EXPECT_EQ(h.send("control", R"({"name":"set_quit_protection"})"), err("quit body failed"));
    EXPECT_EQ(h.command_calls.back(), "control set_quit_protection {}");
}

TEST(WebviewRouter, FrameworkOperationsDecodeTheirArguments) {
    Harness h;
    // Values are not converted: the string "10" is no number, just as 1 is no boolean further
    // down. A wrong type and a missing key give different texts, and each names the key at fault.
    EXPECT_EQ(h.call("control", "window.set_position", json{{"label", "ov-s1-o1"}, {"x", "10"}, {"y", 2}}),
              err("invalid args `x` for command `window.set_position`: invalid type: string \"10\", expected a number"));
    EXPECT_EQ(h.call("control", "window.set_position", json{{"label", "ov-s1-o1"}, {"x", 10}}),
              err("invalid args `y` for command `window.set_position`: command window.set_position missing "
                  "required key y"));
    EXPECT_EQ(h.call("control", "window.set_size",
                     json{{"label", "ov-s1-o1"}, {"width", 300}, {"height", 100}, {"unit", "inch"}}),
              err("invalid args `unit` for command `window.set_size`: unknown variant `inch`, expected one of "
                  "logical, physical"));
    EXPECT_EQ(h.call("control", "window.set_always_on_top", json{{"label", "ov-s1-o1"}, {"value", 1}}),
              err("invalid args `value` for command `window.set_always_on_top`: invalid type: integer `1`, "
                  "expected a boolean"));
    // The label decodes well and the grant is there, so this error comes from looking up the
    // window.
    EXPECT_EQ(h.call("control", "window.show", json{{"label", "nowhere"}}), err("window nowhere not found"));
    EXPECT_EQ(h.call("control", "window.show", json::object()),
              err("invalid args `label` for command `window.show`: command window.show missing required key label"));
    EXPECT_EQ(h.call("control", "log.write", json{{"level", "fatal"}, {"message", "m"}}),
              err("invalid args `level` for command `log.write`: unknown variant `fatal`, expected one of trace, "
                  "debug, info, warn, error"));
    // The unknown level must stop the call before the sink is reached.
    EXPECT_TRUE(h.log_lines.empty());

    // A granted window operation may target any window.
    EXPECT_EQ(h.call("control", "window.set_position",
                     json{{"label", "ov-s1-o1"}, {"x", 10}, {"y", 20}, {"unit", "physical"}}),
              ok(nullptr));
    // The caller was the control window, yet the record that changed is the one named in `label`.
    EXPECT_EQ(h.backend.window("ov-s1-o1").x, 10);
    EXPECT_TRUE(h.backend.window("ov-s1-o1").physical);
    EXPECT_EQ(h.call("qr", "window.title", json{{"label", "qr"}}), ok("title of qr"));
    // Labels come back in the order of creation, not sorted.
    EXPECT_EQ(h.call("qr", "window.list", json::object()),
              ok(json{"control", "ov-s1-o1", "qr", "qr-x", "controls"}));
    EXPECT_EQ(h.call("qr", "app.version", json::object()), ok("0.1.0"));
    EXPECT_EQ(h.call("control", "log.write", json{{"level", "warn"}, {"message", "disk low"}}), ok(nullptr));
    // The sink prints level, target and message. Counting from 0 in the order trace, debug, info,
    // warn gives 3 for warn, and "webview" is the target when the message names none.
    EXPECT_EQ(h.log_lines, std::vector<std::string>{"3 webview disk low"});
}

TEST(WebviewRouter, OnlyTheControlWindowActsOnOtherWindows) {
    struct Case {
        std::string caller;
        std::string name;
        json args;
        bool allowed;
    };
    // The refused callers do hold the grant for their operation, so it is the foreign `label` that
    // stops them. "ov-s1-o2" does not exist, yet the answer is the permission error and not "not
    // found", so the reply does not reveal which windows are open. window.list has no target and
    // is open to any label that holds its grant.
    const std::vector<Case> cases = {
        {"ov-s1-o1", "window.show", json{{"label", "control"}}, false},
        {"ov-s1-o1", "window.set_position", json{{"label", "ov-s1-o2"}, {"x", 1}, {"y", 2}}, false},
        {"ov-s1-o1", "window.set_size", json{{"label", "qr-x"}, {"width", 9}, {"height", 9}}, false},
        {"ov-s1-o1", "window.start_dragging", json{{"label", "control"}}, false},
        {"qr-x", "window.title", json{{"label", "control"}}, false},
        {"qr", "window.set_always_on_top", json{{"label", "qr-x"}, {"value", true}}, false},
        {"ov-s1-o1", "window.set_position", json{{"label", "ov-s1-o1"}, {"x", 1}, {"y", 2}}, true},
        {"qr", "window.title", json{{"label", "qr"}}, true},
        {"ov-s1-o1", "window.list", json::object(), true},
        {"control", "window.set_position", json{{"label", "ov-s1-o1"}, {"x", 5}, {"y", 6}}, true},
        {"control", "window.show", json{{"label", "qr"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller + " " + c.name + " " + c.args.dump());
        Harness h;
        const std::string reply = h.call(c.caller, c.name, c.args);
        if (c.allowed) {
            // Results differ, a title for one and null for another, so only the ok wrapper is
            // compared.
            EXPECT_TRUE(reply.starts_with(R"({"ok")")) << reply;
        } else {
            EXPECT_EQ(reply, err(fmt::format("Command {} not allowed by ACL", c.name)));
            // An error text alone would not prove that nothing happened. Untouched records still
            // have x at 0, no actions and no flag, and the rows are chosen so that an operation
            // that ran would show in one of these.
            for (const auto& label : h.backend.order) {
                EXPECT_EQ(h.backend.window(label).x, 0);
                EXPECT_TRUE(h.backend.window(label).actions.empty());
            }
            EXPECT_FALSE(h.backend.window("qr-x").always_on_top);
        }
    }
}

TEST(WebviewRouter, EventsReachTheirTargetsOnly) {
    Harness h;
    EXPECT_EQ(h.call("control", "event.emit_to",
                     json{{"target", "ov-s1-o1"}, {"event", "vezoror-config:o1"}, {"payload", {{"a", "</script>'\""}}}}),
              ok(nullptr));
    for (const auto& label : h.backend.order) {
        const auto& scripts = h.backend.window(label).scripts;
        if (label == "ov-s1-o1") {
            // ASSERT, because the next check indexes the list.
            ASSERT_EQ(scripts.size(), 1u);
            // The arguments are event name, payload, event id and sending window. The five
            // creations used ids 1 to 5, so this is 6. The leading test on window.__VEZOROR__
            // makes the script do nothing in a page where that object is not set.
            EXPECT_EQ(scripts[0], R"(window.__VEZOROR__ && window.__VEZOROR__.__dispatch("vezoror-config:o1", )"
                                  R"({"a":"</script>'\""}, 6, "control");)");
        } else {
            EXPECT_TRUE(scripts.empty()) << label;
        }
    }
    // A target that does not exist is no error for the sender. The event still uses up id 7, which
    // is why the next one carries 8.
    EXPECT_EQ(h.call("control", "event.emit_to", json{{"target", "gone"}, {"event", "x"}}), ok(nullptr));
    EXPECT_EQ(h.call("control", "event.emit", json{{"event", "session-changed"}}), ok(nullptr));
    for (const auto& label : h.backend.order) {
        ASSERT_FALSE(h.backend.window(label).scripts.empty());
        // A payload left out arrives as null.
        EXPECT_NE(h.backend.window(label).scripts.back().find(R"(("session-changed", null, 8, "control"))"), std::string::npos);
    }
    EXPECT_EQ(h.call("control", "event.emit", json{{"event", ""}}),
              err("invalid args `event` for command `event.emit`: an event name is required"));
}

// Only the native side sends its notices, and only the control window the
// events its own page and the native side exchange; an overlay page sends
// its move notice to the control window and nothing else. A refused event
// reaches nobody.
TEST(WebviewRouter, PagesSendOnlyTheEventsTheirWindowMay) {
    const std::string native = "event vezoror://window-destroyed is the native side's own; a page cannot send it";
    struct Case {
        std::string caller;
        std::string event;
        std::optional<std::string> target;  // none: event.emit
        std::string error;                  // empty: delivered
    };
    // The rows cover who sends, what is sent and to whom. The native side's notices are refused
    // even to the control window. The move notice needs an overlay as sender and "control" as
    // target: a broadcast, another target or a qr window each fail, with a text that names the
    // part that was wrong. The control window may address one window or all of them.
    const std::vector<Case> cases = {
        {"ov-s1-o1", "vezoror://window-destroyed", "control", native},
        {"ov-s1-o1", "vezoror://window-destroyed", std::nullopt, native},
        {"control", "vezoror://window-destroyed", "control", native},
        {"control", "vezoror://window-created", std::nullopt,
         "event vezoror://window-created is the native side's own; a page cannot send it"},
        {"ov-s1-o1", "quit-requested", "control", "event quit-requested may only be sent by the control window"},
        {"qr-x", "quit-requested", std::nullopt, "event quit-requested may only be sent by the control window"},
        {"ov-s1-o1", "open-settings", "control", "event open-settings may only be sent by the control window"},
        {"qr", "schedule-alarm", "control", "event schedule-alarm may only be sent by the control window"},
        {"ov-s1-o1", "vezoror-config:o2", "ov-s1-o2", "window ov-s1-o1 may not send event vezoror-config:o2"},
        {"ov-s1-o1", "vezoror-highlight:o1", "ov-s1-o1", "window ov-s1-o1 may not send event vezoror-highlight:o1"},
        {"ov-s1-o1", "vezoror-moved", std::nullopt, "window ov-s1-o1 may not send event vezoror-moved to every window"},
        {"ov-s1-o1", "vezoror-moved", "qr-x", "window ov-s1-o1 may not send event vezoror-moved to qr-x"},
        {"qr", "vezoror-moved", "control", "window qr may not send event vezoror-moved"},
        {"ov-s1-o1", "vezoror-moved", "control", ""},
        {"qr-x", "vezoror-moved", "control", "window qr-x may not send event vezoror-moved"},
        {"control", "quit-requested", "control", ""},
        {"control", "vezoror-config:o1", "ov-s1-o1", ""},
        {"control", "vezoror-translation:o1", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller + " " + c.event + " to " + c.target.value_or("every window"));
        Harness h;
        // The two operations differ only in the `target` key, so a row without a target becomes a
        // broadcast.
        const std::string reply = c.target ? h.call(c.caller, "event.emit_to",
                                                    json{{"target", *c.target}, {"event", c.event}, {"payload", 1}})
                                           : h.call(c.caller, "event.emit", json{{"event", c.event}, {"payload", 1}});
        // The constructor emptied the script lists, so a window with a script has received this
        // event. Walking `order` keeps the result in creation order, which lets a broadcast be
        // compared with `order` itself.
        std::vector<std::string> reached;
        for (const auto& label : h.backend.order)
            if (!h.backend.window(label).scripts.empty()) reached.push_back(label);
        if (c.error.empty()) {
            EXPECT_EQ(reply, ok(nullptr));
            EXPECT_EQ(reached, c.target ? std::vector<std::string>{*c.target} : h.backend.order);
            // Stamped with the sending window: a payload can claim any window.
            for (const auto& label : reached)
                EXPECT_TRUE(h.backend.window(label).scripts.back().ends_with(", \"" + c.caller + "\");"))
                    << h.backend.window(label).scripts.back();
        } else {
            EXPECT_EQ(reply, err(c.error));
            // The error reply is not enough: no window, the named target included, may have seen
            // the event.
            EXPECT_TRUE(reached.empty());
        }
    }
}

// Beyond these a window is on no screen, and X11 and the engine fail to
// make it; a figure that is no finite number would not even convert.
TEST(WebviewRouter, WindowSizesAndPositionsStayWithinBounds) {
    const std::string size = "a size must be from 1 to 16384";
    const std::string position = "a position must be from -32767 to 32767";
    struct Case {
        std::string name;
        json args;
        std::string key;  // empty: accepted
        std::string reason;
    };
    // Both ends of each range are accepted, and the first value past them is not. 0.5 and 32767.5
    // show that fractions are compared as they are, before any rounding could bring them into
    // range. When width and height are both wrong, width is the one reported. The unit makes no
    // difference, and the figures inside the `options` of webview.create obey the same bounds.
    const std::vector<Case> cases = {
        {"window.set_size", json{{"width", 16384}, {"height", 1}}, "", ""},
        {"window.set_size", json{{"width", 70000}, {"height", 70000}}, "width", size},
        {"window.set_size", json{{"width", 300}, {"height", 16385}}, "height", size},
        {"window.set_size", json{{"width", 0.5}, {"height", 100}}, "width", size},
        {"window.set_size", json{{"width", -5}, {"height", 100}}, "width", size},
        {"window.set_size", json{{"width", 1e300}, {"height", 100}, {"unit", "physical"}}, "width", size},
        {"window.set_position", json{{"x", -32767}, {"y", 32767}}, "", ""},
        {"window.set_position", json{{"x", 1e300}, {"y", 0}}, "x", position},
        {"window.set_position", json{{"x", 0}, {"y", -40000}}, "y", position},
        {"window.set_position", json{{"x", 32767.5}, {"y", 0}, {"unit", "physical"}}, "x", position},
        {"webview.create", json{{"label", "ov-big"}, {"options", {{"width", 20000}, {"height", 100}}}}, "width", size},
        {"webview.create", json{{"label", "ov-far"}, {"options", {{"x", -1e20}}}}, "x", position},
        {"webview.create", json{{"label", "ov-ok"}, {"options", {{"x", -100}, {"y", 50}, {"width", 16384}}}}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump());
        Harness h;
        json args = c.args;
        // The rows for webview.create carry the label of the window to be made; the others act on
        // an existing one.
        if (c.name != "webview.create") args["label"] = "ov-s1-o1";
        const std::string reply = h.call("control", c.name, args);
        if (c.key.empty()) {
            EXPECT_EQ(reply, ok(nullptr));
        } else {
            // The expected text is built by the same helper the library offers, so the row only
            // states the key and the reason.
            EXPECT_EQ(reply, err(invalid_args(c.name, c.key, c.reason)));
            // Position and size start at 0 in the fake, so 0 means the call never reached the
            // backend. Five windows means none was created either.
            EXPECT_EQ(h.backend.window("ov-s1-o1").x, 0);
            EXPECT_EQ(h.backend.window("ov-s1-o1").width, 0);
            EXPECT_EQ(h.backend.order.size(), 5u);
        }
    }
}

TEST(WebviewRouter, CreatingWindowsChecksLabelAndUrl) {
    Harness h;
    EXPECT_EQ(h.call("control", "webview.create",
                     json{{"label", "ov-s2-o9"}, {"url", "index.html?window=vezoror&id=o9"},
                          {"options", {{"width", 320}, {"height", 90}, {"transparent", true}, {"alwaysOnTop", true},
                                       {"title", "ov-s2-o9"}}}}),
              ok(nullptr));
    // Holding a reference across the later calls is fine, because the fake keeps its windows in a
    // std::map and adding entries moves none of them.
    const auto& created = h.backend.window("ov-s2-o9");
    // The relative address was resolved against the application's origin, with its query kept.
    EXPECT_EQ(created.url, "vezoror://app/index.html?window=vezoror&id=o9");
    // Every window hears of the new one, before the creating call answers.
    for (const auto& label : h.backend.order) {
        ASSERT_FALSE(h.backend.window(label).scripts.empty()) << label;
        EXPECT_NE(h.backend.window(label).scripts.back().find(
                      R"(__dispatch("vezoror://window-created", {"label":"ov-s2-o9"},)"),
                  std::string::npos)
            << label;
        // The native side's own notice names no sending page.
        EXPECT_TRUE(h.backend.window(label).scripts.back().ends_with(", null);")) << label;
    }
    // Taken after the one successful creation and compared again at the end of the test.
    const std::size_t notices = h.backend.window("control").scripts.size();
    EXPECT_EQ(created.settings.width, 320);
    EXPECT_TRUE(created.settings.transparent);
    EXPECT_TRUE(created.settings.always_on_top);
    EXPECT_EQ(created.settings.title, "ov-s2-o9");

    // The label is checked before the backend's create, which would otherwise replace the window's
    // record.
    EXPECT_EQ(h.call("control", "webview.create", json{{"label", "ov-s2-o9"}}),
              err("a window with the label ov-s2-o9 already exists"));
    // The origin decides, so another host and a javascript: address get the same refusal.
    EXPECT_EQ(h.call("control", "webview.create", json{{"label", "x"}, {"url", "https://evil.example/"}}),
              err("url https://evil.example/ is not on vezoror://app"));
    EXPECT_EQ(h.call("control", "webview.create", json{{"label", "y"}, {"url", "javascript:alert(1)"}}),
              err("url javascript:alert(1) is not on vezoror://app"));
    // A blank is outside the allowed set. The label is quoted in the text, which keeps such
    // characters visible.
    EXPECT_EQ(h.call("control", "webview.create", json{{"label", "bad label"}}),
              err("invalid window label \"bad label\" (letters, digits, -, /, : and _ only)"));
    // The error names the option by its own key, without the `options` around it.
    EXPECT_EQ(h.call("control", "webview.create", json{{"label", "z"}, {"options", {{"visible", "no"}}}}),
              err("invalid args `visible` for command `webview.create`: invalid type: string \"no\", expected a boolean"));
    // Labels "x" and "z" were valid in themselves, so only the bad address and the bad option kept
    // these windows from being made.
    EXPECT_FALSE(h.backend.exists("x"));
    EXPECT_FALSE(h.backend.exists("z"));
    // A refused creation tells nobody of a window.
    EXPECT_EQ(h.backend.window("control").scripts.size(), notices);
}

TEST(WebviewRouter, OpenerChecksTheAllowList) {
    Harness h;
    // The control window holds the grant for this operation, so the refusal comes from
    // url_allowed, and its text differs from the permission error.
    EXPECT_EQ(h.call("control", "opener.open_url", json{{"url", "https://evil.example/"}}),
              err("Not allowed to open url https://evil.example/"));
    // Nothing may be handed to the platform on a refusal; the accepted address below arrives
    // unchanged.
    EXPECT_TRUE(h.backend.opened.empty());
    EXPECT_EQ(h.call("control", "opener.open_url", json{{"url", "https://a.example.org/x"}}), ok(nullptr));
    EXPECT_EQ(h.backend.opened, std::vector<std::string>{"https://a.example.org/x"});
}

TEST(WebviewRouter, DragsSettleWhenTheyEndOrTheirWindowGoes) {
    Harness h;
    std::string reply = "<no reply>";
    // send is no use here, because it drops the pending drag before it returns, which would answer
    // the call at once.
    h.page_calls.on_message("ov-s1-o1", own_page,
                        R"({"name":"window.start_resize_dragging","args":{"label":"ov-s1-o1","direction":"SouthEast"}})",
                        std::make_shared<Reply>([&](const std::string& t) { reply = t; }));
    h.backend.drain();
    // "SouthEast" in the message has become an edge for the backend, while the call itself stays
    // open.
    EXPECT_EQ(h.backend.drag_edge, ResizeEdge::south_east);
    EXPECT_EQ(reply, "<no reply>");
    // The backend reports the end of the drag. An empty result is success, and the page gets its
    // answer only now.
    h.backend.pending_drag({});
    EXPECT_EQ(reply, ok(nullptr));

    // Reset, so that the answer to the first drag cannot pass for one to the second.
    reply = "<no reply>";
    h.page_calls.on_message("control", own_page, R"({"name":"window.start_dragging","args":{"label":"control"}})",
                        std::make_shared<Reply>([&](const std::string& t) { reply = t; }));
    h.backend.drain();
    // A plain move hands over no edge, and that replaces the one left by the resize.
    EXPECT_FALSE(h.backend.drag_edge.has_value());
    // Dropping the callback lets go of the last owner of the Reply, which then answers with an
    // error of its own. A page waiting for the call is not left hanging.
    h.backend.pending_drag = nullptr;  // the window went away mid-drag
    EXPECT_EQ(reply, err("call dropped: its window went away"));
}

TEST(WebviewProtocol, OriginsAndPageUrls) {
    // An empty result means the address has no origin to compare with. Scheme and host are put in
    // lower case, a port is kept, and an address with an '@' before the host yields nothing
    // instead of a guess.
    const std::vector<std::pair<std::string, std::string>> origins = {
        {"vezoror://app/index.html", "vezoror://app"},
        {"VEZOROR://APP/x", "vezoror://app"},
        {"vezoror://app?x", "vezoror://app"},
        {"http://localhost:1420/index.html", "http://localhost:1420"},
        {"vezoror://app@evil.example/", ""},
        {"file:///etc/passwd", ""},
        {"about:blank", ""},
        {"", ""},
    };
    for (const auto& [uri, origin] : origins) EXPECT_EQ(origin_of(uri), origin) << uri;

    const std::vector<std::pair<std::string, std::string>> urls = {
        {"index.html", "vezoror://app/index.html"},
        {"", "vezoror://app/index.html"},
        {"/index.html?window=vezoror", "vezoror://app/index.html?window=vezoror"},
        {"index.html?next=https://x.example/", "vezoror://app/index.html?next=https://x.example/"},
        {"vezoror://app/a.html", "vezoror://app/a.html"},
        {"//evil.example/", ""},
        {"data:text/html,hi", ""},
        {"vezoror://other/", ""},
    };
    for (const auto& [url, resolved] : urls) {
        auto result = resolve_page_url(url, app_origin);
        // A refusal is an error value; value_or turns it into "", so that refused rows fit in the
        // same table.
        EXPECT_EQ(result.value_or(""), resolved) << url;
    }
}

}  // namespace
}  // namespace vezoror::webview
