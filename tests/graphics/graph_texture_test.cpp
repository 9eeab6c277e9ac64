// Graphs on device textures: tiling, texture creation, transfers, fills, release and re-creation.
#include "device_fixture.h"

#include "../core/log_capture.h"

#include "core/tracked_memory.h"
#include "graphics/draw_state_internal.h"
#include "graphics/graph.h"
#include "image/color_format.h"
#include "image/loaded_image.h"
#include "platform/testing_d3d9.h"
#include "platform/testing_kernel.h"

#include <cstdio>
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

    // Level 0 of a texture piece as raw pixels, rows top-down (render targets read back).
    std::vector<uint8_t> PieceBytes(const TexturePiece& p, int* pitch, D3DFORMAT* format) {
        std::vector<uint8_t> out;
        D3DSURFACE_DESC desc;
        EXPECT_EQ(p.surface->GetDesc(&desc), D3D_OK);
        *format = desc.Format;
        IDirect3DSurface9* readable = p.surface;
        IDirect3DSurface9* copy = nullptr;
        if (desc.Pool == D3DPOOL_DEFAULT) {
            EXPECT_EQ(device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                           D3DPOOL_SYSTEMMEM, &copy, nullptr),
                      D3D_OK);
            EXPECT_EQ(device_->GetRenderTargetData(p.surface, copy), D3D_OK);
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
                    std::memcpy(
                        &raw, &bytes[(size_t)(d.srcY + y) * pitch + (size_t)(d.srcX + x) * f->bytesPerPixel],
                        f->bytesPerPixel);
                    out[(size_t)(d.destY + y) * rec->width + d.destX + x] = Decode(f, raw);
                }
        }
        return out;
    }
    // A memory graph's pixels in the same form.
    static std::vector<uint32_t> MemoryPixels(GraphHandle graph) {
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
    static uint32_t Decode(const ColorFormat* f, uint32_t raw) {
        uint32_t r, g, b, a;
        DecodePixelChannels(f, raw, &r, &g, &b, &a);
        if (f->alphaMask == 0) a = 255;
        return a << 24 | r << 16 | g << 8 | b;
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

} // namespace
