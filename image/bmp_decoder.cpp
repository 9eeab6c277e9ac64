/*
 * Decodes a Windows BMP stream into a LoadedImage. The headers are checked and copied, with the
 * colour table or masks, into a BmpHeaderBlock. Everything from the pixel offset to the end of the
 * stream is then read into one buffer. Run-length and plain 4-bit data become one byte per pixel,
 * 8- and 24-bit rows are only put top-down, and every other variant goes through
 * ConvertBmpThroughGdi. Each failure returns -1, most of them logged through Fail.
 */
#include <cstring>

#include "core/tracked_memory.h"
#include "image/bmp_gdi.h"
#include "image/decoder_log.h"
#include "image/decoder_reader.h"
#include "image/image_decode.h"
#include "image/image_size.h"

namespace {

const char kBmp[] = "BMP";

// Owns the raw pixel data and frees it when the decoder returns, unless the pointer is taken and
// cleared first.
struct BmpData {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ~BmpData() { FreeTrackedMemory(bytes); }
};

// Write position of the run-length decoder; At maps row from the bottom of the buffer unless the
// rows are top-down.
struct RleTarget {
    uint8_t* pixels;
    uint32_t pitch;
    int32_t width, rows;    // width: the row as stored, padding included
    int32_t x = 0, row = 0; // row counts from the first written row
    bool topDown = false;
    uint8_t* At() { return pixels + (size_t)(topDown ? row : rows - 1 - row) * pitch + x; }
};

// Run-length data of 4 or 8 bits per pixel into one byte per pixel; false for data that leave the image.
bool DecodeRle(const uint8_t* data, uint32_t size, int bits, RleTarget& t) {
    uint32_t p = 0;
    while (p + 2 <= size) {
        uint32_t n = data[p], b = data[p + 1];
        p += 2;
        if (n > 0) {
            // A run is checked to fit the current row before any byte is written, so a bad run
            // fails instead of writing past the buffer.
            if (t.row >= t.rows || t.x + (int32_t)n > t.width) return false;
            for (uint32_t i = 0; i < n; i++, t.x++)
                *t.At() = bits == 8 ? (uint8_t)b : (uint8_t)((i & 1) ? (b & 15) : (b >> 4));
            continue;
        }
        // A zero count starts an escape: 0 ends the line, 1 ends the bitmap, 2 moves by the next
        // two bytes, and 3 or more is that many literal pixels.
        if (b == 0) {
            t.x = 0;
            t.row++;
        } else if (b == 1) {
            return true;
        } else if (b == 2) {
            if (p + 2 > size) return false;
            t.x += data[p];
            t.row += data[p + 1];
            p += 2;
            if (t.x > t.width || t.row > t.rows) return false;
        } else {
            // Literal 4-bit pixels pack two per byte, so 5 pixels take 3 bytes.
            uint32_t bytes = bits == 8 ? b : (b + 1) / 2;
            if (p + bytes > size || t.row >= t.rows || t.x + (int32_t)b > t.width) return false;
            for (uint32_t i = 0; i < b; i++, t.x++)
                *t.At() = bits == 8 ? data[p + i]
                                    : (uint8_t)((i & 1) ? (data[p + i / 2] & 15) : (data[p + i / 2] >> 4));
            // Literal data are padded to an even length: 3 bytes advance p by 4.
            p += (bytes + 1) & ~1u;
        }
    }
    return false; // the data ended before the end-of-bitmap code
}

// Three masks, each a non-empty run of bits inside the pixel, none sharing a bit.
bool BitFieldsValid(const uint8_t* masks, uint32_t bitCount) {
    const uint32_t pixelBits = bitCount >= 32 ? 0xFFFFFFFFu : (1u << bitCount) - 1;
    uint32_t seen = 0;
    for (int i = 0; i < 3; i++) {
        const uint32_t m = ReadLe32(masks + 4 * i);
        if (m == 0 || (m & ~pixelBits) != 0 || (m & seen) != 0) return false;
        const uint32_t low = m & (~m + 1);
        // Adding the lowest set bit clears a single run. 0xF0 + 0x10 = 0x100 shares no bit with
        // 0xF0, but 0xB0 + 0x10 = 0xC0 still shares 0x80 with 0xB0, so 0xB0 fails.
        if (((m + low) & m) != 0) return false; // not one run
        seen |= m;
    }
    return true;
}

int Fail(const char* reason) {
    LogBadPicture(kBmp, reason);
    return -1;
}

} // namespace

int DecodeBmpStream(DecoderStream* stream, LoadedImage* out) {
    DecoderReader in(stream);
    uint8_t fileHeader[14];
    if (!in.Read(fileHeader, 14) || fileHeader[0] != 'B' || fileHeader[1] != 'M') return -1;

    // The header block handed to GDI: a 40-byte info header, then masks or up to 256 colour entries.
    BmpHeaderBlock block;
    std::memset(&block, 0, sizeof block);
    uint8_t* info = block.bytes;
    if (!in.Read(info, 40)) return Fail("ヘッダーが途中で切れています");
    const uint32_t headerSize = ReadLe32(info);
    const int32_t widthField = (int32_t)ReadLe32(info + 4);
    const int32_t heightField = (int32_t)ReadLe32(info + 8);
    const uint32_t bitCount = ReadLe16(info + 14);
    const uint32_t compression = ReadLe32(info + 16);
    const uint32_t colorsUsed = ReadLe32(info + 32);
    const uint32_t dataOffset = ReadLe32(fileHeader + 10);

    if (headerSize < 40) return Fail("対応していない形式のヘッダーです");
    // INT32_MIN is refused because negating it overflows; a negative height means the rows are
    // stored top-down.
    if (widthField < 1 || heightField == 0 || heightField == INT32_MIN ||
        (uint32_t)widthField > kMaxImageSide ||
        (uint32_t)(heightField < 0 ? -heightField : heightField) > kMaxImageSide)
        return Fail("画像のサイズが不正です");
    const uint32_t width = (uint32_t)widthField;
    const uint32_t height = (uint32_t)(heightField < 0 ? -heightField : heightField);
    const bool bitsOk =
        bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
    const bool compressionOk = compression == 0 || (compression == 1 && bitCount == 8) ||
                               (compression == 2 && bitCount == 4) ||
                               (compression == 3 && (bitCount == 16 || bitCount == 32));
    if (!bitsOk || !compressionOk) return Fail("対応していない色数か圧縮形式です");

    // Colour table after the header as its size says; masks right after the first 40 bytes. The block is
    // zero-filled, so indexes past the entries the file holds draw black.
    uint32_t entries = 0;
    if (bitCount <= 8) {
        uint32_t wanted = 1u << bitCount;
        // colorsUsed can only shorten the table: 4 bits with colorsUsed 10 asks for 10 entries,
        // and colorsUsed 0 or 20 asks for 16.
        if (colorsUsed != 0 && colorsUsed < wanted) wanted = colorsUsed;
        uint64_t tableStart = 14 + (uint64_t)headerSize;
        // When the data offset does not lie past the table start, the table runs to the end of the
        // stream, and only the whole 4-byte entries that fit are read.
        uint64_t tableEnd = dataOffset > tableStart ? dataOffset : in.size;
        uint64_t available = tableEnd > tableStart ? (tableEnd - tableStart) / 4 : 0;
        entries = (uint32_t)(available < wanted ? available : wanted);
        if (entries == 0 || !in.Seek((int64_t)tableStart) || !in.Read(info + 40, (uint64_t)entries * 4))
            return Fail("カラーテーブルがありません");
    } else if (compression == 3) {
        // The masks are read at 54, right after the first 40 header bytes, whatever the header
        // size says.
        if (!in.Seek(54) || !in.Read(info + 40, 12)) return Fail("ビットフィールドがありません");
        if (!BitFieldsValid(info + 40, bitCount)) return Fail("ビットフィールドが不正です");
    }
    info[0] = 40; // the block holds a 40-byte header followed by its table
    info[1] = info[2] = info[3] = 0;
    // Offset 32 is the colours-used field; zero makes the table count as the full 2^bitCount
    // entries, which the zero-filled block provides.
    std::memset(info + 32, 0, 4);

    // Everything from the pixel data to the end of the file.
    if (dataOffset >= in.size || !in.Seek(dataOffset)) return Fail("画素データがありません");
    BmpData data;
    data.size = (uint32_t)(in.size - dataOffset);
    data.bytes = (uint8_t*)TRACKED_ALLOC(data.size);
    if (!data.bytes || !in.Read(data.bytes, data.size)) return -1;
    // Rows are padded to 4 bytes: width 10 at 24 bits is 30 bytes, stored as 32.
    const uint64_t stride = (((uint64_t)bitCount * width + 7) / 8 + 3) / 4 * 4;

    ColorFormat& f = out->colorFormat;
    auto setPalette = [&](int count) {
        SetFormatPalette8(&f);
        std::memset(f.palette, 0, sizeof f.palette);
        for (int i = 0; i < count; i++) {
            const uint8_t* e = info + 40 + 4 * i;
            // Each file entry is stored blue, green, red, spare, the same order as
            // ColorPaletteEntry; entries past count stay black.
            f.palette[i] = {e[0], e[1], e[2], 0};
        }
    };

    if (compression == 1 || compression == 2 || (compression == 0 && bitCount == 4)) {
        const uint32_t pitch = compression == 1 ? (uint32_t)stride : (width + 3) / 4 * 4;
        const uint64_t bytes = (uint64_t)pitch * height;
        if (!FitsImageBuffer(bytes)) return Fail("画像のサイズが不正です");
        // Zero-filled, so pixels that the run-length codes skip keep index 0.
        uint8_t* pixels = (uint8_t*)TRACKED_ALLOC_ZEROED((uint32_t)bytes);
        if (!pixels) return -1;
        bool ok;
        if (compression == 0) {
            ok = stride * height <= data.size;
            for (uint32_t y = 0; ok && y < height; y++) {
                // A positive height stores the bottom row first, so output row y reads stored row
                // height - 1 - y.
                const uint8_t* src = data.bytes + (heightField > 0 ? height - 1 - y : y) * stride;
                for (uint32_t x = 0; x < width; x++)
                    pixels[(size_t)y * pitch + x] = (x & 1) ? (src[x / 2] & 15) : (src[x / 2] >> 4);
            }
            if (!ok) {
                FreeTrackedMemory(pixels);
                return Fail("画素データが途中で切れています");
            }
        } else {
            // The row width given to the decoder is the pitch, so runs may write into the padding
            // columns.
            RleTarget t{pixels, pitch, (int32_t)pitch, (int32_t)height};
            t.topDown = heightField < 0;
            ok = DecodeRle(data.bytes, data.size, compression == 1 ? 8 : 4, t);
            if (!ok) {
                FreeTrackedMemory(pixels);
                return Fail("ランレングスのデータが画像の外に出ているか途中で切れています");
            }
        }
        setPalette(bitCount == 8 ? 256 : 16);
        out->pixels = pixels;
        out->pitch = pitch;
    } else if (compression == 0 && (bitCount == 8 || bitCount == 24)) {
        const uint64_t bytes = stride * height;
        if (!FitsImageBuffer(bytes)) return Fail("画像のサイズが不正です");
        if (bytes > data.size) return Fail("画素データが途中で切れています");
        // Bottom-up rows are copied in reverse into a new buffer. Top-down rows are handed over as
        // read, and clearing data.bytes keeps BmpData from freeing them.
        if (heightField > 0) {
            uint8_t* pixels = (uint8_t*)TRACKED_ALLOC((uint32_t)bytes);
            if (!pixels) return -1;
            for (uint32_t y = 0; y < height; y++)
                std::memcpy(pixels + y * stride, data.bytes + (height - 1 - y) * stride, stride);
            out->pixels = pixels;
        } else {
            out->pixels = data.bytes;
            data.bytes = nullptr;
        }
        out->pitch = (uint32_t)stride;
        if (bitCount == 8)
            setPalette(256);
        else
            SetFormatR8G8B8(&f);
    } else {
        if (stride * height > data.size) return Fail("画素データが途中で切れています");
        uint32_t pitch = 0;
        void* pixels = ConvertBmpThroughGdi(&block, data.bytes, width, height, &pitch);
        if (!pixels) return -1;
        out->pixels = pixels;
        out->pitch = pitch;
        SetFormatR8G8B8(&f);
    }
    out->width = width;
    out->height = height;
    return 0;
}
