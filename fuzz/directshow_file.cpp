// Fuzzes the DirectShow open of a file by name: the asynchronous file source and its sniffing of the
// file's type, and the file path into the demultiplexing and decoding filter, with the movie renderer
// in the graph as a movie opens it, cued on its first frame. The input's first byte chooses the
// file's extension; the rest is the file.
#include "core/log.h"
#include "core/tracked_memory.h"
#include "movie_graph_fuzz.h"
#include "platform/com.h"
#include "platform/testing_dshow.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_logState.logOff = 1;
    if (size < 1 || size > (1u << 20)) return 0;
    static bool started = [] { return CoInitialize(nullptr) >= 0; }();
    if (!started) return 0;
    static const char* const names[] = {"clip.mpg", "clip.avi", "clip.ogv", "clip.mp4",
                                        "clip.wav", "clip.mp3", "clip",     "clip.dat"};
    static const char16_t* const wideNames[] = {u"clip.mpg", u"clip.avi", u"clip.ogv", u"clip.mp4",
                                                u"clip.wav", u"clip.mp3", u"clip",     u"clip.dat"};
    const int which = data[0] & 7;
    FILE* f = std::fopen(names[which], "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data + 1, 1, size - 1, f) == size - 1;
    if (std::fclose(f) != 0 || !written) return 0;

    const int32_t blocks = GetTrackedMemoryTotals().blockCount;
    SetDShowNoAudioDevice(true);
    CueMovieGraph([&](IGraphBuilder* graph) {
        return SUCCEEDED(graph->RenderFile(reinterpret_cast<LPCWSTR>(wideNames[which]), nullptr));
    });
    SetDShowNoAudioDevice(false);
    std::remove(names[which]);
    if (GetTrackedMemoryTotals().blockCount != blocks) __builtin_trap();
    return 0;
}
