// Mask screens: masked draws reach the target only where the plane lets them, the mask objects
// follow target changes, releases and device resets, and the mask table refuses bad handles.
#include "graphics_fixture.h"

#include "core/handle_table.h"
#include "core/tracked_memory.h"
#include "graphics/draw_state_internal.h"
#include "graphics/mask_screen.h"
#include "image/color_format.h"

#include <cstring>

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
    StartMasking(true, false);
    ASSERT_EQ(SelectDrawTarget(big), 0);
    EXPECT_EQ(IsMaskDrawingOn(), 1);
    EXPECT_EQ(g_maskScreen.maskDrawingOn, 1);
    EXPECT_EQ(GetTargetMemImg(), &g_maskScreen.maskImage);
    GraphRecord* rec = GetGraphRecord(big);
    ASSERT_NE(rec, nullptr);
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

} // namespace
