// Sound speed targets: a 60-second Ogg Vorbis tune loaded and then played once, against
// vorbisfile's own decode of the whole tune into a block (at most 1.1x on both measures): a load
// leaves the tune decoding on a thread of its own and the first use of the sound ends that decode
// (with more threads) and fills the sound's buffers, so both count, as they do for the game; the
// mixer with ten playing buffers (under 2% of one core: under 20 ms of work per second of sound);
// and loading a 3-minute MP3 as a normal sound against libmpg123's own decode of it (at most
// 1.1x). The load figures are given on the real clock and in CPU of the whole process (every
// thread counted). The process's heap keeps freed memory as the game's does.
#include "core/log.h"
#include "platform/process_memory.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "sound/sound_device.h"
#include "sound/sound_handles.h"
#include "sound/sound_loading.h"

#include <benchmark/benchmark.h>
#include <lame/lame.h>
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sys/resource.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

// As the program's entry does, before anything allocates much.
const bool g_heapAsTheGame = [] {
    KeepFreedMemoryInProcess();
    return true;
}();

const std::string& TuneImage() {
    static std::string image = [] {
        const char* wav = "/tmp/quillorn_bench_tune.wav";
        const char* ogg = "/tmp/quillorn_bench_tune.ogg";
        std::string cmd =
            std::string("sox -n -r 44100 -b 16 -c 2 ") + wav +
            " synth 60 sine 220-880 sine 330 pinknoise vol 0.4 >/dev/null 2>&1 && oggenc -Q -o " + ogg + " " +
            wav + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot make the tune\n");
        std::ifstream in(ogg, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return image;
}

void StartSound(int rate, int channels) {
    static bool started = false;
    if (started) return;
    started = true;
    g_logState.logOff = 1;
    CoInitialize(nullptr);
    TestUseManualSoundMixer(rate, channels);
    InitSoundDevice();
}

struct MemoryOgg {
    const std::string* data;
    size_t position;
};

size_t ReadMemory(void* buffer, size_t size, size_t count, void* source) {
    auto* m = static_cast<MemoryOgg*>(source);
    size_t n = std::min(size * count, m->data->size() - m->position);
    std::memcpy(buffer, m->data->data() + m->position, n);
    m->position += n;
    return size ? n / size : 0;
}
int SeekMemory(void* source, ogg_int64_t offset, int origin) {
    auto* m = static_cast<MemoryOgg*>(source);
    ogg_int64_t base = origin == SEEK_SET   ? 0
                       : origin == SEEK_CUR ? ogg_int64_t(m->position)
                                            : ogg_int64_t(m->data->size());
    ogg_int64_t target = base + offset;
    if (target < 0 || target > ogg_int64_t(m->data->size())) return -1;
    m->position = size_t(target);
    return 0;
}
long TellMemory(void* source) {
    return long(static_cast<MemoryOgg*>(source)->position);
}

// vorbisfile alone: the whole tune decoded from memory into a new block.
size_t DecodeWithVorbisfile(const std::string& image) {
    MemoryOgg m{&image, 0};
    OggVorbis_File f;
    ov_callbacks cb = {ReadMemory, SeekMemory, nullptr, TellMemory};
    if (ov_open_callbacks(&m, &f, nullptr, 0, cb) != 0) return 0;
    size_t total = size_t(ov_pcm_total(&f, -1)) * size_t(ov_info(&f, -1)->channels) * 2;
    char* out = static_cast<char*>(std::malloc(total));
    size_t at = 0;
    int section;
    while (at < total) {
        long got = ov_read(&f, out + at, int(std::min<size_t>(4096, total - at)), 0, 2, 1, &section);
        if (got <= 0) break;
        at += size_t(got);
    }
    ov_clear(&f);
    benchmark::DoNotOptimize(out);
    std::free(out);
    return at;
}

double Seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds of the whole process, every thread counted.
double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Real and CPU time of a stretch of work, summed over the iterations.
struct Spent {
    double real = 0, cpu = 0;
    template <class Work> void Add(Work&& work) {
        const double t0 = Seconds(), c0 = ProcessCpuSeconds();
        work();
        real += Seconds() - t0;
        cpu += ProcessCpuSeconds() - c0;
    }
};

// The ratios of a load to the library's decode alone, on the real clock and in process CPU.
void ReportAgainst(benchmark::State& state, const char* name, const Spent& load, const Spent& alone,
                   int64_t loads) {
    state.counters[std::string("load_to_") + name] = alone.real > 0 ? load.real / alone.real : 0;
    state.counters[std::string("load_cpu_to_") + name] = alone.cpu > 0 ? load.cpu / alone.cpu : 0;
    state.counters["load_cpu_ms"] = loads ? load.cpu / double(loads) * 1e3 : 0;
    state.counters[std::string(name) + "_cpu_ms"] = loads ? alone.cpu / double(loads) * 1e3 : 0;
    state.counters["loads"] = double(loads);
    state.SetLabel("cpu=process(every thread) loads=" + std::to_string(loads));
}

void BM_VorbisfileDecodeTune(benchmark::State& state) {
    const std::string& image = TuneImage();
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeWithVorbisfile(image));
}
BENCHMARK(BM_VorbisfileDecodeTune)->Unit(benchmark::kMillisecond);

// Load plus first use: the play ends the decode left running and fills the sound's buffers.
void BM_LoadSoundTune(benchmark::State& state) {
    const std::string& image = TuneImage();
    StartSound(44100, 2);
    Spent load, alone;
    int64_t loads = 0;
    for (auto _ : state) {
        int h = -1, played = -1;
        load.Add([&] {
            h = CreateSoundFromMemoryImage(image.data(), uint32_t(image.size()), 3, -1);
            played = h == -1 ? -1 : PlaySoundByHandle(h, 3, 1);
        });
        state.PauseTiming();
        if (h == -1 || played != 0 || IsSoundPlaying(h) != 1) {
            state.SkipWithError("the tune did not load or play");
            state.ResumeTiming();
            break;
        }
        StopSoundByHandle(h);
        DeleteSoundHandle(h);
        alone.Add([&] { DecodeWithVorbisfile(image); });
        ++loads;
        state.ResumeTiming();
    }
    // The target: at most 1.1 on the real clock and in process CPU.
    ReportAgainst(state, "vorbisfile", load, alone, loads);
}
BENCHMARK(BM_LoadSoundTune)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_MixTenBuffers(benchmark::State& state) {
    StartSound(44100, 2);
    std::vector<int> handles;
    for (int i = 0; i < 10; ++i) {
        // One-second effects at the game's 22,050 Hz mono, each playing in a loop.
        std::vector<int16_t> samples(22050);
        for (size_t k = 0; k < samples.size(); ++k)
            samples[k] = int16_t((k * (37 + i)) % 20000 - 10000);
        std::string image = "RIFF" + std::string(4, '\0') + "WAVEfmt " +
                            std::string("\x10\0\0\0\x01\0\x01\0", 8) +
                            std::string("\x22\x56\0\0\x44\xAC\0\0\x02\0\x10\0", 12) + "data";
        uint32_t bytes = uint32_t(samples.size() * 2);
        image += std::string(reinterpret_cast<const char*>(&bytes), 4);
        image += std::string(reinterpret_cast<const char*>(samples.data()), bytes);
        int h = CreateSoundFromMemoryImage(image.data(), uint32_t(image.size()), 1, -1);
        PlaySoundByHandle(h, 3, 1);
        handles.push_back(h);
    }
    double mixed = 0, spent = 0;
    for (auto _ : state) {
        double t0 = Seconds();
        benchmark::DoNotOptimize(TestRunSoundMixer(44100));
        spent += Seconds() - t0;
        mixed += 1.0;
    }
    // The target: under 2 (percent of one core).
    state.counters["core_percent"] = mixed > 0 ? spent / mixed * 100 : 0;
    for (int h : handles)
        DeleteSoundHandle(h);
}
BENCHMARK(BM_MixTenBuffers)->Unit(benchmark::kMillisecond);

// Three minutes of 44,100 Hz stereo at 128 kbit/s, encoded once by LAME.
const std::string& Mp3Image() {
    static std::string image = [] {
        const int frames = 180 * 44100;
        std::vector<int16_t> pcm(size_t(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            pcm[2 * size_t(i)] = int16_t(8000 * std::sin(i * 0.0627) + 3000 * std::sin(i * 0.31));
            pcm[2 * size_t(i) + 1] = int16_t(8000 * std::sin(i * 0.0418) + 2000 * std::sin(i * 0.57));
        }
        lame_global_flags* gf = lame_init();
        lame_set_in_samplerate(gf, 44100);
        lame_set_out_samplerate(gf, 44100);
        lame_set_num_channels(gf, 2);
        lame_set_brate(gf, 128);
        lame_set_quality(gf, 7);
        lame_set_bWriteVbrTag(gf, 0);
        lame_init_params(gf);
        std::vector<unsigned char> out(size_t(frames) * 5 / 4 + 7200);
        int n = lame_encode_buffer_interleaved(gf, pcm.data(), frames, out.data(), int(out.size()));
        n += lame_encode_flush(gf, out.data() + n, int(out.size()) - n);
        lame_close(gf);
        return std::string(reinterpret_cast<char*>(out.data()), size_t(n > 0 ? n : 0));
    }();
    return image;
}

// libmpg123 alone: the whole file decoded from memory into a new block.
size_t DecodeWithMpg123(const std::string& image) {
    mpg123_init();
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.);
    mpg123_format_none(h);
    mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(h);
    mpg123_feed(h, reinterpret_cast<const unsigned char*>(image.data()), image.size());
    std::vector<unsigned char> out(size_t(181) * 44100 * 4);
    size_t at = 0;
    for (;;) {
        size_t done = 0;
        int r = mpg123_read(h, out.data() + at, std::min<size_t>(65536, out.size() - at), &done);
        at += done;
        if ((r != MPG123_OK && r != MPG123_NEW_FORMAT) || at == out.size()) break;
    }
    mpg123_delete(h);
    benchmark::DoNotOptimize(out.data());
    return at;
}

void BM_Mpg123DecodeMp3(benchmark::State& state) {
    const std::string& image = Mp3Image();
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeWithMpg123(image));
}
BENCHMARK(BM_Mpg123DecodeMp3)->Unit(benchmark::kMillisecond);

void BM_LoadSoundMp3(benchmark::State& state) {
    const std::string& image = Mp3Image();
    StartSound(44100, 2);
    Spent load, alone;
    int64_t loads = 0;
    for (auto _ : state) {
        int h = -1;
        load.Add([&] { h = CreateSoundFromMemoryImage(image.data(), uint32_t(image.size()), 1, -1); });
        state.PauseTiming();
        if (h == -1) {
            state.SkipWithError("load failed");
            state.ResumeTiming();
            break;
        }
        DeleteSoundHandle(h);
        alone.Add([&] { DecodeWithMpg123(image); });
        ++loads;
        state.ResumeTiming();
    }
    // The target: at most 1.1 on the real clock.
    ReportAgainst(state, "mpg123", load, alone, loads);
}
BENCHMARK(BM_LoadSoundMp3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

} // namespace
