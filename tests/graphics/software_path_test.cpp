/*
 * Drives the software rendering path through its public calls and the globals g_screenState and
 * g_drawState, and checks results by reading screen pixels back with the fixture's ScreenRect and
 * ScreenPixel helpers. Most tests write a 32x16 two-tone bitmap to a temp file, load it, draw or
 * misuse it, and release the handles they made. Those releases matter because graphs cut from one
 * picture share a store whose reference count the tests check. Handles are tested for tag bits,
 * slot reuse and forgery, draws for clipping, mirroring and blocked states, and presentation for
 * window pixels and vertical-blank pacing.
 */
#include "graphics_fixture.h"
#include "graphics/screen_state_internal.h"

#include "graphics/draw_state_internal.h"
#include "graphics/mask_screen.h"
#include "graphics/lights.h"
#include "graphics/presentation.h"
#include "image/loaded_image.h"

#include <cmath>

namespace {
// 32x16 picture: left half red, right half green, top-left pixel black (the key colour).
std::vector<uint32_t> TwoTonePicture() {
    // Filled row by row at index y * 32 + x, so index 0 is (0, 0); the black pixel set after the
    // loop overwrites one red pixel of the left half.
    std::vector<uint32_t> p(32 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            p[y * 32 + x] = x < 16 ? 0xFF0000 : 0x00FF00;
    p[0] = 0x000000;
    return p;
}

// Checks the state the fixture leaves: a 640x480 16-bit screen, no hardware, and a screen image of
// colour type 0. Asking for hardware rendering is refused with -1, yet a DirectDraw object still
// exists.
TEST_F(GraphicsTest, StartsOnTheSoftwarePathWithResetState) {
    EXPECT_EQ(g_screenState.width, 640);
    EXPECT_EQ(g_screenState.height, 480);
    EXPECT_EQ(g_screenState.bits, 16);
    EXPECT_EQ(g_screenState.hardware, 0);
    ASSERT_TRUE(IsMemImgReady(&g_primaryScreenMemImg));
    EXPECT_EQ(g_primaryScreenMemImg.base->colorType, 0);
    EXPECT_EQ(SetAllowHardwareRendering(1), -1);
    EXPECT_NE(GetDirectDrawObject(), nullptr);

    ASSERT_EQ(RequestScreenMode(640, 480, 16, 0), 0); // the mode it already has
    // Reset state as start-up leaves it, seen through a fresh reset.
    ResetDrawState();
    // After a reset the target is -4 and the draw area covers the whole 640x480 screen.
    EXPECT_EQ(g_drawState.drawTarget, -4);
    EXPECT_EQ(g_drawState.blendMode, 0);
    EXPECT_EQ(g_drawState.blendParam, 0);
    EXPECT_EQ(g_drawState.tint, 0xFFFFFFu);
    EXPECT_EQ(g_drawState.filterMode, 0);
    EXPECT_EQ(g_drawState.drawArea.right, 640);
    EXPECT_EQ(g_drawState.drawArea.bottom, 480);
    EXPECT_EQ(IsMaskDrawingOn(), 1);
    EXPECT_EQ(g_drawState.fogColor, 0xFFFFFFFFu);
}

TEST_F(GraphicsTest, DrawingRectIsOrderedClampedAndCanBeEmpty) {
    struct Case {
        int x1, y1, x2, y2;
        RECT want;
        int empty;
    } cases[] = {
        {100, 50, 10, 5, {10, 5, 100, 50}, 0},
        {-10, -10, 1000, 1000, {0, 0, 640, 480}, 0},
        {5, 5, 5, 100, {5, 5, 5, 100}, 1},
    };
    // Corners given in either order come back sorted (100, 50, 10, 5 gives 10, 5, 100, 50).
    // Corners off the screen are clamped to 0..640 and 0..480. A zero-width area keeps its corners
    // but sets drawAreaEmpty.
    for (const auto& c : cases) {
        EXPECT_EQ(SetDrawingRect(c.x1, c.y1, c.x2, c.y2), 0);
        const RECT& a = g_drawState.drawArea;
        EXPECT_EQ(a.left, c.want.left);
        EXPECT_EQ(a.top, c.want.top);
        EXPECT_EQ(a.right, c.want.right);
        EXPECT_EQ(a.bottom, c.want.bottom);
        EXPECT_EQ(g_drawState.drawAreaEmpty, c.empty);
    }
    // An empty area draws nothing, and so does a blocked state.
    ASSERT_TRUE(WriteBmp24(TempPath("two_tone.bmp"), 32, 16, TwoTonePicture()));
    GraphHandle g = LoadGraphFromFile(TempPath("two_tone.bmp").c_str(), 1, 0, 0);
    ASSERT_NE(g, -1);
    SetDrawingRect(5, 5, 5, 100);
    auto before = ScreenRect(0, 0, 40, 40);
    // With the 5..5 area nothing can land on screen, yet both draws report 0, and the comparison
    // at the end finds the pixels unchanged.
    EXPECT_EQ(DrawGraphAtPoint(0, 0, g, 0), 0);
    EXPECT_EQ(DrawGraphStretched(0, 0, 40, 40, g, 0), 0);
    SetDrawingRect(0, 0, 640, 480);
    g_drawState.drawingBlocked = 1;
    EXPECT_EQ(DrawGraphAtPoint(0, 0, g, 0), 0);
    // Nothing is made or drawn while blocked, and that is no failure: 0, as the draws answer.
    EXPECT_EQ(DrawGraphPartStretchedF(0, 0, 20, 20, 0, 0, 8, 8, g, 0), 0);
    EXPECT_EQ(CreateRegionGraph(0, 0, 8, 8, g), 0);
    g_drawState.drawingBlocked = 0;
    // A bad handle is still a failure.
    EXPECT_EQ(DrawGraphPartStretchedF(0, 0, 20, 20, 0, 0, 8, 8, -1, 0), -1);
    // Covers every draw above: neither the empty area, nor the blocked state, nor the bad handle
    // changed a pixel.
    EXPECT_EQ(ScreenRect(0, 0, 40, 40), before);

    // A target that is neither a screen nor a live graph is refused.
    g_drawState.drawTarget = 0x08000000 | 0x7FFF;
    EXPECT_EQ(SetDrawingRect(0, 0, 10, 10), -1);
    // Sets the target to -2, which GetGraphDimensions reports as 640 wide, before releasing the
    // graph.
    g_drawState.drawTarget = -2;
    ReleaseGraph(g);
}

TEST_F(GraphicsTest, SettersCompareBeforeClampingAndColoursRoundTrip) {
    // A blend parameter of 300 is clamped to 255.
    SetBlendModeAndParam(1, 300);
    EXPECT_EQ(g_drawState.blendParam, 255);
    // Each channel is clamped to 0..255 on its own: -5 becomes 0 and 300 becomes 255, giving
    // 0x0000FF.
    SetTintRGB(-5, 0, 300);
    EXPECT_EQ(g_drawState.tint, 0x0000FFu);
    // Only the low 24 bits are kept; the top byte 0xAB is dropped.
    SetTintPacked(0xAB123456);
    EXPECT_EQ(g_drawState.tint, 0x123456u);
    // Red 0x1FF clamps to 0xFF, and the top byte comes back as 0xFF, giving 0xFFFF0000.
    SetFogColor(0x1FF, 0, 0);
    EXPECT_EQ(g_drawState.fogColor, 0xFFFF0000u);
    // Packed as 5-6-5. 255 >> 3 = 31 shifted left 11 gives 0xF800, 128 >> 2 = 32 shifted left 5
    // gives 0x0400, and blue 0 adds nothing, so the result is 0xFC00.
    EXPECT_EQ(PackScreenColor(255, 128, 0), 0xFC00u);
    int r, g, b;
    // Unpacking is not exact. The six-bit green field 32 comes back as 129, not the 128 that went
    // in, while red 31 comes back as 255.
    UnpackScreenColor(0xFC00, &r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 129);
    EXPECT_EQ(b, 0);
    SetTransparentColorRGB(255, 0, 255);
    EXPECT_EQ(g_drawState.transparentColor, 0xFF00FFu);
    // A handle with the graph tag but no live slot is refused and leaves blendGraph at -1.
    EXPECT_EQ(ChooseBlendGraph(0x08000000 | 0x1234, 0, 0), -1);
    EXPECT_EQ(g_drawState.blendGraph, -1);
}

TEST_F(GraphicsTest, HandlesRegionsAndForgedHandles) {
    ASSERT_TRUE(WriteBmp24(TempPath("two_tone.bmp"), 32, 16, TwoTonePicture()));
    GraphHandle g = LoadGraphFromFile(TempPath("two_tone.bmp").c_str(), 1, 0, 0);
    ASSERT_NE(g, -1);
    // Loaded graph handles hold 0x08000000 in the bits masked by 0x78000000; the forged list below
    // alters these and other bits.
    EXPECT_EQ(g & 0x78000000, 0x08000000);
    int w = 0, h = 0;
    EXPECT_EQ(GetGraphDimensions(g, &w, &h), 0);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    // -2 and -4 both answer with screen dimensions, while -3 is refused.
    EXPECT_EQ(GetGraphDimensions(-2, &w, &h), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(GetGraphDimensions(-4, &w, &h), 0);
    EXPECT_EQ(GetGraphDimensions(-3, &w, &h), -1);

    // A region running past the picture is clipped to it: from (31, 15) only 32 - 31 = 1 column
    // and 16 - 15 = 1 row remain.
    GraphHandle corner = CreateRegionGraph(31, 15, 10, 10, g);
    ASSERT_NE(corner, -1);
    GetGraphDimensions(corner, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    // A region starting at x = 32, one past the last column, is refused, and so is one with zero
    // width.
    EXPECT_EQ(CreateRegionGraph(32, 0, 4, 4, g), -1);
    EXPECT_EQ(CreateRegionGraph(0, 0, 0, 4, g), -1);
    GraphHandle region = CreateRegionGraph(4, 2, 8, 8, g);
    GraphRecord* rec = GetGraphRecord(region);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->reloadX, 4);
    EXPECT_EQ(rec->reloadY, 2);
    // Regions share the parent's pixel store instead of owning pixels; g, corner and region now
    // hold it, hence refs 3.
    EXPECT_EQ(rec->store, GetGraphRecord(g)->store);
    EXPECT_EQ(rec->store->refs, 3);

    int deleted = -1;
    // Setting the flag pointer writes 0 into it, and releasing the graph turns it to 1.
    EXPECT_EQ(SetGraphDeletedFlagPtr(region, &deleted), 0);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(ReleaseGraph(region), 0);
    EXPECT_EQ(deleted, 1);

    // Stale, forged and foreign handles draw nothing and report -1.
    auto before = ScreenRect(0, 0, 40, 20);
    // Each entry is the released region, g with its sign bit, tag bits, low bits or bit 16
    // changed, or the plain values -1 and 0.
    const int forged[] = {region,
                          g | (int)0x80000000,
                          (g & 0x07FFFFFF) | 0x10000000,
                          (g & ~0xFFFF) | 0x8000,
                          g ^ 0x00010000,
                          -1,
                          0};
    for (int bad : forged) {
        EXPECT_EQ(DrawGraphAtPoint(0, 0, bad, 0), -1) << std::hex << bad;
        EXPECT_EQ(DrawGraphStretched(0, 0, 40, 20, bad, 0), -1) << std::hex << bad;
        EXPECT_EQ(DrawGraphMirrored(0, 0, bad, 0), -1) << std::hex << bad;
        EXPECT_EQ(DrawGraphPartStretchedF(0, 0, 4, 4, 0, 0, 2, 2, bad, 0), -1) << std::hex << bad;
        EXPECT_EQ(ReleaseGraph(bad), -1) << std::hex << bad;
    }
    EXPECT_EQ(ScreenRect(0, 0, 40, 20), before);
    // A deleted handle stays invalid after its slot is reused.
    GraphHandle reuse = CreateRegionGraph(0, 0, 2, 2, g);
    EXPECT_NE(reuse, region);
    EXPECT_EQ(IsGraphHandleValid(region), 0);
    ReleaseGraph(reuse);
    ReleaseGraph(corner);
    ReleaseGraph(g);
}

TEST_F(GraphicsTest, GridCellsShareOneStore) {
    // 4 columns x 10 rows of 8x8 cells, each cell its own colour.
    std::vector<uint32_t> p(32 * 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 32; ++x)
            p[y * 32 + x] = (uint32_t)(((y / 8) * 4 + x / 8 + 1) * 0x060402);
    ASSERT_TRUE(WriteBmp24(TempPath("grid.bmp"), 32, 80, p));
    GraphHandle cells[44];
    // Seeds every entry with 12345 so entries the loader does not write can be spotted.
    for (auto& c : cells)
        c = 12345;
    // 44 cells are asked for, but 4 columns by 10 rows of 8x8 make only 40, numbered left to right
    // and then top to bottom.
    ASSERT_EQ(LoadGraphGrid(TempPath("grid.bmp").c_str(), 44, 4, 10, 8, 8, cells, 0), 0);
    GraphStore* store = GetGraphRecord(cells[0])->store;
    for (int i = 0; i < 40; ++i) {
        GraphRecord* rec = GetGraphRecord(cells[i]);
        ASSERT_NE(rec, nullptr) << i;
        EXPECT_EQ(rec->store, store);
        EXPECT_EQ(rec->x, (i % 4) * 8);
        EXPECT_EQ(rec->y, (i / 4) * 8);
    }
    for (int i = 40; i < 44; ++i)
        EXPECT_EQ(cells[i], 12345);
    EXPECT_EQ(store->refs, 40);

    // Deleting all but one cell keeps the pixels of the last.
    for (int i = 0; i < 39; ++i)
        ReleaseGraph(cells[i]);
    // After 39 releases only cells[39] holds the store, and its pixels can still be drawn.
    EXPECT_EQ(store->refs, 1);
    EXPECT_EQ(DrawGraphAtPoint(100, 100, cells[39], 0), 0);
    EXPECT_EQ(ScreenPixel(100, 100), To565(40 * 0x060402));
    EXPECT_EQ(ReleaseGraph(cells[39]), 0);

    // More cells asked than the picture holds: the rest of the array is untouched.
    GraphHandle few[12];
    for (auto& c : few)
        c = 777;
    // Cells of 8x40 in a 32x80 picture give 4 columns by 2 rows, so only the first 8 of the 12
    // entries are written.
    ASSERT_EQ(LoadGraphGrid(TempPath("grid.bmp").c_str(), 12, 4, 2, 8, 40, few, 0), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(IsGraphHandleValid(few[i]), 1) << i;
    for (int i = 8; i < 12; ++i)
        EXPECT_EQ(few[i], 777);
    for (int i = 0; i < 8; ++i)
        ReleaseGraph(few[i]);

    // A missing file fails the grid load and the single load alike with -1.
    EXPECT_EQ(LoadGraphGrid(TempPath("missing.bmp").c_str(), 4, 2, 2, 8, 8, few, 0), -1);
    EXPECT_EQ(LoadGraphFromFile(TempPath("missing.bmp").c_str(), 1, 0, 0), -1);
}

TEST_F(GraphicsTest, MirroredEqualsReversedStretchAndPartsStayInside) {
    ASSERT_TRUE(WriteBmp24(TempPath("two_tone.bmp"), 32, 16, TwoTonePicture()));
    GraphHandle g = LoadGraphFromFile(TempPath("two_tone.bmp").c_str(), 1, 0, 0);
    ASSERT_NE(g, -1);
    // Mirroring flips horizontally: the green right half lands at x = 10, and the black source (0,
    // 0) lands at 10 + 32 - 1 = 41.
    EXPECT_EQ(DrawGraphMirrored(10, 20, g, 0), 0);
    auto mirrored = ScreenRect(0, 0, 60, 60);
    EXPECT_EQ(ScreenPixel(10, 20), To565(0x00FF00));
    EXPECT_EQ(ScreenPixel(41, 20), To565(0x000000)); // the black corner lands on the right
    ClearTargetScreen();
    // Giving the right edge 42 before the left edge 10 stretches the picture reversed over the
    // same 32x16 box, so every pixel must match the mirrored draw.
    EXPECT_EQ(DrawGraphStretched(42, 20, 10, 36, g, 0), 0);
    EXPECT_EQ(ScreenRect(0, 0, 60, 60), mirrored);

    ClearTargetScreen();
    uint16_t background = ScreenPixel(0, 0);
    RECT area = g_drawState.drawArea;
    // Source columns 12..19 straddle the red-green split at 16, so screen columns 100..103 are red
    // and 104..107 green; every pixel around them stays background.
    EXPECT_EQ(DrawGraphPart(100, 100, 12, 4, 8, 8, g, 0, 0), 0);
    for (int y = 90; y < 120; ++y)
        for (int x = 90; x < 120; ++x) {
            bool inside = x >= 100 && x < 108 && y >= 100 && y < 108;
            uint16_t want = inside ? To565(x < 104 ? 0xFF0000 : 0x00FF00) : background;
            EXPECT_EQ(ScreenPixel(x, y), want) << x << "," << y;
        }
    // A draw with an invalid handle fails and must leave the draw area as it was.
    EXPECT_EQ(DrawGraphPart(100, 100, 0, 0, 8, 8, 0x08007FFF, 0, 1), -1);
    EXPECT_EQ(g_drawState.drawArea.right, area.right);
    EXPECT_EQ(g_drawState.drawArea.left, area.left);

    // Mirrored part: column srcX lands at x + w - 1.
    ClearTargetScreen();
    EXPECT_EQ(DrawGraphPart(200, 200, 0, 1, 4, 1, g, 0, 1), 0);
    EXPECT_EQ(ScreenPixel(203, 200), To565(0xFF0000));
    // The background neighbours at 199 and 204 show the part is exactly 4 pixels wide.
    EXPECT_EQ(ScreenPixel(199, 200), background);
    EXPECT_EQ(ScreenPixel(204, 200), background);

    // A blend graph smaller than the drawn graph refuses the draw.
    GraphHandle small = CreateRegionGraph(0, 0, 8, 8, g);
    // Choosing the 8x8 blend graph itself succeeds; only the later draw of the 32x16 graph is
    // refused.
    ASSERT_EQ(ChooseBlendGraph(small, 128, 0), 0);
    EXPECT_EQ(DrawGraphAtPoint(0, 0, g, 0), -1);
    ChooseBlendGraph(-1, 0, 0);
    ReleaseGraph(small);
    ReleaseGraph(g);
}

TEST_F(GraphicsTest, PresentPutsTheScreenIntoTheWindow) {
    ASSERT_TRUE(WriteBmp24(TempPath("two_tone.bmp"), 32, 16, TwoTonePicture()));
    GraphHandle g = LoadGraphFromFile(TempPath("two_tone.bmp").c_str(), 1, 0, 0);
    // Placed at (600, 460), the picture's far corner (631, 475) still lies inside the 640x480
    // screen.
    DrawGraphAtPoint(600, 460, g, 1);
    ASSERT_EQ(ShowBackScreen(), 0);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(TestReadWindowPixels(GetMainHwnd(), &px, &w, &h));
    ASSERT_GE(w, 640);
    ASSERT_GE(h, 480);
    // Window pixel (601, 461) is picture pixel (1, 1), which is red; (631, 470) is picture pixel
    // (31, 10), which is green.
    EXPECT_EQ(px[(size_t)461 * w + 601], 0xFF0000u);
    EXPECT_EQ(px[(size_t)470 * w + 631], 0x00FF00u);
    EXPECT_EQ(px[(size_t)460 * w + 600], 0x000000u); // keyed: the cleared background stays
    EXPECT_EQ(g_screenState.lastPresentRect.right, 640);

    // Emulated 320x240: the top-left quarter is stretched over the window.
    g_drawState.emulate320x240 = 1;
    ClearTargetScreen();
    DrawGraphAtPoint(10, 10, g, 0);
    ASSERT_EQ(ShowBackScreen(), 0);
    g_drawState.emulate320x240 = 0;
    ASSERT_TRUE(TestReadWindowPixels(GetMainHwnd(), &px, &w, &h));
    EXPECT_EQ(px[(size_t)22 * w + 22], 0xFF0000u); // source (11, 11)
    EXPECT_EQ(px[(size_t)23 * w + 53], 0x00FF00u); // source (26, 11)
    EXPECT_EQ(px[(size_t)20 * w + 20], 0x000000u); // the black corner, 2x2
    EXPECT_EQ(px[(size_t)21 * w + 21], 0x000000u);
    // Under emulation the present rectangle still covers the whole 640x480 window.
    EXPECT_EQ(g_screenState.lastPresentRect.right, 640);
    EXPECT_EQ(g_screenState.lastPresentRect.bottom, 480);
    ReleaseGraph(g);
}

TEST_F(GraphicsTest, VerticalBlankPacingHoldsSixtyFramesPerSecond) {
    g_drawState.noVSyncWait = 0;
    // Measured (16,667 us) and unmeasured (-1: 4,000 us threshold) intervals both pace to the blank.
    for (int64_t interval : {int64_t(16667), int64_t(-1)}) {
        g_screenState.refreshInterval = interval;
        // One untimed present first, so the timed run begins after a paced present.
        ShowBackScreen();
        DWORD start = timeGetTime();
        for (int i = 0; i < 120; ++i)
            ASSERT_EQ(ShowBackScreen(), 0);
        DWORD elapsed = timeGetTime() - start;
        // 120 frames at 60 Hz take 2000 ms; the bounds allow 10 ms either way.
        EXPECT_GE(elapsed, 1990u) << interval;
        EXPECT_LE(elapsed, 2010u) << interval;
    }
    // Without the wait no time passes on the manual clock.
    SetVSyncWait(0);
    DWORD start = timeGetTime();
    for (int i = 0; i < 10; ++i)
        ShowBackScreen();
    EXPECT_LE(timeGetTime() - start, 1u);
    SetVSyncWait(1);
}

TEST_F(GraphicsTest, LocksTransfersAndNamesRefuseUnsafeRequests) {
    // A second lock without an unlock is refused instead of losing the first.
    LoadedImage locked;
    RECT whole = {0, 0, 640, 480};
    ASSERT_EQ(LockDrawTargetImage(&whole, &locked), 0);
    EXPECT_EQ(locked.width, 640u);
    LoadedImage again;
    EXPECT_EQ(LockDrawTargetImage(&whole, &again), -1);
    UnlockDrawTargetImage();
    RECT tooWide = {0, 0, 641, 480};
    // A rectangle one pixel wider than the 640-pixel screen is refused.
    EXPECT_EQ(LockDrawTargetImage(&tooWide, &again), -1);

    ASSERT_TRUE(WriteBmp24(TempPath("two_tone.bmp"), 32, 16, TwoTonePicture()));
    GraphHandle g = LoadGraphFromFile(TempPath("two_tone.bmp").c_str(), 1, 1, 0);
    ASSERT_NE(g, -1);
    GraphRecord* rec = GetGraphRecord(g);
    // The third load argument was 1, and it is kept so a restore repeats it.
    EXPECT_EQ(rec->reloadMirror, 1); // a restore decodes it mirrored again
    ASSERT_NE(rec->fileName, nullptr);
    // Sharing a graph's own name with itself keeps the name alive.
    EXPECT_EQ(SetGraphFileName(g, nullptr, g), 0);
    ASSERT_NE(rec->fileName, nullptr);
    EXPECT_NE(std::string(rec->fileName->path).find("two_tone.bmp"), std::string::npos);

    // A transfer rectangle outside the picture is refused.
    LoadedImage small;
    ASSERT_EQ(CreateXrgbLoadedImage(8, 8, &small), 0);
    RECT outside = {0, 0, 16, 8};
    // The 16-wide rectangle exceeds the 8x8 image and is refused. The 8x8 one fits, and the
    // zero-width one is answered with 0.
    EXPECT_EQ(TransferImageToGraph(g, nullptr, nullptr, nullptr, &outside, 0, 0, 0, &small, nullptr, 0, 1, 0),
              -1);
    RECT inside = {0, 0, 8, 8};
    EXPECT_EQ(TransferImageToGraph(g, nullptr, nullptr, nullptr, &inside, 0, 0, 0, &small, nullptr, 0, 1, 0),
              0);
    RECT empty = {0, 0, 0, 8};
    EXPECT_EQ(TransferImageToGraph(g, nullptr, nullptr, nullptr, &empty, 0, 0, 0, &small, nullptr, 0, 1, 0),
              0);
    FreeLoadedImage(&small);

    // Float corners out of range are clipped away rather than converted undefined.
    EXPECT_EQ(DrawGraphStretchedF(NAN, 0.0f, 1e30f, 20.0f, g, 0), 0);
    ReleaseGraph(g);

    // A light with a zero direction keeps a finite direction.
    int light = CreateDirectionalLight(0.0f, 0.0f, 0.0f);
    ASSERT_NE(light, -1);
    const D3DVECTOR& d = GetLightRecord(light)->light.Direction;
    EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z));
    EXPECT_EQ(DeleteLight(light), 0);
    // Deleting the same light a second time fails.
    EXPECT_EQ(DeleteLight(light), -1);
}

// Runs last in this suite: the mode change deletes every graph.
TEST_F(GraphicsTest, ScreenModeRequestRestartsGraphicsAndDeletesGraphs) {
    ASSERT_TRUE(WriteBmp24(TempPath("two_tone.bmp"), 32, 16, TwoTonePicture()));
    GraphHandle g = LoadGraphFromFile(TempPath("two_tone.bmp").c_str(), 1, 0, 0);
    ASSERT_NE(g, -1);
    // Depth 8 and width 0 are refused. The valid 60 Hz request restarts graphics, after which g
    // and every other graph are gone and the target is back at -4.
    EXPECT_EQ(RequestScreenMode(640, 480, 8, 60), -1);
    EXPECT_EQ(RequestScreenMode(0, 480, 16, 60), -1);
    EXPECT_EQ(RequestScreenMode(640, 480, 16, 60), 0);
    EXPECT_EQ(g_screenState.refreshRate, 60);
    EXPECT_EQ(g_screenState.started, 1);
    EXPECT_EQ(IsGraphHandleValid(g), 0);
    EXPECT_EQ(DrawGraphAtPoint(0, 0, g, 0), -1);
    EXPECT_EQ(g_graphTable.count, 0);
    EXPECT_EQ(GetDrawTarget(), -4);
}
} // namespace
