/*
 * Writes a picture into a graph, either a loaded image or a GDI bitmap wrapped as one.
 * TransferImageToGraph checks the source rectangle and sends memory stores to TransferToMemory and
 * texture stores to TransferToTextures. TransferToTextures clips the rectangle against each
 * texture piece. A render-target store gets one system-memory staging surface copied into every
 * piece. Any other store is filled by FillTexturePart, which copies stored data and mip levels
 * directly when they match the texture and otherwise converts them or rebuilds mips by halving.
 * DXT pictures are decompressed only when a piece needs converted pixels. RefillGraphFromImage and
 * ReloadGraphRegion also record where the graph's contents came from.
 */
#include "graphics/draw_state.h"
#include "graphics/screen_state_internal.h"
#include "graphics/draw_state_internal.h"
#include "graphics/graph.h"
#include "graphics/screen_state.h"
#include "graphics/vertex_batch.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "image/color_format.h"
#include "image/dxt_decompress.h"
#include "image/image_size.h"
#include "image/loaded_image.h"
#include "image/pixel_convert.h"
#include "platform/win32_gdi.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
// A picture record over a GDI bitmap's bits, rows in memory order with the first on top (a
// top-down DIB section), each row rounded up to 4 bytes.
bool ImageFromBitmap(HBITMAP bitmap, const ColorFormat* format, LoadedImage* out) {
    // Fails for handles that are not DIB sections (no bmBits) or are empty. The pixel layout comes
    // from the caller, not from the bitmap. The pitch is rounded up to 4 bytes: width 33 at 24
    // bits gives (792 + 31) / 32 * 4 = 100 bytes.
    BITMAP bm;
    if (!bitmap || !format || GetObjectA(bitmap, (int)sizeof bm, &bm) == 0 || !bm.bmBits || bm.bmWidth < 1 ||
        bm.bmHeight < 1)
        return false;
    std::memset(out, 0, sizeof *out);
    out->colorFormat = *format;
    out->width = (uint32_t)bm.bmWidth;
    out->height = (uint32_t)bm.bmHeight;
    out->pitch = (uint32_t)((((int64_t)bm.bmWidth * bm.bmBitsPixel + 31) / 32) * 4);
    out->pixels = bm.bmBits;
    return true;
}

// The right and bottom edges are compared in 64 bits against the unsigned size, so large sizes
// cannot wrap.
bool RectInside(const RECT& r, const LoadedImage* image) {
    return r.left >= 0 && r.top >= 0 && (int64_t)r.right <= (int64_t)image->width &&
           (int64_t)r.bottom <= (int64_t)image->height;
}

// The colour picture as plain pixels: a DXT picture is decompressed into a private copy the first
// time a piece needs converted pixels, so the caller's picture stays as it was.
class PlainPicture {
  public:
    explicit PlainPicture(const LoadedImage* image) : image_(image) {}
    ~PlainPicture() {
        if (copy_.pixels) FreeLoadedImage(&copy_);
    }
    PlainPicture(const PlainPicture&) = delete;
    PlainPicture& operator=(const PlainPicture&) = delete;
    // Null when the copy cannot be made.
    const LoadedImage* Get() {
        // Uncompressed pictures are returned as they are, without copying.
        if (image_->colorFormat.dxtCode == 0) return image_;
        if (copy_.pixels) return &copy_;
        // Only level 0 is copied, and mipCount is cleared to match. A failure leaves copy_.pixels
        // null, so a later Get tries again.
        uint64_t bytes = DxtLevelBytes(image_->width, image_->height, image_->colorFormat.dxtCode);
        if (!image_->pixels || !FitsImageBuffer(bytes)) return nullptr;
        copy_ = *image_;
        copy_.pixels = TRACKED_ALLOC((uint32_t)bytes);
        if (!copy_.pixels) return nullptr;
        std::memcpy(copy_.pixels, image_->pixels, (size_t)bytes);
        copy_.mipCount = 0;
        if (DecompressDxtImage(&copy_) != 0) {
            FreeTrackedMemory(copy_.pixels);
            copy_.pixels = nullptr;
            return nullptr;
        }
        return &copy_;
    }

  private:
    const LoadedImage* image_;
    LoadedImage copy_{};
};

// The colour picture and the alpha picture (or null) as plain pixels.
struct PlainPair {
    PlainPicture color;
    PlainPicture alpha;
    bool hasAlpha;
    PlainPair(const LoadedImage* image, const LoadedImage* alphaImage)
        : color(image), alpha(alphaImage ? alphaImage : image), hasAlpha(alphaImage != nullptr) {}
    bool Get(const LoadedImage** image, const LoadedImage** alphaImage) {
        *image = color.Get();
        *alphaImage = hasAlpha ? alpha.Get() : nullptr;
        // True only when the colour picture and, if there is one, the alpha picture are both
        // available as plain pixels.
        return *image && (!hasAlpha || *alphaImage);
    }
};

struct Conversion {
    const ColorFormat* format; // the texture's pixel layout
    // Set only when colour keying is asked for, the texture has an alpha mask, and there is no
    // separate alpha picture.
    int keyToAlpha;
    uint32_t key;
    int redToAlpha;
};

// Converts the src rectangle of the picture into dst starting at dst's origin.
void ConvertPart(void* dst, int dstPitch, const Conversion& c, const LoadedImage* image,
                 const LoadedImage* alpha, const RECT& src) {
    ConvertPixelRect(dst, dstPitch, c.format, image->pixels, (int)image->pitch, &image->colorFormat,
                     alpha ? alpha->pixels : nullptr, alpha ? (int)alpha->pitch : 0,
                     alpha ? &alpha->colorFormat : nullptr, 0, 0, &src, 0, c.keyToAlpha, c.key, 0, 0,
                     c.redToAlpha, 0, 0);
}

// 1 for n of 1 or less. For example, 300 gives 512.
int Pow2AtLeast(int n) {
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Bytes of mip level `level` of a picture as a loader lays the levels out one after another.
uint64_t PictureLevelBytes(const LoadedImage* image, int level) {
    // Each side halves per level but never drops below 1. Level 0 of an uncompressed picture uses
    // the stored pitch, including padding, and later levels are tightly packed: a 256x64 picture
    // at 4 bytes per pixel has level 3 of 32 * 8 * 4 = 1024 bytes.
    uint32_t w = std::max(1u, image->width >> level), h = std::max(1u, image->height >> level);
    if (image->colorFormat.dxtCode) return DxtLevelBytes(w, h, image->colorFormat.dxtCode);
    if (level == 0) return (uint64_t)image->pitch * image->height;
    return (uint64_t)image->colorFormat.bytesPerPixel * w * h;
}

// Copies `levels` stored levels of the picture unchanged into the texture. The picture covers the
// texture exactly and has the texture's layout.
int CopyStoredLevels(IDirect3DTexture9* texture, int levels, const LoadedImage* image, uint64_t available) {
    const uint8_t* data = static_cast<const uint8_t*>(image->pixels);
    uint64_t offset = 0;
    uint32_t dxt = image->colorFormat.dxtCode;
    for (int level = 0; level < levels; ++level) {
        uint32_t w = std::max(1u, image->width >> level), h = std::max(1u, image->height >> level);
        uint64_t bytes = PictureLevelBytes(image, level);
        // Stops without error when the picture's data runs out. Levels already written stay, and
        // it returns 0.
        if (offset + bytes > available) break;
        // For DXT, rows are rows of blocks and a row's bytes are its blocks times the block size.
        uint32_t rows = dxt ? DxtBlocksAcross(h) : h;
        uint64_t rowBytes = dxt ? (uint64_t)DxtBlocksAcross(w) * DxtBlockBytes(dxt)
                                : (uint64_t)image->colorFormat.bytesPerPixel * w;
        // Only uncompressed level 0 has the stored pitch. Every other level is read at its packed
        // row size.
        uint64_t srcPitch = level == 0 && !dxt ? image->pitch : rowBytes;
        D3DLOCKED_RECT lr;
        if (texture->LockRect((UINT)level, &lr, nullptr, 0) != D3D_OK) {
            AppendLogText(levels > 1 ? "ミップマップテクスチャのロックに失敗しました\n"
                                     : "テクスチャのロックに失敗しました\n");
            return -1;
        }
        for (uint32_t y = 0; y < rows; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + (size_t)y * lr.Pitch, data + offset + y * srcPitch,
                        (size_t)std::min<uint64_t>(rowBytes, (uint64_t)lr.Pitch));
        texture->UnlockRect((UINT)level);
        offset += bytes;
    }
    return 0;
}

// Builds the levels of one part from the picture: level 0 converted, each further level halved from
// the one before, every level written into the part's rectangle shifted down to that level.
int BuildLevels(IDirect3DTexture9* texture, int levels, const RECT& texRect, const Conversion& c,
                const LoadedImage* image, const LoadedImage* alpha, const RECT& src) {
    // One allocation holds two power-of-two buffers that take turns: level n is written from
    // buffer n & 1 after being halved from the other. A 300x200 part at 4 bytes per pixel gives W
    // = 512, H = 256 and 524288 bytes per half.
    int partW = texRect.right - texRect.left, partH = texRect.bottom - texRect.top;
    int W = Pow2AtLeast(partW), H = Pow2AtLeast(partH);
    int bpp = c.format->bytesPerPixel;
    uint64_t half = (uint64_t)bpp * W * H;
    // The doubled size is checked before it is cast to 32 bits for the allocation.
    if (!FitsImageBuffer(2 * half)) return -1;
    auto* block = static_cast<uint8_t*>(TRACKED_ALLOC_ZEROED((uint32_t)(2 * half)));
    if (!block) {
        AppendLogText("テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
        return -1;
    }
    uint8_t* halves[2] = {block, block + half};
    int pitch = bpp * W;
    ConvertPart(halves[0], pitch, c, image, alpha, src);
    int w = W, h = H;
    for (int level = 0; level < levels; ++level) {
        uint8_t* cur = halves[level & 1];
        if (level > 0) {
            // Halves the w x h image in the previous buffer, then w and h become the valid size of
            // the current one.
            HalveImageBoxFilter(c.format, cur, pitch, halves[(level - 1) & 1], pitch, 0, 0, 0, 0, w, h);
            w = std::max(1, w / 2), h = std::max(1, h / 2);
        }
        D3DSURFACE_DESC desc;
        // A level the texture lacks ends the loop, and the function returns 0 with the levels
        // written so far.
        if (texture->GetLevelDesc((UINT)level, &desc) != D3D_OK) break;
        // The part's rectangle shifted down to this level, kept at least one pixel and cut to the
        // level's size. For example, (256,0,300,200) at level 3 becomes (32,0,37,25).
        RECT r = {texRect.left >> level, texRect.top >> level, texRect.right >> level,
                  texRect.bottom >> level};
        if (r.right <= r.left) r.right = r.left + 1;
        if (r.bottom <= r.top) r.bottom = r.top + 1;
        r.right = std::min<LONG>(r.right, (LONG)desc.Width);
        r.bottom = std::min<LONG>(r.bottom, (LONG)desc.Height);
        if (r.left >= r.right || r.top >= r.bottom) continue;
        D3DLOCKED_RECT lr;
        if (texture->LockRect((UINT)level, &lr, &r, 0) != D3D_OK) {
            FreeTrackedMemory(block);
            AppendLogText("ミップマップテクスチャのロックに失敗しました\n");
            return -1;
        }
        // Copies no more than both the locked rectangle and the valid area of the buffer.
        int copyW = std::min<int>(r.right - r.left, w), copyH = std::min<int>(r.bottom - r.top, h);
        for (int y = 0; y < copyH; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + (size_t)y * lr.Pitch, cur + (size_t)y * pitch,
                        (size_t)copyW * bpp);
        texture->UnlockRect((UINT)level);
    }
    FreeTrackedMemory(block);
    return 0;
}

// Compressed layouts match only by DXT code. Uncompressed ones need the same pixel size and all
// four channel masks.
bool SameLayout(const ColorFormat& a, const ColorFormat& b) {
    if (a.dxtCode || b.dxtCode) return a.dxtCode == b.dxtCode;
    return a.bytesPerPixel == b.bytesPerPixel && a.redMask == b.redMask && a.greenMask == b.greenMask &&
           a.blueMask == b.blueMask && a.alphaMask == b.alphaMask;
}

// One part of a non-drawable texture: stored data copied as it is when it matches, else converted.
int FillTexturePart(GraphStore* store, TexturePiece* piece, D3DFORMAT d3dFormat, const RECT& texRect,
                    const RECT& src, const Conversion& c, const LoadedImage* image, PlainPair& plain) {
    IDirect3DTexture9* texture = piece->texture;
    if (!texture) {
        AppendLogText("テクスチャのロックに失敗しました\n");
        return -1;
    }
    int texDxt = D3DFormatDxtCode(d3dFormat);
    // A store mip count below 1 means a single level.
    int levels = store->mipCount < 1 ? 1 : store->mipCount;
    // Stored data fits only a texture that the picture covers exactly, from its origin.
    bool whole = texRect.left == 0 && texRect.top == 0 && texRect.right == piece->textureWidth &&
                 texRect.bottom == piece->textureHeight && src.left == 0 && src.top == 0 &&
                 image->width == (uint32_t)piece->textureWidth &&
                 image->height == (uint32_t)piece->textureHeight;
    uint64_t available = 0;
    // The bytes the picture holds across its stored levels, counting at least level 0, which
    // limits CopyStoredLevels.
    for (int level = 0; level < std::max<int>(1, (int)image->mipCount); ++level)
        available += PictureLevelBytes(image, level);
    const ColorFormat* texLayout = texDxt ? nullptr : GetD3DFormatColorFormat(d3dFormat);
    bool sameLayout =
        texDxt ? (int)image->colorFormat.dxtCode == texDxt
               : texLayout && image->colorFormat.dxtCode == 0 && SameLayout(image->colorFormat, *texLayout);
    // With one level, only a whole DXT picture of the texture's DXT code is copied directly.
    // Uncompressed textures are always converted, even when the layouts match.
    if (levels < 2) {
        if (whole && texDxt && (int)image->colorFormat.dxtCode == texDxt)
            return CopyStoredLevels(texture, 1, image, available);
        if (texDxt) {
            AppendLogText("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
            // Returns 0: nothing is written, but this does not count as a failure.
            return 0;
        }
        D3DLOCKED_RECT lr;
        if (texture->LockRect(0, &lr, &texRect, 0) != D3D_OK) {
            AppendLogText("テクスチャのロックに失敗しました\n");
            return -1;
        }
        const LoadedImage *pixels, *alpha;
        // The lock is released before returning, so the texture is not left locked.
        if (!plain.Get(&pixels, &alpha)) {
            texture->UnlockRect(0);
            AppendLogText("標準イメージ用のメモリ確保に失敗しました\n");
            return -1;
        }
        ConvertPart(lr.pBits, lr.Pitch, c, pixels, alpha, src);
        texture->UnlockRect(0);
        return 0;
    }
    // Copying needs a whole picture, at least as many stored levels as the texture has, and the
    // same layout. Otherwise the levels are rebuilt from level 0.
    if (whole && (int)image->mipCount >= levels && sameLayout)
        return CopyStoredLevels(texture, levels, image, available);
    if (texDxt) {
        AppendLogText("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
        return 0;
    }
    const LoadedImage *pixels, *alpha;
    if (!plain.Get(&pixels, &alpha)) {
        AppendLogText("標準イメージ用のメモリ確保に失敗しました\n");
        return -1;
    }
    return BuildLevels(texture, levels, texRect, c, pixels, alpha, src);
}

int TransferToTextures(GraphRecord* rec, const RECT& srcRect, int destX, int destY, const LoadedImage* image,
                       const LoadedImage* alpha, int redToAlpha, int keyFlag, int storeCoordinates) {
    IDirect3DDevice9* device = g_graphicsDevice.device;
    if (!device) return -1;
    GraphStore* store = rec->store;
    // The store's format index selects an entry of the table that ChooseTextureFormats filled.
    D3DFORMAT d3dFormat = g_graphicsDevice.textureFormats[store->formatIndex];
    int texDxt = D3DFormatDxtCode(d3dFormat);
    // A DXT texture's pixel layout comes from its table index, because that D3D format has no
    // direct layout.
    const ColorFormat* texFormat =
        texDxt ? GetTextureFormatColorFormat(store->formatIndex) : GetD3DFormatColorFormat(d3dFormat);
    if (!texFormat) return -1;
    Conversion conv{texFormat, keyFlag && texFormat->alphaMask != 0 && !alpha ? 1 : 0,
                    store->transparentColor, redToAlpha};
    int w = srcRect.right - srcRect.left, h = srcRect.bottom - srcRect.top;
    PlainPair plain(image, alpha);

    IDirect3DSurface9* staging = nullptr;
    // Render-target stores are filled through one system-memory surface the size of the source
    // rectangle, converted once and then copied to each piece with UpdateSurface.
    if (store->renderTarget) {
        const LoadedImage *pixels, *plainAlpha;
        if (!plain.Get(&pixels, &plainAlpha)) {
            AppendLogText("標準イメージ用のメモリ確保に失敗しました\n");
            return -1;
        }
        if (device->CreateOffscreenPlainSurface((UINT)w, (UINT)h, d3dFormat, D3DPOOL_SYSTEMMEM, &staging,
                                                nullptr) != D3D_OK ||
            !staging) {
            AppendLogText("画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
            return -1;
        }
        D3DLOCKED_RECT lr;
        if (staging->LockRect(&lr, nullptr, D3DLOCK_DISCARD) != D3D_OK) {
            staging->Release();
            AppendLogText("テクスチャのロックに失敗しました\n");
            return -1;
        }
        // The staging surface holds the source rectangle from its own origin.
        ConvertPart(lr.pBits, lr.Pitch, conv, pixels, plainAlpha, srcRect);
        staging->UnlockRect();
    }

    // In store coordinates every piece of the store is addressed, as a graph covering the whole image.
    std::vector<PieceDrawInfo> storeParts;
    const PieceDrawInfo* parts = rec->pieces;
    int partCount = rec->pieceCount;
    // Synthetic parts have srcX and srcY zero, so the texture rectangle is the destination minus
    // the piece origin. For a piece at (256,0) that is 256 wide, with destX 200 and w 100: x0 =
    // 256 and x1 = 300, the texture columns are 0 to 44, and the source columns start 56 past
    // srcRect.left.
    if (storeCoordinates) {
        storeParts.resize((size_t)store->pieceCount);
        for (int i = 0; i < store->pieceCount; ++i) {
            TexturePiece& p = store->pieces[i];
            storeParts[i] = PieceDrawInfo{};
            storeParts[i].destX = p.x, storeParts[i].destY = p.y;
            storeParts[i].width = p.width, storeParts[i].height = p.height;
            storeParts[i].piece = &p;
        }
        parts = storeParts.data();
        partCount = store->pieceCount;
    }
    int result = 0;
    // Stops at the first part that fails.
    for (int i = 0; i < partCount && result == 0; ++i) {
        const PieceDrawInfo& d = parts[i];
        int x0 = std::max(destX, d.destX), y0 = std::max(destY, d.destY);
        int x1 = std::min(destX + w, d.destX + d.width), y1 = std::min(destY + h, d.destY + d.height);
        if (x0 >= x1 || y0 >= y1) continue;
        RECT texRect = {x0 + d.srcX - d.destX, y0 + d.srcY - d.destY, x1 + d.srcX - d.destX,
                        y1 + d.srcY - d.destY};
        if (staging) {
            // The part's rectangle relative to the staging surface's origin.
            RECT part = {x0 - destX, y0 - destY, x1 - destX, y1 - destY};
            POINT at = {texRect.left, texRect.top};
            if (!d.piece->surface || device->UpdateSurface(staging, &part, d.piece->surface, &at) != D3D_OK) {
                AppendLogText("描画可能テクスチャへの画像の転送に失敗しました\n");
                result = -1;
            }
            continue;
        }
        RECT src = {x0 - destX + srcRect.left, y0 - destY + srcRect.top, x1 - destX + srcRect.left,
                    y1 - destY + srcRect.top};
        result = FillTexturePart(store, d.piece, d3dFormat, texRect, src, conv, image, plain);
    }
    if (staging) staging->Release();
    return result;
}

int TransferToMemory(GraphRecord* rec, const RECT& srcRect, int destX, int destY, const LoadedImage* image,
                     const LoadedImage* alpha, int keyFlag, int storeCoordinates) {
    GraphStore* store = rec->store;
    int w = srcRect.right - srcRect.left, h = srcRect.bottom - srcRect.top;
    // Store coordinates are limited by the whole store, and graph coordinates by the graph, which
    // is then offset by its place in the store.
    int limitW = storeCoordinates ? store->width : rec->width;
    int limitH = storeCoordinates ? store->height : rec->height;
    // Clips the width and height to the space left: a limit of 640 with destX 600 and w 100 gives
    // w 40. A negative destination returns -1.
    if (w > limitW - destX) w = limitW - destX;
    if (h > limitH - destY) h = limitH - destY;
    if (w < 1 || h < 1 || destX < 0 || destY < 0) return -1;
    int dx = storeCoordinates ? destX : rec->x + destX;
    int dy = storeCoordinates ? destY : rec->y + destY;
    ConvertLoadedImageToMemImg(image, alpha, &store->image, srcRect.left, srcRect.top, w, h, dx, dy, keyFlag);
    MemImgBase* base = store->image.base;
    const ColorFormat* f = PickMemImgColorFormat(store->bitDepth != 16 ? 1 : 0, store->hasAlpha, 0);
    // For palettised 8-bit stores, finds the palette index of the draw state's transparent colour.
    // The colour's three low bytes are taken high to low and encoded with alpha 255.
    if (store->eightBit && base && base->hasPalette && base->palette && f) {
        uint32_t c = g_drawState.transparentColor;
        uint32_t key = EncodeColorToPixel(f, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255);
        uint32_t found = 0;
        for (int i = 0; i < 256; ++i) {
            uint32_t entry;
            // Colour type 1 has 4-byte entries compared on their low 24 bits. Other types have
            // 2-byte entries compared exactly.
            if (base->colorType == 1) {
                std::memcpy(&entry, base->palette + i * 4, 4);
                if ((entry & 0xFFFFFF) == (key & 0xFFFFFF)) {
                    found = (uint32_t)i;
                    break;
                }
            } else {
                uint16_t e16;
                std::memcpy(&e16, base->palette + i * 2, 2);
                if (e16 == (uint16_t)key) {
                    found = (uint32_t)i;
                    break;
                }
            }
        }
        // With no matching entry this stays 0, the first palette index.
        base->transparentColor = found;
    }
    return 0;
}
} // namespace

int TransferImageToGraph(GraphHandle graph, const ColorFormat* bitmapFormat, HBITMAP colorBitmap,
                         HBITMAP alphaBitmap, const RECT* srcRect, int destX, int destY, int bitmapMode,
                         const LoadedImage* image, const LoadedImage* alpha, int redToAlpha, int keyFlag,
                         int storeCoordinates) {
    if (!g_screenState.started) return -1;
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec || !rec->store || !srcRect) return -1;
    // Pending batched drawing is sent before the graph's contents change.
    FlushVertexBatch();
    int w = srcRect->right - srcRect->left, h = srcRect->bottom - srcRect->top;
    // An empty or inverted rectangle succeeds without doing anything.
    if (w < 1 || h < 1) return 0;
    LoadedImage bitmapImage, bitmapAlpha;
    if (bitmapMode) {
        if (!ImageFromBitmap(colorBitmap, bitmapFormat, &bitmapImage)) return -1;
        image = &bitmapImage;
        // The alpha bitmap is optional. If it cannot be wrapped, the transfer goes on without
        // alpha.
        alpha =
            alphaBitmap && ImageFromBitmap(alphaBitmap, bitmapFormat, &bitmapAlpha) ? &bitmapAlpha : nullptr;
    }
    if (!image || !image->pixels) return -1;
    // The source rectangle must lie inside the picture (a picture may have changed on disk).
    if (!RectInside(*srcRect, image) || (alpha && (!alpha->pixels || !RectInside(*srcRect, alpha))))
        return -1;
    if (rec->store->storeKind == GraphStore_Memory)
        return TransferToMemory(rec, *srcRect, destX, destY, image, alpha, keyFlag, storeCoordinates);
    return TransferToTextures(rec, *srcRect, destX, destY, image, alpha, redToAlpha, keyFlag,
                              storeCoordinates);
}

int RefillGraphFromImage(const ColorFormat* bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap,
                         const char* fileName, int bitmapMode, const LoadedImage* image,
                         const LoadedImage* alpha, const RECT* srcRect, int destX, int destY,
                         GraphHandle graph, int mirror) {
    if (!g_screenState.started) return -1;
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    SetGraphFileName(graph, fileName, -1);
    // Records where the graph's origin falls in the source, and the mirror flag, together with the
    // file name.
    rec->reloadX = srcRect->left - destX;
    rec->reloadY = srcRect->top - destY;
    rec->reloadMirror = mirror;
    // Red-to-alpha follows the store's blend-image flag, and colour keying is on unless the draw
    // state disables it. The transfer is always in graph coordinates.
    int redToAlpha = rec->store ? rec->store->blendImage : 0;
    int keyFlag = g_drawState.noColorKey ? 0 : 1;
    return TransferImageToGraph(graph, bitmapFormat, colorBitmap, alphaBitmap, srcRect, destX, destY,
                                bitmapMode, image, alpha, redToAlpha, keyFlag, 0);
}

int ReloadGraphRegion(const ColorFormat* bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap,
                      const char* fileName, int bitmapMode, const LoadedImage* image,
                      const LoadedImage* alpha, int x, int y, GraphHandle graph, int mirror) {
    if (!g_screenState.started) return -1;
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    // A source rectangle of the graph's size at (x, y), placed at the graph's origin. For example,
    // x = 32 and y = 0 with a 64x64 graph gives (32,0,96,64) and reload offsets 32 and 0.
    RECT src = {x, y, x + rec->width, y + rec->height};
    return RefillGraphFromImage(bitmapFormat, colorBitmap, alphaBitmap, fileName, bitmapMode, image, alpha,
                                &src, 0, 0, graph, mirror);
}
