// Mask screens: masked draws reach the target only where the plane lets them, the mask objects
// follow target changes, releases and device resets, and the mask table refuses bad handles.
#include "graphics_fixture.h"
#include "tests/graphics/device_engine_fixture.h"
#include "tests/support/path_frames.h"

#include "core/handle_table.h"
#include "core/tracked_memory.h"
#include "font/font_handle.h"
#include "font/text_draw.h"
#include "graphics/draw_state_internal.h"
#include "graphics/mask_screen.h"
#include "graphics/render_state_cache.h"
#include "image/color_format.h"

#include <cstring>
#include <functional>

namespace {

// A plane byte of the test pattern: 0 (drawing shows) on a checkerboard of 3x5 cells, otherwise a
// non-zero value that differs from pixel to pixel.
uint8_t PatternByte(int x, int y) {
    return ((x / 3 + y / 5) % 2) ? (uint8_t)((x * 7 + y) % 255 + 1) : 0;
}

void FillPlane(bool pattern) {
    const MaskScreenState& m = g_maskScreen;
    for (int y = 0; y < m.maskHeight; ++y)
        for (int x = 0; x < m.maskPitch; ++x)
            m.maskPlane[(size_t)y * m.maskPitch + x] = pattern ? PatternByte(x, y) : 0;
}

// The device keeps the plane in the alpha of the mask image texture: a test that writes the plane
// writes the texture too (nothing in the engine fills a plane).
void MirrorPlane() {
    const MaskScreenState& m = g_maskScreen;
    if (!m.maskImageTexture) return;
    D3DSURFACE_DESC desc;
    ASSERT_EQ(m.maskImageTexture->GetLevelDesc(0, &desc), D3D_OK);
    const ColorFormat* f = GetD3DFormatColorFormat(desc.Format);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->alphaMask, 0u);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(m.maskImageTexture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < m.maskHeight; ++y) {
        uint8_t* row = (uint8_t*)locked.pBits + (size_t)y * locked.Pitch;
        for (int x = 0; x < m.maskWidth; ++x) {
            uint32_t v = m.maskPlane[(size_t)y * m.maskPitch + x] ? f->alphaMask : 0;
            if (f->bytesPerPixel == 2)
                ((uint16_t*)row)[x] = (uint16_t)v;
            else
                ((uint32_t*)row)[x] = v;
        }
    }
    m.maskImageTexture->UnlockRect(0);
}

// Whether a masked draw shows at (x, y) under the plane filled by FillPlane.
bool Shows(bool pattern, bool reversed, int x, int y) {
    const bool zero = !pattern || PatternByte(x, y) == 0;
    return reversed ? !zero : zero;
}

// The mask screen wanted, made and selected, as a front end that offers masks would do it.
void StartMasking(bool pattern, bool reversed) {
    g_maskScreen.maskScreenOn = 1;
    ASSERT_EQ(CreateMaskScreen(1), 0);
    ASSERT_NE(g_maskScreen.maskPlane, nullptr);
    FillPlane(pattern);
    MirrorPlane();
    g_maskScreen.maskReversed = reversed ? 1 : 0;
    ASSERT_EQ(SelectMaskTarget(1), 0);
}

void StopMasking() {
    ReleaseMaskScreen();
    g_maskScreen.maskReversed = 0;
    g_maskScreen.maskDrawRequested = 1;
    for (int i = 0; i < MASK_TABLE_SLOTS; ++i)
        if (g_maskRecords[i].buffer) FreeTrackedMemory(g_maskRecords[i].buffer);
    std::memset(g_maskRecords, 0, sizeof g_maskRecords);
}

// 32x16 sprite, a different colour per pixel.
uint32_t SpritePixel(int x, int y) {
    return (uint32_t)((x * 8 + 4) << 16 | (y * 16 + 8) << 8 | (255 - x * 4 - y * 4));
}

constexpr uint16_t kBackdrop = 0x3A6F;

class MaskScreenSoftware : public GraphicsTest {
  protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        std::vector<uint32_t> px;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                px.push_back(SpritePixel(x, y));
        ASSERT_TRUE(WriteBmp24(TempPath("mask_sprite.bmp"), 32, 16, px));
        sprite_ = LoadGraphFromFile(TempPath("mask_sprite.bmp").c_str(), 1, 0, 0);
        ASSERT_NE(sprite_, -1);
    }
    void TearDown() override {
        StopMasking();
        SelectDrawTarget(-2);
        ReleaseGraph(sprite_);
    }
    static void PaintScreen(uint16_t value) {
        RECT all = {0, 0, 640, 480};
        PaintMemImgRect(&g_primaryScreenMemImg, &all, value);
    }
    GraphHandle sprite_ = -1;
};

TEST_F(MaskScreenSoftware, NothingIsMaskedUntilAMaskScreenExists) {
    // After a draw-state reset the request is on although no plane exists.
    ResetDrawState();
    SelectDrawTarget(-2);
    EXPECT_EQ(IsMaskDrawingOn(), 1);
    EXPECT_EQ(g_maskScreen.maskDrawingOn, 0);
    // Without a plane the selection is refused and changes nothing.
    g_maskScreen.maskScreenOn = 1;
    EXPECT_EQ(SelectMaskTarget(0), -1);
    EXPECT_EQ(IsMaskDrawingOn(), 1);
    EXPECT_EQ(SelectMaskTarget(1), -1);
    EXPECT_EQ(g_maskScreen.maskDrawingOn, 0);
    EXPECT_EQ(GetTargetMemImg(), &g_primaryScreenMemImg);
    g_maskScreen.maskScreenOn = 0;
    // CreateMaskScreen(0) makes nothing; draws go straight to the screen.
    EXPECT_EQ(CreateMaskScreen(0), 0);
    EXPECT_EQ(g_maskScreen.maskPlane, nullptr);
    PaintScreen(kBackdrop);
    ASSERT_EQ(DrawGraphAtPoint(10, 10, sprite_, 0), 0);
    EXPECT_EQ(ScreenPixel(10, 10), To565(SpritePixel(0, 0)));
}

TEST_F(MaskScreenSoftware, PlaneAndMaskImageFollowTheScreen) {
    StartMasking(false, false);
    EXPECT_EQ(g_maskScreen.maskPitch, 640);
    EXPECT_EQ(g_maskScreen.maskHeight, 480);
    ASSERT_TRUE(IsMemImgReady(&g_maskScreen.maskImage));
    EXPECT_EQ(g_maskScreen.maskImage.width, 640);
    EXPECT_EQ(g_maskScreen.maskImage.height, 480);
    EXPECT_EQ(g_maskScreen.maskImage.base->format->bytesPerPixel, 2); // the screen's layout
    EXPECT_EQ(GetTargetMemImg(), &g_maskScreen.maskImage);
    for (int i = 0; i < 640 * 480; ++i)
        g_maskScreen.maskPlane[i] = 0x55;
    // Making it again keeps the plane as it is.
    EXPECT_EQ(CreateMaskScreen(1), 0);
    EXPECT_EQ(g_maskScreen.maskPlane[640 * 480 - 1], 0x55);
    StopMasking();
    EXPECT_EQ(g_maskScreen.maskPlane, nullptr);
    EXPECT_FALSE(IsMemImgReady(&g_maskScreen.maskImage));

    // An odd width gets a plane row rounded up to four bytes; the plane starts cleared.
    ASSERT_EQ(RequestScreenMode(638, 480, 16, 0), 0);
    StartMasking(false, false);
    EXPECT_EQ(g_maskScreen.maskPitch, 640);
    EXPECT_EQ(g_maskScreen.maskWidth, 638);
    for (int i = 0; i < 640 * 480; ++i)
        ASSERT_EQ(g_maskScreen.maskPlane[i], 0) << i;
    StopMasking();
    ASSERT_EQ(RequestScreenMode(640, 480, 16, 0), 0);
}

TEST_F(MaskScreenSoftware, MaskedDrawsReachTheTargetOnlyWhereThePlaneLetsThem) {
    // What the draws give unmasked.
    auto draw = [&] {
        EXPECT_EQ(DrawGraphAtPoint(100, 50, sprite_, 0), 0);
        EXPECT_EQ(DrawGraphStretched(300, 120, 236, 152, sprite_, 0), 0); // mirrored: the area is ordered
    };
    PaintScreen(kBackdrop);
    draw();
    const std::vector<uint16_t> plain = ScreenRect(0, 0, 640, 200);

    struct Case {
        bool pattern, reversed;
    } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << " reversed " << c.reversed);
        PaintScreen(kBackdrop);
        StartMasking(c.pattern, c.reversed);
        draw();
        long wrong = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 640; ++x) {
                uint16_t want = Shows(c.pattern, c.reversed, x, y) ? plain[(size_t)y * 640 + x] : kBackdrop;
                if (ScreenPixel(x, y) != want && wrong++ < 3)
                    ADD_FAILURE() << "(" << x << ", " << y << "): " << ScreenPixel(x, y) << " want " << want;
            }
        EXPECT_EQ(wrong, 0);
        StopMasking();
    }
}

TEST_F(MaskScreenSoftware, OnlyTheDrawAreaIsCopiedBack) {
    PaintScreen(kBackdrop);
    StartMasking(false, false);
    // Whatever the mask image holds outside the clipped area never reaches the screen.
    RECT all = {0, 0, 640, 480};
    PaintMemImgRect(&g_maskScreen.maskImage, &all, 0xFFFF);
    SetDrawingRect(0, 0, 100, 100);
    RECT outside = {200, 200, 300, 300};
    EXPECT_EQ(ApplyMaskToRegion(&outside), 0);
    RECT straddling = {90, 95, 130, 140};
    EXPECT_EQ(ApplyMaskToRegion(&straddling), 0);
    EXPECT_EQ(ScreenPixel(250, 250), kBackdrop);
    EXPECT_EQ(ScreenPixel(90, 95), 0xFFFF);
    EXPECT_EQ(ScreenPixel(99, 99), 0xFFFF);
    EXPECT_EQ(ScreenPixel(100, 99), kBackdrop);
    EXPECT_EQ(ScreenPixel(99, 100), kBackdrop);
    EXPECT_EQ(ScreenPixel(89, 99), kBackdrop);
}

TEST_F(MaskScreenSoftware, TheRequestSurvivesTargetChangesAndEndsWithTheRelease) {
    // A 32-bit graph larger than the screen as the target: the masked copy converts the mask
    // image's pixels and stays inside the screen-sized plane.
    SetNewGraphBitDepth(32);
    GraphHandle big = MakeEmptyGraph(800, 600);
    SetNewGraphBitDepth(0);
    ASSERT_NE(big, -1);
    GraphRecord* rec = GetGraphRecord(big);
    ASSERT_NE(rec, nullptr);
    // A new graph's memory holds what the heap left there: cleared, so only the draws show.
    for (int y = 0; y < 600; ++y)
        std::memset(rec->view.pixels + (size_t)y * rec->view.base->pitch, 0, 800 * 4);
    StartMasking(true, false);
    ASSERT_EQ(SelectDrawTarget(big), 0);
    EXPECT_EQ(IsMaskDrawingOn(), 1);
    EXPECT_EQ(g_maskScreen.maskDrawingOn, 1);
    EXPECT_EQ(GetTargetMemImg(), &g_maskScreen.maskImage);
    auto graphPixel = [&](int x, int y) {
        return *(const uint32_t*)(rec->view.pixels + (size_t)y * rec->view.base->pitch + (size_t)x * 4) &
               0xFFFFFF;
    };
    EXPECT_EQ(DrawGraphAtPoint(620, 470, sprite_, 0), 0);
    EXPECT_EQ(DrawGraphStretched(600, 440, 800, 600, sprite_, 0), 0);
    EXPECT_EQ(DrawGraphAtPoint(10, 20, sprite_, 0), 0);
    // The sprite went through the 16-bit mask image: its colours come back at 16-bit precision.
    auto viaScreen = [](uint32_t rgb) {
        uint16_t p = To565(rgb);
        uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
        return r << 19 | g << 10 | b << 3;
    };
    for (int y = 20; y < 36; ++y)
        for (int x = 10; x < 42; ++x) {
            uint32_t want = Shows(true, false, x, y) ? viaScreen(SpritePixel(x - 10, y - 20)) : 0;
            ASSERT_EQ(graphPixel(x, y), want) << x << ", " << y;
        }
    EXPECT_EQ(graphPixel(700, 500), 0u); // beyond the plane nothing is copied
    EXPECT_EQ(ScreenPixel(10, 20), 0);   // the screen was never drawn to

    ASSERT_EQ(SelectDrawTarget(-2), 0);
    EXPECT_EQ(g_maskScreen.maskDrawingOn, 1);
    EXPECT_EQ(GetTargetMemImg(), &g_maskScreen.maskImage);
    ReleaseGraph(big);
    // Moving the window while drawing to the front screen re-selects the target and keeps the mask.
    ASSERT_EQ(SelectDrawTarget(-4), 0);
    SendMessageA(GetMainHwnd(), WM_MOVE, 0, MAKELPARAM(30, 40));
    EXPECT_EQ(g_maskScreen.maskDrawRequested, 1);
    EXPECT_EQ(g_maskScreen.maskDrawingOn, 1);
    EXPECT_EQ(GetTargetMemImg(), &g_maskScreen.maskImage);
    ASSERT_EQ(SelectDrawTarget(-2), 0);

    EXPECT_EQ(ReleaseMaskScreen(), 0);
    EXPECT_EQ(g_maskScreen.maskScreenOn, 0);
    EXPECT_EQ(g_maskScreen.maskDrawingOn, 0);
    EXPECT_EQ(g_maskScreen.maskPlane, nullptr);
    EXPECT_EQ(GetTargetMemImg(), &g_primaryScreenMemImg);
    EXPECT_EQ(SelectMaskTarget(1), -1);
    PaintScreen(kBackdrop);
    ASSERT_EQ(DrawGraphAtPoint(10, 20, sprite_, 0), 0);
    EXPECT_EQ(ScreenPixel(10 + 3, 20), To565(SpritePixel(3, 0))); // a protected pixel of the old plane
}

TEST_F(MaskScreenSoftware, MaskHandlesAreCheckedBeforeDeletion) {
    auto place = [](int index, uint32_t check, bool withBuffer) {
        MaskRecord& r = g_maskRecords[index];
        r.check = check;
        r.used = 1;
        r.buffer = withBuffer ? TRACKED_ALLOC(64) : nullptr;
        return MakeHandle(HandleType_Mask, (int32_t)check, index);
    };
    const int live = place(7, 0x123, true);
    struct Bad {
        const char* what;
        int handle;
    } bad[] = {
        {"negative", -1},
        {"another family", MakeHandle(HandleType_Graph, 0x123, 7)},
        {"index beyond the table", MakeHandle(HandleType_Mask, 0x123, MASK_TABLE_SLOTS)},
        {"free slot", MakeHandle(HandleType_Mask, 0x123, 8)},
        {"stale check", MakeHandle(HandleType_Mask, 0x124, 7)},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(DeleteMask(b.handle), -1) << b.what;
    EXPECT_EQ(g_maskRecords[7].used, 1);
    EXPECT_EQ(DeleteMask(live), 0);
    const MaskRecord zero{};
    EXPECT_EQ(std::memcmp(&g_maskRecords[7], &zero, sizeof zero), 0);
    EXPECT_EQ(DeleteMask(live), -1);

    place(0, 0, true);
    place(300, 2047, false);
    place(511, 5, true);
    EXPECT_EQ(DeleteAllMasks(), 0);
    for (int i = 0; i < MASK_TABLE_SLOTS; ++i)
        ASSERT_EQ(g_maskRecords[i].used, 0) << i;
}

// ---- The device path ----

using MaskScreenDevice = DeviceEngineTest;

TEST_F(MaskScreenDevice, MaskTexturesCoverTheScreenAndTakeTheDrawing) {
    START_ON_DEVICE_OR_SKIP();
    ASSERT_EQ(SelectDrawTarget(-2), 0);
    // A failed lock leaves the image texture as it was made.
    const long liveBefore = ComLiveObjectCount();
    TestFailCall("LockRect", 1);
    g_maskScreen.maskScreenOn = 1;
    ASSERT_EQ(CreateMaskScreen(1), 0);
    EXPECT_EQ(TestFailedCallCount("LockRect"), 1);
    TestClearFailures();
    const MaskScreenState& m = g_maskScreen;
    EXPECT_EQ(m.maskTexWidth, 1024);
    EXPECT_EQ(m.maskTexHeight, 512);
    ASSERT_NE(m.maskImageTexture, nullptr);
    ASSERT_NE(m.maskScreenTexture, nullptr);
    ASSERT_NE(m.maskScreenSurface, nullptr);
    D3DSURFACE_DESC image, screen;
    ASSERT_EQ(m.maskImageTexture->GetLevelDesc(0, &image), D3D_OK);
    ASSERT_EQ(m.maskScreenTexture->GetLevelDesc(0, &screen), D3D_OK);
    EXPECT_EQ(image.Width, 1024u);
    EXPECT_EQ(image.Height, 512u);
    EXPECT_EQ(image.Format, g_graphicsDevice.alphaTestFormat);
    EXPECT_EQ(image.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(screen.Format, g_graphicsDevice.screenFormat);
    EXPECT_EQ(screen.Usage, (DWORD)D3DUSAGE_RENDERTARGET);
    EXPECT_EQ(screen.Pool, D3DPOOL_DEFAULT);

    // Making it again clears the screen's part of the image texture, and only that.
    D3DLOCKED_RECT locked;
    ASSERT_EQ(m.maskImageTexture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 512; ++y)
        std::memset((uint8_t*)locked.pBits + (size_t)y * locked.Pitch, 0xAB, (size_t)locked.Pitch);
    m.maskImageTexture->UnlockRect(0);
    IDirect3DTexture9* const sameImage = m.maskImageTexture;
    ASSERT_EQ(CreateMaskScreen(1), 0);
    EXPECT_EQ(m.maskImageTexture, sameImage);
    const int bpp = image.Format == D3DFMT_A8R8G8B8 ? 4 : 2;
    ASSERT_EQ(m.maskImageTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const uint8_t* bytes = (const uint8_t*)locked.pBits;
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[(size_t)479 * locked.Pitch + 640 * bpp - 1], 0);
    EXPECT_EQ(bytes[(size_t)479 * locked.Pitch + 640 * bpp], 0xAB);
    EXPECT_EQ(bytes[(size_t)480 * locked.Pitch], 0xAB);
    m.maskImageTexture->UnlockRect(0);

    // Mask drawing renders into the mask screen; off again, into the back screen.
    ASSERT_EQ(SelectMaskTarget(1), 0);
    EXPECT_EQ(g_deviceStateCache.renderTarget, m.maskScreenSurface);
    ASSERT_EQ(SelectDrawTarget(-2), 0); // the request survives the target change
    EXPECT_EQ(g_deviceStateCache.renderTarget, m.maskScreenSurface);
    ASSERT_EQ(SelectMaskTarget(0), 0);
    EXPECT_EQ(g_deviceStateCache.renderTarget, g_graphicsDevice.backBuffer);
    // Either way the device keeps the draw area's viewport, which 3D drawing depends on.
    SetDrawingRect(10, 20, 300, 200);
    for (int on : {1, 0}) {
        ASSERT_EQ(SelectMaskTarget(on), 0);
        D3DVIEWPORT9 vp;
        ASSERT_EQ(g_graphicsDevice.device->GetViewport(&vp), D3D_OK);
        EXPECT_EQ(vp.X, 10u) << on;
        EXPECT_EQ(vp.Y, 20u) << on;
        EXPECT_EQ(vp.Width, 290u) << on;
        EXPECT_EQ(vp.Height, 180u) << on;
    }
    SetDrawingRect(0, 0, 640, 480);
    ASSERT_EQ(SelectMaskTarget(1), 0);
    // A masked copy binds both mask textures; the release must not leave them to the device.
    const RECT area = {0, 0, 32, 32};
    EXPECT_EQ(SaveMaskedRegion(&area), 0);
    EXPECT_EQ(ApplyMaskToRegion(&area), 0);

    ASSERT_EQ(ReleaseMaskScreen(), 0);
    EXPECT_EQ(g_deviceStateCache.renderTarget, g_graphicsDevice.backBuffer);
    EXPECT_EQ(m.maskImageTexture, nullptr);
    EXPECT_EQ(m.maskScreenTexture, nullptr);
    EXPECT_EQ(m.maskScreenSurface, nullptr);
    EXPECT_EQ(m.maskPlane, nullptr);
    EXPECT_EQ(m.maskScreenOn, 0);
    EXPECT_EQ(ComLiveObjectCount(), liveBefore);

    g_maskScreen.maskScreenOn = 1;
    ASSERT_EQ(CreateMaskScreen(1), 0);
    ASSERT_EQ(SelectMaskTarget(1), 0);
    // A device reset makes the mask objects again, selected, and leaves no object behind.
    ASSERT_EQ(ResetGraphicsDevice(), 0);
    const long liveAfterReset = ComLiveObjectCount();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(ResetGraphicsDevice(), 0);
        ASSERT_EQ(g_screenState.hardware, 1);
        ASSERT_NE(m.maskScreenSurface, nullptr);
        ASSERT_NE(m.maskImageTexture, nullptr);
        EXPECT_EQ(g_deviceStateCache.renderTarget, m.maskScreenSurface);
        EXPECT_EQ(ComLiveObjectCount(), liveAfterReset) << round;
    }
}

TEST_F(MaskScreenDevice, MissingFormatsAndFailedCreationsEndTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    START_ON_DEVICE_OR_SKIP();
    struct Case {
        const char* message;
        std::function<void()> arrange;
    } cases[] = {
        {"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした",
         [] { g_graphicsDevice.drawableFormat = D3DFMT_UNKNOWN; }},
        {"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした",
         [] { g_graphicsDevice.alphaTestFormat = D3DFMT_UNKNOWN; }},
        {"マスク用イメージテクスチャの作成に失敗しました",
         [] { TestFailCall("IDirect3DDevice9::CreateTexture", 1); }},
        {"マスク用スクリーンテクスチャの作成に失敗しました",
         [] { TestFailCall("IDirect3DDevice9::CreateTexture", 1, 1); }},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                c.arrange();
                CreateMaskScreen(1);
            },
            ::testing::ExitedWithCode(255), "");
        EXPECT_NE(ReadEngineLog().find(c.message), std::string::npos) << c.message;
    }
}

// The same masked drawing on both paths, optionally with device resets before the masked draws.
struct MaskedScene {
    bool reversed;
    int resets; // device losses recovered by window activation (device path only)
};

std::string ScenePath(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

bool WriteScenePictures() {
    std::vector<uint32_t> sprite, backdrop;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            sprite.push_back(x / 2 == y ? 0 : SpritePixel(x, y));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x)
            backdrop.push_back((uint32_t)((x * 3) << 16 | (y * 6) << 8 | (128 + x - y)));
    return WriteBmp24(ScenePath("mask_scene_sprite.bmp"), 32, 16, sprite) &&
           WriteBmp24(ScenePath("mask_scene_backdrop.bmp"), 80, 40, backdrop);
}

void DrawMaskedScene(const MaskedScene& s) {
    SetTransparentColorRGB(0, 0, 0);
    GraphHandle sprite = LoadGraphFromFile(ScenePath("mask_scene_sprite.bmp").c_str(), 1, 0, 0);
    GraphHandle backdrop = LoadGraphFromFile(ScenePath("mask_scene_backdrop.bmp").c_str(), 1, 0, 0);
    ASSERT_NE(sprite, -1);
    ASSERT_NE(backdrop, -1);
    DrawGraphStretched(0, 0, 320, 160, backdrop, 0);
    DrawGraphAtPoint(400, 300, backdrop, 0);
    StartMasking(true, s.reversed);
    for (int i = 0; i < s.resets; ++i) {
        EXPECT_EQ(LoseDeviceAndActivate(), -1);
        ASSERT_EQ(g_screenState.hardware, 1);
        // The mask screen is back, selected, with a cleared plane; the backdrop was drawn again
        // by the test after the reset lost it.
        ASSERT_NE(g_maskScreen.maskScreenSurface, nullptr);
        EXPECT_EQ(g_deviceStateCache.renderTarget, g_maskScreen.maskScreenSurface);
        EXPECT_EQ(g_maskScreen.maskPlane[1 * g_maskScreen.maskPitch + 4], 0);
        FillPlane(true);
        MirrorPlane();
        SelectMaskTarget(0);
        DrawGraphStretched(0, 0, 320, 160, backdrop, 0);
        DrawGraphAtPoint(400, 300, backdrop, 0);
        SelectMaskTarget(1);
    }
    DrawGraphAtPoint(20, 10, sprite, 0);
    DrawGraphAtPoint(60, 10, sprite, 1);
    DrawGraphStretched(10, 40, 298, 152, sprite, 1);
    // Blends over what the mask screen took from the target.
    SetBlendModeAndParam(1, 128);
    DrawGraphMirrored(410, 310, sprite, 0);
    SetBlendModeAndParam(2, 255);
    DrawGraphStretched(400, 330, 464, 362, sprite, 0);
    SetBlendModeAndParam(0, 0);
    SetDrawingRect(0, 0, 200, 100); // the masked copy stays inside the draw area
    DrawGraphStretched(150, 60, 246, 108, sprite, 0);
    SetDrawingRect(0, 0, 640, 480);
    // Text is masked too.
    FontHandle font = CreateFontToHandle(nullptr, 16, 2, 1, 1, -1, 0);
    RenderTextWithFontHandle(330, 20, "Quill あいう", 0xFFEE80, font, 0x2040C0, 0);
    DestroyFontHandle(font);
    ReleaseMaskScreen();
}

class MaskedBothPaths : public ::testing::TestWithParam<std::tuple<int, MaskedScene>> {};

TEST_P(MaskedBothPaths, GiveTheSameFrame) {
    const int bits = std::get<0>(GetParam());
    const MaskedScene scene = std::get<1>(GetParam());
    ASSERT_TRUE(WriteScenePictures());
    PathFrame soft, device;
    std::string why;
    MaskedScene softScene = scene;
    softScene.resets = 0;
    ASSERT_TRUE(RenderOnPath(
        DrawPath::Software, bits, [&] { DrawMaskedScene(softScene); }, &soft, &why))
        << why;
    if (!RenderOnPath(
            DrawPath::Device, bits, [&] { DrawMaskedScene(scene); }, &device, &why))
        GTEST_SKIP() << why;
    // The mask was in effect: where the plane protects the screen the backdrop stays, elsewhere the
    // sprite drawn at (20, 10) shows (the other way round when reversed).
    ASSERT_EQ(PatternByte(21, 15), 0);
    ASSERT_NE(PatternByte(20, 15), 0);
    auto near = [](uint32_t a, uint32_t b) {
        for (int c = 0; c < 3; ++c) {
            int va = (int)(a >> (8 * c)) & 0xFF, vb = (int)(b >> (8 * c)) & 0xFF;
            if (std::abs(va - vb) > 8) return false;
        }
        return true;
    };
    EXPECT_EQ(near(soft.At(21, 15), SpritePixel(1, 5)), !scene.reversed);
    EXPECT_EQ(near(soft.At(20, 15), SpritePixel(0, 5)), scene.reversed);
    FrameDifference d = CompareFrames(soft, device, bits, 1);
    if (d.pixels != 0) {
        std::string base = std::string(QUILLORN_BINARY_DIR) + "/mask_screen_" + std::to_string(bits) + "_" +
                           std::to_string(scene.reversed) + "_" + std::to_string(scene.resets);
        WritePpm(base + "_software.ppm", soft);
        WritePpm(base + "_device.ppm", device);
    }
    EXPECT_EQ(d.pixels, 0) << Describe(d);
}

INSTANTIATE_TEST_SUITE_P(Scenes, MaskedBothPaths,
                         ::testing::Combine(::testing::Values(32, 16),
                                            ::testing::Values(MaskedScene{false, 0}, MaskedScene{true, 0},
                                                              MaskedScene{false, 2})),
                         [](const auto& info) {
                             const MaskedScene& s = std::get<1>(info.param);
                             return std::string(s.reversed ? "Reversed" : "Plain") +
                                    (s.resets ? "AfterResets" : "") + "_" +
                                    std::to_string(std::get<0>(info.param));
                         });

} // namespace
