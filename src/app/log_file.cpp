/*
 * Sets up logging into one shared file that is moved aside when full, and hands out a named logger
 * per target. init_logging builds the sink, puts it in shared_sinks and registers a logger for
 * each known target; log_target finds those or makes more on the same sink. Call init_logging
 * first: until then, unknown names get spdlog's default logger.
 */
#include "app/log_file.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <ctime>
#include <system_error>

namespace vezoror::app {

namespace fs = std::filesystem;

KeepAllRotatingFileSink::KeepAllRotatingFileSink(fs::path directory, std::string base_name, std::size_t max_size)
    : directory_(std::move(directory)), base_name_(std::move(base_name)), max_size_(max_size) {
    // false means append. Counting starts from the size found on disk, so a file left by an
    // earlier run still rotates at the limit.
    file_.open(current_path().string(), false);
    current_size_ = file_.size();
}

// Runs under the lock of base_sink. With the default limit of 10,485,760 bytes and 10,485,700
// already written, a 60-byte record still fits exactly, while one of 61 bytes rotates first.
void KeepAllRotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // An empty file takes the record whatever its size, so one huge record
    // cannot make us rotate forever.
    if (current_size_ > 0 && current_size_ + formatted.size() > max_size_) {
        rotate_();
    }
    file_.write(formatted);
    current_size_ += formatted.size();
}

void KeepAllRotatingFileSink::flush_() { file_.flush(); }

void KeepAllRotatingFileSink::rotate_() {
    // Closed before the rename, so that the open below starts a new file under the usual name.
    file_.close();
    const fs::path current = current_path();
    std::error_code ec;
    fs::rename(current, rotated_log_path(directory_, base_name_, Clock::now()), ec);
    // A failed rename leaves the old file in place: appending to it beats
    // truncating it, nothing is lost.
    file_.open(current.string(), false);
    current_size_ = file_.size();
}

fs::path rotated_log_path(const fs::path& directory, std::string_view base_name,
                          KeepAllRotatingFileSink::Clock::time_point when) {
    const std::time_t seconds = KeepAllRotatingFileSink::Clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    const std::string stem = std::string(base_name) + "_" + stamp;
    fs::path candidate = directory / (stem + ".log");
    // symlink_status does not follow links, so even a dangling link counts as taken. If X.log
    // exists the next tries are X.1.log, then X.2.log.
    for (int n = 1; fs::exists(fs::symlink_status(candidate)); ++n) {
        candidate = directory / (stem + "." + std::to_string(n) + ".log");
    }
    return candidate;
}

std::expected<fs::path, std::string> app_log_dir() {
    fs::path base;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // A relative or empty value is ignored. With XDG_DATA_HOME set to "data" and HOME to /home/u,
    // the base is /home/u/.local/share.
    if (data_home != nullptr && data_home[0] == '/') {
        base = data_home;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is an absolute path"));
        }
        base = fs::path(home) / ".local" / "share";
    }
    return base / std::string(app_identifier) / "logs";
}

namespace {

// Guards shared_sinks, and keeps two threads in log_target from registering the same name twice.
std::mutex sinks_mutex;
std::vector<spdlog::sink_ptr> shared_sinks;

std::shared_ptr<spdlog::logger> make_logger(std::string_view name) {
    auto logger = std::make_shared<spdlog::logger>(std::string(name), shared_sinks.begin(), shared_sinks.end());
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    return logger;
}

}  // namespace

std::expected<void, std::string> init_logging(const fs::path& directory) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) {
        return std::unexpected("create_dir_all(" + directory.string() + ") failed: " + ec.message());
    }
    std::shared_ptr<KeepAllRotatingFileSink> sink;
    try {
        sink = std::make_shared<KeepAllRotatingFileSink>(directory, std::string(product_name));
    } catch (const spdlog::spdlog_ex& e) {
        return std::unexpected(std::string(e.what()));
    }
    // The sink filters too, so a logger someone turns down to trace still
    // keeps debug and trace out of the file.
    sink->set_level(spdlog::level::info);
    sink->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%l] %v");

    std::lock_guard lock(sinks_mutex);
    shared_sinks = {sink};
    for (std::string_view name : log_targets) {
        // register_logger throws on a name already in use, so dropping it first lets init_logging
        // run again.
        spdlog::drop(std::string(name));
        auto logger = make_logger(name);
        spdlog::register_logger(logger);
        if (name == lib_target) {
            spdlog::set_default_logger(logger);
        }
    }
    return {};
}

std::shared_ptr<spdlog::logger> log_target(std::string_view name) {
    if (auto existing = spdlog::get(std::string(name))) {
        return existing;
    }
    std::lock_guard lock(sinks_mutex);
    if (shared_sinks.empty()) {
        return spdlog::default_logger();
    }
    // Looked up again under the lock, because another thread may have registered the name since
    // the first check.
    if (auto existing = spdlog::get(std::string(name))) {
        return existing;
    }
    auto logger = make_logger(name);
    spdlog::register_logger(logger);
    return logger;
}

}  // namespace vezoror::app
