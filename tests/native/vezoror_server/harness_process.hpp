/*
 * Forks the harness program and talks to it over two pipes, one JSON value per line each way. The
 * constructor blocks until the child's first line arrives and keeps it as ready(), which port()
 * reads; each send then writes one line and blocks for one reply. Shutdown closes the child's
 * stdin first and then waits for it to exit.
 */
#pragma once

// The stdin-driven harness as a child process, for tests that need the
// server in a process of its own (memory readings, whole-process load).

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vezoror::test {

class HarnessProcess {
 public:
  HarnessProcess(const std::string& binary, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      std::vector<char*> argv{const_cast<char*>(binary.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The child closed its own copy of in[1]; had it kept that, closing to_ would never show it
    // the end of its stdin.
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    ready_ = read_line();
  }
  ~HarnessProcess() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  const nlohmann::json& ready() const { return ready_; }
  std::uint16_t port() const { return ready_["result"]["port"].get<std::uint16_t>(); }
  pid_t pid() const { return pid_; }

  nlohmann::json send(const nlohmann::json& command) {
    const std::string line = command.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), to_);
    // stdio buffers writes to a pipe, so without the flush the child might never see the command
    // and read_line would block for good.
    std::fflush(to_);
    return read_line();
  }

  // Closes stdin and answers the exit status.
  int stop() {
    std::fclose(to_);
    // Clearing to_ here and pid_ below keeps the destructor from closing or waiting a second time.
    // No send may follow.
    to_ = nullptr;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Resident memory in KiB, from /proc.
  long rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "VmRSS:") {
        long kib = 0;
        status >> kib;
        return kib;
      }
    }
    return -1;
  }

 private:
  nlohmann::json read_line() {
    std::string line;
    int c;
    while ((c = std::fgetc(from_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // Exceptions are off, so an empty or broken line, such as after the child has ended, gives a
    // discarded value instead of a throw.
    return nlohmann::json::parse(line, nullptr, false);
  }

  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
  nlohmann::json ready_;
};

}  // namespace vezoror::test
