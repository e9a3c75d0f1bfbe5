/*
 * Declares the object that answers the application's commands through the commands::CommandBodies
 * interface. It keeps just two pieces of state, both created elsewhere and passed in: the wake
 * lock, borrowed by reference, and the alarm state, held jointly. Every override returns a
 * commands::Answer, so failures travel back as values.
 */
#pragma once

#include "app/wake_lock.hpp"
#include "commands/commands.hpp"
#include "schedule_alarm/schedule_alarm.hpp"

#include <memory>

namespace vezoror::app {

// The fifteen command bodies, each wired to the module that does the work.
// Main thread only, like every command.
class AppCommandBodies final : public commands::CommandBodies {
public:
    // alarms must not be null, because set_schedule_alarms dereferences it unchecked.
    AppCommandBodies(WakeLock& wake_lock, std::shared_ptr<schedule_alarm::ScheduleAlarmState> alarms)
        : wake_lock_(wake_lock), alarms_(std::move(alarms)) {}

    commands::Answer exit_app(bool force) override;
    commands::Answer set_wake_lock(bool enabled) override;
    commands::Answer set_click_through(const commands::CallContext& caller, bool enabled) override;
    commands::Answer set_quit_protection(bool is_protected) override;
    commands::Answer keychain_set(const std::string& key, const std::string& value) override;
    commands::Answer keychain_get(const std::string& key) override;
    commands::Answer keychain_remove(const std::string& key) override;
    commands::Answer keychain_clear() override;
    commands::Answer set_schedule_alarms(const std::string& group,
                                         std::vector<schedule_alarm::ScheduleAlarm> alarms) override;
    commands::Answer system_clock_format() override;
    commands::Answer obs_register_topic(const commands::json& topic) override;
    commands::Answer obs_unregister_topic(const std::string& tab_id,
                                          std::optional<std::string> vezoror_id) override;
    commands::Answer obs_publish_frame(const commands::json& frame) override;
    commands::Answer obs_set_lan_mode(bool enabled) override;
    commands::Answer obs_get_server_info() override;

private:
    // Not owned: the WakeLock must outlive this object.
    WakeLock& wake_lock_;
    // Shared ownership keeps the alarm state alive for as long as this object exists, even if the
    // other holders let go first.
    std::shared_ptr<schedule_alarm::ScheduleAlarmState> alarms_;
};

}  // namespace vezoror::app
