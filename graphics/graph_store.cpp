/*
 * Creates the pixel store behind a graph, either as Direct3D textures or as a memory image, and
 * maps store properties to cached color formats. BuildGraphStore reads the global draw and screen
 * state to fill the store's flags. For hardware graphs it tiles width and height with
 * SplitIntoTextureSizes, then allocates the store and its pieces and calls CreateStoreTextures and
 * BuildPieceDrawInfo. Any failure releases the whole graph. Color formats are built on first
 * request and cached per table index. ReleaseAllGraphTextures and RecreateAllGraphTextures drop
 * and later rebuild the textures of every recorded graph, together with the user shader objects.
 */
#include "graphics/graph.h"
#include "graphics/screen_state_internal.h"

#include "graphics/draw_state_internal.h"
#include "graphics/draw_state.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "graphics/screen_state.h"
#include "graphics/shader_constants.h"
#include "image/color_format.h"

#include <cstring>

// When nonzero, SplitIntoTextureSizes tries to fit each axis in one texture, whatever its single
// argument says.
int g_singleTextureSwitch = 0;
// When nonzero, this replaces the device's maximum texture size as the tile limit. It also turns
// off the rule that fits a dimension narrower than the screen into one texture.
int g_maxTileSize = 0;
// Used only when BuildGraphStore gets mipLevels -1. A value of 0 gives one level, -1 gives a full
// chain down to 1x1, and any other value is used as the level count.
int g_defaultMipLevels = 0;
// Copied into blendImage for graphs that are not drawable.
int g_newGraphBlendImageFlag = 0;

namespace {
// Tiling work arrays: a store has at most 256 pieces.
constexpr int MAX_PIECES = 256;

// Bits per pixel and channel masks, passed to BuildColorFormatFromMasks.
struct FormatPreset {
    int bits;
    uint32_t r, g, b, a;
};
// Indexed by the result of GetTextureFormatIndex. After they are built, entries 6 to 10 are also
// stamped with a DXT code and a bit depth.
constexpr FormatPreset kTexturePresets[14] = {
    {16, 0xF800, 0x07E0, 0x001F, 0},          {32, 0xFF0000, 0xFF00, 0xFF, 0},
    {16, 0x0F00, 0x00F0, 0x000F, 0xF000},     {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {16, 0x7C00, 0x03E0, 0x001F, 0x8000},     {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {16, 0xF800, 0x07E0, 0x001F, 0},
    {32, 0xFF0000, 0xFF00, 0xFF, 0},          {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
};
ColorFormat g_textureFormats[14];
// Each flag is set once its entry in g_textureFormats has been built, so each format is built at
// most once.
bool g_textureFormatsBuilt[14];

struct D3DPreset {
    D3DFORMAT format;
    FormatPreset p;
};
// Searched linearly by GetD3DFormatColorFormat. Formats not listed here have no color format.
constexpr D3DPreset kD3DPresets[] = {
    {D3DFMT_R8G8B8, {24, 0xFF0000, 0xFF00, 0xFF, 0}},
    {D3DFMT_A8R8G8B8, {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
    {D3DFMT_X8R8G8B8, {32, 0xFF0000, 0xFF00, 0xFF, 0}},
    {D3DFMT_R5G6B5, {16, 0xF800, 0x07E0, 0x1F, 0}},
    {D3DFMT_X1R5G5B5, {16, 0x7C00, 0x03E0, 0x1F, 0}},
    {D3DFMT_A1R5G5B5, {16, 0x7C00, 0x03E0, 0x1F, 0x8000}},
    {D3DFMT_A4R4G4B4, {16, 0x0F00, 0xF0, 0x0F, 0xF000}},
    {D3DFMT_R3G3B2, {8, 0xE0, 0x1C, 0x03, 0}},
    {D3DFMT_A8R3G3B2, {16, 0xE0, 0x1C, 0x03, 0xFF00}},
    {D3DFMT_X4R4G4B4, {16, 0x0F00, 0xF0, 0x0F, 0}},
    {D3DFMT_A2B10G10R10, {32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000}},
    {D3DFMT_A8B8G8R8, {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}},
    {D3DFMT_X8B8G8R8, {32, 0xFF, 0xFF00, 0xFF0000, 0}},
    {D3DFMT_A2R10G10B10, {32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}},
};
constexpr int kD3DPresetCount = sizeof(kD3DPresets) / sizeof(kD3DPresets[0]);
ColorFormat g_d3dFormats[kD3DPresetCount];
bool g_d3dFormatsBuilt[kD3DPresetCount];

// A nonzero g_maxTileSize takes precedence over the device limit.
int MaxTile() {
    return g_maxTileSize != 0 ? g_maxTileSize : g_graphicsDevice.maxTextureSize;
}
} // namespace

// Splits a length n into tile sizes along one axis, writes them to out and returns their count. It
// returns -1 if the tiles would pass MAX_PIECES. With a limit of 256 and no single-texture case, n
// = 100 gives 64, 32, 8: the tiles may cover a little more than n.
int SplitIntoTextureSizes(int n, int* out, int single) {
    int max = MaxTile();
    // Any length up to 8 takes one tile of 8.
    if (n <= 8) {
        out[0] = 8;
        return 1;
    }
    // Halves the limit until it is no longer above n, stopping at 8.
    int s = max;
    while (s > 8 && s > n)
        s /= 2;
    bool one;
    // One texture is used when it is forced, or otherwise only when there is no tile override and
    // n is narrower than the screen. In both cases doubling s must still fit under the limit.
    if (g_singleTextureSwitch || single == 1)
        one = 2 * s <= max;
    else
        one = g_maxTileSize == 0 && n < g_screenState.width && 2 * s <= max;
    if (one) {
        // Here s is already at most n, so s >= n only when s equals n. Otherwise 2s covers n: n =
        // 600 with a limit of 1024 gives s = 512 and one tile of 1024.
        out[0] = s >= n ? s : 2 * s;
        return 1;
    }
    int i = 0;
    for (;;) {
        if (i >= MAX_PIECES) return -1; // too many tiles for the work arrays
        out[i] = s;
        n -= s;
        if (n < 1) break;
        // If the remainder is over three quarters of the current tile and a larger tile fits, the
        // last tile is doubled to take in the remainder. This avoids splitting further. For
        // example, with s = 256, a remainder of 200 turns the tile into 512.
        if (n > (3 * s) / 4 && s < max) {
            out[i] = 2 * s;
            break;
        }
        // Shrinks the tile to the largest halving that is not above the remainder, stopping at 8.
        while (n < s && s > 8)
            s /= 2;
        ++i;
    }
    int count = i + 1;
    // Two equal tiles at the end are merged into one double tile when it fits, so 64, 16, 16
    // becomes 64, 32.
    if (count >= 2 && out[count - 1] == out[count - 2] && 2 * out[count - 1] <= max) {
        out[count - 2] *= 2;
        --count;
    }
    return count;
}

// Maps store properties to a format index from 0 to 13. DXT codes 1 to 5 map to 6 to 10. Otherwise
// w32 adds 1 for any depth other than 16. The base index is 0 for plain, 2 for alpha and 4 for
// color key, or 11 and 13 for render targets. So a 32-bit color-keyed texture that is not a render
// target gives 5.
int GetTextureFormatIndex(const StoreProperties* p) {
    if (p->dxtCode >= 1 && p->dxtCode <= 5) return 5 + p->dxtCode;
    int w32 = p->bitDepth != 16 ? 1 : 0;
    if (!p->renderTarget) {
        if (p->hasAlpha) return 2 + w32;
        if (p->colorKey) return 4 + w32;
        return w32;
    }
    if (p->hasAlpha == 1 || p->colorKey == 1) return 13;
    return 11 + w32;
}

// Returns null when the index is out of range. The DXT entries get the code index - 5, with a bit
// depth of 4 for index 6 and 8 for indexes 7 to 10.
const ColorFormat* GetTextureFormatColorFormat(int index) {
    if (index < 0 || index >= 14) return nullptr;
    if (!g_textureFormatsBuilt[index]) {
        const FormatPreset& p = kTexturePresets[index];
        BuildColorFormatFromMasks(&g_textureFormats[index], p.bits, p.r, p.g, p.b, p.a);
        if (index >= 6 && index <= 10) {
            g_textureFormats[index].dxtCode = (uint32_t)(index - 5);
            g_textureFormats[index].bitDepth = index == 6 ? 4 : 8;
        }
        g_textureFormatsBuilt[index] = true;
    }
    return &g_textureFormats[index];
}

const ColorFormat* GetStoreColorFormat(const StoreProperties* props) {
    return GetTextureFormatColorFormat(GetTextureFormatIndex(props));
}

// No DXT code is set, and the drawable argument fills the renderTarget field.
const ColorFormat* GetGraphColorFormat(uint8_t alpha, uint8_t colorKey, int is32Bit, uint8_t drawable) {
    StoreProperties p{0, (uint8_t)(is32Bit ? 32 : 16), drawable, alpha, colorKey};
    return GetStoreColorFormat(&p);
}

// Returns null for any format not listed in kD3DPresets.
const ColorFormat* GetD3DFormatColorFormat(D3DFORMAT format) {
    for (int i = 0; i < kD3DPresetCount; ++i) {
        if (kD3DPresets[i].format != format) continue;
        if (!g_d3dFormatsBuilt[i]) {
            const FormatPreset& p = kD3DPresets[i].p;
            BuildColorFormatFromMasks(&g_d3dFormats[i], p.bits, p.r, p.g, p.b, p.a);
            g_d3dFormatsBuilt[i] = true;
        }
        return &g_d3dFormats[i];
    }
    return nullptr;
}

// Creates a texture and its level-0 surface for each piece that has no texture yet. Pieces that
// already have one are skipped, so the function can run again after ReleaseStoreTextures. It
// returns -1 when there is no device, when the device has no format for the index, or at the first
// failure, and pieces created before that failure are kept. Memory stores return 0 at once.
int CreateStoreTextures(GraphStore* store) {
    IDirect3DDevice9* device = g_graphicsDevice.device;
    if (!device) return -1;
    if (store->storeKind == GraphStore_Memory) return 0;
    // The device's table maps each of the 14 format indexes to a device format, and 0 means that
    // format is not available.
    D3DFORMAT format = store->formatIndex >= 0 && store->formatIndex < 14
                           ? g_graphicsDevice.textureFormats[store->formatIndex]
                           : (D3DFORMAT)0;
    if (format == 0) {
        AppendLogText("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    bool drawable = store->renderTarget != 0;
    // A render target only ever receives level 0: no chain of levels that nothing would fill.
    UINT levels = drawable && store->mipCount < 1 ? 1 : (UINT)store->mipCount;
    // Compressed data is checked both by index and by the actual device format, and those textures
    // skip the row-based clear below.
    bool dxtIndex = store->formatIndex >= 6 && store->formatIndex <= 10;
    bool dxtFormat = D3DFormatDxtCode(format) != 0;
    for (int i = 0; i < store->pieceCount; ++i) {
        TexturePiece& p = store->pieces[i];
        if (p.texture) continue;
        IDirect3DTexture9* texture = nullptr;
        if (device->CreateTexture((UINT)p.textureWidth, (UINT)p.textureHeight, levels,
                                  drawable ? D3DUSAGE_RENDERTARGET : 0, format,
                                  store->defaultPool ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &texture,
                                  nullptr) != D3D_OK ||
            !texture) {
            AppendLogText("テクスチャの作成に失敗しました\n");
            return -1;
        }
        p.texture = texture;
        // If this fails, the texture is left in p.texture, where ReleaseStoreTextures or
        // ReleaseGraph releases it.
        if (texture->GetSurfaceLevel(0, &p.surface) != D3D_OK || !p.surface) {
            p.surface = nullptr;
            AppendLogText("テクスチャのサーフェスアドレスの取得に失敗しました\n");
            return -1;
        }
        // Render targets are filled with zero. Managed, uncompressed textures are cleared one
        // level at a time. Default-pool textures that are not render targets are left as created.
        if (drawable) {
            device->ColorFill(p.surface, nullptr, 0);
        } else if (!store->defaultPool && !dxtIndex && !dxtFormat) {
            DWORD count = texture->GetLevelCount();
            for (DWORD level = 0; level < count; ++level) {
                D3DSURFACE_DESC desc;
                D3DLOCKED_RECT lr;
                // A level whose description or lock fails is skipped without logging.
                if (texture->GetLevelDesc(level, &desc) != D3D_OK) continue;
                if (texture->LockRect(level, &lr, nullptr, 0) != D3D_OK) continue;
                std::memset(lr.pBits, 0, (size_t)lr.Pitch * desc.Height);
                texture->UnlockRect(level);
            }
        }
    }
    return 0;
}

// Releases the surface and texture of each piece but keeps the piece layout, so that
// CreateStoreTextures can rebuild them. spareTexture is left untouched.
int ReleaseStoreTextures(GraphStore* store) {
    if (!store || store->storeKind != GraphStore_Texture) return 0;
    for (int i = 0; i < store->pieceCount; ++i) {
        TexturePiece& p = store->pieces[i];
        if (p.surface) p.surface->Release();
        if (p.texture) p.texture->Release();
        p.surface = nullptr;
        p.texture = nullptr;
    }
    return 0;
}

// A store shared by region graphs is visited once for each record. Visits after the first find
// null pointers and release nothing.
int ReleaseAllGraphTextures() {
    for (int i = 0; i < g_graphTable.highWater; ++i)
        if (GraphRecord* rec = GraphRecordAt(i)) ReleaseStoreTextures(rec->store);
    ReleaseUserShaderObjects();
    return 0;
}

// On repeat visits to a shared store, CreateStoreTextures skips pieces that already have their
// textures.
int RecreateAllGraphTextures() {
    for (int i = 0; i < g_graphTable.highWater; ++i)
        if (GraphRecord* rec = GraphRecordAt(i))
            if (rec->store) CreateStoreTextures(rec->store);
    RecreateUserShaderObjects();
    return 0;
}

// Returns -1 on any failure, after ReleaseGraph has already freed the handle.
int BuildGraphStore(GraphHandle graph, int width, int height, int alpha, int eightBit, int dxtCode,
                    int mipLevels) {
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    const DrawState& ds = g_drawState;
    GraphStore props{};
    props.isTexture = (uint8_t)g_screenState.hardware;
    props.defaultPool = (uint8_t)ds.newGraphDefaultPool;
    props.dxtCode = (uint8_t)dxtCode;
    if (mipLevels != -1) {
        props.mipLevels = (uint8_t)mipLevels;
    } else if (g_defaultMipLevels == 0) {
        props.mipLevels = 1;
    } else if (g_defaultMipLevels == -1) {
        // This builds a full chain: 100x40 halves down to 1x1 in six steps, which gives 7 levels.
        int levels = 1, w = width, h = height;
        while (w > 1 || h > 1) {
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
            ++levels;
        }
        props.mipLevels = (uint8_t)levels;
    } else {
        props.mipLevels = (uint8_t)g_defaultMipLevels;
    }
    // A drawable graph is forced into a default-pool render target with no key, DXT or mips.
    // CreateStoreTextures later turns the 0 mip levels into 1.
    if (ds.newGraphDrawable == 1) {
        props.hasAlpha = (uint8_t)ds.newDrawableAlpha;
        props.renderTarget = 1;
        props.colorKey = 0;
        props.blendImage = 0;
        props.defaultPool = 1;
        props.dxtCode = 0;
        props.mipLevels = 0;
    } else {
        props.hasAlpha = (uint8_t)alpha;
        props.colorKey = (uint8_t)ds.newGraphColorKey;
        props.blendImage = (uint8_t)g_newGraphBlendImageFlag;
        props.renderTarget = 0;
    }

    int columns[MAX_PIECES], rows[MAX_PIECES];
    int pieceCount = 0;
    int pieceX[MAX_PIECES], pieceY[MAX_PIECES], pieceW[MAX_PIECES], pieceH[MAX_PIECES];
    if (g_screenState.hardware) {
        // The bit depth is the explicit new-graph depth if set. Otherwise it is 32 when alpha is
        // 1, and the screen depth in all other cases.
        props.bitDepth =
            (uint8_t)(ds.newGraphBitDepth ? ds.newGraphBitDepth : (alpha == 1 ? 32 : g_screenState.bits));
        props.storeKind = GraphStore_Texture;
        if (props.hasAlpha) props.colorKey = 0;
        if (props.blendImage)
            props.bitDepth = 32, props.hasAlpha = 1, props.renderTarget = 0, props.colorKey = 0;
        // Blend images and render targets ask SplitIntoTextureSizes to fit each axis in a single
        // texture.
        int single = (props.blendImage || props.renderTarget) ? 1 : 0;
        int nc = SplitIntoTextureSizes(width, columns, single);
        int nr = SplitIntoTextureSizes(height, rows, single);
        // The product is computed in 64 bits. A failed split (-1) or a grid of more than
        // MAX_PIECES is rejected before the work arrays fill up.
        if (nc < 1 || nr < 1 || (int64_t)nc * nr > MAX_PIECES) {
            AppendLogText("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
            ReleaseGraph(graph);
            return -1;
        }
        int y = 0;
        // Lays pieces out row by row at running offsets. The last column or row may reach past the
        // image.
        for (int r = 0; r < nr; ++r) {
            int x = 0;
            for (int c = 0; c < nc; ++c) {
                pieceX[pieceCount] = x, pieceY[pieceCount] = y;
                pieceW[pieceCount] = columns[c], pieceH[pieceCount] = rows[r];
                ++pieceCount;
                x += columns[c];
            }
            y += rows[r];
        }
        // On devices that only take square textures, each non-square piece is cut to its shorter
        // side, and extra squares are appended along the longer side. A 64x16 piece becomes four
        // 16x16 pieces at x offsets 0, 16, 32 and 48.
        if (g_graphicsDevice.squareOnly) {
            int first = pieceCount;
            for (int i = 0; i < first; ++i) {
                int w = pieceW[i], h = pieceH[i];
                if (w == h) continue;
                int side = w < h ? w : h;
                pieceW[i] = pieceH[i] = side;
                for (int off = side; off < (w > h ? w : h); off += side) {
                    if (pieceCount >= MAX_PIECES) {
                        AppendLogText("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
                        ReleaseGraph(graph);
                        return -1;
                    }
                    pieceX[pieceCount] = pieceX[i] + (w > h ? off : 0);
                    pieceY[pieceCount] = pieceY[i] + (w > h ? 0 : off);
                    pieceW[pieceCount] = pieceH[pieceCount] = side;
                    ++pieceCount;
                }
            }
        }
    } else {
        props.bitDepth = (uint8_t)(ds.newGraphBitDepth ? ds.newGraphBitDepth : g_screenState.bits);
        props.eightBit = (uint8_t)eightBit;
        props.storeKind = GraphStore_Memory;
        props.defaultPool = 0;
        // Memory graphs are treated as render targets unless they are blend images.
        props.renderTarget = props.blendImage ? 0 : 1;
        props.mipLevels = 0;
        props.colorKey = 0;
        props.dxtCode = 0;
    }

    auto* store = (GraphStore*)TRACKED_ALLOC_ZEROED(sizeof(GraphStore));
    TexturePiece* pieces = nullptr;
    if (store && props.storeKind == GraphStore_Texture) {
        // The piece array has one zeroed entry per laid-out piece.
        pieces = (TexturePiece*)TRACKED_ALLOC_ZEROED((uint32_t)(sizeof(TexturePiece) * pieceCount));
        if (!pieces) {
            FreeTrackedMemory(store);
            store = nullptr;
        }
    }
    if (!store) {
        AppendLogText("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        ReleaseGraph(graph);
        return -1;
    }
    *store = props;
    store->transparentColor = ds.transparentColor;
    // Region graphs add references to this store, and ReleaseGraph frees it when the count reaches
    // 0.
    store->refs = 1;
    store->width = width;
    store->height = height;
    rec->store = store;
    rec->x = rec->y = 0;
    rec->width = width;
    rec->height = height;

    int failed = 0;
    if (store->storeKind == GraphStore_Texture) {
        StoreProperties sp{store->dxtCode, store->bitDepth, store->renderTarget, store->hasAlpha,
                           store->colorKey};
        store->formatIndex = GetTextureFormatIndex(&sp);
        store->mipCount = store->mipLevels;
        store->pieces = pieces;
        store->pieceCount = pieceCount;
        for (int i = 0; i < pieceCount; ++i) {
            TexturePiece& p = pieces[i];
            p.x = pieceX[i], p.y = pieceY[i];
            // The visible size is clipped to the image, while the texture keeps the full tile
            // size. With tiles 64, 32, 8 for a width of 100, the last piece is 4 wide in an 8-wide
            // texture.
            p.width = width - p.x < pieceW[i] ? width - p.x : pieceW[i];
            p.height = height - p.y < pieceH[i] ? height - p.y : pieceH[i];
            p.textureWidth = pieceW[i], p.textureHeight = pieceH[i];
        }
        if (CreateStoreTextures(store) != 0) failed = 1;
    } else if (store->blendImage) {
        if (SetUpMemImg(&store->image, width, height, -1, 0, 2, 0, 0, 0, nullptr) != 0) {
            AppendLogText("ブレンド画像用メモリイメージの作成に失敗しました\n");
            failed = 1;
        }
    } else {
        int is32 = store->bitDepth != 16 ? 1 : 0;
        // Memory stores use indexes 15 to 18, which lie beyond the 14 texture entries: 15 or 17
        // for 16 or 32 bits, plus 1 with alpha.
        store->formatIndex = (is32 ? 17 : 15) + (store->hasAlpha ? 1 : 0);
        // Eight-bit images take 0xFFFF as their key. Other images encode the transparent color,
        // read as red, green and blue from the high byte to the low byte, into the memory image
        // format. The key is 0 if no format is found.
        uint32_t key = 0xFFFF;
        if (!store->eightBit) {
            const ColorFormat* f = PickMemImgColorFormat(is32, store->hasAlpha, 0);
            uint32_t c = store->transparentColor;
            key = f ? EncodeColorToPixel(f, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255) : 0;
        }
        if (SetUpMemImg(&store->image, width, height, -1, key, is32, store->eightBit, store->hasAlpha, 0,
                        nullptr) != 0) {
            AppendLogText("メモリイメージの作成に失敗しました\n");
            failed = 1;
        }
    }
    // Builds the draw data for the full-size view of the new store.
    if (!failed && BuildPieceDrawInfo(graph) != 0) failed = 1;
    if (failed) {
        ReleaseGraph(graph);
        return -1;
    }
    return 0;
}
