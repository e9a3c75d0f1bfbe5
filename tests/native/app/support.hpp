/*
 * Two helpers for tests that tie a resource to a scope: a temporary directory that is deleted at
 * the end, and a log recorder that holds a spdlog target name while it lives. Both do their setup
 * in the constructor and undo it in the destructor.
 */
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vezoror::app::testing {

// A fresh directory under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vezoror-app-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer, and
        // `pattern` holds the real name afterwards.
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken away its own access to the directory, which would stop the
        // removal. Errors go to `ec`, since a destructor must not throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Puts a recording logger in place of a log target for the life of the object.
class CapturedLog {
public:
    // The ring buffer keeps the last 256 messages; older ones are lost.
    explicit CapturedLog(const std::string& target = "parlino_vezoror_lib")
        : target_(target), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
        // Level and text only, as in "warning disk full", so expected lines need no timestamp.
        sink_->set_pattern("%l %v");
        // Registering a name that is already taken throws, so the old logger goes first. It is not
        // put back later.
        spdlog::drop(target_);
        auto logger = std::make_shared<spdlog::logger>(target_, sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    ~CapturedLog() { spdlog::drop(target_); }
    std::vector<std::string> lines() const {
        auto lines = sink_->last_formatted();
        for (auto& line : lines) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        }
        return lines;
    }

private:
    std::string target_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace vezoror::app::testing
