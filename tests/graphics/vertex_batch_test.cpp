// The device vertex batch: one draw call per flush, primitive counts by type, discarded batches,
// the 3D list under the identity world matrix, and the grid strip's bands and runs.
#include "device_fixture.h"

#include "graphics/draw_state_internal.h"
#include "graphics/vertex_batch.h"

namespace {

// Adds helpers to the device fixture. Ready prepares a cleared target and a fresh batch, Queue
// writes 2D vertices straight into the batch, and Pixel reads one back-buffer pixel without alpha.
class VertexBatchTest : public DeviceTest {
  protected:
    void Ready() {
        InitVertexBatch();
        // Clears colour to 0 and depth to 1, and turns off depth testing and culling so neither
        // vertex order nor depth can hide a primitive.
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device_->SetRenderState(D3DRS_ZENABLE, 0);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // Resets the call counter last, so the draws a test counts come only from the flush under
        // test.
        TestResetD3d9Calls();
    }
    void Queue(int primitive, std::initializer_list<BatchVertex2D> vertices) {
        SelectBatchVertexType(0);
        g_vertexBatch.primitiveType = primitive;
        for (const BatchVertex2D& v : vertices) {
            // Copies raw bytes at the write pointer and advances it by one vertex; the flush must
            // bring it back to buffers[0].
            std::memcpy(g_vertexBatch.write2D, &v, sizeof v);
            g_vertexBatch.write2D += sizeof v;
            ++g_vertexBatch.count2D;
        }
    }
    uint32_t Pixel(int x, int y) { return BackBufferPixels()[y * kSize + x] & 0xFFFFFF; }
};

constexpr DWORD kRed = 0xFFFF0000;

TEST_F(VertexBatchTest, FlushDrawsOnceAndEmptiesTheBatch) {
    MAKE_DEVICE_OR_SKIP();
    Ready();
    EXPECT_EQ(FlushVertexBatch(), 0); // nothing pending: no call, no scene
    EXPECT_EQ(TestD3d9Calls().draws, 0);
    EXPECT_EQ(g_vertexBatch.sceneOpen, 0);

    // A triangle list of four vertices draws one triangle; the fourth vertex is left out.
    Queue(D3DPT_TRIANGLELIST,
          {{0, 0, 0, 1, kRed}, {64, 0, 0, 1, kRed}, {0, 64, 0, 1, kRed}, {64, 64, 0, 1, kRed}});
    // Vertices (0, 0), (64, 0) and (0, 64) make the single triangle: (4, 4) lies inside it and
    // (60, 60) does not, since 60 + 60 > 64.
    EXPECT_EQ(FlushVertexBatch(), 0);
    EXPECT_EQ(TestD3d9Calls().draws, 1);
    EXPECT_EQ(g_vertexBatch.sceneOpen, 1);
    EXPECT_EQ(g_vertexBatch.count2D, 0);
    EXPECT_EQ(g_vertexBatch.write2D, g_vertexBatch.buffers[0]);
    // Ends the scene the flush left open before reading the back buffer.
    EndDeviceScene();
    EXPECT_EQ(Pixel(4, 4), 0xFF0000u);
    EXPECT_EQ(Pixel(60, 60), 0u);

    // A type the batch does not know is still sent (with no primitives) and emptied.
    Queue(0, {{0, 0, 0, 1, kRed}});
    FlushVertexBatch();
    EXPECT_EQ(TestD3d9Calls().draws, 2);
    EXPECT_EQ(g_vertexBatch.count2D, 0);
}

TEST_F(VertexBatchTest, LineListWithAnOddCountDrawsWholeLines) {
    MAKE_DEVICE_OR_SKIP();
    Ready();
    // The first two vertices form one line along row 10. The third, (5.5, 0), has no partner and
    // is dropped, so column 5 stays black at row 30.
    Queue(D3DPT_LINELIST, {{0, 10.5f, 0, 1, kRed}, {64, 10.5f, 0, 1, kRed}, {5.5f, 0, 0, 1, kRed}});
    FlushVertexBatch();
    EndDeviceScene();
    EXPECT_EQ(Pixel(30, 10), 0xFF0000u);
    EXPECT_EQ(Pixel(5, 30), 0u);
}

TEST_F(VertexBatchTest, SkippedBatchIsDiscarded) {
    MAKE_DEVICE_OR_SKIP();
    Ready();
    // With skipDraw set the queued triangle makes no draw call, yet the batch is still emptied.
    g_deviceStateCache.skipDraw = 1;
    Queue(D3DPT_TRIANGLELIST, {{0, 0, 0, 1, kRed}, {64, 0, 0, 1, kRed}, {0, 64, 0, 1, kRed}});
    EXPECT_EQ(FlushVertexBatch(), 0);
    EXPECT_EQ(TestD3d9Calls().draws, 0);
    EXPECT_EQ(g_vertexBatch.count2D, 0);
}

TEST_F(VertexBatchTest, TrianglesIn3DUseTheIdentityWorldAndRestoreTheDrawStateOne) {
    MAKE_DEVICE_OR_SKIP();
    Ready();
    Matrix saved = g_drawState.world;
    for (int i = 0; i < 16; ++i)
        g_drawState.world.m[i] = i % 5 == 0 ? 2.0f : 0.0f;
    BatchVertex3D* v = static_cast<BatchVertex3D*>(g_vertexBatch.buffers[3]);
    v[0] = {0, 0, 0, kRed, 0, 0}, v[1] = {1, 0, 0, kRed, 0, 0}, v[2] = {0, 1, 0, kRed, 0, 0};
    g_vertexBatch.count3D = 3;
    FlushVertexBatch();
    EXPECT_EQ(TestD3d9Calls().draws, 1);
    D3DMATRIX world;
    // Reading the device world afterwards shows the draw state's 2.0 diagonal back in place after
    // the draw.
    device_->GetTransform(D3DTS_WORLD, &world);
    EXPECT_EQ(world.m[0][0], 2.0f);
    EXPECT_EQ(world.m[3][3], 2.0f);
    EXPECT_EQ(g_vertexBatch.count3D, 0);
    g_drawState.world = saved;
}

TEST_F(VertexBatchTest, GridStripCoversTheGridInOneOrSeveralRuns) {
    MAKE_DEVICE_OR_SKIP();
    device_->SetRenderState(D3DRS_LIGHTING, 0);
    struct Case {
        int columns, rows;
        long runs;
    } cases[] = {{2, 2, 1}, {3, 5, 1}, {100, 9, 2}, {200, 4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << " x " << c.rows);
        Ready();
        std::vector<BatchVertexTex> grid;
        for (int r = 0; r < c.rows; ++r)
            for (int col = 0; col < c.columns; ++col)
                grid.push_back({64.0f * col / (c.columns - 1), 64.0f * r / (c.rows - 1), 0, 1, kRed, 0, 0});
        EXPECT_EQ(DrawDeviceGridStrip(c.columns, c.rows, grid.data()), 0);
        EXPECT_EQ(TestD3d9Calls().draws, c.runs);
        EndDeviceScene();
        std::vector<uint32_t> px = BackBufferPixels();
        int holes = 0;
        for (uint32_t p : px)
            holes += (p & 0xFFFFFF) != 0xFF0000;
        EXPECT_EQ(holes, 0);
    }
    TestResetD3d9Calls();
    // A single column or a single row forms no band and is refused.
    EXPECT_EQ(DrawDeviceGridStrip(1, 5, nullptr), -1);
    EXPECT_EQ(DrawDeviceGridStrip(5, 1, nullptr), -1);
    // A band longer than the index array, or vertices past 16-bit indices, are refused, not overrun.
    EXPECT_EQ(DrawDeviceGridStrip(500, 2, nullptr), -1);
    EXPECT_EQ(DrawDeviceGridStrip(300, 220, nullptr), -1);
    EXPECT_EQ(TestD3d9Calls().draws, 0);
}

} // namespace
