#pragma once

#include <chrono>
#include <filesystem>

namespace vezoror::app {

inline constexpr std::chrono::seconds log_max_age{604800};

// Deletes the regular files directly in `directory` that are older than seven
// days at `now`. Directories, symbolic links and anything inside a
// subdirectory stay; a file dated after `now` stays. Failures are warnings.
void prune_old_logs(const std::filesystem::path& directory, std::chrono::system_clock::time_point now);

// The same with one reading of the wall clock.
void prune_old_logs(const std::filesystem::path& directory);

}  // namespace vezoror::app
