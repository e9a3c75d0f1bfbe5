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
    // Answers how to let the inhibition go, or an empty function when the
    // desktop refused.
    using Release = std::function<void()>;
    using Inhibit = std::function<Release()>;

    explicit WakeLock(Inhibit inhibit) : inhibit_(std::move(inhibit)) {}

    std::expected<void, std::string> apply(bool enabled);
    bool held() const { return static_cast<bool>(release_); }

private:
    Inhibit inhibit_;
    Release release_;
};

// The command body: the info line, the change, and the warning on failure.
std::expected<void, std::string> set_wake_lock(WakeLock& lock, bool enabled);

}  // namespace vezoror::app
