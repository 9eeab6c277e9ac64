// Fuzzes pictures as files: the decoder dispatch (content sniffing and decoder order over the file
// layer), the alpha companion file beside a picture, the same pair handed over from memory, and
// graphs loaded from a file through the engine on its software path, with the movie fall-back for
// a file that no picture decoder takes. The input: a flag byte (bit 0: mirrored; bits 1-2: which
// file name; bit 3: also load it as a graph; bits 4-7: the picture's length, low four bits), two
// bytes giving the rest of the picture's length, the picture, then the companion's bytes.
#include "core/log.h"
#include "core/tracked_memory.h"
#include "graphics/graph.h"
#include "image/image_decode.h"
#include "tests/support/path_frames.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

bool Start() {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::string why;
    if (!StartOnPath(DrawPath::Software, 16, &why)) return false;
    g_logState.logOff = 1;
    return true;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started || size < 3 || size > (1u << 20)) return 0;
    const int flags = data[0];
    const size_t pictureSize = std::min<size_t>(size_t(data[1] | data[2] << 8) << 4 | (flags >> 4), size - 3);
    const uint8_t* picture = data + 3;
    const uint8_t* companion = picture + pictureSize;
    const size_t companionSize = size - 3 - pictureSize;
    // Names that put the companion beside the picture in different ways (Shift-JIS included).
    static const char* const names[] = {"pic.dat", "./pic.v2.png", "\x83\x73\x83\x4E.bmp", "noext"};
    static const char* const companions[] = {"pic_a.dat", "./pic_a.v2.png", "\x83\x73\x83\x4E_a.bmp",
                                             "noext_a"};
    const char* name = names[(flags >> 1) & 3];
    if (!WriteFile(name, picture, pictureSize) ||
        !WriteFile(companions[(flags >> 1) & 3], companion, companionSize))
        return 0;
    const int mirror = flags & 1;
    const int32_t blocks = GetTrackedMemoryTotals().blockCount;

    LoadedImage image{}, alpha{};
    int loaded = LoadImageWithAlpha(name, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, mirror);
    if (loaded >= 0) {
        Check(image.pixels != nullptr && image.width > 0 && image.height > 0);
        FreeLoadedImage(&image);
        if (loaded == 0) FreeLoadedImage(&alpha);
    }
    loaded = LoadImageWithAlpha(nullptr, picture, (uint32_t)pictureSize, 1, companion,
                                (uint32_t)companionSize, 1, &image, &alpha, mirror);
    if (loaded >= 0) {
        FreeLoadedImage(&image);
        if (loaded == 0) FreeLoadedImage(&alpha);
    }
    Check(GetTrackedMemoryTotals().blockCount == blocks);

    if (flags & 8) {
        const GraphHandle graph = LoadGraphFromFile(name, 1, mirror, 0);
        if (graph != -1) Check(ReleaseGraph(graph) == 0);
    }
    std::remove(name);
    std::remove(companions[(flags >> 1) & 3]);
    return 0;
}
