// The draw-state setters on the device path hand their settings to the device.
#include "tests/graphics/device_engine_fixture.h"

#include "graphics/draw_state_internal.h"
#include "graphics/graph.h"
#include "graphics/graphics_math.h"
#include "graphics/render_state_cache.h"
#include "graphics/vertex_batch.h"

#include <cmath>
#include <cstring>

namespace {

using DeviceDrawState = DeviceEngineTest;

IDirect3DDevice9* Dev() {
    return g_graphicsDevice.device;
}

DWORD State(D3DRENDERSTATETYPE s) {
    DWORD v = 0xDEADBEEF;
    Dev()->GetRenderState(s, &v);
    return v;
}

float FloatState(D3DRENDERSTATETYPE s) {
    DWORD v = State(s);
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

Matrix DeviceTransform(D3DTRANSFORMSTATETYPE t) {
    Matrix m;
    Dev()->GetTransform(t, reinterpret_cast<D3DMATRIX*>(m.m));
    return m;
}

void ExpectNear(const Matrix& a, const Matrix& b) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], 1e-4f * (1.0f + std::fabs(b.m[i]))) << "element " << i;
}

// The draw area becomes the device's viewport and scissor; the projection the device gets keeps
// 3D output where the screen viewport puts it on the whole target, whatever the area.
TEST_F(DeviceDrawState, DrawAreaSetsViewportScissorAndProjection) {
    START_ON_DEVICE_OR_SKIP();
    Matrix projection;
    CreateIdentityMatrix(&projection);
    projection.m[0] = 1.5f, projection.m[5] = 2.0f, projection.m[10] = 1.01f, projection.m[11] = 1.0f;
    projection.m[14] = -10.1f, projection.m[15] = 0.0f;
    ASSERT_EQ(SetProjectionMatrix(&projection), 0);

    struct Case {
        RECT asked, area;
    } cases[] = {
        {{100, 50, 10, 5}, {10, 5, 100, 50}},
        {{-10, -10, 1000, 1000}, {0, 0, 640, 480}},
        {{320, 0, 640, 240}, {320, 0, 640, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked.left);
        ASSERT_EQ(SetDrawingRect(c.asked.left, c.asked.top, c.asked.right, c.asked.bottom), 0);
        const RECT& a = c.area;
        D3DVIEWPORT9 vp = {};
        Dev()->GetViewport(&vp);
        EXPECT_EQ(vp.X, (DWORD)a.left);
        EXPECT_EQ(vp.Y, (DWORD)a.top);
        EXPECT_EQ(vp.Width, (DWORD)(a.right - a.left));
        EXPECT_EQ(vp.Height, (DWORD)(a.bottom - a.top));
        RECT scissor = {};
        Dev()->GetScissorRect(&scissor);
        EXPECT_TRUE(scissor.left == a.left && scissor.top == a.top && scissor.right == a.right &&
                    scissor.bottom == a.bottom);
        // Device projection followed by the area's viewport = projection followed by the screen's.
        Matrix sent = DeviceTransform(D3DTS_PROJECTION), throughArea, throughScreen;
        MultiplyMatrix(&throughArea, &sent, &g_drawState.areaViewport);
        MultiplyMatrix(&throughScreen, &projection, &g_drawState.screenViewport);
        ExpectNear(throughArea, throughScreen);
    }
    // An empty area leaves the device as it was.
    ASSERT_EQ(SetDrawingRect(5, 5, 5, 100), 0);
    D3DVIEWPORT9 vp = {};
    Dev()->GetViewport(&vp);
    EXPECT_EQ(vp.X, 320u);
    EXPECT_EQ(IsDrawAreaEmpty(), 1);
}

// World and view go to the device as they are; filter mode and fog through the cached setters,
// also when only the device's copy differs from the stored value.
TEST_F(DeviceDrawState, TransformsFilterAndFogReachTheDevice) {
    START_ON_DEVICE_OR_SKIP();
    Matrix world, view;
    CreateIdentityMatrix(&world);
    CreateIdentityMatrix(&view);
    world.m[12] = 7.0f, world.m[13] = -3.0f;
    view.m[0] = 0.0f, view.m[1] = 1.0f, view.m[4] = -1.0f, view.m[5] = 0.0f, view.m[14] = 40.0f;
    SetWorldMatrix(&world);
    SetViewMatrix(&view);
    ExpectNear(DeviceTransform(D3DTS_WORLD), world);
    ExpectNear(DeviceTransform(D3DTS_VIEW), view);
    EXPECT_EQ(g_drawState.worldSent, 1);
    EXPECT_EQ(g_drawState.viewSent, 1);

    struct FilterCase {
        int mode;
        DWORD mag, min;
    } filters[] = {{1, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
                   {2, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC},
                   {7, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC}, // stored, the device keeps the last one
                   {0, D3DTEXF_POINT, D3DTEXF_POINT}};
    for (const FilterCase& f : filters) {
        SCOPED_TRACE(f.mode);
        SetDrawFilterMode(f.mode);
        DWORD mag = 0, min = 0;
        Dev()->GetSamplerState(0, D3DSAMP_MAGFILTER, &mag);
        Dev()->GetSamplerState(0, D3DSAMP_MINFILTER, &min);
        EXPECT_EQ(mag, f.mag);
        EXPECT_EQ(min, f.min);
        EXPECT_EQ(g_drawState.filterMode, f.mode);
    }

    SetFogColor(0x1FF, 0x0, 0x80);
    EXPECT_EQ(State(D3DRS_FOGCOLOR), 0xFFFF0080u);
    SetFogStartEnd(25.0f, 400.0f);
    EXPECT_EQ(FloatState(D3DRS_FOGSTART), 25.0f);
    EXPECT_EQ(FloatState(D3DRS_FOGEND), 400.0f);
    SetFogMode(D3DFOG_EXP);
    EXPECT_EQ(State(D3DRS_FOGVERTEXMODE), (DWORD)D3DFOG_EXP);
    // The device was changed behind the draw state's back: the same values are sent again.
    SetDeviceFogMode(D3DFOG_LINEAR);
    SetDeviceFogColor(0xFF000000);
    SetDeviceFogStartEnd(0.0f, 1.0f);
    SetFogMode(D3DFOG_EXP);
    SetFogColor(0x1FF, 0x0, 0x80);
    SetFogStartEnd(25.0f, 400.0f);
    EXPECT_EQ(State(D3DRS_FOGVERTEXMODE), (DWORD)D3DFOG_EXP);
    EXPECT_EQ(State(D3DRS_FOGCOLOR), 0xFFFF0080u);
    EXPECT_EQ(FloatState(D3DRS_FOGEND), 400.0f);
}

// The blend graph's first texture becomes the device's blend texture with the border values;
// removing it clears the texture; a graph without a texture store is refused and not kept.
TEST_F(DeviceDrawState, BlendGraphAndDiffuseColour) {
    START_ON_DEVICE_OR_SKIP();
    GraphHandle blend = MakeEmptyGraph(100, 60);
    ASSERT_NE(blend, -1);
    GraphRecord* rec = GetGraphRecord(blend);
    ASSERT_TRUE(rec && rec->store && rec->store->storeKind == GraphStore_Texture);
    ASSERT_EQ(ChooseBlendGraph(blend, 300, 64), 0);
    const TexturePiece& piece = rec->store->pieces[0];
    EXPECT_EQ(g_deviceStateCache.blendTexture, piece.texture);
    EXPECT_EQ(g_deviceStateCache.blendBorderPosition, 255);
    EXPECT_EQ(g_deviceStateCache.blendBorderRange, 64);
    EXPECT_EQ(g_drawState.blendTextureWidth, (float)piece.textureWidth);
    EXPECT_FLOAT_EQ(g_drawState.blendTextureInvHeight, 1.0f / (float)piece.textureHeight);
    ASSERT_EQ(ChooseBlendGraph(-1, 0, 0), 0);
    EXPECT_EQ(g_deviceStateCache.blendTexture, nullptr);
    EXPECT_EQ(ChooseBlendGraph(blend + 1000, 0, 0), -1);
    EXPECT_EQ(g_drawState.blendGraph, -1);

    // Tint and blend parameter make the batch's vertex colour.
    SetTintRGB(-5, 0x40, 300);
    SetBlendModeAndParam(1, 300);
    EXPECT_EQ(g_vertexBatch.diffuse, 0xFF0040FFu);
    SetBlendModeAndParam(1, 128);
    EXPECT_EQ(g_vertexBatch.diffuse, 0x800040FFu);
    SetBlendModeAndParam(0, 128);
    SetTintPacked(0xAA102030);
    EXPECT_EQ(g_vertexBatch.diffuse, 0xFF102030u);
    ReleaseGraph(blend);
}

} // namespace
