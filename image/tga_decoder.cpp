/*
 * Decodes a Truevision TGA picture from a decoder stream into a pixel buffer that runs top row
 * first and left to right. DecodeTgaStream checks the 18-byte header and reads the palette of
 * colour-mapped pictures. It then reads raw or run-length pixels (through DecodeTgaRle), expands
 * palette indexes, and turns rows or columns as the descriptor asks. Each Buffer frees its bytes
 * when it goes out of scope unless Release hands them on, so early returns free what was
 * allocated.
 */
#include <cstring>

#include "core/tracked_memory.h"
#include "image/decoder_log.h"
#include "image/decoder_reader.h"
#include "image/image_decode.h"
#include "image/image_size.h"

namespace {

const char kTga[] = "TGA";

// Owns one tracked allocation; the destructor frees it unless Release has passed it on.
struct Buffer {
    uint8_t* bytes = nullptr;
    ~Buffer() { FreeTrackedMemory(bytes); }
    bool Allocate(uint64_t n) {
        // The size is checked before the cast to 32 bits, so an oversized product is refused
        // rather than truncated.
        if (!FitsImageBuffer(n)) return false;
        bytes = (uint8_t*)TRACKED_ALLOC((uint32_t)n);
        return bytes != nullptr;
    }
    uint8_t* Release() {
        uint8_t* b = bytes;
        bytes = nullptr;
        return b;
    }
};

int Fail(const char* reason) {
    LogBadPicture(kTga, reason);
    return -1;
}

// Packets: a header byte, then one value repeated or (h & 0x7F) + 1 values; stops after `count` values.
// False when the data end first.
bool DecodeTgaRle(const uint8_t* data, uint64_t size, uint32_t valueBytes, uint8_t* out, uint64_t count) {
    uint64_t p = 0, produced = 0;
    while (produced < count) {
        if (p >= size) return false;
        const uint8_t h = data[p++];
        // Example: header 0x83 is a run that writes one value 4 times; header 0x02 is a literal
        // packet of 3 values copied as stored.
        const uint64_t wanted = (uint64_t)(h & 0x7F) + 1;
        const uint64_t n =
            wanted < count - produced ? wanted : count - produced; // the last packet is clipped
        if (h & 0x80) {
            if (p + valueBytes > size) return false;
            for (uint64_t i = 0; i < n; i++)
                std::memcpy(out + (produced + i) * valueBytes, data + p, valueBytes);
            p += valueBytes;
        } else {
            // Only the clipped number of literal values must be present, so stored values past the
            // image's end are never read.
            if (p + n * valueBytes > size) return false;
            std::memcpy(out + produced * valueBytes, data + p, n * valueBytes);
            p += n * valueBytes;
        }
        produced += n;
    }
    return true;
}

} // namespace

int DecodeTgaStream(DecoderStream* stream, LoadedImage* out) {
    DecoderReader in(stream);
    bool footer = false;
    // The 26-byte footer counts only when the signature sits at offset 8 and the first four bytes
    // are zero; it is then kept out of the run-length data.
    if (in.size >= 18 + 26) {
        uint8_t tail[26];
        if (in.Seek(in.size - 26) && in.Read(tail, 26))
            footer = std::memcmp(tail + 8, "TRUEVISION-XFILE", 16) == 0 && ReadLe32(tail) == 0;
    }
    if (!in.Seek(0)) return -1;
    uint8_t h[18];
    if (!in.Read(h, 18)) return -1;
    const uint32_t idLength = h[0], mapType = h[1], type = h[2];
    const uint32_t mapFirst = ReadLe16(h + 3), mapLength = ReadLe16(h + 5), mapEntryBits = h[7];
    const uint32_t width = ReadLe16(h + 12), height = ReadLe16(h + 14), pixelBits = h[16], descriptor = h[17];
    // Only colour-mapped (1, 9) and true-colour (2, 10) types, raw or run-length, pass. Other
    // types, a nonzero origin or a side over 8192 return -1 without a log line.
    if (type != 1 && type != 2 && type != 9 && type != 10) return -1;
    if (ReadLe16(h + 8) != 0 || ReadLe16(h + 10) != 0 || width > 8192 || height > 8192) return -1;
    const bool mapped = type == 1 || type == 9;
    uint32_t depth = mapped ? mapEntryBits : pixelBits;
    // 15-bit values are stored in two bytes, so they decode as 16-bit.
    if (depth == 15) depth = 16;
    if (depth != 16 && depth != 24 && depth != 32) return -1;
    if (width == 0 || height == 0) return Fail("画像のサイズが不正です");
    if (mapped && pixelBits != 8) return Fail("色番号が８ビットではありません");
    if (!in.Skip(idLength)) return Fail("ヘッダーが途中で切れています");

    const uint32_t bytes = depth / 8;
    const uint32_t mapEntryBytes = (mapEntryBits + 7) / 8;
    uint8_t map[256 * 4] = {};
    if (mapped) {
        // Entries land at their own index: for example, first 16 with length 240 fills slots 16 to
        // 255.
        if (mapFirst + mapLength > 256) return Fail("カラーマップが２５６色を超えています");
        if (mapEntryBytes != bytes) return Fail("カラーマップの形式が不正です");
        if (!in.Read(map + mapFirst * bytes, (uint64_t)mapLength * bytes))
            return Fail("カラーマップが途中で切れています");
    } else if (mapType != 0 && !in.Skip((uint64_t)mapLength * mapEntryBytes)) {
        return Fail("カラーマップが途中で切れています");
    }

    const uint64_t count = (uint64_t)width * height;
    const uint32_t valueBytes = mapped ? 1 : bytes;
    Buffer decoded;
    if (!decoded.Allocate(count * valueBytes)) return Fail("画像のサイズが不正です");
    if (type == 1 || type == 2) {
        if (!in.Read(decoded.bytes, count * valueBytes)) return Fail("画素データが途中で切れています");
    } else {
        // The run-length data are everything up to the footer, or up to the end of the stream.
        int64_t rleSize = in.Remaining() - (footer ? 26 : 0);
        if (rleSize < 0) rleSize = 0;
        Buffer rle;
        if (!rle.Allocate((uint64_t)rleSize) || !in.Read(rle.bytes, (uint64_t)rleSize)) return -1;
        if (!DecodeTgaRle(rle.bytes, (uint64_t)rleSize, valueBytes, decoded.bytes, count))
            return Fail("ランレングスのデータが画像の外に出ているか途中で切れています");
    }

    Buffer pixels;
    if (mapped) {
        // The map is zero-filled: indexes outside the stored entries draw black.
        if (!pixels.Allocate(count * bytes)) return -1;
        for (uint64_t i = 0; i < count; i++)
            std::memcpy(pixels.bytes + i * bytes, map + decoded.bytes[i] * bytes, bytes);
    } else {
        pixels.bytes = decoded.Release();
    }

    const uint32_t pitch = width * bytes;
    // Descriptor bit 5 clear means rows are stored bottom first, and bit 4 set means each row runs
    // right to left; the output is turned to top first, left to right.
    const bool bottomUp = (descriptor & 0x20) == 0, rightToLeft = (descriptor & 0x10) != 0;
    if (bottomUp || rightToLeft) {
        Buffer turned;
        if (!turned.Allocate((uint64_t)pitch * height)) return -1;
        for (uint32_t y = 0; y < height; y++) {
            const uint8_t* src = pixels.bytes + (size_t)(bottomUp ? height - 1 - y : y) * pitch;
            uint8_t* dst = turned.bytes + (size_t)y * pitch;
            if (!rightToLeft)
                std::memcpy(dst, src, pitch);
            else
                for (uint32_t x = 0; x < width; x++)
                    std::memcpy(dst + x * bytes, src + (width - 1 - x) * bytes, bytes);
        }
        FreeTrackedMemory(pixels.Release());
        pixels.bytes = turned.Release();
    }

    ColorFormat& f = out->colorFormat;
    if (depth == 16) {
        // Five bits each for red, green and blue with no alpha mask, so the top bit is ignored.
        BuildColorFormatFromMasks(&f, 16, 0x7C00, 0x3E0, 0x1F, 0);
    } else if (depth == 24) {
        SetFormatR8G8B8(&f);
    } else {
        SetFormatA8R8G8B8(&f);
    }
    out->width = width;
    out->height = height;
    out->pitch = pitch;
    out->pixels = pixels.Release();
    return 0;
}
