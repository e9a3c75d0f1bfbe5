#include "app/wake_lock.hpp"

#include "app/log_file.hpp"

namespace vezoror::app {

std::expected<void, std::string> WakeLock::apply(bool enabled) {
    if (!enabled) {
        if (cookie_ != 0) uninhibit_(cookie_);
        cookie_ = 0;
        return {};
    }
    if (cookie_ != 0) return {};
    cookie_ = inhibit_();
    if (cookie_ == 0) return std::unexpected(std::string(wake_lock_error));
    return {};
}

std::expected<void, std::string> set_wake_lock(WakeLock& lock, bool enabled) {
    auto log = log_target(lib_target);
    log->info("set_wake_lock: enabled={}", enabled);
    auto result = lock.apply(enabled);
    if (!result) log->warn("set_wake_lock failed: {}", result.error());
    return result;
}

}  // namespace vezoror::app
