#pragma once

#include "commands/names.hpp"
#include "schedule_alarm/schedule_alarm.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vezoror::commands {

using json = nlohmann::json;

// What a command answers: the success value (null for "nothing") or the error
// text that reaches the web UI unchanged.
using Answer = std::expected<json, std::string>;

// What the framework knows about a call beside its arguments.
struct CallContext {
    // Label of the calling web-view window; empty when the caller is not one.
    std::string label;
};

// The bodies of the fifteen commands, with their arguments already decoded.
// The application implements them; dispatch() calls exactly one per call, and
// none when the arguments do not decode.
class CommandBodies {
public:
    virtual ~CommandBodies() = default;

    // `force` (optional, false when absent): exit past quit protection; the
    // web UI asks for it only when nothing is hosted and the flag would not come down.
    virtual Answer exit_app(bool force) = 0;
    virtual Answer set_wake_lock(bool enabled) = 0;
    // `caller.label` is never empty here: dispatch refuses such calls.
    virtual Answer set_click_through(const CallContext& caller, bool enabled) = 0;
    // The argument key is `protected`.
    virtual Answer set_quit_protection(bool is_protected) = 0;
    virtual Answer keychain_set(const std::string& key, const std::string& value) = 0;
    virtual Answer keychain_get(const std::string& key) = 0;
    virtual Answer keychain_remove(const std::string& key) = 0;
    virtual Answer keychain_clear() = 0;
    virtual Answer set_schedule_alarms(const std::string& group,
                                       std::vector<schedule_alarm::ScheduleAlarm> alarms) = 0;
    virtual Answer system_clock_format() = 0;
    // `topic` is the argument as given, an object or an array whose shape has
    // been checked as a topic registration (tabId a string, the optional
    // texts strings or null, one to seven elements); the body reads it.
    virtual Answer obs_register_topic(const json& topic) = 0;
    // A null `vezororId` arrives as nullopt, like a missing one.
    virtual Answer obs_unregister_topic(const std::string& tab_id,
                                        std::optional<std::string> vezoror_id) = 0;
    // Any JSON value, unchanged; the body checks its shape.
    virtual Answer obs_publish_frame(const json& frame) = 0;
    virtual Answer obs_set_lan_mode(bool enabled) = 0;
    virtual Answer obs_get_server_info() = 0;
};

// Answers from the secret store's results: null, the stored text, or the
// error text unchanged.
Answer answer_from(const std::expected<void, std::string>& result);
Answer answer_from(const std::expected<std::optional<std::string>, std::string>& result);

// True for the fifteen names, matched byte by byte.
bool is_command(std::string_view name) noexcept;

// "Command <name> not found".
std::string command_not_found(std::string_view name);

// Decodes the arguments of command `name` from the object `args` (keys
// matched exactly, unknown keys ignored; a non-object counts as having no
// keys) and runs its body. Decoding stops at the first bad argument with
//   invalid args `<key>` for command `<name>`: <reason>
// where <reason> is, e.g., "invalid type: string \"yes\", expected a boolean"
// or "command <name> missing required key <key>". A name outside the fifteen
// answers command_not_found(name). Runs on the calling thread.
Answer dispatch(CommandBodies& bodies, const CallContext& caller, std::string_view name,
                const json& args);

}  // namespace vezoror::commands
