/*
 * Tests the step between a command's name with its JSON arguments and the typed method that
 * carries it out. cmd::dispatch decodes the arguments, calls the matching CommandBodies method and
 * returns its answer; RecordingBodies writes down what it was called with. Most tests are tables
 * run by run_cases, where a row expects either one recorded call or one exact error text with no
 * call at all. Later tests check unknown names, answers passed through, the calling window, and
 * the conversion of store results into answers.
 */
#include "commands/commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cmd = vezoror::commands;
using json = nlohmann::json;
using vezoror::schedule_alarm::ScheduleAlarm;

namespace {

// Records each body that runs with its decoded arguments as JSON.
class RecordingBodies : public cmd::CommandBodies {
public:
    std::vector<json> calls;
    // Handed back by each body; null by default, which is a success without a value.
    cmd::Answer next = nullptr;

    cmd::Answer exit_app(bool force) override { return record({"exit_app", force}); }
    cmd::Answer set_wake_lock(bool enabled) override { return record({"set_wake_lock", enabled}); }
    // The caller's label is recorded as well, which shows that the context reaches the body.
    cmd::Answer set_click_through(const cmd::CallContext& caller, bool enabled) override {
        return record({"set_click_through", caller.label, enabled});
    }
    cmd::Answer set_quit_protection(bool is_protected) override {
        return record({"set_quit_protection", is_protected});
    }
    cmd::Answer keychain_set(const std::string& key, const std::string& value) override {
        return record({"keychain_set", key, value});
    }
    cmd::Answer keychain_get(const std::string& key) override { return record({"keychain_get", key}); }
    cmd::Answer keychain_remove(const std::string& key) override { return record({"keychain_remove", key}); }
    cmd::Answer keychain_clear() override { return record({"keychain_clear"}); }
    cmd::Answer set_schedule_alarms(const std::string& group, std::vector<ScheduleAlarm> alarms) override {
        // Alarms are written as [id, time, title, body], so alarms sent as objects and as arrays
        // compare against one expected form.
        json list = json::array();
        for (const auto& a : alarms) list.push_back({a.id, a.fire_at_ms, a.title, a.body});
        return record({"set_schedule_alarms", group, list});
    }
    cmd::Answer system_clock_format() override { return record({"system_clock_format"}); }
    cmd::Answer obs_register_topic(const json& topic) override { return record({"obs_register_topic", topic}); }
    cmd::Answer obs_unregister_topic(const std::string& tab_id, std::optional<std::string> vezoror_id) override {
        // A missing id is recorded as the text "<absent>", so the tables can tell it from an id
        // that was passed on.
        return record({"obs_unregister_topic", tab_id, vezoror_id ? json(*vezoror_id) : json("<absent>")});
    }
    cmd::Answer obs_publish_frame(const json& frame) override { return record({"obs_publish_frame", frame}); }
    cmd::Answer obs_set_lan_mode(bool enabled) override { return record({"obs_set_lan_mode", enabled}); }
    cmd::Answer obs_get_server_info() override { return record({"obs_get_server_info"}); }

private:
    // The braces at the call sites become a JSON array: {"exit_app", force} arrives as
    // ["exit_app",false].
    cmd::Answer record(json call) {
        calls.push_back(std::move(call));
        // Returned by copy, so the same answer serves later calls until a test changes it.
        return next;
    }
};

// One table row; exactly one of `expected` and `error` is set. The pointers are not owned, so
// texts built at run time must live until run_cases returns.
struct Case {
    const char* command;
    const char* args;      // JSON text
    const char* expected;  // JSON text of the recorded call, or null when it must not run
    const char* error;     // expected error text when `expected` is null
};

// The label turns up again in the expected call of set_click_through.
const cmd::CallContext control{"control"};

void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // A new recorder for each row, so the count of one below belongs to this row alone.
        RecordingBodies bodies;
        // Arguments go through the JSON parser, so a row may also pass "null" or "[]" where an
        // object is usual.
        const auto answer = cmd::dispatch(bodies, control, c.command, json::parse(c.args));
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        if (c.expected != nullptr) {
            ASSERT_TRUE(answer) << answer.error();
            // The recorder's default null has to come back as the answer.
            EXPECT_EQ(*answer, nullptr);
            ASSERT_EQ(bodies.calls.size(), 1u);
            EXPECT_EQ(bodies.calls[0], json::parse(c.expected));
        } else {
            // If a bad row is accepted after all, the message shows what it was decoded to.
            ASSERT_FALSE(answer) << "decoded to " << json(bodies.calls).dump();
            EXPECT_EQ(answer.error(), c.error);
            // Decoding has to be complete before a body starts, so a failed call has no side
            // effects.
            EXPECT_TRUE(bodies.calls.empty()) << "a body ran on a decoding failure";
        }
    }
}

}  // namespace

TEST(Dispatch, BooleanAndNoArgumentCommands) {
    // `force` is optional: missing and null both mean false, though a wrong type is still an
    // error. `enabled` and `protected` are required, so null is an error there and a missing key
    // has its own message. Nothing is converted: 1 and "yes" are not booleans. Key names are
    // case-sensitive, extra keys are ignored, and commands without arguments accept null or an
    // array.
    run_cases({
        {"exit_app", "{}", R"(["exit_app",false])", nullptr},
        {"exit_app", R"({"anything":1})", R"(["exit_app",false])", nullptr},
        {"exit_app", R"({"force":null})", R"(["exit_app",false])", nullptr},
        {"exit_app", R"({"force":true})", R"(["exit_app",true])", nullptr},
        {"exit_app", R"({"force":"yes"})", nullptr,
         "invalid args `force` for command `exit_app`: invalid type: string \"yes\", expected a boolean"},
        {"keychain_clear", "{}", R"(["keychain_clear"])", nullptr},
        {"system_clock_format", "null", R"(["system_clock_format"])", nullptr},
        {"obs_get_server_info", "[]", R"(["obs_get_server_info"])", nullptr},
        {"set_wake_lock", R"({"enabled":true})", R"(["set_wake_lock",true])", nullptr},
        {"set_wake_lock", R"({"enabled":false,"extra":"x"})", R"(["set_wake_lock",false])", nullptr},
        {"set_wake_lock", R"({"enabled":"yes"})", nullptr,
         "invalid args `enabled` for command `set_wake_lock`: invalid type: string \"yes\", expected a boolean"},
        {"set_wake_lock", R"({"enabled":1})", nullptr,
         "invalid args `enabled` for command `set_wake_lock`: invalid type: integer `1`, expected a boolean"},
        {"set_wake_lock", R"({"enabled":null})", nullptr,
         "invalid args `enabled` for command `set_wake_lock`: invalid type: null, expected a boolean"},
        {"set_wake_lock", "{}", nullptr,
         "invalid args `enabled` for command `set_wake_lock`: command set_wake_lock missing required key enabled"},
        {"set_wake_lock", R"({"Enabled":true})", nullptr,
         "invalid args `enabled` for command `set_wake_lock`: command set_wake_lock missing required key enabled"},
        {"set_quit_protection", R"({"protected":true})", R"(["set_quit_protection",true])", nullptr},
        {"set_quit_protection", R"({"protected":"false"})", nullptr,
         "invalid args `protected` for command `set_quit_protection`: invalid type: string \"false\", expected a "
         "boolean"},
        {"set_quit_protection", R"({"enabled":true})", nullptr,
         "invalid args `protected` for command `set_quit_protection`: command set_quit_protection missing required "
         "key protected"},
        {"obs_set_lan_mode", R"({"enabled":true})", R"(["obs_set_lan_mode",true])", nullptr},
        {"obs_set_lan_mode", R"({"enabled":[true]})", nullptr,
         "invalid args `enabled` for command `obs_set_lan_mode`: invalid type: sequence, expected a boolean"},
        {"set_click_through", R"({"enabled":true})", R"(["set_click_through","control",true])", nullptr},
        {"set_click_through", R"({"enabled":0.5})", nullptr,
         "invalid args `enabled` for command `set_click_through`: invalid type: floating point `0.5`, expected a "
         "boolean"},
    });
}

TEST(Dispatch, KeychainCommands) {
    // Keys are decoded in order, `key` before `value`, so {"value":5} reports the missing key and
    // not the wrong type. Empty strings are valid for both, while null is not a string.
    run_cases({
        {"keychain_set", R"({"key":"k","value":"v","x":1})", R"(["keychain_set","k","v"])", nullptr},
        {"keychain_set", R"({"key":"","value":""})", R"(["keychain_set","",""])", nullptr},
        {"keychain_set", R"({"value":5})", nullptr,
         "invalid args `key` for command `keychain_set`: command keychain_set missing required key key"},
        {"keychain_set", R"({"key":"k","value":5})", nullptr,
         "invalid args `value` for command `keychain_set`: invalid type: integer `5`, expected a string"},
        {"keychain_set", R"({"key":"k","value":null})", nullptr,
         "invalid args `value` for command `keychain_set`: invalid type: null, expected a string"},
        {"keychain_get", R"({"key":"id token"})", R"(["keychain_get","id token"])", nullptr},
        {"keychain_get", R"({"key":{"a":1}})", nullptr,
         "invalid args `key` for command `keychain_get`: invalid type: map, expected a string"},
        {"keychain_remove", R"({"key":"k"})", R"(["keychain_remove","k"])", nullptr},
        {"keychain_remove", R"({"key":false})", nullptr,
         "invalid args `key` for command `keychain_remove`: invalid type: boolean `false`, expected a string"},
    });
}

TEST(Dispatch, ScheduleAlarms) {
    // Common start of each error about the alarm list; the rest names the fault inside it.
    const std::string prefix = "invalid args `alarms` for command `set_schedule_alarms`: ";
    // Kept in a named vector because the rows hold bare pointers into these strings. Rows refer to
    // them by index, so a new text belongs at the end.
    const std::vector<std::string> errors = {
        prefix + "invalid length 3, expected struct ScheduleAlarm with 4 elements",
        prefix + "invalid length 5, expected fewer elements in array",
        prefix + "invalid type: string \"a\", expected struct ScheduleAlarm",
        prefix + "missing field `body`",
        prefix + "invalid type: floating point `1.5`, expected i64",
        prefix + "invalid value: integer `9223372036854775808`, expected i64",
        prefix + "invalid type: null, expected a string",
        prefix + "invalid type: map, expected a sequence",
        prefix + "invalid type: floating point `1000.0`, expected i64",
        prefix + "invalid type: string \"5\", expected i64",
    };
    // An alarm may be an object or an array of exactly four elements. Extra object fields are
    // ignored, but a fifth array element is an error. Times cover the full signed 64-bit range:
    // both limits pass, and 9223372036854775808, one above the upper limit, is an invalid value
    // and not an invalid type. A number written as 1e3 counts as floating point and is refused,
    // shown as 1000.0. An empty list is valid.
    run_cases({
        {"set_schedule_alarms",
         R"({"group":"schedule-start","alarms":[{"id":"a","fireAtMs":-5,"title":"","body":"b","more":1},["c",9223372036854775807,"t","u"]]})",
         R"(["set_schedule_alarms","schedule-start",[["a",-5,"","b"],["c",9223372036854775807,"t","u"]]])", nullptr},
        {"set_schedule_alarms", R"({"group":"g","alarms":[["c",-9223372036854775808,"t","u"]]})",
         R"(["set_schedule_alarms","g",[["c",-9223372036854775808,"t","u"]]])", nullptr},
        {"set_schedule_alarms", R"({"group":"g","alarms":[]})", R"(["set_schedule_alarms","g",[]])", nullptr},
        {"set_schedule_alarms", R"({"group":"g","alarms":[["a",1,"t"]]})", nullptr, errors[0].c_str()},
        {"set_schedule_alarms", R"({"group":"g","alarms":[["a",1,"t","b","x"]]})", nullptr, errors[1].c_str()},
        {"set_schedule_alarms", R"({"group":"g","alarms":["a"]})", nullptr, errors[2].c_str()},
        {"set_schedule_alarms", R"({"group":"g","alarms":[{"id":"a","fireAtMs":1,"title":"t"}]})", nullptr,
         errors[3].c_str()},
        {"set_schedule_alarms", R"({"group":"g","alarms":[["a",1.5,"t","b"]]})", nullptr, errors[4].c_str()},
        {"set_schedule_alarms", R"({"group":"g","alarms":[["a",9223372036854775808,"t","b"]]})", nullptr,
         errors[5].c_str()},
        {"set_schedule_alarms", R"({"group":"g","alarms":[{"id":"a","fireAtMs":1,"title":null,"body":"b"}]})", nullptr,
         errors[6].c_str()},
        {"set_schedule_alarms", R"({"group":"g","alarms":{"id":"a"}})", nullptr, errors[7].c_str()},
        {"set_schedule_alarms", R"({"group":"g","alarms":[["a",1e3,"t","b"]]})", nullptr, errors[8].c_str()},
        {"set_schedule_alarms", R"({"group":"g","alarms":[["a","5","t","b"]]})", nullptr, errors[9].c_str()},
        // A good element before a bad one does not make it through either.
        {"set_schedule_alarms", R"({"group":"g","alarms":[["a",1,"t","b"],["a",1,"t"]]})", nullptr, errors[0].c_str()},
        {"set_schedule_alarms", R"({"alarms":[]})", nullptr,
         "invalid args `group` for command `set_schedule_alarms`: command set_schedule_alarms missing required key "
         "group"},
        {"set_schedule_alarms", R"({"group":"g"})", nullptr,
         "invalid args `alarms` for command `set_schedule_alarms`: command set_schedule_alarms missing required key "
         "alarms"},
        // The first bad key ends decoding.
        {"set_schedule_alarms", R"({"group":7,"alarms":7})", nullptr,
         "invalid args `group` for command `set_schedule_alarms`: invalid type: integer `7`, expected a string"},
    });
}

TEST(Dispatch, OverlayServerCommands) {
    // Common start of each error about the `topic` argument.
    const std::string topic = "invalid args `topic` for command `obs_register_topic`: ";
    // The rows below point into these strings by index, so their order matters.
    const std::vector<std::string> errors = {
        topic + "invalid type: integer `5`, expected struct TopicRegistration",
        topic + "invalid type: string \"t1\", expected struct TopicRegistration",
        topic + "invalid length 0, expected struct TopicRegistration with 7 elements",
        topic + "invalid length 8, expected fewer elements in array",
        topic + "missing field `tabId`",
        topic + "invalid type: integer `3`, expected a string",
        topic + "invalid type: null, expected a string",
    };
    // A topic is checked but handed on as it was sent, with unknown fields kept and arrays still
    // arrays. Only tabId is required: ["t1",null,"s1"] passes with three of seven elements, []
    // fails for want of the first, and eight are too many. Optional fields still need the right
    // type, so language 3 is refused. A frame may be any JSON value, even null, as long as the key
    // is there. The joined text passed by c_str() lives until this whole call ends.
    run_cases({
        {"obs_register_topic", R"({"topic":{"tabId":"t1","vezororId":"o1","sessionId":null,"x":1}})",
         R"(["obs_register_topic",{"tabId":"t1","vezororId":"o1","sessionId":null,"x":1}])", nullptr},
        {"obs_register_topic", R"({"topic":["t1",null,"s1"]})", R"(["obs_register_topic",["t1",null,"s1"]])", nullptr},
        {"obs_register_topic", R"({"topic":["t1","a","b","c","d","e","f"]})",
         R"(["obs_register_topic",["t1","a","b","c","d","e","f"]])", nullptr},
        {"obs_register_topic", R"({"topic":5})", nullptr, errors[0].c_str()},
        {"obs_register_topic", R"({"topic":"t1"})", nullptr, errors[1].c_str()},
        {"obs_register_topic", R"({"topic":[]})", nullptr, errors[2].c_str()},
        {"obs_register_topic", R"({"topic":["t1","a","b","c","d","e","f","g"]})", nullptr, errors[3].c_str()},
        {"obs_register_topic", R"({"topic":{"vezororId":"o1"}})", nullptr, errors[4].c_str()},
        {"obs_register_topic", R"({"topic":{"tabId":"t1","language":3}})", nullptr, errors[5].c_str()},
        {"obs_register_topic", R"({"topic":[null]})", nullptr, errors[6].c_str()},
        {"obs_register_topic", R"({"topic":null})", nullptr,
         (topic + "invalid type: null, expected struct TopicRegistration").c_str()},
        {"obs_unregister_topic", R"({"tabId":"t1","vezororId":"o1"})", R"(["obs_unregister_topic","t1","o1"])",
         nullptr},
        {"obs_unregister_topic", R"({"tabId":"t1","vezororId":null})", R"(["obs_unregister_topic","t1","<absent>"])",
         nullptr},
        {"obs_unregister_topic", R"({"tabId":"t1"})", R"(["obs_unregister_topic","t1","<absent>"])", nullptr},
        {"obs_unregister_topic", R"({"tabId":"t1","vezororId":7})", nullptr,
         "invalid args `vezororId` for command `obs_unregister_topic`: invalid type: integer `7`, expected a string"},
        {"obs_unregister_topic", R"({"vezororId":"o1"})", nullptr,
         "invalid args `tabId` for command `obs_unregister_topic`: command obs_unregister_topic missing required key "
         "tabId"},
        {"obs_publish_frame", R"({"frame":{"tabId":"t","type":"config","a":[1]}})",
         R"(["obs_publish_frame",{"tabId":"t","type":"config","a":[1]}])", nullptr},
        {"obs_publish_frame", R"({"frame":42})", R"(["obs_publish_frame",42])", nullptr},
        {"obs_publish_frame", R"({"frame":null})", R"(["obs_publish_frame",null])", nullptr},
        {"obs_publish_frame", "{}", nullptr,
         "invalid args `frame` for command `obs_publish_frame`: command obs_publish_frame missing required key frame"},
    });
}

TEST(Dispatch, UnknownNamesAreNotFoundWithoutRunningAnything) {
    // Near misses: wrong case, a trailing space, an empty name, a name with a dot and a bare
    // prefix. Names are compared as they are, without trimming.
    for (const char* name : {"Exit_App", "exit_app ", "", "window.show", "keychain"}) {
        RecordingBodies bodies;
        const auto answer = cmd::dispatch(bodies, control, name, json::object());
        ASSERT_FALSE(answer);
        // The name is quoted unchanged, so the empty one gives two spaces between "Command" and
        // "not".
        EXPECT_EQ(answer.error(), std::string("Command ") + name + " not found");
        EXPECT_TRUE(bodies.calls.empty());
        EXPECT_FALSE(cmd::is_command(name));
    }
    // The other direction: each listed name must be recognised, so the list and the lookup cannot
    // drift apart.
    for (auto name : cmd::command_names) EXPECT_TRUE(cmd::is_command(name)) << name;
}

TEST(Dispatch, AnswersAreTheBodysOwnValueOrErrorUnchanged) {
    RecordingBodies bodies;
    bodies.next = json("stored");
    // The nested braces make a JSON object here, {"key":"k"}, because the inner pair starts with a
    // string.
    EXPECT_EQ(cmd::dispatch(bodies, control, "keychain_get", {{"key", "k"}}), cmd::Answer(json("stored")));
    // An object answer comes back with its structure intact.
    bodies.next = json{{"port", 4984}};
    EXPECT_EQ(cmd::dispatch(bodies, control, "obs_get_server_info", {}), cmd::Answer(json{{"port", 4984}}));
    // An error from a body is passed on word for word, without the "invalid args" text or command
    // name that decoding errors carry.
    bodies.next = std::unexpected(std::string("SetThreadExecutionState failed"));
    EXPECT_EQ(cmd::dispatch(bodies, control, "set_wake_lock", {{"enabled", true}}),
              cmd::Answer(std::unexpected(std::string("SetThreadExecutionState failed"))));
}

TEST(Dispatch, ClickThroughNeedsACallingWindow) {
    RecordingBodies bodies;
    // An empty context stands for a call that comes from no window. The arguments are valid, so
    // the missing window alone causes the error.
    const auto answer = cmd::dispatch(bodies, cmd::CallContext{}, "set_click_through", {{"enabled", true}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "command set_click_through needs the calling window, and this call does not come from a web-view "
              "window");
    // Refused before the body runs, so no click-through change is tried without a window to apply
    // it to.
    EXPECT_TRUE(bodies.calls.empty());
    // Other commands do not care where the call comes from.
    EXPECT_TRUE(cmd::dispatch(bodies, cmd::CallContext{}, "set_wake_lock", {{"enabled", true}}));
    // The label is not limited to "control"; whatever the context holds is passed to the body.
    EXPECT_EQ(cmd::dispatch(bodies, cmd::CallContext{"ov-s1-o1"}, "set_click_through", {{"enabled", false}}),
              cmd::Answer(nullptr));
    // Checks the last entry, because the wake lock call above was recorded as well.
    EXPECT_EQ(bodies.calls.back(), json::parse(R"(["set_click_through","ov-s1-o1",false])"));
}

TEST(AnswerFrom, SecretStoreResults) {
    using Text = std::expected<std::optional<std::string>, std::string>;
    // A stored text becomes a JSON string.
    EXPECT_EQ(cmd::answer_from(Text(std::optional<std::string>("v"))), cmd::Answer(json("v")));
    // Nothing stored is a success with null, not an error, so a page can tell an absent key from a
    // store that failed.
    EXPECT_EQ(cmd::answer_from(Text(std::nullopt)), cmd::Answer(nullptr));
    // A store error stays an error with the same text.
    EXPECT_EQ(cmd::answer_from(Text(std::unexpected(std::string("keychain store is missing chunk 2")))),
              cmd::Answer(std::unexpected(std::string("keychain store is missing chunk 2"))));
    // Operations without a result also answer null when they succeed, the same value as an absent
    // key gives.
    EXPECT_EQ(cmd::answer_from(std::expected<void, std::string>()), cmd::Answer(nullptr));
    EXPECT_EQ(cmd::answer_from(std::expected<void, std::string>(std::unexpected(std::string("e")))),
              cmd::Answer(std::unexpected(std::string("e"))));
}
