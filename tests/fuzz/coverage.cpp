// Edge coverage for libFuzzer from g++'s -fsanitize-coverage=trace-pc.
// Debian's clang 14 cannot compile this project's C++23 (std::expected), so
// the targets are built with g++ and feed libFuzzer through its 8-bit
// counter interface; trace-cmp hooks go to libFuzzer directly. The link
// lets this definition win over libFuzzer's refusing stub.

#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);

namespace {

alignas(64) std::uint8_t counters[1 << 16];

struct Register {
  Register() { __sanitizer_cov_8bit_counters_init(counters, counters + sizeof counters); }
};
Register registered __attribute__((init_priority(101)));

}  // namespace

extern "C" __attribute__((no_sanitize("address", "undefined"), no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
  // Hashing the call site spreads the edges over the counter table.
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++counters[(pc ^ (pc >> 15)) & (sizeof counters - 1)];
}

// g++ also reports floating-point comparisons, which libFuzzer has no hook
// for; they carry no signal for these targets.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
