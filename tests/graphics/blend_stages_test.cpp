// Blend modes and texture-stage composition: the device states each blend code sets, the alpha
// tests, the blend-graph border, the quick texture switch, caller blocks, and the subtract mode on
// devices with and without the blend operation, read back from the target.
#include "device_fixture.h"

#include "graphics/blend_stages.h"
#include "graphics/vertex_batch.h"

namespace {

// Ready uses device_, so it must run after MAKE_DEVICE_OR_SKIP has built the device.
class BlendStages : public DeviceTest {
  protected:
    // Zeroes the global state cache and then seeds it: blendDirty 1 forces the first apply to send
    // blend state, and the border position is -1. Every stage record gets the same default. Depth,
    // culling and lighting are turned off so full-target quads draw exactly as given. Call
    // counters are reset last, so later counts reflect only the code under test.
    void Ready() {
        InitVertexBatch();
        std::memset(&g_deviceStateCache, 0, sizeof g_deviceStateCache);
        DeviceStateCache& c = g_deviceStateCache;
        c.filterMode = 3;
        c.maxAnisotropy = 1;
        c.blendDirty = 1;
        c.blendBorderPosition = -1;
        for (TextureStageRecord& r : c.stages)
            r = {0, 0, 2, 0, 1, 2, 0, 1};
        device_->SetRenderState(D3DRS_ZENABLE, 0);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRS_LIGHTING, 0);
        TestResetD3d9Calls();
    }
    // Creates a 4×4 ARGB managed texture and records it so TearDown can release it.
    IDirect3DTexture9* MakeTexture() {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        textures_.push_back(t);
        return t;
    }
    // The textures are released before the base TearDown, while the device that created them still
    // exists.
    void TearDown() override {
        for (IDirect3DTexture9* t : textures_)
            if (t) t->Release();
        DeviceTest::TearDown();
    }
    // An untextured full-target quad of `color` under blend code `code`, drawn through the batch.
    void FillUnder(int code, DWORD color) {
        SetDeviceTexture(nullptr);
        SetDeviceBlendMode(code, 0, 0);
        ApplyTextureStageState(nullptr, 1, 0);
        // Writes two triangles straight into the first batch buffer as pretransformed vertices
        // with rhw 1 covering the whole target, then flushes them as one draw.
        BatchVertex2D* v = static_cast<BatchVertex2D*>(g_vertexBatch.buffers[0]);
        const float s = (float)kSize;
        v[0] = {0, 0, 0, 1, color}, v[1] = {s, 0, 0, 1, color}, v[2] = {0, s, 0, 1, color};
        v[3] = {s, 0, 0, 1, color}, v[4] = {s, s, 0, 1, color}, v[5] = {0, s, 0, 1, color};
        g_vertexBatch.primitiveType = D3DPT_TRIANGLELIST;
        g_vertexBatch.count2D = 6;
        FlushVertexBatch();
    }
    // Ends the scene so the drawing can be read back, then drops alpha and keeps the RGB of the
    // middle pixel.
    uint32_t Centre() {
        EndDeviceScene();
        return BackBufferPixels()[(kSize / 2) * kSize + kSize / 2] & 0xFFFFFF;
    }
    std::vector<IDirect3DTexture9*> textures_;
};

// On a device without the blend operation, code 3 is expected to set INVDESTCOLOR, ZERO and ADD
// instead of its own factors. Codes 0 and 13 leave blending off.
TEST_F(BlendStages, EachBlendCodeSetsItsFactorsAndOperation) {
    struct Case {
        int code;
        DWORD src, dest, op, blend;
    } cases[] = {
        {1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 1},
        {2, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, 1},
        {3, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 1},
        {4, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 1},
        {10, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 1},
        {11, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 1},
        {0, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 0},  // factors left as they were
        {13, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 0}, // unknown codes compose as none
    };
    // The device is rebuilt for each option, so TearDown is run by hand and the pointers are
    // nulled before the next pass creates a new one.
    for (bool blendOp : {true, false}) {
        TestD3d9Options o;
        o.noBlendOp = !blendOp;
        TestSetD3d9Options(o);
        MAKE_DEVICE_OR_SKIP();
        Ready();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "code " << c.code << (blendOp ? "" : " without blend op"));
            SetDeviceBlendMode(c.code, 0, 0);
            // A return of 0 means state was sent to the device.
            EXPECT_EQ(ApplyTextureStageState(nullptr, 1, 0), 0);
            bool emulated = c.code == 3 && !blendOp;
            EXPECT_EQ(RenderState(D3DRS_SRCBLEND), emulated ? (DWORD)D3DBLEND_INVDESTCOLOR : c.src);
            EXPECT_EQ(RenderState(D3DRS_DESTBLEND), emulated ? (DWORD)D3DBLEND_ZERO : c.dest);
            EXPECT_EQ(RenderState(D3DRS_BLENDOP), emulated ? (DWORD)D3DBLENDOP_ADD : c.op);
            EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), c.blend);
        }
        TearDown();
        device_ = nullptr, d3d_ = nullptr, backBuffer_ = nullptr;
    }
}

// Per channel, 80 80 7F minus 30 40 50 gives 50 40 2F. On the emulated path, inverting gives 7F 7F
// 80, the code-5 fill must add to give AF BF D0, and inverting again gives 50 40 2F.
TEST_F(BlendStages, SubtractOnBothKindsOfDevice) {
    // The target starts grey; subtracting 0x304050 leaves 0x503f2f either way: by the blend
    // operation, or by invert, add, invert on a device without it.
    for (bool blendOp : {true, false}) {
        SCOPED_TRACE(blendOp ? "blend op" : "emulated");
        TestD3d9Options o;
        o.noBlendOp = !blendOp;
        TestSetD3d9Options(o);
        MAKE_DEVICE_OR_SKIP();
        Ready();
        FillUnder(0, 0xFF80807F);
        EXPECT_EQ(Centre(), 0x80807Fu);
        if (blendOp) {
            FillUnder(3, 0xFF304050);
        } else {
            FillUnder(3, 0xFFFFFFFF); // inverts the target
            EXPECT_EQ(Centre(), 0x7F7F80u);
            FillUnder(5, 0xFF304050);
            FillUnder(3, 0xFFFFFFFF);
        }
        uint32_t got = Centre();
        // Each channel is allowed to differ by 1 to absorb rounding, since the expected green is
        // 3F while the exact result is 40.
        for (int shift : {0, 8, 16}) {
            int want = (0x503F2F >> shift) & 0xFF, have = (int)(got >> shift) & 0xFF;
            EXPECT_NEAR(have, want, 1) << std::hex << got;
        }
        TearDown();
        device_ = nullptr, d3d_ = nullptr, backBuffer_ = nullptr;
    }
}

// A colour key turns on the alpha test with GREATER and reference 16, depth alone turns it on with
// reference 0, and neither leaves it off. blendDirty is set in every case so the blend states are
// always sent again.
TEST_F(BlendStages, AlphaTestFollowsKeyDepthAndTextureAlpha) {
    MAKE_DEVICE_OR_SKIP();
    Ready();
    IDirect3DTexture9* t = MakeTexture();
    SetDeviceTexture(t);
    struct Case {
        int hasAlpha, key, zEnable, code;
        DWORD test, ref, func, blend, src, dest;
    } cases[] = {
        {0, 1, 0, 0, 1, 16, D3DCMP_GREATER, 0, 0, 0},
        {0, 0, 1, 0, 1, 0, D3DCMP_GREATER, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        // No blend code, but a texture with alpha still blends by its alpha.
        {1, 0, 0, 0, 0, 0, 0, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hasAlpha << c.key << c.zEnable);
        g_deviceStateCache.zEnable = c.zEnable;
        SetDeviceBlendMode(c.code, c.hasAlpha, c.key);
        g_deviceStateCache.blendDirty = 1;
        ASSERT_EQ(ApplyTextureStageState(nullptr, 1, 0), 0);
        EXPECT_EQ(RenderState(D3DRS_ALPHATESTENABLE), c.test);
        if (c.test) {
            EXPECT_EQ(RenderState(D3DRS_ALPHAREF), c.ref);
        }
        if (c.test) {
            EXPECT_EQ(RenderState(D3DRS_ALPHAFUNC), c.func);
        }
        EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), c.blend);
        if (c.blend) {
            EXPECT_EQ(RenderState(D3DRS_SRCBLEND), c.src);
        }
        if (c.blend) {
            EXPECT_EQ(RenderState(D3DRS_DESTBLEND), c.dest);
        }
    }
    EXPECT_EQ(g_vertexBatch.vertexType, 1);
}

// A second apply with nothing changed returns -1 and makes no calls. Changing only the texture
// then sends exactly one texture bind and no render or stage states.
TEST_F(BlendStages, TextureSwitchAloneBindsOneTexture) {
    MAKE_DEVICE_OR_SKIP();
    Ready();
    IDirect3DTexture9 *a = MakeTexture(), *b = MakeTexture(), *blend = MakeTexture();
    SetDeviceTexture(a);
    ApplyTextureStageState(nullptr, 1, 0);
    TestResetD3d9Calls();
    EXPECT_EQ(ApplyTextureStageState(nullptr, 1, 0), -1); // nothing dirty: nothing sent
    SetDeviceTexture(b);
    EXPECT_EQ(ApplyTextureStageState(nullptr, 1, 0), 0);
    TestD3d9Calls();
    EXPECT_EQ(TestD3d9Calls().textures, 1);
    EXPECT_EQ(TestD3d9Calls().renderStates + TestD3d9Calls().stageStates, 0);
    IDirect3DBaseTexture9* bound = nullptr;
    device_->GetTexture(0, &bound);
    EXPECT_EQ(bound, b);
    if (bound) bound->Release();

    // With a blend graph the drawn texture sits on stage 1 (stage 2 when it has alpha).
    SetDeviceBlendTexture(blend, 0, 0);
    ApplyTextureStageState(nullptr, 1, 0);
    SetDeviceTexture(a);
    TestResetD3d9Calls();
    ApplyTextureStageState(nullptr, 1, 0);
    EXPECT_EQ(TestD3d9Calls().textures, 1);
    device_->GetTexture(1, &bound);
    EXPECT_EQ(bound, a);
    if (bound) bound->Release();
}

// In these cases a range of 1 turns the border into an alpha test whose reference is the position,
// with factor alpha 0. Position 255 with range 200 sets skipDraw. A blend graph leaves the batch
// with vertex type 2.
TEST_F(BlendStages, BlendGraphBorderSetsFactorAndStageOperations) {
    MAKE_DEVICE_OR_SKIP();
    Ready();
    IDirect3DTexture9 *t = MakeTexture(), *blend = MakeTexture();
    SetDeviceTexture(t);
    SetDeviceBlendMode(1, 0, 0);
    struct Case {
        int position, range;
        DWORD factorAlpha, op0, op1, alphaTest, ref;
        int skip;
    } cases[] = {
        {128, 64, 97, D3DTOP_SUBTRACT, D3DTOP_MODULATE4X, 0, 0, 0},
        {255, 200, 255, D3DTOP_SUBTRACT, D3DTOP_MODULATE, 0, 0, 1},
        {0, 100, 128, D3DTOP_ADD, D3DTOP_MODULATE2X, 0, 0, 0},
        {90, 1, 0, D3DTOP_ADD, D3DTOP_MODULATE, 1, 90, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << "/" << c.range);
        SetDeviceBlendTexture(blend, c.position, c.range);
        ASSERT_EQ(ApplyTextureStageState(nullptr, 1, 0), 0);
        EXPECT_EQ(RenderState(D3DRS_TEXTUREFACTOR) >> 24, c.factorAlpha);
        EXPECT_EQ(Stage(0, D3DTSS_ALPHAOP), c.op0);
        EXPECT_EQ(Stage(1, D3DTSS_ALPHAOP), c.op1);
        EXPECT_EQ(RenderState(D3DRS_ALPHATESTENABLE), c.alphaTest);
        if (c.alphaTest) {
            EXPECT_EQ(RenderState(D3DRS_ALPHAREF), c.ref);
        }
        EXPECT_EQ(g_deviceStateCache.skipDraw, c.skip);
    }
    EXPECT_EQ(g_vertexBatch.vertexType, 2);
}

// All eight stages modulate, so stage 7 is set and no later stage is disabled, leaving an active
// count of 8.
TEST_F(BlendStages, CallerBlocksSetTheirStagesAndAShaderFlagKeepsOperations) {
    MAKE_DEVICE_OR_SKIP();
    Ready();
    TextureStageBlock block = {};
    block.textureFactor = 0xFFFFFFFF;
    block.srcBlend = block.destBlend = block.blendOp = -1;
    block.stageCount = 8;
    for (int s = 0; s < 8; ++s)
        block.stages[s] = {0, s, 2, 1, D3DTOP_MODULATE, 2, 1, D3DTOP_MODULATE};
    ApplyTextureStageState(&block, 0, 0);
    EXPECT_EQ(Stage(7, D3DTSS_COLOROP), (DWORD)D3DTOP_MODULATE); // all eight, no terminating stage
    EXPECT_EQ(g_deviceStateCache.activeStageCount, 8);

    for (int s = 0; s < 8; ++s)
        block.stages[s].colorOp = D3DTOP_ADD, block.stages[s].texCoordIndex = 7 - s;
    TestResetD3d9Calls();
    // With the last argument at 1, the colour operations stay MODULATE even though the block now
    // says ADD. Only the texture-coordinate index changes: one stage-state call per stage, giving
    // 8 in all, and stage 0 gets index 7.
    ApplyTextureStageState(&block, 0, 1);
    EXPECT_EQ(Stage(0, D3DTSS_COLOROP), (DWORD)D3DTOP_MODULATE);
    EXPECT_EQ(Stage(0, D3DTSS_TEXCOORDINDEX), 7u);
    EXPECT_EQ(TestD3d9Calls().stageStates, 8);

    // An installed block stands in for the composition; an invalid graph handle binds no texture.
    block.stages[0].texture = 12345;
    // Installing the block applies its ADD colour operation. The handle 12345 is not a valid
    // graph, so stage 0 ends up with no texture.
    SetUserStageBlock(&block, 0);
    EXPECT_EQ(Stage(0, D3DTSS_COLOROP), (DWORD)D3DTOP_ADD);
    // Starting from a non-null value proves that GetTexture actually wrote the null back.
    IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    device_->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);
    SetUserStageBlock(nullptr, 0);
    EXPECT_EQ(g_deviceStateCache.userBlockActive, 0);
}

} // namespace
