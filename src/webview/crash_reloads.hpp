#pragma once

// When a view whose web process died may load its page again: a page that
// kills its process on every load must not spin forever, yet a long event
// may see a few unrelated crashes hours apart, and each of those deserves its
// reload. So crashes are counted within a sliding window of time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

namespace vezoror::webview {

class CrashReloads {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t default_limit = 5;
    static constexpr Clock::duration default_window = std::chrono::minutes(10);

    explicit CrashReloads(std::size_t limit = default_limit, Clock::duration window = default_window)
        : limit_(limit), window_(window) {}

    // Records one crash at `now`; true when the view may reload, which is
    // while at most `limit` crashes (this one included) fell within the
    // last `window`. Refused crashes count too.
    bool record(Clock::time_point now) {
        while (!crashes_.empty() && now - crashes_.front() >= window_) crashes_.pop_front();
        crashes_.push_back(now);
        return crashes_.size() <= limit_;
    }

    // Crashes within the window as of the last record.
    std::size_t recent() const { return crashes_.size(); }

    // The host asked for the page again: a fresh budget.
    void reset() { crashes_.clear(); }

private:
    std::size_t limit_;
    Clock::duration window_;
    std::deque<Clock::time_point> crashes_;
};

// What becomes of a view whose web process ended. Views that share one
// process (the overlays) all end with it, whichever page brought it down,
// so its end is counted once, in the budget of the shared process, and
// while that lasts the views come back together in one new process. Once
// it is spent they come back each in a process of its own: a page that
// keeps crashing then ends only itself and spends only its own budget, and
// the pages that did not crash keep theirs.
class CrashRecovery {
public:
    using Clock = CrashReloads::Clock;
    enum class Next {
        rejoin,  // made anew with the other views of its process, in one new shared process
        alone,   // loaded again in a process of its own
        stop,    // its own budget is spent: the view stays without a page
    };

    explicit CrashRecovery(CrashReloads shared = CrashReloads()) : shared_(shared) {}

    // One view's process ended: `process` names the shared process it was
    // in (0: a process of its own), `own` is the view's own budget.
    Next ended(std::uint64_t process, CrashReloads& own, Clock::time_point now) {
        if (process != 0) {
            if (process != counted_) {
                counted_ = process;
                together_ = shared_.record(now);
            }
            if (together_) return Next::rejoin;
        }
        return own.record(now) ? Next::alone : Next::stop;
    }

    // Ends of shared processes within the window, as of the last one.
    std::size_t shared_recent() const { return shared_.recent(); }

private:
    CrashReloads shared_;
    std::uint64_t counted_ = 0;
    bool together_ = true;
};

// Who hears that a view is no longer reloaded. Every page hears the notice,
// and the control page acts on an overlay's. The control window's own page
// is the one that would act and it is gone, so the host is asked directly,
// with a way to load it again; the overlays go on meanwhile.
enum class StoppedNotice { pages, pages_and_host };

inline StoppedNotice stopped_notice_for(std::string_view label) {
    return label == "control" ? StoppedNotice::pages_and_host : StoppedNotice::pages;
}

}  // namespace vezoror::webview
