/*
 * Tests the alarm module from its pure functions up to its thread. Taking due alarms, computing
 * the next wait and firing are first checked alone, with fakes that record calls in order and a
 * log sink that captures lines. The thread then runs mostly on a simulated clock, where a wait
 * either passes at once or parks the thread until it is notified. Tests change the state, wait
 * until the thread has parked again, and then read what fired and which waits were requested. The
 * last test uses the real clock.
 */
#include "schedule_alarm/schedule_alarm.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace sa = vezoror::schedule_alarm;
using namespace std::chrono_literals;

namespace {

sa::ScheduleAlarm alarm(std::string id, std::int64_t at) { return {std::move(id), at, "T " + id, "B " + id}; }

// Flattens the result to "group/id" strings, so one comparison checks both which alarms were taken
// and their order.
std::vector<std::string> ids(const std::vector<sa::DueAlarm>& due) {
    std::vector<std::string> out;
    for (const auto& d : due) out.push_back(d.group + "/" + d.alarm.id);
    return out;
}

// Captures what the module logs under one target.
class LogCapture {
public:
    explicit LogCapture(const std::string& target)
        : target_(target), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        // spdlog refuses to register a name twice, so a logger left under this name must go first.
        spdlog::drop(target_);
        auto logger = std::make_shared<spdlog::logger>(target_, sink_);
        // Level and message only: without a timestamp the lines can be compared exactly.
        logger->set_pattern("%l %v");
        spdlog::register_logger(logger);
    }
    // Removes the logger so that the next test can capture the same target with an empty buffer.
    ~LogCapture() { spdlog::drop(target_); }
    std::vector<std::string> lines() const { return sink_->last_formatted(); }

private:
    std::string target_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// The formatter ends each line with the platform's line break, which is removed here so that
// expectations hold only the text.
std::vector<std::string> trimmed(std::vector<std::string> lines) {
    for (auto& l : lines) {
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    }
    return lines;
}

}  // namespace

TEST(TakeDueAlarms, DueAtTheBoundaryAndOrderedByGroupThenPosition) {
    // At time 100, an alarm at exactly 100 is due and one at 101 is not. Negative times count as
    // long past.
    sa::AlarmGroups groups{
        {"session-deadline", {alarm("d1", 100), alarm("d2", 101), alarm("d3", -5)}},
        {"schedule-start", {alarm("s1", 100), alarm("s2", 0)}},
        {"later", {alarm("l1", 500)}},
    };
    const auto due = sa::take_due_alarms(groups, 100);
    // Group names in byte order, list order inside a group, not by time.
    EXPECT_EQ(ids(due), (std::vector<std::string>{"schedule-start/s1", "schedule-start/s2",
                                                  "session-deadline/d1", "session-deadline/d3"}));
    // Three groups go in. schedule-start loses both its alarms and disappears, session-deadline
    // keeps d2, and the untouched "later" remains.
    EXPECT_EQ(groups.size(), 2u) << "an emptied group is removed";
    EXPECT_EQ(groups.at("session-deadline"), (std::vector<sa::ScheduleAlarm>{alarm("d2", 101)}));
    EXPECT_TRUE(sa::take_due_alarms(groups, 100).empty()) << "a taken alarm fires once";
}

TEST(TakeDueAlarms, SameIdFiresSeparately) {
    // An id is not a key: two alarms named x in one group and a third in another all fire.
    sa::AlarmGroups groups{{"a", {alarm("x", 1), alarm("x", 2)}}, {"b", {alarm("x", 1)}}};
    EXPECT_EQ(ids(sa::take_due_alarms(groups, 10)), (std::vector<std::string>{"a/x", "a/x", "b/x"}));
    EXPECT_TRUE(groups.empty());
}

TEST(NextWait, CappedAndNeverNegative) {
    // The extremes guard the subtraction: max minus min does not fit in 64 signed bits, and a
    // wrapped result could look like a time in the past. The expected waits are the 30-second cap
    // for the far future and zero for the far past.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const struct {
        sa::AlarmGroups groups;
        std::int64_t now;
        std::chrono::milliseconds wait;
    } cases[] = {
        {{}, 0, 30000ms},
        {{{"g", {alarm("a", 1000)}}}, 0, 1000ms},
        {{{"g", {alarm("a", 3'600'000)}}}, 0, 30000ms},
        {{{"g", {alarm("a", 40'000), alarm("b", 29'999)}}}, 0, 29999ms},
        {{{"g", {alarm("a", 5)}}}, 10, 0ms},
        {{{"g", {alarm("a", max)}}}, min, 30000ms},
        {{{"g", {alarm("a", min)}}}, max, 0ms},
    };
    // Without alarms the wait is the cap. With 40000 and 29999 pending at time 0, the earlier one
    // decides although it is second in the list, giving 29999.
    for (const auto& c : cases) EXPECT_EQ(sa::next_wait(c.groups, c.now), c.wait) << c.now;
    EXPECT_EQ(sa::earliest_fire_at({{"a", {alarm("x", 7)}}, {"b", {alarm("y", -3)}}}), -3);
}

TEST(WallClock, MillisecondsSinceEpochAndZeroBefore) {
    using namespace std::chrono;
    EXPECT_EQ(sa::wall_clock_ms(system_clock::time_point{}), 0);
    // 5 s plus 1999 microseconds is 5001.999 ms, which is cut to 5001 and not rounded up.
    EXPECT_EQ(sa::wall_clock_ms(system_clock::time_point{seconds{5} + microseconds{1999}}), 5001);
    EXPECT_EQ(sa::wall_clock_ms(system_clock::time_point{} - seconds{10}), 0);
}

TEST(SetScheduleAlarms, ReplacesRemovesAndLogs) {
    LogCapture log("parlino_vezoror_lib::schedule_alarm");
    sa::ScheduleAlarmState state;
    sa::set_schedule_alarms(state, "g", {alarm("b", 9), alarm("a", 1), alarm("a", 1)});
    sa::set_schedule_alarms(state, "h", {alarm("h", 5)});
    EXPECT_EQ(state.groups.at("g"), (std::vector{alarm("b", 9), alarm("a", 1), alarm("a", 1)}))
        << "kept as given: unsorted, duplicates kept";
    sa::set_schedule_alarms(state, "g", {alarm("c", 3)});
    EXPECT_EQ(state.groups.at("g"), std::vector{alarm("c", 3)});
    // An empty list deletes the group's entry instead of storing an empty one, yet it is still
    // logged, as 0 pending.
    sa::set_schedule_alarms(state, "g", {});
    EXPECT_FALSE(state.groups.contains("g"));
    EXPECT_TRUE(state.groups.contains("h")) << "other groups untouched";
    // The number logged is the size of the list just given, not a total over all groups: h logs 1
    // while g still holds 3.
    EXPECT_EQ(trimmed(log.lines()),
              (std::vector<std::string>{"info set_schedule_alarms: g: 3 pending", "info set_schedule_alarms: h: 1 pending",
                                        "info set_schedule_alarms: g: 1 pending",
                                        "info set_schedule_alarms: g: 0 pending"}));
}

// ---- fire_alarm ----

namespace {

// Records each action before deciding whether it fails, so a failed step still shows in the order.
// control_window_exists is only a query and leaves no entry.
struct FakeWindows : sa::AlarmWindowOps {
    std::vector<std::string> calls;
    bool exists = true;
    bool fail_attention = false;
    bool fail_emit = false;
    void show_control() override { calls.push_back("show_control"); }
    bool control_window_exists() override { return exists; }
    std::expected<void, std::string> request_attention() override {
        calls.push_back("attention");
        if (fail_attention) return std::unexpected("no urgency");
        return {};
    }
    std::expected<void, std::string> emit_schedule_alarm(const std::string& group, const std::string& id) override {
        calls.push_back("emit " + group + " " + id);
        if (fail_emit) return std::unexpected("no window");
        return {};
    }
};

struct FakeNotifier : sa::Notifier {
    // Points at the list owned by FakeWindows, so calls to both fakes land in one sequence. The
    // windows object must therefore outlive the notifier, which is why the tests declare it first.
    std::vector<std::string>* calls;
    bool fail = false;
    explicit FakeNotifier(std::vector<std::string>* c) : calls(c) {}
    std::expected<void, std::string> notify(const std::string& title, const std::string& body) override {
        calls->push_back("notify [" + title + "] [" + body + "]");
        if (fail) return std::unexpected("no server");
        return {};
    }
};

}  // namespace

TEST(FireAlarm, EveryStepInOrder) {
    LogCapture log("parlino_vezoror_lib");
    FakeWindows windows;
    FakeNotifier notifier(&windows.calls);
    sa::fire_alarm(windows, notifier, {"schedule-start", {"s1", 0, "", "Body"}});
    // The order matters: the window is shown before attention is requested for it, and the event
    // is emitted last.
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"show_control", "attention", "notify [] [Body]",
                                                       "emit schedule-start s1"}))
        << "an empty title stays empty";
    EXPECT_EQ(trimmed(log.lines()), std::vector<std::string>{"info schedule alarm: schedule-start/s1"});
}

TEST(FireAlarm, FailuresAreWarningsAndLaterStepsStillRun) {
    LogCapture log("parlino_vezoror_lib");
    FakeWindows windows;
    windows.fail_attention = windows.fail_emit = true;
    FakeNotifier notifier(&windows.calls);
    notifier.fail = true;
    sa::fire_alarm(windows, notifier, {"g", {"x", 0, "T", "B"}});
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"show_control", "attention", "notify [T] [B]", "emit g x"}));
    // Each failure adds a warning with its own error text, in step order, after the info line that
    // is written in any case.
    EXPECT_EQ(trimmed(log.lines()), (std::vector<std::string>{
                                        "info schedule alarm: g/x",
                                        "warning schedule alarm: request_user_attention failed: no urgency",
                                        "warning schedule alarm: notification failed: no server",
                                        "warning schedule alarm: emit failed: no window",
                                    }));
}

TEST(FireAlarm, WithoutControlWindowSkipsAttentionSilently) {
    LogCapture log("parlino_vezoror_lib");
    FakeWindows windows;
    // Only the attention step depends on this: the notification and the event still go out, and no
    // warning is logged for the skipped step.
    windows.exists = false;
    FakeNotifier notifier(&windows.calls);
    sa::fire_alarm(windows, notifier, {"g", {"x", 0, "T", "B"}});
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"show_control", "notify [T] [B]", "emit g x"}));
    EXPECT_EQ(trimmed(log.lines()), std::vector<std::string>{"info schedule alarm: g/x"});
}

TEST(NotificationBody, MarkupIsEscaped) {
    EXPECT_EQ(sa::notification_body_markup("<b>Tom & Jerry</b> \"q\" 'a'"),
              "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt; &quot;q&quot; &apos;a&apos;");
    EXPECT_EQ(sa::notification_body_markup("Caf\xc3\xa9"), "Caf\xc3\xa9");
    // An invalid byte becomes U+FFFD, so the result is valid UTF-8, while the accented letter
    // above passes through unchanged.
    EXPECT_EQ(sa::notification_body_markup("bad \xff"), "bad \xef\xbf\xbd");
}

// ---- the thread, on a simulated clock ----

namespace {

// Simulated time: each wait lets `timeout` pass at once while the test has
// granted waits; after that the thread sleeps until it is woken (a set, or
// the stop), and the test can see that it has settled.
class FakeClock : public sa::AlarmClock {
public:
    explicit FakeClock(std::int64_t start) : now_(start) {}

    std::int64_t now_ms() override { return now_; }

    // Called by the alarm thread with the state's lock held. That lock also guards the counters
    // and the list here, so the class needs no mutex of its own.
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
              std::chrono::milliseconds timeout) override {
        waits_.push_back(timeout.count());
        // A granted wait moves the clock forward by the full timeout and returns without releasing
        // the lock, so hours pass in no real time and no test code can step in between.
        if (elapsing_ > 0) {
            --elapsing_;
            now_ += timeout.count();
            return;
        }
        // Counted while the lock is held, and the lock is released only inside changed.wait.
        // Whoever sees the new count under that lock therefore knows the thread is really waiting
        // and cannot miss the next notification.
        ++settled_;
        settled_cv_.notify_all();
        changed.wait(lock);
    }

    // All below: with the state's lock held.
    void let_waits_elapse(int count) { elapsing_ += count; }
    void set_now(std::int64_t now) { now_ = now; }
    std::int64_t now() const { return now_; }
    int settled() const { return settled_; }
    // Empties the list as it reads it, so each check covers only the waits since the previous
    // call.
    std::vector<std::int64_t> take_waits() { return std::exchange(waits_, {}); }
    // Compares with a count taken earlier, so a settle that has already happened is not missed.
    // The ten seconds are real time and only limit how long a hanging thread holds up the run.
    void await_settled(std::unique_lock<std::mutex>& lock, int after) {
        ASSERT_TRUE(settled_cv_.wait_for(lock, 10s, [&] { return settled_ > after; })) << "alarm thread never settled";
    }

private:
    std::int64_t now_;
    int elapsing_ = 0;
    int settled_ = 0;
    std::condition_variable settled_cv_;
    std::vector<std::int64_t> waits_;
};

// Members are destroyed in reverse order, so the thread, declared last, is stopped and joined
// first. Its callback uses fired and fired_mutex, which must still exist at that point.
struct ThreadFixture : ::testing::Test {
    std::shared_ptr<sa::ScheduleAlarmState> state = std::make_shared<sa::ScheduleAlarmState>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'000'000);
    std::mutex fired_mutex;
    std::vector<std::string> fired;  // "group/id@now"
    std::jthread thread;

    void start() {
        thread = sa::start_alarm_thread(state, clock, [this](const sa::DueAlarm& due) {
            // The callback runs on the alarm thread, so the list has a lock of its own, separate
            // from the state's.
            std::lock_guard lock(fired_mutex);
            fired.push_back(due.group + "/" + due.alarm.id);
        });
    }

    // Runs `action` and returns once the thread has handled it and sleeps.
    template <class F>
    void and_settle(F action) {
        int before;
        {
            std::lock_guard lock(state->mutex);
            // Must be read before the action. Read afterwards, it could already include the settle
            // that the action caused, and the wait below would then time out.
            before = clock->settled();
        }
        // Runs without the state's lock, because the actions take it themselves and the mutex is
        // not recursive.
        action();
        std::unique_lock lock(state->mutex);
        clock->await_settled(lock, before);
    }

    // Waits for the thread's first sleep after start. Later steps rely on it, since their wake-up
    // counts assume a thread that is already parked.
    void settle_first() {
        std::unique_lock lock(state->mutex);
        clock->await_settled(lock, 0);
    }

    std::vector<std::string> take_fired() {
        std::lock_guard lock(fired_mutex);
        return std::exchange(fired, {});
    }
};

}  // namespace

TEST_F(ThreadFixture, WaitsThirtySecondsWithoutAlarms) {
    start();
    settle_first();
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(clock->take_waits(), std::vector<std::int64_t>{30000});
}

TEST_F(ThreadFixture, PastAlarmsFireRightAfterTheSet) {
    start();
    settle_first();
    // None of these times lies ahead of the clock's 1000000, so no wait comes before the firing.
    // They go off in list order, not by time.
    and_settle([&] { sa::set_schedule_alarms(*state, "g", {alarm("past", 5), alarm("zero", 0), alarm("neg", -7)}); });
    EXPECT_EQ(take_fired(), (std::vector<std::string>{"g/past", "g/zero", "g/neg"}));
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->groups.empty());
}

TEST_F(ThreadFixture, AnHourAheadWakesEveryThirtySecondsAndFiresOnTime) {
    start();
    settle_first();
    // 3600007 ms is 120 waits of 30000 and a last one of 7, so the alarm fires after wait 121.
    const std::int64_t at = 1'000'000 + 3'600'000 + 7;
    {
        std::lock_guard lock(state->mutex);
        // Drops the wait recorded at startup, so that index 0 below is the first wait after the
        // alarm was set.
        clock->take_waits();
        // Granting waits does not wake the parked thread: they are used up only after the set
        // below notifies it. Waits beyond the 121 needed pass with no alarm pending, and then the
        // thread parks.
        clock->let_waits_elapse(125);  // 120 full waits, one of 7 ms, then a few to spare
    }
    and_settle([&] { sa::set_schedule_alarms(*state, "g", {alarm("hour", at)}); });
    EXPECT_EQ(take_fired(), std::vector<std::string>{"g/hour"});
    std::lock_guard lock(state->mutex);
    auto waits = clock->take_waits();
    ASSERT_GE(waits.size(), 121u);
    for (std::size_t i = 0; i < 120; ++i) ASSERT_EQ(waits[i], 30000) << i;
    EXPECT_EQ(waits[120], 7) << "the last wait ends at the alarm's time";
}

TEST_F(ThreadFixture, NotDueOneMillisecondEarly) {
    start();
    settle_first();
    // One millisecond is left, so the thread plans a wait of 1 and parks without firing.
    and_settle([&] { sa::set_schedule_alarms(*state, "g", {alarm("a", 1'000'001)}); });
    EXPECT_TRUE(take_fired().empty());
    {
        std::lock_guard lock(state->mutex);
        EXPECT_EQ(clock->take_waits().back(), 1);
    }
    and_settle([&] {
        // The clock is moved under the state's lock, because the alarm thread reads it under that
        // lock. The notification then makes the thread look at the time again.
        std::lock_guard lock(state->mutex);
        clock->set_now(1'000'001);
        state->changed.notify_all();
    });
    EXPECT_EQ(take_fired(), std::vector<std::string>{"g/a"});
}

TEST_F(ThreadFixture, ReplacingOrRemovingAGroupWhileWaitingReplans) {
    start();
    settle_first();
    // One set per step: each set wakes the thread once.
    and_settle([&] { sa::set_schedule_alarms(*state, "keep", {alarm("k", 1'020'000)}); });
    // The thread plans for the earliest alarm over all groups: 1010000 minus 1000000 gives 10000,
    // ahead of the 20000 for "keep".
    and_settle([&] { sa::set_schedule_alarms(*state, "g", {alarm("old", 1'010'000)}); });
    {
        std::lock_guard lock(state->mutex);
        EXPECT_EQ(clock->take_waits().back(), 10000);
    }
    and_settle([&] { sa::set_schedule_alarms(*state, "g", {alarm("new", 1'005'000)}); });
    {
        std::lock_guard lock(state->mutex);
        // Comparing the whole list shows that exactly one wait was planned after the replacement,
        // and that the old time no longer counts.
        EXPECT_EQ(clock->take_waits(), std::vector<std::int64_t>{5000}) << "woken at once, re-planned";
    }
    and_settle([&] { sa::set_schedule_alarms(*state, "g", {}); });
    {
        std::lock_guard lock(state->mutex);
        // With g gone, only k at 1020000 is left, hence 20000.
        EXPECT_EQ(clock->take_waits(), std::vector<std::int64_t>{20000});
        // Lets one wait pass: after the wake-up below the clock jumps by 20000 to 1020000, which
        // is just when k is due.
        clock->let_waits_elapse(1);
    }
    and_settle([&] { state->changed.notify_all(); });
    EXPECT_EQ(take_fired(), std::vector<std::string>{"keep/k"}) << "the removed group's alarm never fires";
}

TEST_F(ThreadFixture, SettingTheSameListAgainFiresPastAlarmsAgain) {
    start();
    settle_first();
    and_settle([&] { sa::set_schedule_alarms(*state, "g", {alarm("a", 1)}); });
    // The first firing took the alarm out of the state, and nothing remembers it, so an equal
    // alarm set again counts as new.
    and_settle([&] { sa::set_schedule_alarms(*state, "g", {alarm("a", 1)}); });
    EXPECT_EQ(take_fired(), (std::vector<std::string>{"g/a", "g/a"}));
}

// Holds the callback inside the firing of a while b, taken in the same round, has yet to fire,
// then replaces their group. The set must return at once, b must still fire, and neither may fire
// twice.
TEST(AlarmThread, SetDuringFiringNeitherWaitsNorCancelsNorRefires) {
    auto state = std::make_shared<sa::ScheduleAlarmState>();
    auto clock = std::make_shared<FakeClock>(100);
    std::promise<void> firing;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::mutex m;
    std::vector<std::string> fired;
    // Set before the thread starts, so both are due in its first round and the first settle comes
    // only after both have fired.
    sa::set_schedule_alarms(*state, "g", {alarm("a", 1), alarm("b", 2)});
    auto thread = sa::start_alarm_thread(state, clock, [&, first = true](const sa::DueAlarm& due) mutable {
        // Only the first call blocks: a second set_value on the same promise would throw.
        if (std::exchange(first, false)) {
            firing.set_value();
            released.wait();
        }
        std::lock_guard lock(m);
        fired.push_back(due.alarm.id);
    });
    firing.get_future().wait();
    // The thread is inside a firing; the set must not block on it.
    sa::set_schedule_alarms(*state, "g", {alarm("c", 1'000)});
    release.set_value();
    {
        std::unique_lock lock(state->mutex);
        clock->await_settled(lock, 0);
        // The clock stands at 100 and c is due at 1000, so it must still be pending after the
        // round that fired a and b.
        EXPECT_EQ(state->groups.at("g"), std::vector{alarm("c", 1'000)});
    }
    std::lock_guard lock(m);
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "b"}));
}

TEST(AlarmThread, RealClockFiresADueAlarmAndCarriesItsName) {
    auto state = std::make_shared<sa::ScheduleAlarmState>();
    std::promise<std::string> fired;
    auto thread = sa::start_alarm_thread(state, std::make_shared<sa::SystemAlarmClock>(),
                                         [&, once = true](const sa::DueAlarm& due) mutable {
                                             // Linux limits a thread name to 16 bytes with the
                                             // terminator, and "schedule-alarms" fills that
                                             // exactly with its 15 characters.
                                             char name[16] = {};
                                             pthread_getname_np(pthread_self(), name, sizeof name);
                                             // The guard keeps the promise from being set twice,
                                             // which would throw on the alarm thread.
                                             if (std::exchange(once, false)) fired.set_value(due.alarm.id + " " + name);
                                         });
    sa::set_schedule_alarms(*state, "g", {alarm("now", sa::wall_clock_ms(std::chrono::system_clock::now()))});
    auto result = fired.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), "now schedule-alarms");
    // Stopping wakes the 30-second wait at once.
    const auto start = std::chrono::steady_clock::now();
    // Assigning an empty jthread requests the stop and joins the old thread, so the time measured
    // covers its whole shutdown. The limit of 5 s is well below the 30 s it would take if the stop
    // did not interrupt the wait.
    thread = {};
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}
