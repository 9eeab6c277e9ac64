#include "platform/win32_gdi.h"

#include "platform/testing_gdi.h"
#include "platform/font_internal.h"
#include "platform/gl_api.h"
#include "platform/shown_picture.h"
#include "platform/win32_gdi_internal.h"
#include "platform/win32_kernel_object.h"
#include "platform/window_internal.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {
enum class GdiKind { Brush, Bitmap, Stock };

struct GdiObject {
    GdiKind kind;
    COLORREF color = 0;
    BITMAPINFOHEADER header{};
    DWORD masks[3] = {};
    std::vector<uint8_t> bits;
};

struct WindowPixels {
    int width = 0, height = 0;
    std::vector<uint32_t> xrgb;
    int transfers = 0;
    int rowsSent = 0;
    bool inSurface = false; // the newest pixels went straight into the window surface, not xrgb
    bool inGl = false;      // the newest picture was handed to the window by the GL (a device's present)
    ShownPicture shown;     // the whole-window picture the surface holds, while nothing else was drawn
};

struct GdiState {
    std::mutex mutex;
    std::map<HDC, std::unique_ptr<GdiDc>> dcs;
    std::map<HGDIOBJ, std::unique_ptr<GdiObject>> objects;
    std::map<HWND, WindowPixels> windows;
    uintptr_t nextId = 0x10000;
};

GdiState& Gdi() {
    static GdiState s;
    return s;
}

// Pixel reader for the DIB layouts the engine hands over: 16/32-bit bit fields, 24/32-bit BGR.
struct DibReader {
    const uint8_t* bits;
    int width, height, bpp;
    bool topDown;
    size_t stride;
    DWORD masks[3];
    int shift[3], width_[3];
    const RGBQUAD* palette = nullptr;
    int paletteCount = 0;

    bool Init(const void* data, const BITMAPINFO* info) {
        if (!data || !info) return false;
        const BITMAPINFOHEADER& h = info->bmiHeader;
        if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return false;
        bpp = h.biBitCount;
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
        if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32)))
            return false;
        bits = (const uint8_t*)data;
        width = h.biWidth;
        height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
        topDown = h.biHeight < 0;
        stride = (((size_t)width * bpp + 31) / 32) * 4;
        if (bpp <= 8) {
            palette = info->bmiColors;
            paletteCount = h.biClrUsed != 0 && h.biClrUsed < (1u << bpp) ? (int)h.biClrUsed : 1 << bpp;
            return true;
        }
        if (h.biCompression == BI_BITFIELDS) {
            std::memcpy(masks, info->bmiColors, sizeof(masks));
        } else if (bpp == 16) {
            masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        } else {
            masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        }
        for (int c = 0; c < 3; ++c) {
            DWORD m = masks[c];
            if (m == 0) return false;
            shift[c] = __builtin_ctz(m);
            width_[c] = __builtin_popcount(m);
        }
        return true;
    }
    bool IsR5G6B5() const {
        return bpp == 16 && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F;
    }
    bool IsXrgb32() const {
        return bpp == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
    }
    // The layouts whose rows convert in one pass (the software screen's and the device's).
    bool ConvertsByRow() const { return IsR5G6B5() || IsXrgb32(); }
    const uint8_t* Row(int rowFromTop) const {
        int row = topDown ? rowFromTop : height - 1 - rowFromTop;
        return bits + (size_t)row * stride;
    }
    const uint16_t* Row16(int rowFromTop) const { return (const uint16_t*)Row(rowFromTop); }
    // n pixels of a row from x on, as 0x00RRGGBB; only for ConvertsByRow layouts.
    void ConvertRow(uint32_t* dst, int rowFromTop, int x, int n) const;
    // Row index counted from the top of the picture.
    uint32_t Pixel(int x, int rowFromTop) const {
        int row = topDown ? rowFromTop : height - 1 - rowFromTop;
        if (bpp <= 8) {
            const uint8_t* rp = bits + (size_t)row * stride;
            int bitPos = x * bpp;
            int index = (rp[bitPos / 8] >> (8 - bpp - bitPos % 8)) & ((1 << bpp) - 1);
            if (index >= paletteCount) return 0;
            const RGBQUAD& q = palette[index];
            return (uint32_t)q.rgbRed << 16 | (uint32_t)q.rgbGreen << 8 | q.rgbBlue;
        }
        const uint8_t* p = bits + (size_t)row * stride + (size_t)x * (bpp / 8);
        uint32_t v = bpp == 16   ? (uint32_t)(p[0] | p[1] << 8)
                     : bpp == 24 ? (uint32_t)(p[0] | p[1] << 8 | p[2] << 16)
                                 : (uint32_t)(p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24);
        uint32_t out = 0;
        for (int c = 0; c < 3; ++c) {
            uint32_t ch = (v & masks[c]) >> shift[c];
            uint32_t c8;
            if (width_[c] >= 8) {
                c8 = ch >> (width_[c] - 8); // masks may be as wide as the pixel
            } else {
                uint32_t max = (1u << width_[c]) - 1;
                c8 = (ch * 255 + max / 2) / max;
            }
            out |= c8 << (16 - 8 * c);
        }
        return out;
    }
};

#if defined(__x86_64__)
// Sixteen pixels at a time, the same arithmetic as the SSE2 loop below; returns how many it did.
__attribute__((target("avx2"))) int Rgb565ToXrgbAvx2(uint32_t* dst, const uint16_t* src, int n) {
    const __m256i m31 = _mm256_set1_epi16(31), m63 = _mm256_set1_epi16(63), k255 = _mm256_set1_epi16(255);
    const __m256i half31 = _mm256_set1_epi16(15), half63 = _mm256_set1_epi16(31);
    const __m256i by31 = _mm256_set1_epi16(8457), by63 = _mm256_set1_epi16(16645);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i r = _mm256_srli_epi16(v, 11);
        __m256i g = _mm256_and_si256(_mm256_srli_epi16(v, 5), m63);
        __m256i b = _mm256_and_si256(v, m31);
        r = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(r, k255), half31), by31),
                              2);
        g = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(g, k255), half63), by63),
                              4);
        b = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(b, k255), half31), by31),
                              2);
        __m256i gb = _mm256_or_si256(_mm256_slli_epi16(g, 8), b);
        // The unpacks work within each 128-bit half: pixels 0-3 and 8-11, then 4-7 and 12-15.
        __m256i lo = _mm256_unpacklo_epi16(gb, r), hi = _mm256_unpackhi_epi16(gb, r);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return i;
}

// Decided once, as the software renderer's kernels do: QUILLORN_NO_AVX2 set to anything but "0"
// keeps the baseline loop.
bool UseAvx2() {
    static const bool on = [] {
        const char* off = std::getenv("QUILLORN_NO_AVX2");
        if (off && std::strcmp(off, "0") != 0) return false;
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return on;
}
#endif

// A row of R5G6B5 to 0x00RRGGBB, each channel widened as the general path does: c * 255 / max,
// rounded. Eight pixels at a time (sixteen with AVX2), the divisions done as exact multiply-high
// and shift.
void Rgb565ToXrgbRow(uint32_t* dst, const uint16_t* src, int n) {
    int i = 0;
#if defined(__x86_64__)
    if (UseAvx2()) i = Rgb565ToXrgbAvx2(dst, src, n);
#endif
#if defined(__SSE2__)
    const __m128i m31 = _mm_set1_epi16(31), m63 = _mm_set1_epi16(63), k255 = _mm_set1_epi16(255);
    const __m128i half31 = _mm_set1_epi16(15), half63 = _mm_set1_epi16(31);
    const __m128i by31 = _mm_set1_epi16(8457), by63 = _mm_set1_epi16(16645); // /31: >>18, /63: >>20
    for (; i + 8 <= n; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i r = _mm_srli_epi16(v, 11);
        __m128i g = _mm_and_si128(_mm_srli_epi16(v, 5), m63);
        __m128i b = _mm_and_si128(v, m31);
        r = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(r, k255), half31), by31), 2);
        g = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(g, k255), half63), by63), 4);
        b = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(b, k255), half31), by31), 2);
        __m128i gb = _mm_or_si128(_mm_slli_epi16(g, 8), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi16(gb, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), _mm_unpackhi_epi16(gb, r));
    }
#endif
    for (; i < n; ++i) {
        uint32_t v = src[i], r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        dst[i] = ((r * 255 + 15) / 31) << 16 | ((g * 255 + 31) / 63) << 8 | ((b * 255 + 15) / 31);
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) int DropUnusedByteAvx2(uint32_t* dst, const uint8_t* src, int n) {
    const __m256i keep = _mm256_set1_epi32(0xFFFFFF);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + (size_t)i * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_and_si256(v, keep));
    }
    return i;
}
#endif

// A row of 32-bit pixels to 0x00RRGGBB: the unused top byte is cleared.
void DropUnusedByteRow(uint32_t* dst, const uint8_t* src, int n) {
    int i = 0;
#if defined(__x86_64__)
    if (UseAvx2()) i = DropUnusedByteAvx2(dst, src, n);
#endif
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi32(0xFFFFFF);
    for (; i + 4 <= n; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (size_t)i * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_and_si128(v, keep));
    }
#endif
    for (; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, src + (size_t)i * 4, 4);
        dst[i] = v & 0xFFFFFF;
    }
}

void DibReader::ConvertRow(uint32_t* dst, int rowFromTop, int x, int n) const {
    if (bpp == 16)
        Rgb565ToXrgbRow(dst, Row16(rowFromTop) + x, n);
    else
        DropUnusedByteRow(dst, Row(rowFromTop) + (size_t)x * 4, n);
}

// Brings xrgb up to date when the newest pixels are only in the window surface.
void SyncFromSurface(HWND window, WindowPixels& wp) {
    if (wp.inGl) {
        wp.inGl = false;
        if (SDL_Window* sdl = PlatformSdlWindow(window))
            GlReadWindowPixels(sdl, wp.width, wp.height, wp.xrgb.data(), wp.width);
        return;
    }
    if (!wp.inSurface) return;
    wp.inSurface = false;
    int pitch = 0;
    const uint32_t* rows = GdiWindowSurfaceXrgb(window, wp.width, wp.height, &pitch);
    if (!rows) return; // the surface was remade (a resize): its pixels are gone
    for (int y = 0; y < wp.height; ++y)
        std::memcpy(&wp.xrgb[(size_t)y * wp.width], rows + (size_t)y * pitch, (size_t)wp.width * 4);
}

// The window's pixels, sized to its client area (or grown to the size asked when it has none).
// Unless the caller only replaces them wholesale, xrgb is brought up to date first.
WindowPixels& PixelsOf(GdiState& s, HWND window, int needW, int needH, bool wholesale = false) {
    WindowPixels& wp = s.windows[window];
    if (!wholesale) {
        SyncFromSurface(window, wp);
        wp.shown.Forget(); // the caller draws something else into the window
    }
    int cw = 0, ch = 0;
    if (GdiWindowClientSize(window, &cw, &ch) && cw > 0 && ch > 0) {
        needW = cw;
        needH = ch;
    } else {
        needW = needW > wp.width ? needW : wp.width;
        needH = needH > wp.height ? needH : wp.height;
    }
    if (needW != wp.width || needH != wp.height) {
        SyncFromSurface(window, wp);
        std::vector<uint32_t> next((size_t)needW * needH, 0);
        for (int y = 0; y < wp.height && y < needH; ++y)
            for (int x = 0; x < wp.width && x < needW; ++x)
                next[(size_t)y * needW + x] = wp.xrgb[(size_t)y * wp.width + x];
        wp.xrgb.swap(next);
        wp.width = needW;
        wp.height = needH;
    }
    return wp;
}

// Copies source rectangle (top-down rows) scaled into the destination rectangle, nearest pixel;
// negative sizes mirror. Returns the number of lines drawn.
int Blit(HDC dc, int xd, int yd, int wd, int hd, int xs, int ysTop, int ws, int hs, const DibReader& dib) {
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.dcs.find(dc);
    if (it == s.dcs.end()) return 0;
    HWND window = it->second->window;
    if (wd == 0 || hd == 0 || ws == 0 || hs == 0) return 0;
    int dl = wd < 0 ? xd + wd : xd, dt = hd < 0 ? yd + hd : yd;
    int dw = wd < 0 ? -wd : wd, dh = hd < 0 ? -hd : hd;
    if (!window) {
        auto bm = s.objects.find(it->second->bitmap);
        if (bm == s.objects.end() || bm->second->kind != GdiKind::Bitmap) return 0;
        GdiObject& o = *bm->second;
        int bw = o.header.biWidth, bh = o.header.biHeight < 0 ? -o.header.biHeight : o.header.biHeight;
        int bpp = o.header.biBitCount;
        if (bpp != 24 && bpp != 32) return 0;
        size_t stride = (((size_t)bw * bpp + 31) / 32) * 4;
        for (int y = 0; y < dh; ++y) {
            int ty = dt + y;
            if (ty < 0 || ty >= bh) continue;
            int fy = hd < 0 ? dh - 1 - y : y;
            int sy =
                hs > 0 ? ysTop + (int)((int64_t)fy * hs / dh) : ysTop + hs + (int)((int64_t)fy * -hs / dh);
            if (sy < 0 || sy >= dib.height) continue;
            int row = o.header.biHeight < 0 ? ty : bh - 1 - ty;
            uint8_t* out = o.bits.data() + (size_t)row * stride;
            for (int x = 0; x < dw; ++x) {
                int tx = dl + x;
                if (tx < 0 || tx >= bw) continue;
                int fx = wd < 0 ? dw - 1 - x : x;
                int sx = ws > 0 ? xs + (int)((int64_t)fx * ws / dw) : xs + ws + (int)((int64_t)fx * -ws / dw);
                if (sx < 0 || sx >= dib.width) continue;
                uint32_t c = dib.Pixel(sx, sy);
                uint8_t* p = out + (size_t)tx * (bpp / 8);
                p[0] = (uint8_t)c, p[1] = (uint8_t)(c >> 8), p[2] = (uint8_t)(c >> 16);
            }
        }
        return dh;
    }
    bool unscaledRows = wd > 0 && hd > 0 && ws == wd && hs == hd && dib.ConvertsByRow();
    if (unscaledRows && dl == 0 && dt == 0 && xs >= 0 && ysTop >= 0 && xs + dw <= dib.width &&
        ysTop + dh <= dib.height) {
        // A screen covering the whole window: converted straight into the window surface, the
        // one copy the window needs. Of an R5G6B5 screen only the rows that differ from the
        // picture the window shows are converted and handed to the window system; a 32-bit
        // picture costs as much to compare as to convert, and goes whole.
        WindowPixels& wp = PixelsOf(s, window, dw, dh, true);
        int pitch = 0;
        ShownPicture::Target target;
        uint32_t* rows = wp.width == dw && wp.height == dh
                             ? GdiWindowSurfaceXrgb(window, dw, dh, &pitch, &target.generation)
                             : nullptr;
        if (rows) {
            const int bytes = dib.bpp / 8;
            const bool compare = bytes == 2;
            target.surface = rows;
            target.pitch = pitch;
            target.bytesPerPixel = bytes;
            if (compare)
                wp.shown.Begin(target, (size_t)dw * bytes, dh);
            else
                wp.shown.Forget();
            RowRuns changed;
            for (int y = 0; y < dh; ++y) {
                if (compare && !wp.shown.RowChanged(y, dib.Row(ysTop + y) + (size_t)xs * bytes)) continue;
                dib.ConvertRow(rows + (size_t)y * pitch, ysTop + y, xs, dw);
                changed.Add(y);
            }
            wp.inSurface = true;
            wp.inGl = false;
            ++wp.transfers;
            for (int i = 0; i < changed.count; ++i)
                wp.rowsSent += changed.end[i] - changed.first[i];
            GdiUpdateWindowRows(window, changed);
            return dh;
        }
    }
    WindowPixels& wp = PixelsOf(s, window, dl + dw, dt + dh);
    if (unscaledRows) {
        // Unscaled, a row at a time.
        for (int y = 0; y < dh; ++y) {
            int ty = dt + y, sy = ysTop + y;
            if (ty < 0 || ty >= wp.height || sy < 0 || sy >= dib.height) continue;
            int x0 = dl < 0 ? -dl : 0;
            int x1 = dw;
            if (dl + x1 > wp.width) x1 = wp.width - dl;
            if (xs + x1 > dib.width) x1 = dib.width - xs;
            if (xs + x0 < 0) x0 = -xs;
            uint32_t* dst = wp.xrgb.data() + (size_t)ty * wp.width;
            if (x1 > x0) dib.ConvertRow(dst + dl + x0, sy, xs + x0, x1 - x0);
        }
        ++wp.transfers;
        GdiShowWindowPixels(window, wp.xrgb.data(), wp.width, wp.height);
        return dh;
    }
    for (int y = 0; y < dh; ++y) {
        int ty = dt + y;
        if (ty < 0 || ty >= wp.height) continue;
        int fy = hd < 0 ? dh - 1 - y : y;
        int sy = hs > 0 ? ysTop + (int)((int64_t)fy * hs / dh) : ysTop + hs + (int)((int64_t)fy * -hs / dh);
        if (sy < 0 || sy >= dib.height) continue;
        for (int x = 0; x < dw; ++x) {
            int tx = dl + x;
            if (tx < 0 || tx >= wp.width) continue;
            int fx = wd < 0 ? dw - 1 - x : x;
            int sx = ws > 0 ? xs + (int)((int64_t)fx * ws / dw) : xs + ws + (int)((int64_t)fx * -ws / dw);
            if (sx < 0 || sx >= dib.width) continue;
            wp.xrgb[(size_t)ty * wp.width + tx] = dib.Pixel(sx, sy);
        }
    }
    ++wp.transfers;
    GdiShowWindowPixels(window, wp.xrgb.data(), wp.width, wp.height);
    return dh;
}

HANDLE NewId(GdiState& s) {
    return (HANDLE)(s.nextId++);
}
} // namespace

HDC WINAPI GetDC(HWND window) {
    if (PlatformCallFails("GetDC")) return nullptr;
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    HDC dc = (HDC)NewId(s);
    auto d = std::make_unique<GdiDc>();
    d->window = window;
    s.dcs[dc] = std::move(d);
    return dc;
}

int WINAPI ReleaseDC(HWND, HDC dc) {
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.dcs.erase(dc) ? 1 : 0;
}

HDC WINAPI CreateCompatibleDC(HDC) {
    if (PlatformCallFails("CreateCompatibleDC")) return nullptr;
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    HDC dc = (HDC)NewId(s);
    s.dcs[dc] = std::make_unique<GdiDc>();
    return dc;
}

BOOL WINAPI DeleteDC(HDC dc) {
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.dcs.erase(dc) ? TRUE : FALSE;
}

GdiDc* GdiLookupDc(HDC dc) {
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.dcs.find(dc);
    return it == s.dcs.end() ? nullptr : it->second.get();
}

HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.dcs.find(dc);
    if (it == s.dcs.end() || !object) return nullptr;
    GdiDc& d = *it->second;
    HGDIOBJ old;
    auto obj = s.objects.find(object);
    if (obj != s.objects.end() && obj->second->kind == GdiKind::Bitmap) {
        old = d.bitmap;
        d.bitmap = object;
    } else if (obj != s.objects.end() && obj->second->kind == GdiKind::Brush) {
        old = d.brush;
        d.brush = object;
    } else {
        old = d.font; // fonts and anything the GDI table does not know
        d.font = object;
    }
    return old ? old : object;
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.objects.find(object);
    if (it == s.objects.end()) return DeleteFontObject(object) ? TRUE : FALSE;
    if (it->second->kind == GdiKind::Stock) return FALSE;
    s.objects.erase(it);
    return TRUE;
}

HGDIOBJ WINAPI GetStockObject(int index) {
    if (index < 0 || index > 20) return nullptr;
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    HGDIOBJ h = (HGDIOBJ)(uintptr_t)(0x100 + index);
    if (!s.objects.count(h)) {
        auto o = std::make_unique<GdiObject>();
        o->kind = GdiKind::Stock;
        s.objects[h] = std::move(o);
    }
    return h;
}

int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID out) {
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.objects.find(object);
    if (it == s.objects.end() || it->second->kind != GdiKind::Bitmap) return 0;
    if (!out) return (int)sizeof(BITMAP);
    if (size < (int)sizeof(BITMAP)) return 0;
    const BITMAPINFOHEADER& h = it->second->header;
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = h.biWidth;
    bm.bmHeight = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    bm.bmWidthBytes = (LONG)((((int64_t)h.biWidth * h.biBitCount + 31) / 32) * 4);
    bm.bmPlanes = 1;
    bm.bmBitsPixel = h.biBitCount;
    bm.bmBits = it->second->bits.data();
    std::memcpy(out, &bm, sizeof(bm));
    return (int)sizeof(BITMAP);
}

int WINAPI GetDeviceCaps(HDC, int index) {
    switch (index) {
    case BITSPIXEL:
        return PlatformDesktopBitsPerPixel();
    case PLANES:
        return 1;
    case VREFRESH:
        return 60;
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case HORZRES: {
        int w = 0, h = 0;
        return GdiDesktopSize(&w, &h) ? w : 1024;
    }
    case VERTRES: {
        int w = 0, h = 0;
        return GdiDesktopSize(&w, &h) ? h : 768;
    }
    default:
        return 0;
    }
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    HGDIOBJ h = NewId(s);
    auto o = std::make_unique<GdiObject>();
    o->kind = GdiKind::Brush;
    o->color = color;
    s.objects[h] = std::move(o);
    return (HBRUSH)h;
}

int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (!rect || !brush) return 0;
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto d = s.dcs.find(dc);
    if (d == s.dcs.end() || !d->second->window) return 0;
    COLORREF color = 0;
    auto b = s.objects.find((HGDIOBJ)brush);
    if (b != s.objects.end() && b->second->kind == GdiKind::Brush)
        color = b->second->color;
    else if ((uintptr_t)brush == 0x100 + WHITE_BRUSH)
        color = RGB(255, 255, 255);
    else if ((uintptr_t)brush == 0x100 + NULL_BRUSH)
        return 1;
    uint32_t xrgb = (uint32_t)GetRValue(color) << 16 | (uint32_t)GetGValue(color) << 8 | GetBValue(color);
    WindowPixels& wp = PixelsOf(s, d->second->window, rect->right, rect->bottom);
    for (int y = rect->top < 0 ? 0 : rect->top; y < rect->bottom && y < wp.height; ++y)
        for (int x = rect->left < 0 ? 0 : rect->left; x < rect->right && x < wp.width; ++x)
            wp.xrgb[(size_t)y * wp.width + x] = xrgb;
    ++wp.transfers;
    GdiShowWindowPixels(d->second->window, wp.xrgb.data(), wp.width, wp.height);
    return 1;
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
    if (bits) *bits = nullptr;
    if (!info || PlatformCallFails("CreateDIBSection")) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    int bpp = h.biBitCount;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN ||
        (bpp != 1 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
        return nullptr;
    int64_t height = h.biHeight < 0 ? -(int64_t)h.biHeight : h.biHeight;
    int64_t stride = (((int64_t)h.biWidth * bpp + 31) / 32) * 4;
    if (stride * height > ((int64_t)1 << 30)) return nullptr;
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto o = std::make_unique<GdiObject>();
    o->kind = GdiKind::Bitmap;
    o->header = h;
    if (h.biCompression == BI_BITFIELDS) std::memcpy(o->masks, info->bmiColors, sizeof(o->masks));
    o->bits.assign((size_t)(stride * height), 0);
    if (bits) *bits = o->bits.data();
    HGDIOBJ id = NewId(s);
    s.objects[id] = std::move(o);
    return (HBITMAP)id;
}

void GdiNoteGlPicture(HWND window) {
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    WindowPixels& wp = PixelsOf(s, window, 0, 0, true);
    wp.shown.Forget(); // the window shows a picture of its own now
    wp.inSurface = false;
    wp.inGl = true;
    ++wp.transfers;
}

bool GdiWriteWindowRows(HDC dc, int x, int y, int width, int height,
                        const std::function<void(uint32_t* rows, int rowPixels)>& write) {
    if (x != 0 || y != 0 || width <= 0 || height <= 0) return false;
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.dcs.find(dc);
    if (it == s.dcs.end() || !it->second->window) return false;
    HWND window = it->second->window;
    int cw = 0, ch = 0;
    if (!GdiWindowClientSize(window, &cw, &ch) || cw != width || ch != height) return false;
    WindowPixels& wp = PixelsOf(s, window, width, height, true);
    int pitch = 0;
    uint32_t* rows = wp.width == width && wp.height == height
                         ? GdiWindowSurfaceXrgb(window, width, height, &pitch)
                         : nullptr;
    if (!rows) return false;
    write(rows, pitch);
    wp.shown.Forget(); // the window shows a picture of its own now
    wp.inSurface = true;
    wp.inGl = false;
    ++wp.transfers;
    GdiUpdateWindowSurface(window);
    return true;
}

int WINAPI SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc,
                             UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info,
                             UINT usage) {
    if (usage != DIB_RGB_COLORS) return 0;
    DibReader dib;
    if (!dib.Init(bits, info)) return 0;
    if ((int)w <= 0 || (int)h <= 0) return 0;
    // Rows startScan .. startScan + lines of the picture are given; the engine always passes them all.
    (void)startScan;
    (void)lines;
    int top = dib.topDown ? ySrc : dib.height - ySrc - (int)h;
    return Blit(dc, xDest, yDest, (int)w, (int)h, xSrc, top, (int)w, (int)h, dib);
}

int WINAPI StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                         int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                         DWORD rop) {
    if (usage != DIB_RGB_COLORS || rop != SRCCOPY) return 0;
    DibReader dib;
    if (!dib.Init(bits, info)) return 0;
    // The source y counts from the bottom of the picture, whichever way its rows are stored.
    int top = dib.height - ySrc - srcHeight;
    return Blit(dc, xDest, yDest, destWidth, destHeight, xSrc, top, srcWidth, srcHeight, dib);
}

bool TestReadWindowPixels(HWND window, std::vector<uint32_t>* pixels, int* width, int* height) {
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end() || it->second.transfers == 0) return false;
    SyncFromSurface(window, it->second);
    if (pixels) *pixels = it->second.xrgb;
    if (width) *width = it->second.width;
    if (height) *height = it->second.height;
    return true;
}

int TestWindowPixelTransfers(HWND window) {
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.windows.find(window);
    return it == s.windows.end() ? 0 : it->second.transfers;
}

int TestWindowRowsSent(HWND window) {
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.windows.find(window);
    return it == s.windows.end() ? 0 : it->second.rowsSent;
}

void TestResetGdi() {
    GdiState& s = Gdi();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.windows.clear();
}
