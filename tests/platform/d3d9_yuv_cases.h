// Device cases for the YUV offscreen surfaces (YV12, YUY2, UYVY): what the adapter offers, the locked
// layout, and what StretchRect into a render-target texture makes of a frame written into one.
// Included by d3d9_cases.h (it uses that file's helpers); shared by the probe and the table test.
#pragma once

namespace d3d9cases {

struct YuvFormatRow {
    const char* name;
    D3DFORMAT format;
};

inline const std::vector<YuvFormatRow>& YuvFormats() {
    static const std::vector<YuvFormatRow> rows = {
        {"yv12", (D3DFORMAT)MAKEFOURCC('Y', 'V', '1', '2')},
        {"yuy2", D3DFMT_YUY2},
        {"uyvy", D3DFMT_UYVY},
    };
    return rows;
}

// A 16 x 8 frame in 4:2:0 planes: Y per pixel, Cb and Cr per 2 x 2 block. The luma steps cover black
// and white at both ends of the range (0, 16, 235, 255) and the chroma blocks the primaries, the
// extremes and neutral grey.
constexpr int kYuvWidth = 16, kYuvHeight = 8;
struct YuvFrame {
    unsigned char y[kYuvHeight][kYuvWidth];
    unsigned char cb[kYuvHeight / 2][kYuvWidth / 2];
    unsigned char cr[kYuvHeight / 2][kYuvWidth / 2];
};

inline const YuvFrame& YuvTestFrame() {
    static const YuvFrame frame = [] {
        YuvFrame f = {};
        static const unsigned char luma[16] = {0,   16,  32,  64,  81,  100, 126, 128,
                                               145, 160, 180, 200, 210, 235, 240, 255};
        for (int r = 0; r < kYuvHeight; ++r)
            for (int c = 0; c < kYuvWidth; ++c)
                f.y[r][c] = luma[(c + 5 * r) % 16];
        // Rows of blocks: neutral chroma; the primaries and their complements (BT.601 limited range);
        // the ends of each chroma axis; mixed values.
        static const unsigned char chroma[4][8][2] = {
            {{128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}, {128, 128}},
            {{90, 240}, {54, 34}, {240, 110}, {166, 16}, {202, 222}, {16, 146}, {128, 128}, {100, 150}},
            {{16, 128}, {240, 128}, {128, 16}, {128, 240}, {0, 0}, {255, 255}, {0, 255}, {255, 0}},
            {{60, 200}, {200, 60}, {110, 140}, {140, 110}, {30, 90}, {220, 170}, {128, 64}, {64, 128}},
        };
        for (int r = 0; r < kYuvHeight / 2; ++r)
            for (int c = 0; c < kYuvWidth / 2; ++c) {
                f.cb[r][c] = chroma[r][c][0];
                f.cr[r][c] = chroma[r][c][1];
            }
        return f;
    }();
    return frame;
}

// Writes the frame into a locked surface of the format: YV12 as the Y plane, then the Cr (V) plane
// and the Cb (U) plane at half the pitch; the packed formats as two pixels per four bytes.
inline void WriteYuvFrame(D3DFORMAT format, const D3DLOCKED_RECT& lr, const YuvFrame& f) {
    unsigned char* bits = (unsigned char*)lr.pBits;
    const int pitch = lr.Pitch;
    if (format == (D3DFORMAT)MAKEFOURCC('Y', 'V', '1', '2')) {
        unsigned char* cr = bits + (ptrdiff_t)pitch * kYuvHeight;
        unsigned char* cb = cr + (ptrdiff_t)(pitch / 2) * (kYuvHeight / 2);
        for (int r = 0; r < kYuvHeight; ++r)
            memcpy(bits + (ptrdiff_t)r * pitch, f.y[r], kYuvWidth);
        for (int r = 0; r < kYuvHeight / 2; ++r) {
            memcpy(cr + (ptrdiff_t)r * (pitch / 2), f.cr[r], kYuvWidth / 2);
            memcpy(cb + (ptrdiff_t)r * (pitch / 2), f.cb[r], kYuvWidth / 2);
        }
        return;
    }
    const bool yFirst = format == D3DFMT_YUY2;
    for (int r = 0; r < kYuvHeight; ++r) {
        unsigned char* row = bits + (ptrdiff_t)r * pitch;
        for (int c = 0; c < kYuvWidth / 2; ++c) {
            unsigned char y0 = f.y[r][2 * c], y1 = f.y[r][2 * c + 1];
            unsigned char u = f.cb[r / 2][c], v = f.cr[r / 2][c];
            unsigned char* p = row + 4 * c;
            if (yFirst) {
                p[0] = y0, p[1] = u, p[2] = y1, p[3] = v;
            } else {
                p[0] = u, p[1] = y0, p[2] = v, p[3] = y1;
            }
        }
    }
}

inline void YuvCases(IDirect3DDevice9* dev, Host& host) {
    IDirect3D9* d3d = nullptr;
    if (FAILED(dev->GetDirect3D(&d3d)) || !d3d) {
        host.Record("yuv.setup_failed", {1}, 0);
        return;
    }
    static const struct {
        const char* name;
        D3DFORMAT format;
    } targets[] = {{"x8r8g8b8", D3DFMT_X8R8G8B8}, {"a8r8g8b8", D3DFMT_A8R8G8B8}, {"r5g6b5", D3DFMT_R5G6B5}};
    const int w = kYuvWidth, h = kYuvHeight;
    IDirect3DTexture9* rtTex = nullptr;
    IDirect3DSurface9* level = nullptr;
    IDirect3DSurface9* sys = nullptr;
    if (FAILED(dev->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &rtTex,
                                  nullptr)) ||
        FAILED(rtTex->GetSurfaceLevel(0, &level)) ||
        FAILED(dev->CreateOffscreenPlainSurface(w, h, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr))) {
        host.Record("yuv.setup_failed", {2}, 0);
        SafeRelease(sys);
        SafeRelease(level);
        SafeRelease(rtTex);
        SafeRelease(d3d);
        return;
    }
    for (const YuvFormatRow& f : YuvFormats()) {
        const std::string name = std::string("yuv.") + f.name;
        host.Record(name + ".checkformat.surface",
                    {Hr(d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0,
                                               D3DRTYPE_SURFACE, f.format))},
                    kResultCode);
        for (const auto& t : targets)
            host.Record(name + ".conversion." + t.name,
                        {Hr(d3d->CheckDeviceFormatConversion(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, f.format,
                                                             t.format))},
                        kResultCode);

        IDirect3DSurface9* s = nullptr;
        HRESULT hr = dev->CreateOffscreenPlainSurface(w, h, f.format, D3DPOOL_DEFAULT, &s, nullptr);
        host.Record(name + ".create", {Hr(hr)}, kResultCode);
        if (FAILED(hr) || !s) continue;
        // Sizes that split a chroma sample, and a width that is not a multiple of four.
        static const struct {
            const char* name;
            int width, height;
        } sizes[] = {{"odd_width", 15, 8}, {"odd_height", 16, 7}, {"width18", 18, 8}};
        for (const auto& odd : sizes) {
            IDirect3DSurface9* o = nullptr;
            host.Record(name + ".create." + odd.name,
                        {Hr(dev->CreateOffscreenPlainSurface(odd.width, odd.height, f.format, D3DPOOL_DEFAULT,
                                                             &o, nullptr))},
                        kResultCode);
            D3DLOCKED_RECT olr = {};
            if (o && SUCCEEDED(o->LockRect(&olr, nullptr, 0))) {
                host.Record(name + ".lock." + odd.name, {(uint32_t)olr.Pitch}, 0);
                o->UnlockRect();
            }
            SafeRelease(o);
        }
        D3DSURFACE_DESC desc = {};
        s->GetDesc(&desc);
        host.Record(name + ".desc", {(uint32_t)desc.Format, (uint32_t)desc.Pool, desc.Width, desc.Height}, 0);
        D3DLOCKED_RECT lr = {};
        hr = s->LockRect(&lr, nullptr, 0);
        host.Record(name + ".lock", {Hr(hr), (uint32_t)lr.Pitch}, kResultCode);
        if (SUCCEEDED(hr)) {
            WriteYuvFrame(f.format, lr, YuvTestFrame());
            s->UnlockRect();
            // The whole frame into the texture, converted by the device.
            dev->ColorFill(level, nullptr, 0xFF404040);
            host.Record(name + ".stretch", {Hr(dev->StretchRect(s, nullptr, level, nullptr, D3DTEXF_NONE))},
                        kResultCode);
            if (SUCCEEDED(dev->GetRenderTargetData(level, sys)))
                RecordRows(host, name + ".stretch.result", ReadLocked(sys, w, h, 4), w, h, 2);
            // A rectangle on 2 x 2 block boundaries to the same rectangle elsewhere, as a movie's frame
            // goes into the top left of its texture.
            dev->ColorFill(level, nullptr, 0xFF404040);
            RECT from = {4, 2, 12, 6}, to = {0, 0, 8, 4};
            host.Record(name + ".stretch_part", {Hr(dev->StretchRect(s, &from, level, &to, D3DTEXF_NONE))},
                        kResultCode);
            if (SUCCEEDED(dev->GetRenderTargetData(level, sys)))
                RecordRows(host, name + ".stretch_part.result", ReadLocked(sys, w, h, 4), w, h, 2);
        }
        s->Release();
    }
    SafeRelease(sys);
    SafeRelease(level);
    SafeRelease(rtTex);
    SafeRelease(d3d);
}

// What a conversion makes of the test frame: BT.601 over video-range values (luma 16-235, chroma
// 16-240), as display drivers convert, or the full-range formula of the reference's GL conversion
// (luma as it is, chroma centred on 127.5).
inline uint32_t YuvModelPixel(int x, int y, bool videoRange) {
    const YuvFrame& f = YuvTestFrame();
    double l = f.y[y][x], cb = f.cb[y / 2][x / 2], cr = f.cr[y / 2][x / 2], r, g, b;
    if (videoRange) {
        l = (l - 16.0) * 255.0 / 219.0;
        cb = (cb - 128.0) * 255.0 / 224.0;
        cr = (cr - 128.0) * 255.0 / 224.0;
        r = l + 1.402 * cr;
        g = l - 1.772 * 0.114 / 0.587 * cb - 1.402 * 0.299 / 0.587 * cr;
        b = l + 1.772 * cb;
    } else {
        cb -= 127.5;
        cr -= 127.5;
        r = l + 1.403 * cr;
        g = l - 0.344 * cb - 0.714 * cr;
        b = l + 1.770 * cb;
    }
    auto channel = [](double v) { return (uint32_t)(v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v + 0.5); };
    return 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
}

// The row a conversion result should hold under a model; false for names that are not conversion
// results ("yuv.<format>.stretch.result.rowNN", "yuv.<format>.stretch_part.result.rowNN").
inline bool YuvModelRow(const std::string& name, bool videoRange, std::vector<uint32_t>* row) {
    if (name.rfind("yuv.", 0) != 0) return false;
    const size_t at = name.find(".result.row");
    if (at == std::string::npos || name.size() != at + 13) return false;
    const int y = (name[at + 11] - '0') * 10 + (name[at + 12] - '0');
    const bool part =
        name.compare(0, at, "yuv." + name.substr(4, name.find('.', 4) - 4) + ".stretch_part") == 0;
    row->assign(kYuvWidth, 0xFF404040);
    for (int x = 0; x < kYuvWidth; ++x) {
        if (!part)
            (*row)[x] = YuvModelPixel(x, y, videoRange);
        else if (x < 8 && y < 4) // {4, 2, 12, 6} to {0, 0, 8, 4}
            (*row)[x] = YuvModelPixel(x + 4, y + 2, videoRange);
    }
    return true;
}

} // namespace d3d9cases
