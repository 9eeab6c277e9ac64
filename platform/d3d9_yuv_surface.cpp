// YUV offscreen surfaces (YV12, YUY2, UYVY): how they lie in memory, and the conversion to RGB that
// StretchRect makes of them into a colour surface, as display drivers do it: BT.601 with luma in
// 16-235 and chroma in 16-240 (video range), each 2 x 2 (YV12) or 2 x 1 (packed) block of pixels
// sharing one chroma sample.
#include "platform/d3d9_device.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
constexpr D3DFORMAT kYv12 = (D3DFORMAT)MAKEFOURCC('Y', 'V', '1', '2');

// Kept in memory only: no GL format. X formats in the sense that they carry no alpha.
const D3d9FormatInfo kYuvFormats[] = {
    {kYv12, 1, 0, 0, 0, 0, true, false},
    {D3DFMT_YUY2, 2, 0, 0, 0, 0, true, false},
    {D3DFMT_UYVY, 2, 0, 0, 0, 0, true, false},
};

DWORD HiddenBit(D3DFORMAT format) {
    return format == kYv12 ? 1u : format == D3DFMT_YUY2 ? 2u : format == D3DFMT_UYVY ? 4u : 0u;
}

// The conversion in units of 1/65,536, rounded to the nearest step at the end.
struct YuvTables {
    int32_t luma[256], crToR[256], cbToG[256], crToG[256], cbToB[256];
    YuvTables() {
        for (int i = 0; i < 256; ++i) {
            luma[i] = (int32_t)std::lround(65536.0 * 255.0 / 219.0 * (i - 16));
            crToR[i] = (int32_t)std::lround(65536.0 * 255.0 / 224.0 * 1.402 * (i - 128));
            cbToG[i] = (int32_t)std::lround(-65536.0 * 255.0 / 224.0 * 1.772 * 0.114 / 0.587 * (i - 128));
            crToG[i] = (int32_t)std::lround(-65536.0 * 255.0 / 224.0 * 1.402 * 0.299 / 0.587 * (i - 128));
            cbToB[i] = (int32_t)std::lround(65536.0 * 255.0 / 224.0 * 1.772 * (i - 128));
        }
    }
};

const YuvTables& Tables() {
    static const YuvTables tables;
    return tables;
}

inline uint32_t Channel(int32_t v) {
    v = (v + 32768) >> 16;
    return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline uint32_t ToXrgb(const YuvTables& t, uint8_t y, uint8_t cb, uint8_t cr) {
    int32_t l = t.luma[y];
    return 0xFF000000u | Channel(l + t.crToR[cr]) << 16 | Channel(l + t.cbToG[cb] + t.crToG[cr]) << 8 |
           Channel(l + t.cbToB[cb]);
}

// The rectangle r of a YUV surface's memory as X8R8G8B8 rows, tightly packed.
std::vector<uint32_t> ConvertRect(D3d9Surface* s, const RECT& r) {
    const YuvTables& t = Tables();
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int pitch = s->Pitch();
    const uint8_t* bits = s->Memory();
    std::vector<uint32_t> out((size_t)w * h);
    const D3DFORMAT format = s->Desc().Format;
    if (format == kYv12) {
        const size_t height = s->Desc().Height;
        const uint8_t* crPlane = bits + (size_t)pitch * height;
        const uint8_t* cbPlane = crPlane + (size_t)(pitch / 2) * ((height + 1) / 2);
        for (int y = 0; y < h; ++y) {
            const int row = r.top + y;
            const uint8_t* ys = bits + (size_t)row * pitch;
            const uint8_t* crs = crPlane + (size_t)(row / 2) * (pitch / 2);
            const uint8_t* cbs = cbPlane + (size_t)(row / 2) * (pitch / 2);
            uint32_t* o = &out[(size_t)y * w];
            for (int x = 0; x < w; ++x) {
                const int col = r.left + x;
                o[x] = ToXrgb(t, ys[col], cbs[col / 2], crs[col / 2]);
            }
        }
        return out;
    }
    // Packed: four bytes per pair of pixels, Y0 U Y1 V (YUY2) or U Y0 V Y1 (UYVY).
    const int yAt = format == D3DFMT_YUY2 ? 0 : 1, uAt = format == D3DFMT_YUY2 ? 1 : 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bits + (size_t)(r.top + y) * pitch;
        uint32_t* o = &out[(size_t)y * w];
        for (int x = 0; x < w; ++x) {
            const int col = r.left + x;
            const uint8_t* pair = row + (size_t)(col / 2) * 4;
            o[x] = ToXrgb(t, pair[yAt + 2 * (col & 1)], pair[uAt], pair[uAt + 2]);
        }
    }
    return out;
}
} // namespace

const D3d9FormatInfo* D3d9YuvFormat(D3DFORMAT format) {
    for (const D3d9FormatInfo& f : kYuvFormats)
        if (f.format == format) return &f;
    return nullptr;
}

bool D3d9YuvOffered(D3DFORMAT format) {
    return D3d9YuvFormat(format) && !(D3d9Options().noYuv & HiddenBit(format));
}

int D3d9YuvPitch(const D3DSURFACE_DESC& desc) {
    // Rows of whole chroma samples (a last odd pixel has one of its own), in steps of four bytes.
    const D3d9FormatInfo* f = D3d9YuvFormat(desc.Format);
    if (!f) return 0;
    const UINT bytes = desc.Format == kYv12 ? desc.Width : (desc.Width + 1) / 2 * 4;
    return (int)((bytes + 3) & ~3u);
}

size_t D3d9YuvChromaBytes(const D3DSURFACE_DESC& desc) {
    // YV12: the Cr and then the Cb plane after the Y plane, at half the pitch, half as many rows.
    if (desc.Format != kYv12) return 0;
    return (size_t)(D3d9YuvPitch(desc) / 2) * ((desc.Height + 1) / 2) * 2;
}

HRESULT D3d9CheckYuvSurface(D3DFORMAT format, UINT width, UINT height, D3DPOOL pool) {
    if (!D3d9YuvOffered(format) || pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    if (width == 0 || height == 0 || width > 8192 || height > 8192) return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT D3d9StretchYuv(GlApi& gl, D3d9Surface* s, const RECT* srcRect, D3d9Surface* d, const RECT* dstRect,
                       D3DTEXTUREFILTERTYPE filter) {
    if (!s->Memory() || !d->OnGpu() || d->Format()->depth || d->Format()->blockBytes || s->Locked() ||
        d->Locked() || !(d->Desc().Usage & D3DUSAGE_RENDERTARGET))
        return D3DERR_INVALIDCALL;
    RECT sr, dr;
    if (!D3d9StretchRects(s->Desc(), srcRect, d->Desc(), dstRect, filter, &sr, &dr))
        return D3DERR_INVALIDCALL;
    const std::vector<uint32_t> pixels = ConvertRect(s, sr);
    const GLsizei w = sr.right - sr.left, h = sr.bottom - sr.top;
    // The converted rectangle goes up into a scratch texture, and the GL stretches it from there
    // into the destination (converting to its format).
    GLuint texture = 0, framebuffer = 0;
    gl.GenTextures(1, &texture);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.TexImage2D(GL_TEXTURE_2D, 0, (GLint)GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                  pixels.data());
    GLuint to = d->Framebuffer();
    gl.GenFramebuffers(1, &framebuffer);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ColorMask(1, 1, 1, 1);
    gl.BlitFramebuffer(0, 0, w, h, dr.left, dr.top, dr.right, dr.bottom, GL_COLOR_BUFFER_BIT,
                       filter == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &framebuffer);
    gl.DeleteTextures(1, &texture);
    return D3D_OK;
}
