// Fuzzes the Theora movie reader over a file image in memory: the open (headers, page index, the
// first frame), then advancing across the end, a seek back and delivery of each frame.
#include "core/log.h"
#include "movie/theora_decoder.h"
#include "movie/theora_frames.h"
#include "tests/support/memory_file_table.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_logState.logOff = 1;
    if (size > (1u << 20)) return 0;
    MemoryFile file{std::vector<uint8_t>(data, data + size)};
    TheoraDecoder* d = OpenTheoraMovie(MemoryFileTable(), file.Handle(), 3);
    if (!d) return 0;
    for (int step : {1, 2, 5}) {
        AdvanceTheoraMovie(d, step);
        DeliverTheoraFrame(d, 1, 0);
    }
    SeekTheoraMovie(d, 0);
    DeliverTheoraFrame(d, 1, 0);
    CloseTheoraMovie(d);
    return 0;
}
