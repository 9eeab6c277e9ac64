// Graphs drawn on the device, at the vertex level: the quads written into the batch (half-pixel
// shift, clipping with the texture step, stretches and mirrors), the batch making room at its
// capacity, untextured boxes, the subtract emulation, and the four-corner draws.
#include "tests/graphics/device_engine_fixture.h"

#include "graphics/device_draw.h"
#include "graphics/draw_state.h"
#include "graphics/draw_state_internal.h"
#include "graphics/graph.h"
#include "graphics/render_state_cache.h"
#include "graphics/software_screen.h"
#include "graphics/vertex_batch.h"
#include "image/loaded_image.h"
#include "platform/testing_d3d9.h"

namespace {

class DeviceDraw : public DeviceEngineTest {
  protected:
    // Starts on the device with a 32 x 32 texture graph; false when no device can be had.
    bool Start() {
        if (!StartOnDevice()) return false;
        graph_ = MakeEmptyGraph(32, 32);
        rec_ = GetGraphRecord(graph_);
        if (!rec_ || rec_->pieceCount != 1 || rec_->pieces[0].piece->textureWidth != 32) {
            ADD_FAILURE() << "no one-piece 32 x 32 texture graph";
            return false;
        }
        FlushVertexBatch();
        return true;
    }
    const BatchVertexTex* Tex() const { return static_cast<const BatchVertexTex*>(g_vertexBatch.buffers[1]); }
    const BatchVertex2D* Plain() const { return static_cast<const BatchVertex2D*>(g_vertexBatch.buffers[0]); }

    GraphHandle graph_ = -1;
    GraphRecord* rec_ = nullptr;
};

#define START_OR_SKIP()                                                                                      \
    do {                                                                                                     \
        if (!Start()) {                                                                                      \
            if (noDevice_) GTEST_SKIP() << "no Direct3D 9 device under this video driver";                   \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)

// Where the corners of a 32 x 32 graph land, and how far clipping moves their texture coordinates.
TEST_F(DeviceDraw, QuadsSitHalfAPixelUpLeftAndClipWithTheTextureStep) {
    START_OR_SKIP();
    struct Case {
        const char* what;
        bool stretched;
        int x1, y1, x2, y2;
        float left, right, top, bottom; // positions of the left/right and top/bottom vertices
        float uLeft, uRight, vTop;      // texture coordinates there
    };
    const Case cases[] = {
        {"inside", false, 10, 10, 0, 0, 9.5f, 41.5f, 9.5f, 41.5f, 0.0f, 1.0f, 0.0f},
        // The left corners (x = -16.5) move to the area's left edge, 16.5 texels further in.
        {"clipped left", false, -16, 0, 0, 0, 0.0f, 15.5f, 0.0f, 31.5f, 16.5f / 32, 1.0f, 0.5f / 32},
        // Twice the size: bounds lie half a pixel up-left and a pixel is half a texel.
        {"stretched, clipped left", true, -10, 0, 54, 64, -0.5f, 53.5f, -0.5f, 63.5f, 10.0f / 64, 1.0f, 0.0f},
        // Mirrored: the left vertices hold the right edge of the graph.
        {"mirrored", true, 42, 20, 10, 52, 41.5f, 9.5f, 19.5f, 51.5f, 0.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlushVertexBatch();
        int r = c.stretched ? DrawTexturedGraphStretched(rec_, c.x1, c.y1, c.x2, c.y2, (float)c.x1,
                                                         (float)c.y1, (float)c.x2, (float)c.y2, 0, 1)
                            : DrawTexturedGraphAt(rec_, c.x1, c.y1, (float)c.x1, (float)c.y1, 0, 1);
        ASSERT_EQ(r, 0);
        ASSERT_EQ(g_vertexBatch.vertexType, 1);
        ASSERT_EQ(g_vertexBatch.count2D, 6);
        ASSERT_EQ(g_vertexBatch.primitiveType, D3DPT_TRIANGLELIST);
        const BatchVertexTex* v = Tex();
        // Vertex order: top-left, top-right, bottom-left, bottom-right, bottom-left, top-right.
        EXPECT_FLOAT_EQ(v[0].x, c.left);
        EXPECT_FLOAT_EQ(v[1].x, c.right);
        EXPECT_FLOAT_EQ(v[0].y, c.top);
        EXPECT_FLOAT_EQ(v[2].y, c.bottom);
        EXPECT_FLOAT_EQ(v[3].x, c.right);
        EXPECT_FLOAT_EQ(v[3].y, c.bottom);
        EXPECT_NEAR(v[0].u, c.uLeft, 1e-6);
        EXPECT_NEAR(v[1].u, c.uRight, 1e-6);
        EXPECT_NEAR(v[0].v, c.vTop, 1e-6);
        EXPECT_TRUE(v[4].x == v[2].x && v[4].y == v[2].y && v[4].u == v[2].u && v[4].v == v[2].v);
        EXPECT_TRUE(v[5].x == v[1].x && v[5].y == v[1].y && v[5].u == v[1].u && v[5].v == v[1].v);
        for (int i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ(v[i].z, g_drawState.drawZ);
        EXPECT_EQ(v[0].diffuse, g_vertexBatch.diffuse);
        EXPECT_EQ(v[3].diffuse, g_vertexBatch.diffuse);
    }
    // Wholly outside: the set-up still runs and the quad collapses onto the area's corner.
    FlushVertexBatch();
    ASSERT_EQ(DrawTexturedGraphAt(rec_, 700, 500, 700.0f, 500.0f, 0, 1), 0);
    ASSERT_EQ(g_vertexBatch.count2D, 6);
    EXPECT_FLOAT_EQ(Tex()[0].x, Tex()[1].x);
    EXPECT_FLOAT_EQ(Tex()[0].y, Tex()[2].y);
    // A rectangle without width draws nothing.
    EXPECT_EQ(DrawTexturedGraphStretched(rec_, 5, 5, 5, 40, 5, 5, 5, 40, 0, 1), -1);
}

// Consecutive quads share one draw call until the next one would reach the capacity.
TEST_F(DeviceDraw, TheBatchMakesRoomBeforeItIsFull) {
    START_OR_SKIP();
    ASSERT_EQ(DrawTexturedGraphAt(rec_, 0, 0, 0, 0, 0, 1), 0);
    TestResetD3d9Calls();
    for (int i = 1; i < 389; ++i)
        DrawTexturedGraphAt(rec_, i, 0, (float)i, 0, 0, 1);
    EXPECT_EQ(g_vertexBatch.count2D, 389 * 6); // 2334: room for one more quad in 2340
    EXPECT_EQ(TestD3d9Calls().draws, 0);
    DrawTexturedGraphAt(rec_, 0, 100, 0, 100, 0, 1);
    EXPECT_EQ(TestD3d9Calls().draws, 1);
    EXPECT_EQ(g_vertexBatch.count2D, 6);
    // A pending primitive of another type is drawn first, too.
    FlushVertexBatch();
    TestResetD3d9Calls();
    DrawTexturedGraphAt(rec_, 0, 0, 0, 0, 0, 1);
    g_vertexBatch.primitiveType = D3DPT_LINELIST;
    DrawTexturedGraphAt(rec_, 40, 0, 40, 0, 0, 1);
    EXPECT_EQ(TestD3d9Calls().draws, 1);
    EXPECT_EQ(g_vertexBatch.count2D, 6);
}

TEST_F(DeviceDraw, BoxesTakeTheTintAndTheBlendAlpha) {
    START_OR_SKIP();
    const DWORD white = PackScreenColor(255, 255, 255);
    SetBlendModeAndParam(1, 128);
    ASSERT_EQ(DrawUntexturedBox(100, 100, 50, 50, white), 0);
    ASSERT_EQ(g_vertexBatch.vertexType, 0);
    ASSERT_EQ(g_vertexBatch.count2D, 6);
    const BatchVertex2D* v = Plain();
    EXPECT_FLOAT_EQ(v[0].x, 50.0f); // integer corners, no half-pixel shift
    EXPECT_FLOAT_EQ(v[0].y, 50.0f);
    EXPECT_FLOAT_EQ(v[3].x, 100.0f);
    EXPECT_FLOAT_EQ(v[3].y, 100.0f);
    EXPECT_EQ(v[0].diffuse, 0x80FFFFFFu);
    EXPECT_EQ(v[3].diffuse, 0x80FFFFFFu);

    FlushVertexBatch();
    SetTintRGB(128, 128, 128);
    DrawUntexturedBox(0, 0, 10, 10, PackScreenColor(255, 0, 255));
    EXPECT_EQ(Plain()[0].diffuse, 0x80800080u);
    SetTintRGB(255, 255, 255);
    SetBlendModeAndParam(0, 0);

    // Clipped to the draw area; nothing left, nothing written.
    FlushVertexBatch();
    SetDrawingRect(0, 0, 100, 100);
    EXPECT_EQ(DrawUntexturedBox(90, 95, 300, 300, white), 0);
    EXPECT_FLOAT_EQ(Plain()[3].x, 100.0f);
    FlushVertexBatch();
    EXPECT_EQ(DrawUntexturedBox(200, 200, 300, 300, white), 0);
    EXPECT_EQ(g_vertexBatch.count2D, 0);
}

// Subtract without a blend operation: invert, add, invert; the draw state comes back unchanged.
TEST_F(DeviceDraw, SubtractEmulationRestoresTheDrawState) {
    TestD3d9Options o;
    o.noBlendOp = TRUE;
    TestSetD3d9Options(o);
    START_OR_SKIP();
    ASSERT_EQ(g_graphicsDevice.blendOpSupported, 0);
    SetTintRGB(200, 100, 50);
    SetBlendModeAndParam(3, 160);
    const RECT area = {10, 10, 42, 42};
    BeginSubtractEmulation(&area);
    EXPECT_EQ(g_drawState.blendMode, 5);
    EXPECT_EQ(g_drawState.blendParam, 160);
    EXPECT_EQ(g_drawState.tint, 0xC86432u);
    // The inverting box went in white, whatever the tint.
    EXPECT_EQ(g_deviceStateCache.blendCode, 3);
    EXPECT_EQ(Plain()[0].diffuse, 0xFFFFFFFFu);
    EndSubtractEmulation(&area);
    EXPECT_EQ(g_drawState.blendMode, 3);
    EXPECT_EQ(g_drawState.blendParam, 160);
    EXPECT_EQ(g_drawState.tint, 0xC86432u);
    EXPECT_EQ(g_vertexBatch.diffuse, 0xA0C86432u);

    // Through the front end: background 0x604020 minus a white graph at 160 / 255.
    FlushVertexBatch();
    SetTintRGB(255, 255, 255);
    SetNewGraphDrawableFlag(1);
    GraphHandle white = MakeEmptyGraph(32, 32);
    SetNewGraphDrawableFlag(0);
    ASSERT_EQ(FillGraphColor(white, 255, 255, 255, 255), 0);
    SetBlendModeAndParam(0, 0);
    ASSERT_EQ(DrawUntexturedBox(0, 0, 64, 64, PackScreenColor(0x60, 0x40, 0x20)), 0);
    SetBlendModeAndParam(3, 160);
    ASSERT_EQ(DrawGraphAtPoint(10, 10, white, 0), 0);
    EXPECT_EQ(g_drawState.blendMode, 3);
    FlushVertexBatch();
    LoadedImage image;
    RECT r = {0, 0, 64, 64};
    ASSERT_EQ(LockDrawTargetImage(&r, &image), 0);
    EXPECT_EQ(FetchPixelArgb(&image, 5, 5) & 0xFFFFFF, 0x604020u);
    EXPECT_EQ(FetchPixelArgb(&image, 20, 20) & 0xFFFFFF, 0x000000u); // every channel below 160
    UnlockDrawTargetImage();
}

// Four-corner draws: a parallelogram goes into the batch (mirrored ones keep an upright winding);
// a trapezoid goes out at once as an 8 x 8 grid.
TEST_F(DeviceDraw, FourCornerDrawsBatchParallelogramsAndGridTrapezoids) {
    START_OR_SKIP();
    ASSERT_EQ(DrawGraphToQuad(0, 0, 100, 0, 100, 50, 0, 50, graph_, 0), 0);
    ASSERT_EQ(g_vertexBatch.count2D, 6);
    const BatchVertexTex* v = Tex();
    const float upright[6][2] = {{0, 0}, {100, 0}, {0, 50}, {100, 50}, {0, 50}, {100, 0}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, upright[i][0]) << i; // the given positions, no half-pixel shift
        EXPECT_FLOAT_EQ(v[i].y, upright[i][1]) << i;
    }
    EXPECT_FLOAT_EQ(v[1].u, 1.0f);
    EXPECT_FLOAT_EQ(v[2].v, 1.0f);

    // Mirrored left-right: vertices 1 and 2, 4 and 5 exchange places.
    FlushVertexBatch();
    ASSERT_EQ(DrawGraphToQuad(100, 0, 0, 0, 0, 50, 100, 50, graph_, 0), 0);
    const float mirrored[6][2] = {{100, 0}, {100, 50}, {0, 0}, {0, 50}, {0, 0}, {100, 50}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, mirrored[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].y, mirrored[i][1]) << i;
    }
    EXPECT_FLOAT_EQ(v[0].u, 0.0f);
    EXPECT_FLOAT_EQ(v[1].u, 0.0f); // the graph's bottom-left
    EXPECT_FLOAT_EQ(v[1].v, 1.0f);

    // Opposite edges a whole pixel apart: drawn at once as a grid, outside the batch.
    FlushVertexBatch();
    TestResetD3d9Calls();
    ASSERT_EQ(DrawGraphToQuad(10, 0, 90, 0, 100, 50, 0, 50, graph_, 0), 0);
    EXPECT_EQ(g_vertexBatch.count2D, 0);
    EXPECT_EQ(TestD3d9Calls().draws, 1);
    // Just under a pixel apart: still a parallelogram.
    TestResetD3d9Calls();
    ASSERT_EQ(DrawGraphToQuad(0.5f, 0, 100, 0, 100, 50, 0, 50, graph_, 0), 0);
    EXPECT_EQ(g_vertexBatch.count2D, 6);
    EXPECT_EQ(TestD3d9Calls().draws, 0);

    // A bad handle fails before anything is drawn.
    EXPECT_EQ(DrawGraphToQuad(0, 0, 1, 0, 1, 1, 0, 1, -1, 0), -1);
}

// With a blend graph the corners are truncated; an upright rectangle is then a stretched draw into
// the batch (blend vertices, half a pixel up-left), anything else goes out at once, piece by piece.
TEST_F(DeviceDraw, FourCornerDrawsWithABlendGraph) {
    START_OR_SKIP();
    ASSERT_EQ(ChooseBlendGraph(graph_, 0, 0), 0);
    ASSERT_EQ(DrawGraphToQuad(10.7f, 10.2f, 42.9f, 10.8f, 42.3f, 42.9f, 10.1f, 42.5f, graph_, 0), 0);
    ASSERT_EQ(g_vertexBatch.vertexType, 2);
    ASSERT_EQ(g_vertexBatch.count2D, 6);
    const auto* v = static_cast<const BatchVertexBlend*>(g_vertexBatch.buffers[2]);
    EXPECT_FLOAT_EQ(v[0].x, 9.5f);
    EXPECT_FLOAT_EQ(v[0].y, 9.5f);
    EXPECT_FLOAT_EQ(v[3].x, 41.5f);
    EXPECT_FLOAT_EQ(v[3].y, 41.5f);
    EXPECT_FLOAT_EQ(v[3].u0, 1.0f); // the blend graph's own coordinates: it is 32 wide too
    EXPECT_FLOAT_EQ(v[3].u1, 1.0f);

    FlushVertexBatch();
    TestResetD3d9Calls();
    ASSERT_EQ(DrawGraphToQuad(10, 10, 42, 20, 42, 52, 10, 42, graph_, 0), 0);
    EXPECT_EQ(g_vertexBatch.count2D, 0);
    EXPECT_EQ(TestD3d9Calls().draws, rec_->pieceCount);
    ChooseBlendGraph(-1, 0, 0);
}

// While drawing is blocked the front ends queue nothing and answer 0, the region of a part draw
// included; a bad handle still fails.
TEST_F(DeviceDraw, BlockedDrawsQueueNothingAndAnswerZero) {
    START_OR_SKIP();
    g_drawState.drawingBlocked = 1;
    EXPECT_EQ(DrawGraphAtPoint(0, 0, graph_, 0), 0);
    EXPECT_EQ(DrawGraphPartStretchedF(0, 0, 40, 40, 4, 4, 8, 8, graph_, 0), 0);
    EXPECT_EQ(CreateRegionGraph(4, 4, 8, 8, graph_), 0);
    EXPECT_EQ(g_vertexBatch.count2D, 0);
    g_drawState.drawingBlocked = 0;
    EXPECT_EQ(DrawGraphPartStretchedF(0, 0, 40, 40, 4, 4, 8, 8, -1, 0), -1);
    EXPECT_EQ(DrawGraphPartStretchedF(0, 0, 40, 40, 4, 4, 8, 8, graph_, 0), 0);
    EXPECT_EQ(g_vertexBatch.count2D, 6);
}

// A piece whose texture is gone (not made again after a reset) is left out: it must not turn the
// batch untextured in the middle of a draw and overrun its array.
TEST_F(DeviceDraw, PiecesWithoutATextureAreLeftOut) {
    START_OR_SKIP();
    TexturePiece* piece = rec_->pieces[0].piece;
    IDirect3DTexture9* kept = piece->texture;
    piece->texture = nullptr;
    EXPECT_EQ(DrawTexturedGraphAt(rec_, 0, 0, 0, 0, 0, 1), -1);
    EXPECT_EQ(g_vertexBatch.count2D, 0);
    DrawTexturedGraphQuadPiece(0, 0, 10, 0, 0, 10, 10, 10, &rec_->pieces[0]);
    EXPECT_EQ(g_vertexBatch.count2D, 0);
    piece->texture = kept;
    EXPECT_EQ(DrawTexturedGraphAt(rec_, 0, 0, 0, 0, 0, 1), 0);
    EXPECT_EQ(g_vertexBatch.count2D, 6);
}

} // namespace
