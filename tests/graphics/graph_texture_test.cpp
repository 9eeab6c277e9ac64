// Graphs on device textures: tiling, texture creation, transfers, fills, release and re-creation.
#include "device_fixture.h"

#include "../core/log_capture.h"

#include "core/tracked_memory.h"
#include "graphics/draw_state_internal.h"
#include "graphics/graph.h"
#include "image/color_format.h"
#include "image/loaded_image.h"
#include "platform/testing_d3d9.h"
#include "core/window.h"
#include "graphics/testing_graphics.h"
#include "lifecycle/engine_lifecycle.h"
#include "graphics_fixture.h"
#include "platform/com_object.h"
#include "platform/win32_gdi.h"
#include "platform/testing_kernel.h"
#include "tests/support/device_test_setup.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Varied colours without the transparent colour.
uint32_t Pattern(int x, int y) {
    return (uint32_t)((x * 37 + y * 11) & 0xFF) << 16 | (uint32_t)((x * 5 + y * 53) & 0xFF) << 8 |
           (uint32_t)((x * 91 + y * 29 + 7) & 0xFF);
}

// A 24-bit picture, pixels given as 0xRRGGBB.
struct Picture {
    LoadedImage image{};
    Picture(int w, int h, uint32_t (*colour)(int, int)) {
        ColorFormat f;
        SetFormatR8G8B8(&f);
        EXPECT_EQ(CreateLoadedImageWithFormat(w, h, &f, &image), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t c = colour(x, y);
                WriteImagePixel(&image, x, y, (int)(c >> 16) & 255, (int)(c >> 8) & 255, (int)c & 255, 255);
            }
    }
    ~Picture() { FreeLoadedImage(&image); }
};

uint32_t Decode(const ColorFormat* f, uint32_t raw) {
    uint32_t r, g, b, a;
    DecodePixelChannels(f, raw, &r, &g, &b, &a);
    if (f->alphaMask == 0) a = 255;
    return a << 24 | r << 16 | g << 8 | b;
}

// Level 0 of a texture piece as raw pixels, rows top-down (render targets read back).
std::vector<uint8_t> PieceBytes(const TexturePiece& p, int* pitch, D3DFORMAT* format) {
    IDirect3DDevice9* device = g_graphicsDevice.device;
    std::vector<uint8_t> out;
    D3DSURFACE_DESC desc;
    EXPECT_EQ(p.surface->GetDesc(&desc), D3D_OK);
    *format = desc.Format;
    IDirect3DSurface9* readable = p.surface;
    IDirect3DSurface9* copy = nullptr;
    if (desc.Pool == D3DPOOL_DEFAULT) {
        EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                      &copy, nullptr),
                  D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(p.surface, copy), D3D_OK);
        readable = copy;
    }
    D3DLOCKED_RECT lr;
    if (readable->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        *pitch = lr.Pitch;
        out.assign((const uint8_t*)lr.pBits, (const uint8_t*)lr.pBits + (size_t)lr.Pitch * desc.Height);
        readable->UnlockRect();
    }
    if (copy) copy->Release();
    return out;
}

// One level of a managed texture as raw bytes, rows top-down.
std::vector<uint8_t> LevelBytes(IDirect3DTexture9* texture, int level, int* pitch) {
    std::vector<uint8_t> out;
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT lr;
    if (texture->GetLevelDesc((UINT)level, &desc) != D3D_OK ||
        texture->LockRect((UINT)level, &lr, nullptr, D3DLOCK_READONLY) != D3D_OK) {
        ADD_FAILURE() << "level " << level << " cannot be read";
        return out;
    }
    UINT rows = D3DFormatDxtCode(desc.Format) ? (desc.Height + 3) / 4 : desc.Height;
    *pitch = lr.Pitch;
    out.assign((const uint8_t*)lr.pBits, (const uint8_t*)lr.pBits + (size_t)lr.Pitch * rows);
    texture->UnlockRect((UINT)level);
    return out;
}

// A texture graph's pixels as 0xAARRGGBB (alpha 0xFF for formats without alpha), through its pieces.
std::vector<uint32_t> TexturePixels(GraphHandle graph) {
    GraphRecord* rec = GetGraphRecord(graph);
    std::vector<uint32_t> out;
    if (!rec || rec->store->storeKind != GraphStore_Texture) {
        ADD_FAILURE() << "not a texture graph";
        return out;
    }
    out.assign((size_t)rec->width * rec->height, 0xDEADBEEF);
    for (int i = 0; i < rec->pieceCount; ++i) {
        const PieceDrawInfo& d = rec->pieces[i];
        int pitch = 0;
        D3DFORMAT format;
        std::vector<uint8_t> bytes = PieceBytes(*d.piece, &pitch, &format);
        const ColorFormat* f = GetD3DFormatColorFormat(format);
        if (!f || bytes.empty()) {
            ADD_FAILURE() << "unreadable piece";
            continue;
        }
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                uint32_t raw = 0;
                std::memcpy(&raw,
                            &bytes[(size_t)(d.srcY + y) * pitch + (size_t)(d.srcX + x) * f->bytesPerPixel],
                            f->bytesPerPixel);
                out[(size_t)(d.destY + y) * rec->width + d.destX + x] = Decode(f, raw);
            }
    }
    return out;
}
// A memory graph's pixels in the same form.
std::vector<uint32_t> MemoryPixels(GraphHandle graph) {
    GraphRecord* rec = GetGraphRecord(graph);
    std::vector<uint32_t> out;
    if (!rec || rec->store->storeKind != GraphStore_Memory) {
        ADD_FAILURE() << "not a memory graph";
        return out;
    }
    const MEMIMG& v = rec->view;
    const ColorFormat* f = v.base->format;
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) {
            uint32_t raw = 0;
            std::memcpy(&raw, v.pixels + (size_t)y * v.base->pitch + (size_t)x * f->bytesPerPixel,
                        f->bytesPerPixel);
            out.push_back(Decode(f, raw));
        }
    return out;
}

class GraphTextureTest : public DeviceTest {
  protected:
    // A device with the format table the start-up gives a desktop device, the engine marked started on
    // the device path. False when no device could be made (the test is then skipped).
    bool StartDevicePath(int bits = 32) {
        MakeDevice();
        if (IsSkipped() || HasFatalFailure()) return false;
        dxt_ = d3d_->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0,
                                       D3DRTYPE_TEXTURE, D3DFMT_DXT1) == D3D_OK;
        const D3DFORMAT table[14] = {D3DFMT_R5G6B5,
                                     D3DFMT_X8R8G8B8,
                                     D3DFMT_A4R4G4B4,
                                     D3DFMT_A8R8G8B8,
                                     D3DFMT_A1R5G5B5,
                                     D3DFMT_A8R8G8B8,
                                     dxt_ ? D3DFMT_DXT1 : D3DFMT_A8R8G8B8,
                                     D3DFMT_A8R8G8B8,
                                     dxt_ ? D3DFMT_DXT3 : D3DFMT_A8R8G8B8,
                                     D3DFMT_A8R8G8B8,
                                     dxt_ ? D3DFMT_DXT5 : D3DFMT_A8R8G8B8,
                                     D3DFMT_R5G6B5,
                                     D3DFMT_X8R8G8B8,
                                     D3DFMT_A8R8G8B8};
        std::memcpy(g_graphicsDevice.textureFormats, table, sizeof table);
        D3DCAPS9 caps;
        device_->GetDeviceCaps(&caps);
        g_graphicsDevice.maxTextureSize = 2048;
        g_graphicsDevice.squareOnly = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) ? 1 : 0;
        saved_ = g_screenState;
        savedDraw_ = g_drawState;
        g_screenState.started = 1;
        g_screenState.hardware = 1;
        g_screenState.width = 640;
        g_screenState.height = 480;
        g_screenState.bits = bits;
        g_drawState.newGraphColorKey = 1;
        g_drawState.transparentColor = 0;
        started_ = true;
        return true;
    }
    void TearDown() override {
        if (started_) {
            ReleaseAllGraphs();
            g_screenState = saved_;
            g_drawState = savedDraw_;
            std::memset(g_graphicsDevice.textureFormats, 0, sizeof g_graphicsDevice.textureFormats);
            g_graphicsDevice.squareOnly = 0;
        }
        TestClearFailures();
        DeviceTest::TearDown();
    }

    // The same picture made into a graph on the software path.
    GraphHandle SoftwareGraph(LoadedImage* image) {
        g_screenState.hardware = 0;
        GraphHandle g = MakeGraphFromImage(image, nullptr, 0, 0, 0);
        g_screenState.hardware = 1;
        return g;
    }

    bool dxt_ = false;
    bool started_ = false;
    ScreenState saved_{};
    DrawState savedDraw_{};
};

TEST(GraphTiling, SplitsLengthsIntoPowerOfTwoTextures) {
    int savedMax = g_graphicsDevice.maxTextureSize, savedWidth = g_screenState.width;
    g_graphicsDevice.maxTextureSize = 2048;
    g_screenState.width = 640;
    struct Case {
        int n, single;
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {600, 0, {1024}},
        {700, 0, {512, 128, 64}},
        {9, 0, {16}},
        {8, 0, {8}},
        {1, 0, {8}},
        {640, 0, {512, 128}},
        {480, 0, {512}},
        {700, 1, {1024}},
        {5000, 0, {2048, 2048, 1024}},
    };
    for (const Case& c : cases) {
        int out[256];
        int n = SplitIntoTextureSizes(c.n, out, c.single);
        EXPECT_EQ(std::vector<int>(out, out + (n > 0 ? n : 0)), c.sizes) << c.n << " single " << c.single;
    }
    g_graphicsDevice.maxTextureSize = savedMax;
    g_screenState.width = savedWidth;
}

TEST_F(GraphTextureTest, StoresTileOverTexturesOfTheirFormat) {
    if (!StartDevicePath()) return;
    struct Case {
        int w, h, alpha, drawable, bits, colorKey;
        int formatIndex;
        std::vector<RECT> pieces; // x, y, texture width, texture height
    };
    const Case cases[] = {
        {1, 1, 0, 0, 32, 1, 5, {{0, 0, 8, 8}}},
        {640, 480, 0, 0, 32, 0, 1, {{0, 0, 512, 512}, {512, 0, 128, 512}}},
        {700, 20, 1, 0, 16, 1, 2, {{0, 0, 512, 32}, {512, 0, 128, 32}, {640, 0, 64, 32}}},
        {30, 30, 0, 1, 16, 1, 11, {{0, 0, 32, 32}}},
        {30, 30, 0, 0, 16, 1, 4, {{0, 0, 32, 32}}},
    };
    for (const Case& c : cases) {
        g_drawState.newGraphDrawable = c.drawable;
        g_drawState.newGraphColorKey = c.colorKey;
        g_drawState.newGraphBitDepth = c.bits;
        g_drawState.newGraphAlpha = c.alpha;
        GraphHandle g = MakeEmptyGraph(c.w, c.h);
        ASSERT_NE(g, -1);
        GraphStore* s = GetGraphRecord(g)->store;
        EXPECT_EQ(s->formatIndex, c.formatIndex) << c.w << "x" << c.h;
        ASSERT_EQ(s->pieceCount, (int)c.pieces.size()) << c.w << "x" << c.h;
        for (int i = 0; i < s->pieceCount; ++i) {
            const TexturePiece& p = s->pieces[i];
            EXPECT_EQ(p.x, c.pieces[i].left);
            EXPECT_EQ(p.textureWidth, c.pieces[i].right);
            EXPECT_EQ(p.textureHeight, c.pieces[i].bottom);
            ASSERT_NE(p.texture, nullptr);
            D3DSURFACE_DESC desc;
            p.surface->GetDesc(&desc);
            EXPECT_EQ(desc.Format, g_graphicsDevice.textureFormats[c.formatIndex]);
            EXPECT_EQ(desc.Width, (UINT)p.textureWidth);
            EXPECT_EQ(desc.Pool, c.drawable ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED);
            // A render target gets one level only: nothing would ever fill a chain below it.
            EXPECT_EQ(p.texture->GetLevelCount(), 1u);
        }
        // Fresh textures read as zero.
        for (uint32_t px : TexturePixels(g))
            ASSERT_EQ(px & 0xFFFFFF, 0u);
        ReleaseGraph(g);
    }
}

TEST_F(GraphTextureTest, SquareOnlyDeviceSplitsPiecesIntoSquares) {
    TestD3d9Options o;
    o.squareOnly = TRUE;
    TestSetD3d9Options(o);
    if (!StartDevicePath()) return;
    ASSERT_EQ(g_graphicsDevice.squareOnly, 1);
    Picture pic(512, 128, Pattern);
    GraphHandle g = MakeGraphFromImage(&pic.image, nullptr, 0, 0, 0);
    ASSERT_NE(g, -1);
    GraphStore* s = GetGraphRecord(g)->store;
    ASSERT_EQ(s->pieceCount, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s->pieces[i].x, 128 * i);
        EXPECT_EQ(s->pieces[i].textureWidth, 128);
        EXPECT_EQ(s->pieces[i].textureHeight, 128);
    }
    std::vector<uint32_t> px = TexturePixels(g);
    for (int y = 0; y < 128; y += 17)
        for (int x = 0; x < 512; x += 13)
            ASSERT_EQ(px[(size_t)y * 512 + x] & 0xFFFFFF, Pattern(x, y)) << x << "," << y;
}

// A picture on the device reads back from its textures as the software path's memory image holds it.
// Same-layout formats (X8R8G8B8 against the 32-bit memory image, R5G6B5 against the 16-bit one) match
// exactly, across tile boundaries.
TEST_F(GraphTextureTest, PictureOnTexturesMatchesTheSoftwareImage) {
    for (int bits : {32, 16}) {
        SCOPED_TRACE(bits);
        if (!started_ && !StartDevicePath(bits)) return;
        g_screenState.bits = bits;
        g_drawState.newGraphColorKey = 0;
        Picture pic(700, 9, Pattern);
        GraphHandle hw = MakeGraphFromImage(&pic.image, nullptr, 0, 0, 0);
        GraphHandle sw = SoftwareGraph(&pic.image);
        ASSERT_NE(hw, -1);
        ASSERT_NE(sw, -1);
        EXPECT_EQ(GetGraphRecord(hw)->pieceCount, 3);
        EXPECT_EQ(TexturePixels(hw), MemoryPixels(sw));
        ReleaseGraph(hw);
        ReleaseGraph(sw);
    }
}

// A picture made into a blend image holds the same values on both paths: the software image's byte
// and the texture's alpha are the picture's red at eight bits, a five-bit red widened.
TEST_F(GraphTextureTest, BlendImagesFromPicturesMatchOnBothPaths) {
    if (!StartDevicePath()) return;
    ColorFormat rgb24, r5g6b5;
    SetFormatR8G8B8(&rgb24);
    BuildColorFormatFromMasks(&r5g6b5, 16, 0xF800, 0x07E0, 0x001F, 0);
    auto red = [](int x) { return x * 4 + 3; };
    struct Case {
        const ColorFormat* format;
        int (*expected)(int red);
    } cases[] = {{&rgb24, [](int r) { return r; }}, {&r5g6b5, [](int r) { return (r >> 3) * 255 / 31; }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format->bitDepth);
        LoadedImage img{};
        ASSERT_EQ(CreateLoadedImageWithFormat(64, 3, c.format, &img), 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 64; ++x)
                WriteImagePixel(&img, x, y, red(x), 255 - red(x), 0x40 * y, 255);
        g_newGraphBlendImageFlag = 1;
        GraphHandle hw = MakeGraphFromImage(&img, nullptr, 0, 0, 0);
        GraphHandle sw = SoftwareGraph(&img);
        g_newGraphBlendImageFlag = 0;
        FreeLoadedImage(&img);
        ASSERT_NE(hw, -1);
        ASSERT_NE(sw, -1);
        ASSERT_EQ(GetGraphRecord(sw)->view.base->colorType, 2);
        const std::vector<uint32_t> tex = TexturePixels(hw), mem = MemoryPixels(sw);
        ASSERT_EQ(tex.size(), 64u * 3);
        ASSERT_EQ(mem.size(), 64u * 3);
        for (int i = 0; i < 64 * 3; ++i) {
            const uint32_t want = (uint32_t)c.expected(red(i % 64));
            EXPECT_EQ(tex[i] >> 24, want) << "device at " << i;
            EXPECT_EQ(mem[i] & 0xFF, want) << "software at " << i;
        }
        ReleaseGraph(hw);
        ReleaseGraph(sw);
    }
}

TEST_F(GraphTextureTest, TransferIntoPartOfAGraphTouchesOnlyThatPart) {
    if (!StartDevicePath()) return;
    g_drawState.newGraphColorKey = 0;
    Picture pic(40, 30, Pattern);
    const RECT src = {3, 2, 33, 12}; // 30 x 10, straddling the boundary at x = 512 below
    const int destX = 495, destY = 5;
    for (int drawable : {0, 1}) {
        SCOPED_TRACE(drawable);
        g_drawState.newGraphDrawable = drawable;
        GraphHandle g = MakeEmptyGraph(700, 20);
        ASSERT_NE(g, -1);
        ASSERT_EQ(TransferImageToGraph(g, nullptr, nullptr, nullptr, &src, destX, destY, 0, &pic.image,
                                       nullptr, 0, 0, 0),
                  0);
        std::vector<uint32_t> px = TexturePixels(g);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 700; ++x) {
                bool inside = x >= destX && x < destX + 30 && y >= destY && y < destY + 10;
                uint32_t want = inside ? Pattern(x - destX + src.left, y - destY + src.top) : 0;
                ASSERT_EQ(px[(size_t)y * 700 + x] & 0xFFFFFF, want) << x << "," << y;
            }
        // An empty source rectangle changes nothing and succeeds.
        const RECT empty = {5, 5, 5, 9};
        EXPECT_EQ(
            TransferImageToGraph(g, nullptr, nullptr, nullptr, &empty, 0, 0, 0, &pic.image, nullptr, 0, 0, 0),
            0);
        // A rectangle reaching outside the picture is refused.
        const RECT outside = {30, 20, 50, 25};
        EXPECT_EQ(TransferImageToGraph(g, nullptr, nullptr, nullptr, &outside, 0, 0, 0, &pic.image, nullptr,
                                       0, 0, 0),
                  -1);
        ReleaseGraph(g);
    }
}

TEST_F(GraphTextureTest, TextureCreationFailureDeletesTheGraphWithoutLeaks) {
    if (!StartDevicePath()) return;
    LogCapture log;
    Picture pic(700, 9, Pattern);
    int graphsBefore = g_graphTable.count;
    int32_t blocksBefore = GetTrackedMemoryTotals().blockCount;
    TestFailCall("IDirect3DDevice9::CreateTexture", 1, 1); // the second of three pieces
    EXPECT_EQ(MakeGraphFromImage(&pic.image, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(TestFailedCallCount("IDirect3DDevice9::CreateTexture"), 1);
    EXPECT_EQ(g_graphTable.count, graphsBefore);
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocksBefore);
    EXPECT_NE(log.Read().find("テクスチャの作成に失敗しました"), std::string::npos);
    // The device still makes graphs afterwards.
    GraphHandle g = MakeGraphFromImage(&pic.image, nullptr, 0, 0, 0);
    EXPECT_NE(g, -1);
}

TEST_F(GraphTextureTest, MissingTextureFormatDeletesTheGraph) {
    if (!StartDevicePath()) return;
    LogCapture log;
    g_graphicsDevice.textureFormats[5] = (D3DFORMAT)0;
    Picture pic(10, 10, Pattern);
    int graphsBefore = g_graphTable.count;
    EXPECT_EQ(MakeGraphFromImage(&pic.image, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(g_graphTable.count, graphsBefore);
    EXPECT_NE(log.Read().find("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした"),
              std::string::npos);
}

// A picture from rows of 0xRRGGBB values.
struct RowsPicture {
    LoadedImage image{};
    RowsPicture(int w, const std::vector<uint32_t>& px) {
        ColorFormat f;
        SetFormatR8G8B8(&f);
        int h = (int)px.size() / w;
        EXPECT_EQ(CreateLoadedImageWithFormat(w, h, &f, &image), 0);
        for (int i = 0; i < (int)px.size(); ++i)
            WriteImagePixel(&image, i % w, i / w, (int)(px[i] >> 16) & 255, (int)(px[i] >> 8) & 255,
                            (int)px[i] & 255, 255);
    }
    ~RowsPicture() { FreeLoadedImage(&image); }
};

constexpr uint32_t kKey = 0xFF00FF;

// The transparent colour and alpha pictures in each texture format: the key becomes alpha 0 only in
// formats with alpha and only without an alpha picture; channels keep their top bits.
TEST_F(GraphTextureTest, ColourKeyAndAlphaFollowTheTextureFormat) {
    if (!StartDevicePath()) return;
    g_drawState.transparentColor = kKey;
    // Opaque colours with the key in between; the alpha picture's grey gives each pixel's alpha.
    const std::vector<uint32_t> colours = {0x12F0A4, kKey,     0x80FF01, 0xFFFFFF,
                                           kKey,     0x000000, 0x7F3E9C, kKey};
    const std::vector<uint32_t> greys = {0x000000, 0x404040, 0x808080, 0xFFFFFF,
                                         0x101010, 0xF0F0F0, 0x7F7F7F, 0x202020};
    RowsPicture pic(4, colours), alphaPic(4, greys);
    struct Case {
        const char* name;
        int bits, colorKey, noColorKey, withAlphaPicture;
        int formatIndex;
        int colourBits; // bits each channel keeps
        int alphaKind;  // 0 opaque, 1 key to alpha 0 (else fully opaque), 2 alpha picture
        int alphaBits;
    };
    const Case cases[] = {
        {"32-bit colour key", 32, 1, 0, 0, 5, 8, 1, 8},    {"16-bit colour key", 16, 1, 0, 0, 4, 5, 1, 1},
        {"no colour key", 32, 0, 0, 0, 1, 8, 0, 0},        {"16-bit without key", 16, 0, 0, 0, 0, 5, 0, 0},
        {"key switched off", 32, 1, 1, 0, 5, 8, 0, 8},     {"32-bit alpha picture", 32, 1, 0, 1, 3, 8, 2, 8},
        {"16-bit alpha picture", 16, 1, 0, 1, 2, 4, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_drawState.newGraphBitDepth = c.bits;
        g_drawState.newGraphColorKey = c.colorKey;
        g_drawState.noColorKey = c.noColorKey;
        GraphHandle g =
            MakeGraphFromImage(&pic.image, c.withAlphaPicture ? &alphaPic.image : nullptr, 0, 0, 0);
        ASSERT_NE(g, -1);
        EXPECT_EQ(GetGraphRecord(g)->store->formatIndex, c.formatIndex);
        std::vector<uint32_t> px = TexturePixels(g);
        ASSERT_EQ(px.size(), colours.size());
        for (size_t i = 0; i < px.size(); ++i) {
            for (int shift : {16, 8, 0}) {
                uint32_t got = (px[i] >> shift) & 255, want = (colours[i] >> shift) & 255;
                EXPECT_EQ(got >> (8 - c.colourBits), want >> (8 - c.colourBits)) << "pixel " << i;
            }
            uint32_t alpha = px[i] >> 24, wantAlpha = 255;
            if (c.alphaKind == 1 && colours[i] == kKey) wantAlpha = 0;
            if (c.alphaKind == 2) wantAlpha = greys[i] & 255;
            EXPECT_EQ(alpha >> (8 - (c.alphaBits ? c.alphaBits : 8)),
                      wantAlpha >> (8 - (c.alphaBits ? c.alphaBits : 8)))
                << "pixel " << i;
        }
        ReleaseGraph(g);
    }
}

// The two optional key steps of picture creation: the key taken from the top-left pixel, and the key
// turned into alpha with the neighbouring colour spread into transparent pixels.
TEST_F(GraphTextureTest, KeyFromTopLeftAndKeyToAlphaCopies) {
    if (!StartDevicePath()) return;
    const uint32_t A = 0x102030, B = 0x405060, T = 0x123456;
    {
        g_drawState.transparentColor = 0;
        g_drawState.keyFromTopLeft = 1;
        RowsPicture pic(3, {T, A, T, B, T, A});
        GraphHandle g = MakeGraphFromImage(&pic.image, nullptr, 0, 0, 0);
        ASSERT_NE(g, -1);
        EXPECT_EQ(g_drawState.transparentColor, 0u); // the setting lasts for the one call
        std::vector<uint32_t> px = TexturePixels(g);
        const uint32_t want[6] = {T, 0xFF000000 | A, T, 0xFF000000 | B, T, 0xFF000000 | A};
        EXPECT_EQ(px, std::vector<uint32_t>(want, want + 6));
        g_drawState.keyFromTopLeft = 0;
    }
    {
        g_drawState.transparentColor = kKey;
        g_drawState.colorKeyToAlpha = 1;
        RowsPicture pic(4, {kKey, kKey, kKey, kKey, //
                            kKey, A, kKey, kKey,    //
                            kKey, kKey, kKey, B});
        GraphHandle g = MakeGraphFromImage(&pic.image, nullptr, 0, 0, 0);
        ASSERT_NE(g, -1);
        EXPECT_EQ(GetGraphRecord(g)->store->formatIndex, 3); // the copy has alpha
        std::vector<uint32_t> px = TexturePixels(g);
        const uint32_t want[12] = {kKey, A,
                                   kKey, kKey, //
                                   A,    0xFF000000 | A,
                                   A,    B, //
                                   kKey, A,
                                   B,    0xFF000000 | B};
        EXPECT_EQ(px, std::vector<uint32_t>(want, want + 12));
        g_drawState.colorKeyToAlpha = 0;
    }
}

// DXT1 data goes into a DXT1 texture byte for byte; into a 32-bit texture it is decompressed; plain
// pixels into a DXT texture leave it unchanged with a log line.
TEST_F(GraphTextureTest, DxtPicturesIntoTextures) {
    if (!StartDevicePath()) return;
    if (!dxt_) GTEST_SKIP() << "no DXT textures on this GL";
    LogCapture log;
    // Four blocks: colour 0 red, colour 1 blue; all indexes 0 (red) or 1 (blue).
    const uint8_t red[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00};
    const uint8_t blue[8] = {0x00, 0xF8, 0x1F, 0x00, 0x55, 0x55, 0x55, 0x55};
    LoadedImage dxt{};
    dxt.colorFormat = *GetTextureFormatColorFormat(6);
    dxt.width = dxt.height = 8;
    dxt.pixels = TRACKED_ALLOC(32);
    uint8_t* blocks = (uint8_t*)dxt.pixels;
    std::memcpy(blocks, red, 8), std::memcpy(blocks + 8, blue, 8), std::memcpy(blocks + 16, blue, 8),
        std::memcpy(blocks + 24, red, 8);
    GraphHandle g = MakeGraphFromImage(&dxt, nullptr, 0, 0, 0);
    ASSERT_NE(g, -1);
    GraphStore* s = GetGraphRecord(g)->store;
    EXPECT_EQ(s->formatIndex, 6);
    int pitch = 0;
    std::vector<uint8_t> level = LevelBytes(s->pieces[0].texture, 0, &pitch);
    EXPECT_EQ(std::vector<uint8_t>(level.begin(), level.begin() + 32),
              std::vector<uint8_t>(blocks, blocks + 32));

    // Plain pixels cannot go into a DXT texture: logged, not a failure, the blocks stay.
    Picture plain(8, 8, Pattern);
    EXPECT_EQ(ReplaceGraphImage(&plain.image, nullptr, g, 0, 0, 0), 0);
    EXPECT_NE(log.Read().find("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません"),
              std::string::npos);
    level = LevelBytes(s->pieces[0].texture, 0, &pitch);
    EXPECT_EQ(std::vector<uint8_t>(level.begin(), level.begin() + 32),
              std::vector<uint8_t>(blocks, blocks + 32));

    // A device without DXT textures: the picture is decompressed into 32-bit pixels.
    g_graphicsDevice.textureFormats[6] = D3DFMT_A8R8G8B8;
    GraphHandle plainTexture = MakeGraphFromImage(&dxt, nullptr, 0, 0, 0);
    ASSERT_NE(plainTexture, -1);
    std::vector<uint32_t> px = TexturePixels(plainTexture);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(px[(size_t)y * 8 + x], ((x < 4) == (y < 4)) ? 0xFFFF0000u : 0xFF0000FFu)
                << x << "," << y;
    // The caller's picture is left compressed.
    EXPECT_EQ(dxt.colorFormat.dxtCode, 1u);
    EXPECT_EQ(std::memcmp(dxt.pixels, blocks, 32), 0);
    FreeLoadedImage(&dxt);
}

// Pictures with stored mip levels: levels in the texture's own layout are copied as they are; levels
// in another layout are built from the top level (a stored 24-bit chain would not fit 32-bit levels).
TEST_F(GraphTextureTest, MipLevelsCopiedOrBuilt) {
    if (!StartDevicePath()) return;
    g_drawState.newGraphColorKey = 0;
    // A8R8G8B8, 8x8 and 4x4, every byte distinct from its neighbours.
    LoadedImage argb{};
    ColorFormat f;
    SetFormatA8R8G8B8(&f);
    argb.colorFormat = f;
    argb.width = argb.height = 8;
    argb.pitch = 32;
    argb.mipCount = 2;
    argb.pixels = TRACKED_ALLOC(8 * 8 * 4 + 4 * 4 * 4);
    for (int i = 0; i < 8 * 8 * 4 + 4 * 4 * 4; ++i)
        ((uint8_t*)argb.pixels)[i] = (uint8_t)(i * 7 + 3);
    GraphHandle g = MakeGraphFromImage(&argb, nullptr, 0, 0, 0);
    ASSERT_NE(g, -1);
    GraphStore* s = GetGraphRecord(g)->store;
    ASSERT_EQ(s->mipCount, 2);
    ASSERT_EQ(s->pieces[0].texture->GetLevelCount(), 2u);
    for (int level = 0; level < 2; ++level) {
        int pitch = 0, side = 8 >> level;
        std::vector<uint8_t> got = LevelBytes(s->pieces[0].texture, level, &pitch);
        const uint8_t* want = (const uint8_t*)argb.pixels + (level ? 8 * 8 * 4 : 0);
        for (int y = 0; y < side; ++y)
            ASSERT_EQ(std::memcmp(&got[(size_t)y * pitch], want + y * side * 4, (size_t)side * 4), 0)
                << "level " << level << " row " << y;
    }
    FreeLoadedImage(&argb);

    // R8G8B8 with two levels into an X8R8G8B8 texture: 2x2 blocks of one colour halve exactly.
    auto blocky = [](int x, int y) { return Pattern(x / 2, y / 2); };
    Picture rgb(8, 8, blocky);
    uint8_t* grown = (uint8_t*)TRACKED_ALLOC(8 * 8 * 3 + 4 * 4 * 3);
    std::memcpy(grown, rgb.image.pixels, 8 * 8 * 3);
    std::memset(grown + 8 * 8 * 3, 0xAB, 4 * 4 * 3); // a stored level that must not be used
    FreeTrackedMemory(rgb.image.pixels);
    rgb.image.pixels = grown;
    rgb.image.mipCount = 2;
    GraphHandle built = MakeGraphFromImage(&rgb.image, nullptr, 0, 0, 0);
    ASSERT_NE(built, -1);
    GraphStore* bs = GetGraphRecord(built)->store;
    ASSERT_EQ(bs->formatIndex, 1);
    int pitch = 0;
    std::vector<uint8_t> level1 = LevelBytes(bs->pieces[0].texture, 1, &pitch);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint32_t texel;
            std::memcpy(&texel, &level1[(size_t)y * pitch + (size_t)x * 4], 4);
            EXPECT_EQ(texel & 0xFFFFFF, Pattern(x, y)) << x << "," << y;
        }
}

// Filling a drawable graph colours exactly its rectangle of the texture, channels clamped; other
// textures are left as they are.
TEST_F(GraphTextureTest, FillGraphColourOnTextures) {
    if (!StartDevicePath()) return;
    g_drawState.newGraphDrawable = 1;
    GraphHandle g = MakeEmptyGraph(64, 32);
    ASSERT_NE(g, -1);
    GraphHandle region = CreateRegionGraph(10, 5, 20, 8, g);
    ASSERT_NE(region, -1);
    EXPECT_EQ(FillGraphColor(region, 300, -5, 128, 77), 0);
    std::vector<uint32_t> px = TexturePixels(g);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            bool inside = x >= 10 && x < 30 && y >= 5 && y < 13;
            ASSERT_EQ(px[(size_t)y * 64 + x] & 0xFFFFFF, inside ? 0xFF0080u : 0u) << x << "," << y;
        }

    g_drawState.newGraphDrawable = 0;
    g_drawState.newGraphColorKey = 0;
    Picture pic(16, 16, Pattern);
    GraphHandle plain = MakeGraphFromImage(&pic.image, nullptr, 0, 0, 0);
    ASSERT_NE(plain, -1);
    std::vector<uint32_t> before = TexturePixels(plain);
    EXPECT_EQ(FillGraphColor(plain, 1, 2, 3, 4), 0);
    EXPECT_EQ(TexturePixels(plain), before);
    g_graphicsDevice.device = nullptr;
    EXPECT_EQ(FillGraphColor(plain, 1, 2, 3, 4), -1);
    g_graphicsDevice.device = device_;
}

// Texture-creation failure frees every object it made along the way.
TEST_F(GraphTextureTest, TextureCreationFailureReleasesDeviceObjects) {
    if (!StartDevicePath()) return;
    Picture pic(700, 9, Pattern);
    long liveBefore = ComLiveObjectCount();
    TestFailCall("IDirect3DDevice9::CreateTexture", 1, 2); // the third of three pieces
    EXPECT_EQ(MakeGraphFromImage(&pic.image, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(ComLiveObjectCount(), liveBefore);
}

// A top-down 32-bit DIB section filled by a colour function; null when GDI refuses.
HBITMAP MakeDib(int w, int h, uint32_t (*colour)(int, int)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bmp || !bits) return nullptr;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            static_cast<uint32_t*>(bits)[y * w + x] = colour(x, y);
    return bmp;
}

// Pixels handed over as GDI bitmaps (colour and alpha) land like a picture's, on textures and in
// memory images.
TEST_F(GraphTextureTest, TransferFromBitmaps) {
    if (!StartDevicePath()) return;
    auto grey = [](int x, int y) { return (uint32_t)((x * 20 + y * 3) & 255) * 0x010101u; };
    HBITMAP colour = MakeDib(12, 6, Pattern), alpha = MakeDib(12, 6, grey);
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(alpha, nullptr);
    ColorFormat xrgb;
    SetFormatX8R8G8B8(&xrgb);
    const RECT src = {0, 0, 12, 6};
    g_drawState.newGraphAlpha = 1;
    GraphHandle onTexture = MakeEmptyGraph(16, 8);
    g_screenState.hardware = 0;
    g_drawState.newGraphAlpha = 0;
    GraphHandle inMemory = MakeEmptyGraph(16, 8);
    g_screenState.hardware = 1;
    ASSERT_NE(onTexture, -1);
    ASSERT_NE(inMemory, -1);
    ASSERT_EQ(TransferImageToGraph(onTexture, &xrgb, colour, alpha, &src, 2, 1, 1, nullptr, nullptr, 0, 0, 0),
              0);
    ASSERT_EQ(
        TransferImageToGraph(inMemory, &xrgb, colour, nullptr, &src, 2, 1, 1, nullptr, nullptr, 0, 0, 0), 0);
    std::vector<uint32_t> tex = TexturePixels(onTexture), mem = MemoryPixels(inMemory);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            bool inside = x >= 2 && x < 14 && y >= 1 && y < 7;
            uint32_t want = inside ? Pattern(x - 2, y - 1) : 0;
            uint32_t wantAlpha = inside ? grey(x - 2, y - 1) & 255 : 0;
            ASSERT_EQ(tex[(size_t)y * 16 + x], wantAlpha << 24 | want) << x << "," << y;
            if (inside) {
                ASSERT_EQ(mem[(size_t)y * 16 + x] & 0xFFFFFF, want) << x << "," << y;
            }
        }
    DeleteObject(colour);
    DeleteObject(alpha);
}

// A device call that fails during a transfer fails the transfer with its log line.
TEST_F(GraphTextureTest, TransferFailuresAreReported) {
    if (!StartDevicePath()) return;
    Picture pic(16, 16, Pattern);
    const RECT src = {0, 0, 16, 16};
    struct Case {
        const char* call;
        int drawable;
        const char* line;
    };
    const Case cases[] = {
        {"LockRect", 0, "テクスチャのロックに失敗しました"},
        {"IDirect3DDevice9::CreateOffscreenPlainSurface", 1,
         "画像転送用のシステムメモリテクスチャの作成に失敗しました"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        LogCapture log;
        g_drawState.newGraphDrawable = c.drawable;
        GraphHandle g = MakeEmptyGraph(16, 16);
        ASSERT_NE(g, -1);
        long live = ComLiveObjectCount();
        TestFailCall(c.call);
        EXPECT_EQ(
            TransferImageToGraph(g, nullptr, nullptr, nullptr, &src, 0, 0, 0, &pic.image, nullptr, 0, 0, 0),
            -1);
        EXPECT_NE(log.Read().find(c.line), std::string::npos);
        EXPECT_EQ(ComLiveObjectCount(), live);
        TestClearFailures();
        ReleaseGraph(g);
    }
}

// The engine started on the device path, with picture files in a folder of their own.
class GraphFilesOnDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        UseOffscreenDevice();
        TestResetD3d9();
        TestUseManualClock(TRUE, 1000);
        char pattern[] = "/tmp/quillorn_graphs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ChangeWindowMode(1);
        TestEnableDevicePath(true);
        ASSERT_EQ(InitEngine(), 0);
        started_ = true;
        if (!g_screenState.hardware) GTEST_SKIP() << "no Direct3D 9 device under this video driver";
    }
    void TearDown() override {
        if (started_) EndEngine();
        TestEnableDevicePath(false);
        TestResetD3d9();
        TestUseManualClock(FALSE);
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
    bool started_ = false;
};

// Grid cells and single pictures read back from their textures; after the textures are released and
// made again they are empty, and restoring from the files brings every file graph's pixels back.
// Graphs without a file stay as the re-creation left them.
TEST_F(GraphFilesOnDevice, ReleaseRecreateAndRestoreFromFiles) {
    const std::string gridFile = dir_ + "/grid.bmp", singleFile = dir_ + "/single.bmp";
    std::vector<uint32_t> gridPx, singlePx;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            gridPx.push_back(Pattern(x, y));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 30; ++x)
            singlePx.push_back(Pattern(x + 100, y));
    ASSERT_TRUE(WriteBmp24(gridFile, 40, 20, gridPx));
    ASSERT_TRUE(WriteBmp24(singleFile, 30, 24, singlePx));
    long liveBefore = ComLiveObjectCount();

    // Twelve cells asked of a picture of 4 x 2: eight are made, the rest of the array is untouched.
    GraphHandle cells[12];
    std::fill(cells, cells + 12, 12345);
    ASSERT_EQ(LoadGraphGrid(gridFile.c_str(), 12, 4, 2, 10, 10, cells, 0), 0);
    EXPECT_EQ(cells[8], 12345);
    EXPECT_EQ(cells[11], 12345);
    GraphHandle single = LoadGraphFromFile(singleFile.c_str(), 0, 0, 0);
    ASSERT_NE(single, -1);
    SetNewGraphColorKeyFlag(0);
    GraphHandle empty = MakeEmptyGraph(16, 16);
    ASSERT_NE(empty, -1);

    auto expectPictures = [&](const char* when) {
        SCOPED_TRACE(when);
        for (int c = 0; c < 8; ++c) {
            std::vector<uint32_t> px = TexturePixels(cells[c]);
            ASSERT_EQ(px.size(), 100u);
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x)
                    ASSERT_EQ(px[(size_t)y * 10 + x] & 0xFFFFFF, Pattern((c % 4) * 10 + x, (c / 4) * 10 + y))
                        << "cell " << c << " at " << x << "," << y;
        }
        std::vector<uint32_t> px = TexturePixels(single);
        for (size_t i = 0; i < px.size(); ++i)
            ASSERT_EQ(px[i] & 0xFFFFFF, singlePx[i]) << i;
    };
    expectPictures("loaded");
    GraphStore* gridStore = GetGraphRecord(cells[0])->store;
    EXPECT_EQ(gridStore->refs, 8);

    ReleaseAllGraphTextures();
    for (GraphHandle g : {cells[0], single, empty})
        for (int i = 0; i < GetGraphRecord(g)->store->pieceCount; ++i)
            EXPECT_EQ(GetGraphRecord(g)->store->pieces[i].texture, nullptr);
    EXPECT_EQ(RecreateAllGraphTextures(), 0);
    for (uint32_t px : TexturePixels(cells[5]))
        ASSERT_EQ(px & 0xFFFFFF, 0u);

    RestoreGraphsFromFiles();
    expectPictures("restored");
    for (uint32_t px : TexturePixels(empty))
        ASSERT_EQ(px & 0xFFFFFF, 0u);

    // The grid's textures live until its last cell is deleted.
    for (int c = 0; c < 7; ++c)
        ReleaseGraph(cells[c]);
    EXPECT_EQ(gridStore->refs, 1);
    EXPECT_NE(gridStore->pieces[0].texture, nullptr);
    ReleaseGraph(cells[7]);
    ReleaseGraph(single);
    ReleaseGraph(empty);
    EXPECT_EQ(ComLiveObjectCount(), liveBefore);
}

} // namespace
