// Device cases shared by the reference probe (built against the real Direct3D 9 headers and run under
// Wine) and by the native table test (built against the layer's own d3d9.h). Each group makes the
// same calls on whatever device it is given and records what came back under a stable name, so the
// probe's output can be kept as a fixture and our device held to it.
//
// Only standard Direct3D 9 calls appear here. Names recorded: "<group>.<case>[.<detail>]".
#pragma once

#ifdef _WIN32
#include <d3d9.h>
#include <windows.h>
#else
#include "platform/d3d9.h"
#include "platform/win32.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace d3d9cases {

// What a case can ask of the program running it.
class Host {
  public:
    // Hosts are used through Host&, and PrefixedHost wraps one; the virtual destructor lets a
    // derived host be deleted through the base.
    virtual ~Host() = default;
    // One result. `tolerance` 0: the values must match exactly; n > 0: each value is an ARGB colour
    // and each 8-bit channel may differ by up to n (rounding differs between rasterisers);
    // kResultCode: exact, and the first value is a call's result code.
    virtual void Record(const std::string& name, const std::vector<uint32_t>& values, int tolerance) = 0;
    // The client area of the device window as 0x00RRGGBB, rows top-down. False when it cannot be read.
    virtual bool ReadWindow(int width, int height, std::vector<uint32_t>* pixels) = 0;
};

// The device every group gets: made on a window whose client area is kWindowSize square, windowed,
// back buffer X8R8G8B8 of the same size, D3DSWAPEFFECT_COPY with a lockable back buffer.
constexpr int kWindowSize = 64;

// Tolerance value for records whose first value is a result code; negative so it cannot be
// mistaken for exact (0) or a channel tolerance (1 and up).
constexpr int kResultCode = -1;

// HRESULTs are signed; the cast keeps the bit pattern, so a negative failure code records as a
// word at or above 0x80000000 alongside ordinary values.
inline uint32_t Hr(HRESULT hr) {
    return (uint32_t)hr;
}

// Vertex layouts of the FVF codes the engine draws with.
struct ColorVertex { // D3DFVF_XYZRHW | D3DFVF_DIFFUSE
    // Screen-space pixel position with rhw; the helpers here write z 0.5, or a chosen depth in
    // DepthQuad, with rhw 1, and pixel centres sit at whole coordinates.
    float x, y, z, rhw;
    DWORD diffuse;
};
// Field order follows the FVF's: position and rhw, then diffuse, then one u, v pair; DrawList
// passes sizeof the struct as the stride.
struct TexVertex { // D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1
    float x, y, z, rhw;
    DWORD diffuse;
    float u, v;
};
// Diffuse then specular, then two coordinate sets; CombinerCases points set 0 at texel 0 and set 1
// at texel 1 of a 2x1 texture.
struct Tex2Vertex { // D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2
    float x, y, z, rhw;
    DWORD diffuse, specular;
    float u0, v0, u1, v1;
};
// Each code matches one vertex struct above; DrawList takes the code and the vector separately, so
// a caller must pair kFvfColor with ColorVertex and kFvfTex with TexVertex.
constexpr DWORD kFvfColor = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
constexpr DWORD kFvfTex = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr DWORD kFvfTex2 = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

// Releases only a non-null pointer and then nulls it, so it can be called on pointers never filled
// and called twice on the same one.
template <class T> void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Every state a case relies on, set to a known value: no depth, blending, alpha test, fog or
// culling; stage 0 passes the diffuse colour through, the other stages are off; point sampling.
inline void ResetStates(IDirect3DDevice9* dev) {
    // Every case calls this before its draw, so states one case sets do not reach the next. It
    // leaves the viewport, scissor rectangle and test, ZFUNC, DEPTHBIAS, transforms, render
    // target, depth surface, MAXMIPLEVEL and MIPMAPLODBIAS alone, so cases that change those put
    // them back themselves.
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    dev->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_ALPHAREF, 0);
    dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
    dev->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    dev->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    // White, so a case that reads TFACTOR without setting it sees full channels; CombinerCases and
    // TruthCases set their own factor after this call.
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    // All eight stages get every value, even when disabled, so a stage an earlier case switched on
    // cannot extend the chain.
    for (DWORD s = 0; s < 8; ++s) {
        dev->SetTexture(s, nullptr);
        // Stage 0 SELECTARG1 of DIFFUSE draws the vertex colour untouched, and stage 1 DISABLE
        // ends the chain right after stage 0.
        dev->SetTextureStageState(s, D3DTSS_COLOROP, s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
        dev->SetTextureStageState(s, D3DTSS_COLORARG1, s == 0 ? D3DTA_DIFFUSE : D3DTA_TEXTURE);
        dev->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
        dev->SetTextureStageState(s, D3DTSS_ALPHAOP, s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
        dev->SetTextureStageState(s, D3DTSS_ALPHAARG1, s == 0 ? D3DTA_DIFFUSE : D3DTA_TEXTURE);
        dev->SetTextureStageState(s, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        // Stage s reads coordinate set s; CombinerCases changes stage 0's set for its
        // texcoordindex1 row.
        dev->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s);
        // Point sampling with no mip filter gives each pixel exactly one texel of level 0 when a
        // draw puts texel centres on pixel centres.
        dev->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        dev->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        dev->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        // Clamping makes coordinates outside 0 to 1 read the edge texel.
        dev->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        dev->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
}

// A lockable-by-copy render target: a DEFAULT-pool target plus a SYSTEMMEM surface to read it into.
struct Target {
    // DEFAULT-pool render target that draws land in; it is created non-lockable, so it is read by
    // copying into sys.
    IDirect3DSurface9* rt = nullptr;
    // SYSTEMMEM surface of the same size and format; GetRenderTargetData copies rt into it, and it
    // is then locked.
    IDirect3DSurface9* sys = nullptr;
    int width = 0, height = 0;
    D3DFORMAT format = D3DFMT_A8R8G8B8;
    // Result of the first creation that failed, or of the second when both succeeded; ok() tests
    // it.
    HRESULT created = E_FAIL;

    Target(IDirect3DDevice9* dev, int w, int h, D3DFORMAT fmt = D3DFMT_A8R8G8B8)
        : width(w), height(h), format(fmt) {
        created = dev->CreateRenderTarget(w, h, fmt, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr);
        // sys is only made when rt was, so created keeps rt's failure instead of being
        // overwritten.
        if (SUCCEEDED(created))
            created = dev->CreateOffscreenPlainSurface(w, h, fmt, D3DPOOL_SYSTEMMEM, &sys, nullptr);
    }
    // Releases sys, then rt; SafeRelease skips whichever was never created.
    ~Target() {
        SafeRelease(sys);
        SafeRelease(rt);
    }
    // Copying is deleted because each copy would release the same two surfaces in its destructor.
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    bool ok() const { return SUCCEEDED(created); }
};

// Reads a surface of a 32- or 16-bit format into words, rows top-down. Empty on failure.
inline std::vector<uint32_t> ReadLocked(IDirect3DSurface9* sys, int w, int h, int bytesPerPixel) {
    // Left empty when the lock fails; callers detect that by comparing the size with w * h.
    std::vector<uint32_t> out;
    D3DLOCKED_RECT lr;
    if (FAILED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) return out;
    // One word per pixel, row-major, whatever the source's bytes per pixel.
    out.resize((size_t)w * h);
    for (int y = 0; y < h; ++y) {
        // Rows start Pitch bytes apart, which may be more than w * bytesPerPixel.
        const unsigned char* row = (const unsigned char*)lr.pBits + (ptrdiff_t)y * lr.Pitch;
        for (int x = 0; x < w; ++x) {
            // Any value other than 4 is read as 16-bit; memcpy avoids unaligned loads.
            if (bytesPerPixel == 4) {
                uint32_t v;
                memcpy(&v, row + x * 4, 4);
                out[(size_t)y * w + x] = v;
            } else {
                uint16_t v;
                memcpy(&v, row + x * 2, 2);
                // 16-bit pixels are widened with zero high bits: 0xF800 reads as 0x0000F800.
                out[(size_t)y * w + x] = v;
            }
        }
    }
    sys->UnlockRect();
    return out;
}

inline std::vector<uint32_t> ReadTarget(IDirect3DDevice9* dev, Target& t) {
    // Empty when the target was never made or the copy failed; a failed lock inside ReadLocked
    // looks the same to callers.
    if (!t.ok() || FAILED(dev->GetRenderTargetData(t.rt, t.sys))) return {};
    // Only the two 32-bit formats read 4 bytes per pixel; every other format, R5G6B5 among them,
    // is read as 2.
    int bpp = (t.format == D3DFMT_A8R8G8B8 || t.format == D3DFMT_X8R8G8B8) ? 4 : 2;
    return ReadLocked(t.sys, t.width, t.height, bpp);
}

// Records a picture one row per line: "<name>.rowNN".
inline void RecordRows(Host& host, const std::string& name, const std::vector<uint32_t>& px, int w, int h,
                       int tolerance) {
    // Any size mismatch, an empty read included, becomes one '.unreadable' record of {1} in place
    // of the rows.
    if (px.size() != (size_t)w * h) {
        host.Record(name + ".unreadable", {1}, 0);
        return;
    }
    for (int y = 0; y < h; ++y) {
        char suffix[16];
        // Row index in two digits: row 3 becomes '.row03', so names sort in row order.
        snprintf(suffix, sizeof suffix, ".row%02d", y);
        // Row y is the slice from y * w up to (y + 1) * w of the pixel vector.
        host.Record(name + suffix,
                    std::vector<uint32_t>(px.begin() + (ptrdiff_t)y * w, px.begin() + (ptrdiff_t)(y + 1) * w),
                    tolerance);
    }
}

// Rows as bit masks (bit x set where the pixel differs from `background`), one line for the picture.
inline void RecordMask(Host& host, const std::string& name, const std::vector<uint32_t>& px, int w, int h,
                       uint32_t background) {
    if (px.size() != (size_t)w * h) {
        host.Record(name + ".unreadable", {1}, 0);
        return;
    }
    // One word per row; a shift by 32 or more would overflow, so w must be at most 32, and the
    // callers pass 8 and 16.
    std::vector<uint32_t> rows((size_t)h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (px[(size_t)y * w + x] != background) rows[(size_t)y] |= 1u << x;
    // A row whose pixels 3 to 8 differ from the background records 0x1F8; the whole picture is one
    // exact record.
    host.Record(name, rows, 0);
}

// Appends six vertices, triangles (a, b, d) and (e, d, b) sharing the b–d diagonal and wound the
// same way; a quad from i - 0.5 to i + 0.5 covers exactly pixel i, since pixel centres sit at
// whole coordinates.
inline void Quad(std::vector<ColorVertex>& v, float x0, float y0, float x1, float y1, DWORD c) {
    ColorVertex a{x0, y0, 0.5f, 1.0f, c}, b{x1, y0, 0.5f, 1.0f, c}, d{x0, y1, 0.5f, 1.0f, c},
        e{x1, y1, 0.5f, 1.0f, c};
    v.insert(v.end(), {a, b, d, e, d, b});
}

// Same triangles as the colour version, with u0, v0 at the top-left corner and u1, v1 at the
// bottom-right.
inline void Quad(std::vector<TexVertex>& v, float x0, float y0, float x1, float y1, DWORD c, float u0,
                 float v0, float u1, float v1) {
    TexVertex a{x0, y0, 0.5f, 1.0f, c, u0, v0}, b{x1, y0, 0.5f, 1.0f, c, u1, v0},
        d{x0, y1, 0.5f, 1.0f, c, u0, v1}, e{x1, y1, 0.5f, 1.0f, c, u1, v1};
    v.insert(v.end(), {a, b, d, e, d, b});
}

// Draws v.size() / 3 triangles in one BeginScene/EndScene pair, so two Quad calls give 12 vertices
// and 4 triangles; only the draw's result is returned, not those of BeginScene or EndScene.
template <class V> HRESULT DrawList(IDirect3DDevice9* dev, DWORD fvf, const std::vector<V>& v) {
    dev->SetFVF(fvf);
    dev->BeginScene();
    HRESULT hr = dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, (UINT)(v.size() / 3), v.data(), sizeof(V));
    dev->EndScene();
    return hr;
}

// A MANAGED texture filled from 32-bit words (A8R8G8B8). Null on failure.
inline IDirect3DTexture9* MakeTexture(IDirect3DDevice9* dev, int w, int h,
                                      const std::vector<uint32_t>& texels) {
    IDirect3DTexture9* tex = nullptr;
    // texels must hold at least w * h words, row-major; the texture has one level and no usage
    // flags.
    if (FAILED(dev->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr)))
        return nullptr;
    D3DLOCKED_RECT lr;
    // On a failed lock the texture is released, so the caller gets null and owns nothing.
    if (FAILED(tex->LockRect(0, &lr, nullptr, 0))) {
        tex->Release();
        return nullptr;
    }
    // Each row's w * 4 bytes are copied to that row's Pitch offset in the level.
    for (int y = 0; y < h; ++y)
        memcpy((unsigned char*)lr.pBits + (ptrdiff_t)y * lr.Pitch, &texels[(size_t)y * w], (size_t)w * 4);
    tex->UnlockRect(0);
    return tex;
}

// ---------------------------------------------------------------------------------------------------
// Texture-stage combiner: one 1x1 draw per row, read back as ARGB.

constexpr DWORD kDiffuse = 0x90C08040;
// Inputs to the combiner rows: kDiffuse and kSpecular go in every vertex, kTexel0 and kTexel1 fill
// the 2x1 texture, and kFactor becomes TEXTUREFACTOR before each row.
constexpr DWORD kSpecular = 0x30206090;
constexpr DWORD kTexel0 = 0x60A040E0;
constexpr DWORD kTexel1 = 0xF0208060;
constexpr DWORD kFactor = 0xC0508030;

// The six values one stage receives, in the order CombinerCases passes them to
// SetTextureStageState.
struct Stage {
    DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
};
struct CombinerRow {
    const char* name;
    int tolerance;
    Stage stages[3]; // colorOp 0: leave the stage as reset (stage 0 selects diffuse; later stages off)
    // Coordinate set stage 0 reads; 1 makes stage 0 sample texel 1 (kTexel1) instead of texel 0.
    DWORD texCoordIndex0 = 0;
    // When true, no texture is bound to any stage the row sets.
    bool noTexture = false;
    // Stage 1 samples a second texture (kOther) through texture coordinate set 1.
    bool secondTexture = false;
    // SPECULARENABLE on: the specular colour is added after the stages.
    bool specularEnable = false;
};

// Second texel of the 'other' texture, read only by stage 1 of the two_textures rows.
constexpr DWORD kOther = 0x7F30C0F0;

// One-letter argument names keep each row on one line; N is ORed into an argument to take its
// complement, one minus each channel.
constexpr DWORD D = D3DTA_DIFFUSE, C = D3DTA_CURRENT, T = D3DTA_TEXTURE, F = D3DTA_TFACTOR,
                S = D3DTA_SPECULAR, N = D3DTA_COMPLEMENT;
constexpr DWORD SEL1 = D3DTOP_SELECTARG1, SEL2 = D3DTOP_SELECTARG2, MOD = D3DTOP_MODULATE;

// Built once, on the first call. Rows that only route or complement a value compare exactly; rows
// that compute (modulate, add, subtract, blend) allow one step per channel. Fields after stages
// are positional: {name, tol, stages, 0, true} sets noTexture, and {name, tol, stages, 0, false,
// true} sets secondTexture.
inline const std::vector<CombinerRow>& CombinerRows() {
    static const std::vector<CombinerRow> rows = {
        // Colour operations over (TEXTURE, DIFFUSE); alpha passes the diffuse alpha.
        {"color.selectarg1", 0, {{SEL1, T, D, SEL1, D, D}}},
        {"color.selectarg2", 0, {{SEL2, T, D, SEL1, D, D}}},
        {"color.modulate", 1, {{MOD, T, D, SEL1, D, D}}},
        {"color.modulate2x", 1, {{D3DTOP_MODULATE2X, T, D, SEL1, D, D}}},
        {"color.modulate4x", 1, {{D3DTOP_MODULATE4X, T, D, SEL1, D, D}}},
        {"color.add", 1, {{D3DTOP_ADD, T, D, SEL1, D, D}}},
        {"color.subtract", 1, {{D3DTOP_SUBTRACT, T, D, SEL1, D, D}}},
        {"color.subtract_reversed", 1, {{D3DTOP_SUBTRACT, D, T, SEL1, D, D}}},
        {"color.blenddiffusealpha", 1, {{D3DTOP_BLENDDIFFUSEALPHA, T, F, SEL1, D, D}}},
        {"color.blendcurrentalpha", 1, {{D3DTOP_BLENDCURRENTALPHA, T, F, SEL1, D, D}}},
        // Every argument, plain and complemented, through SELECTARG1.
        {"color.arg.diffuse", 0, {{SEL1, D, T, SEL1, D, D}}},
        {"color.arg.current", 0, {{SEL1, C, T, SEL1, D, D}}},
        {"color.arg.texture", 0, {{SEL1, T, D, SEL1, D, D}}},
        {"color.arg.tfactor", 0, {{SEL1, F, D, SEL1, D, D}}},
        {"color.arg.specular", 0, {{SEL1, S, D, SEL1, D, D}}},
        {"color.arg.diffuse_complement", 0, {{SEL1, D | N, T, SEL1, D, D}}},
        {"color.arg.current_complement", 0, {{SEL1, C | N, T, SEL1, D, D}}},
        {"color.arg.texture_complement", 0, {{SEL1, T | N, D, SEL1, D, D}}},
        {"color.arg.tfactor_complement", 0, {{SEL1, F | N, D, SEL1, D, D}}},
        {"color.arg.specular_complement", 0, {{SEL1, S | N, D, SEL1, D, D}}},
        {"color.modulate.specular_current", 1, {{MOD, S, C, SEL1, D, D}}},
        {"color.modulate.texture_complement_diffuse", 1, {{MOD, T | N, D, SEL1, D, D}}},
        // Alpha operations over (TEXTURE, DIFFUSE); colour passes the diffuse colour.
        {"alpha.selectarg1", 0, {{SEL1, D, D, SEL1, T, D}}},
        {"alpha.selectarg2", 0, {{SEL1, D, D, SEL2, T, D}}},
        {"alpha.modulate", 1, {{SEL1, D, D, MOD, T, D}}},
        {"alpha.modulate2x", 1, {{SEL1, D, D, D3DTOP_MODULATE2X, T, D}}},
        {"alpha.modulate4x", 1, {{SEL1, D, D, D3DTOP_MODULATE4X, T, D}}},
        {"alpha.add", 1, {{SEL1, D, D, D3DTOP_ADD, T, D}}},
        {"alpha.subtract", 1, {{SEL1, D, D, D3DTOP_SUBTRACT, T, D}}},
        {"alpha.subtract_reversed", 1, {{SEL1, D, D, D3DTOP_SUBTRACT, D, T}}},
        {"alpha.blenddiffusealpha", 1, {{SEL1, D, D, D3DTOP_BLENDDIFFUSEALPHA, T, F}}},
        {"alpha.blendcurrentalpha", 1, {{SEL1, D, D, D3DTOP_BLENDCURRENTALPHA, T, F}}},
        {"alpha.arg.diffuse", 0, {{SEL1, D, D, SEL1, D, T}}},
        {"alpha.arg.current", 0, {{SEL1, D, D, SEL1, C, T}}},
        {"alpha.arg.texture", 0, {{SEL1, D, D, SEL1, T, D}}},
        {"alpha.arg.tfactor", 0, {{SEL1, D, D, SEL1, F, D}}},
        {"alpha.arg.specular", 0, {{SEL1, D, D, SEL1, S, D}}},
        {"alpha.arg.diffuse_complement", 0, {{SEL1, D, D, SEL1, D | N, T}}},
        {"alpha.arg.texture_complement", 0, {{SEL1, D, D, SEL1, T | N, D}}},
        {"alpha.arg.tfactor_complement", 0, {{SEL1, D, D, SEL1, F | N, D}}},
        // Chains: CURRENT carries the previous stage; each stage saturates; the first disabled stage
        // ends the chain.
        {"chain.modulate_then_tfactor", 1, {{MOD, T, D, MOD, T, D}, {MOD, C, F, MOD, C, F}}},
        {"chain.add_saturates_then_subtract",
         1,
         {{D3DTOP_ADD, T, D, D3DTOP_ADD, T, D}, {D3DTOP_SUBTRACT, C, F, D3DTOP_SUBTRACT, C, F}}},
        {"chain.modulate4x_saturates_then_modulate",
         1,
         {{D3DTOP_MODULATE4X, T, D, D3DTOP_MODULATE4X, T, D}, {MOD, C, F, MOD, C, F}}},
        {"chain.blendcurrentalpha",
         1,
         {{SEL1, T, D, SEL1, D, D}, {D3DTOP_BLENDCURRENTALPHA, F, C, SEL1, C, C}}},
        {"chain.specular_border", 1, {{MOD, T, D, MOD, T, D}, {MOD, S, C, SEL1, C, C}}},
        {"chain.stops_at_disabled_stage",
         0,
         {{SEL1, T, D, SEL1, T, D}, {D3DTOP_DISABLE, F, C, D3DTOP_DISABLE, F, C}, {SEL1, F, C, SEL1, F, C}}},
        {"chain.complement_current", 0, {{SEL1, T, D, SEL1, T, D}, {SEL1, C | N, F, SEL1, C | N, F}}},
        // Stage 0 with its colour operation off draws the diffuse colour.
        {"stage0_disabled", 0, {{D3DTOP_DISABLE, T, D, D3DTOP_DISABLE, T, D}}},
        // The second texture coordinate set chosen by TEXCOORDINDEX.
        {"texcoordindex1", 0, {{SEL1, T, D, SEL1, T, D}}, 1},
        // Sampling a stage that has no texture.
        {"no_texture", 0, {{SEL1, T, D, SEL1, T, D}}, 0, true},
        // Two stages with their own textures and coordinate sets.
        {"two_textures.select_second",
         0,
         {{SEL1, T, D, SEL1, T, D}, {SEL1, T, C, SEL1, T, C}},
         0,
         false,
         true},
        {"two_textures.modulate", 1, {{SEL1, T, D, SEL1, T, D}, {MOD, T, C, MOD, T, C}}, 0, false, true},
        {"two_textures.blendcurrentalpha",
         1,
         {{SEL1, T, D, SEL1, T, D}, {D3DTOP_BLENDCURRENTALPHA, T, D, SEL1, C, C}},
         0,
         false,
         true},
        {"specular_enable_adds", 1, {{SEL1, T, D, SEL1, T, D}}, 0, false, false, true},
        {"specular_enable_after_modulate", 1, {{MOD, T, D, MOD, T, D}}, 0, false, false, true},
    };
    return rows;
}

// Every row draws into this one 1x1 target, so each record is a single ARGB value; tex holds
// kTexel0 and kTexel1 side by side.
inline void CombinerCases(IDirect3DDevice9* dev, Host& host) {
    Target target(dev, 1, 1);
    IDirect3DTexture9* tex = MakeTexture(dev, 2, 1, {kTexel0, kTexel1});
    // Texel 0 would be wrong for stage 1: it must read texel 1 through coordinate set 1.
    IDirect3DTexture9* other = MakeTexture(dev, 2, 1, {0xFF000000, kOther});
    // One setup_failed record stands for the whole group; the Target destructor frees whatever
    // part of it was made.
    if (!target.ok() || !tex || !other) {
        host.Record("combiner.setup_failed", {1}, 0);
        SafeRelease(tex);
        SafeRelease(other);
        return;
    }
    // Set once: nothing in the row loop changes the render target.
    dev->SetRenderTarget(0, target.rt);
    for (const CombinerRow& row : CombinerRows()) {
        ResetStates(dev);
        // After ResetStates, since that call sets the factor to white.
        dev->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
        // Transparent black, so a pixel the draw misses reads 0.
        dev->ColorFill(target.rt, nullptr, 0x00000000);
        for (DWORD s = 0; s < 3; ++s) {
            const Stage& st = row.stages[s];
            // colorOp 0 marks an unused entry; that stage keeps ResetStates' values, so stage 1
            // stays disabled when a row gives only one stage.
            if (st.colorOp == 0) continue;
            // Stage 1 of a secondTexture row gets other, every other stage the row sets gets tex,
            // and noTexture rows bind none; stages left at colorOp 0 keep no texture from
            // ResetStates.
            dev->SetTexture(s, row.noTexture ? nullptr : row.secondTexture && s == 1 ? other : tex);
            dev->SetTextureStageState(s, D3DTSS_COLOROP, st.colorOp);
            dev->SetTextureStageState(s, D3DTSS_COLORARG1, st.colorArg1);
            dev->SetTextureStageState(s, D3DTSS_COLORARG2, st.colorArg2);
            dev->SetTextureStageState(s, D3DTSS_ALPHAOP, st.alphaOp);
            dev->SetTextureStageState(s, D3DTSS_ALPHAARG1, st.alphaArg1);
            dev->SetTextureStageState(s, D3DTSS_ALPHAARG2, st.alphaArg2);
        }
        // Set after the loop so the texcoordindex1 row makes stage 0 read coordinate set 1, texel
        // 1.
        dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, row.texCoordIndex0);
        dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
        // Switched on or off for every row, so the specular sum applies only to the two
        // specular_enable rows.
        dev->SetRenderState(D3DRS_SPECULARENABLE, row.specularEnable ? TRUE : FALSE);
        // Texture coordinate set 0 points at texel 0, set 1 at texel 1.
        Tex2Vertex v[4] = {{-0.5f, -0.5f, 0.5f, 1.0f, kDiffuse, kSpecular, 0.25f, 0.5f, 0.75f, 0.5f},
                           {0.5f, -0.5f, 0.5f, 1.0f, kDiffuse, kSpecular, 0.25f, 0.5f, 0.75f, 0.5f},
                           {-0.5f, 0.5f, 0.5f, 1.0f, kDiffuse, kSpecular, 0.25f, 0.5f, 0.75f, 0.5f},
                           {0.5f, 0.5f, 0.5f, 1.0f, kDiffuse, kSpecular, 0.25f, 0.5f, 0.75f, 0.5f}};
        // Every vertex carries u 0.25 for set 0 and 0.75 for set 1, the centres of texel 0 and
        // texel 1 of a 2-texel texture, and the corners at ±0.5 make the strip cover only pixel 0.
        dev->SetFVF(kFvfTex2);
        dev->BeginScene();
        HRESULT hr = dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Tex2Vertex));
        dev->EndScene();
        std::vector<uint32_t> px = ReadTarget(dev, target);
        std::string name = std::string("combiner.") + row.name;
        // A failed draw or a read of anything but one pixel records the draw's result under
        // '.failed'; when only the read failed, that result may be a success code.
        if (FAILED(hr) || px.size() != 1)
            host.Record(name + ".failed", {Hr(hr)}, kResultCode);
        else
            host.Record(name, px, row.tolerance);
    }
    // States back to the reset set and both textures released; the Target frees its surfaces when
    // it leaves scope.
    ResetStates(dev);
    other->Release();
    tex->Release();
}

// ---------------------------------------------------------------------------------------------------
// Alpha test: every comparison function against references, one pixel per source alpha.

inline void AlphaTestCases(IDirect3DDevice9* dev, Host& host) {
    // Each reference has neighbours on both sides, 0x0F, 0x10, 0x11 around 0x10 and 0x7F, 0x80,
    // 0x81 around 0x80, plus both ends, so LESS, EQUAL and GREATER each change outcome at the
    // reference.
    static const uint32_t alphas[] = {0x00, 0x01, 0x0F, 0x10, 0x11, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
    static const DWORD refs[] = {0x00, 0x10, 0x80, 0xFF};
    // Indexed by the D3DCMP value, which runs from NEVER at 1 to ALWAYS at 8, so slot 0 is unused.
    static const char* funcs[] = {"",        "never",    "less",         "equal", "lessequal",
                                  "greater", "notequal", "greaterequal", "always"};
    const int n = (int)(sizeof alphas / sizeof alphas[0]);
    // One pixel per alpha, a 10x1 target.
    Target target(dev, n, 1);
    if (!target.ok()) {
        host.Record("alphatest.setup_failed", {1}, 0);
        return;
    }
    dev->SetRenderTarget(0, target.rt);
    std::vector<ColorVertex> v;
    // Pixel i gets a white quad with alphas[i] as its alpha byte, e.g. i 5 gives 0x7FFFFFFF; the
    // ten quads are built once and redrawn for every function and reference.
    for (int i = 0; i < n; ++i)
        Quad(v, i - 0.5f, -0.5f, i + 0.5f, 0.5f, (alphas[i] << 24) | 0x00FFFFFF);
    for (DWORD func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS; ++func) {
        for (DWORD ref : refs) {
            ResetStates(dev);
            // Black, so a pixel the test rejects keeps RGB 0 while a passing one turns white.
            dev->ColorFill(target.rt, nullptr, 0x00000000);
            dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
            dev->SetRenderState(D3DRS_ALPHAFUNC, func);
            dev->SetRenderState(D3DRS_ALPHAREF, ref);
            DrawList(dev, kFvfColor, v);
            std::vector<uint32_t> px = ReadTarget(dev, target);
            char name[64];
            // Names like 'alphatest.greater.ref80', the reference in two lower-case hex digits.
            snprintf(name, sizeof name, "alphatest.%s.ref%02x", funcs[func], (unsigned)ref);
            uint32_t passed = 0;
            // Bit i is set when pixel i came out non-black: GREATER against 0x80 passes alphas
            // 0x81, 0xFE and 0xFF, bits 7, 8 and 9, giving 0x380.
            for (size_t i = 0; i < px.size(); ++i)
                if (px[i] & 0x00FFFFFF) passed |= 1u << i;
            // 0xFFFFFFFF marks an unreadable target; a ten-pixel mask never reaches it.
            host.Record(name, {px.size() == (size_t)n ? passed : 0xFFFFFFFFu}, 0);
        }
    }
    ResetStates(dev);
}

// ---------------------------------------------------------------------------------------------------
// Blending: each source factor against each destination factor, for each operation.

inline void BlendCases(IDirect3DDevice9* dev, Host& host) {
    // Indexed by the D3DBLEND value, ZERO at 1 to INVDESTCOLOR at 10, so slot 0 is unused and the
    // ten factors fill pixels 0 to 9.
    static const char* factorNames[] = {
        "",          "zero",         "one",       "srccolor",    "invsrccolor", "srcalpha", "invsrcalpha",
        "destalpha", "invdestalpha", "destcolor", "invdestcolor"};
    struct Op {
        DWORD op;
        const char* name;
    };
    static const Op ops[] = {
        {D3DBLENDOP_ADD, "add"}, {D3DBLENDOP_SUBTRACT, "subtract"}, {D3DBLENDOP_REVSUBTRACT, "revsubtract"}};
    // Alphas 0x60 and 0xA0 are neither 0 nor 0xFF, so the alpha factors differ from ZERO, ONE and
    // each other.
    const DWORD source = 0x60C03090, dest = 0xA0407050;
    const int n = 10;
    Target target(dev, n, 1);
    if (!target.ok()) {
        host.Record("blend.setup_failed", {1}, 0);
        return;
    }
    dev->SetRenderTarget(0, target.rt);
    for (const Op& op : ops) {
        // One record per operation and source factor: 3 x 10 = 30 rows of ten pixels.
        for (DWORD src = D3DBLEND_ZERO; src <= D3DBLEND_INVDESTCOLOR; ++src) {
            ResetStates(dev);
            // The whole row starts as the destination colour before its ten draws.
            dev->ColorFill(target.rt, nullptr, dest);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            dev->SetRenderState(D3DRS_BLENDOP, op.op);
            dev->SetRenderState(D3DRS_SRCBLEND, src);
            // Each destination factor draws over its own pixel: DESTBLEND ONE, value 2, lands on
            // pixel 1.
            for (DWORD dst = D3DBLEND_ZERO; dst <= D3DBLEND_INVDESTCOLOR; ++dst) {
                dev->SetRenderState(D3DRS_DESTBLEND, dst);
                std::vector<ColorVertex> v;
                float x = (float)(dst - 1);
                Quad(v, x - 0.5f, -0.5f, x + 0.5f, 0.5f, source);
                DrawList(dev, kFvfColor, v);
            }
            std::vector<uint32_t> px = ReadTarget(dev, target);
            std::string name = std::string("blend.") + op.name + "." + factorNames[src];
            // A short read records '.unreadable' once; otherwise the ten pixels are compared
            // within one step per channel.
            if (px.size() != (size_t)n)
                host.Record(name + ".unreadable", {1}, 0);
            else
                host.Record(name, px, 1);
        }
    }
    // The engine's font draw: an A4R4G4B4 glyph texture modulated by the text colour and blended
    // with SRCALPHA / INVSRCALPHA over a background.
    {
        IDirect3DTexture9* glyph = nullptr;
        // A 4x1 A4R4G4B4 glyph texture; if it cannot be made, the font case is left out without a
        // record.
        if (SUCCEEDED(dev->CreateTexture(4, 1, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &glyph, nullptr))) {
            D3DLOCKED_RECT lr;
            if (SUCCEEDED(glyph->LockRect(0, &lr, nullptr, 0))) {
                // White texels whose alpha nibble steps 0, 5, A, F, so the four pixels run from
                // background only to text colour only.
                static const uint16_t texels[4] = {0x0FFF, 0x5FFF, 0xAFFF, 0xFFFF};
                // A 4x1 level is a single row, so its eight bytes go in with one copy and no
                // pitch.
                memcpy(lr.pBits, texels, sizeof texels);
                glyph->UnlockRect(0);
            }
            // A separate 4x1 target; the 10x1 one stays bound until SetRenderTarget below.
            Target t(dev, 4, 1);
            if (t.ok()) {
                ResetStates(dev);
                dev->SetRenderTarget(0, t.rt);
                // Opaque background the glyph is blended over.
                dev->ColorFill(t.rt, nullptr, 0xFF204060);
                dev->SetTexture(0, glyph);
                dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
                dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
                dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
                dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
                dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
                dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
                dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
                std::vector<TexVertex> v;
                // Four pixels over four texels: pixel x samples u = (x + 0.5) / 4, the centre of
                // texel x; 0xFFFFE080 is the text colour the texels are modulated by.
                Quad(v, -0.5f, -0.5f, 3.5f, 0.5f, 0xFFFFE080, 0, 0, 1, 1);
                DrawList(dev, kFvfTex, v);
                // Unbound before the read, so no stage holds the glyph when it is released.
                dev->SetTexture(0, nullptr);
                std::vector<uint32_t> px = ReadTarget(dev, t);
                // Recorded only when all four pixels were read.
                if (px.size() == 4) host.Record("blend.font_glyph", px, 1);
            }
            glyph->Release();
        }
    }
    ResetStates(dev);
}

// ---------------------------------------------------------------------------------------------------
// Lock and unlock per texture format: what a lock gives back, and what a draw of it shows.

struct FormatRow {
    const char* name;
    D3DFORMAT format;
    int blockBytes; // bytes per texel, or per 4x4 block for the compressed formats
    // DXT formats take whole blocks, and one block fills a 4x4 level.
    bool compressed;
};

// The nine texture formats the lock, adapter and desktop cases ask about, in the order their
// records appear.
inline const std::vector<FormatRow>& TextureFormats() {
    static const std::vector<FormatRow> rows = {
        {"r5g6b5", D3DFMT_R5G6B5, 2, false},     {"x1r5g5b5", D3DFMT_X1R5G5B5, 2, false},
        {"a1r5g5b5", D3DFMT_A1R5G5B5, 2, false}, {"a4r4g4b4", D3DFMT_A4R4G4B4, 2, false},
        {"x8r8g8b8", D3DFMT_X8R8G8B8, 4, false}, {"a8r8g8b8", D3DFMT_A8R8G8B8, 4, false},
        {"dxt1", D3DFMT_DXT1, 8, true},          {"dxt3", D3DFMT_DXT3, 16, true},
        {"dxt5", D3DFMT_DXT5, 16, true},
    };
    return rows;
}

// Draws a 4x4 texture texel for texel into a 4x4 A8R8G8B8 target (colour and alpha of the texture).
inline std::vector<uint32_t> DrawTexture4x4(IDirect3DDevice9* dev, IDirect3DTexture9* tex, Target& target) {
    // Starts from reset states, so stage 0 stays SELECTARG1 and only its arguments need changing
    // to TEXTURE.
    ResetStates(dev);
    dev->SetRenderTarget(0, target.rt);
    // Transparent black, so any pixel the draw misses reads 0.
    dev->ColorFill(target.rt, nullptr, 0x00000000);
    dev->SetTexture(0, tex);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    std::vector<TexVertex> v;
    // Four pixels by four texels: pixel x samples u = (x + 0.5) / 4, the centre of texel x, so
    // point sampling copies texels one for one.
    Quad(v, -0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFF, 0.0f, 0.0f, 1.0f, 1.0f);
    DrawList(dev, kFvfTex, v);
    // Unbound before returning, so the caller can release the texture.
    dev->SetTexture(0, nullptr);
    return ReadTarget(dev, target);
}

inline void LockCases(IDirect3DDevice9* dev, Host& host) {
    // Sixteen 16-bit words, row-major, one per texel of a 4x4 level, written raw whatever the
    // format's channel layout.
    static const uint16_t words16[16] = {0x0000, 0xFFFF, 0x8000, 0x7FFF, 0xF800, 0x07E0, 0x001F, 0x1234,
                                         0xABCD, 0x8421, 0x4210, 0x0F0F, 0xF0F0, 0x5555, 0xAAAA, 0x3C3C};
    // Sixteen 32-bit words for the two formats with 8-bit channels, placed the same way.
    static const uint32_t words32[16] = {
        0x00000000, 0xFFFFFFFF, 0x80FF0000, 0x7F00FF00, 0x010000FF, 0x12345678, 0xABCDEF01, 0xFE808080,
        0x40FFFFFF, 0xC0000000, 0x00FFFFFF, 0x7F7F7F7F, 0x80808080, 0x01020304, 0xF0E0D0C0, 0x55AA55AA};
    // One 4x4 block per compressed format: two colour end points and indices using all four codes,
    // preceded for DXT3 by explicit alpha and for DXT5 by interpolated alpha.
    static const unsigned char dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0x1B, 0x4E};
    static const unsigned char dxt1Punch[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0x1B, 0x4E}; // c0 <= c1
    static const unsigned char dxt3[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                           0x00, 0xF8, 0xE0, 0x07, 0xE4, 0xE4, 0x1B, 0x4E};
    static const unsigned char dxt5[16] = {0xF0, 0x10, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA,
                                           0xE0, 0x07, 0x1F, 0x00, 0xE4, 0xE4, 0x1B, 0x4E};
    static const unsigned char dxt5Six[16] = {0x10, 0xF0, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA, // a0 <= a1
                                              0xE0, 0x07, 0x1F, 0x00, 0xE4, 0xE4, 0x1B, 0x4E};
    // One 4x4 target shared by every format's draw.
    Target target(dev, 4, 4);
    if (!target.ok()) {
        host.Record("lock.setup_failed", {1}, 0);
        return;
    }
    // One block variant: a suffix for the record name and its bytes, null for uncompressed
    // formats.
    struct Block {
        const char* suffix;
        const unsigned char* bytes;
    };
    for (const FormatRow& f : TextureFormats()) {
        std::vector<Block> blocks;
        // DXT1 and DXT5 are tried with two blocks each and DXT3 with one; every uncompressed
        // format gets one nameless entry that writes the word tables instead.
        if (f.format == D3DFMT_DXT1) blocks = {{"", dxt1}, {".punchthrough", dxt1Punch}};
        if (f.format == D3DFMT_DXT3) blocks = {{"", dxt3}};
        if (f.format == D3DFMT_DXT5) blocks = {{"", dxt5}, {".six_alphas", dxt5Six}};
        if (!f.compressed) blocks = {{"", nullptr}};
        for (const Block& block : blocks) {
            std::string name = std::string("lock.") + f.name + block.suffix;
            IDirect3DTexture9* tex = nullptr;
            // 4x4 with one level, which is exactly one block for the DXT formats.
            HRESULT hr = dev->CreateTexture(4, 4, 1, 0, f.format, D3DPOOL_MANAGED, &tex, nullptr);
            // A format the device will not create is recorded with its result code and skipped.
            if (FAILED(hr)) {
                host.Record(name + ".create", {Hr(hr)}, kResultCode);
                continue;
            }
            D3DLOCKED_RECT lr;
            hr = tex->LockRect(0, &lr, nullptr, 0);
            if (FAILED(hr)) {
                host.Record(name + ".lock", {Hr(hr)}, kResultCode);
                tex->Release();
                continue;
            }
            // The pitch exactly as returned: for a DXT level it spans a row of blocks, for the
            // others a row of texels.
            host.Record(name + ".pitch", {(uint32_t)lr.Pitch}, 0);
            if (f.compressed) {
                // The block fills the whole level, so no pitch is involved.
                memcpy(lr.pBits, block.bytes, (size_t)f.blockBytes);
            } else {
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) {
                        // Texel (x, y) lies y * Pitch + x * blockBytes into the level: for
                        // A8R8G8B8, texel (2, 1) is at Pitch + 8.
                        unsigned char* p =
                            (unsigned char*)lr.pBits + (ptrdiff_t)y * lr.Pitch + x * f.blockBytes;
                        if (f.blockBytes == 2)
                            memcpy(p, &words16[y * 4 + x], 2);
                        else
                            memcpy(p, &words32[y * 4 + x], 4);
                    }
            }
            tex->UnlockRect(0);
            if (!f.compressed) {
                // A sub-rectangle lock points at the rectangle's first texel with the surface's pitch.
                RECT r = {1, 2, 3, 4};
                // RECT {1, 2, 3, 4} is left, top, right, bottom: texels x 1–2, y 2–3. pBits then
                // points at texel (1, 2), so offsets in the loop count from there.
                if (SUCCEEDED(tex->LockRect(0, &lr, &r, 0))) {
                    for (int y = 0; y < 2; ++y)
                        for (int x = 0; x < 2; ++x) {
                            unsigned char* p =
                                (unsigned char*)lr.pBits + (ptrdiff_t)y * lr.Pitch + x * f.blockBytes;
                            // 0x11111111, 0x22222222, 0x33333333 and 0x44444444 for the four
                            // texels in row order; every byte of each word is equal, so copying
                            // two bytes for a 16-bit format writes 0x1111 to 0x4444 whatever the
                            // byte order.
                            uint32_t value = 0x11111111u * (uint32_t)(y * 2 + x + 1);
                            memcpy(p, &value, (size_t)f.blockBytes);
                        }
                    tex->UnlockRect(0);
                }
            }
            // Read back through a read-only lock.
            std::vector<uint32_t> back;
            // A read-only lock of the whole level, after both writes, records what the level now
            // holds.
            if (SUCCEEDED(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY))) {
                if (f.compressed) {
                    // Compressed levels come back as the block's words: two for DXT1, four for
                    // DXT3 and DXT5.
                    for (int i = 0; i < f.blockBytes; i += 4) {
                        uint32_t w;
                        memcpy(&w, (unsigned char*)lr.pBits + i, 4);
                        back.push_back(w);
                    }
                } else {
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 4; ++x) {
                            // Zeroed first, so a 16-bit texel reads with zero high bytes.
                            uint32_t w = 0;
                            memcpy(&w, (unsigned char*)lr.pBits + (ptrdiff_t)y * lr.Pitch + x * f.blockBytes,
                                   (size_t)f.blockBytes);
                            back.push_back(w);
                        }
                }
                tex->UnlockRect(0);
            }
            // Recorded even when the lock failed, as an empty list.
            host.Record(name + ".readback", back, 0);
            // 8-bit channels are copied; narrower ones are widened, which may round differently.
            bool exact = f.format == D3DFMT_A8R8G8B8 || f.format == D3DFMT_X8R8G8B8;
            // The level drawn 1:1 into the 4x4 target; A8R8G8B8 and X8R8G8B8 compare exactly,
            // every other format within one step.
            RecordRows(host, name + ".drawn", DrawTexture4x4(dev, tex, target), 4, 4, exact ? 0 : 1);
            tex->Release();
        }
    }
    ResetStates(dev);
}

// ---------------------------------------------------------------------------------------------------
// Rasterisation: coverage of boxes and points, texel alignment, flat shading, viewport clipping.

inline void RasterCases(IDirect3DDevice9* dev, Host& host) {
    // A 16x16 target, so each coverage row fits one 16-bit mask word.
    const int w = 16, h = 16;
    Target target(dev, w, h);
    if (!target.ok()) {
        host.Record("raster.setup_failed", {1}, 0);
        return;
    }
    dev->SetRenderTarget(0, target.rt);
    struct Box {
        const char* name;
        float x0, y0, x1, y1;
    };
    // box_integer puts pixel centres exactly on all four edges, testing which edges the fill rule
    // includes; box_half keeps every edge between centres, covering x 3–6 and y 4–8; box_quarter
    // cuts pixels off-centre; box_engine_shift covers the eight centres 5 to 12 each way.
    static const Box boxes[] = {{"box_integer", 3, 2, 9, 7},
                                {"box_half", 2.5f, 3.5f, 6.5f, 8.5f},
                                {"box_quarter", 1.25f, 1.75f, 5.75f, 4.25f},
                                {"box_engine_shift", 4.5f, 4.5f, 12.5f, 12.5f}};
    for (const Box& b : boxes) {
        ResetStates(dev);
        dev->ColorFill(target.rt, nullptr, 0x00000000);
        std::vector<ColorVertex> v;
        Quad(v, b.x0, b.y0, b.x1, b.y1, 0xFFFFFFFF);
        DrawList(dev, kFvfColor, v);
        // One mask word per row; bit x marks a non-black pixel.
        RecordMask(host, std::string("raster.coverage.") + b.name, ReadTarget(dev, target), w, h, 0);
    }

    // Points at whole coordinates.
    {
        ResetStates(dev);
        dev->ColorFill(target.rt, nullptr, 0x00000000);
        // Three white points, two on the target's corners (0, 0) and (15, 15), each at a pixel
        // centre.
        ColorVertex pts[3] = {
            {0, 0, 0.5f, 1, 0xFFFFFFFF}, {5, 7, 0.5f, 1, 0xFFFFFFFF}, {15, 15, 0.5f, 1, 0xFFFFFFFF}};
        dev->SetFVF(kFvfColor);
        dev->BeginScene();
        dev->DrawPrimitiveUP(D3DPT_POINTLIST, 3, pts, sizeof(ColorVertex));
        dev->EndScene();
        RecordMask(host, "raster.points", ReadTarget(dev, target), w, h, 0);
    }

    // An 8x8 texture of distinct texels drawn with the engine's half-pixel shift: at its size and
    // doubled, point-sampled and bilinear.
    std::vector<uint32_t> texels(64);
    // Texel (x, y) is red x * 32 + 16, green y * 32 + 16, blue 0x40, opaque: texel (2, 5) is
    // 0xFF50B040, so each pixel shows which texel it sampled.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            texels[(size_t)y * 8 + x] =
                0xFF000000u | (uint32_t)(x * 32 + 16) << 16 | (uint32_t)(y * 32 + 16) << 8 | 0x40;
    IDirect3DTexture9* tex = MakeTexture(dev, 8, 8, texels);
    struct TexDraw {
        const char* name;
        float x0, y0, x1, y1;
        DWORD filter;
        int tolerance;
    };
    // texel.point is 1:1 at (4, 4); texel.linear is 1:1 at (3, 5) with bilinear filtering;
    // texel.point_doubled stretches 8 texels over all 16 pixels.
    static const TexDraw draws[] = {{"texel.point", 4, 4, 12, 12, D3DTEXF_POINT, 0},
                                    {"texel.linear", 3, 5, 11, 13, D3DTEXF_LINEAR, 1},
                                    {"texel.point_doubled", 0, 0, 16, 16, D3DTEXF_POINT, 0}};
    for (const TexDraw& d : draws) {
        // Without the texture no draw runs; its failure is recorded once, after the stretched case
        // below.
        if (!tex) break;
        ResetStates(dev);
        dev->ColorFill(target.rt, nullptr, 0x00000000);
        dev->SetTexture(0, tex);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, d.filter);
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, d.filter);
        std::vector<TexVertex> v;
        // Edges shifted by -0.5 so that at 1:1 each pixel centre meets a texel centre: in
        // texel.point pixel 4 samples u = 0.5 / 8, the centre of texel 0, and pixel 11 the centre
        // of texel 7.
        Quad(v, d.x0 - 0.5f, d.y0 - 0.5f, d.x1 - 0.5f, d.y1 - 0.5f, 0xFFFFFFFF, 0, 0, 1, 1);
        DrawList(dev, kFvfTex, v);
        // The full 16-row picture per draw; bilinear allows one step per channel.
        RecordRows(host, std::string("raster.") + d.name, ReadTarget(dev, target), w, h, d.tolerance);
    }
    // Bilinear filtering of a 2x2 texture stretched over 8x8 pixels: the weights, and clamping at
    // the edges.
    {
        // Texels black, white, red and transparent blue, so each bilinear weight shows in a
        // different channel mix.
        IDirect3DTexture9* small = MakeTexture(dev, 2, 2, {0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0x000000FF});
        if (small) {
            ResetStates(dev);
            dev->ColorFill(target.rt, nullptr, 0x00000000);
            dev->SetTexture(0, small);
            dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
            std::vector<TexVertex> v;
            // 2 texels over 8 pixels: pixel x samples texel coordinate (x + 0.5) / 4 - 0.5. Pixels
            // 0 and 1 fall at -0.375 and -0.125, before texel 0's centre, so clamping gives pure
            // texel 0; pixel 2 at 0.125 takes one eighth of texel 1; pixels 6 and 7 clamp to texel
            // 1.
            Quad(v, -0.5f, -0.5f, 7.5f, 7.5f, 0xFFFFFFFF, 0, 0, 1, 1);
            DrawList(dev, kFvfTex, v);
            std::vector<uint32_t> px = ReadTarget(dev, target);
            // The 8x8 corner of the 16x16 target.
            std::vector<uint32_t> corner;
            // Only the top-left 8x8 was drawn; when the read failed, corner stays empty and
            // RecordRows records '.unreadable'.
            if (px.size() == (size_t)w * h)
                for (int y = 0; y < 8; ++y)
                    corner.insert(corner.end(), px.begin() + (ptrdiff_t)y * w,
                                  px.begin() + (ptrdiff_t)y * w + 8);
            RecordRows(host, "raster.texel.linear_stretched", corner, 8, 8, 1);
            small->Release();
        }
    }
    // One record covers both texture cases above when the 8x8 texture could not be made.
    if (!tex) host.Record("raster.texel.setup_failed", {1}, 0);
    SafeRelease(tex);

    // Minification of a texture with two levels (level 0 red, level 1 green): with no mip filter
    // only level 0 is read; with POINT the smaller level is.
    {
        IDirect3DTexture9* mip = nullptr;
        // 8x8 with two levels, 8x8 and 4x4.
        if (SUCCEEDED(dev->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mip, nullptr))) {
            for (UINT level = 0; level < 2; ++level) {
                D3DLOCKED_RECT lr;
                int size = 8 >> level;
                if (FAILED(mip->LockRect(level, &lr, nullptr, 0))) continue;
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x) {
                        // Every texel of level 0 red and of level 1 green, so the colour alone
                        // names the level read.
                        uint32_t c = level == 0 ? 0xFFFF0000 : 0xFF00FF00;
                        memcpy((unsigned char*)lr.pBits + (ptrdiff_t)y * lr.Pitch + x * 4, &c, 4);
                    }
                mip->UnlockRect(level);
            }
            static const struct {
                const char* name;
                DWORD filter;
            } mips[] = {{"none", D3DTEXF_NONE}, {"point", D3DTEXF_POINT}};
            for (const auto& m : mips) {
                ResetStates(dev);
                dev->ColorFill(target.rt, nullptr, 0x00000000);
                dev->SetTexture(0, mip);
                dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                // Only the mip filter differs between the two draws; min and mag filters stay at
                // point from ResetStates.
                dev->SetSamplerState(0, D3DSAMP_MIPFILTER, m.filter);
                std::vector<TexVertex> v;
                Quad(v, -0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFF, 0, 0, 1, 1); // 8x8 texels on 4x4 pixels
                DrawList(dev, kFvfTex, v);
                std::vector<uint32_t> px = ReadTarget(dev, target);
                // Pixel (1, 1), at index w + 1; an unreadable target records an empty list.
                host.Record(std::string("raster.mip.") + m.name,
                            px.size() == (size_t)w * h ? std::vector<uint32_t>{px[(size_t)w + 1]}
                                                       : std::vector<uint32_t>{},
                            0);
            }
            mip->Release();
        }
    }

    // Flat shading: each triangle takes one vertex's colour, for lists, strips and fans.
    {
        // Six distinct opaque colours, one per vertex, so each triangle's colour names the vertex
        // it came from.
        const DWORD c[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
        struct Shape {
            const char* name;
            D3DPRIMITIVETYPE type;
            UINT prims;
            ColorVertex v[6];
        };
        // Each shape covers the target with two triangles: top-left and bottom-right halves.
        const Shape shapes[] = {
            {"flat.list",
             D3DPT_TRIANGLELIST,
             2,
             {{-1, -1, 0.5f, 1, c[0]},
              {17, -1, 0.5f, 1, c[1]},
              {-1, 17, 0.5f, 1, c[2]},
              {17, -1, 0.5f, 1, c[3]},
              {17, 17, 0.5f, 1, c[4]},
              {-1, 17, 0.5f, 1, c[5]}}},
            {"flat.strip",
             D3DPT_TRIANGLESTRIP,
             2,
             {{-1, -1, 0.5f, 1, c[0]},
              {17, -1, 0.5f, 1, c[1]},
              {-1, 17, 0.5f, 1, c[2]},
              {17, 17, 0.5f, 1, c[3]}}},
            {"flat.fan",
             D3DPT_TRIANGLEFAN,
             2,
             {{-1, -1, 0.5f, 1, c[0]},
              {17, -1, 0.5f, 1, c[1]},
              {17, 17, 0.5f, 1, c[2]},
              {-1, 17, 0.5f, 1, c[3]}}},
        };
        // Corners at -1 and 17 lie outside the 16x16 target, so each shape's two triangles cover
        // every pixel; each shape is drawn alone and two pixels are recorded exactly.
        for (const Shape& s : shapes) {
            ResetStates(dev);
            dev->ColorFill(target.rt, nullptr, 0x00000000);
            dev->SetFVF(kFvfColor);
            dev->BeginScene();
            dev->DrawPrimitiveUP(s.type, s.prims, s.v, sizeof(ColorVertex));
            dev->EndScene();
            std::vector<uint32_t> px = ReadTarget(dev, target);
            if (px.size() != (size_t)w * h) {
                host.Record(std::string("raster.") + s.name + ".unreadable", {1}, 0);
                continue;
            }
            // One pixel well inside each triangle.
            uint32_t first = s.type == D3DPT_TRIANGLEFAN ? px[2 * w + 12] : px[2 * w + 2];
            uint32_t second = s.type == D3DPT_TRIANGLEFAN ? px[12 * w + 2] : px[13 * w + 13];
            host.Record(std::string("raster.") + s.name, {first, second}, 0);
        }
        // Gouraud shading still interpolates (a check that flat shading was really the state's doing).
        ResetStates(dev);
        // Same vertices as flat.list with Gouraud shading; tolerance 2 allows interpolation
        // rounding at the two pixels.
        dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
        dev->ColorFill(target.rt, nullptr, 0x00000000);
        dev->SetFVF(kFvfColor);
        dev->BeginScene();
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, shapes[0].v, sizeof(ColorVertex));
        dev->EndScene();
        std::vector<uint32_t> px = ReadTarget(dev, target);
        if (px.size() == (size_t)w * h) host.Record("raster.gouraud", {px[2 * w + 2], px[13 * w + 13]}, 2);
    }

    // Culling by winding: one clockwise and one counter-clockwise triangle (on screen) per mode.
    {
        static const struct {
            const char* name;
            DWORD mode;
        } modes[] = {{"none", D3DCULL_NONE}, {"cw", D3DCULL_CW}, {"ccw", D3DCULL_CCW}};
        // With y growing down, the red triangle (1, 1), (7, 1), (1, 7) runs clockwise on screen
        // and the green one (9, 9), (9, 15), (15, 9) counter-clockwise.
        ColorVertex tris[6] = {{1, 1, 0.5f, 1, 0xFFFF0000},  {7, 1, 0.5f, 1, 0xFFFF0000},
                               {1, 7, 0.5f, 1, 0xFFFF0000},  {9, 9, 0.5f, 1, 0xFF00FF00},
                               {9, 15, 0.5f, 1, 0xFF00FF00}, {15, 9, 0.5f, 1, 0xFF00FF00}};
        for (const auto& m : modes) {
            ResetStates(dev);
            dev->SetRenderState(D3DRS_CULLMODE, m.mode);
            dev->ColorFill(target.rt, nullptr, 0x00000000);
            dev->SetFVF(kFvfColor);
            dev->BeginScene();
            dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, tris, sizeof(ColorVertex));
            dev->EndScene();
            std::vector<uint32_t> px = ReadTarget(dev, target);
            // (2, 2) lies in the red triangle and (10, 10) in the green one; a culled triangle
            // leaves its pixel black.
            if (px.size() == (size_t)w * h)
                host.Record(std::string("raster.cull.") + m.name, {px[2 * w + 2], px[10 * w + 10]}, 0);
        }
    }

    // An indexed triangle strip (the engine's grid of a four-corner draw): 3x2 vertices, two cells.
    {
        ResetStates(dev);
        dev->ColorFill(target.rt, nullptr, 0x00000000);
        // A 3x2 grid: top row at y 1, bottom row at y 9, columns at x 1, 7 and 13, each vertex its
        // own colour.
        ColorVertex grid[6] = {{1, 1, 0.5f, 1, 0xFFFF0000},  {7, 1, 0.5f, 1, 0xFF00FF00},
                               {13, 1, 0.5f, 1, 0xFF0000FF}, {1, 9, 0.5f, 1, 0xFFFFFF00},
                               {7, 9, 0.5f, 1, 0xFF00FFFF},  {13, 9, 0.5f, 1, 0xFFFF00FF}};
        // Zig-zag order: the strip's triangles are (0, 3, 1), (3, 1, 4), (1, 4, 2) and (4, 2, 5),
        // four triangles over the two cells.
        static const WORD indices[] = {0, 3, 1, 4, 2, 5};
        dev->SetFVF(kFvfColor);
        dev->BeginScene();
        // Vertex range 0 to 5, six vertices, four primitives, 16-bit indices.
        HRESULT hr = dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, 6, 4, indices, D3DFMT_INDEX16, grid,
                                                 sizeof(ColorVertex));
        dev->EndScene();
        host.Record("raster.indexed_strip_hr", {Hr(hr)}, kResultCode);
        // The flat-colour check reads (2, 6), (6, 7), (8, 2) and (12, 7), one pixel inside each of
        // the four triangles in strip order.
        std::vector<uint32_t> px = ReadTarget(dev, target);
        RecordMask(host, "raster.indexed_strip", px, w, h, 0);
        // Flat colours of the four triangles, one pixel inside each.
        if (px.size() == (size_t)w * h)
            host.Record("raster.indexed_strip.flat",
                        {px[6 * w + 2], px[7 * w + 6], px[2 * w + 8], px[7 * w + 12]}, 0);
    }

    // Untransformed vertices (XYZ) through the world, view and projection transforms and the
    // viewport: a projection that maps x, y in pixels to clip space puts the quad on whole pixels.
    {
        ResetStates(dev);
        dev->ColorFill(target.rt, nullptr, 0x00000000);
        D3DMATRIX identity, proj;
        memset(&identity, 0, sizeof identity);
        for (int i = 0; i < 4; ++i)
            identity.m[i][i] = 1.0f;
        // x_clip = x / 8 - 1, y_clip = 1 - y / 8 on a 16x16 viewport: pixel edges at whole numbers.
        proj = identity;
        // With row vectors m[3] is the translation row: x' = x * 2 / 16 - 1 and y' = 1 - y * 2 /
        // 16. The viewport maps back with x = (x' + 1) * 8 and y = (1 - y') * 8, so vertex (11, 6)
        // goes to clip (0.375, 0.25) and lands at screen (11, 6).
        proj.m[0][0] = 2.0f / w;
        proj.m[1][1] = -2.0f / h;
        proj.m[3][0] = -1.0f;
        proj.m[3][1] = 1.0f;
        dev->SetTransform(D3DTS_WORLD, &identity);
        dev->SetTransform(D3DTS_VIEW, &identity);
        dev->SetTransform(D3DTS_PROJECTION, &proj);
        struct XyzVertex {
            float x, y, z;
            DWORD diffuse;
            float u, v;
        };
        // No rhw, so these vertices go through the world, view and projection transforms; lighting
        // is off after ResetStates, so the diffuse colour is drawn as given.
        XyzVertex q[4] = {{3, 2, 0.5f, 0xFFFFFFFF, 0, 0},
                          {11, 2, 0.5f, 0xFFFFFFFF, 1, 0},
                          {3, 6, 0.5f, 0xFFFFFFFF, 0, 1},
                          {11, 6, 0.5f, 0xFFFFFFFF, 1, 1}};
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        dev->BeginScene();
        HRESULT hr = dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(XyzVertex));
        dev->EndScene();
        host.Record("raster.transformed_hr", {Hr(hr)}, kResultCode);
        RecordMask(host, "raster.transformed", ReadTarget(dev, target), w, h, 0);
        // Projection back to identity; world and view already are, and ResetStates does not touch
        // transforms.
        dev->SetTransform(D3DTS_PROJECTION, &identity);
    }

    // Pre-transformed vertices under a narrowed viewport: the draw is clipped to the viewport and
    // coordinates stay those of the whole target.
    {
        ResetStates(dev);
        dev->ColorFill(target.rt, nullptr, 0x00000000);
        // X 4, Y 3, width 6, height 5: pixels x 4–9, y 3–7. The quad's centres x 2–7, y 2–11 meet
        // it in x 4–7, y 3–7.
        D3DVIEWPORT9 vp = {4, 3, 6, 5, 0.0f, 1.0f};
        dev->SetViewport(&vp);
        std::vector<ColorVertex> v;
        Quad(v, 2, 2, 8, 12, 0xFFFFFFFF);
        DrawList(dev, kFvfColor, v);
        RecordMask(host, "raster.viewport_clips", ReadTarget(dev, target), w, h, 0);
        D3DVIEWPORT9 full = {0, 0, (DWORD)w, (DWORD)h, 0.0f, 1.0f};
        // ResetStates does not touch the viewport, so the full one is put back here.
        dev->SetViewport(&full);
    }
    ResetStates(dev);
}

// ---------------------------------------------------------------------------------------------------
// Clear, ColorFill, StretchRect, GetRenderTargetData, UpdateSurface.

inline void SurfaceCases(IDirect3DDevice9* dev, Host& host) {
    // Two 8x8 targets: a is drawn into and b receives copies.
    const int w = 8, h = 8;
    Target a(dev, w, h), b(dev, w, h);
    if (!a.ok() || !b.ok()) {
        host.Record("surface.setup_failed", {1}, 0);
        return;
    }
    ResetStates(dev);

    // Clear under a narrowed viewport, whole and with rectangles partly outside it.
    dev->SetRenderTarget(0, a.rt);
    dev->ColorFill(a.rt, nullptr, 0xFF000000);
    // X 2, Y 1, width 4, height 5: pixels x 2–5, y 1–5.
    D3DVIEWPORT9 vp = {2, 1, 4, 5, 0.0f, 1.0f};
    dev->SetViewport(&vp);
    host.Record("surface.clear.viewport", {Hr(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0))},
                kResultCode);
    // D3DRECT is x1, y1, x2, y2. Against the viewport's x 2–5, y 1–5, the first rectangle overlaps
    // at x 2, y 1–2 and the second at x 5, y 4–5.
    D3DRECT rects[2] = {{0, 0, 3, 3}, {5, 4, 8, 8}};
    host.Record("surface.clear.rects", {Hr(dev->Clear(2, rects, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0))},
                kResultCode);
    RecordRows(host, "surface.clear.result", ReadTarget(dev, a), w, h, 0);
    // Setting a render target resets the viewport to the whole target.
    dev->SetRenderTarget(0, b.rt);
    // Switched to b and back to a, so the viewport read next is the one the second SetRenderTarget
    // left.
    dev->SetRenderTarget(0, a.rt);
    D3DVIEWPORT9 got = {};
    dev->GetViewport(&got);
    // Recorded exactly as X, Y, Width, Height.
    host.Record("surface.viewport_after_set_target", {got.X, got.Y, got.Width, got.Height}, 0);

    // ColorFill: whole, a rectangle, and into the 16-bit screen formats (the colour is rounded to the
    // nearest step; the X bit reads 1).
    dev->ColorFill(a.rt, nullptr, 0xFF102030);
    // Left 1, top 2, right 4, bottom 7: pixels x 1–3, y 2–6 take the half-transparent colour over
    // the whole-target fill.
    RECT fillRect = {1, 2, 4, 7};
    host.Record("surface.colorfill.rect_hr", {Hr(dev->ColorFill(a.rt, &fillRect, 0x80C0A0E0))}, kResultCode);
    RecordRows(host, "surface.colorfill.result", ReadTarget(dev, a), w, h, 0);
    static const struct {
        const char* name;
        D3DFORMAT format;
    } narrow[] = {{"r5g6b5", D3DFMT_R5G6B5}, {"x1r5g5b5", D3DFMT_X1R5G5B5}};
    // Five fills, each into its own pixel of a 5x1 surface, read back as raw 16-bit words.
    static const DWORD fills[] = {0xFFFFFFFF, 0xFF00FF00, 0x80808080, 0x7F8C4A21, 0x00F8FC07};
    for (const auto& n : narrow) {
        Target t(dev, (int)(sizeof fills / sizeof fills[0]), 1, n.format);
        std::string name = std::string("surface.colorfill.") + n.name;
        if (!t.ok()) {
            host.Record(name + ".create", {Hr(t.created)}, kResultCode);
            continue;
        }
        for (int i = 0; i < (int)(sizeof fills / sizeof fills[0]); ++i) {
            RECT r = {i, 0, i + 1, 1};
            dev->ColorFill(t.rt, &r, fills[i]);
        }
        // Raw 16-bit words, compared exactly.
        host.Record(name, ReadTarget(dev, t), 0);
    }

    // StretchRect: a same-size copy of a rectangle straddling four quadrants, then a point-sampled
    // enlargement.
    dev->ColorFill(a.rt, nullptr, 0xFF000000);
    // Four 4x4 quadrants in red, green, blue and white.
    RECT q[4] = {{0, 0, 4, 4}, {4, 0, 8, 4}, {0, 4, 4, 8}, {4, 4, 8, 8}};
    DWORD qc[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    for (int i = 0; i < 4; ++i)
        dev->ColorFill(a.rt, &q[i], qc[i]);
    dev->ColorFill(b.rt, nullptr, 0xFF202020);
    // src x 2–5, y 2–5 takes a 2x2 corner of each quadrant; dst is the bottom-left 4x4 of b, whose
    // other pixels stay 0xFF202020.
    RECT src = {2, 2, 6, 6}, dst = {0, 4, 4, 8};
    host.Record("surface.stretchrect.copy_hr", {Hr(dev->StretchRect(a.rt, &src, b.rt, &dst, D3DTEXF_NONE))},
                kResultCode);
    RecordRows(host, "surface.stretchrect.copy", ReadTarget(dev, b), w, h, 0);
    // A 2x2 source, one pixel from each quadrant, stretched over all of b, so each source pixel
    // spans a 4x4 area.
    RECT small = {3, 3, 5, 5};
    host.Record("surface.stretchrect.scaled_hr",
                {Hr(dev->StretchRect(a.rt, &small, b.rt, nullptr, D3DTEXF_POINT))}, kResultCode);
    RecordRows(host, "surface.stretchrect.scaled", ReadTarget(dev, b), w, h, 0);
    // Into level 0 of a render-target texture.
    IDirect3DTexture9* rtTex = nullptr;
    IDirect3DSurface9* level = nullptr;
    // A DEFAULT-pool render-target texture whose level 0 is the StretchRect destination.
    HRESULT hr =
        dev->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rtTex, nullptr);
    host.Record("surface.rt_texture.create", {Hr(hr)}, kResultCode);
    // level stays null when the texture was not made, which skips every step below that uses it.
    if (SUCCEEDED(hr)) rtTex->GetSurfaceLevel(0, &level);
    if (level) {
        dev->ColorFill(level, nullptr, 0xFF404040);
        // The red quadrant of a into the bottom-right 4x4 of the level, over a 0xFF404040 fill.
        RECT s2 = {0, 0, 4, 4}, d2 = {4, 4, 8, 8};
        host.Record("surface.stretchrect.to_texture_hr",
                    {Hr(dev->StretchRect(a.rt, &s2, level, &d2, D3DTEXF_NONE))}, kResultCode);
        // Read back through b's SYSTEMMEM surface, which has the level's size and format.
        if (SUCCEEDED(dev->GetRenderTargetData(level, b.sys)))
            RecordRows(host, "surface.stretchrect.to_texture", ReadLocked(b.sys, w, h, 4), w, h, 0);
    }
    // A SYSTEMMEM source is refused.
    host.Record("surface.stretchrect.from_sysmem",
                {Hr(dev->StretchRect(a.sys, nullptr, b.rt, nullptr, D3DTEXF_NONE))}, kResultCode);

    // UpdateSurface: SYSTEMMEM to a render-target texture level, a rectangle to a point, then whole.
    if (level) {
        D3DLOCKED_RECT lr;
        IDirect3DSurface9* staging = nullptr;
        // A SYSTEMMEM staging surface, locked with DISCARD and filled completely.
        if (SUCCEEDED(dev->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging,
                                                       nullptr)) &&
            SUCCEEDED(staging->LockRect(&lr, nullptr, D3DLOCK_DISCARD))) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Texel (x, y) is red x * 32, green y * 32, blue 0x99: (1, 1) is 0xFF202099.
                    uint32_t v = 0xFF000000u | (uint32_t)(x * 32) << 16 | (uint32_t)(y * 32) << 8 | 0x99;
                    memcpy((unsigned char*)lr.pBits + (ptrdiff_t)y * lr.Pitch + x * 4, &v, 4);
                }
            staging->UnlockRect();
            dev->ColorFill(level, nullptr, 0xFF000000);
            // r is x 1–3, y 1–2, a 3x2 block; p puts its top-left at (4, 5), so it lands on x 4–6,
            // y 5–6 of the black level.
            RECT r = {1, 1, 4, 3};
            POINT p = {4, 5};
            host.Record("surface.updatesurface.rect_hr", {Hr(dev->UpdateSurface(staging, &r, level, &p))},
                        kResultCode);
            if (SUCCEEDED(dev->GetRenderTargetData(level, b.sys)))
                RecordRows(host, "surface.updatesurface.rect", ReadLocked(b.sys, w, h, 4), w, h, 0);
            // Then the whole staging surface over the whole level.
            host.Record("surface.updatesurface.whole_hr",
                        {Hr(dev->UpdateSurface(staging, nullptr, level, nullptr))}, kResultCode);
            if (SUCCEEDED(dev->GetRenderTargetData(level, b.sys)))
                RecordRows(host, "surface.updatesurface.whole", ReadLocked(b.sys, w, h, 4), w, h, 0);
        }
        SafeRelease(staging);
    }
    SafeRelease(level);
    SafeRelease(rtTex);

    // UpdateSurface in the 16-bit screen format: the words arrive unchanged.
    {
        IDirect3DSurface9* staging = nullptr;
        IDirect3DTexture9* dst = nullptr;
        IDirect3DSurface9* dstLevel = nullptr;
        // A 4x2 R5G6B5 target used only for its SYSTEMMEM surface, which receives the copy back.
        Target readback(dev, 4, 2, D3DFMT_R5G6B5);
        D3DLOCKED_RECT lr;
        // All five steps must succeed in order; any failure records one '.create' marker and skips
        // the copy.
        if (readback.ok() &&
            SUCCEEDED(dev->CreateOffscreenPlainSurface(4, 2, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &staging,
                                                       nullptr)) &&
            SUCCEEDED(dev->CreateTexture(4, 2, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &dst,
                                         nullptr)) &&
            SUCCEEDED(dst->GetSurfaceLevel(0, &dstLevel)) && SUCCEEDED(staging->LockRect(&lr, nullptr, 0))) {
            // Eight raw 16-bit words, four per row, compared exactly with what comes back.
            static const uint16_t words[8] = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x1234, 0x8410, 0x7BEF};
            // Each row's eight bytes go to that row's Pitch offset.
            for (int y = 0; y < 2; ++y)
                memcpy((unsigned char*)lr.pBits + (ptrdiff_t)y * lr.Pitch, &words[y * 4], 8);
            staging->UnlockRect();
            host.Record("surface.updatesurface.r5g6b5_hr",
                        {Hr(dev->UpdateSurface(staging, nullptr, dstLevel, nullptr))}, kResultCode);
            // Read back at 2 bytes per pixel, each word zero-extended, and compared exactly.
            if (SUCCEEDED(dev->GetRenderTargetData(dstLevel, readback.sys)))
                host.Record("surface.updatesurface.r5g6b5", ReadLocked(readback.sys, 4, 2, 2), 0);
        } else {
            host.Record("surface.updatesurface.r5g6b5.create", {1}, 0);
        }
        // Released in reverse of creation; any that were never made are null and skipped.
        SafeRelease(dstLevel);
        SafeRelease(dst);
        SafeRelease(staging);
    }

    // Levels 0 asks for the whole chain down to 1x1, for render targets and managed textures alike.
    {
        static const struct {
            const char* name;
            DWORD usage;
            D3DPOOL pool;
        } chains[] = {{"rendertarget", D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT},
                      {"managed", 0, D3DPOOL_MANAGED}};
        for (const auto& c : chains) {
            IDirect3DTexture9* t = nullptr;
            // Levels 0 on a 16x4 texture: halving each side down to 1 gives 16x4, 8x2, 4x1, 2x1
            // and 1x1, five levels.
            HRESULT chr = dev->CreateTexture(16, 4, 0, c.usage, D3DFMT_A8R8G8B8, c.pool, &t, nullptr);
            // The result code first, then, when a texture came back, the level count and each
            // level's width and height.
            std::vector<uint32_t> got = {Hr(chr)};
            if (t) {
                got.push_back(t->GetLevelCount());
                for (DWORD l = 0; l < t->GetLevelCount(); ++l) {
                    D3DSURFACE_DESC d = {};
                    t->GetLevelDesc(l, &d);
                    got.push_back(d.Width);
                    got.push_back(d.Height);
                }
            }
            host.Record(std::string("surface.levels.") + c.name, got, kResultCode);
            SafeRelease(t);
        }
    }

    // A render target drawn into and then sampled as a texture comes out top-down.
    {
        IDirect3DTexture9* drawn = nullptr;
        IDirect3DSurface9* drawnLevel = nullptr;
        if (SUCCEEDED(dev->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                         &drawn, nullptr)) &&
            SUCCEEDED(drawn->GetSurfaceLevel(0, &drawnLevel))) {
            // Level black with its top row red; the draw below makes its bottom row green, so the
            // sampled picture shows which end is row 0.
            dev->ColorFill(drawnLevel, nullptr, 0xFF000000);
            RECT top = {0, 0, 4, 1};
            dev->ColorFill(drawnLevel, &top, 0xFFFF0000);
            dev->SetRenderTarget(0, drawnLevel);
            std::vector<ColorVertex> v;
            Quad(v, -0.5f, 2.5f, 3.5f, 3.5f, 0xFF00FF00); // bottom row drawn
            DrawList(dev, kFvfColor, v);
            Target t(dev, 4, 4);
            // DrawTexture4x4 makes t the render target before sampling drawn.
            if (t.ok())
                RecordRows(host, "surface.rt_texture.sampled", DrawTexture4x4(dev, drawn, t), 4, 4, 0);
            // Back to a before t and drawnLevel are released at the end of this block.
            dev->SetRenderTarget(0, a.rt);
        }
        SafeRelease(drawnLevel);
        SafeRelease(drawn);
    }

    // An X8R8G8B8 render-target texture drawn into with alpha 0x80 samples with alpha 1; the
    // A8R8G8B8 one keeps what was drawn.
    for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}) {
        IDirect3DTexture9* drawn = nullptr;
        IDirect3DSurface9* drawnLevel = nullptr;
        std::string name =
            f == D3DFMT_X8R8G8B8 ? "surface.x8r8g8b8_target_sampled" : "surface.a8r8g8b8_target_sampled";
        if (SUCCEEDED(
                dev->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, f, D3DPOOL_DEFAULT, &drawn, nullptr)) &&
            SUCCEEDED(drawn->GetSurfaceLevel(0, &drawnLevel))) {
            ResetStates(dev);
            dev->SetRenderTarget(0, drawnLevel);
            // Cleared to transparent black, then covered by one quad of alpha 0x80.
            dev->ColorFill(drawnLevel, nullptr, 0x00000000);
            std::vector<ColorVertex> v;
            Quad(v, -0.5f, -0.5f, 3.5f, 3.5f, 0x80FF8040);
            DrawList(dev, kFvfColor, v);
            Target t(dev, 4, 4);
            // Sampled into a fresh 4x4 target; a failed target gives an empty list.
            std::vector<uint32_t> px = t.ok() ? DrawTexture4x4(dev, drawn, t) : std::vector<uint32_t>();
            // Pixel (1, 1), index 5; its alpha byte is what the two formats are compared on.
            host.Record(name, px.size() == 16 ? std::vector<uint32_t>{px[5]} : std::vector<uint32_t>{}, 0);
            dev->SetRenderTarget(0, a.rt);
        } else {
            host.Record(name + ".create", {1}, 0);
        }
        SafeRelease(drawnLevel);
        SafeRelease(drawn);
    }
    ResetStates(dev);
}

// ---------------------------------------------------------------------------------------------------
// Depth: Z clears under a narrowed viewport, the depth test and write, and the depth bias.

inline std::vector<ColorVertex> DepthQuad(float x0, float y0, float x1, float y1, float z, DWORD c) {
    // Quad's six vertices with every z replaced, for the depth tests.
    std::vector<ColorVertex> v;
    Quad(v, x0, y0, x1, y1, c);
    for (ColorVertex& p : v)
        p.z = z;
    return v;
}

// Float render and sampler states take the float's bit pattern as a DWORD; memcpy copies the four
// bytes without an aliasing cast.
inline DWORD FloatBits(float f) {
    DWORD d;
    memcpy(&d, &f, 4);
    return d;
}

inline void DepthCases(IDirect3DDevice9* dev, Host& host) {
    const int w = 8, h = 8;
    Target target(dev, w, h);
    IDirect3DSurface9* depth = nullptr;
    // The engine's depth buffer is a power of two and may be larger than the target.
    HRESULT hr =
        dev->CreateDepthStencilSurface(16, 16, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr);
    // D16 at 16x16, larger than the 8x8 target; its result is recorded before any check, so it
    // appears even when setup stops here.
    host.Record("depth.create", {Hr(hr)}, kResultCode);
    // Stops without further records when the target or the depth surface is missing; depth is
    // released if it was made.
    if (!target.ok() || FAILED(hr)) {
        SafeRelease(depth);
        return;
    }
    dev->SetRenderTarget(0, target.rt);
    dev->SetDepthStencilSurface(depth);
    const D3DVIEWPORT9 full = {0, 0, (DWORD)w, (DWORD)h, 0.0f, 1.0f};
    // Each depth case starts here: full viewport, since an earlier case may have narrowed it;
    // black target; Z cleared to clearZ; depth on with LESSEQUAL and writes.
    auto start = [&](float clearZ) {
        ResetStates(dev);
        dev->SetViewport(&full);
        dev->ColorFill(target.rt, nullptr, 0xFF000000);
        dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, clearZ, 0);
        dev->SetRenderState(D3DRS_ZENABLE, TRUE);
        dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    };

    // A Z clear to 0 under a narrowed viewport, with and without a rectangle, then a quad at z 0.5
    // over the whole target: it shows only where Z stayed 1.
    {
        start(1.0f);
        // X 1, Y 2, width 5, height 4: pixels x 1–5, y 2–5 are the ones this Z clear can reach.
        D3DVIEWPORT9 vp = {1, 2, 5, 4, 0.0f, 1.0f};
        dev->SetViewport(&vp);
        host.Record("depth.clear_viewport_hr", {Hr(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0))},
                    kResultCode);
        dev->SetViewport(&full);
        // X 5, width 3, whole height; the rectangle's rows 5–6 meet it at x 5–7, y 5–6.
        D3DVIEWPORT9 vp2 = {5, 0, 3, 8, 0.0f, 1.0f};
        dev->SetViewport(&vp2);
        D3DRECT r = {0, 5, 8, 7};
        host.Record("depth.clear_rect_hr", {Hr(dev->Clear(1, &r, D3DCLEAR_ZBUFFER, 0, 0.0f, 0))},
                    kResultCode);
        dev->SetViewport(&full);
        // A white quad at z 0.5 over the whole target passes LESSEQUAL only where Z is still 1;
        // mask bits mark where it drew over black.
        DrawList(dev, kFvfColor, DepthQuad(-0.5f, -0.5f, w - 0.5f, h - 0.5f, 0.5f, 0xFFFFFFFF));
        RecordMask(host, "depth.clear_under_viewport", ReadTarget(dev, target), w, h, 0xFF000000);
    }
    // LESSEQUAL against a quad already at 0.5; with Z writes off the first quad leaves Z at 1.
    static const float zs[] = {0.25f, 0.5f, 0.75f};
    // First with Z writes on for the blue quad, then with them off.
    for (int write = 1; write >= 0; --write) {
        std::vector<uint32_t> passed;
        for (float z : zs) {
            start(1.0f);
            dev->SetRenderState(D3DRS_ZWRITEENABLE, (DWORD)write);
            DrawList(dev, kFvfColor, DepthQuad(-0.5f, -0.5f, w - 0.5f, h - 0.5f, 0.5f, 0xFF0000FF));
            // Writes back on for the red quad, so only the blue quad's write differs between the
            // two passes.
            dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
            // With writes on, Z holds 0.5, so red at 0.25 and 0.5 passes and at 0.75 fails; with
            // writes off, Z is still 1 and all three pass.
            DrawList(dev, kFvfColor, DepthQuad(-0.5f, -0.5f, w - 0.5f, h - 0.5f, z, 0xFFFF0000));
            std::vector<uint32_t> px = ReadTarget(dev, target);
            // Pixel (3, 3); 0xFFFFFFFF when nothing was read.
            passed.push_back(px.empty() ? 0xFFFFFFFFu : px[(size_t)3 * w + 3]);
        }
        host.Record(write ? "depth.lessequal" : "depth.lessequal_without_write", passed, 0);
    }
    // With Z off the test is skipped and Z is not written, whatever ZWRITEENABLE says.
    {
        // Z cleared to 0: with the test on, a quad at 0.5 would fail everywhere, so green here
        // shows the test was skipped.
        start(0.0f);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        DrawList(dev, kFvfColor, DepthQuad(-0.5f, -0.5f, w - 0.5f, h - 0.5f, 0.5f, 0xFF00FF00));
        std::vector<uint32_t> px = ReadTarget(dev, target);
        host.Record("depth.disabled", {px.empty() ? 0xFFFFFFFFu : px[(size_t)3 * w + 3]}, 0);
    }
    // The depth bias moves a quad behind one at the same depth.
    {
        std::vector<uint32_t> passed;
        // Against 0.5 with LESS, the red quad at 0.45 passes unbiased; a bias of +0.1 moves it to
        // 0.55, which fails, and -0.1 to 0.35, which passes.
        static const float biases[] = {0.0f, 0.1f, -0.1f};
        for (float bias : biases) {
            start(1.0f);
            DrawList(dev, kFvfColor, DepthQuad(-0.5f, -0.5f, w - 0.5f, h - 0.5f, 0.5f, 0xFF0000FF));
            // LESS rather than LESSEQUAL, so equal depths fail.
            dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
            dev->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(bias));
            DrawList(dev, kFvfColor, DepthQuad(-0.5f, -0.5f, w - 0.5f, h - 0.5f, 0.45f, 0xFFFF0000));
            // Bias back to 0 before the next case, since ResetStates does not touch it.
            dev->SetRenderState(D3DRS_DEPTHBIAS, 0);
            std::vector<uint32_t> px = ReadTarget(dev, target);
            passed.push_back(px.empty() ? 0xFFFFFFFFu : px[(size_t)3 * w + 3]);
        }
        host.Record("depth.bias", passed, 0);
    }
    ResetStates(dev);
    // Detached before release, so the device no longer holds it.
    dev->SetDepthStencilSurface(nullptr);
    depth->Release();
}

// ---------------------------------------------------------------------------------------------------
// Present: the device's and the swap chain's, with source and destination rectangles, read back
// from the window.

inline void PresentCases(IDirect3DDevice9* dev, Host& host) {
    // The window and back buffer are kWindowSize square, 64 pixels.
    const int n = kWindowSize;
    IDirect3DSurface9* back = nullptr;
    IDirect3DSwapChain9* chain = nullptr;
    // If either call fails, the group records setup_failed and stops after releasing back.
    if (FAILED(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) ||
        FAILED(dev->GetSwapChain(0, &chain))) {
        host.Record("present.setup_failed", {1}, 0);
        SafeRelease(back);
        return;
    }
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    // Width, height and format number, exact.
    host.Record("present.backbuffer", {(uint32_t)desc.Width, (uint32_t)desc.Height, (uint32_t)desc.Format},
                0);
    // The 32-bit formats read 4 bytes per pixel; any other is taken as 16-bit.
    const int bpp = desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_A8R8G8B8 ? 4 : 2;
    // The lockable back buffer read through a read-only lock, and through GetRenderTargetData.
    {
        // part covers x 8–11, y 4–5 of a black buffer.
        RECT part = {8, 4, 12, 6};
        dev->ColorFill(back, nullptr, 0xFF000000);
        dev->ColorFill(back, &part, 0xFF336699);
        D3DLOCKED_RECT lr;
        // One row, y 4, x 7–12: a black pixel either side of the four coloured ones. pBits points
        // at (7, 4), so pixel x sits at (x - 7) * bpp.
        RECT read = {7, 4, 13, 5};
        HRESULT lhr = back->LockRect(&lr, &read, D3DLOCK_READONLY);
        std::vector<uint32_t> row = {Hr(lhr)};
        if (SUCCEEDED(lhr)) {
            for (int x = 0; x < 6; ++x) {
                uint32_t v = 0;
                memcpy(&v, (const unsigned char*)lr.pBits + x * bpp, (size_t)bpp);
                // The top byte of a 32-bit pixel is dropped, since an X8R8G8B8 buffer's top byte
                // carries no colour; 16-bit words stay whole.
                row.push_back(bpp == 4 ? v & 0x00FFFFFF : v);
            }
            back->UnlockRect();
        }
        host.Record("present.backbuffer_lock", row, kResultCode);
        IDirect3DSurface9* sys = nullptr;
        if (SUCCEEDED(dev->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                       D3DPOOL_SYSTEMMEM, &sys, nullptr))) {
            std::vector<uint32_t> got = {Hr(dev->GetRenderTargetData(back, sys))};
            // Read even after a failed copy; the size check keeps a failed lock's empty result
            // from being indexed.
            std::vector<uint32_t> px = ReadLocked(sys, (int)desc.Width, (int)desc.Height, bpp);
            // Row 5, x 7–12: the same columns as the lock, one row lower and still inside part.
            if (px.size() == (size_t)desc.Width * desc.Height)
                for (int x = 7; x < 13; ++x)
                    got.push_back(px[(size_t)5 * desc.Width + x] & (bpp == 4 ? 0x00FFFFFFu : 0xFFFFu));
            host.Record("present.backbuffer_getrendertargetdata", got, kResultCode);
            sys->Release();
        }
    }
    // Samples on an 8-pixel grid at pixel centres 4, 12, ... of the window (one step per channel
    // allowed: a 16-bit back buffer is widened on its way to the window).
    auto sample = [&](const char* name) {
        // The window is read at n x n; anything else records '.unreadable' for this present.
        std::vector<uint32_t> px;
        if (!host.ReadWindow(n, n, &px) || px.size() != (size_t)n * n) {
            host.Record(std::string("present.") + name + ".unreadable", {1}, 0);
            return;
        }
        // Rows 4, 12, ..., 60 and the same columns: 8 records of 8 values per present, named
        // '.y04' to '.y60', RGB only.
        for (int y = 4; y < n; y += 8) {
            std::vector<uint32_t> row;
            for (int x = 4; x < n; x += 8)
                row.push_back(px[(size_t)y * n + x] & 0x00FFFFFF);
            char suffix[16];
            snprintf(suffix, sizeof suffix, ".y%02d", y);
            host.Record(std::string("present.") + name + suffix, row, 1);
        }
    };
    // Four quadrants, whole present.
    const int half = n / 2;
    // Quadrants of 32 pixels in red, green, blue and 0xFF336699.
    RECT q[4] = {{0, 0, half, half}, {half, 0, n, half}, {0, half, half, n}, {half, half, n, n}};
    DWORD qc[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF336699};
    for (int i = 0; i < 4; ++i)
        dev->ColorFill(back, &q[i], qc[i]);
    // The whole back buffer to the whole window.
    host.Record("present.whole_hr", {Hr(dev->Present(nullptr, nullptr, nullptr, nullptr))}, kResultCode);
    sample("whole");
    // Swap chain present of a source rectangle to a destination rectangle of the same size: the rest
    // of the window keeps what the last present put there.
    dev->ColorFill(back, nullptr, 0xFFFFFFFF);
    // Back buffer white, with a 16x16 magenta corner at the top-left.
    RECT magenta = {0, 0, 16, 16};
    dev->ColorFill(back, &magenta, 0xFFFF00FF);
    // 16x16 source to a 16x16 destination at x 8–23, y 40–55; the window outside it keeps the
    // quadrants from the whole present.
    RECT s = {0, 0, 16, 16}, d = {8, 40, 24, 56};
    host.Record("present.rect_hr", {Hr(chain->Present(&s, &d, nullptr, nullptr, 0))}, kResultCode);
    sample("rect");
    // A source rectangle enlarged twice into the destination (only the inside of uniform areas is
    // compared, since the filter at edges is the driver's choice).
    RECT s2 = {16, 16, 32, 32}, d2 = {32, 0, 64, 32};
    // Source x 16–31, y 16–31 made cyan, then presented into x 32–63, y 0–31, twice its size.
    dev->ColorFill(back, &s2, 0xFF00FFFF);
    host.Record("present.scaled_hr", {Hr(chain->Present(&s2, &d2, nullptr, nullptr, 0))}, kResultCode);
    sample("scaled");
    SafeRelease(chain);
    SafeRelease(back);
}

// ---------------------------------------------------------------------------------------------------
// Answers about the adapter, and calls a device refuses.

inline void AdapterCases(IDirect3D9* d3d, IDirect3DDevice9* dev, Host& host) {
    D3DDISPLAYMODE mode;
    // Recorded only when the call succeeds.
    if (SUCCEEDED(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode)))
        host.Record("adapter.desktop_format", {(uint32_t)mode.Format}, 0);
    D3DCAPS9 caps;
    if (SUCCEEDED(d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) {
        // Each capability reduced to 1 or 0.
        host.Record("adapter.caps.blendop", {(caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) ? 1u : 0u}, 0);
        host.Record("adapter.caps.squareonly", {(caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) ? 1u : 0u},
                    0);
        host.Record("adapter.caps.max_texture_at_least_2048",
                    {caps.MaxTextureWidth >= 2048 && caps.MaxTextureHeight >= 2048 ? 1u : 0u}, 0);
    }
    // Fixed at X8R8G8B8 whatever the desktop; DesktopCases asks the same questions against the
    // desktop's own format.
    const D3DFORMAT adapterFormat = D3DFMT_X8R8G8B8;
    // Render-target support of the 16-bit alpha formats is the driver's choice, so only the formats
    // every device draws into (and the compressed ones, which none does) are asked with RENDERTARGET.
    for (const FormatRow& f : TextureFormats()) {
        // Texture support first; the render-target answer, when asked, is the second value.
        std::vector<uint32_t> answers = {Hr(d3d->CheckDeviceFormat(
            D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, adapterFormat, 0, D3DRTYPE_TEXTURE, f.format))};
        if (f.format != D3DFMT_A1R5G5B5 && f.format != D3DFMT_A4R4G4B4)
            answers.push_back(Hr(d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, adapterFormat,
                                                        D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, f.format)));
        host.Record(std::string("adapter.checkformat.texture.") + f.name, answers, 0);
    }
    static const struct {
        const char* name;
        D3DFORMAT format;
    } depths[] = {{"d16", D3DFMT_D16}, {"d24x8", D3DFMT_D24X8}, {"d32", D3DFMT_D32}};
    // Each depth format against an X8R8G8B8 adapter and render target.
    for (const auto& z : depths)
        host.Record(std::string("adapter.depthmatch.") + z.name,
                    {Hr(d3d->CheckDepthStencilMatch(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, adapterFormat,
                                                    adapterFormat, z.format))},
                    kResultCode);
    host.Record("adapter.checkformat.depth.d16",
                {Hr(d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, adapterFormat,
                                           D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16))},
                kResultCode);

    // Requests no device can satisfy fail with an error and make nothing.
    IDirect3DTexture9* tex = nullptr;
    // 12345 is not a real format value. The second value is 1 when a texture came back despite the
    // call, 0 when tex stayed null.
    host.Record(
        "adapter.refused.texture_unknown_format",
        {Hr(dev->CreateTexture(4, 4, 1, 0, (D3DFORMAT)12345, D3DPOOL_MANAGED, &tex, nullptr)), tex ? 1u : 0u},
        kResultCode);
    SafeRelease(tex);
    host.Record(
        "adapter.refused.texture_zero_size",
        {Hr(dev->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr)), tex ? 1u : 0u},
        kResultCode);
    SafeRelease(tex);
    // A 4x4 texture with one level, so level 3 does not exist.
    if (SUCCEEDED(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr))) {
        D3DLOCKED_RECT lr;
        host.Record("adapter.refused.lock_missing_level", {Hr(tex->LockRect(3, &lr, nullptr, 0))},
                    kResultCode);
        IDirect3DSurface9* lvl = nullptr;
        host.Record("adapter.refused.missing_surface_level",
                    {Hr(tex->GetSurfaceLevel(3, &lvl)), lvl ? 1u : 0u}, kResultCode);
        SafeRelease(lvl);
        // ColorFill needs a DEFAULT-pool surface.
        if (SUCCEEDED(tex->GetSurfaceLevel(0, &lvl)))
            host.Record("adapter.refused.colorfill_managed", {Hr(dev->ColorFill(lvl, nullptr, 0))},
                        kResultCode);
        SafeRelease(lvl);
    }
    SafeRelease(tex);
    IDirect3DSurface9* surf = nullptr;
    // DXT1 as a render target; the second value again shows whether a surface was handed back.
    host.Record(
        "adapter.refused.rendertarget_dxt1",
        {Hr(dev->CreateRenderTarget(4, 4, D3DFMT_DXT1, D3DMULTISAMPLE_NONE, 0, FALSE, &surf, nullptr)),
         surf ? 1u : 0u},
        kResultCode);
    SafeRelease(surf);

    // Scene bracketing: a second BeginScene and an EndScene without one are refused.
    host.Record("adapter.scene.begin", {Hr(dev->BeginScene())}, kResultCode);
    // The first BeginScene left a scene open, so this one meets it; the first EndScene closes it
    // and the second has none to close.
    host.Record("adapter.scene.begin_again", {Hr(dev->BeginScene())}, kResultCode);
    host.Record("adapter.scene.end", {Hr(dev->EndScene())}, kResultCode);
    host.Record("adapter.scene.end_again", {Hr(dev->EndScene())}, kResultCode);

    // A level locked twice, and unlocked when not locked.
    if (SUCCEEDED(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr))) {
        D3DLOCKED_RECT lr;
        // First lock of level 0, then a second while it is still locked; one UnlockRect follows.
        host.Record("adapter.lock.first", {Hr(tex->LockRect(0, &lr, nullptr, 0))}, kResultCode);
        host.Record("adapter.lock.again", {Hr(tex->LockRect(0, &lr, nullptr, 0))}, kResultCode);
        host.Record("adapter.lock.unlock", {Hr(tex->UnlockRect(0))}, kResultCode);
        // (Unlocking again, or locking a rectangle outside the level, is left out: the reference
        // accepts both, where the documented answer is an error.)
    }
    SafeRelease(tex);
    // A DXT texture whose size is not a multiple of the block.
    host.Record(
        "adapter.texture.dxt1_odd_size",
        {Hr(dev->CreateTexture(6, 6, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &tex, nullptr)), tex ? 1u : 0u},
        kResultCode);
    SafeRelease(tex);
    // A format no device knows.
    host.Record("adapter.checkformat.texture.unknown",
                {Hr(d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0,
                                           D3DRTYPE_TEXTURE, (D3DFORMAT)12345))},
                0);
    ResetStates(dev);
}

// ---------------------------------------------------------------------------------------------------

// Answers that depend on the desktop's format (X8R8G8B8 on a 24- or 32-bit screen, R5G6B5 on a
// 16-bit one): the format itself, and depth and texture formats asked against it.
inline void DesktopCases(IDirect3D9* d3d, Host& host) {
    // Zeroed so a failed call records format 0 alongside its result.
    D3DDISPLAYMODE mode = {};
    HRESULT hr = d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
    // Names here carry no group prefix; only the IDirect3D9 object is used, with no device calls.
    host.Record("format", {Hr(hr), (uint32_t)mode.Format}, kResultCode);
    if (FAILED(hr)) return;
    static const struct {
        const char* name;
        D3DFORMAT format;
    } depths[] = {{"d16", D3DFMT_D16}, {"d24x8", D3DFMT_D24X8}, {"d32", D3DFMT_D32}};
    // The same three depth formats as AdapterCases, asked with the desktop format as both adapter
    // and render-target format.
    for (const auto& z : depths)
        host.Record(std::string("depthmatch.") + z.name,
                    {Hr(d3d->CheckDepthStencilMatch(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format,
                                                    mode.Format, z.format))},
                    0);
    // Texture support of every TextureFormats entry against the desktop format, one value each.
    for (const FormatRow& f : TextureFormats())
        host.Record(std::string("checkformat.texture.") + f.name,
                    {Hr(d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format, 0,
                                               D3DRTYPE_TEXTURE, f.format))},
                    0);
}

// Passes results on with a prefix before their names.
class PrefixedHost : public Host {
  public:
    // Keeps a reference to inner, which must outlive this host.
    PrefixedHost(Host& inner, std::string prefix) : inner_(inner), prefix_(std::move(prefix)) {}
    void Record(const std::string& name, const std::vector<uint32_t>& values, int tolerance) override {
        // With prefix 'x.', the name 'format' reaches inner as 'x.format'; values and tolerance
        // pass unchanged.
        inner_.Record(prefix_ + name, values, tolerance);
    }
    bool ReadWindow(int width, int height, std::vector<uint32_t>* pixels) override {
        // Window reads are forwarded unchanged.
        return inner_.ReadWindow(width, height, pixels);
    }

  private:
    Host& inner_;
    std::string prefix_;
};

// Constants, structure sizes and field offsets the engine relies on: the probe prints the real
// headers' values, the layout test holds the layer's d3d9.h to them.
#define D3D9_CASE_CONSTANTS(X)                                                                                                                                                      \
    X(D3D_SDK_VERSION)                                                                                                                                                              \
    X(D3DADAPTER_DEFAULT)                                                                                                                                                           \
    X(D3D_OK)                                                                                                                                                                       \
    X(D3DERR_DEVICELOST)                                                                                                                                                            \
    X(D3DERR_DEVICENOTRESET)                                                                                                                                                        \
    X(D3DERR_INVALIDCALL)                                                                                                                                                           \
    X(D3DERR_NOTAVAILABLE)                                                                                                                                                          \
    X(D3DERR_OUTOFVIDEOMEMORY)                                                                                                                                                      \
    X(D3DERR_WASSTILLDRAWING)                                                                                                                                                       \
    X(D3DFMT_UNKNOWN)                                                                                                                                                               \
    X(D3DFMT_R8G8B8)                                                                                                                                                                \
    X(D3DFMT_A8R8G8B8)                                                                                                                                                              \
    X(D3DFMT_X8R8G8B8)                                                                                                                                                              \
    X(D3DFMT_R5G6B5)                                                                                                                                                                \
    X(D3DFMT_X1R5G5B5)                                                                                                                                                              \
    X(D3DFMT_A1R5G5B5) X(D3DFMT_A4R4G4B4) X(D3DFMT_R3G3B2) X(D3DFMT_A8) X(D3DFMT_A8R3G3B2) X(D3DFMT_X4R4G4B4) X(                                                                    \
        D3DFMT_A2B10G10R10) X(D3DFMT_A8B8G8R8) X(D3DFMT_X8B8G8R8) X(D3DFMT_G16R16) X(D3DFMT_A2R10G10B10)                                                                            \
        X(D3DFMT_D32) X(D3DFMT_D16) X(D3DFMT_D24X8) X(D3DFMT_INDEX16) X(D3DFMT_DXT1) X(D3DFMT_DXT2) X(                                                                              \
            D3DFMT_DXT3) X(D3DFMT_DXT4) X(D3DFMT_DXT5) X(D3DFMT_YUY2) X(D3DFMT_UYVY) X(D3DRS_ZENABLE)                                                                               \
            X(D3DRS_SHADEMODE) X(D3DRS_ZWRITEENABLE) X(D3DRS_ALPHATESTENABLE) X(D3DRS_SRCBLEND) X(D3DRS_DESTBLEND) X(                                                               \
                D3DRS_CULLMODE) X(D3DRS_ZFUNC) X(D3DRS_ALPHAREF) X(D3DRS_ALPHAFUNC) X(D3DRS_DITHERENABLE)                                                                           \
                X(D3DRS_ALPHABLENDENABLE) X(D3DRS_FOGENABLE) X(D3DRS_SPECULARENABLE) X(D3DRS_FOGCOLOR) X(                                                                           \
                    D3DRS_FOGSTART) X(D3DRS_FOGEND) X(D3DRS_FOGDENSITY) X(D3DRS_TEXTUREFACTOR) X(D3DRS_LIGHTING) X(D3DRS_AMBIENT)                                                   \
                    X(D3DRS_FOGVERTEXMODE) X(D3DRS_DIFFUSEMATERIALSOURCE) X(D3DRS_SPECULARMATERIALSOURCE) X(                                                                        \
                        D3DRS_AMBIENTMATERIALSOURCE) X(D3DRS_BLENDOP) X(D3DRS_SCISSORTESTENABLE)                                                                                    \
                        X(D3DRS_DEPTHBIAS) X(D3DTSS_COLOROP) X(D3DTSS_COLORARG1) X(D3DTSS_COLORARG2) X(                                                                             \
                            D3DTSS_ALPHAOP) X(D3DTSS_ALPHAARG1) X(D3DTSS_ALPHAARG2) X(D3DTSS_TEXCOORDINDEX) X(D3DTSS_TEXTURETRANSFORMFLAGS) X(D3DSAMP_ADDRESSU) X(D3DSAMP_ADDRESSV) \
                            X(D3DSAMP_MAGFILTER) X(D3DSAMP_MINFILTER) X(D3DSAMP_MIPFILTER) X(D3DSAMP_MAXANISOTROPY) X(D3DTOP_DISABLE) X(                                            \
                                D3DTOP_SELECTARG1) X(D3DTOP_SELECTARG2) X(D3DTOP_MODULATE) X(D3DTOP_MODULATE2X) X(D3DTOP_MODULATE4X)                                                \
                                X(D3DTOP_ADD) X(D3DTOP_SUBTRACT) X(D3DTOP_BLENDDIFFUSEALPHA) X(D3DTOP_BLENDCURRENTALPHA) X(                                                         \
                                    D3DTA_DIFFUSE) X(D3DTA_CURRENT) X(D3DTA_TEXTURE) X(D3DTA_TFACTOR)                                                                               \
                                    X(D3DTA_SPECULAR) X(D3DTA_COMPLEMENT) X(D3DBLEND_ZERO) X(D3DBLEND_ONE) X(                                                                       \
                                        D3DBLEND_SRCCOLOR) X(D3DBLEND_INVSRCCOLOR) X(D3DBLEND_SRCALPHA) X(D3DBLEND_INVSRCALPHA)                                                     \
                                        X(D3DBLEND_DESTALPHA) X(D3DBLEND_INVDESTALPHA) X(D3DBLEND_DESTCOLOR) X(D3DBLEND_INVDESTCOLOR) X(                                            \
                                            D3DBLENDOP_ADD) X(D3DBLENDOP_SUBTRACT) X(D3DBLENDOP_REVSUBTRACT) X(D3DCMP_NEVER)                                                        \
                                            X(D3DCMP_LESS) X(D3DCMP_EQUAL) X(D3DCMP_LESSEQUAL) X(D3DCMP_GREATER) X(                                                                 \
                                                D3DCMP_NOTEQUAL) X(D3DCMP_GREATEREQUAL) X(D3DCMP_ALWAYS) X(D3DCULL_NONE)                                                            \
                                                X(D3DCULL_CW) X(D3DCULL_CCW) X(D3DSHADE_FLAT) X(D3DSHADE_GOURAUD) X(                                                                \
                                                    D3DFOG_NONE) X(D3DMCS_MATERIAL) X(D3DMCS_COLOR1) X(D3DMCS_COLOR2) X(D3DPT_POINTLIST)                                            \
                                                    X(D3DPT_LINELIST) X(D3DPT_LINESTRIP) X(D3DPT_TRIANGLELIST) X(D3DPT_TRIANGLESTRIP) X(                                            \
                                                        D3DPT_TRIANGLEFAN) X(D3DTS_VIEW) X(D3DTS_PROJECTION) X(D3DTS_TEXTURE0)                                                      \
                                                        X(D3DTS_WORLD) X(D3DPOOL_DEFAULT) X(D3DPOOL_MANAGED) X(                                                                     \
                                                            D3DPOOL_SYSTEMMEM) X(D3DUSAGE_RENDERTARGET) X(D3DUSAGE_DEPTHSTENCIL)                                                    \
                                                            X(D3DUSAGE_WRITEONLY) X(D3DUSAGE_DYNAMIC) X(D3DLOCK_READONLY) X(                                                        \
                                                                D3DLOCK_DISCARD) X(D3DCLEAR_TARGET) X(D3DCLEAR_ZBUFFER) X(D3DCLEAR_STENCIL)                                         \
                                                                X(D3DFVF_XYZ) X(D3DFVF_XYZRHW) X(D3DFVF_DIFFUSE) X(                                                                 \
                                                                    D3DFVF_SPECULAR) X(D3DFVF_TEX1) X(D3DFVF_TEX2) X(D3DDEVTYPE_HAL)                                                \
                                                                    X(D3DCREATE_SOFTWARE_VERTEXPROCESSING) X(                                                                       \
                                                                        D3DCREATE_HARDWARE_VERTEXPROCESSING) X(D3DCREATE_MIXED_VERTEXPROCESSING)                                    \
                                                                        X(D3DSWAPEFFECT_DISCARD) X(D3DSWAPEFFECT_FLIP) X(                                                           \
                                                                            D3DSWAPEFFECT_COPY) X(D3DPRESENTFLAG_LOCKABLE_BACKBUFFER)                                               \
                                                                            X(D3DPRESENT_INTERVAL_DEFAULT) X(                                                                       \
                                                                                D3DPRESENT_INTERVAL_ONE) X(D3DPRESENT_INTERVAL_IMMEDIATE)                                           \
                                                                                X(D3DBACKBUFFER_TYPE_MONO) X(D3DRTYPE_SURFACE) X(                                                   \
                                                                                    D3DRTYPE_TEXTURE) X(D3DTEXF_NONE)                                                               \
                                                                                    X(D3DTEXF_POINT) X(D3DTEXF_LINEAR) X(D3DTEXF_ANISOTROPIC) X(                                    \
                                                                                        D3DMULTISAMPLE_NONE) X(D3DTADDRESS_WRAP)                                                    \
                                                                                        X(D3DTADDRESS_CLAMP) X(                                                                     \
                                                                                            D3DTTFF_DISABLE) X(D3DDECLTYPE_FLOAT2)                                                  \
                                                                                            X(D3DDECLTYPE_FLOAT3) X(                                                                \
                                                                                                D3DDECLTYPE_FLOAT4) X(D3DDECLTYPE_D3DCOLOR)                                         \
                                                                                                X(D3DDECLTYPE_UNUSED) X(                                                            \
                                                                                                    D3DDECLMETHOD_DEFAULT) X(D3DDECLUSAGE_POSITION)                                 \
                                                                                                    X(D3DDECLUSAGE_NORMAL) X(                                                       \
                                                                                                        D3DDECLUSAGE_TEXCOORD)                                                      \
                                                                                                        X(D3DDECLUSAGE_COLOR) X(                                                    \
                                                                                                            D3DPMISCCAPS_BLENDOP)                                                   \
                                                                                                            X(D3DPTEXTURECAPS_SQUAREONLY)                                           \
                                                                                                                X(D3DPTEXTURECAPS_POW2)                                             \
                                                                                                                    X(D3DLIGHT_POINT)                                               \
                                                                                                                        X(D3DLIGHT_SPOT)                                            \
                                                                                                                            X(D3DLIGHT_DIRECTIONAL)

// One size line per type, in this order.
#define D3D9_CASE_STRUCTS(S)                                                                                 \
    S(D3DCOLORVALUE)                                                                                         \
    S(D3DVECTOR)                                                                                             \
    S(D3DMATRIX)                                                                                             \
    S(D3DMATERIAL9)                                                                                          \
    S(D3DLIGHT9)                                                                                             \
    S(D3DCAPS9)                                                                                              \
    S(D3DPRESENT_PARAMETERS)                                                                                 \
    S(D3DDISPLAYMODE)                                                                                        \
    S(D3DADAPTER_IDENTIFIER9)                                                                                \
    S(D3DSURFACE_DESC) S(D3DLOCKED_RECT) S(D3DVIEWPORT9) S(D3DRECT) S(D3DVERTEXELEMENT9)

// One offset line per listed field of the types above.
#define D3D9_CASE_FIELDS(F)                                                                                  \
    F(D3DCOLORVALUE, a)                                                                                      \
    F(D3DMATERIAL9, Ambient)                                                                                 \
    F(D3DMATERIAL9, Emissive)                                                                                \
    F(D3DMATERIAL9, Power)                                                                                   \
    F(D3DLIGHT9, Diffuse)                                                                                    \
    F(D3DLIGHT9, Position)                                                                                   \
    F(D3DLIGHT9, Direction)                                                                                  \
    F(D3DLIGHT9, Range)                                                                                      \
    F(D3DLIGHT9, Attenuation0)                                                                               \
    F(D3DLIGHT9, Phi)                                                                                        \
    F(D3DCAPS9, DevCaps)                                                                                     \
    F(D3DCAPS9, PrimitiveMiscCaps)                                                                           \
    F(D3DCAPS9, TextureCaps)                                                                                 \
    F(D3DCAPS9, MaxTextureWidth)                                                                             \
    F(D3DCAPS9, MaxTextureHeight)                                                                            \
    F(D3DCAPS9, VertexShaderVersion) F(D3DCAPS9, PixelShaderVersion) F(                                      \
        D3DPRESENT_PARAMETERS, BackBufferWidth) F(D3DPRESENT_PARAMETERS, BackBufferHeight)                   \
        F(D3DPRESENT_PARAMETERS, BackBufferFormat) F(D3DPRESENT_PARAMETERS, BackBufferCount) F(              \
            D3DPRESENT_PARAMETERS, MultiSampleType) F(D3DPRESENT_PARAMETERS, MultiSampleQuality)             \
            F(D3DPRESENT_PARAMETERS, SwapEffect) F(D3DPRESENT_PARAMETERS, hDeviceWindow) F(                  \
                D3DPRESENT_PARAMETERS, Windowed) F(D3DPRESENT_PARAMETERS, EnableAutoDepthStencil)            \
                F(D3DPRESENT_PARAMETERS, AutoDepthStencilFormat) F(D3DPRESENT_PARAMETERS, Flags) F(          \
                    D3DPRESENT_PARAMETERS, FullScreen_RefreshRateInHz)                                       \
                    F(D3DPRESENT_PARAMETERS, PresentationInterval) F(D3DDISPLAYMODE, Width) F(               \
                        D3DDISPLAYMODE, Height) F(D3DDISPLAYMODE, RefreshRate) F(D3DDISPLAYMODE, Format)     \
                        F(D3DADAPTER_IDENTIFIER9, Driver) F(D3DADAPTER_IDENTIFIER9, Description) F(          \
                            D3DADAPTER_IDENTIFIER9, DeviceName) F(D3DADAPTER_IDENTIFIER9, DriverVersion)     \
                            F(D3DADAPTER_IDENTIFIER9, VendorId) F(D3DADAPTER_IDENTIFIER9, DeviceIdentifier)  \
                                F(D3DADAPTER_IDENTIFIER9, WHQLLevel) F(D3DSURFACE_DESC, Format)              \
                                    F(D3DSURFACE_DESC, Type) F(D3DSURFACE_DESC, Usage)                       \
                                        F(D3DSURFACE_DESC, Pool) F(D3DSURFACE_DESC, MultiSampleType)         \
                                            F(D3DSURFACE_DESC, MultiSampleQuality) F(D3DSURFACE_DESC, Width) \
                                                F(D3DSURFACE_DESC, Height) F(D3DLOCKED_RECT, Pitch)          \
                                                    F(D3DLOCKED_RECT, pBits) F(D3DVIEWPORT9, X)              \
                                                        F(D3DVIEWPORT9, Y) F(D3DVIEWPORT9, Width)            \
                                                            F(D3DVIEWPORT9, Height) F(D3DVIEWPORT9, MinZ) F( \
                                                                D3DVIEWPORT9, MaxZ) F(D3DRECT, x1)           \
                                                                F(D3DRECT, y2) F(D3DVERTEXELEMENT9, Stream)  \
                                                                    F(D3DVERTEXELEMENT9, Offset)             \
                                                                        F(D3DVERTEXELEMENT9, Type)           \
                                                                            F(D3DVERTEXELEMENT9, Method)     \
                                                                                F(D3DVERTEXELEMENT9, Usage)  \
                                                                                    F(D3DVERTEXELEMENT9,     \
                                                                                      UsageIndex)

// Writes the layout lines: "const NAME value", "size NAME bytes", "offset NAME.field bytes".
inline void LayoutLines(std::vector<std::string>* out) {
    // Every line is formatted into this buffer, then copied into out.
    char line[160];
// Each value is cast to 32 bits and printed as eight hex digits: D3D_OK prints 'const D3D_OK
// 00000000', and a negative error code prints its unsigned bit pattern.
#define D3D9_CASE_PUT_CONST(name)                                                                            \
    snprintf(line, sizeof line, "const %s %08x", #name, (unsigned)(uint32_t)(name));                         \
    out->push_back(line);
#define D3D9_CASE_PUT_SIZE(type)                                                                             \
    snprintf(line, sizeof line, "size %s %u", #type, (unsigned)sizeof(type));                                \
    out->push_back(line);
#define D3D9_CASE_PUT_FIELD(type, field)                                                                     \
    snprintf(line, sizeof line, "offset %s.%s %u", #type, #field, (unsigned)offsetof(type, field));          \
    out->push_back(line);
    // Constants first, then sizes, then offsets, each in list order, so two builds give lines in
    // the same order and compare line by line.
    D3D9_CASE_CONSTANTS(D3D9_CASE_PUT_CONST)
    D3D9_CASE_STRUCTS(D3D9_CASE_PUT_SIZE)
    D3D9_CASE_FIELDS(D3D9_CASE_PUT_FIELD)
#undef D3D9_CASE_PUT_CONST
#undef D3D9_CASE_PUT_SIZE
#undef D3D9_CASE_PUT_FIELD
}

// ---------------------------------------------------------------------------------------------------
// What the device claims and what it does: clears under the scissor test and with a rectangle
// pointer but no rectangles, a stage reading a texture it has none of, the mip-level states and
// MIRRORONCE addressing.

// A MANAGED texture of `levels` levels of w x h halving, each level one solid colour. Null on failure.
inline IDirect3DTexture9* MakeLevelTexture(IDirect3DDevice9* dev, int w, int h,
                                           const std::vector<uint32_t>& colours) {
    IDirect3DTexture9* tex = nullptr;
    // One level per colour: 16x16 with three colours gives levels 16, 8 and 4 texels a side.
    if (FAILED(dev->CreateTexture(w, h, (UINT)colours.size(), 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex,
                                  nullptr)))
        return nullptr;
    for (UINT level = 0; level < colours.size(); ++level) {
        D3DSURFACE_DESC desc;
        D3DLOCKED_RECT lr;
        // GetLevelDesc gives each level's own size; any failure releases the texture and returns
        // null.
        if (FAILED(tex->GetLevelDesc(level, &desc)) || FAILED(tex->LockRect(level, &lr, nullptr, 0))) {
            tex->Release();
            return nullptr;
        }
        // Every texel of a level gets colours[level], so a pixel's colour names the level sampled.
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x)
                memcpy((unsigned char*)lr.pBits + (ptrdiff_t)y * lr.Pitch + x * 4, &colours[level], 4);
        tex->UnlockRect(level);
    }
    return tex;
}

inline void TruthCases(IDirect3DDevice9* dev, Host& host) {
    const int w = 8, h = 8;
    Target a(dev, w, h);
    if (!a.ok()) {
        host.Record("truth.setup_failed", {1}, 0);
        return;
    }
    ResetStates(dev);
    dev->SetRenderTarget(0, a.rt);

    // Clear under the scissor test: whole, then with a rectangle across the scissor's edge.
    dev->ColorFill(a.rt, nullptr, 0xFF000000);
    // Left 2, top 1, right 6, bottom 5: pixels x 2–5, y 1–4.
    RECT scissor = {2, 1, 6, 5};
    dev->SetScissorRect(&scissor);
    dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    host.Record("truth.clear.scissor_hr", {Hr(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0))},
                kResultCode);
    // x1 0, y1 3, x2 4, y2 8: pixels x 0–3, y 3–7, crossing the scissor's left and bottom edges;
    // inside both are x 2–3, y 3–4.
    D3DRECT across = {0, 3, 4, 8};
    host.Record("truth.clear.scissor_rect_hr",
                {Hr(dev->Clear(1, &across, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0))}, kResultCode);
    // Scissor off before later draws, since ResetStates does not reset it.
    dev->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    RecordRows(host, "truth.clear.scissor", ReadTarget(dev, a), w, h, 0);
    // A rectangle pointer with a count of 0 clears nothing.
    dev->ColorFill(a.rt, nullptr, 0xFF000000);
    D3DRECT some = {1, 1, 7, 7};
    // A count of 0 with a non-null rectangle pointer.
    host.Record("truth.clear.no_rects_hr", {Hr(dev->Clear(0, &some, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0))},
                kResultCode);
    RecordRows(host, "truth.clear.no_rects", ReadTarget(dev, a), w, h, 0);

    // A stage that reads the texture with none set: stage 0 makes the current colour from the
    // factor, stage 1 reads its (absent) texture in its colour or alpha operation, or names it
    // where the operation does not read it.
    static const struct {
        const char* name;
        DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
    } unbound[] = {
        {"select", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
         D3DTA_DIFFUSE},
        {"modulate", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
         D3DTA_DIFFUSE},
        {"add_current", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
         D3DTA_DIFFUSE},
        {"modulate_arg2", D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
         D3DTA_DIFFUSE},
        {"alpha_only", D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_DIFFUSE,
         D3DTA_TEXTURE},
        {"colour_only", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
         D3DTA_DIFFUSE},
        {"unused_arg", D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
         D3DTA_TEXTURE},
    };
    for (const auto& u : unbound) {
        ResetStates(dev);
        dev->SetRenderTarget(0, a.rt);
        dev->ColorFill(a.rt, nullptr, 0xFF000000);
        // Stage 0 selects the factor, so CURRENT entering stage 1 is 0x80406020, not the vertex
        // colour.
        dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80406020);
        // Only the arguments change; stage 0's operations stay SELECTARG1 from ResetStates.
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        // Stage 1 has no texture: ResetStates unbound all eight stages.
        dev->SetTextureStageState(1, D3DTSS_COLOROP, u.colorOp);
        dev->SetTextureStageState(1, D3DTSS_COLORARG1, u.colorArg1);
        dev->SetTextureStageState(1, D3DTSS_COLORARG2, u.colorArg2);
        dev->SetTextureStageState(1, D3DTSS_ALPHAOP, u.alphaOp);
        dev->SetTextureStageState(1, D3DTSS_ALPHAARG1, u.alphaArg1);
        dev->SetTextureStageState(1, D3DTSS_ALPHAARG2, u.alphaArg2);
        std::vector<ColorVertex> v;
        // A quad from (0, 0) to (1, 1); pixel (0, 0) is the one read back.
        Quad(v, 0, 0, 1, 1, 0xFF8080C0);
        DrawList(dev, kFvfColor, v);
        std::vector<uint32_t> px = ReadTarget(dev, a);
        // One step per channel; 1 stands for an unreadable target.
        host.Record(std::string("truth.unbound_stage.") + u.name, {px.empty() ? 1u : px[0]}, 1);
    }

    // Mip levels: a 16 x 16 texture of three levels drawn 1:1 (level 0 by its size), with
    // MAXMIPLEVEL and MIPMAPLODBIAS moving the level sampled.
    ResetStates(dev);
    dev->SetRenderTarget(0, a.rt);
    IDirect3DTexture9* levels = MakeLevelTexture(dev, 16, 16, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF});
    if (!levels) {
        host.Record("truth.mip.create_failed", {1}, 0);
    } else {
        static const struct {
            const char* name;
            DWORD maxLevel;
            float bias;
        } mips[] = {{"plain", 0, 0.0f},     {"maxmiplevel_1", 1, 0.0f}, {"maxmiplevel_9", 9, 0.0f},
                    {"lodbias_1", 0, 1.0f}, {"lodbias_2", 0, 2.0f},     {"lodbias_minus_1", 1, -1.0f}};
        dev->SetTexture(0, levels);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        // Point mip filtering, so each draw reads one whole level.
        dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
        for (const auto& m : mips) {
            // MAXMIPLEVEL names the largest level allowed, 0 being the 16x16 one.
            dev->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, m.maxLevel);
            DWORD bias;
            // The float bias goes in as its bit pattern.
            memcpy(&bias, &m.bias, sizeof bias);
            dev->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, bias);
            dev->ColorFill(a.rt, nullptr, 0xFF000000);
            std::vector<TexVertex> v;
            // 8 pixels over u 0 to 0.5, which is 8 of level 0's 16 texels, so the draw is 1:1 for
            // level 0 before bias or limit.
            Quad(v, 0, 0, 8, 8, 0xFFFFFFFF, 0, 0, 0.5f, 0.5f);
            DrawList(dev, kFvfTex, v);
            std::vector<uint32_t> px = ReadTarget(dev, a);
            // Pixel (3, 3); 1 when the read failed.
            host.Record(std::string("truth.mip.") + m.name, {px.empty() ? 1u : px[(size_t)3 * w + 3]}, 0);
        }
        // ResetStates does not reset these two sampler states, so they go back to 0 here.
        dev->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
        dev->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
        dev->SetTexture(0, nullptr);
        levels->Release();
    }

    // MIRRORONCE: a 4 x 1 texture over u from -1 to 2 across 12 pixels (mirrored once, then the
    // edge texel), each pixel sampling a texel's centre; drawn only where the caps claim it.
    D3DCAPS9 caps;
    dev->GetDeviceCaps(&caps);
    // Skipped entirely, without a record, when the caps do not claim MIRRORONCE.
    if (caps.TextureAddressCaps & D3DPTADDRESSCAPS_MIRRORONCE) {
        ResetStates(dev);
        // A 12x1 target, one pixel per sample.
        Target row(dev, 12, 1);
        IDirect3DTexture9* tex = MakeTexture(dev, 4, 1, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
        if (row.ok() && tex) {
            dev->SetRenderTarget(0, row.rt);
            dev->SetTexture(0, tex);
            dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRRORONCE);
            std::vector<TexVertex> v;
            // Pixel x samples u = -0.875 + 0.25 x, texel coordinate 4u: pixel 0 at -3.5 mirrors to
            // 3.5, texel 3's centre; pixel 3 at -0.5 mirrors to texel 0; pixel 4 at 0.5 is texel
            // 0; pixel 8 at 4.5 is past the end and reads texel 3.
            Quad(v, 0, 0, 12, 1, 0xFFFFFFFF, -0.875f, 0.5f, 2.125f, 0.5f);
            DrawList(dev, kFvfTex, v);
            host.Record("truth.mirroronce", ReadTarget(dev, row), 0);
            dev->SetTexture(0, nullptr);
            // Back to a before row's surfaces are released at the end of this block.
            dev->SetRenderTarget(0, a.rt);
        }
        SafeRelease(tex);
    }
    ResetStates(dev);
}

} // namespace d3d9cases

#include "d3d9_yuv_cases.h"

namespace d3d9cases {

// A group's name and its entry point; every entry takes only the device and a host.
struct Group {
    const char* name;
    void (*run)(IDirect3DDevice9* dev, Host& host);
};

inline const std::vector<Group>& Groups() {
    // AdapterCases and DesktopCases also need the IDirect3D9 object, so they are not in this
    // table; a caller walking the list runs the groups in this order.
    static const std::vector<Group> groups = {
        {"combiner", CombinerCases},
        {"alphatest", AlphaTestCases},
        {"blend", BlendCases},
        {"lock", LockCases},
        {"raster", RasterCases},
        {"depth", DepthCases},
        {"surface", SurfaceCases},
        {"present", PresentCases},
        // What the device claims and what it does.
        {"truth", TruthCases},
        // YUV offscreen surfaces and their conversion.
        {"yuv", YuvCases},
    };
    return groups;
}

} // namespace d3d9cases
