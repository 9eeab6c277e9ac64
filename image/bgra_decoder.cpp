/*
 * Decodes a stream tagged "BGRA" into a tracked A8R8G8B8 buffer with a pitch of width * 4. After
 * the tag, the 16-byte header holds a channel word, the width and the height, all little-endian.
 * Pixels of 4 bytes are read straight in, and pixels of 8 bytes are narrowed one row at a time.
 * Returns 0, or -1 with out left unset.
 */
#include <cstring>

#include "core/tracked_memory.h"
#include "image/decoder_log.h"
#include "image/decoder_reader.h"
#include "image/image_decode.h"
#include "image/image_size.h"

int DecodeBgraStream(DecoderStream* stream, LoadedImage* out) {
    DecoderReader in(stream);
    uint8_t header[16];
    if (!in.Read(header, 16) || std::memcmp(header, "BGRA", 4) != 0) return -1;
    const uint32_t channels = ReadLe32(header + 4);
    // Only these two channel words pass, and the line after next maps them to 4 or 8 source bytes
    // per pixel.
    if (channels != 0x08080808 && channels != 0x10101010) return -1;
    const uint32_t width = ReadLe32(header + 8), height = ReadLe32(header + 12);
    const uint32_t sourceBytes = channels == 0x08080808 ? 4 : 8;
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) {
        LogBadPicture("BGRA", "画像のサイズが不正です");
        return -1;
    }
    const uint64_t bytes = (uint64_t)width * height * 4;
    // The input must hold every source byte before anything is allocated: a 3 x 2 image of 8-byte
    // pixels needs 48.
    if (!FitsImageBuffer(bytes) || (uint64_t)in.Remaining() < (uint64_t)width * height * sourceBytes) {
        LogBadPicture("BGRA", "画素データが途中で切れています");
        return -1;
    }
    uint8_t* pixels = (uint8_t*)TRACKED_ALLOC((uint32_t)bytes);
    if (!pixels) return -1;
    bool ok = true;
    if (sourceBytes == 4) {
        ok = in.Read(pixels, bytes);
    } else {
        uint8_t* row = (uint8_t*)TRACKED_ALLOC(width * 8);
        ok = row != nullptr;
        for (uint32_t y = 0; ok && y < height; y++) {
            ok = in.Read(row, (uint64_t)width * 8);
            uint8_t* dst = pixels + (size_t)y * width * 4;
            // Each channel keeps the high byte of its little-endian 16-bit value.
            for (uint32_t x = 0; ok && x < width * 4; x++)
                dst[x] = row[2 * x + 1];
        }
        FreeTrackedMemory(row);
    }
    if (!ok) {
        FreeTrackedMemory(pixels);
        return -1;
    }
    ColorFormat& f = out->colorFormat;
    SetFormatA8R8G8B8(&f);
    out->width = width;
    out->height = height;
    out->pitch = width * 4;
    out->pixels = pixels;
    return 0;
}
