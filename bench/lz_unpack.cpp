// Unpacking speed of LZ blocks: text-like data and long overlapping runs.
#include "core/lz_unpack.h"
#include "tests/support/lz_packer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// A fixed seed gives the same words every run; the last word is cut off so the output is exactly
// `n` bytes.
std::vector<uint8_t> TextLike(size_t n) {
    static const char* words[] = {"station ", "express ", "platform ", "ticket ", "north ", "line ", "kana "};
    std::vector<uint8_t> out;
    uint32_t x = 1;
    while (out.size() < n) {
        x = x * 1103515245 + 12345;
        // The word is picked from the high bits, because the low bits of this generator repeat
        // after a short cycle.
        const char* w = words[(x >> 16) % 7];
        while (*w && out.size() < n)
            out.push_back((uint8_t)*w++);
    }
    return out;
}

void Unpack(benchmark::State& state, const std::vector<uint8_t>& data) {
    // Packing happens once, outside the timed loop, and `out` is reused each iteration.
    std::vector<uint8_t> block = testlz::Pack(data);
    std::vector<uint8_t> out(data.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            DecodeLzBlock(block.data(), (uint32_t)block.size(), out.data(), (uint32_t)out.size()));
        benchmark::ClobberMemory();
    }
    // The rate is unpacked output bytes: 1 MiB per iteration.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}

void BM_UnpackText(benchmark::State& state) {
    static const std::vector<uint8_t> data = TextLike(1 << 20);
    Unpack(state, data);
}
BENCHMARK(BM_UnpackText);

void BM_UnpackRuns(benchmark::State& state) {
    // One repeated byte, so almost all of the packed block is long overlapping copies.
    static const std::vector<uint8_t> data(1 << 20, 0x5A);
    Unpack(state, data);
}
BENCHMARK(BM_UnpackRuns);

} // namespace
