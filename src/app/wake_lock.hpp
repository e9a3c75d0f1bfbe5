#pragma once

#include <expected>
#include <functional>
#include <string>

namespace vezoror::app {

inline constexpr const char* wake_lock_error = "SetThreadExecutionState failed";

// Keeps the desktop from going idle (screen blanking, suspend) while on. One
// inhibition is held at most: turning it on twice is the same as once.
class WakeLock {
public:
    // Answers a non-zero cookie, or 0 when the desktop refused.
    using Inhibit = std::function<unsigned()>;
    using Uninhibit = std::function<void(unsigned cookie)>;

    WakeLock(Inhibit inhibit, Uninhibit uninhibit) : inhibit_(std::move(inhibit)), uninhibit_(std::move(uninhibit)) {}

    std::expected<void, std::string> apply(bool enabled);
    bool held() const { return cookie_ != 0; }

private:
    Inhibit inhibit_;
    Uninhibit uninhibit_;
    unsigned cookie_ = 0;
};

// The command body: the info line, the change, and the warning on failure.
std::expected<void, std::string> set_wake_lock(WakeLock& lock, bool enabled);

}  // namespace vezoror::app
