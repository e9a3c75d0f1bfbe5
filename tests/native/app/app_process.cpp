/*
 * Starts child processes with a controlled environment and watches over them until they end. A
 * sandbox prepares its folders and a bus daemon of its own, then turns both into an environment
 * list, which the application launcher hands to the same spawn helper that started the daemon.
 * Exit is noticed by polling, and the status is kept once the child has been reaped. The sandbox
 * must outlive the processes started from it, because its destruction stops the bus they were told
 * to use.
 */
#include "app_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vezoror::app::testing {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, so callers can poll for text in a file that
// doesn't exist yet.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so even a zero timeout gives it one try.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdout_fd,
            int stderr_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
    std::vector<char*> args, envp;
    // The pointers refer into the caller's strings, which outlive the spawn call; both arrays must
    // end with a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // The error comes back as the return value, not through errno, which is why strerror gets err.
    const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(err));
    return pid;
}

}  // namespace

SessionBus::SessionBus() {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, env, pipe_fds[1], -1);
    // The parent's write end has to go before reading: while it is open, a daemon that dies
    // without printing would leave read waiting forever instead of reporting end of file.
    close(pipe_fds[1]);
    char buffer[512];
    std::string line;
    ssize_t n;
    // One read may bring only part of the address, so pieces are joined until a newline arrives or
    // the pipe ends.
    while (line.find('\n') == std::string::npos && (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_fds[0]);
    address_ = line.substr(0, line.find('\n'));
    if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
}

SessionBus::~SessionBus() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

Sandbox::Sandbox(const fs::path& root) : root_(root) {
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "runtime");
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "cache");
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

std::vector<std::string> Sandbox::environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry = *e;
        for (std::string_view drop : {"XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=",
                                      "DBUS_SESSION_BUS_ADDRESS=", "VEZOROR_KEYCHAIN_MEMORY=", "VEZOROR_DEV_URL="}) {
            // The goto leaves the inner loop and goes on with the next variable; inherited values
            // are dropped here so that each name set below appears once.
            if (entry.starts_with(drop)) goto skip;
        }
        env.emplace_back(entry);
    skip:;
    }
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "runtime").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_.address());
    env.push_back("VEZOROR_KEYCHAIN_MEMORY=1");
    // No accessibility bus: its launcher would outlive the application.
    env.push_back("NO_AT_BRIDGE=1");
    // Sanitizer builds: a leak report at exit would change the exit status.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    return env;
}

fs::path Sandbox::log_file() const { return root_ / "data" / "zereva.parlino.vezoror" / "logs" / "Parlino Vezoror.log"; }

AppProcess::AppProcess(const Sandbox& sandbox, const std::string& name)
    : stderr_path_(sandbox.root() / (name + ".stderr")) {
    const int fd = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = spawn({VEZOROR_BINARY}, sandbox.environment(), -1, fd);
    // The child writes through its own duplicate at descriptor 2, so the parent's copy is no
    // longer needed.
    close(fd);
}

AppProcess::~AppProcess() {
    // A child that was already reaped is left alone, since its process id may by now belong to
    // another process.
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds timeout) {
    // The result of the wait is ignored because status_ already tells both cases apart: it stays
    // empty if the child is still running at the timeout.
    eventually([this] { return !running(); }, timeout);
    return status_;
}

bool AppProcess::running() {
    if (status_) return false;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        // waitpid hands out the status only once, so it is stored for later calls. Death by a
        // signal is mapped as shells do it: SIGKILL, number 9, gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

std::string AppProcess::stderr_text() const { return read_file(stderr_path_); }

}  // namespace vezoror::app::testing
