#include <cstring>

#include "core/tracked_memory.h"
#include "image/decoder_log.h"
#include "image/decoder_reader.h"
#include "image/image_decode.h"
#include "image/image_size.h"

namespace {

const char kDds[] = "DDS";

struct DdsFormat {
    int32_t format;
    int bits;
    uint32_t red, green, blue, alpha;
};

// Direct3D format numbers that may stand in the FourCC field.
const DdsFormat DdsFormatTable[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {23, 16, 0xF800, 0x7E0, 0x1F, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {27, 8, 0xE0, 0x1C, 0x3, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {30, 16, 0xF00, 0xF0, 0xF, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {-1, 0, 0, 0, 0, 0},
};

const DdsFormat* FindDdsFormat(uint32_t fourCC) {
    for (const DdsFormat* f = DdsFormatTable; f->format != -1; f++)
        if ((uint32_t)f->format == fourCC) return f;
    return nullptr;
}

int Fail(const char* reason) {
    LogBadPicture(kDds, reason);
    return -1;
}

inline uint32_t LevelSide(uint32_t side, uint32_t level) {
    uint32_t s = level < 32 ? side >> level : 0;
    return s ? s : 1;
}

// One-byte pixels with alpha as A8R8G8B8: the top level (rows `pitch` apart) and the further levels
// (packed) keep their order; channels absent from the format read as 0, so alpha alone is over black.
uint8_t* ExpandToArgb(const uint8_t* bytes, uint32_t pitch, uint32_t width, uint32_t height, uint32_t levels,
                      const ColorFormat& format) {
    uint32_t argb[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r, g, b, a;
        DecodePixelChannels(&format, i, &r, &g, &b, &a);
        argb[i] = a << 24 | r << 16 | g << 8 | b;
    }
    uint64_t count = (uint64_t)width * height;
    for (uint32_t i = 1; i < levels; i++)
        count += (uint64_t)LevelSide(width, i) * LevelSide(height, i);
    if (!FitsImageBuffer(count * 4)) return nullptr;
    auto* out = (uint32_t*)TRACKED_ALLOC((uint32_t)(count * 4));
    if (!out) return nullptr;
    uint32_t* to = out;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            *to++ = argb[bytes[(size_t)y * pitch + x]];
    const uint8_t* from = bytes + (size_t)pitch * height;
    for (uint64_t n = (uint64_t)(to - out); n < count; n++)
        *to++ = argb[*from++];
    return (uint8_t*)out;
}

} // namespace

int DecodeDdsStream(DecoderStream* stream, LoadedImage* out) {
    DecoderReader in(stream);
    uint8_t magic[4];
    if (!in.Read(magic, 4) || std::memcmp(magic, "DDS", 3) != 0) return -1;
    uint8_t h[124];
    if (!in.Read(h, 124)) return Fail("ヘッダーが途中で切れています");
    const uint32_t flags = ReadLe32(h + 4), height = ReadLe32(h + 8), width = ReadLe32(h + 12);
    const uint32_t pitchField = ReadLe32(h + 16), mipField = ReadLe32(h + 24);
    const uint32_t pf = ReadLe32(h + 76), fourCC = ReadLe32(h + 80), rgbBits = ReadLe32(h + 84);
    const uint32_t masks[4] = {ReadLe32(h + 88), ReadLe32(h + 92), ReadLe32(h + 96), ReadLe32(h + 100)};
    const uint32_t caps = ReadLe32(h + 104);

    ColorFormat& f = out->colorFormat;
    uint32_t dxt = 0;
    const uint32_t digit = fourCC >> 24;
    if ((pf & 4) && (fourCC & 0xFFFFFF) == 0x545844 && digit >= '1' && digit <= '5') { // "DXT1".."DXT5"
        dxt = digit - '0';
        std::memset(&f, 0, sizeof f);
        BuildColorFormatFromMasks(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    } else if (pf & 4) {
        const DdsFormat* table = FindDdsFormat(fourCC);
        if (!table) return Fail("対応していない形式です");
        BuildColorFormatFromMasks(&f, table->bits, table->red, table->green, table->blue, table->alpha);
    } else {
        // Masks describe the pixels. With the RGB flag the alpha mask counts only when alpha pixels are
        // announced (RGB alone is an opaque picture); without it (luminance, alpha only) all four count.
        const uint32_t used = rgbBits >= 32 ? 0xFFFFFFFFu : (1u << rgbBits) - 1;
        const uint32_t alphaMask = (pf & 0x40) && !(pf & 1) ? 0 : masks[3];
        if ((rgbBits != 8 && rgbBits != 16 && rgbBits != 24 && rgbBits != 32) ||
            ((masks[0] | masks[1] | masks[2] | alphaMask) & ~used) != 0)
            return Fail("画素の形式が不正です");
        // A luminance picture keeps its one mask in the red field: that value is grey, all three channels.
        const bool luminance = (pf & 0x20000) != 0;
        const uint32_t green = luminance ? masks[0] : masks[1], blue = luminance ? masks[0] : masks[2];
        BuildColorFormatFromMasks(&f, (int)rgbBits, masks[0], green, blue, alphaMask);
    }

    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
        return Fail("画像のサイズが不正です");
    uint32_t levels = 0;
    if ((flags & 0x20000) && (caps & 0x400000) && (caps & 0x8)) levels = mipField;
    if (levels > 32) return Fail("ミップマップの数が不正です");

    // Levels are stored one after another, each level half the size of the one before.
    uint64_t total = 0;
    uint32_t pitch = 0;
    if (dxt) {
        for (uint32_t i = 0; i < (levels > 1 ? levels : 1); i++)
            total += DxtLevelBytes(LevelSide(width, i), LevelSide(height, i), dxt);
    } else {
        const uint64_t rowBytes = (uint64_t)f.bytesPerPixel * width;
        const uint64_t pitch64 = (flags & 8) ? pitchField : rowBytes;
        if (pitch64 < rowBytes || !FitsImageBuffer(pitch64)) return Fail("ピッチが不正です");
        pitch = (uint32_t)pitch64;
        total = pitch64 * height;
        for (uint32_t i = 1; i < levels; i++)
            total += (uint64_t)f.bytesPerPixel * LevelSide(width, i) * LevelSide(height, i);
    }
    if (!FitsImageBuffer(total)) return Fail("画像のサイズが不正です");
    if ((uint64_t)in.Remaining() < total) return Fail("画素データが途中で切れています");
    uint8_t* pixels = (uint8_t*)TRACKED_ALLOC((uint32_t)total);
    if (!pixels) return -1;
    if (!in.Read(pixels, total)) {
        FreeTrackedMemory(pixels);
        return -1;
    }
    if (dxt) {
        f.dxtCode = dxt;
        f.bitDepth = dxt == 1 ? 4 : 8;
    } else if (f.bytesPerPixel == 1 && f.alphaWidth != 0) {
        // One-byte pixels are palette indexes, and a palette has no alpha: pictures whose byte carries
        // alpha (alpha only, luminance with alpha) become 32-bit pixels, each level in turn.
        uint8_t* wide = ExpandToArgb(pixels, pitch, width, height, levels, f);
        FreeTrackedMemory(pixels);
        if (!wide) return -1;
        pixels = wide;
        pitch = width * 4;
        SetFormatA8R8G8B8(&f);
    } else if (f.bytesPerPixel == 1) {
        // One-byte pixels are read as palette indexes: give every value its colour.
        ColorFormat packed = f;
        SetFormatPalette8(&f);
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t r, g, b;
            DecodePixelChannels(&packed, i, &r, &g, &b, nullptr);
            f.palette[i] = {(uint8_t)b, (uint8_t)g, (uint8_t)r, 0};
        }
    }
    out->width = width;
    out->height = height;
    out->pitch = pitch;
    out->pixels = pixels;
    out->mipCount = levels;
    return 0;
}
