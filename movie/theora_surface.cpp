#include "movie/theora_surface.h"

#include "graphics/screen_state.h"
#include "movie/theora_decoder.h"
#include "movie/theora_frames.h"

#include <cstring>

namespace {

constexpr uint32_t kYv12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr uint32_t kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr uint32_t kUyvy = MAKEFOURCC('U', 'Y', 'V', 'Y');

// A surface made on a device that has since gone (the graphics rebuilt theirs) cannot be drawn
// from: it counts as a failed lock.
bool OnCurrentDevice(IDirect3DSurface9* surface) {
    IDirect3DDevice9* current = GetGraphicsDevice();
    IDirect3DDevice9* owner = nullptr;
    if (!current || FAILED(surface->GetDevice(&owner)) || !owner) return false;
    owner->Release();
    return owner == current;
}

// Writes the slot into the locked surface, no further than the surface reaches (width x height).
void WritePlanes(const TheoraFrameSlot& s, uint32_t format, const D3DLOCKED_RECT& lr, int32_t width,
                 int32_t height) {
    uint8_t* bits = static_cast<uint8_t*>(lr.pBits);
    const int32_t pitch = lr.Pitch;
    const int32_t w = (s.yWidth < width ? s.yWidth : width) & ~1;
    const int32_t h = (s.yHeight < height ? s.yHeight : height) & ~1;
    if (format == kYv12) {
        // The Y plane, then Cr and Cb at half the pitch, each plane after the whole previous one.
        uint8_t* cr = bits + size_t(pitch) * height;
        uint8_t* cb = cr + size_t(pitch / 2) * ((height + 1) / 2);
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(bits + size_t(y) * pitch, s.yPlane + size_t(y) * s.yStride, size_t(w));
        for (int32_t y = 0; y < h / 2; ++y) {
            std::memcpy(cr + size_t(y) * (pitch / 2), s.crPlane + size_t(y) * s.chromaStride, size_t(w / 2));
            std::memcpy(cb + size_t(y) * (pitch / 2), s.cbPlane + size_t(y) * s.chromaStride, size_t(w / 2));
        }
        return;
    }
    // Packed: Y0 Cb Y1 Cr (YUY2) or Cb Y0 Cr Y1 (UYVY), one chroma sample per 2 x 2 block.
    const int yAt = format == kYuy2 ? 0 : 1, cbAt = format == kYuy2 ? 1 : 0;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* out = bits + size_t(y) * pitch;
        const uint8_t* ys = s.yPlane + size_t(y) * s.yStride;
        const uint8_t* cbs = s.cbPlane + size_t(y / 2) * s.chromaStride;
        const uint8_t* crs = s.crPlane + size_t(y / 2) * s.chromaStride;
        for (int32_t x = 0; x < w / 2; ++x, out += 4) {
            out[yAt] = ys[2 * x];
            out[yAt + 2] = ys[2 * x + 1];
            out[cbAt] = cbs[x];
            out[cbAt + 2] = crs[x];
        }
    }
}

} // namespace

void CreateTheoraSurface(TheoraDecoder* d) {
    if (d->surface) d->surface->Release();
    d->surface = nullptr;
    d->surfaceFormat = 0;
    IDirect3DDevice9* device = GetGraphicsDevice();
    // The surface holds 4:2:0 frames only; other streams go through the frame image, which the
    // graphics then draw from.
    if (!device || d->info.pixelformat != OC_PF_420) return;
    for (uint32_t format : {kYv12, kYuy2, kUyvy}) {
        d->surfaceFormat = format;
        IDirect3DSurface9* surface = nullptr;
        if (SUCCEEDED(device->CreateOffscreenPlainSurface(d->info.width, d->info.height, D3DFORMAT(format),
                                                          D3DPOOL_DEFAULT, &surface, nullptr)) &&
            surface) {
            d->surface = surface;
            return;
        }
    }
    d->surfaceFormat = 0;
}

void WriteTheoraSurface(TheoraDecoder* d, const TheoraFrameSlot& slot) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        D3DLOCKED_RECT lr = {};
        if (!d->surface || !OnCurrentDevice(d->surface) || FAILED(d->surface->LockRect(&lr, nullptr, 0))) {
            CreateTheoraSurface(d);
            continue;
        }
        D3DSURFACE_DESC desc = {};
        d->surface->GetDesc(&desc);
        if (slot.yWidth == 2 * slot.chromaWidth && slot.yHeight == 2 * slot.chromaHeight)
            WritePlanes(slot, d->surfaceFormat, lr, int32_t(desc.Width), int32_t(desc.Height));
        d->surface->UnlockRect();
        d->surfaceUpdated = 1;
        return;
    }
}
