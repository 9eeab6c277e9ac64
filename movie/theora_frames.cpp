/*
 * Turns the stock frame that matches the player's current frame into pixels for drawing.
 * DeliverTheoraFrame waits out any seek, finds the matching slot, names it in readingSlot so the
 * decode thread leaves it alone, writes it to the device surface and/or the 32-bit frame image,
 * then clears the name. 4:2:0 frames use the fixed-point tables, which BuildYuvTables must fill
 * before the first conversion; other chroma layouts take a float path.
 */
#include "movie/theora_frames.h"

#include "movie/theora_decoder.h"
#include "movie/theora_surface.h"
#include "platform/win32_kernel.h"

// Each coefficient table holds the float branch's factor times 16384 times (sample − 128, or − 16
// for luma), e.g. 1.596 × 16384 ≈ 26148.
uint8_t YuvClampTable[1280];
int32_t CrToRTable[256];
int32_t CbToGTable[256];
int32_t CrToGTable[256];
int32_t CbToBTable[256];
int32_t YToRgbTable[256];

namespace {

std::atomic<int32_t> g_yuvTablesBuilt{0};

inline uint8_t Clamp(int32_t sum) {
    // The extremes stay inside the table: Y 255 with Cb 255 gives (4557730 + 4198874) / 16384 =
    // 534, Y 0 with Cb 0 gives −276.
    return YuvClampTable[sum / 16384 + 512]; // division toward zero
}

inline uint8_t ClampFloat(float v) {
    // The cast truncates toward zero, so 255.9 becomes 255 before the bounds check.
    int32_t i = int32_t(v);
    return uint8_t(i < 0 ? 0 : i > 255 ? 255 : i);
}

// First valid slot holding currentFrame, or nullptr when none is stocked yet.
const TheoraFrameSlot* FindCurrentSlot(TheoraDecoder* d) {
    const int32_t c = d->currentFrame.load();
    for (int32_t i = 0; i < d->stockSize; ++i)
        if (d->stock[i].valid.load() && d->stock[i].frame == c) return &d->stock[i];
    return nullptr;
}

// How far each chroma plane is scaled down from the picture, as the stream header says: 4:2:0
// halves both directions, 4:2:2 the columns only, 4:4:4 neither.
struct ChromaScale {
    int32_t columnShift, rowShift;
};

ChromaScale ChromaScaleOf(const TheoraDecoder* d) {
    switch (d->info.pixelformat) {
    case OC_PF_444:
        return {0, 0};
    case OC_PF_422:
        return {1, 0};
    default:
        return {1, 1};
    }
}

void ConvertToImage(const TheoraFrameSlot& s, ChromaScale scale, LoadedImage* image) {
    // Only the part of the picture that fits the frame image is written.
    int32_t w = s.yWidth < int32_t(image->width) ? s.yWidth : int32_t(image->width);
    int32_t h = s.yHeight < int32_t(image->height) ? s.yHeight : int32_t(image->height);
    uint8_t* pixels = static_cast<uint8_t*>(image->pixels);
    const bool planes420 = s.yWidth == 2 * s.chromaWidth && s.yHeight == 2 * s.chromaHeight;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* out = pixels + size_t(y) * image->pitch;
        const uint8_t* ys = s.yPlane + size_t(y) * s.yStride;
        int32_t cy = y >> scale.rowShift;
        // Clamping keeps odd sizes inside the chroma planes: row 480 of a 481-row picture maps to
        // chroma row 240, clamped to 239 when there are 240 rows.
        if (cy >= s.chromaHeight) cy = s.chromaHeight - 1;
        const uint8_t* cbs = s.cbPlane + size_t(cy) * s.chromaStride;
        const uint8_t* crs = s.crPlane + size_t(cy) * s.chromaStride;
        for (int32_t x = 0; x < w; ++x) {
            int32_t cx = x >> scale.columnShift;
            if (cx >= s.chromaWidth) cx = s.chromaWidth - 1;
            uint8_t cb = cbs[cx], cr = crs[cx];
            // The table path is taken only when both chroma sizes are exactly half the luma sizes.
            if (planes420) {
                int32_t r = CrToRTable[cr], g = CbToGTable[cb] + CrToGTable[cr], b = CbToBTable[cb];
                int32_t l = YToRgbTable[ys[x]];
                // Bytes go blue, green, red, then opaque alpha.
                out[4 * x + 0] = Clamp(l + b);
                out[4 * x + 1] = Clamp(l + g);
                out[4 * x + 2] = Clamp(l + r);
            } else {
                float l = (float(ys[x]) - 16.0f) * 1.164f, crf = float(cr) - 128.0f, cbf = float(cb) - 128.0f;
                out[4 * x + 0] = ClampFloat(cbf * 2.018f + l);
                out[4 * x + 1] = ClampFloat(l - cbf * 0.391f - crf * 0.813f);
                out[4 * x + 2] = ClampFloat(crf * 1.596f + l);
            }
            out[4 * x + 3] = 255;
        }
    }
}

} // namespace

int BuildYuvTables() {
    // Once the flag is set, later calls return at once.
    if (g_yuvTablesBuilt.load()) return 0;
    for (int32_t v = -512; v < 768; ++v)
        YuvClampTable[v + 512] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    for (int32_t i = 0; i < 256; ++i) {
        CrToRTable[i] = 26148 * (i - 128);
        CbToGTable[i] = -6406 * (i - 128);
        CrToGTable[i] = -13320 * (i - 128);
        CbToBTable[i] = 33062 * (i - 128);
        YToRgbTable[i] = 19070 * (i - 16);
    }
    g_yuvTablesBuilt.store(1);
    return 0;
}

int DeliverTheoraFrame(TheoraDecoder* d, int32_t wantImage, int32_t useSurface) {
    bool surfaceWork = useSurface && !d->surfaceUpdated && d->surface;
    bool imageWork = wantImage && !d->imageUpdated;
    // Returns 0 without waiting when every wanted output already holds this frame.
    if (!surfaceWork && !imageWork) return 0;
    const TheoraFrameSlot* slot = nullptr;
    for (;;) {
        int32_t state = d->state.load();
        // Frames are looked up only after the thread has left the seeking state and no seek
        // request is pending; until then the loop sleeps 1 ms per pass.
        if (state == kTheoraSeeking || d->seekRequest.load()) {
            Sleep(1);
            continue;
        }
        if (state == kTheoraExited) return 0;
        slot = FindCurrentSlot(d);
        if (slot) {
            // Named before it is read, and still the current frame's once named: the decode thread
            // no longer frees it (the slot could have been freed between the search and the naming).
            d->readingSlot.store(int32_t(slot - d->stock));
            if (slot->valid.load() && slot->frame == d->currentFrame.load()) break;
            d->readingSlot.store(-1);
            continue;
        }
        // With no matching slot and the end flag set, delivery gives up with 0 instead of waiting.
        if (d->endFlag.load()) return 0;
        Sleep(0);
    }
    if (surfaceWork) WriteTheoraSurface(d, *slot);
    if (imageWork) {
        ConvertToImage(*slot, ChromaScaleOf(d), &d->frameImage);
        d->imageUpdated = 1;
    }
    // Cleared only after both writes, handing the slot back to the decode thread.
    d->readingSlot.store(-1);
    return 1;
}

IDirect3DSurface9* GetTheoraSurface(TheoraDecoder* d) {
    return d->surface;
}

LoadedImage* GetTheoraFrameImage(TheoraDecoder* d) {
    return &d->frameImage;
}
