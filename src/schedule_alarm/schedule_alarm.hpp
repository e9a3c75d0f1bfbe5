#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vezoror::schedule_alarm {

inline constexpr std::string_view thread_name = "schedule-alarms";
inline constexpr std::string_view event_name = "schedule-alarm";
inline constexpr std::chrono::milliseconds max_wait{30000};

struct ScheduleAlarm {
    std::string id;
    std::int64_t fire_at_ms = 0;  // ms since the Unix epoch; may be negative
    std::string title;
    std::string body;

    friend bool operator==(const ScheduleAlarm&, const ScheduleAlarm&) = default;
};

struct DueAlarm {
    std::string group;
    ScheduleAlarm alarm;

    friend bool operator==(const DueAlarm&, const DueAlarm&) = default;
};

// Group name -> its alarms in the order given; never an empty list.
using AlarmGroups = std::map<std::string, std::vector<ScheduleAlarm>>;

// The one alarm state of the process, shared by the command and the thread.
struct ScheduleAlarmState {
    std::mutex mutex;
    std::condition_variable changed;
    AlarmGroups groups;
};

// Replaces the group's list (an empty list removes the group), logs
// "set_schedule_alarms: <group>: <n> pending" and wakes the alarm thread.
void set_schedule_alarms(ScheduleAlarmState& state, const std::string& group,
                         std::vector<ScheduleAlarm> alarms);

// Under the state's lock: takes every alarm with fire_at_ms <= now_ms out of
// `groups`, by group name and then list position; drops emptied groups.
std::vector<DueAlarm> take_due_alarms(AlarmGroups& groups, std::int64_t now_ms);

// The signed minimum of every alarm's fire_at_ms; nullopt without alarms.
std::optional<std::int64_t> earliest_fire_at(const AlarmGroups& groups);

// How long the thread may sleep: max_wait without alarms, else the time to
// the earliest alarm, clamped to [0, max_wait].
std::chrono::milliseconds next_wait(const AlarmGroups& groups, std::int64_t now_ms);

// Wall clock as ms since the epoch: 0 before the epoch, saturating at the top.
std::int64_t wall_clock_ms(std::chrono::system_clock::time_point now);

// The window side of firing an alarm, implemented by the application. Called
// on the alarm thread; implementations post to the main loop as they need.
class AlarmWindowOps {
public:
    virtual ~AlarmWindowOps() = default;
    // Brings the control window up; reports its own failures.
    virtual void show_control() = 0;
    virtual bool control_window_exists() = 0;
    // Informational attention request on the control window.
    virtual std::expected<void, std::string> request_attention() = 0;
    // Sends "schedule-alarm" {group, id} to the window labelled "control".
    virtual std::expected<void, std::string> emit_schedule_alarm(const std::string& group,
                                                                 const std::string& id) = 0;
};

// Desktop notifications.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual std::expected<void, std::string> notify(const std::string& title,
                                                    const std::string& body) = 0;
};

// Notifications through libnotify under the given application name. The body
// is sent with markup escaped, as notification servers render body markup.
class LibnotifyNotifier final : public Notifier {
public:
    explicit LibnotifyNotifier(std::string app_name);
    ~LibnotifyNotifier() override;
    std::expected<void, std::string> notify(const std::string& title,
                                            const std::string& body) override;

private:
    std::string app_name_;
};

// The body text as sent to the notification server.
std::string notification_body_markup(std::string_view body);

// Every step for one due alarm, each one even after an earlier one failed:
// info line, show_control, attention request (when the control window
// exists), notification, event; failures are logged as warnings.
void fire_alarm(AlarmWindowOps& windows, Notifier& notifier, const DueAlarm& due);

// The thread's time source. wait() is called with `lock` held on the state's
// mutex and returns with it held; it may return early (wake-ups).
class AlarmClock {
public:
    virtual ~AlarmClock() = default;
    virtual std::int64_t now_ms() = 0;
    virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                      std::chrono::milliseconds timeout) = 0;
};

// The system wall clock; waits on the condition variable (steady clock).
class SystemAlarmClock final : public AlarmClock {
public:
    std::int64_t now_ms() override;
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
              std::chrono::milliseconds timeout) override;
};

using AlarmFirer = std::function<void(const DueAlarm&)>;

// The thread's loop: take due alarms, fire them outside the lock, otherwise
// wait. Runs until `stop` is requested (never, in the application).
void run_alarm_thread(ScheduleAlarmState& state, AlarmClock& clock, const AlarmFirer& fire,
                      std::stop_token stop);

// Starts the loop on a thread named "schedule-alarms". Stopping and joining
// the returned thread ends the loop (tests); a thread that cannot start is
// fatal ("spawn schedule alarm thread").
std::jthread start_alarm_thread(std::shared_ptr<ScheduleAlarmState> state,
                                std::shared_ptr<AlarmClock> clock, AlarmFirer fire);

// What setup calls: the loop on the system clock, firing with fire_alarm,
// detached for the life of the process.
void spawn_alarm_thread(std::shared_ptr<ScheduleAlarmState> state,
                        std::shared_ptr<AlarmWindowOps> windows,
                        std::shared_ptr<Notifier> notifier);

}  // namespace vezoror::schedule_alarm
