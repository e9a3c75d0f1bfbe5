/*
 * Keeps groups of timed alarms and runs the thread that fires them. set_schedule_alarms changes
 * the groups under the state's mutex and notifies; run_alarm_thread takes out what is due, fires
 * it with the mutex released, and otherwise sleeps until the earliest alarm or max_wait. Removal
 * happens before firing, so an alarm is handed out once per time it is set. The time functions
 * work on plain numbers, and the clock and the firing function are passed in, so the loop itself
 * does not depend on the system clock or on windows.
 */
#include "schedule_alarm/schedule_alarm.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace vezoror::schedule_alarm {
namespace {

constexpr std::string_view lib_target = "parlino_vezoror_lib";
constexpr std::string_view module_target = "parlino_vezoror_lib::schedule_alarm";

// spdlog::get gives null for a name that is not registered; the default logger then takes the
// line.
std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
    if (auto logger = spdlog::get(std::string(target))) return logger;
    return spdlog::default_logger();
}

}  // namespace

void set_schedule_alarms(ScheduleAlarmState& state, const std::string& group,
                         std::vector<ScheduleAlarm> alarms) {
    // Logged before the list is moved into the map, while its size is still known.
    logger_for(module_target)->info("set_schedule_alarms: {}: {} pending", group, alarms.size());
    {
        std::lock_guard lock(state.mutex);
        if (alarms.empty()) {
            // Erasing instead of storing an empty list keeps the AlarmGroups rule that no group is
            // empty.
            state.groups.erase(group);
        } else {
            state.groups.insert_or_assign(group, std::move(alarms));
        }
    }
    // After the unlock, so the woken thread does not block on our lock.
    state.changed.notify_all();
}

std::vector<DueAlarm> take_due_alarms(AlarmGroups& groups, std::int64_t now_ms) {
    std::vector<DueAlarm> due;
    for (auto it = groups.begin(); it != groups.end();) {
        auto& alarms = it->second;
        // Pending alarms move to the front and due ones to the back, each side keeping its order.
        // With now_ms 100 and times 50, 200, 100, the 200 stays and 50, 100 are taken; a time
        // equal to now_ms is due.
        const auto pending_end = std::stable_partition(
            alarms.begin(), alarms.end(), [now_ms](const ScheduleAlarm& a) { return a.fire_at_ms > now_ms; });
        for (auto a = pending_end; a != alarms.end(); ++a) due.push_back({it->first, std::move(*a)});
        alarms.erase(pending_end, alarms.end());
        it = alarms.empty() ? groups.erase(it) : std::next(it);
    }
    return due;
}

std::optional<std::int64_t> earliest_fire_at(const AlarmGroups& groups) {
    std::optional<std::int64_t> earliest;
    for (const auto& [group, alarms] : groups) {
        // The lists are in the order given, not sorted by time, so every alarm is looked at.
        for (const auto& alarm : alarms) {
            if (!earliest || alarm.fire_at_ms < *earliest) earliest = alarm.fire_at_ms;
        }
    }
    return earliest;
}

std::chrono::milliseconds next_wait(const AlarmGroups& groups, std::int64_t now_ms) {
    const auto earliest = earliest_fire_at(groups);
    if (!earliest) return max_wait;
    // Equality counts as due, as in take_due_alarms. Past this line the earliest time is later
    // than now_ms, so the subtraction below cannot wrap to a wrong distance: 1500 against 1000
    // gives 500 ms, 100000 against 1000 is cut to 30000.
    if (*earliest <= now_ms) return std::chrono::milliseconds{0};
    // Unsigned, as the distance between two int64 values may not fit one.
    const std::uint64_t distance = static_cast<std::uint64_t>(*earliest) - static_cast<std::uint64_t>(now_ms);
    return std::chrono::milliseconds{
        static_cast<std::int64_t>(std::min<std::uint64_t>(distance, static_cast<std::uint64_t>(max_wait.count())))};
}

std::int64_t wall_clock_ms(std::chrono::system_clock::time_point now) {
    // Rounds down, so an alarm for millisecond 2 is still pending at 1.9 ms.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

void fire_alarm(AlarmWindowOps& windows, Notifier& notifier, const DueAlarm& due) {
    const auto log = logger_for(lib_target);
    log->info("schedule alarm: {}/{}", due.group, due.alarm.id);

    windows.show_control();

    // Asked after show_control, so the answer reflects what that call did.
    if (windows.control_window_exists()) {
        if (auto done = windows.request_attention(); !done) {
            log->warn("schedule alarm: request_user_attention failed: {}", done.error());
        }
    }

    if (auto done = notifier.notify(due.alarm.title, due.alarm.body); !done) {
        log->warn("schedule alarm: notification failed: {}", done.error());
    }

    if (auto done = windows.emit_schedule_alarm(due.group, due.alarm.id); !done) {
        log->warn("schedule alarm: emit failed: {}", done.error());
    }
}

std::int64_t SystemAlarmClock::now_ms() { return wall_clock_ms(std::chrono::system_clock::now()); }

void SystemAlarmClock::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                            std::chrono::milliseconds timeout) {
    // wait_for measures on the steady clock, so a wall-clock jump cannot
    // stretch the sleep; the cap keeps such jumps from delaying alarms long.
    changed.wait_for(lock, timeout);
}

void run_alarm_thread(ScheduleAlarmState& state, AlarmClock& clock, const AlarmFirer& fire,
                      std::stop_token stop) {
    // Registered before the lock is taken: it locks the mutex itself when the
    // stop is already requested.
    std::stop_callback wake_on_stop(stop, [&state] {
        { std::lock_guard lock(state.mutex); }
        state.changed.notify_all();
    });
    // Declared after wake_on_stop and so destroyed first: the mutex is free when the callback's
    // destructor waits for a callback still running on another thread.
    std::unique_lock lock(state.mutex);
    while (!stop.stop_requested()) {
        const std::int64_t now = clock.now_ms();
        auto due = take_due_alarms(state.groups, now);
        if (!due.empty()) {
            // Fired without the lock, so set_schedule_alarms never waits for a
            // notification or an event.
            lock.unlock();
            // The whole batch fires even if a stop is requested meanwhile or set_schedule_alarms
            // replaces one of its groups, as these alarms have already left the state.
            for (const auto& alarm : due) fire(alarm);
            lock.lock();
            // Back to the top instead of sleeping: groups may have changed while unlocked, and
            // that notification found no one waiting.
            continue;
        }
        // The mutex has been held since the groups were read, so no change slips in before the
        // sleep. Early wake-ups are harmless, as the loop looks at everything again.
        clock.wait(lock, state.changed, next_wait(state.groups, now));
    }
}

std::jthread start_alarm_thread(std::shared_ptr<ScheduleAlarmState> state,
                                std::shared_ptr<AlarmClock> clock, AlarmFirer fire) {
    try {
        // The thread's function owns the state, clock and firing function, so they live as long as
        // the loop.
        return std::jthread([state = std::move(state), clock = std::move(clock),
                             fire = std::move(fire)](std::stop_token stop) {
            // Linux allows 15 characters plus the terminator for a thread name, and this one has
            // exactly 15; a longer name would be refused.
            pthread_setname_np(pthread_self(), std::string(thread_name).c_str());
            run_alarm_thread(*state, *clock, fire, stop);
        });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "spawn schedule alarm thread: %s\n", e.what());
        std::abort();
    }
}

void spawn_alarm_thread(std::shared_ptr<ScheduleAlarmState> state,
                        std::shared_ptr<AlarmWindowOps> windows,
                        std::shared_ptr<Notifier> notifier) {
    AlarmFirer fire = [windows = std::move(windows), notifier = std::move(notifier)](const DueAlarm& due) {
        fire_alarm(*windows, *notifier, due);
    };
    // Without detach the temporary jthread would request a stop and join at the end of this
    // statement.
    start_alarm_thread(std::move(state), std::make_shared<SystemAlarmClock>(), std::move(fire)).detach();
}

}  // namespace vezoror::schedule_alarm
