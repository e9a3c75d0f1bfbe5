/*
 * Switches the inhibition by keeping the function that ends it: a filled release_ means on, an
 * empty one off.
 */
#include "app/wake_lock.hpp"

#include "app/log_file.hpp"

#include <utility>

namespace vezoror::app {

std::expected<void, std::string> WakeLock::apply(bool enabled) {
    if (!enabled) {
        // Emptied before the call, so the lock already counts as off while the release runs.
        if (release_) std::exchange(release_, nullptr)();
        return {};
    }
    if (release_) return {};
    release_ = inhibit_();
    if (!release_) return std::unexpected(std::string(wake_lock_error));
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
