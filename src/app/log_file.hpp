#pragma once

#include <spdlog/details/file_helper.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vezoror::app {

inline constexpr std::string_view product_name = "Parlino Vezoror";
inline constexpr std::string_view app_identifier = "zereva.parlino.vezoror";
inline constexpr std::size_t max_log_file_size = 10 * 1024 * 1024;

// Log targets, one per module, all writing into the one file.
inline constexpr std::string_view lib_target = "parlino_vezoror_lib";
inline constexpr std::string_view log_targets[] = {
    "parlino_vezoror_lib",
    "parlino_vezoror_lib::commands",
    "parlino_vezoror_lib::keychain",
    "parlino_vezoror_lib::schedule_alarm",
    "parlino_vezoror_lib::system_clock",
    "parlino_vezoror_lib::vezoror_server",
    "parlino_vezoror_lib::obs_http",
    "parlino_vezoror_lib::webview",
    "parlino_vezoror_lib::config",
    "webview",
};

// A file sink that never throws data away: once the next record would take the
// file past its limit, the file is moved aside under a date-and-time name and
// writing goes on in a fresh one. Old files are removed only by prune_old_logs.
class KeepAllRotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    using Clock = std::chrono::system_clock;

    KeepAllRotatingFileSink(std::filesystem::path directory, std::string base_name,
                            std::size_t max_size = max_log_file_size);

    std::filesystem::path current_path() const { return directory_ / (base_name_ + ".log"); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void rotate_();

    std::filesystem::path directory_;
    std::string base_name_;
    std::size_t max_size_;
    std::size_t current_size_ = 0;
    spdlog::details::file_helper file_;
};

// The name a full file is moved to, e.g. "Parlino Vezoror_2026-12-15_19-40-25.log";
// a counter is added when that name is taken (two rotations in one second).
std::filesystem::path rotated_log_path(const std::filesystem::path& directory, std::string_view base_name,
                                       KeepAllRotatingFileSink::Clock::time_point when);

// $XDG_DATA_HOME (absolute), else $HOME/.local/share, then <identifier>/logs.
std::expected<std::filesystem::path, std::string> app_log_dir();

// Installs the file sink for every log target (info and above only) and makes
// the application's own target the default logger. Creates the directory.
std::expected<void, std::string> init_logging(const std::filesystem::path& directory);

// The logger of a target: a registered one, else a new one on the shared sinks.
std::shared_ptr<spdlog::logger> log_target(std::string_view name);

}  // namespace vezoror::app
