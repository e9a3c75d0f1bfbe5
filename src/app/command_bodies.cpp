/*
 * Carries out the commands a page calls by forwarding each to its module and turning the outcome
 * into a commands::Answer: JSON data, null for done, or an error string. Commands that can only
 * succeed or fail go through null_or_error, while those that return data unpack the result
 * themselves. The keychain calls pass app_identifier, so this application's entries sit under its
 * own name. Only the wake lock and the alarm state are held by the object; the rest is reached
 * through free functions.
 */
#include "app/command_bodies.hpp"

#include "app/framework.hpp"
#include "app/log_file.hpp"
#include "app/shell.hpp"
#include "keychain/keychain.hpp"
#include "system_clock/system_clock.hpp"
#include "vezoror_server/server.hpp"

#include <cstdio>

namespace vezoror::app {

namespace {

template <class T>
commands::Answer null_or_error(const std::expected<T, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return nullptr;
}

}  // namespace

// Null means only that the exit was asked for. The request is handled later, and the
// exit_requested hook can still refuse it.
commands::Answer AppCommandBodies::exit_app(bool force) {
    if (force) app::drop_quit_protection_for_exit();
    // Later, so the page has its answer before the exit request is handled.
    framework::request_exit_soon(0);
    return nullptr;
}

commands::Answer AppCommandBodies::set_wake_lock(bool enabled) { return null_or_error(app::set_wake_lock(wake_lock_, enabled)); }

commands::Answer AppCommandBodies::set_click_through(const commands::CallContext& caller, bool enabled) {
    // Acts on the window the call came from. A failure goes to standard error only, and the page
    // still gets null.
    if (auto result = framework::window_set_ignore_cursor_events(caller.label, enabled); !result) {
        std::fprintf(stderr, "set_click_through: set_ignore_cursor_zereva failed: %s\n", result.error().c_str());
    }
    return nullptr;
}

commands::Answer AppCommandBodies::set_quit_protection(bool is_protected) {
    // The app:: prefix matters: the bare name would find this member and call itself without end.
    app::set_quit_protection(is_protected);
    return nullptr;
}

commands::Answer AppCommandBodies::keychain_set(const std::string& key, const std::string& value) {
    return null_or_error(keychain::keychain_set(app_identifier, key, value));
}

commands::Answer AppCommandBodies::keychain_get(const std::string& key) {
    auto value = keychain::keychain_get(app_identifier, key);
    if (!value) return std::unexpected(value.error());
    // Two layers: a failed lookup was answered as an error above, while a lookup that worked but
    // found no value answers null.
    if (!*value) return nullptr;
    return **value;
}

commands::Answer AppCommandBodies::keychain_remove(const std::string& key) {
    return null_or_error(keychain::keychain_remove(app_identifier, key));
}

commands::Answer AppCommandBodies::keychain_clear() { return null_or_error(keychain::keychain_clear(app_identifier)); }

commands::Answer AppCommandBodies::set_schedule_alarms(const std::string& group,
                                                       std::vector<schedule_alarm::ScheduleAlarm> alarms) {
    schedule_alarm::set_schedule_alarms(*alarms_, group, std::move(alarms));
    return nullptr;
}

commands::Answer AppCommandBodies::system_clock_format() {
    const auto format = system_clock::system_clock_format();
    if (!format) return nullptr;
    // A list of pairs that start with strings becomes a JSON object, here with the keys locale and
    // hour12.
    return commands::json{{"locale", format->locale}, {"hour12", format->hour12}};
}

commands::Answer AppCommandBodies::obs_register_topic(const commands::json& topic) {
    return null_or_error(vezoror_server::obs_register_topic(topic));
}

commands::Answer AppCommandBodies::obs_unregister_topic(const std::string& tab_id,
                                                        std::optional<std::string> vezoror_id) {
    return null_or_error(vezoror_server::obs_unregister_topic(tab_id, std::move(vezoror_id)));
}

commands::Answer AppCommandBodies::obs_publish_frame(const commands::json& frame) {
    return null_or_error(vezoror_server::obs_publish_frame(frame));
}

commands::Answer AppCommandBodies::obs_set_lan_mode(bool enabled) {
    auto info = vezoror_server::obs_set_lan_mode(enabled);
    if (!info) return std::unexpected(info.error());
    return vezoror_server::to_json(*info);
}

commands::Answer AppCommandBodies::obs_get_server_info() {
    auto info = vezoror_server::obs_get_server_info();
    if (!info) return std::unexpected(info.error());
    return vezoror_server::to_json(*info);
}

}  // namespace vezoror::app
