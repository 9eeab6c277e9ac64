// The Direct3D 9 device over OpenGL 3.3 core: render targets as framebuffer objects, the fixed
// function as generated programs, and Present into the window's own GL back buffer (or, for a
// window without GL, through the window's GDI pixel path).
#include "platform/d3d9_device.h"

#include "platform/gl_present_program.h"
#include "platform/ddraw_internal.h"
#include "platform/testing_kernel.h"
#include "platform/win32_gdi.h"
#include "platform/win32_gdi_internal.h"
#include "platform/win32_kernel_object.h"
#include "platform/win32_window.h"
#include "platform/window_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
// Tests read these counts through TestD3d9Calls and zero them with TestResetD3d9Calls. Each Set
// call bumps its counter before it checks its arguments, so refused calls are counted too.
TestD3d9CallCounts g_callCounts; // main thread only, like the device itself
// The GL builds its code for a present's copy the first time it meets it, which over a software
// rasteriser takes tens of milliseconds: until then even a back buffer of one colour is copied (the
// window shows the same pixels as a fill would), so that the device's first presents, which a
// start-up makes while it waits for the display anyway, meet that work instead of its first picture.
bool g_presentCopyMet = false; // main thread only

// Eight blend stages, as the caps report, but sixteen sampler slots: textures and sampler states
// are kept for every slot, while a draw uses only the first stages up to the first disabled one.
constexpr int kStages = 8;
constexpr int kSamplers = 16;
// Render states index renderStates_ and validRenderState_ directly; any value of 210 or more is
// refused before the array is touched.
constexpr int kRenderStates = 210;
// Stage states are indexed by their type; ValidStageState keeps out the gaps in the numbering.
constexpr int kStageStates = 33;
constexpr int kSamplerStates = 14;
// Float and integer constants hold four values each, so their stores are four times these counts;
// boolean constants hold one value each.
constexpr UINT kVsFloatConstants = 256, kPsFloatConstants = 224, kIntConstants = 16, kBoolConstants = 16;

// A float-valued state keeps the float's bits in a DWORD; for example 0x3f800000 gives 1.0f.
// memcpy avoids reading the DWORD through a float pointer.
float BitsFloat(DWORD d) {
    float f;
    std::memcpy(&f, &d, 4);
    return f;
}

// Render states that exist in Direct3D 9, with their default values.
struct RenderStateDefault {
    int state;
    DWORD value;
};
// SetDefaultStates marks each state listed here valid, so a state below kRenderStates that is not
// listed is still refused by SetRenderState and GetRenderState. Float-valued states hold their
// bits, 0x3f800000 being 1.0f.
const RenderStateDefault kRenderStateDefaults[] = {
    {D3DRS_ZENABLE, 0},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, 1},
    {D3DRS_ALPHATESTENABLE, 0},
    {D3DRS_LASTPIXEL, 1},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAREF, 0},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_DITHERENABLE, 0},
    {D3DRS_ALPHABLENDENABLE, 0},
    {D3DRS_FOGENABLE, 0},
    {D3DRS_SPECULARENABLE, 0},
    {D3DRS_FOGCOLOR, 0},
    {D3DRS_FOGTABLEMODE, D3DFOG_NONE},
    {D3DRS_FOGSTART, 0},
    {D3DRS_FOGEND, 0x3f800000},
    {D3DRS_FOGDENSITY, 0x3f800000},
    {D3DRS_RANGEFOGENABLE, 0},
    {D3DRS_STENCILENABLE, 0},
    {D3DRS_STENCILFAIL, 1},
    {D3DRS_STENCILZFAIL, 1},
    {D3DRS_STENCILPASS, 1},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILREF, 0},
    {D3DRS_STENCILMASK, 0xffffffff},
    {D3DRS_STENCILWRITEMASK, 0xffffffff},
    {D3DRS_TEXTUREFACTOR, 0xffffffff},
    {D3DRS_WRAP0, 0},
    {D3DRS_WRAP1, 0},
    {D3DRS_WRAP2, 0},
    {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0},
    {D3DRS_WRAP5, 0},
    {D3DRS_WRAP6, 0},
    {D3DRS_WRAP7, 0},
    {D3DRS_CLIPPING, 1},
    {D3DRS_LIGHTING, 1},
    {D3DRS_AMBIENT, 0},
    {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},
    {D3DRS_COLORVERTEX, 1},
    {D3DRS_LOCALVIEWER, 1},
    {D3DRS_NORMALIZENORMALS, 0},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_VERTEXBLEND, 0},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_POINTSIZE, 0x3f800000},
    {D3DRS_POINTSIZE_MIN, 0x3f800000},
    {D3DRS_POINTSPRITEENABLE, 0},
    {D3DRS_POINTSCALEENABLE, 0},
    {D3DRS_POINTSCALE_A, 0x3f800000},
    {D3DRS_POINTSCALE_B, 0},
    {D3DRS_POINTSCALE_C, 0},
    {D3DRS_MULTISAMPLEANTIALIAS, 1},
    {D3DRS_MULTISAMPLEMASK, 0xffffffff},
    {D3DRS_PATCHEDGESTYLE, 0},
    {D3DRS_DEBUGMONITORTOKEN, 0},
    {D3DRS_POINTSIZE_MAX, 0x42800000},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, 0},
    {D3DRS_COLORWRITEENABLE, 0xf},
    {D3DRS_TWEENFACTOR, 0},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_POSITIONDEGREE, D3DDEGREE_CUBIC},
    {D3DRS_NORMALDEGREE, D3DDEGREE_LINEAR},
    {D3DRS_SCISSORTESTENABLE, 0},
    {D3DRS_SLOPESCALEDEPTHBIAS, 0},
    {D3DRS_ANTIALIASEDLINEENABLE, 0},
    {D3DRS_MINTESSELLATIONLEVEL, 0x3f800000},
    {D3DRS_MAXTESSELLATIONLEVEL, 0x3f800000},
    {D3DRS_ADAPTIVETESS_X, 0},
    {D3DRS_ADAPTIVETESS_Y, 0},
    {D3DRS_ADAPTIVETESS_Z, 0x3f800000},
    {D3DRS_ADAPTIVETESS_W, 0},
    {D3DRS_ENABLEADAPTIVETESSELLATION, 0},
    {D3DRS_TWOSIDEDSTENCILMODE, 0},
    {D3DRS_CCW_STENCILFAIL, 1},
    {D3DRS_CCW_STENCILZFAIL, 1},
    {D3DRS_CCW_STENCILPASS, 1},
    {D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_COLORWRITEENABLE1, 0xf},
    {D3DRS_COLORWRITEENABLE2, 0xf},
    {D3DRS_COLORWRITEENABLE3, 0xf},
    {D3DRS_BLENDFACTOR, 0xffffffff},
    {D3DRS_SRGBWRITEENABLE, 0},
    {D3DRS_DEPTHBIAS, 0},
    {D3DRS_WRAP8, 0},
    {D3DRS_WRAP9, 0},
    {D3DRS_WRAP10, 0},
    {D3DRS_WRAP11, 0},
    {D3DRS_WRAP12, 0},
    {D3DRS_WRAP13, 0},
    {D3DRS_WRAP14, 0},
    {D3DRS_WRAP15, 0},
    {D3DRS_SEPARATEALPHABLENDENABLE, 0},
    {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
    {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO},
    {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
};

// A contiguous run of types plus the separate ones; values in the gaps are refused.
bool ValidStageState(DWORD t) {
    return (t >= D3DTSS_COLOROP && t <= D3DTSS_TEXCOORDINDEX) || t == D3DTSS_BUMPENVLSCALE ||
           t == D3DTSS_BUMPENVLOFFSET || t == D3DTSS_TEXTURETRANSFORMFLAGS || t == D3DTSS_COLORARG0 ||
           t == D3DTSS_ALPHAARG0 || t == D3DTSS_RESULTARG || t == D3DTSS_CONSTANT;
}

// Every value not listed, D3DCMP_ALWAYS included, becomes GL_ALWAYS.
GLenum GlCompare(DWORD f) {
    switch (f) {
    case D3DCMP_NEVER:
        return GL_NEVER;
    case D3DCMP_LESS:
        return GL_LESS;
    case D3DCMP_EQUAL:
        return GL_EQUAL;
    case D3DCMP_LESSEQUAL:
        return GL_LEQUAL;
    case D3DCMP_GREATER:
        return GL_GREATER;
    case D3DCMP_NOTEQUAL:
        return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL:
        return GL_GEQUAL;
    default:
        return GL_ALWAYS;
    }
}

// The two BOTH... factors never arrive here, because ApplyState rewrites them into source and
// destination pairs first. Values not listed become GL_ONE.
GLenum GlBlend(DWORD b) {
    switch (b) {
    case D3DBLEND_ZERO:
        return GL_ZERO;
    case D3DBLEND_ONE:
        return GL_ONE;
    case D3DBLEND_SRCCOLOR:
        return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
        return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
        return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
        return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
        return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA:
        return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR:
        return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
        return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT:
        return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR:
        return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR:
        return GL_ONE_MINUS_CONSTANT_COLOR;
    default:
        return GL_ONE;
    }
}

// D3DBLENDOP_ADD and any value not listed become GL_FUNC_ADD.
GLenum GlBlendOp(DWORD op) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT:
        return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT:
        return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN:
        return GL_MIN;
    case D3DBLENDOP_MAX:
        return GL_MAX;
    default:
        return GL_FUNC_ADD;
    }
}

// MIRRORONCE turns into mirrored repeat when none of the extensions D3d9MirrorOnceAvailable looks
// for is present; unknown modes wrap.
GLint GlAddress(DWORD a) {
    switch (a) {
    case D3DTADDRESS_MIRROR:
        return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP:
        return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER:
        return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE:
        return D3d9MirrorOnceAvailable() ? GL_MIRROR_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT;
    default:
        return GL_REPEAT;
    }
}

// Where each part of a flexible vertex sits.
struct FvfLayout {
    bool valid = false;
    bool pretransformed = false;
    int positionFloats = 0;
    int diffuse = -1, specular = -1;
    int texCount = 0;
    int tex[8] = {};
    int texFloats[8] = {};
    UINT size = 0;
};

// Offsets are summed in the fixed order position, normal, point size, diffuse, specular,
// coordinates. For example XYZRHW | DIFFUSE | TEX1 with two-float coordinates gives position at 0
// (16 bytes), diffuse at 16, coordinates at 20, and a size of 28.
FvfLayout DecodeFvf(DWORD fvf) {
    FvfLayout l;
    UINT off = 0;
    switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
        l.positionFloats = 3;
        break;
    case D3DFVF_XYZRHW:
        l.positionFloats = 4;
        l.pretransformed = true;
        break;
    case D3DFVF_XYZW:
        l.positionFloats = 4;
        break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
        // Blended positions still give three floats to the vertex attribute; the blend data is
        // only stepped over.
        l.positionFloats = 3;
        off += 4 * (((fvf & 0xe) - D3DFVF_XYZ) / 2);
        break;
    default:
        return l;
    }
    off += 4 * l.positionFloats;
    if (fvf & D3DFVF_NORMAL) off += 12;
    if (fvf & D3DFVF_PSIZE) off += 4;
    if (fvf & D3DFVF_DIFFUSE) l.diffuse = (int)off, off += 4;
    if (fvf & D3DFVF_SPECULAR) l.specular = (int)off, off += 4;
    l.texCount = (int)((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    // The count field can hold up to 15, but only eight coordinate sets are supported, so the
    // layout is returned with valid false.
    if (l.texCount > 8) return l;
    for (int i = 0; i < l.texCount; ++i) {
        // Each set has two format bits starting at bit 16, and these map to 2, 3, 4 and 1 floats
        // in that order.
        static const int kFloats[4] = {2, 3, 4, 1};
        l.tex[i] = (int)off;
        l.texFloats[i] = kFloats[(fvf >> (16 + 2 * i)) & 3];
        off += 4 * l.texFloats[i];
    }
    l.size = off;
    l.valid = true;
    return l;
}

// Vertices a primitive count needs. For example ten triangles in a strip need 12 vertices and in a
// list 30. Unknown types give 0.
UINT VertexCount(D3DPRIMITIVETYPE type, UINT primitives) {
    switch (type) {
    case D3DPT_POINTLIST:
        return primitives;
    case D3DPT_LINELIST:
        return primitives * 2;
    case D3DPT_LINESTRIP:
        return primitives + 1;
    case D3DPT_TRIANGLELIST:
        return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return primitives + 2;
    default:
        return 0;
    }
}

// Anything not listed becomes a fan; Draw has already refused types outside the valid range.
GLenum GlPrimitive(D3DPRIMITIVETYPE type) {
    switch (type) {
    case D3DPT_POINTLIST:
        return GL_POINTS;
    case D3DPT_LINELIST:
        return GL_LINES;
    case D3DPT_LINESTRIP:
        return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST:
        return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP:
        return GL_TRIANGLE_STRIP;
    default:
        return GL_TRIANGLE_FAN;
    }
}

D3DMATRIX Identity() {
    D3DMATRIX m = {};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1.0f;
    return m;
}

// The row-major product a·b. MultiplyTransform passes the given matrix first, so it goes before
// the stored one.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// D3DCOLOR is ARGB with 8 bits per channel; for example 0x80FF0000 gives red 1, green 0, blue 0
// and alpha 128/255 ≈ 0.502.
void ColorToFloats(D3DCOLOR c, float* f) {
    f[0] = ((c >> 16) & 0xff) / 255.0f;
    f[1] = ((c >> 8) & 0xff) / 255.0f;
    f[2] = (c & 0xff) / 255.0f;
    f[3] = ((c >> 24) & 0xff) / 255.0f;
}
} // namespace

// ---- the device ----

class D3d9Device : public ComObject<IDirect3DDevice9> {
  public:
    // A reference on the Direct3D object is taken here and released in the destructor. gl_ is
    // bound to the context's API, so a GL context must exist before a device is made. The link is
    // shared with every resource the device creates, and the destructor clears its device pointer.
    D3d9Device(IDirect3D9* d3d, HWND focus, DWORD behavior, const D3DPRESENT_PARAMETERS& pp)
        : d3d_(d3d), gl_(*GlContext()), focus_(focus), behavior_(behavior), pp_(pp) {
        d3d_->AddRef();
        link_ = std::make_shared<D3d9DeviceLink>();
        link_->device = this;
    }
    // Must run once after construction; D3d9CreateDevice releases the device when it fails.
    HRESULT Init();
    ~D3d9Device() override;
    // Lost by a test's switch since it was made or last reset.
    bool Lost() const { return epoch_ != D3d9LossEpoch(); }

    // IDirect3DDevice9
    // A lost device answers DEVICELOST while the loss lasts and DEVICENOTRESET once a Reset can
    // bring it back.
    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override {
        if (!Lost()) return D3D_OK;
        return D3d9Options().deviceLost ? D3DERR_DEVICELOST : D3DERR_DEVICENOTRESET;
    }
    // A fixed 256 MiB (268435456 bytes), whatever the GL has.
    UINT STDMETHODCALLTYPE GetAvailableTextureMem() override { return 256u << 20; }
    HRESULT STDMETHODCALLTYPE EvictManagedResources() override { return D3D_OK; }
    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) override {
        if (!ppD3D9) return D3DERR_INVALIDCALL;
        d3d_->AddRef();
        *ppD3D9 = d3d_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* pCaps) override {
        if (!pCaps) return D3DERR_INVALIDCALL;
        D3d9FillCaps(pCaps);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override {
        if (iSwapChain != 0) return D3DERR_INVALIDCALL;
        // The adapter's desktop mode, whatever the device's back buffer is.
        return d3d_->GetAdapterDisplayMode(0, pMode);
    }
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) override {
        if (!p) return D3DERR_INVALIDCALL;
        *p = {0, D3DDEVTYPE_HAL, focus_, behavior_};
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override {
        return D3DERR_INVALIDCALL;
    }
    void STDMETHODCALLTYPE SetCursorPosition(int, int, DWORD) override {}
    BOOL STDMETHODCALLTYPE ShowCursor(BOOL) override { return FALSE; }
    HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*,
                                                        IDirect3DSwapChain9**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override {
        // The swap chain forwards AddRef and Release to the device, so the reference handed out
        // here keeps the device alive.
        if (!pSwapChain) return D3DERR_INVALIDCALL;
        *pSwapChain = nullptr;
        if (iSwapChain != 0) return D3DERR_INVALIDCALL;
        swapChain_->AddRef();
        *pSwapChain = swapChain_;
        return D3D_OK;
    }
    UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override { return 1; }
    HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pp) override;
    HRESULT STDMETHODCALLTYPE Present(const RECT* src, const RECT* dst, HWND window,
                                      const RGNDATA*) override {
        return PresentBackBuffer(src, dst, window);
    }
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                            IDirect3DSurface9** ppBackBuffer) override {
        if (!ppBackBuffer) return D3DERR_INVALIDCALL;
        *ppBackBuffer = nullptr;
        if (iSwapChain != 0 || iBackBuffer != 0 || Type != D3DBACKBUFFER_TYPE_MONO) return D3DERR_INVALIDCALL;
        backBuffer_->AddRef();
        *ppBackBuffer = backBuffer_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT, D3DRASTER_STATUS*) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL enable) override {
        // Dialog-box mode is accepted only when the back buffer was made lockable; turning it off
        // always succeeds.
        return enable && !(pp_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) ? D3DERR_INVALIDCALL : D3D_OK;
    }
    void STDMETHODCALLTYPE SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP*) override {}
    void STDMETHODCALLTYPE GetGammaRamp(UINT, D3DGAMMARAMP* pRamp) override {
        if (!pRamp) return;
        // An identity ramp: i * 257 spreads 0..255 over 0..65535, so 255 gives 65535.
        for (int i = 0; i < 256; ++i)
            pRamp->red[i] = pRamp->green[i] = pRamp->blue[i] = (WORD)(i * 257);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage,
                                            D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                            HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                                                  IDirect3DVolumeTexture9**, HANDLE*) override {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                                                IDirect3DCubeTexture9**, HANDLE*) override {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                                 IDirect3DVertexBuffer9** ppVertexBuffer,
                                                 HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                IDirect3DIndexBuffer9** ppIndexBuffer,
                                                HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                                 D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                                 BOOL Lockable, IDirect3DSurface9** ppSurface,
                                                 HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                        D3DMULTISAMPLE_TYPE MultiSample,
                                                        DWORD MultisampleQuality, BOOL Discard,
                                                        IDirect3DSurface9** ppSurface,
                                                        HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                            IDirect3DSurface9* pDestinationSurface,
                                            const POINT* pDestPoint) override;
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9*, IDirect3DBaseTexture9*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                                  IDirect3DSurface9* pDestSurface) override;
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT, IDirect3DSurface9*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                          IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                                          D3DTEXTUREFILTERTYPE Filter) override;
    HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect,
                                        D3DCOLOR color) override;
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                          D3DPOOL Pool, IDirect3DSurface9** ppSurface,
                                                          HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD index, IDirect3DSurface9* pRenderTarget) override;
    HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD index, IDirect3DSurface9** ppRenderTarget) override {
        if (!ppRenderTarget) return D3DERR_INVALIDCALL;
        *ppRenderTarget = nullptr;
        // Only target 0 exists. Indices 1 to 3 answer NOTFOUND and higher ones INVALIDCALL.
        if (index != 0) return index < 4 ? D3DERR_NOTFOUND : D3DERR_INVALIDCALL;
        renderTarget_->AddRef();
        *ppRenderTarget = renderTarget_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
    HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override {
        if (!ppZStencilSurface) return D3DERR_INVALIDCALL;
        *ppZStencilSurface = depth_;
        if (!depth_) return D3DERR_NOTFOUND;
        depth_->AddRef();
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE BeginScene() override {
        // Scenes cannot nest. Draws do not check whether a scene is open, and Reset ends an open
        // one.
        if (inScene_) return D3DERR_INVALIDCALL;
        inScene_ = true;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE EndScene() override {
        if (!inScene_) return D3DERR_INVALIDCALL;
        inScene_ = false;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                                    DWORD Stencil) override;
    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override {
        // Only set matrices are stored; Transform reads a missing one as identity.
        if (!pMatrix || !ValidTransform(State)) return D3DERR_INVALIDCALL;
        transforms_[State] = *pMatrix;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override {
        if (!pMatrix || !ValidTransform(State)) return D3DERR_INVALIDCALL;
        *pMatrix = Transform(State);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE State,
                                                const D3DMATRIX* pMatrix) override {
        if (!pMatrix || !ValidTransform(State)) return D3DERR_INVALIDCALL;
        // The stored matrix is replaced by the given one times the current one, the current one
        // being identity when none was set.
        transforms_[State] = Multiply(*pMatrix, Transform(State));
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* pViewport) override;
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) override {
        if (!pViewport) return D3DERR_INVALIDCALL;
        *pViewport = viewport_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* pMaterial) override {
        if (!pMaterial) return D3DERR_INVALIDCALL;
        material_ = *pMaterial;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* pMaterial) override {
        if (!pMaterial) return D3DERR_INVALIDCALL;
        *pMaterial = material_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetLight(DWORD Index, const D3DLIGHT9* pLight) override {
        // Only the three light types are accepted. Lights are stored by index and read back;
        // nothing in the draw path reads them.
        if (!pLight || pLight->Type < D3DLIGHT_POINT || pLight->Type > D3DLIGHT_DIRECTIONAL)
            return D3DERR_INVALIDCALL;
        lights_[Index].light = *pLight;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9* pLight) override {
        auto it = lights_.find(Index);
        if (!pLight || it == lights_.end()) return D3DERR_INVALIDCALL;
        *pLight = it->second.light;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) override {
        auto it = lights_.find(Index);
        // Enabling or disabling an index never set makes a default light for it, so GetLight then
        // succeeds.
        if (it == lights_.end()) it = lights_.emplace(Index, DefaultLight()).first;
        it->second.enabled = Enable != 0;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, BOOL* pEnable) override {
        auto it = lights_.find(Index);
        if (!pEnable || it == lights_.end()) return D3DERR_INVALIDCALL;
        *pEnable = it->second.enabled ? 128 : 0; // Direct3D answers a non-zero value, not TRUE
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float* pPlane) override {
        if (!pPlane || Index >= 6) return D3DERR_INVALIDCALL;
        std::memcpy(clipPlanes_[Index], pPlane, sizeof clipPlanes_[Index]);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float* pPlane) override {
        if (!pPlane || Index >= 6) return D3DERR_INVALIDCALL;
        std::memcpy(pPlane, clipPlanes_[Index], sizeof clipPlanes_[Index]);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override {
        ++g_callCounts.renderStates;
        // The state must be below kRenderStates and marked valid by SetDefaultStates.
        if ((unsigned)State >= (unsigned)kRenderStates || !validRenderState_[State])
            return D3DERR_INVALIDCALL;
        renderStates_[State] = Value;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override {
        if (!pValue || (unsigned)State >= (unsigned)kRenderStates || !validRenderState_[State])
            return D3DERR_INVALIDCALL;
        *pValue = renderStates_[State];
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE BeginStateBlock() override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9**) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9*) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9*) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override {
        // An empty slot gives null with D3D_OK, unlike Give, which answers NOTFOUND.
        if (!ppTexture || Stage >= kSamplers) return D3DERR_INVALIDCALL;
        *ppTexture = textures_[Stage];
        if (textures_[Stage]) textures_[Stage]->AddRef();
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                   DWORD* pValue) override {
        if (!pValue || Stage >= kStages || !ValidStageState(Type)) return D3DERR_INVALIDCALL;
        *pValue = stageStates_[Stage][Type];
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                   DWORD Value) override {
        ++g_callCounts.stageStates;
        if (Stage >= kStages || !ValidStageState(Type)) return D3DERR_INVALIDCALL;
        stageStates_[Stage][Type] = Value;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type,
                                              DWORD* pValue) override {
        // Types from ADDRESSU to DMAPOFFSET are accepted; they index samplerStates_ directly.
        if (!pValue || Sampler >= kSamplers || Type < D3DSAMP_ADDRESSU || Type > D3DSAMP_DMAPOFFSET)
            return D3DERR_INVALIDCALL;
        *pValue = samplerStates_[Sampler][Type];
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override {
        ++g_callCounts.samplerStates;
        if (Sampler >= kSamplers || Type < D3DSAMP_ADDRESSU || Type > D3DSAMP_DMAPOFFSET)
            return D3DERR_INVALIDCALL;
        samplerStates_[Sampler][Type] = Value;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* pNumPasses) override {
        if (!pNumPasses) return D3DERR_INVALIDCALL;
        *pNumPasses = 1;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT, const PALETTEENTRY*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT, PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT*) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* pRect) override {
        if (!pRect) return D3DERR_INVALIDCALL;
        scissor_ = *pRect;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) override {
        if (!pRect) return D3DERR_INVALIDCALL;
        *pRect = scissor_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL b) override {
        // Switching is allowed only for a device made with mixed vertex processing; the flag is
        // only stored and read back.
        if (!(behavior_ & D3DCREATE_MIXED_VERTEXPROCESSING)) return D3DERR_INVALIDCALL;
        softwareVp_ = b != 0;
        return D3D_OK;
    }
    BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override { return softwareVp_; }
    HRESULT STDMETHODCALLTYPE SetNPatchMode(float) override { return D3DERR_INVALIDCALL; }
    float STDMETHODCALLTYPE GetNPatchMode() override { return 0.0f; }
    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override;
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex,
                                                   UINT numVertices, UINT startIndex, UINT count) override;
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data,
                                              UINT stride) override {
        ++g_callCounts.draws;
        // The vertex count comes from the primitive count; for example two triangles in a list
        // give six vertices read from data.
        return Draw(type, count, data, stride, VertexCount(type, count), nullptr, D3DFMT_UNKNOWN);
    }
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                                     UINT count, const void* indices, D3DFORMAT indexFormat,
                                                     const void* data, UINT stride) override {
        ++g_callCounts.draws;
        // Indices count from the start of data, so the vertices they may name run from 0 to
        // minIndex + numVertices - 1, and Draw refuses any index beyond that.
        return Draw(type, count, data, stride, minIndex + numVertices, indices, indexFormat);
    }
    HRESULT STDMETHODCALLTYPE ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*,
                                              IDirect3DVertexDeclaration9*, DWORD) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                                      IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override {
        Hold(declaration_, pDecl);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override {
        return Give(declaration_, ppDecl);
    }
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override {
        fvf_ = FVF;
        // Setting an FVF drops any declaration, since Draw refuses to draw while one is set.
        Hold(declaration_, (IDirect3DVertexDeclaration9*)nullptr);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFVF(DWORD* pFVF) override {
        if (!pFVF) return D3DERR_INVALIDCALL;
        *pFVF = fvf_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* pFunction,
                                                 IDirect3DVertexShader9** ppShader) override {
        // The version token's high word must be 0xFFFE for a vertex shader and 0xFFFF for a pixel
        // shader.
        return MakeShader<D3d9VertexShader>(pFunction, 0xFFFE0000u, ppShader);
    }
    HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* pShader) override {
        Hold(vertexShader_, pShader);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** ppShader) override {
        return Give(vertexShader_, ppShader);
    }
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT start, const float* data, UINT count) override {
        // Each float constant is four floats, so register 3 starts at element 12; start and count
        // are converted to elements before the bounds check.
        return SetConstants(vsFloat_, kVsFloatConstants * 4, start * 4, data, count * 4);
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT start, float* data, UINT count) override {
        return GetConstants(vsFloat_, kVsFloatConstants * 4, start * 4, data, count * 4);
    }
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT start, const int* data, UINT count) override {
        return SetConstants(vsInt_, kIntConstants * 4, start * 4, data, count * 4);
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT start, int* data, UINT count) override {
        return GetConstants(vsInt_, kIntConstants * 4, start * 4, data, count * 4);
    }
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override {
        return SetConstants(vsBool_, kBoolConstants, start, data, count);
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override {
        return GetConstants(vsBool_, kBoolConstants, start, data, count);
    }
    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT stream, IDirect3DVertexBuffer9* data, UINT offset,
                                              UINT stride) override {
        if (stream >= 16) return D3DERR_INVALIDCALL;
        // Streams 1 to 15 are accepted but not kept; draws read stream 0 only.
        if (stream == 0) {
            Hold(stream0_, data);
            streamOffset_ = offset;
            streamStride_ = stride;
        }
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamSource(UINT stream, IDirect3DVertexBuffer9** data, UINT* offset,
                                              UINT* stride) override {
        // Only stream 0 can be read back; an empty stream answers NOTFOUND after the offset and
        // stride are written.
        if (stream != 0 || !offset || !stride) return D3DERR_INVALIDCALL;
        *offset = streamOffset_;
        *stride = streamStride_;
        return Give(stream0_, data);
    }
    HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT, UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT, UINT*) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) override {
        Hold(indices_, pIndexData);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) override {
        return Give(indices_, ppIndexData);
    }
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* pFunction,
                                                IDirect3DPixelShader9** ppShader) override {
        return MakeShader<D3d9PixelShader>(pFunction, 0xFFFF0000u, ppShader);
    }
    HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* pShader) override {
        Hold(pixelShader_, pShader);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** ppShader) override {
        return Give(pixelShader_, ppShader);
    }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT start, const float* data, UINT count) override {
        return SetConstants(psFloat_, kPsFloatConstants * 4, start * 4, data, count * 4);
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT start, float* data, UINT count) override {
        return GetConstants(psFloat_, kPsFloatConstants * 4, start * 4, data, count * 4);
    }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT start, const int* data, UINT count) override {
        return SetConstants(psInt_, kIntConstants * 4, start * 4, data, count * 4);
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT start, int* data, UINT count) override {
        return GetConstants(psInt_, kIntConstants * 4, start * 4, data, count * 4);
    }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override {
        return SetConstants(psBool_, kBoolConstants, start, data, count);
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override {
        return GetConstants(psBool_, kBoolConstants, start, data, count);
    }
    HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE DeletePatch(UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE, IDirect3DQuery9**) override {
        return D3DERR_NOTAVAILABLE;
    }

    // Shared with the swap chain.
    HRESULT PresentBackBuffer(const RECT* src, const RECT* dst, HWND window);
    // Used by D3d9SwapChain, which forwards its calls to the device.
    D3d9Surface* BackBufferSurface() { return backBuffer_; }
    const D3DPRESENT_PARAMETERS& PresentParameters() const { return pp_; }
    IDirect3D9* Direct3D() { return d3d_; }

  private:
    struct LightSlot {
        D3DLIGHT9 light;
        bool enabled = false;
    };
    // Direct3D's default light: white diffuse, directional, pointing along +z, with everything
    // else zero.
    static LightSlot DefaultLight() {
        LightSlot s;
        std::memset(&s.light, 0, sizeof s.light);
        s.light.Type = D3DLIGHT_DIRECTIONAL;
        s.light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
        s.light.Direction = {0.0f, 0.0f, 1.0f};
        return s;
    }
    // View, projection, the eight texture matrices, and the world matrices at 256 to 511.
    static bool ValidTransform(D3DTRANSFORMSTATETYPE t) {
        return t == D3DTS_VIEW || t == D3DTS_PROJECTION || (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) ||
               (t >= 256 && t < 512);
    }
    D3DMATRIX Transform(D3DTRANSFORMSTATETYPE t) const {
        auto it = transforms_.find(t);
        return it == transforms_.end() ? Identity() : it->second;
    }
    // References the device holds on objects set into it. The device's own surfaces count toward
    // the device itself, so it holds no reference on them.
    template <class T> void Hold(T*& slot, T* object) {
        // Setting the object already held does nothing; otherwise releasing it before taking it
        // again could delete it. The new object is AddRef'd before the old one is released.
        if (object == slot) return;
        if (object && !OwnSurface(object)) object->AddRef();
        if (slot && !OwnSurface(slot)) slot->Release();
        slot = object;
    }
    // Only surfaces can be the device's own, recognised by their container being the device; for
    // every other type the answer is false.
    template <class T> bool OwnSurface(T* object) const {
        if constexpr (std::is_same_v<T, IDirect3DSurface9>)
            return static_cast<D3d9Surface*>(object)->Container() == static_cast<const IUnknown*>(this);
        return false;
    }
    // An empty slot gives null and NOTFOUND; a full one gives an extra reference.
    template <class T> HRESULT Give(T* slot, T** out) {
        if (!out) return D3DERR_INVALIDCALL;
        *out = slot;
        if (slot) slot->AddRef();
        return slot ? D3D_OK : D3DERR_NOTFOUND;
    }
    template <class T>
    HRESULT SetConstants(std::vector<T>& store, UINT size, UINT start, const T* data, UINT n) {
        // The check avoids overflow by comparing n with the room left rather than start + n with
        // size. For example float constants 250 to 259 give start 1000 and n 40 against size 1024,
        // and 40 > 24 refuses them.
        if (!data || start > size || n > size - start) return D3DERR_INVALIDCALL;
        // Stores grow to full size on first use, so constants never set read as zero.
        if (store.size() < size) store.resize(size);
        std::copy(data, data + n, store.begin() + start);
        return D3D_OK;
    }
    template <class T> HRESULT GetConstants(std::vector<T>& store, UINT size, UINT start, T* data, UINT n) {
        if (!data || start > size || n > size - start) return D3DERR_INVALIDCALL;
        if (store.size() < size) store.resize(size);
        std::copy(store.begin() + start, store.begin() + start + n, data);
        return D3D_OK;
    }
    template <class Shader, class Interface>
    HRESULT MakeShader(const DWORD* tokens, DWORD kind, Interface** out) {
        if (!out || !tokens) return D3DERR_INVALIDCALL;
        *out = nullptr;
        if ((tokens[0] & 0xFFFF0000u) != kind) return D3DERR_INVALIDCALL;
        std::vector<DWORD> items;
        // Tokens are copied until the end token 0x0000FFFF, which is kept; after 65536 tokens
        // without it the shader is refused.
        for (size_t i = 0; i < (1u << 16); ++i) {
            items.push_back(tokens[i]);
            if (tokens[i] == 0x0000FFFFu) {
                *out = new Shader(link_, std::move(items));
                return D3D_OK;
            }
        }
        return D3DERR_INVALIDCALL; // no end token
    }
    D3d9Surface* Impl(IDirect3DSurface9* s) { return static_cast<D3d9Surface*>(s); }
    // GetDevice adds a reference, which is dropped at once: only the pointer's identity is
    // compared.
    bool Mine(IDirect3DSurface9* s) {
        if (!s) return false;
        IDirect3DDevice9* d = nullptr;
        if (FAILED(s->GetDevice(&d))) return false;
        d->Release();
        return d == this;
    }
    HRESULT MakeSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool, DWORD usage, bool lockable,
                        const char* callName, IDirect3DSurface9** out);
    HRESULT Draw(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride, UINT vertexCount,
                 const void* indices, D3DFORMAT indexFormat);
    void BindTarget();
    void ApplyState(const FvfLayout& layout, const FixedFunctionProgram& program);
    void ApplySampler(int stage, D3d9Texture* texture);
    void ClearRect(const RECT& r, GLbitfield mask);
    HRESULT CheckParameters();
    // A full-screen device takes the display mode of its back buffer (refused when the adapter
    // offers no such mode) and gives it back when it goes windowed or is released.
    HRESULT TakeDisplayMode();
    // True while this device holds a full-screen mode that it must give back.
    bool ownsDisplayMode_ = false;
    void SetDefaultStates();
    HRESULT MakeOwnSurfaces();
    void DropHeldObjects();

    // Referenced from the constructor until the destructor.
    IDirect3D9* d3d_;
    GlApi& gl_;
    HWND focus_;
    DWORD behavior_;
    // The present parameters after CheckParameters has filled in zero sizes and the back-buffer
    // count.
    D3DPRESENT_PARAMETERS pp_;
    std::shared_ptr<D3d9DeviceLink> link_;
    // Created in Init and deleted by the destructor; its reference count is the device's.
    D3d9SwapChain* swapChain_ = nullptr;
    // Owned and deleted by the device; it counts toward the device, so Hold takes no reference on
    // it. After a Reset the previous one moves to retired_.
    D3d9Surface* backBuffer_ = nullptr;
    D3d9Texture* backBufferTexture_ = nullptr; // texture behind the back buffer, owned here
    D3d9Surface* autoDepth_ = nullptr;
    // The targets in use. They hold a reference through Hold unless they are the device's own
    // surfaces.
    IDirect3DSurface9* renderTarget_ = nullptr;
    IDirect3DSurface9* depth_ = nullptr;
    IDirect3DBaseTexture9* textures_[kSamplers] = {};
    IDirect3DVertexDeclaration9* declaration_ = nullptr;
    IDirect3DVertexShader9* vertexShader_ = nullptr;
    IDirect3DPixelShader9* pixelShader_ = nullptr;
    IDirect3DVertexBuffer9* stream0_ = nullptr;
    IDirect3DIndexBuffer9* indices_ = nullptr;
    UINT streamOffset_ = 0, streamStride_ = 0;
    DWORD fvf_ = 0;
    bool inScene_ = false;
    bool softwareVp_ = false;
    // Set only by SetDefaultStates, from the defaults table.
    bool validRenderState_[kRenderStates] = {};
    DWORD renderStates_[kRenderStates] = {};
    DWORD stageStates_[kStages][kStageStates] = {};
    DWORD samplerStates_[kSamplers][kSamplerStates] = {};
    std::map<int, D3DMATRIX> transforms_;
    std::map<DWORD, LightSlot> lights_;
    D3DVIEWPORT9 viewport_ = {};
    RECT scissor_ = {};
    D3DMATERIAL9 material_ = {};
    float clipPlanes_[6][4] = {};
    std::vector<float> vsFloat_, psFloat_;
    std::vector<int> vsInt_, psInt_;
    std::vector<BOOL> vsBool_, psBool_;
    FixedFunctionCache programs_;
    // GL names made in Init and deleted in the destructor. The two buffer sizes track the storage
    // given so far, which grows and never shrinks.
    GLuint drawFramebuffer_ = 0, vertexArray_ = 0, vertexBuffer_ = 0, indexBuffer_ = 0;
    size_t vertexBufferSize_ = 0, indexBufferSize_ = 0;
    // Rows read back from the GL on the GDI present path, resized to each present's size.
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> whitened_; // a draw's vertices with white diffuse colours
    // Present's staging: the back buffer drawn into an RGBA8 texture as the window's 32-bit pixels
    // (blue, green, red, zero), which the GL then reads back with a plain copy. The program and the
    // texture are the context's shared ones, not the device's.
    GLuint presentProgram_ = 0, presentFramebuffer_ = 0, presentVertexArray_ = 0;
    // The uniform location of the shared present program, -1 until StageBackBuffer first finds the
    // program.
    GLint presentOrigin_ = -1;
    // Once set, StageBackBuffer stops trying and presents read the back buffer directly.
    bool presentStagingFailed_ = false;
    // The back buffer holds nothing but solidColour_ while its change count is solidAt_ (a whole
    // clear of it, as the device's set-up presents).
    bool solid_ = false;
    D3DCOLOR solidColour_ = 0;
    uint64_t solidAt_ = 0;
    bool StageBackBuffer(const RECT& r);
    void ReadStaged(int w, int h, void* out, int rowPixels);
    // Presents through the window's own GL back buffer; false (nothing shown) when the window
    // cannot be drawn into by the GL, after which this device reads its frames back.
    bool PresentIntoGlWindow(HWND target, const RECT& s, const RECT& d, bool fill, bool paced);
    // Once set, presents skip the GL window path for the rest of the device's life.
    bool readBackPresents_ = false;
    // The loss epoch this device last agreed with; Lost compares it with the current one.
    long epoch_ = D3d9LossEpoch();
    // Surfaces of the back buffers before a Reset: a caller may still hold one, so they live on
    // (unused) until the device goes.
    std::vector<D3d9Surface*> retired_;
};

// Parameters are checked and the display mode taken before any GL object is made, so a refused
// device has no GL names to give back; the destructor deletes only names that are non-zero.
HRESULT D3d9Device::Init() {
    HRESULT hr = CheckParameters();
    if (FAILED(hr)) return hr;
    hr = TakeDisplayMode();
    if (FAILED(hr)) return hr;
    SetDefaultStates();
    gl_.GenFramebuffers(1, &drawFramebuffer_);
    gl_.GenVertexArrays(1, &vertexArray_);
    gl_.GenBuffers(1, &vertexBuffer_);
    gl_.GenBuffers(1, &indexBuffer_);
    gl_.Disable(GL_DITHER);
    // Direct3D's flat shading takes a triangle's colour from its first vertex, while GL's default
    // uses the last.
    gl_.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    gl_.FrontFace(GL_CCW);
    swapChain_ = new D3d9SwapChain(this);
    return MakeOwnSurfaces();
}

// The runtime's order: a loss that lasts refuses; live DEFAULT-pool resources refuse and leave
// the device as it was; otherwise new back buffers and every state back to its default.
HRESULT D3d9Device::Reset(D3DPRESENT_PARAMETERS* pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    // A loss still switched on refuses the Reset; once it is switched off, the Reset goes ahead
    // and ends the loss by taking the current epoch.
    if (Lost() && D3d9Options().deviceLost) return D3DERR_DEVICELOST;
    // The link counts DEFAULT-pool resources still alive, and any of them refuses the Reset before
    // anything changes.
    if (link_->defaultPoolLive > 0) return D3DERR_INVALIDCALL;
    D3DPRESENT_PARAMETERS old = pp_;
    pp_ = *pp;
    D3DDISPLAYMODE desktop;
    // A windowed Reset with an unknown format takes the desktop's format, as D3d9CreateDevice does
    // at creation.
    if (pp_.Windowed && pp_.BackBufferFormat == D3DFMT_UNKNOWN && SUCCEEDED(d3d_->GetAdapterDisplayMode(0, &desktop)))
        pp_.BackBufferFormat = desktop.Format;
    HRESULT hr = CheckParameters();
    if (SUCCEEDED(hr)) hr = TakeDisplayMode();
    if (FAILED(hr)) {
        pp_ = old;
        return hr;
    }
    inScene_ = false;
    DropHeldObjects();
    D3d9DropSpareTextures(*link_);
    // Old own surfaces are kept, not deleted, and the new ones are made by MakeOwnSurfaces.
    if (backBuffer_) retired_.push_back(backBuffer_);
    if (autoDepth_) retired_.push_back(autoDepth_);
    backBuffer_ = nullptr;
    autoDepth_ = nullptr;
    solid_ = false;
    SetDefaultStates();
    hr = MakeOwnSurfaces();
    if (FAILED(hr)) return hr;
    // Only a successful Reset clears the loss and writes the completed parameters back to the
    // caller.
    epoch_ = D3d9LossEpoch();
    *pp = pp_;
    return D3D_OK;
}

// Each slot goes through Hold, so held objects are released while the device's own surfaces are
// only forgotten.
void D3d9Device::DropHeldObjects() {
    for (auto& t : textures_)
        Hold(t, (IDirect3DBaseTexture9*)nullptr);
    Hold(declaration_, (IDirect3DVertexDeclaration9*)nullptr);
    Hold(vertexShader_, (IDirect3DVertexShader9*)nullptr);
    Hold(pixelShader_, (IDirect3DPixelShader9*)nullptr);
    Hold(stream0_, (IDirect3DVertexBuffer9*)nullptr);
    Hold(indices_, (IDirect3DIndexBuffer9*)nullptr);
    Hold(renderTarget_, (IDirect3DSurface9*)nullptr);
    Hold(depth_, (IDirect3DSurface9*)nullptr);
}

HRESULT D3d9Device::CheckParameters() {
    // The device window, or the focus window when there is none, gives the size of a windowed back
    // buffer with a zero width or height.
    HWND window = pp_.hDeviceWindow ? pp_.hDeviceWindow : focus_;
    if (pp_.Windowed && (pp_.BackBufferWidth == 0 || pp_.BackBufferHeight == 0)) {
        RECT r;
        if (!window || !GetClientRect(window, &r)) return D3DERR_INVALIDCALL;
        // A client area with no width still gives a back buffer one pixel wide, and the same for
        // height.
        if (pp_.BackBufferWidth == 0) pp_.BackBufferWidth = (UINT)std::max<LONG>(1, r.right - r.left);
        if (pp_.BackBufferHeight == 0) pp_.BackBufferHeight = (UINT)std::max<LONG>(1, r.bottom - r.top);
    }
    if (pp_.BackBufferWidth == 0 || pp_.BackBufferHeight == 0 || pp_.BackBufferWidth > 8192 ||
        pp_.BackBufferHeight > 8192)
        return D3DERR_INVALIDCALL;
    if (pp_.BackBufferCount == 0) pp_.BackBufferCount = 1;
    const D3d9FormatInfo* format = D3d9Format(pp_.BackBufferFormat);
    // The format must be a colour format known to the format table, and A4R4G4B4 is refused as a
    // back buffer.
    if (!D3d9ColorFormat(pp_.BackBufferFormat) || pp_.BackBufferFormat == D3DFMT_A4R4G4B4 || !format)
        return D3DERR_INVALIDCALL;
    if (pp_.MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT D3d9Device::TakeDisplayMode() {
    if (pp_.Windowed) {
        // Going windowed gives back a mode this device had taken.
        if (ownsDisplayMode_) ChangeDisplaySettingsA(nullptr, 0);
        ownsDisplayMode_ = false;
        return D3D_OK;
    }
    const D3d9FormatInfo* format = D3d9Format(pp_.BackBufferFormat);
    DEVMODEA mode = {};
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    // Two-byte formats ask for 16 bits per pixel and every other format for 32; for example an
    // 800x600 R5G6B5 back buffer asks for 800x600 at 16 bits.
    mode.dmBitsPerPel = format && format->bytesPerPixel == 2 ? 16 : 32;
    mode.dmPelsWidth = pp_.BackBufferWidth;
    mode.dmPelsHeight = pp_.BackBufferHeight;
    if (ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) != DISP_CHANGE_SUCCESSFUL) return D3DERR_NOTAVAILABLE;
    ownsDisplayMode_ = true;
    return D3D_OK;
}

// Used by Init and Reset. Render states come from the table, stage 0 modulates texture by diffuse
// colour, the other stages are disabled, and every sampler wraps with point filtering. Transforms,
// lights, material, clip planes, FVF and stream offset and stride are cleared.
void D3d9Device::SetDefaultStates() {
    for (const RenderStateDefault& d : kRenderStateDefaults) {
        validRenderState_[d.state] = true;
        renderStates_[d.state] = d.value;
    }
    // The depth test starts on only when the device made its own depth buffer.
    renderStates_[D3DRS_ZENABLE] = pp_.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    for (int s = 0; s < kStages; ++s) {
        DWORD* t = stageStates_[s];
        t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        // Each stage reads the coordinate set with its own number.
        t[D3DTSS_TEXCOORDINDEX] = (DWORD)s;
    }
    for (int s = 0; s < kSamplers; ++s) {
        DWORD* t = samplerStates_[s];
        t[D3DSAMP_ADDRESSU] = t[D3DSAMP_ADDRESSV] = t[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        t[D3DSAMP_MAGFILTER] = t[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        t[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        t[D3DSAMP_MAXANISOTROPY] = 1;
    }
    material_ = {};
    transforms_.clear();
    lights_.clear();
    std::memset(clipPlanes_, 0, sizeof clipPlanes_);
    fvf_ = 0;
    streamOffset_ = streamStride_ = 0;
}

// The back buffer is a single-level GL texture owned by its surface. The automatic depth buffer is
// a renderbuffer surface, and both name the device as container. An unusable depth format refuses
// the device after the back buffer has been made.
HRESULT D3d9Device::MakeOwnSurfaces() {
    const D3d9FormatInfo* format = D3d9Format(pp_.BackBufferFormat);
    GLuint texture = D3d9MakeGlTexture(format, pp_.BackBufferWidth, pp_.BackBufferHeight, 1);
    if (!texture) return D3DERR_NOTAVAILABLE;
    D3DSURFACE_DESC desc = {pp_.BackBufferFormat, D3DRTYPE_SURFACE,    D3DUSAGE_RENDERTARGET,
                            D3DPOOL_DEFAULT,      D3DMULTISAMPLE_NONE, 0,
                            pp_.BackBufferWidth,  pp_.BackBufferHeight};
    backBuffer_ = new D3d9Surface(link_, this, desc, D3d9Surface::Storage::TextureLevel, texture, 0,
                                  (pp_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
    backBuffer_->OwnTexture();
    if (pp_.EnableAutoDepthStencil) {
        const D3d9FormatInfo* depth = D3d9Format(pp_.AutoDepthStencilFormat);
        if (!depth || !depth->depth) return D3DERR_INVALIDCALL;
        D3DSURFACE_DESC dd = {pp_.AutoDepthStencilFormat, D3DRTYPE_SURFACE,
                              D3DUSAGE_DEPTHSTENCIL,      D3DPOOL_DEFAULT,
                              D3DMULTISAMPLE_NONE,        0,
                              pp_.BackBufferWidth,        pp_.BackBufferHeight};
        autoDepth_ = new D3d9Surface(link_, this, dd, D3d9Surface::Storage::Renderbuffer, 0, 0, false);
    }
    // Assigned directly, without Hold, because own surfaces hold no reference; the old ones were
    // dropped through Hold before this.
    renderTarget_ = backBuffer_;
    depth_ = autoDepth_;
    // The viewport and scissor cover the whole new back buffer.
    viewport_ = {0, 0, pp_.BackBufferWidth, pp_.BackBufferHeight, 0.0f, 1.0f};
    scissor_ = {0, 0, (LONG)pp_.BackBufferWidth, (LONG)pp_.BackBufferHeight};
    return D3D_OK;
}

D3d9Device::~D3d9Device() {
    // A full-screen mode is given back first.
    if (ownsDisplayMode_) ChangeDisplaySettingsA(nullptr, 0);
    for (auto& t : textures_)
        Hold(t, (IDirect3DBaseTexture9*)nullptr);
    Hold(declaration_, (IDirect3DVertexDeclaration9*)nullptr);
    Hold(vertexShader_, (IDirect3DVertexShader9*)nullptr);
    Hold(pixelShader_, (IDirect3DPixelShader9*)nullptr);
    Hold(stream0_, (IDirect3DVertexBuffer9*)nullptr);
    Hold(indices_, (IDirect3DIndexBuffer9*)nullptr);
    Hold(renderTarget_, (IDirect3DSurface9*)nullptr);
    Hold(depth_, (IDirect3DSurface9*)nullptr);
    // The present program and texture are the context's shared ones, so of the present objects
    // only the vertex array is deleted here. The framebuffer and vertex array bindings are reset
    // to 0 before the device's names are deleted.
    programs_.Clear(gl_);
    gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_.BindVertexArray(0);
    if (drawFramebuffer_) gl_.DeleteFramebuffers(1, &drawFramebuffer_);
    if (vertexArray_) gl_.DeleteVertexArrays(1, &vertexArray_);
    if (vertexBuffer_) gl_.DeleteBuffers(1, &vertexBuffer_);
    if (indexBuffer_) gl_.DeleteBuffers(1, &indexBuffer_);
    if (presentVertexArray_) gl_.DeleteVertexArrays(1, &presentVertexArray_);
    // The swap chain, own surfaces and every retired surface belong to the device and go with it.
    delete swapChain_;
    delete backBuffer_;
    delete autoDepth_;
    for (D3d9Surface* retired : retired_)
        delete retired;
    D3d9DropSpareTextures(*link_);
    // Resources that still hold the shared link find no device in it after this.
    link_->device = nullptr;
    d3d_->Release();
}

HRESULT D3d9Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                  D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) {
    // Shared handles are refused. The out-pointer is cleared before any other check can fail.
    if (!ppTexture || pSharedHandle) return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    const D3d9FormatInfo* format = D3d9Format(Format);
    if (!format || format->depth) return D3DERR_INVALIDCALL;
    // Compressed formats need the DXT support D3d9DxtAvailable reports, and cannot be render
    // targets.
    if (format->blockBytes && (!D3d9DxtAvailable() || (Usage & D3DUSAGE_RENDERTARGET)))
        return D3DERR_INVALIDCALL;
    // Compressed textures hold whole 4x4 blocks at their top level.
    if (format->blockBytes && ((Width | Height) & 3)) return D3DERR_INVALIDCALL;
    // Scratch pool and unknown pools are refused, as are zero sizes.
    if (Width == 0 || Height == 0 || Pool == D3DPOOL_SCRATCH || Pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    // The same caps GetDeviceCaps reports, so a test's smaller maximum size or square-only option
    // limits what can be made.
    D3DCAPS9 caps;
    D3d9FillCaps(&caps);
    if (Width > caps.MaxTextureWidth || Height > caps.MaxTextureHeight) return D3DERR_INVALIDCALL;
    if ((caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && Width != Height) return D3DERR_INVALIDCALL;
    if ((Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC)) && Pool != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    if (Usage & ~(DWORD)(D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP))
        return D3DERR_INVALIDCALL;
    // When PlatformCallFails answers true for this call's name, the call fails as if video memory
    // had run out.
    if (PlatformCallFails("IDirect3DDevice9::CreateTexture")) return D3DERR_OUTOFVIDEOMEMORY;
    // full is the length of a complete mip chain. For 256x64 the loop stops at 9, for levels of
    // 256 down to 1.
    UINT full = 1;
    while ((Width >> full) || (Height >> full))
        ++full;
    // Zero asks for the whole chain and more than the chain is refused. For 256x64, Levels 0 gives
    // 9, Levels 4 gives 4, and Levels 10 is refused.
    UINT levels = (Levels == 0 || Levels > full) ? (Levels == 0 ? full : 0) : Levels;
    if (levels == 0) return D3DERR_INVALIDCALL;
    // An automatically mipmapped texture has one level.
    if (Usage & D3DUSAGE_AUTOGENMIPMAP) levels = 1;
    auto* t = new D3d9Texture(link_, Width, Height, levels, Usage, format, Pool);
    // A texture whose storage could not be made is released, which deletes it, and the call
    // reports out of video memory.
    if (!t->Valid()) {
        t->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *ppTexture = t;
    return D3D_OK;
}

HRESULT D3d9Device::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                       IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
    // Buffers must have a size of 1 byte to 64 MiB. The bytes are kept by the buffer object, and
    // the draw calls copy them into the device's own GL buffer.
    if (!ppVertexBuffer || pSharedHandle || Length == 0 || Length > (64u << 20) || Pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    if (PlatformCallFails("IDirect3DDevice9::CreateVertexBuffer")) return D3DERR_OUTOFVIDEOMEMORY;
    D3DVERTEXBUFFER_DESC d = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, Usage, Pool, Length, FVF};
    *ppVertexBuffer = new D3d9VertexBuffer(link_, d);
    return D3D_OK;
}

HRESULT D3d9Device::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) {
    if (!ppIndexBuffer || pSharedHandle || Length == 0 || Length > (64u << 20) || Pool > D3DPOOL_SCRATCH ||
        (Format != D3DFMT_INDEX16 && Format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    if (PlatformCallFails("IDirect3DDevice9::CreateIndexBuffer")) return D3DERR_OUTOFVIDEOMEMORY;
    D3DINDEXBUFFER_DESC d = {Format, D3DRTYPE_INDEXBUFFER, Usage, Pool, Length};
    *ppIndexBuffer = new D3d9IndexBuffer(link_, d);
    return D3D_OK;
}

// Depth formats become renderbuffers, and uncompressed DEFAULT-pool colour surfaces become
// single-level textures the surface owns. Everything else, SYSTEMMEM, compressed formats included,
// lives in memory and is always lockable. Surfaces made here have no container.
HRESULT D3d9Device::MakeSurface(UINT w, UINT h, D3DFORMAT fmt, D3DPOOL pool, DWORD usage, bool lockable,
                                const char* callName, IDirect3DSurface9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    const D3d9FormatInfo* format = D3d9Format(fmt);
    if (!format || w == 0 || h == 0 || w > 8192 || h > 8192) return D3DERR_INVALIDCALL;
    if (format->blockBytes && (!D3d9DxtAvailable() || ((w | h) & 3))) return D3DERR_INVALIDCALL;
    if (PlatformCallFails(callName)) return D3DERR_OUTOFVIDEOMEMORY;
    D3DSURFACE_DESC desc = {fmt, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, w, h};
    D3d9Surface* s;
    if (format->depth) {
        s = new D3d9Surface(link_, nullptr, desc, D3d9Surface::Storage::Renderbuffer, 0, 0, false);
    } else if (pool == D3DPOOL_DEFAULT && !format->blockBytes) {
        GLuint texture = D3d9MakeGlTexture(format, w, h, 1);
        if (!texture) return D3DERR_OUTOFVIDEOMEMORY;
        s = new D3d9Surface(link_, nullptr, desc, D3d9Surface::Storage::TextureLevel, texture, 0, lockable);
        s->OwnTexture();
    } else {
        s = new D3d9Surface(link_, nullptr, desc, D3d9Surface::Storage::Memory, 0, 0, true);
    }
    *out = s;
    return D3D_OK;
}

HRESULT D3d9Device::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                       D3DMULTISAMPLE_TYPE MultiSample, DWORD, BOOL Lockable,
                                       IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) {
    // Only uncompressed colour formats without multisampling can be render targets.
    if (pSharedHandle || MultiSample != D3DMULTISAMPLE_NONE || !D3d9ColorFormat(Format))
        return D3DERR_INVALIDCALL;
    return MakeSurface(Width, Height, Format, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, Lockable != 0,
                       "IDirect3DDevice9::CreateRenderTarget", ppSurface);
}

HRESULT D3d9Device::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                              D3DMULTISAMPLE_TYPE MultiSample, DWORD, BOOL,
                                              IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) {
    const D3d9FormatInfo* f = D3d9Format(Format);
    if (pSharedHandle || MultiSample != D3DMULTISAMPLE_NONE || !f || !f->depth) return D3DERR_INVALIDCALL;
    return MakeSurface(Width, Height, Format, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, false,
                       "IDirect3DDevice9::CreateDepthStencilSurface", ppSurface);
}

HRESULT D3d9Device::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                                IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) {
    // YUV surfaces are checked by D3d9CheckYuvSurface and always live in memory; StretchRect
    // converts them on the GPU.
    if (D3d9YuvFormat(Format)) {
        if (!ppSurface) return D3DERR_INVALIDCALL;
        *ppSurface = nullptr;
        HRESULT hr = pSharedHandle ? D3DERR_INVALIDCALL : D3d9CheckYuvSurface(Format, Width, Height, Pool);
        if (FAILED(hr)) return hr;
        if (PlatformCallFails("IDirect3DDevice9::CreateOffscreenPlainSurface"))
            return D3DERR_OUTOFVIDEOMEMORY;
        D3DSURFACE_DESC desc = {Format, D3DRTYPE_SURFACE, 0, Pool, D3DMULTISAMPLE_NONE, 0, Width, Height};
        *ppSurface = new D3d9Surface(link_, nullptr, desc, D3d9Surface::Storage::Memory, 0, 0, true);
        return D3D_OK;
    }
    const D3d9FormatInfo* f = D3d9Format(Format);
    // Plain surfaces may not be depth formats or in the managed pool.
    if (pSharedHandle || !f || f->depth || Pool == D3DPOOL_MANAGED || Pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    return MakeSurface(Width, Height, Format, Pool, 0, true, "IDirect3DDevice9::CreateOffscreenPlainSurface",
                       ppSurface);
}

HRESULT D3d9Device::UpdateSurface(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
                                  const POINT* dstPoint) {
    // Both surfaces must belong to this device, the source in system memory and the destination in
    // the default pool, with the same uncompressed format and neither locked.
    if (!Mine(src) || !Mine(dst)) return D3DERR_INVALIDCALL;
    D3d9Surface* s = Impl(src);
    D3d9Surface* d = Impl(dst);
    if (s->Desc().Pool != D3DPOOL_SYSTEMMEM || d->Desc().Pool != D3DPOOL_DEFAULT || !s->Memory())
        return D3DERR_INVALIDCALL;
    if (s->Desc().Format != d->Desc().Format || s->Format()->blockBytes || s->Locked() || d->Locked())
        return D3DERR_INVALIDCALL;
    RECT r = {0, 0, (LONG)s->Desc().Width, (LONG)s->Desc().Height};
    if (srcRect) r = *srcRect;
    if (!D3d9RectInside(r, s->Desc())) return D3DERR_INVALIDCALL;
    // The destination point defaults to the origin and the copied block must fit. For example a
    // 64x32 source rectangle at (200, 100) needs a destination at least 264x132.
    POINT p = dstPoint ? *dstPoint : POINT{0, 0};
    LONG w = r.right - r.left, h = r.bottom - r.top;
    if (p.x < 0 || p.y < 0 || p.x + w > (LONG)d->Desc().Width || p.y + h > (LONG)d->Desc().Height)
        return D3DERR_INVALIDCALL;
    int bpp = s->Format()->bytesPerPixel;
    // The first source byte is at row top and column left of the source's memory.
    const uint8_t* start = s->Memory() + (size_t)r.top * s->Pitch() + (size_t)r.left * bpp;
    RECT target = {p.x, p.y, p.x + w, p.y + h};
    return d->WritePixels(target, start, s->Pitch()) ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT D3d9Device::GetRenderTargetData(IDirect3DSurface9* src, IDirect3DSurface9* dst) {
    if (!Mine(src) || !Mine(dst)) return D3DERR_INVALIDCALL;
    D3d9Surface* s = Impl(src);
    D3d9Surface* d = Impl(dst);
    // The whole colour surface on the GPU is copied into a system-memory surface of the same
    // format and size.
    if (!s->OnGpu() || s->Format()->depth || d->Desc().Pool != D3DPOOL_SYSTEMMEM || !d->Memory())
        return D3DERR_INVALIDCALL;
    if (s->Desc().Format != d->Desc().Format || s->Desc().Width != d->Desc().Width ||
        s->Desc().Height != d->Desc().Height || d->Locked())
        return D3DERR_INVALIDCALL;
    RECT r = {0, 0, (LONG)s->Desc().Width, (LONG)s->Desc().Height};
    return s->ReadPixels(r, d->Memory(), d->Pitch()) ? D3D_OK : D3DERR_INVALIDCALL;
}

// Null rectangles mean the whole surface, and any filter other than none, point or linear is
// refused.
bool D3d9StretchRects(const D3DSURFACE_DESC& src, const RECT* srcRect, const D3DSURFACE_DESC& dst,
                      const RECT* dstRect, D3DTEXTUREFILTERTYPE filter, RECT* sr, RECT* dr) {
    if (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return false;
    *sr = srcRect ? *srcRect : RECT{0, 0, (LONG)src.Width, (LONG)src.Height};
    *dr = dstRect ? *dstRect : RECT{0, 0, (LONG)dst.Width, (LONG)dst.Height};
    return D3d9RectInside(*sr, src) && D3d9RectInside(*dr, dst);
}

HRESULT D3d9Device::StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
                                const RECT* dstRect, D3DTEXTUREFILTERTYPE filter) {
    if (!Mine(src) || !Mine(dst) || src == dst) return D3DERR_INVALIDCALL;
    D3d9Surface* s = Impl(src);
    D3d9Surface* d = Impl(dst);
    // YUV sources take their own path, which converts while stretching.
    if (D3d9YuvFormat(s->Desc().Format)) return D3d9StretchYuv(gl_, s, srcRect, d, dstRect, filter);
    if (!s->OnGpu() || !d->OnGpu() || s->Format()->depth || d->Format()->depth || s->Locked() || d->Locked())
        return D3DERR_INVALIDCALL;
    if (s->Format()->blockBytes || d->Format()->blockBytes) return D3DERR_INVALIDCALL;
    RECT sr, dr;
    if (!D3d9StretchRects(s->Desc(), srcRect, d->Desc(), dstRect, filter, &sr, &dr))
        return D3DERR_INVALIDCALL;
    gl_.Disable(GL_SCISSOR_TEST);
    gl_.ColorMask(1, 1, 1, 1);
    // Making a surface's framebuffer binds it to both points: make both before binding either.
    GLuint from = s->Framebuffer(), to = d->Framebuffer();
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, from);
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    gl_.BlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom,
                        GL_COLOR_BUFFER_BIT, filter == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    return D3D_OK;
}

HRESULT D3d9Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
    if (!Mine(surface)) return D3DERR_INVALIDCALL;
    D3d9Surface* s = Impl(surface);
    if (!s->OnGpu() || s->Format()->depth || s->Format()->blockBytes || s->Desc().Pool != D3DPOOL_DEFAULT ||
        s->Locked())
        return D3DERR_INVALIDCALL;
    // Render targets (free-standing or texture levels) and free-standing plain surfaces only.
    if (!(s->Desc().Usage & D3DUSAGE_RENDERTARGET) && s->Container()) return D3DERR_INVALIDCALL;
    // Without a rectangle the whole surface is filled. An empty rectangle inside the surface
    // succeeds with nothing filled.
    RECT r = {0, 0, (LONG)s->Desc().Width, (LONG)s->Desc().Height};
    if (rect) {
        r = *rect;
        if (r.left < 0 || r.top < 0 || r.left > r.right || r.top > r.bottom ||
            (UINT)r.right > s->Desc().Width || (UINT)r.bottom > s->Desc().Height)
            return D3DERR_INVALIDCALL;
        if (r.left == r.right || r.top == r.bottom) return D3D_OK;
    }
    float f[4];
    ColorToFloats(color, f);
    if (s->Desc().Format == D3DFMT_R5G6B5) {
        // Each channel goes to the nearest step of the narrow format (GL's clear would cut).
        static const float kSteps[3] = {31.0f, 63.0f, 31.0f};
        for (int i = 0; i < 3; ++i)
            f[i] = std::floor(f[i] * kSteps[i] + 0.5f) / kSteps[i];
    }
    if (s->Format()->noAlpha) f[3] = 1.0f; // the X bits read as set
    // The current target is filled through the draw framebuffer, as the draws that follow use it:
    // switching framebuffers would make the GL run the fill on its own before anything else.
    const D3d9Surface* depth = depth_ ? Impl(depth_) : nullptr;
    // The draw framebuffer is used only when the depth buffer is at least as large as the target,
    // since BindTarget attaches it too. Otherwise the surface's own framebuffer is used.
    if (surface == renderTarget_ &&
        (!depth || (depth->Desc().Width >= s->Desc().Width && depth->Desc().Height >= s->Desc().Height)))
        BindTarget();
    else
        gl_.BindFramebuffer(GL_FRAMEBUFFER, s->Framebuffer());
    gl_.ClearColor(f[0], f[1], f[2], f[3]);
    ClearRect(r, GL_COLOR_BUFFER_BIT);
    return D3D_OK;
}

// GL clears obey the scissor and the colour and depth write masks, and a draw may have left masks
// off or a different scissor; both are set here so the clear covers exactly r.
void D3d9Device::ClearRect(const RECT& r, GLbitfield mask) {
    gl_.Enable(GL_SCISSOR_TEST);
    gl_.Scissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    gl_.ColorMask(1, 1, 1, 1);
    gl_.DepthMask(1);
    gl_.Clear(mask);
}

HRESULT D3d9Device::SetRenderTarget(DWORD index, IDirect3DSurface9* target) {
    if (index >= 4) return D3DERR_INVALIDCALL;
    // Slots 1 to 3 exist but accept only null.
    if (index > 0) return target ? D3DERR_INVALIDCALL : D3D_OK; // one target only
    if (!target || !Mine(target)) return D3DERR_INVALIDCALL;
    D3d9Surface* s = Impl(target);
    // The surface must be on the GPU, a colour format, and made with render-target usage. The
    // viewport and scissor change only after the target is accepted.
    if (!s->OnGpu() || s->Format()->depth || !(s->Desc().Usage & D3DUSAGE_RENDERTARGET))
        return D3DERR_INVALIDCALL;
    Hold(renderTarget_, target);
    // Setting a target resets the viewport (and scissor) to the whole of it.
    viewport_ = {0, 0, s->Desc().Width, s->Desc().Height, 0.0f, 1.0f};
    scissor_ = {0, 0, (LONG)s->Desc().Width, (LONG)s->Desc().Height};
    return D3D_OK;
}

HRESULT D3d9Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    if (surface) {
        // Null removes the depth buffer; a surface must belong to this device and have a depth
        // format.
        if (!Mine(surface) || !Impl(surface)->Format()->depth) return D3DERR_INVALIDCALL;
    }
    Hold(depth_, surface);
    return D3D_OK;
}

HRESULT D3d9Device::SetTexture(DWORD Stage, IDirect3DBaseTexture9* texture) {
    ++g_callCounts.textures;
    if (Stage >= kSamplers) return D3DERR_INVALIDCALL;
    if (texture) {
        IDirect3DDevice9* d = nullptr;
        if (FAILED(texture->GetDevice(&d))) return D3DERR_INVALIDCALL;
        d->Release();
        // Only 2D textures of this device; cube and volume textures are refused.
        if (d != this || texture->GetType() != D3DRTYPE_TEXTURE) return D3DERR_INVALIDCALL;
    }
    Hold(textures_[Stage], texture);
    return D3D_OK;
}

HRESULT D3d9Device::SetViewport(const D3DVIEWPORT9* vp) {
    if (!vp) return D3DERR_INVALIDCALL;
    D3d9Surface* target = Impl(renderTarget_);
    // The sums are taken in 64 bits, so a huge X or Y cannot wrap round and pass. For example a
    // 640-wide target refuses X 600 with Width 100.
    if (vp->Width == 0 || vp->Height == 0 || (uint64_t)vp->X + vp->Width > target->Desc().Width ||
        (uint64_t)vp->Y + vp->Height > target->Desc().Height)
        return D3DERR_INVALIDCALL;
    viewport_ = *vp;
    return D3D_OK;
}

HRESULT D3d9Device::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD) {
    if ((Count && !pRects) || (Flags & ~(DWORD)(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
        return D3DERR_INVALIDCALL;
    // Clearing depth needs a depth surface.
    if ((Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth_) return D3DERR_INVALIDCALL;
    if (Flags & D3DCLEAR_STENCIL) return D3DERR_INVALIDCALL; // no depth format here has stencil
    // Rectangles given with a count of 0: nothing is cleared.
    if (Count == 0 && pRects) return D3D_OK;
    GLbitfield mask = 0;
    if (Flags & D3DCLEAR_TARGET) mask |= GL_COLOR_BUFFER_BIT;
    if (Flags & D3DCLEAR_ZBUFFER) mask |= GL_DEPTH_BUFFER_BIT;
    // A clear with no target or depth flag does nothing.
    if (!mask) return D3D_OK;
    BindTarget();
    float f[4];
    ColorToFloats(Color, f);
    gl_.ClearColor(f[0], f[1], f[2], f[3]);
    // The depth value is clamped into 0..1 before use.
    gl_.ClearDepth(std::clamp(Z, 0.0f, 1.0f));
    // Clears are confined to the viewport, to the scissor rectangle while its test is on, and to
    // each rectangle when some are given.
    RECT vp = {(LONG)viewport_.X, (LONG)viewport_.Y, (LONG)(viewport_.X + viewport_.Width),
               (LONG)(viewport_.Y + viewport_.Height)};
    if (renderStates_[D3DRS_SCISSORTESTENABLE])
        vp = {std::max(vp.left, scissor_.left), std::max(vp.top, scissor_.top),
              std::min(vp.right, scissor_.right), std::min(vp.bottom, scissor_.bottom)};
    // A scissor outside the viewport leaves nothing to clear.
    if (vp.left >= vp.right || vp.top >= vp.bottom) return D3D_OK;
    if (Count == 0) {
        ClearRect(vp, mask);
        const D3DSURFACE_DESC& bb = backBuffer_->Desc();
        // A whole-target colour clear of the back buffer marks it as one solid colour. BindTarget
        // has already counted this clear as a change, so solidAt_ is the count after it, and any
        // later draw or clear through BindTarget ends the solid state.
        if ((mask & GL_COLOR_BUFFER_BIT) && renderTarget_ == backBuffer_ && vp.left == 0 && vp.top == 0 &&
            (UINT)vp.right == bb.Width && (UINT)vp.bottom == bb.Height) {
            solid_ = true;
            solidColour_ = Color;
            solidAt_ = backBuffer_->Changes();
        }
        return D3D_OK;
    }
    for (DWORD i = 0; i < Count; ++i) {
        // Each D3DRECT runs from (x1, y1) to (x2, y2) and is cut to the viewport and scissor area;
        // one left empty is skipped.
        RECT r = {std::max(vp.left, pRects[i].x1), std::max(vp.top, pRects[i].y1),
                  std::min(vp.right, pRects[i].x2), std::min(vp.bottom, pRects[i].y2)};
        if (r.left < r.right && r.top < r.bottom) ClearRect(r, mask);
    }
    return D3D_OK;
}

HRESULT D3d9Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                            IDirect3DVertexDeclaration9** ppDecl) {
    if (!elements || !ppDecl) return D3DERR_INVALIDCALL;
    *ppDecl = nullptr;
    std::vector<D3DVERTEXELEMENT9> items;
    // Elements are read up to the end element (stream 0xFF) and kept with it; a type above UNUSED,
    // or no end within MAXD3DDECLLENGTH + 1 elements, is refused.
    for (int i = 0; i < MAXD3DDECLLENGTH + 1; ++i) {
        items.push_back(elements[i]);
        if (elements[i].Stream == 0xFF) {
            *ppDecl = new D3d9VertexDeclaration(link_, std::move(items));
            return D3D_OK;
        }
        if (elements[i].Type > D3DDECLTYPE_UNUSED) return D3DERR_INVALIDCALL;
    }
    return D3DERR_INVALIDCALL; // no end element
}

HRESULT D3d9Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
    if (!stream0_ || streamStride_ == 0) return D3DERR_INVALIDCALL;
    auto* vb = static_cast<D3d9VertexBuffer*>(stream0_);
    // The whole range must lie within the buffer. For example offset 0, stride 28 and start 10
    // with two listed triangles give n = 6 and first = 280, needing 448 bytes.
    UINT n = VertexCount(type, count);
    uint64_t first = streamOffset_ + (uint64_t)start * streamStride_;
    if (first + (uint64_t)n * streamStride_ > vb->Bytes().size()) return D3DERR_INVALIDCALL;
    return Draw(type, count, vb->Bytes().data() + first, streamStride_, n, nullptr, D3DFMT_UNKNOWN);
}

HRESULT D3d9Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT numVertices,
                                         UINT startIndex, UINT count) {
    // Drawing from buffers needs a vertex buffer with a stride and an index buffer, and the base
    // vertex may not be negative.
    if (!stream0_ || !indices_ || streamStride_ == 0 || base < 0) return D3DERR_INVALIDCALL;
    auto* vb = static_cast<D3d9VertexBuffer*>(stream0_);
    auto* ib = static_cast<D3d9IndexBuffer*>(indices_);
    D3DFORMAT fmt = ib->Description().Format;
    UINT indexBytes = fmt == D3DFMT_INDEX32 ? 4 : 2;
    UINT n = VertexCount(type, count);
    // For example 16-bit indices from 100 for ten listed triangles need (100 + 30) * 2 = 260 bytes
    // of index buffer.
    if ((uint64_t)(startIndex + (uint64_t)n) * indexBytes > ib->Bytes().size()) return D3DERR_INVALIDCALL;
    uint64_t first = streamOffset_ + (uint64_t)base * streamStride_;
    if (first > vb->Bytes().size()) return D3DERR_INVALIDCALL;
    // The vertices from the base vertex to the end of the buffer. For example 1000 bytes, first
    // byte 280 and stride 28 give 25, so the draw passes at most 25 vertices however large
    // minIndex + numVertices is.
    UINT available = (UINT)((vb->Bytes().size() - first) / streamStride_);
    UINT vertices = std::min<UINT>(available, minIndex + numVertices);
    return Draw(type, count, vb->Bytes().data() + first, streamStride_, vertices,
                ib->Bytes().data() + (size_t)startIndex * indexBytes, fmt);
}

// Every bind counts as a change of the target, which ends any solid-colour state Clear recorded.
// The target texture level and current depth renderbuffer are attached again each time, so the
// framebuffer always matches the set surfaces.
void D3d9Device::BindTarget() {
    D3d9Surface* target = Impl(renderTarget_);
    target->NoteChange();
    gl_.BindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer_);
    gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->Texture(),
                             (GLint)target->Level());
    GLuint depth = depth_ ? Impl(depth_)->Renderbuffer() : 0;
    gl_.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
}

// The texture keeps a copy of the sampler values last applied to it, so its GL parameters are
// written only when these six values change. It is bound to its unit every time.
void D3d9Device::ApplySampler(int stage, D3d9Texture* texture) {
    const DWORD* s = samplerStates_[stage];
    DWORD mag = s[D3DSAMP_MAGFILTER], min = s[D3DSAMP_MINFILTER], mip = s[D3DSAMP_MIPFILTER];
    DWORD address = s[D3DSAMP_ADDRESSU] | (s[D3DSAMP_ADDRESSV] << 8);
    // Packed so a change of any parameter shows in the comparison: filters, mip filter shifted by
    // 8, U and V address modes, border colour, maximum mip level, and LOD bias bits.
    DWORD want[6] = {mag,
                     min | (mip << 8),
                     address,
                     s[D3DSAMP_BORDERCOLOR],
                     s[D3DSAMP_MAXMIPLEVEL],
                     s[D3DSAMP_MIPMAPLODBIAS]};
    gl_.ActiveTexture(GL_TEXTURE0 + stage);
    gl_.BindTexture(GL_TEXTURE_2D, texture->GlTexture());
    if (std::memcmp(want, texture->appliedSampler, sizeof want) == 0) return;
    std::memcpy(texture->appliedSampler, want, sizeof want);
    // Anisotropic filtering is treated as linear, matching the caps' one-level anisotropy.
    bool magLinear = mag == D3DTEXF_LINEAR || mag == D3DTEXF_ANISOTROPIC;
    bool minLinear = min == D3DTEXF_LINEAR || min == D3DTEXF_ANISOTROPIC;
    GLint minFilter;
    // Point mip filtering and any other value take the nearest level.
    if (mip == D3DTEXF_NONE)
        minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    else if (mip == D3DTEXF_LINEAR)
        minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    else
        minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GlAddress(s[D3DSAMP_ADDRESSU]));
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GlAddress(s[D3DSAMP_ADDRESSV]));
    float border[4];
    ColorToFloats(s[D3DSAMP_BORDERCOLOR], border);
    gl_.TexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    // MAXMIPLEVEL names the largest level sampled; the bias is a float in the state's bits.
    const GLint levels = (GLint)texture->GetLevelCount();
    // Clamped to the last level. For example MAXMIPLEVEL 3 on a texture of two levels gives base
    // level 1.
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL,
                      std::min<GLint>((GLint)std::min<DWORD>(s[D3DSAMP_MAXMIPLEVEL], 0xFFFF), levels - 1));
    float bias;
    std::memcpy(&bias, &s[D3DSAMP_MIPMAPLODBIAS], sizeof bias);
    gl_.TexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_LOD_BIAS, &bias);
}

// Called once per draw, after the program is found and texture storage made. It writes every piece
// of fixed GL state the draw depends on, since clears, fills, blits and presents change the same
// state in between.
void D3d9Device::ApplyState(const FvfLayout& layout, const FixedFunctionProgram& program) {
    const DWORD* rs = renderStates_;
    BindTarget();
    gl_.Viewport((GLint)viewport_.X, (GLint)viewport_.Y, (GLsizei)viewport_.Width, (GLsizei)viewport_.Height);
    // Pretransformed vertices already carry their depth, so the viewport's depth range is not
    // applied to them.
    if (layout.pretransformed)
        gl_.DepthRange(0.0, 1.0);
    else
        gl_.DepthRange(viewport_.MinZ, viewport_.MaxZ);
    // Nothing is drawn outside the viewport (points and lines included), nor outside the scissor
    // rectangle while its test is on.
    RECT clip = {(LONG)viewport_.X, (LONG)viewport_.Y, (LONG)(viewport_.X + viewport_.Width),
                 (LONG)(viewport_.Y + viewport_.Height)};
    if (rs[D3DRS_SCISSORTESTENABLE])
        clip = {std::max(clip.left, scissor_.left), std::max(clip.top, scissor_.top),
                std::min(clip.right, scissor_.right), std::min(clip.bottom, scissor_.bottom)};
    // The scissor test stays on for every draw: it is what keeps points and lines inside the
    // viewport.
    gl_.Enable(GL_SCISSOR_TEST);
    gl_.Scissor(clip.left, clip.top, std::max<LONG>(0, clip.right - clip.left),
                std::max<LONG>(0, clip.bottom - clip.top));
    if (rs[D3DRS_ALPHABLENDENABLE]) {
        gl_.Enable(GL_BLEND);
        DWORD src = rs[D3DRS_SRCBLEND], dst = rs[D3DRS_DESTBLEND];
        // BOTHSRCALPHA and BOTHINVSRCALPHA set both factors from the source factor and override
        // DESTBLEND.
        if (src == D3DBLEND_BOTHSRCALPHA) src = D3DBLEND_SRCALPHA, dst = D3DBLEND_INVSRCALPHA;
        if (src == D3DBLEND_BOTHINVSRCALPHA) src = D3DBLEND_INVSRCALPHA, dst = D3DBLEND_SRCALPHA;
        DWORD srcA = src, dstA = dst, opA = rs[D3DRS_BLENDOP];
        if (rs[D3DRS_SEPARATEALPHABLENDENABLE])
            srcA = rs[D3DRS_SRCBLENDALPHA], dstA = rs[D3DRS_DESTBLENDALPHA], opA = rs[D3DRS_BLENDOPALPHA];
        gl_.BlendFuncSeparate(GlBlend(src), GlBlend(dst), GlBlend(srcA), GlBlend(dstA));
        // The colour equation always comes from BLENDOP; the alpha one comes from BLENDOPALPHA
        // only when separate alpha blending is on.
        gl_.BlendEquationSeparate(GlBlendOp(rs[D3DRS_BLENDOP]), GlBlendOp(opA));
        float f[4];
        ColorToFloats(rs[D3DRS_BLENDFACTOR], f);
        gl_.BlendColor(f[0], f[1], f[2], f[3]);
    } else {
        gl_.Disable(GL_BLEND);
    }
    // The depth test needs both a depth surface and Z enabled; otherwise it is off and depth
    // writes are left as they are.
    if (depth_ && rs[D3DRS_ZENABLE]) {
        gl_.Enable(GL_DEPTH_TEST);
        gl_.DepthFunc(GlCompare(rs[D3DRS_ZFUNC]));
        gl_.DepthMask(rs[D3DRS_ZWRITEENABLE] ? 1 : 0);
    } else {
        gl_.Disable(GL_DEPTH_TEST);
    }
    // Direct3D's clockwise (y down) is GL's counter-clockwise with our unflipped rows.
    if (rs[D3DRS_CULLMODE] == D3DCULL_CCW) {
        gl_.Enable(GL_CULL_FACE);
        gl_.CullFace(GL_BACK);
    } else if (rs[D3DRS_CULLMODE] == D3DCULL_CW) {
        gl_.Enable(GL_CULL_FACE);
        gl_.CullFace(GL_FRONT);
    } else {
        gl_.Disable(GL_CULL_FACE);
    }
    DWORD mask = rs[D3DRS_COLORWRITEENABLE];
    // The four low bits of COLORWRITEENABLE enable red, green, blue and alpha in that order.
    gl_.ColorMask(mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1);
    gl_.PolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == D3DFILL_POINT       ? GL_POINT
                                       : rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                                                                 : GL_FILL);

    gl_.UseProgram(program.program);
    gl_.Uniform4f(program.viewport, (float)viewport_.X, (float)viewport_.Y, (float)viewport_.Width,
                  (float)viewport_.Height);
    gl_.Uniform1f(program.depthBias, BitsFloat(rs[D3DRS_DEPTHBIAS]));
    float tf[4];
    ColorToFloats(rs[D3DRS_TEXTUREFACTOR], tf);
    gl_.Uniform4f(program.textureFactor, tf[0], tf[1], tf[2], tf[3]);
    // The alpha reference is its low byte passed as a float 0..255; for example 0x180 gives 128.
    gl_.Uniform1f(program.alphaRef, (float)(rs[D3DRS_ALPHAREF] & 0xff));
    if (program.stageConstants >= 0) {
        float c[kStages * 4];
        for (int s = 0; s < kStages; ++s)
            ColorToFloats(stageStates_[s][D3DTSS_CONSTANT], c + s * 4);
        gl_.Uniform4fv(program.stageConstants, kStages, c);
    }
    // Pretransformed vertices skip the matrices; others use world times view times projection,
    // world being the matrix at 256.
    if (!layout.pretransformed && program.wvp >= 0) {
        D3DMATRIX m =
            Multiply(Multiply(Transform(D3DTS_WORLD), Transform(D3DTS_VIEW)), Transform(D3DTS_PROJECTION));
        gl_.UniformMatrix4fv(program.wvp, 1, 0, &m.m[0][0]);
    }
}

HRESULT D3d9Device::Draw(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride,
                         UINT vertexCount, const void* indices, D3DFORMAT indexFormat) {
    // Types outside point list to triangle fan, missing vertices and a zero stride are refused; a
    // zero count succeeds with nothing drawn.
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN || !vertices || stride == 0)
        return D3DERR_INVALIDCALL;
    if (count == 0) return D3D_OK;
    if (count > 0x100000 || vertexCount == 0 || vertexCount > 0x1000000) return D3DERR_INVALIDCALL;
    // Programmable shaders and declarations are never drawn with: no shader model is reported.
    if (vertexShader_ || pixelShader_ || declaration_) return D3DERR_INVALIDCALL;
    FvfLayout layout = DecodeFvf(fvf_);
    // The stride may exceed the FVF's size, and any extra bytes are skipped.
    if (!layout.valid || stride < layout.size) return D3DERR_INVALIDCALL;
    UINT indexCount = 0, indexBytes = 0;
    if (indices) {
        if (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
        indexBytes = indexFormat == D3DFMT_INDEX16 ? 2 : 4;
        indexCount = VertexCount(type, count);
        // An index past the vertices given would read outside the caller's data.
        for (UINT i = 0; i < indexCount; ++i) {
            uint32_t v = indexBytes == 2 ? static_cast<const uint16_t*>(indices)[i]
                                         : static_cast<const uint32_t*>(indices)[i];
            if (v >= vertexCount) return D3DERR_INVALIDCALL;
        }
    }

    // Zeroed as a whole so padding bytes and unused stages are equal in equal keys, as programs
    // are looked up by key.
    FixedFunctionKey key;
    std::memset(&key, 0, sizeof key);
    key.pretransformed = layout.pretransformed;
    key.texCoordCount = (uint8_t)layout.texCount;
    key.flat = renderStates_[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    key.alphaFunc = renderStates_[D3DRS_ALPHATESTENABLE]
                        ? (uint8_t)std::min<DWORD>(renderStates_[D3DRS_ALPHAFUNC], 255)
                        : 0;
    key.specularAdd = renderStates_[D3DRS_SPECULARENABLE] != 0;
    for (int s = 0; s < kStages; ++s) {
        const DWORD* t = stageStates_[s];
        // The stages used end at the first one whose colour op is disabled; stageCount is one past
        // the last stage used.
        if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
        FixedFunctionStage& st = key.stages[s];
        auto small = [](DWORD v) { return (uint8_t)std::min<DWORD>(v, 255); };
        st.colorOp = small(t[D3DTSS_COLOROP]);
        st.colorArg0 = small(t[D3DTSS_COLORARG0]);
        st.colorArg1 = small(t[D3DTSS_COLORARG1]);
        st.colorArg2 = small(t[D3DTSS_COLORARG2]);
        st.alphaOp = small(t[D3DTSS_ALPHAOP]);
        st.alphaArg0 = small(t[D3DTSS_ALPHAARG0]);
        st.alphaArg1 = small(t[D3DTSS_ALPHAARG1]);
        st.alphaArg2 = small(t[D3DTSS_ALPHAARG2]);
        // The stage uses only the low 16 bits of TEXCOORDINDEX, the coordinate set number.
        st.texCoordSet = small(t[D3DTSS_TEXCOORDINDEX] & 0xffff);
        st.resultToTemp = t[D3DTSS_RESULTARG] == D3DTA_TEMP;
        st.textureBound = textures_[s] != nullptr;
        key.stageCount = (uint8_t)(s + 1);
    }
    // A lone flat-shaded stage that passes its texture's colour on gives what the same stage
    // multiplying the texture by the diffuse colour gives when that colour is white: drawn that
    // way, with the vertex colours made white, such a draw shares its program with the multiplying
    // ones (text alternates between the two glyph by glyph), so the GL sees no change of state.
    const void* drawnVertices = vertices;
    if (key.pretransformed && key.flat && key.stageCount == 1) {
        FixedFunctionStage& st = key.stages[0];
        if (st.textureBound && st.colorOp == D3DTOP_SELECTARG1 && st.colorArg1 == D3DTA_TEXTURE &&
            st.colorArg2 == D3DTA_DIFFUSE) {
            st.colorOp = D3DTOP_MODULATE;
            if (layout.diffuse >= 0) {
                // The caller's vertices are copied rather than changed, and the copy is what gets
                // uploaded.
                whitened_.assign(static_cast<const uint8_t*>(vertices),
                                 static_cast<const uint8_t*>(vertices) + (size_t)vertexCount * stride);
                for (size_t v = 0; v < vertexCount; ++v)
                    std::memset(whitened_.data() + v * stride + layout.diffuse, 0xFF, 3); // B, G, R
                drawnVertices = whitened_.data();
            }
        }
    }
    // Programs are cached by key; a key whose program cannot be built fails the draw as a driver
    // error.
    const FixedFunctionProgram* program = programs_.Get(gl_, key);
    if (!program) return D3DERR_DRIVERINTERNALERROR;

    // Textures get any storage they still lack first: that binds them on the first unit.
    for (int s = 0; s < key.stageCount; ++s)
        if (textures_[s]) static_cast<D3d9Texture*>(textures_[s])->EnsureStorage();
    // Samplers are applied after ApplyState, and every used stage's texture is bound again to its
    // own unit after EnsureStorage may have bound one on the first unit.
    ApplyState(layout, *program);
    for (int s = 0; s < key.stageCount; ++s)
        if (textures_[s]) {
            ApplySampler(s, static_cast<D3d9Texture*>(textures_[s]));
            static_cast<D3d9Texture*>(textures_[s])->NoteDrawn();
        }

    size_t bytes = (size_t)vertexCount * stride;
    gl_.BindVertexArray(vertexArray_);
    gl_.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    // The buffer keeps its storage from draw to draw: new storage for every draw (orphaning) made
    // the GL set up its vertex input again each time. The GL waits for earlier draws that still
    // read the old contents, if any, before the rewrite.
    if (bytes > vertexBufferSize_) {
        // Storage at least doubles when it grows. For example 1000 bytes of storage and a
        // 1500-byte draw give 2000 bytes; a later 1800-byte draw uses it as it is.
        vertexBufferSize_ = std::max(bytes, vertexBufferSize_ * 2);
        gl_.BufferData(GL_ARRAY_BUFFER, (GLsizeiptr)vertexBufferSize_, nullptr, GL_STREAM_DRAW);
    }
    gl_.BufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)bytes, drawnVertices);
    const GLsizei st = (GLsizei)stride;
    gl_.EnableVertexAttribArray(kFfAttribPosition);
    gl_.VertexAttribPointer(kFfAttribPosition, layout.positionFloats, GL_FLOAT, 0, st, nullptr);
    // Missing colours read as Direct3D's defaults: white diffuse, black specular.
    if (layout.diffuse >= 0) {
        gl_.EnableVertexAttribArray(kFfAttribDiffuse);
        // D3DCOLOR is stored as bytes B, G, R, A; GL_BGRA as the size swaps them into RGBA and the
        // flag normalises them to 0..1.
        gl_.VertexAttribPointer(kFfAttribDiffuse, (GLint)GL_BGRA, GL_UNSIGNED_BYTE, 1, st,
                                reinterpret_cast<const void*>((uintptr_t)layout.diffuse));
    } else {
        gl_.DisableVertexAttribArray(kFfAttribDiffuse);
        gl_.VertexAttrib4f(kFfAttribDiffuse, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    if (layout.specular >= 0) {
        gl_.EnableVertexAttribArray(kFfAttribSpecular);
        gl_.VertexAttribPointer(kFfAttribSpecular, (GLint)GL_BGRA, GL_UNSIGNED_BYTE, 1, st,
                                reinterpret_cast<const void*>((uintptr_t)layout.specular));
    } else {
        gl_.DisableVertexAttribArray(kFfAttribSpecular);
        gl_.VertexAttrib4f(kFfAttribSpecular, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    // All eight coordinate attributes are set every draw, so sets from a previous FVF are switched
    // off.
    for (int i = 0; i < 8; ++i) {
        if (i < layout.texCount) {
            gl_.EnableVertexAttribArray(kFfAttribTexCoord0 + i);
            gl_.VertexAttribPointer(kFfAttribTexCoord0 + i, layout.texFloats[i], GL_FLOAT, 0, st,
                                    reinterpret_cast<const void*>((uintptr_t)layout.tex[i]));
        } else {
            gl_.DisableVertexAttribArray(kFfAttribTexCoord0 + i);
        }
    }
    if (indices) {
        // The index buffer keeps its storage between draws and grows the same way as the vertex
        // buffer.
        size_t ibytes = (size_t)indexCount * indexBytes;
        gl_.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
        if (ibytes > indexBufferSize_) {
            indexBufferSize_ = std::max(ibytes, indexBufferSize_ * 2);
            gl_.BufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)indexBufferSize_, nullptr, GL_STREAM_DRAW);
        }
        gl_.BufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, (GLsizeiptr)ibytes, indices);
        gl_.DrawElements(GlPrimitive(type), (GLsizei)indexCount,
                         indexBytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, nullptr);
    } else {
        gl_.DrawArrays(GlPrimitive(type), 0, (GLsizei)vertexCount);
    }
    return D3D_OK;
}

namespace {
// Blocks until the next vertical blank of the layer's 60 Hz clock begins; a manual clock is stepped
// to it.
void WaitForNextBlank() {
    // Example at 60 Hz: at 1,000,000 µs, k is 61 and the target is 61,000,000 / 60 rounded up,
    // 1,016,667 µs, the start of the next blank even when now lies exactly on one.
    const int64_t now = DirectDrawClockMicroseconds();
    const int64_t k = now * kVerticalBlankHz / 1000000 + 1;
    const int64_t target = (k * 1000000 + kVerticalBlankHz - 1) / kVerticalBlankHz;
    if (KernelTestControls().manualClock) {
        // A manual clock is moved forward to the blank instead of being waited on.
        TestAdvanceClockMicroseconds(DWORD(target - now));
        return;
    }
    for (int64_t left = target - now; left > 0; left = target - DirectDrawClockMicroseconds())
        if (left > 1500) usleep(useconds_t(left - 1000)); // the last stretch is spun
}
} // namespace

// The GL converts 8-bit channels to another channel order only pixel by pixel on the CPU, but
// copies a layout it already holds; so the back buffer is first drawn (on the rasteriser's threads)
// into a texture whose bytes are those of the window's 32-bit pixels, which ReadStaged copies out.
// Back buffers of 8-bit channels only: narrower ones keep the GL's own widening of the channels.
bool D3d9Device::StageBackBuffer(const RECT& r) {
    const D3DFORMAT format = backBuffer_->Desc().Format;
    // Only X8R8G8B8 and A8R8G8B8 back buffers are staged, and a failure once stops all later
    // attempts.
    if (presentStagingFailed_ || (format != D3DFMT_X8R8G8B8 && format != D3DFMT_A8R8G8B8)) return false;
    const int w = r.right - r.left, h = r.bottom - r.top;
    // The shared program is looked up once per device; the vertex array made with it is the
    // device's and goes in its destructor.
    if (!presentProgram_) {
        const PresentProgram* shared = SharedPresentProgram(gl_);
        if (!shared) {
            presentStagingFailed_ = true;
            return false;
        }
        presentProgram_ = shared->program;
        presentOrigin_ = shared->origin;
        gl_.GenVertexArrays(1, &presentVertexArray_);
    }
    // Asked for on every present, as the size may change with the source rectangle.
    presentFramebuffer_ = SharedPresentTarget(gl_, w, h);
    if (!presentFramebuffer_) {
        presentStagingFailed_ = true;
        return false;
    }
    gl_.BindFramebuffer(GL_FRAMEBUFFER, presentFramebuffer_);
    gl_.Viewport(0, 0, w, h);
    gl_.Disable(GL_SCISSOR_TEST);
    gl_.Disable(GL_BLEND);
    gl_.Disable(GL_DEPTH_TEST);
    gl_.Disable(GL_CULL_FACE);
    gl_.ColorMask(1, 1, 1, 1);
    gl_.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl_.UseProgram(presentProgram_);
    // The origin is the source rectangle's corner, so the staged picture starts at that corner of
    // the back buffer.
    gl_.Uniform4f(presentOrigin_, (float)r.left, (float)r.top, 0.0f, 0.0f);
    gl_.ActiveTexture(GL_TEXTURE0);
    gl_.BindTexture(GL_TEXTURE_2D, backBuffer_->Texture());
    gl_.BindVertexArray(presentVertexArray_);
    // Three vertices with no attribute arrays enabled; the shared program places them itself.
    gl_.DrawArrays(GL_TRIANGLES, 0, 3);
    return true;
}

// The staged picture's w x h pixels into rows of rowPixels 32-bit pixels.
void D3d9Device::ReadStaged(int w, int h, void* out, int rowPixels) {
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, presentFramebuffer_);
    gl_.PixelStorei(GL_PACK_ALIGNMENT, 4);
    // The row length lets the rows go straight into a wider buffer such as a window's pixel rows;
    // it is reset to 0 afterwards because other reads expect tightly packed rows.
    gl_.PixelStorei(GL_PACK_ROW_LENGTH, rowPixels);
    // Read as RGBA bytes, which the staging has already filled in the window's byte order.
    gl_.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out);
    gl_.PixelStorei(GL_PACK_ROW_LENGTH, 0);
}

// The window takes the frame from the GL itself: the back buffer is copied by the GL into the
// window's own back buffer (turned upside down, as the window's rows run bottom-up there, and
// stretched when the rectangles differ), and a buffer swap shows it. Nothing is read back: the
// CPU hands the frame over and goes on while the GPU finishes it.
bool D3d9Device::PresentIntoGlWindow(HWND target, const RECT& s, const RECT& d, bool fill, bool paced) {
    SDL_Window* window = PlatformSdlWindow(target);
    if (!window) return false; // not a window of this layer's: GDI's pixels are all it has
    // Once the GL cannot draw into the window, readBackPresents_ stays set, and only the first
    // such device prints the note.
    if (!GlDrawIntoWindow(window)) {
        static bool told = false;
        if (!told) {
            told = true;
            fprintf(stderr, "d3d9: the GL cannot draw into the window; presents read each frame back\n");
        }
        readBackPresents_ = true;
        return false;
    }
    int dw = 0, dh = 0;
    GlWindowDrawableSize(window, &dw, &dh);
    // A fill needs no source, so no framebuffer of the back buffer is made for it.
    const GLuint from = fill ? 0 : backBuffer_->Framebuffer();
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl_.Disable(GL_SCISSOR_TEST);
    gl_.ColorMask(1, 1, 1, 1);
    // What lies outside the destination shows black, not an older frame.
    if (d.left > 0 || d.top > 0 || d.right < dw || d.bottom < dh) {
        gl_.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        gl_.Clear(GL_COLOR_BUFFER_BIT);
    }
    if (fill) {
        float f[4];
        ColorToFloats(solidColour_, f);
        gl_.Enable(GL_SCISSOR_TEST);
        // The window's rows run bottom-up here, so the scissor's bottom edge is the drawable
        // height minus d.bottom. For example dh 480 and d from 100 to 300 give y 180 and height
        // 200.
        gl_.Scissor(d.left, dh - d.bottom, d.right - d.left, d.bottom - d.top);
        gl_.ClearColor(f[0], f[1], f[2], 1.0f);
        gl_.Clear(GL_COLOR_BUFFER_BIT);
    } else {
        gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, from);
        // Swapping the destination's y bounds flips the picture. For example dh 480 with d from 0
        // to 480 blits to y 480 down to 0.
        gl_.BlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, dh - d.top, d.right, dh - d.bottom,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    if (paced) {
        // A paced present flushes so the GPU works while the blank is waited for, and only then
        // shows the buffer.
        gl_.Flush();
        WaitForNextBlank();
    }
    GlShowWindowBackBuffer(window);
    GdiNoteGlPicture(target);
    ++g_callCounts.windowPresents;
    ++link_->presents; // what this frame drew is done with
    return true;
}

HRESULT D3d9Device::PresentBackBuffer(const RECT* src, const RECT* dst, HWND window) {
    // A lost device presents nothing.
    if (Lost()) return D3DERR_DEVICELOST;
    // A device made to present once per blank shows each frame at the next blank.
    const bool paced = pp_.PresentationInterval == D3DPRESENT_INTERVAL_ONE;
    auto waitForBlank = [&] {
        if (paced) WaitForNextBlank();
    };
    // The window given to Present, then the device window, then the focus window.
    HWND target = window ? window : (pp_.hDeviceWindow ? pp_.hDeviceWindow : focus_);
    if (!target) {
        waitForBlank();
        return D3DERR_INVALIDCALL;
    }
    const D3DSURFACE_DESC& bb = backBuffer_->Desc();
    RECT s = {0, 0, (LONG)bb.Width, (LONG)bb.Height};
    if (src) {
        // The source is clamped to the back buffer, and one left empty presents nothing but still
        // succeeds.
        s = {std::max<LONG>(0, src->left), std::max<LONG>(0, src->top),
             std::min<LONG>((LONG)bb.Width, src->right), std::min<LONG>((LONG)bb.Height, src->bottom)};
        if (s.left >= s.right || s.top >= s.bottom) {
            waitForBlank();
            return D3D_OK;
        }
    }
    RECT d;
    if (dst) {
        d = *dst;
    } else if (!GetClientRect(target, &d) || d.right <= d.left || d.bottom <= d.top) {
        d = {0, 0, (LONG)bb.Width, (LONG)bb.Height};
    }
    if (d.left >= d.right || d.top >= d.bottom) {
        // A paced present waits for the blank even when nothing is shown, so the frame rate stays
        // the same.
        waitForBlank();
        return D3D_OK;
    }
    int w = s.right - s.left, h = s.bottom - s.top;
    const bool unstretched = d.right - d.left == w && d.bottom - d.top == h;
    // A back buffer of 8-bit channels that holds one clear's colour and nothing else since needs
    // no GL work: the window's pixels are that colour, as the staging would make them.
    const D3DFORMAT format = backBuffer_->Desc().Format;
    // A fill also needs the destination the size of the source, since the fill paths do not
    // stretch.
    const bool fill = g_presentCopyMet && solid_ && backBuffer_->Changes() == solidAt_ && unstretched &&
                      (format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8);
    // The first present that cannot be a fill sets the flag, and only after that can presents be
    // fills.
    if (!fill) g_presentCopyMet = true;
    // The GL window path is tried first unless read-back has been latched; when it succeeds
    // nothing below runs.
    if (!readBackPresents_ && PresentIntoGlWindow(target, s, d, fill, paced)) return D3D_OK;
    // What the frame drew, and its staging, are given to the GL to draw while the blank is waited
    // for; the picture goes into the window after it.
    const bool staged = !fill && StageBackBuffer(s);
    if (paced) {
        if (staged) gl_.Flush();
        WaitForNextBlank();
    }
    HDC dc = ::GetDC(target);
    if (!dc) return D3DERR_INVALIDCALL;
    ++g_callCounts.readBackPresents;
    // The alpha byte is dropped, so the window's pixels end in a zero byte as the staging gives
    // them.
    const uint32_t colour = solidColour_ & 0xffffff;
    // When the window rows cannot be written, the fill falls through to the read-back below, where
    // the back buffer holds the same colour.
    if (fill && GdiWriteWindowRows(dc, d.left, d.top, w, h, [&](uint32_t* rows, int rowPixels) {
            for (int y = 0; y < h; ++y)
                std::fill_n(rows + (size_t)y * rowPixels, w, colour);
        })) {
        ++link_->presents;
        ::ReleaseDC(target, dc);
        return D3D_OK;
    }
    // Unstretched, the staged picture goes straight into the window's pixels.
    if (staged && unstretched &&
        GdiWriteWindowRows(dc, d.left, d.top, w, h,
                           [&](uint32_t* rows, int rowPixels) { ReadStaged(w, h, rows, rowPixels); })) {
        ++link_->presents; // what this frame drew is done with
        ::ReleaseDC(target, dc);
        return D3D_OK;
    }
    // Four bytes for each of the w x h pixels.
    scratch_.resize((size_t)w * h * 4);
    if (staged) {
        ReadStaged(w, h, scratch_.data(), w);
    } else {
        // Without staging, the back buffer's rectangle is read directly as BGRA, the GL converting
        // the channels on the CPU.
        gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, backBuffer_->Framebuffer());
        gl_.PixelStorei(GL_PACK_ALIGNMENT, 4);
        gl_.PixelStorei(GL_PACK_ROW_LENGTH, 0);
        gl_.ReadPixels(s.left, s.top, w, h, GL_BGRA, GL_UNSIGNED_BYTE, scratch_.data());
    }
    // The window shows what GDI puts there: a top-down 32-bit picture, stretched to the destination.
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    StretchDIBits(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, 0, 0, w, h, scratch_.data(), &info,
                  DIB_RGB_COLORS, SRCCOPY);
    ++link_->presents; // what this frame drew is done with
    ::ReleaseDC(target, dc);
    return D3D_OK;
}

// ---- swap chain ----

ULONG D3d9SwapChain::AddRef() {
    // The swap chain has no count of its own: references on it are references on the device, which
    // deletes it.
    return device_->AddRef();
}
ULONG D3d9SwapChain::Release() {
    return device_->Release();
}
HRESULT D3d9SwapChain::Present(const RECT* src, const RECT* dst, HWND window, const RGNDATA*, DWORD) {
    return device_->PresentBackBuffer(src, dst, window);
}
HRESULT D3d9SwapChain::GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                     IDirect3DSurface9** ppBackBuffer) {
    // The swap chain has index 0 on the device.
    return device_->GetBackBuffer(0, iBackBuffer, Type, ppBackBuffer);
}
HRESULT D3d9SwapChain::GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) {
    return device_->GetRasterStatus(0, pRasterStatus);
}
HRESULT D3d9SwapChain::GetDisplayMode(D3DDISPLAYMODE* pMode) {
    return device_->GetDisplayMode(0, pMode);
}
HRESULT D3d9SwapChain::GetDevice(IDirect3DDevice9** ppDevice) {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *ppDevice = device_;
    return D3D_OK;
}
HRESULT D3d9SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = device_->PresentParameters();
    return D3D_OK;
}

// A windowed device with an unknown back-buffer format takes the desktop's. A device whose Init
// fails is released, and since it starts with one reference this deletes it, so *out is left as it
// was.
HRESULT D3d9CreateDevice(IDirect3D9* d3d, HWND focus, DWORD behavior, const D3DPRESENT_PARAMETERS& pp,
                         D3DFORMAT desktopFormat, IDirect3DDevice9** out) {
    D3DPRESENT_PARAMETERS p = pp;
    if (p.Windowed && p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = desktopFormat;
    auto* device = new D3d9Device(d3d, focus, behavior, p);
    HRESULT hr = device->Init();
    if (FAILED(hr)) {
        device->Release();
        return hr;
    }
    *out = device;
    return D3D_OK;
}

// Returns a copy, so later calls do not change what the caller holds.
TestD3d9CallCounts TestD3d9Calls() {
    return g_callCounts;
}

void TestResetD3d9Calls() {
    g_callCounts = TestD3d9CallCounts();
}
