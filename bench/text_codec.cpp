// Speed of the layer's Shift-JIS <-> UTF-8 conversions on the short texts it meets every frame and at
// every file call (titles, paths, typed text), on one thread and on several at once. CPU is the whole
// process's (every thread).
#include "bench/process_threads.h"
#include "platform/text_codec.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Narrow literals are Shift-JIS; u8 ones UTF-8.
const char kTitle[] = "Quillorn version 1.0.0 北海道・札幌駅から";
const char8_t kPath[] = u8"/home/player/quillorn/data/駅名一覧/state1.dat";

void Describe(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
    if (state.thread_index() == 0)
        state.SetLabel("cpu=process(" + std::to_string(CountThreads()) + " threads)");
}

void BM_SjisToUtf8(benchmark::State& state) {
    const std::string sjis = kTitle;
    std::string out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SjisToUtf8(sjis, &out));
        benchmark::DoNotOptimize(out.data());
    }
    Describe(state, sjis.size());
}
BENCHMARK(BM_SjisToUtf8)->MeasureProcessCPUTime()->UseRealTime()->ThreadRange(1, 4);

void BM_Utf8ToSjis(benchmark::State& state) {
    const std::string utf8(reinterpret_cast<const char*>(kPath));
    std::string out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Utf8ToSjis(utf8, &out));
        benchmark::DoNotOptimize(out.data());
    }
    Describe(state, utf8.size());
}
BENCHMARK(BM_Utf8ToSjis)->MeasureProcessCPUTime()->UseRealTime()->ThreadRange(1, 4);

// The lossy conversion that drops bytes without a conversion (a broken title).
void BM_SjisToUtf8Lossy(benchmark::State& state) {
    const std::string sjis = std::string(kTitle) + "\x81";
    for (auto _ : state)
        benchmark::DoNotOptimize(SjisToUtf8Lossy(sjis.c_str()));
    Describe(state, sjis.size());
}
BENCHMARK(BM_SjisToUtf8Lossy)->MeasureProcessCPUTime()->UseRealTime();

// Both directions in turn, as a file call with a name handed back does.
void BM_BothDirections(benchmark::State& state) {
    const std::string sjis = kTitle;
    std::string utf8, back;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SjisToUtf8(sjis, &utf8));
        benchmark::DoNotOptimize(Utf8ToSjis(utf8, &back));
    }
    Describe(state, sjis.size() * 2);
}
BENCHMARK(BM_BothDirections)->MeasureProcessCPUTime()->UseRealTime()->ThreadRange(1, 4);

} // namespace
