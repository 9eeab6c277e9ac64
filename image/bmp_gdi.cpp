#include "image/bmp_gdi.h"

#include "core/log.h"
#include "core/tracked_memory.h"
#include "image/decoder_reader.h"
#include "image/image_size.h"

namespace {

struct MaskChannel {
    uint32_t mask = 0;
    int shift = 0, width = 0;
    explicit MaskChannel(uint32_t m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1))
            shift++;
        while (shift + width < 32 && ((m >> (shift + width)) & 1))
            width++;
    }
    // The channel widened (or narrowed) to 8 bits, low bits repeated from the top.
    uint8_t Get(uint32_t pixel) const {
        if (width == 0) return 0;
        uint32_t v = (pixel & mask) >> shift;
        if (width >= 8) return (uint8_t)(v >> (width - 8));
        uint32_t out = v << (8 - width);
        for (int s = width; s < 8; s *= 2)
            out |= out >> s;
        return (uint8_t)out;
    }
};

} // namespace

void* ConvertBmpThroughGdi(const BmpHeaderBlock* block, const uint8_t* data, uint32_t width, uint32_t height,
                           uint32_t* pitchOut) {
    const uint8_t* info = block->bytes;
    const bool bottomUp = (int32_t)ReadLe32(info + 8) > 0;
    const uint32_t bits = ReadLe16(info + 14), compression = ReadLe32(info + 16);
    const uint64_t pitch = ((uint64_t)width * 3 + 3) / 4 * 4;
    const uint64_t stride = (((uint64_t)bits * width + 7) / 8 + 3) / 4 * 4;
    uint8_t* out = nullptr;
    if (FitsImageBuffer(pitch * height))
        out = (uint8_t*)AllocTrackedMemoryZeroed((uint32_t)(pitch * height), "", 0);
    if (!out) {
        AppendLogText("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
        return nullptr;
    }
    uint32_t masks[3];
    if (compression == 3) {
        masks[0] = ReadLe32(info + 40);
        masks[1] = ReadLe32(info + 44);
        masks[2] = ReadLe32(info + 48);
    } else if (bits == 16) {
        masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
    } else {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
    const MaskChannel red(masks[0]), green(masks[1]), blue(masks[2]);
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t* src = data + (size_t)(bottomUp ? height - 1 - y : y) * stride;
        uint8_t* dst = out + (size_t)y * pitch;
        for (uint32_t x = 0; x < width; x++, dst += 3) {
            if (bits == 1) {
                const uint8_t* e = info + 40 + 4 * ((src[x / 8] >> (7 - (x & 7))) & 1);
                dst[0] = e[0], dst[1] = e[1], dst[2] = e[2];
                continue;
            }
            uint32_t pixel = bits == 16 ? ReadLe16(src + 2 * x) : ReadLe32(src + 4 * x);
            dst[0] = blue.Get(pixel), dst[1] = green.Get(pixel), dst[2] = red.Get(pixel);
        }
    }
    *pitchOut = (uint32_t)pitch;
    return out;
}
