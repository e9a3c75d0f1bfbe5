#pragma once

// The real application as a child process, in a sealed environment: private
// data and runtime folders, the memory secret store and a session bus of its
// own, so the single-instance name never meets another test's instance.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vezoror::app::testing {

class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

class Sandbox {
public:
    explicit Sandbox(const std::filesystem::path& root);
    std::vector<std::string> environment() const;
    std::filesystem::path log_file() const;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    SessionBus bus_;
};

class AppProcess {
public:
    AppProcess(const Sandbox& sandbox, const std::string& name);
    ~AppProcess();
    pid_t pid() const { return pid_; }
    // The exit status once it ended within `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    bool running();
    std::string stderr_text() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path stderr_path_;
};

std::string read_file(const std::filesystem::path& path);

// Polls `done` every 50 ms until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace vezoror::app::testing
