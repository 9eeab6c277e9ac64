// Coverage for g++ objects under clang's libFuzzer. g++ has no trace-pc-guard, so its
// trace-pc calls (renamed to __wrap___sanitizer_cov_trace_pc at link time) count hashed edges in
// libFuzzer's extra-counters section. g++ also traces floating-point comparisons, for which
// libFuzzer has no hooks: they are accepted and ignored. Built without instrumentation.
#include <cstdint>

extern "C" {

__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t g_fuzzEdgeCounters[1 << 16];

static thread_local uintptr_t t_previousBlock;

void __wrap___sanitizer_cov_trace_pc() {
    uintptr_t block = (uintptr_t)__builtin_return_address(0);
    uint64_t edge = (uint64_t)(block ^ t_previousBlock) * 0x9E3779B97F4A7C15ull;
    g_fuzzEdgeCounters[edge >> 48]++;
    t_previousBlock = block >> 1;
}

void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
