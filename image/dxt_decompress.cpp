/*
 * Expands a DXT-compressed LoadedImage into a buffer of blue, green, red and alpha bytes per
 * pixel. DecompressDxtImage walks the compressed blocks row by row and has DecodeBlock turn each
 * 4x4 block into 16 pixels. It then copies only the pixels that fall inside the picture, so edge
 * blocks are cut to size. After every block is written, the compressed buffer is freed and the
 * image's pixels, format and pitch are replaced. Code 0 images are left alone and codes above 5
 * are refused.
 */
#include "image/dxt_decompress.h"

#include <cstring>

#include "core/tracked_memory.h"
#include "image/image_size.h"

namespace {

// Field order matches each pixel's byte order in the output buffer, so four Bgra values of a block
// row go there with one memcpy.
struct Bgra {
    uint8_t b, g, r, a;
};

uint16_t Read16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t Read32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Splits a 5-6-5 colour, with blue in the low 5 bits and red in the top 5, and scales each field
// to 0..255; for example a red field of 16 gives 16*255/31 = 131.
Bgra Widen565(uint16_t c) {
    Bgra out;
    out.b = (uint8_t)((c & 0x1F) * 255 / 31);
    out.g = (uint8_t)(((c >> 5) & 0x3F) * 255 / 63);
    out.r = (uint8_t)((c >> 11) * 255 / 31);
    out.a = 255;
    return out;
}

// Decodes one block into 16 pixels, row by row.
void DecodeBlock(const uint8_t* block, uint32_t code, Bgra out[16]) {
    // Code 1 blocks hold 8 bytes of colour only; the other codes put 8 bytes of alpha first, then
    // the colour half.
    const uint8_t* colour = code == 1 ? block : block + 8;
    uint16_t c0 = Read16(colour), c1 = Read16(colour + 2);
    Bgra table[4];
    table[0] = Widen565(c0);
    table[1] = Widen565(c1);
    // Four-colour mode takes thirds between the endpoints. Code 1 with c0 <= c1 uses the midpoint
    // instead, and index 3 is that midpoint with alpha 0.
    if (code != 1 || c0 > c1) {
        table[2] = {(uint8_t)((2 * table[0].b + table[1].b) / 3),
                    (uint8_t)((2 * table[0].g + table[1].g) / 3),
                    (uint8_t)((2 * table[0].r + table[1].r) / 3), 255};
        table[3] = {(uint8_t)((table[0].b + 2 * table[1].b) / 3),
                    (uint8_t)((table[0].g + 2 * table[1].g) / 3),
                    (uint8_t)((table[0].r + 2 * table[1].r) / 3), 255};
    } else {
        table[2] = {(uint8_t)((table[0].b + table[1].b) / 2), (uint8_t)((table[0].g + table[1].g) / 2),
                    (uint8_t)((table[0].r + table[1].r) / 2), 255};
        table[3] = table[2];
        table[3].a = 0;
    }
    uint32_t indexes = Read32(colour + 4);
    for (int i = 0; i < 16; i++)
        out[i] = table[(indexes >> (2 * i)) & 3];

    if (code == 2 || code == 3) {
        for (int i = 0; i < 16; i++) {
            // Four bits of alpha per pixel, low nibble first; nibble 8 gives 8*255/15 = 136.
            int nibble = (block[i / 2] >> ((i & 1) * 4)) & 15;
            out[i].a = (uint8_t)(nibble * 255 / 15);
        }
    } else if (code == 4 || code == 5) {
        int a0 = block[0], a1 = block[1];
        uint8_t alphas[8];
        alphas[0] = (uint8_t)a0;
        alphas[1] = (uint8_t)a1;
        // With a0 = 200 and a1 = 60, alphas[2] = (6*200 + 60)/7 = 180. When a0 <= a1 only four
        // values are interpolated, and slots 6 and 7 get 0 and 255.
        if (a0 > a1) {
            for (int k = 1; k <= 6; k++)
                alphas[k + 1] = (uint8_t)(((7 - k) * a0 + k * a1) / 7);
        } else {
            for (int k = 1; k <= 4; k++)
                alphas[k + 1] = (uint8_t)(((5 - k) * a0 + k * a1) / 5);
            alphas[6] = 0;
            alphas[7] = 255;
        }
        // The 48 bits of three-bit indexes are read as two 24-bit halves: pixels 0-7 come from
        // bytes 2-4 and pixels 8-15 from bytes 5-7.
        uint32_t low = block[2] | (block[3] << 8) | (block[4] << 16);
        uint32_t high = block[5] | (block[6] << 8) | (block[7] << 16);
        for (int i = 0; i < 16; i++) {
            uint32_t bits = i < 8 ? low >> (3 * i) : high >> (3 * (i - 8));
            out[i].a = alphas[bits & 7];
        }
    }

    if (code == 2 || code == 4) {
        // Premultiplied: divide the colour by alpha; alpha 0 leaves the colour as stored.
        for (int i = 0; i < 16; i++) {
            unsigned a = out[i].a;
            if (a == 0) continue;
            auto undo = [a](uint8_t c) -> uint8_t {
                // For colour 100 and alpha 128 this gives 100*255/128 = 199; larger results are
                // clamped to 255.
                unsigned v = c * 255u / a;
                return (uint8_t)(v > 255 ? 255 : v);
            };
            out[i].b = undo(out[i].b);
            out[i].g = undo(out[i].g);
            out[i].r = undo(out[i].r);
        }
    }
}

} // namespace

int DecompressDxtImage(LoadedImage* image) {
    const uint32_t code = image->colorFormat.dxtCode;
    if (code == 0) return 0;
    if (code > 5) return -1;
    const uint32_t w = image->width, h = image->height;
    const uint64_t bytes = (uint64_t)w * 4 * h;
    if (!FitsImageBuffer(bytes)) return -1;
    uint8_t* out = (uint8_t*)TRACKED_ALLOC((uint32_t)bytes);
    if (!out) return -1;

    const uint8_t* block = (const uint8_t*)image->pixels;
    const uint32_t blockBytes = DxtBlockBytes(code);
    const size_t pitch = (size_t)w * 4;
    for (uint32_t by = 0; by < DxtBlocksAcross(h); by++) {
        for (uint32_t bx = 0; bx < DxtBlocksAcross(w); bx++, block += blockBytes) {
            Bgra px[16];
            DecodeBlock(block, code, px);
            // Edge blocks are cut. With width 6 the second block column has bx = 1, so n = 6 - 4 =
            // 2 pixels per row are copied, and rows at or past h are skipped.
            for (uint32_t y = 0; y < 4 && by * 4 + y < h; y++) {
                uint8_t* row = out + (by * 4 + y) * pitch + (size_t)bx * 16;
                uint32_t n = w - bx * 4 < 4 ? w - bx * 4 : 4;
                std::memcpy(row, &px[y * 4], n * 4);
            }
        }
    }

    FreeTrackedMemory(image->pixels);
    image->pixels = out;
    SetFormatA8R8G8B8(&image->colorFormat);
    image->pitch = (uint32_t)pitch;
    return 0;
}
