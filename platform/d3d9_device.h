// Layer-internal: the Direct3D 9 objects over OpenGL 3.3 core. Only platform/d3d9*.cpp include this.
#pragma once

#include "platform/com_object.h"
#include "platform/d3d9.h"
#include "platform/gl_api.h"
#include "platform/gl_fixed_function.h"
#include "platform/testing_d3d9.h"

#include <map>
#include <memory>
#include <vector>

class D3d9Device;
class D3d9Texture;

// How a Direct3D format is kept in GL and in memory.
struct D3d9FormatInfo {
    D3DFORMAT format;
    int bytesPerPixel; // 0 for block-compressed formats
    int blockBytes;    // bytes per 4x4 block, 0 for plain formats
    GLenum internal, glFormat, glType;
    bool noAlpha; // X formats: alpha reads as one
    bool depth;
};
const D3d9FormatInfo* D3d9Format(D3DFORMAT format);
bool D3d9ColorFormat(D3DFORMAT format); // the six plain colour formats
bool D3d9DxtAvailable();                // S3TC in GL and not switched off by a test
const TestD3d9Options& D3d9Options();

// The GL side of a released texture, kept by its device for the next texture of the same shape:
// the GL name, each level's memory copy, and where each level may hold anything but zeros.
struct D3d9SpareTexture {
    const D3d9FormatInfo* format;
    UINT width, height, levels;
    DWORD usage;
    D3DPOOL pool;
    GLuint texture;
    std::vector<std::vector<uint8_t>> memory; // per level; empty for levels without a copy
    std::vector<RECT> written;                // per level; empty rectangles where nothing was
    long releasedAtPresent;                   // the device's present count when it was released
};

// Resources find their device through this link; the device clears it when it goes.
struct D3d9DeviceLink {
    IDirect3DDevice9* device = nullptr;
    long defaultPoolLive = 0; // D3DPOOL_DEFAULT resources the application made: they block Reset
    long presents = 0;        // frames the device has presented
    std::vector<D3d9SpareTexture> spareTextures;
};
// Keeps a released texture's GL side on its device when it can be used again; false when it
// cannot (the caller deletes the GL texture).
bool D3d9KeepSpareTexture(D3d9DeviceLink& link, D3d9SpareTexture spare);
// Deletes every kept texture (the device goes, or is reset).
void D3d9DropSpareTextures(D3d9DeviceLink& link);
// Counts one D3DPOOL_DEFAULT resource on its device's link for as long as it lives.
class D3d9DefaultPoolCount {
  public:
    D3d9DefaultPoolCount(const std::shared_ptr<D3d9DeviceLink>& link, bool counts)
        : link_(counts ? link : nullptr) {
        if (link_) ++link_->defaultPoolLive;
    }
    ~D3d9DefaultPoolCount() {
        if (link_) --link_->defaultPoolLive;
    }
    D3d9DefaultPoolCount(const D3d9DefaultPoolCount&) = delete;
    D3d9DefaultPoolCount& operator=(const D3d9DefaultPoolCount&) = delete;

  private:
    std::shared_ptr<D3d9DeviceLink> link_;
};
// How many times a test has lost the devices; a device made or reset since the last loss is fine.
long D3d9LossEpoch();
// Vertex and index buffers count their open locks here (TestD3d9LockedBuffers).
void D3d9CountBufferLocks(long delta);

// The resource methods every surface, texture and buffer answers alike: no private data, no
// priority, nothing to preload.
template <class Interface> class D3d9Resource : public ComObject<Interface> {
  public:
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return D3DERR_NOTFOUND; }
    DWORD STDMETHODCALLTYPE SetPriority(DWORD) override { return 0; }
    DWORD STDMETHODCALLTYPE GetPriority() override { return 0; }
    void STDMETHODCALLTYPE PreLoad() override {}
};

class D3d9Surface : public D3d9Resource<IDirect3DSurface9> {
  public:
    enum class Storage { TextureLevel, Renderbuffer, Memory };

    // container: the texture (level surfaces) or the device (back buffer, automatic depth buffer);
    // their reference counts go to the container. Null for free-standing surfaces.
    D3d9Surface(std::shared_ptr<D3d9DeviceLink> link, IUnknown* container, const D3DSURFACE_DESC& desc,
                Storage storage, GLuint texture, GLuint level, bool lockable);
    ~D3d9Surface() override;

    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT STDMETHODCALLTYPE GetContainer(REFIID riid, void** ppContainer) override;
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect() override;
    HRESULT STDMETHODCALLTYPE GetDC(HDC*) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return D3DERR_INVALIDCALL; }

    const D3DSURFACE_DESC& Desc() const { return desc_; }
    const D3d9FormatInfo* Format() const { return format_; }
    Storage StorageKind() const { return storage_; }
    bool OnGpu() const { return storage_ != Storage::Memory; }
    GLuint Texture() const { return texture_; }
    GLuint Level() const { return level_; }
    GLuint Renderbuffer() const { return renderbuffer_; }
    bool Locked() const { return locked_; }
    IUnknown* Container() const { return container_; }
    // Memory-kept pixels (SYSTEMMEM surfaces, MANAGED texture levels): null for GPU-only ones.
    uint8_t* Memory() { return memory_.empty() ? nullptr : memory_.data(); }
    int Pitch() const;
    void KeepMemoryCopy();                     // MANAGED texture levels keep their pixels in memory too
    void OwnTexture() { ownsTexture_ = true; } // free-standing render targets delete their GL texture
    // A framebuffer with this surface as its only attachment (colour or depth), made on first use.
    GLuint Framebuffer();
    // Reads a rectangle of a GPU surface into rows of `pitch` bytes.
    bool ReadPixels(const RECT& r, uint8_t* out, int pitch);
    // Writes rows into a rectangle of a texture-level surface (and its memory copy when it has one).
    bool WritePixels(const RECT& r, const uint8_t* in, int pitch);
    // Fresh GL storage of a texture level reads zero until something is written into it.
    void MarkGpuZero() { gpuZero_ = true; }
    // Where the level may hold anything but zeros (GL storage and memory copy alike); empty when
    // nothing was written.
    const RECT& Written() const { return written_; }
    // A recycled level: its memory copy comes from the spare texture, zeros throughout.
    void AdoptMemory(std::vector<uint8_t>&& memory) { memory_ = std::move(memory); }
    std::vector<uint8_t> TakeMemory() { return std::move(memory_); }
    // Widens Written() to hold r.
    void NoteWritten(const RECT& r);
    // Counts the times anything may have changed the surface's GL pixels (a framebuffer over it
    // was asked for, it was bound as the target, or pixels were written in).
    uint64_t Changes() const { return changes_; }
    void NoteChange() { ++changes_; }
    // The texture whose level this is (null for other surfaces).
    void SetOwner(D3d9Texture* owner) { owner_ = owner; }
    // The level now lives in another GL texture (the old one and any framebuffer over it are left).
    void MoveToTexture(GLuint texture);
    // At least `bytes` zero bytes, never written.
    static const uint8_t* Zeros(size_t bytes);

  private:
    std::shared_ptr<D3d9DeviceLink> link_;
    IUnknown* container_;
    D3d9Texture* owner_ = nullptr;
    D3DSURFACE_DESC desc_;
    const D3d9FormatInfo* format_;
    Storage storage_;
    GLuint texture_ = 0;
    GLuint level_ = 0;
    GLuint renderbuffer_ = 0;
    GLuint framebuffer_ = 0;
    bool lockable_;
    bool ownsTexture_ = false;
    bool gpuZero_ = false; // the GL level still holds nothing but zeros
    RECT written_{};
    std::vector<uint8_t> memory_;
    bool locked_ = false;
    RECT lockRect_{};
    DWORD lockFlags_ = 0;
    std::vector<uint8_t> lockBuffer_; // GPU-only surfaces: the locked pixels
    D3d9DefaultPoolCount defaultPool_;
    uint64_t changes_ = 0;
};

class D3d9Texture : public D3d9Resource<IDirect3DTexture9> {
  public:
    // Made on the GL side of a spare texture of the same shape when the device keeps one.
    D3d9Texture(std::shared_ptr<D3d9DeviceLink> link, UINT width, UINT height, UINT levels, DWORD usage,
                const D3d9FormatInfo* format, D3DPOOL pool);
    ~D3d9Texture() override;
    bool Valid() const { return texture_ != 0; }

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD STDMETHODCALLTYPE SetLOD(DWORD) override { return 0; }
    DWORD STDMETHODCALLTYPE GetLOD() override { return 0; }
    DWORD STDMETHODCALLTYPE GetLevelCount() override { return (DWORD)levels_.size(); }
    HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override {
        return D3DERR_INVALIDCALL;
    }
    D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return D3DTEXF_NONE; }
    void STDMETHODCALLTYPE GenerateMipSubLevels() override {}
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
    HRESULT STDMETHODCALLTYPE LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                                       DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect(UINT Level) override;
    HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT*) override { return D3D_OK; }

    // The GL texture, given its storage first if it has none yet.
    GLuint GlTexture() {
        EnsureStorage();
        return texture_;
    }
    const D3d9FormatInfo* Format() const { return format_; }
    // Textures whose levels all keep their pixels in memory (MANAGED, SYSTEMMEM) get their GL
    // storage only when the GL first needs it (a draw, a copy), made from those pixels: a picture
    // loaded and not yet drawn costs the GL nothing, and writes before then stay in memory.
    bool StoragePending() const { return storagePending_; }
    void EnsureStorage();
    // Sampler state last given to the GL texture, so that unchanged state is not sent again.
    DWORD appliedSampler[6] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    // A draw of the frame being drawn reads the texture.
    void NoteDrawn();
    // Before a write into a level from its memory copy: a texture that a draw of this frame reads
    // gets new GL storage holding what the old one held (a GL copy), or made from its memory
    // copies, which hold the write already (*written), so that the GL need not finish the queued
    // draws before the write. True when the storage was renewed.
    bool RenewStorageIfDrawn(bool* written);

  private:
    std::shared_ptr<D3d9DeviceLink> link_;
    const D3d9FormatInfo* format_;
    UINT width_, height_;
    DWORD usage_;
    D3DPOOL pool_;
    GLuint texture_ = 0;
    std::vector<D3d9Surface*> levels_;
    D3d9DefaultPoolCount defaultPool_;
    long drawnInFrame_ = -1; // the device's present count when a draw last read the texture
    bool storagePending_ = false;
};

class D3d9SwapChain : public ComObject<IDirect3DSwapChain9> {
  public:
    explicit D3d9SwapChain(D3d9Device* device) : device_(device) {}
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect,
                                      HWND hDestWindowOverride, const RGNDATA* pDirtyRegion,
                                      DWORD dwFlags) override;
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                            IDirect3DSurface9** ppBackBuffer) override;
    HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) override;
    HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE* pMode) override;
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) override;

  private:
    D3d9Device* device_;
};

// Vertex and index buffers keep their bytes in memory; draws read them from there.
template <class Interface, class Desc> class D3d9Buffer : public D3d9Resource<Interface> {
  public:
    D3d9Buffer(std::shared_ptr<D3d9DeviceLink> link, const Desc& desc)
        : link_(std::move(link)), desc_(desc), bytes_(desc.Size), defaultPool_(link_, desc.Pool == D3DPOOL_DEFAULT) {}
    ~D3d9Buffer() override { D3d9CountBufferLocks(-locks_); }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return desc_.Type; }
    HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD) override {
        if (!data || offset > bytes_.size() || (size && size > bytes_.size() - offset))
            return D3DERR_INVALIDCALL;
        *data = bytes_.data() + offset;
        ++locks_;
        D3d9CountBufferLocks(1);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override {
        if (locks_ > 0) {
            --locks_;
            D3d9CountBufferLocks(-1);
        }
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDesc(Desc* pDesc) override {
        if (!pDesc) return D3DERR_INVALIDCALL;
        *pDesc = desc_;
        return D3D_OK;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    const Desc& Description() const { return desc_; }

  private:
    std::shared_ptr<D3d9DeviceLink> link_;
    Desc desc_;
    std::vector<uint8_t> bytes_;
    long locks_ = 0; // Lock calls not yet matched by Unlock
    D3d9DefaultPoolCount defaultPool_;
};
using D3d9VertexBuffer = D3d9Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
using D3d9IndexBuffer = D3d9Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// Shaders and declarations are kept as given; nothing draws with them (no shader model is reported).
template <class Interface, class Item> class D3d9Blob : public ComObject<Interface> {
  public:
    D3d9Blob(std::shared_ptr<D3d9DeviceLink> link, std::vector<Item> items)
        : link_(std::move(link)), items_(std::move(items)) {}
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;

  protected:
    std::shared_ptr<D3d9DeviceLink> link_;
    std::vector<Item> items_;
};

class D3d9VertexDeclaration : public D3d9Blob<IDirect3DVertexDeclaration9, D3DVERTEXELEMENT9> {
  public:
    using D3d9Blob::D3d9Blob;
    HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;
};

template <class Interface> class D3d9Shader : public D3d9Blob<Interface, DWORD> {
  public:
    using D3d9Blob<Interface, DWORD>::D3d9Blob;
    HRESULT STDMETHODCALLTYPE GetFunction(void* pData, UINT* pSizeOfData) override;
};
using D3d9VertexShader = D3d9Shader<IDirect3DVertexShader9>;
using D3d9PixelShader = D3d9Shader<IDirect3DPixelShader9>;

// A GL texture for a format with `levels` levels, each sized down from width x height: zeros, or
// the rows of levelPixels[level] (tightly packed) when given.
GLuint D3d9MakeGlTexture(const D3d9FormatInfo* format, UINT width, UINT height, UINT levels,
                         const uint8_t* const* levelPixels = nullptr);
// The same GL texture with its state set but no storage yet: D3d9DefineGlLevels gives it that.
GLuint D3d9MakeGlTextureName(const D3d9FormatInfo* format, UINT levels);
// Gives the texture bound on GL_TEXTURE0 its levels, as D3d9MakeGlTexture does.
void D3d9DefineGlLevels(const D3d9FormatInfo* format, UINT width, UINT height, UINT levels,
                        const uint8_t* const* levelPixels);

// Answers GetDevice for any resource: the device with a reference, or an error once it is gone.
HRESULT D3d9GetDevice(const std::shared_ptr<D3d9DeviceLink>& link, IDirect3DDevice9** ppDevice);

// Whether a rectangle is not empty and lies inside a surface of that description.
bool D3d9RectInside(const RECT& r, const D3DSURFACE_DESC& desc);
// StretchRect's filter and rectangles: false unless the filter is one StretchRect draws with and each
// rectangle (the whole surface when null) is not empty and lies inside its surface; gives the two.
bool D3d9StretchRects(const D3DSURFACE_DESC& src, const RECT* srcRect, const D3DSURFACE_DESC& dst,
                      const RECT* dstRect, D3DTEXTUREFILTERTYPE filter, RECT* sr, RECT* dr);

// YUV offscreen surfaces (d3d9_yuv_surface.cpp): kept in memory, converted to RGB by StretchRect.
// The format's layout (null for formats that are not YUV), whether the adapter offers it (a test
// may hide it), a surface's pitch (0 when it is not YUV), the bytes YV12's chroma planes add after
// the Y plane (0 for the packed formats).
const D3d9FormatInfo* D3d9YuvFormat(D3DFORMAT format);
bool D3d9YuvOffered(D3DFORMAT format);
int D3d9YuvPitch(const D3DSURFACE_DESC& desc);
size_t D3d9YuvChromaBytes(const D3DSURFACE_DESC& desc);
// D3D_OK when a surface of that format, size and pool can be made.
HRESULT D3d9CheckYuvSurface(D3DFORMAT format, UINT width, UINT height, D3DPOOL pool);
// StretchRect from a YUV surface into a render target (or render-target texture level).
HRESULT D3d9StretchYuv(GlApi& gl, D3d9Surface* src, const RECT* srcRect, D3d9Surface* dst,
                       const RECT* dstRect, D3DTEXTUREFILTERTYPE filter);

// Makes a device (IDirect3D9::CreateDevice has checked the arguments and the GL context).
HRESULT D3d9CreateDevice(IDirect3D9* d3d, HWND focus, DWORD behavior, const D3DPRESENT_PARAMETERS& pp,
                         D3DFORMAT desktopFormat, IDirect3DDevice9** out);
// The capabilities the adapter reports.
void D3d9FillCaps(D3DCAPS9* caps);
// Whether the adapter offers its hardware device: a GL context exists and it is not a software
// rasteriser (llvmpipe, softpipe, swrast), unless QUILLORN_DEVICE_ON_SOFTWARE_GL=1 asks for the
// device over a software GL anyway. The first answer that finds a software GL without that switch
// gives the context back.
bool D3d9HardwareDeviceOffered();
// Whether the GL draws D3DTADDRESS_MIRRORONCE (mirror clamp to edge).
bool D3d9MirrorOnceAvailable();

template <class I, class D> HRESULT D3d9Buffer<I, D>::GetDevice(IDirect3DDevice9** ppDevice) {
    return D3d9GetDevice(link_, ppDevice);
}
template <class I, class T> HRESULT D3d9Blob<I, T>::GetDevice(IDirect3DDevice9** ppDevice) {
    return D3d9GetDevice(link_, ppDevice);
}
template <class I> HRESULT D3d9Shader<I>::GetFunction(void* pData, UINT* pSizeOfData) {
    if (!pSizeOfData) return D3DERR_INVALIDCALL;
    UINT bytes = (UINT)(this->items_.size() * sizeof(DWORD));
    if (!pData) {
        *pSizeOfData = bytes;
        return D3D_OK;
    }
    if (*pSizeOfData < bytes) return D3DERR_INVALIDCALL;
    std::copy(this->items_.begin(), this->items_.end(), static_cast<DWORD*>(pData));
    return D3D_OK;
}
