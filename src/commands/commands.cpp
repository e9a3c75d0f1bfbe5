/*
 * Decodes the JSON arguments of a named call and hands them to the matching method of
 * CommandBodies. dispatch compares the name, then fetches each argument through Args, which finds
 * the key, runs a decoder on the value and adds the key and command name to any failure. The
 * decoders return the bare reason, so nested ones can pass it up unchanged. Topics and frames are
 * not copied: their bodies receive the caller's own JSON. The answer_from overloads turn plain
 * results into the JSON answer form.
 */
#include "commands/commands.hpp"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <limits>

namespace vezoror::commands {
namespace {

using schedule_alarm::ScheduleAlarm;

// A decoding failure: the reason text, without the key and command.
using Reason = std::string;

template <class T>
using Decoded = std::expected<T, Reason>;

// How a JSON value is named in a decoding failure.
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            // dump writes both signed and unsigned storage, so -5 gives "integer `-5`".
            return fmt::format("integer `{}`", value.dump());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        case json::value_t::string:
            // dump adds the quotes and escapes. The replace handler substitutes invalid UTF-8,
            // where the default one would throw while the error text is being built.
            return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "unknown value";
    }
}

// A null where a flag belongs reads "invalid type: null, expected a boolean".
Reason invalid_type(const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

Reason invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

Reason missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

Decoded<bool> decode_bool(const json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Decoded<std::string> decode_string(const json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Decoded<std::optional<std::string>> decode_optional_string(const json& value) {
    // Null is a valid way to say "no text"; any other non-string still fails as "expected a
    // string".
    if (value.is_null()) return std::optional<std::string>{};
    auto text = decode_string(value);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

// Only integers written without fraction or exponent, within int64.
Decoded<std::int64_t> decode_i64(const json& value) {
    // is_number_integer is also true for unsigned storage, hence the second test. The parser
    // stores non-negative integers as unsigned, so -5 is answered here and 5 below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // 9223372036854775807 still fits; 9223372036854775808 would turn negative in the cast and
        // is refused instead.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", u));
    }
    // 5.0 ends up here because it is stored as floating point, whole or not.
    return std::unexpected(invalid_type(value, "i64"));
}

// Accepts an alarm as an object with named keys or as an array in the order of `fields`. Unknown
// object keys are ignored, while surplus array elements are an error. Fields are decoded in that
// order, so the first bad one decides the message.
Decoded<ScheduleAlarm> decode_alarm(const json& value) {
    constexpr std::string_view fields[] = {"id", "fireAtMs", "title", "body"};
    ScheduleAlarm alarm;
    // The index is a position in `fields`: 1 is the time and the others are texts. Reordering
    // `fields` means changing these numbers too, and it changes the array form.
    auto assign = [&alarm](std::size_t index, const json& field) -> std::expected<void, Reason> {
        if (index == 1) {
            auto at = decode_i64(field);
            if (!at) return std::unexpected(at.error());
            alarm.fire_at_ms = *at;
            return {};
        }
        auto text = decode_string(field);
        if (!text) return std::unexpected(text.error());
        (index == 0 ? alarm.id : index == 2 ? alarm.title : alarm.body) = std::move(*text);
        return {};
    };
    if (value.is_object()) {
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            const auto it = value.find(fields[i]);
            if (it == value.end()) return std::unexpected(missing_field(fields[i]));
            if (auto done = assign(i, *it); !done) return std::unexpected(done.error());
        }
        return alarm;
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            // Tested at each position, so elements before the gap are decoded first: ["a", 5]
            // fails with length 2, but ["a", "x"] fails on the type of "x".
            if (i >= value.size()) {
                return std::unexpected(invalid_length(value.size(), "struct ScheduleAlarm with 4 elements"));
            }
            if (auto done = assign(i, value[i]); !done) return std::unexpected(done.error());
        }
        // Reached only when the first four elements are good; five elements then give "invalid
        // length 5, expected fewer elements in array".
        if (value.size() > std::size(fields)) {
            return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
        }
        return alarm;
    }
    return std::unexpected(invalid_type(value, "struct ScheduleAlarm"));
}

Decoded<std::vector<ScheduleAlarm>> decode_alarms(const json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<ScheduleAlarm> alarms;
    alarms.reserve(value.size());
    for (const auto& element : value) {
        auto alarm = decode_alarm(element);
        // One bad alarm fails the whole list, so no partial list gets out. An empty array is valid
        // and gives an empty list.
        if (!alarm) return std::unexpected(alarm.error());
        alarms.push_back(std::move(*alarm));
    }
    return alarms;
}

// Checks the shape of a topic registration; the overlay server reads it.
Decoded<const json*> check_topic(const json& value) {
    // The order matters twice: index 0 is the one required field, and the array form is read by
    // these positions.
    constexpr std::string_view fields[] = {"tabId",       "vezororId",   "sessionId", "sessionName",
                                           "venueName", "vezororName", "language"};
    auto check_field = [](std::size_t index, const json& field) -> std::expected<void, Reason> {
        if (index == 0) {
            if (auto text = decode_string(field); !text) return std::unexpected(text.error());
        } else if (auto text = decode_optional_string(field); !text) {
            return std::unexpected(text.error());
        }
        return {};
    };
    if (value.is_object()) {
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            const auto it = value.find(fields[i]);
            if (it == value.end()) {
                if (i == 0) return std::unexpected(missing_field(fields[0]));
                continue;
            }
            if (auto done = check_field(i, *it); !done) return std::unexpected(done.error());
        }
        // Points into the caller's JSON, so it is valid only as long as that value is.
        return &value;
    }
    if (value.is_array()) {
        // An empty array lacks even tabId. Shorter arrays pass otherwise: ["t"] is a registration
        // with the other six fields left out.
        if (value.empty()) return std::unexpected(invalid_length(0, "struct TopicRegistration with 7 elements"));
        // The smaller of the two sizes keeps the index inside both the array and `fields`; an
        // eighth element is refused after the loop.
        for (std::size_t i = 0; i < std::min(value.size(), std::size(fields)); ++i) {
            if (auto done = check_field(i, value[i]); !done) return std::unexpected(done.error());
        }
        if (value.size() > std::size(fields)) {
            return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
        }
        return &value;
    }
    return std::unexpected(invalid_type(value, "struct TopicRegistration"));
}

// Reads the arguments of one call, stopping at the first that fails.
class Args {
public:
    Args(std::string_view command, const json& args) : command_(command), args_(args) {}

    // T has to be named by the caller, since it cannot be deduced from the decoder. A key that is
    // present with null is not missing: the decoder gets the null and decides.
    template <class T, class Decode>
    std::expected<T, std::string> required(std::string_view key, Decode decode) const {
        const json* value = find(key);
        if (value == nullptr) {
            // Without "enabled", set_wake_lock answers "invalid args `enabled` for command
            // `set_wake_lock`: command set_wake_lock missing required key enabled".
            return std::unexpected(
                wrap(key, fmt::format("command {} missing required key {}", command_, key)));
        }
        auto decoded = decode(*value);
        if (!decoded) return std::unexpected(wrap(key, decoded.error()));
        return std::move(*decoded);
    }

    // Absent and null both give nullopt.
    std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const {
        const json* value = find(key);
        if (value == nullptr) return std::optional<std::string>{};
        auto decoded = decode_optional_string(*value);
        if (!decoded) return std::unexpected(wrap(key, decoded.error()));
        return std::move(*decoded);
    }

    // Absent and null both give false.
    std::expected<bool, std::string> optional_bool(std::string_view key) const {
        const json* value = find(key);
        if (value == nullptr || value->is_null()) return false;
        auto decoded = decode_bool(*value);
        if (!decoded) return std::unexpected(wrap(key, decoded.error()));
        return *decoded;
    }

    std::string wrap(std::string_view key, std::string_view reason) const {
        return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
    }

private:
    // Arguments that are not an object count as having no keys: a required one then fails as
    // missing, and an optional one takes its default, so exit_app with null arguments runs
    // unforced.
    const json* find(std::string_view key) const {
        if (!args_.is_object()) return nullptr;
        const auto it = args_.find(key);
        return it == args_.end() ? nullptr : &*it;
    }

    std::string_view command_;
    // A reference, like the view above, so an Args must not outlive the call it was made for.
    const json& args_;
};

}  // namespace

// Success carries no value, so it is answered as JSON null.
Answer answer_from(const std::expected<void, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return json(nullptr);
}

Answer answer_from(const std::expected<std::optional<std::string>, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    // A missing value becomes null while an empty text stays "", so the caller can tell them
    // apart.
    return *result ? json(**result) : json(nullptr);
}

// dispatch does not consult this list: a listed name is still answered as not found until it has a
// branch there.
bool is_command(std::string_view name) noexcept {
    return std::find(command_names.begin(), command_names.end(), name) != command_names.end();
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

Answer dispatch(CommandBodies& bodies, const CallContext& caller, std::string_view name, const json& args) {
    const Args a(name, args);
    // Each argument is decoded before the next, in the command's own order;
    // the first failure answers the call and no body runs.
    if (name == "exit_app") {
        auto force = a.optional_bool("force");
        if (!force) return std::unexpected(force.error());
        return bodies.exit_app(*force);
    }
    if (name == "set_wake_lock") {
        auto enabled = a.required<bool>("enabled", decode_bool);
        if (!enabled) return std::unexpected(enabled.error());
        return bodies.set_wake_lock(*enabled);
    }
    if (name == "set_click_through") {
        auto enabled = a.required<bool>("enabled", decode_bool);
        if (!enabled) return std::unexpected(enabled.error());
        // Checked after decoding, so a bad "enabled" is reported before the lack of a window.
        if (caller.label.empty()) {
            return std::unexpected("command set_click_through needs the calling window, and this call does "
                                   "not come from a web-view window");
        }
        return bodies.set_click_through(caller, *enabled);
    }
    if (name == "set_quit_protection") {
        auto is_protected = a.required<bool>("protected", decode_bool);
        if (!is_protected) return std::unexpected(is_protected.error());
        return bodies.set_quit_protection(*is_protected);
    }
    if (name == "keychain_set") {
        auto key = a.required<std::string>("key", decode_string);
        if (!key) return std::unexpected(key.error());
        auto value = a.required<std::string>("value", decode_string);
        if (!value) return std::unexpected(value.error());
        return bodies.keychain_set(*key, *value);
    }
    if (name == "keychain_get" || name == "keychain_remove") {
        auto key = a.required<std::string>("key", decode_string);
        if (!key) return std::unexpected(key.error());
        // Both commands take just the key, so they share the decoding and part only here.
        return name == "keychain_get" ? bodies.keychain_get(*key) : bodies.keychain_remove(*key);
    }
    if (name == "keychain_clear") return bodies.keychain_clear();
    if (name == "set_schedule_alarms") {
        auto group = a.required<std::string>("group", decode_string);
        if (!group) return std::unexpected(group.error());
        auto alarms = a.required<std::vector<ScheduleAlarm>>("alarms", decode_alarms);
        if (!alarms) return std::unexpected(alarms.error());
        return bodies.set_schedule_alarms(*group, std::move(*alarms));
    }
    if (name == "system_clock_format") return bodies.system_clock_format();
    if (name == "obs_register_topic") {
        // The pointer type avoids a copy. The body receives the JSON in the form it was sent, so
        // it can be an object or an array, with tabId known to be a string.
        auto topic = a.required<const json*>("topic", check_topic);
        if (!topic) return std::unexpected(topic.error());
        return bodies.obs_register_topic(**topic);
    }
    if (name == "obs_unregister_topic") {
        auto tab_id = a.required<std::string>("tabId", decode_string);
        if (!tab_id) return std::unexpected(tab_id.error());
        auto vezoror_id = a.optional_string("vezororId");
        if (!vezoror_id) return std::unexpected(vezoror_id.error());
        return bodies.obs_unregister_topic(*tab_id, std::move(*vezoror_id));
    }
    if (name == "obs_publish_frame") {
        // This decoder accepts any JSON, null included, so only an absent "frame" key fails.
        auto frame = a.required<const json*>("frame", [](const json& v) -> Decoded<const json*> { return &v; });
        if (!frame) return std::unexpected(frame.error());
        return bodies.obs_publish_frame(**frame);
    }
    if (name == "obs_set_lan_mode") {
        auto enabled = a.required<bool>("enabled", decode_bool);
        if (!enabled) return std::unexpected(enabled.error());
        return bodies.obs_set_lan_mode(*enabled);
    }
    if (name == "obs_get_server_info") return bodies.obs_get_server_info();
    return std::unexpected(command_not_found(name));
}

}  // namespace vezoror::commands
