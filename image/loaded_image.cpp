/*
 * Provides pixel-level access to decoded images, creation and freeing of them, and a table of
 * stored-image handles. Each image is a block of rows that are pitch bytes apart, with pixels of 1
 * to 4 bytes stored least significant byte first. Reading and writing first call
 * DecompressDxtImage, so compressed images are expanded before any addressing; FetchPixelArgb,
 * MirrorLoadedImage and ClearImageRect instead refuse DXT formats. The create functions set pixels
 * to null before validating anything, so a failed create leaves no buffer to free. FreeLoadedImage
 * releases the buffer and zeroes the record, and it is also the first step of deleting a handle.
 */
#include "image/loaded_image.h"

#include <cstring>

#include "core/handle_table.h"
#include "core/tracked_memory.h"
#include "image/dxt_decompress.h"
#include "image/image_size.h"

namespace {

// Assembles a pixel least significant byte first; with bytes 3 and p = {0x11, 0x22, 0x33} the
// result is 0x332211. StorePixel writes bytes in the same order, so a value round-trips for sizes
// 1 to 4.
uint32_t LoadPixel(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++)
        v |= (uint32_t)p[i] << (8 * i);
    return v;
}

void StorePixel(uint8_t* p, int bytes, uint32_t v) {
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// Only sizes 1 to 4 fit the uint32_t that LoadPixel builds; every pixel routine here checks this
// before addressing memory.
bool PlainPixelSize(int bytes) {
    return bytes >= 1 && bytes <= 4;
}

// Channel raw value moved to the top of its byte of 0xAARRGGBB.
uint32_t TopOfByte(uint32_t raw, int width, int byteTop) {
    // A channel wider than 8 bits keeps its top 8 bits, and a narrower one is shifted up without
    // filling its low bits. A red of width 5 with raw 0x1F at byteTop 24 gives 0xF80000, and width
    // 10 with raw 0x3FF gives 0xFF0000. A zero-width channel contributes 0.
    if (width == 0) return 0;
    if (width > 8) return (raw >> (width - 8)) << (byteTop - 8);
    return raw << (byteTop - width);
}

// pixels is cleared first, so a refused size or a failed allocation leaves the image with no
// buffer; the size is checked by FitsImageBuffer before the 32-bit cast.
int AllocatePixels(LoadedImage* out, uint64_t bytes) {
    out->pixels = nullptr;
    if (!FitsImageBuffer(bytes)) return -1;
    out->pixels = TRACKED_ALLOC((uint32_t)bytes);
    return out->pixels ? 0 : -1;
}

} // namespace

int ReadImagePixel(LoadedImage* image, int x, int y, uint32_t* r, uint32_t* g, uint32_t* b, uint32_t* a) {
    // After this call the format is a plain one. The coordinates are compared as unsigned values,
    // so negative ones fail as well.
    if (DecompressDxtImage(image) != 0) return -1;
    if ((uint32_t)x >= image->width || (uint32_t)y >= image->height || !image->pixels) return -1;
    const ColorFormat& f = image->colorFormat;
    if (!PlainPixelSize(f.bytesPerPixel)) return -1;
    const uint8_t* p = (const uint8_t*)image->pixels + (size_t)y * image->pitch + (size_t)x * f.bytesPerPixel;
    if (f.bytesPerPixel == 1) {
        // A one-byte pixel is a palette index, and the entry's spare field is returned as alpha.
        const ColorPaletteEntry& e = f.palette[*p];
        if (r) *r = e.red;
        if (g) *g = e.green;
        if (b) *b = e.blue;
        if (a) *a = e.spare;
        return 0;
    }
    // Wider pixels are split into channels by DecodePixelChannels using the format's masks.
    DecodePixelChannels(&f, LoadPixel(p, f.bytesPerPixel), r, g, b, a);
    return 0;
}

int WriteImagePixel(LoadedImage* image, int x, int y, int r, int g, int b, int a) {
    if (DecompressDxtImage(image) != 0) return -1;
    if ((uint32_t)x >= image->width || (uint32_t)y >= image->height || !image->pixels) return -1;
    const ColorFormat& f = image->colorFormat;
    if (!PlainPixelSize(f.bytesPerPixel)) return -1;
    uint8_t* p = (uint8_t*)image->pixels + (size_t)y * image->pitch + (size_t)x * f.bytesPerPixel;
    // EncodeColorToPixel packs the channels, and the result is written least significant byte
    // first.
    StorePixel(p, f.bytesPerPixel, EncodeColorToPixel(&f, r, g, b, a));
    return 0;
}

// This function neither decompresses nor reports errors. A missing buffer, a DXT format, an
// unsupported pixel size or an outside coordinate all return 0, the same value as a black pixel
// with alpha 0.
uint32_t FetchPixelArgb(const LoadedImage* image, int x, int y) {
    if (!image->pixels) return 0;
    const ColorFormat& f = image->colorFormat;
    if (f.dxtCode != 0 || !PlainPixelSize(f.bytesPerPixel)) return 0;
    if ((uint32_t)x >= image->width || (uint32_t)y >= image->height) return 0;
    const uint8_t* p = (const uint8_t*)image->pixels + (size_t)y * image->pitch + (size_t)x * f.bytesPerPixel;
    uint32_t v = LoadPixel(p, f.bytesPerPixel);
    if (f.bytesPerPixel == 1) {
        // For palette images, the first four bytes of the entry are copied into the word and its
        // top byte is cleared, so alpha is 0 here.
        std::memcpy(&v, &f.palette[v], 4);
        return v & 0xFFFFFF;
    }
    uint32_t argb = TopOfByte((v & f.redMask) >> f.redShift, f.redWidth, 24) |
                    TopOfByte((v & f.greenMask) >> f.greenShift, f.greenWidth, 16) |
                    TopOfByte((v & f.blueMask) >> f.blueShift, f.blueWidth, 8);
    // Alpha fills the top byte only when the format has an alpha channel; otherwise the top byte
    // stays 0.
    if (f.alphaWidth != 0) argb |= TopOfByte((v & f.alphaMask) >> f.alphaShift, f.alphaWidth, 32);
    return argb;
}

int MirrorLoadedImage(LoadedImage* image) {
    // An empty image, a DXT image or an unallocated image is an error, while an unsupported pixel
    // size returns 0 with nothing changed.
    if (image->width == 0 || image->height == 0) return -1;
    const int bytes = image->colorFormat.bytesPerPixel;
    if (image->colorFormat.dxtCode != 0 || !image->pixels) return -1;
    if (!PlainPixelSize(bytes)) return 0;
    for (uint32_t y = 0; y < image->height; y++) {
        uint8_t* row = (uint8_t*)image->pixels + (size_t)y * image->pitch;
        // Swaps pixel i with pixel width - 1 - i up to the middle; an odd width leaves the centre
        // pixel in place.
        for (uint32_t i = 0; i < image->width / 2; i++) {
            uint8_t* left = row + (size_t)i * bytes;
            uint8_t* right = row + (size_t)(image->width - 1 - i) * bytes;
            uint8_t tmp[4];
            std::memcpy(tmp, left, bytes);
            std::memcpy(left, right, bytes);
            std::memcpy(right, tmp, bytes);
        }
    }
    return 0;
}

int ClearImageRect(LoadedImage* image, int x, int y, int w, int h) {
    // An empty rectangle succeeds without touching the image, even a DXT or unallocated one.
    if (h < 1 || w < 1) return 0;
    if (image->colorFormat.dxtCode != 0 || !image->pixels) return -1;
    // Clipped to the image.
    int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int64_t x1 = (int64_t)x + w, y1 = (int64_t)y + h;
    if (x1 > image->width) x1 = image->width;
    if (y1 > image->height) y1 = image->height;
    const int bytes = image->colorFormat.bytesPerPixel;
    // The x0 < x1 test leaves nothing to clear when the rectangle lies wholly left or right of the
    // image; rows above or below leave the row range empty. The cleared bytes are zero whatever
    // the format.
    for (int64_t row = y0; row < y1 && x0 < x1; row++)
        std::memset((uint8_t*)image->pixels + row * image->pitch + x0 * bytes, 0,
                    (size_t)((x1 - x0) * bytes));
    return 0;
}

// Writes a half-size copy of the w by h source rectangle, each output pixel being the per-channel
// average of its 2x2 block (or 1x2 or 2x1 block). Odd sizes other than 1 fail, and pixel sizes
// other than 2 and 4 return 0 with nothing written.
int HalveImageBoxFilter(const ColorFormat* format, void* dst, int dstPitch, const void* src, int srcPitch,
                        int dstX, int dstY, int srcX, int srcY, int w, int h) {
    if ((w != 1 && (w & 1)) || (h != 1 && (h & 1))) return -1;
    const int bytes = format->bytesPerPixel;
    if (bytes != 2 && bytes != 4) return 0;
    const uint32_t masks[4] = {format->redMask, format->greenMask, format->blueMask, format->alphaMask};
    const int shifts[4] = {format->redShift, format->greenShift, format->blueShift, format->alphaShift};
    auto at = [&](int x, int y) {
        return LoadPixel((const uint8_t*)src + (intptr_t)(srcY + y) * srcPitch + (intptr_t)(srcX + x) * bytes,
                         bytes);
    };
    auto put = [&](int x, int y, uint32_t v) {
        StorePixel((uint8_t*)dst + (intptr_t)(dstY + y) * dstPitch + (intptr_t)(dstX + x) * bytes, bytes, v);
    };
    // Sums each channel over n pixels and divides by shifting, which truncates: two 5-bit reds of
    // 31 and 30 give 61 >> 1 = 30. Channels with a zero mask are skipped and come out as 0.
    auto mean = [&](const uint32_t* px, int n, int shift) {
        uint32_t out = 0;
        for (int c = 0; c < 4; c++) {
            if (masks[c] == 0) continue;
            uint64_t sum = 0;
            for (int i = 0; i < n; i++)
                sum += (px[i] & masks[c]) >> shifts[c];
            out |= (uint32_t)((sum >> shift) << shifts[c]) & masks[c];
        }
        return out;
    };
    // A 1x1 source is copied unchanged; a dimension of 1 stays 1 while the other is halved.
    if (w == 1 && h == 1) {
        put(0, 0, at(0, 0));
    } else if (w == 1) {
        for (int j = 0; j < h / 2; j++) {
            uint32_t px[2] = {at(0, 2 * j), at(0, 2 * j + 1)};
            put(0, j, mean(px, 2, 1));
        }
    } else if (h == 1) {
        for (int i = 0; i < w / 2; i++) {
            uint32_t px[2] = {at(2 * i, 0), at(2 * i + 1, 0)};
            put(i, 0, mean(px, 2, 1));
        }
    } else {
        for (int j = 0; j < h / 2; j++)
            for (int i = 0; i < w / 2; i++) {
                uint32_t px[4] = {at(2 * i, 2 * j), at(2 * i + 1, 2 * j), at(2 * i, 2 * j + 1),
                                  at(2 * i + 1, 2 * j + 1)};
                put(i, j, mean(px, 4, 2));
            }
    }
    return 0;
}

int CreateLoadedImageWithFormat(int w, int h, const ColorFormat* format, LoadedImage* out) {
    out->colorFormat = *format;
    out->mipCount = 0;
    out->pixels = nullptr;
    if (w < 0 || h < 0) return -1;
    // Rows are padded to a multiple of 4 bytes: 3 bytes per pixel at width 5 gives 15 bytes,
    // rounded up to 16.
    uint64_t pitch = ((uint64_t)format->bytesPerPixel * w + 3) / 4 * 4;
    if (!FitsImageBuffer(pitch)) return -1;
    out->pitch = (uint32_t)pitch;
    out->width = (uint32_t)w;
    out->height = (uint32_t)h;
    // pitch * h is computed in 64 bits and checked inside AllocatePixels.
    return AllocatePixels(out, pitch * h);
}

int CreateXrgbLoadedImage(int w, int h, LoadedImage* out) {
    ColorFormat format{};
    SetFormatX8R8G8B8(&format);
    return CreateLoadedImageWithFormat(w, h, &format, out);
}

int CreateArgbLoadedImage(int w, int h, LoadedImage* out) {
    // Writes the format directly into out and uses an unpadded pitch of 4 * w.
    SetFormatA8R8G8B8(&out->colorFormat);
    out->mipCount = 0;
    out->pixels = nullptr;
    if (w < 0 || h < 0) return -1;
    out->width = (uint32_t)w;
    out->height = (uint32_t)h;
    out->pitch = (uint32_t)w * 4;
    return AllocatePixels(out, (uint64_t)w * 4 * h);
}

int FreeLoadedImage(LoadedImage* image) {
    if (image->pixels) FreeTrackedMemory(image->pixels);
    // The whole record, format included, is zeroed after the buffer is released, so a second call
    // finds pixels null and frees nothing.
    std::memset(image, 0, sizeof *image);
    return 0;
}

// Stored-image handles: a table of records, each a LoadedImage followed by its check value.
namespace {

// The slot array is static and sized for this many live stored images at once.
constexpr int kImageHandleSlots = 8192;

struct StoredImageRecord {
    LoadedImage image;
    uint32_t check;
};

HandleSlot g_storedImageSlots[kImageHandleSlots];
HandleTable g_storedImages = MakeHandleTable(HandleType_LoadedImage, kImageHandleSlots, g_storedImageSlots);

} // namespace

// Returns -1 for a handle that the table does not validate. The image buffer is freed before the
// slot and the record, because the record holds the image.
int DeleteImageHandle(LoadedImageHandle handle) {
    const int index = ValidateHandleIndex(&g_storedImages, handle);
    if (index < 0) return -1;
    auto* record = static_cast<StoredImageRecord*>(g_storedImages.slots[index].record);
    FreeLoadedImage(&record->image);
    FreeHandleSlot(&g_storedImages, index);
    FreeTrackedMemory(record);
    return 0;
}

int DeleteAllImageHandles() {
    // DeleteImageHandle is passed as the deleter for the table's handles, and the result is always
    // 0.
    DeleteAllHandles(&g_storedImages, DeleteImageHandle);
    return 0;
}

int EndImageHandles() {
    return DeleteAllImageHandles();
}
