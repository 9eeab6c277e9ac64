// Fuzzes the DirectShow open over a file image in memory: the memory source announces the bytes
// to a graph, which picks the parser and decoders it wants. Two graphs per input: the sound
// decoding of the last converter method (memory reader, decoder, sample grabber, null renderer,
// run to the end), and a movie graph (memory reader into the movie renderer) cued on its first
// frame. Both must fail cleanly or finish, and leave nothing allocated.
#include "core/file_layer.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "sound/memory_source_filter.h"
#include "movie_graph_fuzz.h"
#include "platform/testing_dshow.h"
#include "sound/sound_converter.h"
#include "sound_fuzz.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void DecodeSound(const uint8_t* data, size_t size) {
    MemoryConverter m(data, size);
    if (!m.HasStream()) return;
    SoundConverter& c = m.c;
    if (ConvertMp3ToPcm(&c) == 0) {
        Check(c.method == ConverterMethod_DecodedPcm);
        Check(c.pcm.size <= c.pcm.capacity);
        Check(c.format.nBlockAlign != 0 && c.pcm.size % c.format.nBlockAlign == 0);
        FreeTrackedMemory(c.pcm.block);
    } else {
        Check(c.pcm.block == nullptr);
    }
}

// The movie's pictures only: its sound would go to the sound device, which is not what is fuzzed.
void CueMovie(const uint8_t* data, size_t size) {
    D_CMemStream* stream = CreateMemStream(data, DWORD(size), 0, 0xFFFFFFFF);
    if (!stream) return;
    SetDShowNoAudioDevice(true);
    CMediaType offered;
    offered.majortype = MEDIATYPE_Stream;
    HRESULT hr = S_OK;
    D_CMemReader* reader = CreateMemReader(stream, &offered, &hr);
    if (reader) {
        reader->AddRef(); // the graph's reference goes with the graph, this one here
        CueMovieGraph([&](IGraphBuilder* graph) {
            return graph->AddFilter(reader, u"MemFile") == S_OK &&
                   SUCCEEDED(graph->Render(reader->GetPin(0)));
        });
        reader->Release();
    }
    DeleteMemStream(stream);
    SetDShowNoAudioDevice(false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_logState.logOff = 1;
    if (size == 0 || size > (1u << 20)) return 0;
    static bool started = [] { return CoInitialize(nullptr) >= 0; }();
    if (!started) return 0;
    const int32_t blocks = GetTrackedMemoryTotals().blockCount;
    DecodeSound(data, size);
    CueMovie(data, size);
    Check(GetTrackedMemoryTotals().blockCount == blocks);
    return 0;
}
