// Direct3D 9 surfaces, textures and declarations over GL textures, renderbuffers and memory.
#include "platform/d3d9_device.h"

#include "platform/win32_kernel_object.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
// Maps each supported Direct3D format to its GL upload parameters. Block-compressed entries have
// zero bytes per pixel and a per-block byte count. The X formats carry the flag that
// D3d9MakeGlTextureName turns into an alpha swizzle to one. Depth entries carry only an internal
// format, the one given to renderbuffer storage.
const D3d9FormatInfo kFormats[] = {
    {D3DFMT_R5G6B5, 2, 0, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, false, false},
    {D3DFMT_X1R5G5B5, 2, 0, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, true, false},
    {D3DFMT_A1R5G5B5, 2, 0, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, false, false},
    {D3DFMT_A4R4G4B4, 2, 0, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, false, false},
    {D3DFMT_X8R8G8B8, 4, 0, GL_RGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, true, false},
    {D3DFMT_A8R8G8B8, 4, 0, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, false, false},
    {D3DFMT_DXT1, 0, 8, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, false, false},
    {D3DFMT_DXT3, 0, 16, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, false, false},
    {D3DFMT_DXT5, 0, 16, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, false, false},
    {D3DFMT_D16, 2, 0, GL_DEPTH_COMPONENT16, 0, 0, false, true},
    {D3DFMT_D24X8, 4, 0, GL_DEPTH_COMPONENT24, 0, 0, false, true},
    {D3DFMT_D32, 4, 0, GL_DEPTH_COMPONENT32F, 0, 0, false, true},
};

// Requires p[0] to be zero, then compares the buffer with itself shifted by one byte, so every
// byte must equal the next. For n = 4 it compares p[0..2] with p[1..3]. An empty range counts as
// all zero.
bool AllZero(const uint8_t* p, size_t n) {
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}
} // namespace

// Right and bottom are exclusive, so a rect may end exactly at the edge: with Width 64,
// {0,0,64,32} passes. Empty or inverted rects such as {10,0,10,5} fail. The left < right test runs
// first, so right is positive before the cast to UINT.
bool D3d9RectInside(const RECT& r, const D3DSURFACE_DESC& desc) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && (UINT)r.right <= desc.Width &&
           (UINT)r.bottom <= desc.Height;
}

// Linear search of the table; nullptr means the format is not one of these, and the surface
// constructor then tries D3d9YuvFormat.
const D3d9FormatInfo* D3d9Format(D3DFORMAT format) {
    for (const D3d9FormatInfo& f : kFormats)
        if (f.format == format) return &f;
    return nullptr;
}

// Only plain uncompressed colour formats: known, not depth, and not block-compressed.
bool D3d9ColorFormat(D3DFORMAT format) {
    const D3d9FormatInfo* f = D3d9Format(format);
    return f && !f->depth && f->blockBytes == 0;
}

// S3TC is offered only when the GL has the extension and the layer's options have not switched it
// off.
bool D3d9DxtAvailable() {
    return !D3d9Options().noDxt && GlHasExtension("GL_EXT_texture_compression_s3tc");
}

HRESULT D3d9GetDevice(const std::shared_ptr<D3d9DeviceLink>& link, IDirect3DDevice9** ppDevice) {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    *ppDevice = nullptr;
    // The out pointer is cleared before the link is checked, so a failing call never leaves a
    // stale pointer behind.
    if (!link || !link->device) return D3DERR_INVALIDCALL;
    // The caller receives its own reference, as COM requires, and must release it.
    link->device->AddRef();
    *ppDevice = link->device;
    return D3D_OK;
}

// ---- surfaces ----

D3d9Surface::D3d9Surface(std::shared_ptr<D3d9DeviceLink> link, IUnknown* container,
                         const D3DSURFACE_DESC& desc, Storage storage, GLuint texture, GLuint level,
                         bool lockable)
    : link_(std::move(link)), container_(container), desc_(desc),
      format_(D3d9Format(desc.Format) ? D3d9Format(desc.Format) : D3d9YuvFormat(desc.Format)),
      storage_(storage), texture_(texture), level_(level), lockable_(lockable),
      defaultPool_(link_, !container && desc.Pool == D3DPOOL_DEFAULT) {
    // Without a current GL context, renderbuffer storage is not made; memory storage does not need
    // GL.
    GlApi* gl = GlContext();
    if (storage_ == Storage::Memory) {
        // One row of bytes per pixel row, or per row of 4x4 blocks for compressed formats, plus
        // the YUV chroma bytes. A 64x64 DXT1 surface has pitch (64+3)/4*8 = 128 and 16 block rows,
        // so 2048 bytes.
        memory_.assign((size_t)Pitch() * (format_->blockBytes ? (desc_.Height + 3) / 4 : desc_.Height) +
                           D3d9YuvChromaBytes(desc_),
                       0);
    } else if (storage_ == Storage::Renderbuffer && gl) {
        // The renderbuffer is bound while its storage is set; Framebuffer later attaches it as the
        // depth attachment.
        gl->GenRenderbuffers(1, &renderbuffer_);
        gl->BindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
        gl->RenderbufferStorage(GL_RENDERBUFFER, format_->internal, (GLsizei)desc_.Width,
                                (GLsizei)desc_.Height);
    }
}

D3d9Surface::~D3d9Surface() {
    GlApi* gl = GlContext();
    // With no context the GL names are left as they are.
    if (!gl) return;
    if (framebuffer_) gl->DeleteFramebuffers(1, &framebuffer_);
    // A level only deletes the GL texture when it owns it; the texture's levels share one GL name,
    // which D3d9Texture deletes or recycles.
    if (ownsTexture_ && texture_) gl->DeleteTextures(1, &texture_);
    if (renderbuffer_) gl->DeleteRenderbuffers(1, &renderbuffer_);
}

ULONG D3d9Surface::AddRef() {
    // A surface inside a container shares the container's count, so holding a level keeps its
    // texture alive.
    return container_ ? container_->AddRef() : ComObject::AddRef();
}

ULONG D3d9Surface::Release() {
    // Releasing a contained level releases the container.
    return container_ ? container_->Release() : ComObject::Release();
}

HRESULT D3d9Surface::GetDevice(IDirect3DDevice9** ppDevice) {
    return D3d9GetDevice(link_, ppDevice);
}

// The interface id is ignored: the container is handed back whatever was asked for.
HRESULT D3d9Surface::GetContainer(REFIID, void** ppContainer) {
    if (!ppContainer) return D3DERR_INVALIDCALL;
    *ppContainer = nullptr;
    // A standalone surface has no container to give.
    if (!container_) return E_NOINTERFACE;
    container_->AddRef();
    *ppContainer = container_;
    return D3D_OK;
}

HRESULT D3d9Surface::GetDesc(D3DSURFACE_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = desc_;
    return D3D_OK;
}

int D3d9Surface::Pitch() const {
    // A nonzero YUV pitch takes precedence over the table sizes.
    if (int yuv = D3d9YuvPitch(desc_)) return yuv;
    // Bytes per row of 4x4 blocks: a DXT5 surface 100 wide has (100+3)/4 = 25 blocks of 16 bytes,
    // so 400.
    if (format_->blockBytes) return (int)((desc_.Width + 3) / 4) * format_->blockBytes;
    return (int)desc_.Width * format_->bytesPerPixel;
}

// Same layout as the constructor's memory copy but with no chroma bytes. D3d9Texture calls it for
// levels outside the default pool.
void D3d9Surface::KeepMemoryCopy() {
    memory_.assign((size_t)Pitch() * (format_->blockBytes ? (desc_.Height + 3) / 4 : desc_.Height), 0);
}

void D3d9Surface::NoteWritten(const RECT& r) {
    // Empty rects leave the written area unchanged.
    if (r.left >= r.right || r.top >= r.bottom) return;
    // An empty written area is replaced outright rather than merged.
    if (written_.left >= written_.right || written_.top >= written_.bottom) {
        written_ = r;
        return;
    }
    // Bounding box of both: {0,0,4,4} and {8,8,10,12} become {0,0,10,12}. A recycled texture
    // zeroes exactly this area.
    written_ = {std::min(written_.left, r.left), std::min(written_.top, r.top),
                std::max(written_.right, r.right), std::max(written_.bottom, r.bottom)};
}

void D3d9Surface::MoveToTexture(GLuint texture) {
    GlApi* gl = GlContext();
    // The framebuffer was attached to the old texture, so it is dropped and the next Framebuffer
    // call attaches the new one.
    if (framebuffer_ && gl) gl->DeleteFramebuffers(1, &framebuffer_);
    framebuffer_ = 0;
    texture_ = texture;
    // New storage may hold data, so an upload of zeros can no longer be skipped.
    gpuZero_ = false;
}

GLuint D3d9Surface::Framebuffer() {
    GlApi* gl = GlContext();
    // Memory surfaces have no GL object to draw into.
    if (!gl || storage_ == Storage::Memory) return 0;
    // Deferred texture storage must exist before a level can be attached.
    if (owner_) owner_->EnsureStorage();
    ++changes_;
    gpuZero_ = false; // whoever asks for the framebuffer may draw or blit into it
    // The whole surface counts as written, because any draw may have touched any part of it.
    NoteWritten({0, 0, (LONG)desc_.Width, (LONG)desc_.Height});
    if (!framebuffer_) {
        gl->GenFramebuffers(1, &framebuffer_);
        gl->BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        // Renderbuffer storage is attached as depth; texture levels are attached as colour
        // attachment 0 at their mip level.
        if (storage_ == Storage::Renderbuffer)
            gl->FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffer_);
        else
            gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_,
                                     (GLint)level_);
        // An incomplete framebuffer is only logged; its name is still returned.
        if (gl->CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            fprintf(stderr, "d3d9: framebuffer of a %ux%u surface (format %d) is incomplete\n", desc_.Width,
                    desc_.Height, (int)desc_.Format);
    }
    return framebuffer_;
}

bool D3d9Surface::ReadPixels(const RECT& r, uint8_t* out, int pitch) {
    GlApi* gl = GlContext();
    // Only uncompressed colour texture levels can be read back.
    if (!gl || storage_ != Storage::TextureLevel || format_->blockBytes || format_->depth) return false;
    if (owner_) owner_->EnsureStorage();
    // Going through Framebuffer also counts the whole surface as written and bumps the change
    // count.
    gl->BindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer());
    gl->PixelStorei(GL_PACK_ALIGNMENT, 1);
    // The row length is in pixels: a 400-byte pitch at 4 bytes per pixel gives 100.
    gl->PixelStorei(GL_PACK_ROW_LENGTH, pitch / format_->bytesPerPixel);
    // Rows of our framebuffers are kept top-down, as Direct3D numbers them.
    gl->ReadPixels(r.left, r.top, r.right - r.left, r.bottom - r.top, format_->glFormat, format_->glType,
                   out);
    // Later pack calls would otherwise inherit this caller's row length.
    gl->PixelStorei(GL_PACK_ROW_LENGTH, 0);
    return true;
}

bool D3d9Surface::WritePixels(const RECT& r, const uint8_t* in, int pitch) {
    GlApi* gl = GlContext();
    if (!gl || storage_ != Storage::TextureLevel || format_->depth) return false;
    ++changes_;
    gpuZero_ = false;
    // A compressed upload always replaces the whole level, so the whole level counts as written.
    NoteWritten(format_->blockBytes ? RECT{0, 0, (LONG)desc_.Width, (LONG)desc_.Height} : r);
    // Rows that come from this level's memory copy are in it already: a texture with no GL storage
    // yet takes them when it gets it. One still read by the frame's queued draws gets new storage
    // first, which may hold them already.
    const uint8_t* begin = memory_.data();
    // Tells whether the source lies inside this level's memory copy, as it does when UnlockRect
    // uploads from it.
    const bool fromMemory = !memory_.empty() && in >= begin && in < begin + memory_.size();
    if (owner_ && fromMemory) {
        bool written = false;
        // While storage is pending, EnsureStorage will upload the memory copy later. When storage
        // was renewed from the memory copies (written true), the data is in already. Storage
        // copied on the GPU reports written false, and the write continues into it.
        if (owner_->StoragePending() || (owner_->RenewStorageIfDrawn(&written) && written)) return true;
    }
    // EnsureStorage also covers a texture not yet given storage when the data comes from
    // elsewhere.
    if (owner_) owner_->EnsureStorage();
    gl->ActiveTexture(GL_TEXTURE0);
    gl->BindTexture(GL_TEXTURE_2D, texture_);
    gl->PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The rect and source pointer are ignored here: the level goes up whole from the memory copy.
    if (format_->blockBytes) {
        // Compressed levels go up whole, from the memory copy.
        if (memory_.empty()) return false;
        gl->PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl->CompressedTexSubImage2D(GL_TEXTURE_2D, (GLint)level_, 0, 0, (GLsizei)desc_.Width,
                                    (GLsizei)desc_.Height, format_->internal, (GLsizei)memory_.size(),
                                    memory_.data());
        return true;
    }
    // The row length is in pixels, taken from the caller's byte pitch.
    gl->PixelStorei(GL_UNPACK_ROW_LENGTH, pitch / format_->bytesPerPixel);
    gl->TexSubImage2D(GL_TEXTURE_2D, (GLint)level_, r.left, r.top, r.right - r.left, r.bottom - r.top,
                      format_->glFormat, format_->glType, in);
    // Reset so later uploads do not inherit the caller's row length.
    gl->PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return true;
}

HRESULT D3d9Surface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    if (!pLockedRect) return D3DERR_INVALIDCALL;
    // Only one lock at a time per surface; depth surfaces are never lockable.
    if (locked_ || format_->depth) return D3DERR_INVALIDCALL;
    if (PlatformCallFails("LockRect")) return D3DERR_INVALIDCALL;
    RECT r = {0, 0, (LONG)desc_.Width, (LONG)desc_.Height};
    if (pRect) {
        r = *pRect;
        if (!D3d9RectInside(r, desc_)) return D3DERR_INVALIDCALL;
        // Compressed rects must start on a 4-pixel block boundary: a left of 6 gives 6 & 3 = 2 and
        // is refused.
        if (format_->blockBytes && ((r.left | r.top) & 3)) return D3DERR_INVALIDCALL;
        // YUV: whole chroma samples (pairs of pixels; 2 x 2 blocks in YV12).
        if (D3d9YuvFormat(desc_.Format) && ((r.left & 1) || (D3d9YuvChromaBytes(desc_) && (r.top & 1))))
            return D3DERR_INVALIDCALL;
    }
    int bpp = format_->bytesPerPixel;
    // With a memory copy, the caller writes straight into it at the rect's offset.
    if (!memory_.empty()) {
        int pitch = Pitch();
        // With bpp 4 and pitch 256, top 3 and left 5 give 3*256 + 20 = 788. In DXT1 with pitch
        // 128, top 8 and left 12 give block row 2 and block column 3, so 2*128 + 3*8 = 280.
        size_t offset = format_->blockBytes
                            ? (size_t)(r.top / 4) * pitch + (size_t)(r.left / 4) * format_->blockBytes
                            : (size_t)r.top * pitch + (size_t)r.left * bpp;
        pLockedRect->pBits = memory_.data() + offset;
        pLockedRect->Pitch = pitch;
    } else {
        // GPU-only: lockable render targets and the lockable back buffer are read back.
        if (!lockable_ || storage_ != Storage::TextureLevel || format_->blockBytes) return D3DERR_INVALIDCALL;
        // A tightly packed buffer exactly the size of the rect.
        int pitch = (r.right - r.left) * bpp;
        lockBuffer_.assign((size_t)pitch * (r.bottom - r.top), 0);
        // DISCARD skips the read-back. The buffer then holds zeros, and it also holds zeros when
        // ReadPixels declines.
        if (!(Flags & D3DLOCK_DISCARD)) ReadPixels(r, lockBuffer_.data(), pitch);
        pLockedRect->pBits = lockBuffer_.data();
        pLockedRect->Pitch = pitch;
    }
    // UnlockRect uses the saved rect and flags to decide what goes back to the GPU.
    locked_ = true;
    lockRect_ = r;
    lockFlags_ = Flags;
    return D3D_OK;
}

HRESULT D3d9Surface::UnlockRect() {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    // A read-only lock uploads nothing.
    if (lockFlags_ & D3DLOCK_READONLY) {
        // The memory copy was in the caller's hands all the same.
        if (!memory_.empty()) NoteWritten(lockRect_);
        lockBuffer_.clear();
        return D3D_OK;
    }
    if (!memory_.empty()) {
        if (storage_ == Storage::TextureLevel) {
            int pitch = Pitch();
            // The clamp keeps the pixel offset at zero for block formats, whose bytes per pixel
            // are 0.
            const uint8_t* start = memory_.data() + (size_t)lockRect_.top * pitch +
                                   (size_t)lockRect_.left * std::max(format_->bytesPerPixel, 0);
            // Zeros written over a level that holds only zeros change nothing on the GPU (a fresh
            // texture being cleared): the upload is skipped.
            bool unchanged = gpuZero_ && !format_->blockBytes;
            size_t rowBytes = (size_t)(lockRect_.right - lockRect_.left) * format_->bytesPerPixel;
            // Stops at the first row that holds a nonzero byte.
            for (LONG y = 0; unchanged && y < lockRect_.bottom - lockRect_.top; ++y)
                unchanged = AllZero(start + (size_t)y * pitch, rowBytes);
            if (!unchanged) WritePixels(lockRect_, start, pitch);
        } else {
            // Memory-only and renderbuffer surfaces with a copy only record the area for later
            // reuse.
            NoteWritten(lockRect_);
        }
    } else {
        // The lock buffer's pitch is the rect's width times bytes per pixel, as LockRect built it.
        WritePixels(lockRect_, lockBuffer_.data(),
                    (lockRect_.right - lockRect_.left) * format_->bytesPerPixel);
        lockBuffer_.clear();
    }
    return D3D_OK;
}

// ---- textures ----

GLuint D3d9MakeGlTextureName(const D3d9FormatInfo* format, UINT levels) {
    GlApi* gl = GlContext();
    if (!gl) return 0;
    GLuint texture = 0;
    // Only a name is made here; no level has storage yet.
    gl->GenTextures(1, &texture);
    gl->ActiveTexture(GL_TEXTURE0);
    // The texture stays bound on unit 0, and D3d9DefineGlLevels defines levels on the bound
    // texture.
    gl->BindTexture(GL_TEXTURE_2D, texture);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // Levels 0 through levels-1 form the mip chain that sampling may use.
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, (GLint)levels - 1);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // X formats have no alpha, so alpha is forced to read as one.
    if (format->noAlpha) gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    return texture;
}

void D3d9DefineGlLevels(const D3d9FormatInfo* format, UINT width, UINT height, UINT levels,
                        const uint8_t* const* levelPixels) {
    GlApi* gl = GlContext();
    if (!gl) return;
    // Fresh storage starts zeroed, as a fresh Direct3D resource reads.
    for (UINT i = 0; i < levels; ++i) {
        // Each level halves each side, down to a minimum of 1: 100x40 with 3 levels gives 100x40,
        // 50x20 and 25x10.
        UINT w = std::max(1u, width >> i), h = std::max(1u, height >> i);
        // The 25x10 DXT1 level takes 7*3 blocks of 8 bytes, so 168.
        size_t bytes = format->blockBytes ? (size_t)((w + 3) / 4) * ((h + 3) / 4) * format->blockBytes
                                          : (size_t)w * h * format->bytesPerPixel;
        // Without source pixels, every level is defined from the shared zero buffer.
        const uint8_t* pixels = levelPixels ? levelPixels[i] : D3d9Surface::Zeros(bytes);
        if (format->blockBytes) {
            gl->CompressedTexImage2D(GL_TEXTURE_2D, (GLint)i, format->internal, (GLsizei)w, (GLsizei)h, 0,
                                     (GLsizei)bytes, pixels);
        } else {
            // Tightly packed rows, whatever earlier calls left set.
            gl->PixelStorei(GL_UNPACK_ALIGNMENT, 1);
            gl->PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            gl->TexImage2D(GL_TEXTURE_2D, (GLint)i, (GLint)format->internal, (GLsizei)w, (GLsizei)h, 0,
                           format->glFormat, format->glType, pixels);
        }
    }
}

GLuint D3d9MakeGlTexture(const D3d9FormatInfo* format, UINT width, UINT height, UINT levels,
                         const uint8_t* const* levelPixels) {
    GLuint texture = D3d9MakeGlTextureName(format, levels);
    // No name means no context, and no levels are defined.
    if (texture) D3d9DefineGlLevels(format, width, height, levels, levelPixels);
    return texture;
}

namespace {
// Spare textures a device keeps, and the bytes they may hold (GL storage and memory copies), at most.
constexpr size_t kSpareTextures = 8;
// That is 16 MiB of spares in total, and no single spare may exceed it.
constexpr size_t kSpareBytes = 16u << 20;

size_t SpareBytes(const D3d9SpareTexture& t) {
    size_t bytes = 0;
    for (UINT i = 0; i < t.levels; ++i)
        bytes += (size_t)std::max(1u, t.width >> i) * std::max(1u, t.height >> i) * t.format->bytesPerPixel;
    // Pools other than the default also keep a memory copy, so their bytes count twice. A 256x256
    // A8R8G8B8 texture with 9 levels holds 349524 bytes, or 699048 when managed.
    return t.pool == D3DPOOL_DEFAULT ? bytes : 2 * bytes;
}

// Takes the device's oldest spare of this shape that no frame still being drawn uses: one released
// before the last present. False when none fits.
bool TakeSpareTexture(D3d9DeviceLink& link, const D3d9FormatInfo* format, UINT width, UINT height,
                      UINT levels, DWORD usage, D3DPOOL pool, D3d9SpareTexture* out) {
    auto& spares = link.spareTextures;
    for (auto it = spares.begin(); it != spares.end(); ++it) {
        // New spares are appended, so the first match is the oldest. A spare released in the
        // current frame may still be read by queued draws, so it is skipped.
        if (it->format != format || it->width != width || it->height != height || it->levels != levels ||
            it->usage != usage || it->pool != pool || it->releasedAtPresent >= link.presents)
            continue;
        *out = std::move(*it);
        // The spare leaves the list, so no two textures ever share it.
        spares.erase(it);
        return true;
    }
    return false;
}
} // namespace

const uint8_t* D3d9Surface::Zeros(size_t bytes) {
    // One buffer that only grows and is never written: zero uploads allocate and clear nothing.
    static std::vector<uint8_t> zero;
    // Resizing zero-fills the new bytes. The pointer can change after a larger request, so callers
    // use it at once and do not keep it.
    if (zero.size() < bytes) zero.resize(bytes, 0);
    return zero.data();
}

bool D3d9KeepSpareTexture(D3d9DeviceLink& link, D3d9SpareTexture spare) {
    // Refused with no device, or when the spare alone exceeds the byte limit; the caller then
    // deletes the GL texture itself.
    if (!link.device || SpareBytes(spare) > kSpareBytes) return false;
    auto& spares = link.spareTextures;
    // This total already includes the new spare.
    size_t bytes = SpareBytes(spare);
    for (const D3d9SpareTexture& t : spares)
        bytes += SpareBytes(t);
    // The oldest make way.
    GlApi* gl = GlContext();
    // Evicts oldest first until there is room for one more within the count limit and the total
    // fits. With 8 already held, one goes, then the new one makes 8 again.
    while (!spares.empty() && (spares.size() >= kSpareTextures || bytes > kSpareBytes)) {
        bytes -= SpareBytes(spares.front());
        if (gl) gl->DeleteTextures(1, &spares.front().texture);
        spares.erase(spares.begin());
    }
    spares.push_back(std::move(spare));
    return true;
}

void D3d9DropSpareTextures(D3d9DeviceLink& link) {
    GlApi* gl = GlContext();
    // Each GL texture is deleted; with no context the names are only forgotten.
    for (D3d9SpareTexture& t : link.spareTextures)
        if (gl) gl->DeleteTextures(1, &t.texture);
    link.spareTextures.clear();
}

D3d9Texture::D3d9Texture(std::shared_ptr<D3d9DeviceLink> link, UINT width, UINT height, UINT levels,
                         DWORD usage, const D3d9FormatInfo* format, D3DPOOL pool)
    : link_(std::move(link)), format_(format), width_(width), height_(height), usage_(usage), pool_(pool),
      defaultPool_(link_, pool == D3DPOOL_DEFAULT) {
    D3d9SpareTexture spare;
    // A spare of the same shape, usage and pool is reused before anything new is made.
    const bool reused = link_ && TakeSpareTexture(*link_, format, width, height, levels, usage, pool, &spare);
    // A fresh texture outside the default pool gets only a name; its levels get storage from their
    // memory copies at the first EnsureStorage.
    storagePending_ = !reused && pool != D3DPOOL_DEFAULT;
    texture_ = reused            ? spare.texture
               : storagePending_ ? D3d9MakeGlTextureName(format, levels)
                                 : D3d9MakeGlTexture(format, width, height, levels);
    // Without a GL name no levels are made, and every level call then fails.
    if (!texture_) return;
    GlApi* gl = GlContext();
    // Levels outside the default pool lock through their memory copy. Only dynamic default-pool
    // levels are created lockable, which lets them be read back from the GPU.
    bool lockable = (usage & D3DUSAGE_DYNAMIC) != 0 || pool != D3DPOOL_DEFAULT;
    for (UINT i = 0; i < levels; ++i) {
        UINT w = std::max(1u, width >> i), h = std::max(1u, height >> i);
        D3DSURFACE_DESC d = {format->format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, w, h};
        // The texture is the container, so the levels share its reference count.
        auto* s = new D3d9Surface(link_, this, d, D3d9Surface::Storage::TextureLevel, texture_, i,
                                  lockable && pool == D3DPOOL_DEFAULT);
        s->SetOwner(this);
        if (reused) {
            // A recycled level reads zero as a fresh one does: what was written is cleared, in the
            // GL and in the memory copy.
            const RECT& r = spare.written[i];
            const int bpp = format->bytesPerPixel;
            // Only the area the previous user wrote is cleared, on the GPU and in the memory copy.
            if (r.left < r.right && r.top < r.bottom) {
                if (gl) {
                    gl->ActiveTexture(GL_TEXTURE0);
                    gl->BindTexture(GL_TEXTURE_2D, texture_);
                    gl->PixelStorei(GL_UNPACK_ALIGNMENT, 1);
                    gl->PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
                    gl->TexSubImage2D(
                        GL_TEXTURE_2D, (GLint)i, r.left, r.top, r.right - r.left, r.bottom - r.top,
                        format->glFormat, format->glType,
                        D3d9Surface::Zeros((size_t)(r.right - r.left) * (r.bottom - r.top) * bpp));
                }
                std::vector<uint8_t>& m = spare.memory[i];
                // Memory rows are w * bpp bytes apart, the pitch of an uncompressed level.
                for (LONG y = r.top; y < r.bottom && !m.empty(); ++y)
                    std::memset(m.data() + ((size_t)y * w + r.left) * bpp, 0,
                                (size_t)(r.right - r.left) * bpp);
            }
            // A default-pool texture keeps no memory copy, so the spare's copy is dropped.
            if (pool != D3DPOOL_DEFAULT) s->AdoptMemory(std::move(spare.memory[i]));
        } else if (pool != D3DPOOL_DEFAULT) {
            s->KeepMemoryCopy();
        }
        // Each level now reads zero on the GPU, which lets UnlockRect skip uploads of zeros.
        s->MarkGpuZero();
        levels_.push_back(s);
    }
    // Draws may have changed filtering and wrapping on the recycled GL texture.
    if (reused && gl) {
        // The sampler state a draw set on the GL texture goes back to a fresh texture's.
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
}

D3d9Texture::~D3d9Texture() {
    // The GL side of a texture that only the application wrote into may serve the next texture of
    // the same shape (fonts remake their cache texture several times a frame).
    bool recycle = texture_ && link_ && link_->device && !(usage_ & D3DUSAGE_RENDERTARGET) &&
                   !format_->blockBytes && !format_->depth && !storagePending_;
    for (D3d9Surface* s : levels_)
        recycle = recycle && !s->Locked();
    D3d9SpareTexture spare;
    if (recycle) {
        spare = {format_,  width_, height_, (UINT)levels_.size(), usage_, pool_,
                 texture_, {},     {},      link_->presents};
        for (D3d9Surface* s : levels_) {
            // Memory copies and written areas must be taken before the levels are deleted.
            spare.memory.push_back(s->TakeMemory());
            spare.written.push_back(s->Written());
        }
    }
    // Levels are deleted directly, because their reference count is the texture's own.
    for (D3d9Surface* s : levels_)
        delete s;
    // Once kept as a spare, the GL texture must not be deleted.
    if (recycle && D3d9KeepSpareTexture(*link_, std::move(spare))) return;
    GlApi* gl = GlContext();
    if (gl && texture_) gl->DeleteTextures(1, &texture_);
}

void D3d9Texture::EnsureStorage() {
    // Runs at most once, and only for textures created with their storage deferred.
    if (!storagePending_ || !texture_) return;
    storagePending_ = false;
    std::vector<const uint8_t*> pixels;
    for (D3d9Surface* level : levels_)
        pixels.push_back(level->Memory() ? level->Memory()
                                         : D3d9Surface::Zeros((size_t)level->Pitch() * level->Desc().Height));
    GlApi* gl = GlContext();
    if (!gl) return;
    gl->ActiveTexture(GL_TEXTURE0);
    // D3d9DefineGlLevels defines levels on the bound texture, so this texture is bound first.
    gl->BindTexture(GL_TEXTURE_2D, texture_);
    D3d9DefineGlLevels(format_, width_, height_, (UINT)levels_.size(), pixels.data());
    // The name is unchanged, but this drops stale framebuffers and clears each level's zero flag.
    for (D3d9Surface* level : levels_)
        level->MoveToTexture(texture_);
}

void D3d9Texture::NoteDrawn() {
    // Records the frame of the draw, so RenewStorageIfDrawn knows whether queued draws may still
    // read the texture.
    if (link_) drawnInFrame_ = link_->presents;
}

bool D3d9Texture::RenewStorageIfDrawn(bool* written) {
    *written = false;
    // Only textures drawn since the last present need new storage. Compressed textures are not
    // renewed.
    if (!link_ || drawnInFrame_ != link_->presents || format_->blockBytes || levels_.empty()) return false;
    GlApi* gl = GlContext();
    if (!gl) return false;
    GLuint renewed = 0;
    // The copy function is called only when the GL context provides it.
    if (gl->CopyImageSubData) {
        // The GL copies what the old storage holds, in its own layout; the write then goes into the
        // new storage as into any other.
        renewed = D3d9MakeGlTextureName(format_, (UINT)levels_.size());
        if (!renewed) return false;
        for (size_t i = 0; i < levels_.size(); ++i) {
            const D3DSURFACE_DESC& d = levels_[i]->Desc();
            gl->TexImage2D(GL_TEXTURE_2D, (GLint)i, (GLint)format_->internal, (GLsizei)d.Width,
                           (GLsizei)d.Height, 0, format_->glFormat, format_->glType, nullptr);
        }
        for (size_t i = 0; i < levels_.size(); ++i) {
            const D3DSURFACE_DESC& d = levels_[i]->Desc();
            gl->CopyImageSubData(texture_, GL_TEXTURE_2D, (GLint)i, 0, 0, 0, renewed, GL_TEXTURE_2D, (GLint)i,
                                 0, 0, 0, (GLsizei)d.Width, (GLsizei)d.Height, 1);
        }
    } else {
        // Without a GL copy, the new storage is made from the memory copies, which hold the write
        // already; larger textures wait for the draws rather than go up whole.
        constexpr size_t kMostBytes = 4u << 20;
        std::vector<const uint8_t*> pixels;
        size_t bytes = 0;
        for (D3d9Surface* level : levels_) {
            // Every level needs an unlocked memory copy to rebuild from; otherwise the write waits
            // for the draws.
            if (!level->Memory() || level->Locked()) return false;
            pixels.push_back(level->Memory());
            bytes += (size_t)level->Pitch() * level->Desc().Height;
        }
        if (bytes > kMostBytes) return false;
        renewed = D3d9MakeGlTexture(format_, width_, height_, (UINT)levels_.size(), pixels.data());
        if (!renewed) return false;
        *written = true;
    }
    // Commands already issued still read the old storage, because the GL keeps a texture in use
    // alive after its name is deleted.
    gl->DeleteTextures(1, &texture_);
    texture_ = renewed;
    for (D3d9Surface* level : levels_)
        level->MoveToTexture(renewed);
    // Every sampler value is invalidated, so the next draw sets its state on the new texture
    // again.
    std::fill(std::begin(appliedSampler), std::end(appliedSampler), ~0u); // a fresh texture's state
    // Another write in the same frame then goes straight into the new storage, unless the texture
    // is drawn again first.
    drawnInFrame_ = -1;
    return true;
}

HRESULT D3d9Texture::GetDevice(IDirect3DDevice9** ppDevice) {
    return D3d9GetDevice(link_, ppDevice);
}

HRESULT D3d9Texture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
    if (Level >= levels_.size()) return D3DERR_INVALIDCALL;
    return levels_[Level]->GetDesc(pDesc);
}

HRESULT D3d9Texture::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
    if (!ppSurfaceLevel) return D3DERR_INVALIDCALL;
    *ppSurfaceLevel = nullptr;
    if (Level >= levels_.size()) return D3DERR_INVALIDCALL;
    // The level shares the texture's count, so this reference also keeps the texture alive.
    levels_[Level]->AddRef();
    *ppSurfaceLevel = levels_[Level];
    return D3D_OK;
}

HRESULT D3d9Texture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    if (Level >= levels_.size()) return D3DERR_INVALIDCALL;
    return levels_[Level]->LockRect(pLockedRect, pRect, Flags);
}

HRESULT D3d9Texture::UnlockRect(UINT Level) {
    if (Level >= levels_.size()) return D3DERR_INVALIDCALL;
    return levels_[Level]->UnlockRect();
}

// ---- declarations ----

HRESULT D3d9VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) {
    if (!pNumElements) return D3DERR_INVALIDCALL;
    // A null array asks only for the count.
    if (!pElement) {
        *pNumElements = (UINT)items_.size();
        return D3D_OK;
    }
    // The caller's array must hold every element; its size is not checked.
    std::copy(items_.begin(), items_.end(), pElement);
    *pNumElements = (UINT)items_.size();
    return D3D_OK;
}
