#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace vezoror::app {

inline constexpr std::size_t startup_stack_size = 8 * 1024 * 1024;

// Runs `work` on a thread of its own with an 8 MiB stack and waits for it.
// Fails only when the thread cannot be created.
std::expected<void, std::string> run_on_startup_thread(const char* name, std::function<void()> work);

}  // namespace vezoror::app
