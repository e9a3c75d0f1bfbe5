#pragma once

// When a view whose web process died may load its page again: a page that
// kills its process on every load must not spin forever, yet a long event
// may see a few unrelated crashes hours apart, and each of those deserves its
// reload. So crashes are counted within a sliding window of time.

#include <chrono>
#include <cstddef>
#include <deque>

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

private:
    std::size_t limit_;
    Clock::duration window_;
    std::deque<Clock::time_point> crashes_;
};

}  // namespace vezoror::webview
