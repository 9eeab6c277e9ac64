// The render-state cache: a state reaches the device only when it changes, and every time while a
// re-apply forces it.
#include "device_fixture.h"

#include <cstring>

namespace {

using RenderStateCache = DeviceTest;

// Each case first sets `other` so that `value` is a change. Two sets of `value` must then make one
// render-state call, because the second finds it cached. With g_forceReapply on, both further sets
// reach the device, so the count goes from 1 to 3.
TEST_F(RenderStateCache, SendsAStateOnlyWhenItChangesOrIsForced) {
    MAKE_DEVICE_OR_SKIP();
    struct Case {
        const char* name;
        int (*set)(int);
        int value, other;
        int state;
        // This differs from `value` where the setter maps it: the two cull cases send 2 as
        // D3DCULL_CW and 5 as D3DCULL_CCW.
        DWORD sent; // device value for `value`
    } cases[] = {
        {"zfunc", SetDeviceZFunc, 4, 7, D3DRS_ZFUNC, 4},
        {"zwrite", SetDeviceZWriteEnable, 1, 0, D3DRS_ZWRITEENABLE, 1},
        {"depth bias", SetDeviceDepthBias, 3, 0, D3DRS_DEPTHBIAS, 3},
        {"cull clockwise", SetDeviceCullMode, 2, 0, D3DRS_CULLMODE, D3DCULL_CW},
        {"cull counter-clockwise", SetDeviceCullMode, 5, 0, D3DRS_CULLMODE, D3DCULL_CCW},
        {"lighting", SetDeviceLighting, 1, 0, D3DRS_LIGHTING, 1},
        {"diffuse source", SetDeviceDiffuseMaterialSource, 7, 0, D3DRS_DIFFUSEMATERIALSOURCE, 1},
        {"specular source", SetDeviceSpecularMaterialSource, 1, 0, D3DRS_SPECULARMATERIALSOURCE, 2},
        {"fog", SetDeviceFogEnable, 1, 0, D3DRS_FOGENABLE, 1},
        {"fog mode", SetDeviceFogMode, 3, 0, D3DRS_FOGVERTEXMODE, 3},
        {"shade mode", SetDeviceShadeMode, 2, 1, D3DRS_SHADEMODE, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cull cases share D3DRS_CULLMODE, so without this priming a value cached by an
        // earlier case could turn the first set below into a no-op.
        c.set(c.other);
        TestResetD3d9Calls();
        EXPECT_EQ(c.set(c.value), 0);
        EXPECT_EQ(c.set(c.value), 0);
        EXPECT_EQ(TestD3d9Calls().renderStates, 1);
        EXPECT_EQ(RenderState(c.state), c.sent);
        // While forced, the cache comparison is bypassed, so each of the two sets adds one call.
        g_forceReapply = 1;
        c.set(c.value);
        c.set(c.value);
        g_forceReapply = 0;
        EXPECT_EQ(TestD3d9Calls().renderStates, 3);
    }
}

// Any non-zero value other than 1 is cached as given but sent as 0. After 1 then 2 the device
// holds 0 and the cache holds 2, so a later 1 differs from the cache and is sent.
TEST_F(RenderStateCache, ZEnableCachesTheValueAndSendsOnlyOneAsTrue) {
    MAKE_DEVICE_OR_SKIP();
    SetDeviceZEnable(1);
    SetDeviceZEnable(2);
    EXPECT_EQ(RenderState(D3DRS_ZENABLE), 0u);
    EXPECT_EQ(g_deviceStateCache.zEnable, 2);
    SetDeviceZEnable(1);
    EXPECT_EQ(RenderState(D3DRS_ZENABLE), 1u);
}

TEST_F(RenderStateCache, FiltersAndAnisotropyTouchOnlyTheActiveStages) {
    MAKE_DEVICE_OR_SKIP();
    // Mode 3 with two active stages is primed, and all eight stages get 1 for the mag and min
    // filters, so an untouched stage still reads 1.
    g_deviceStateCache.filterMode = 3;
    g_deviceStateCache.activeStageCount = 2;
    for (int s = 0; s < 8; ++s)
        device_->SetSamplerState(s, D3DSAMP_MAGFILTER, 1), device_->SetSamplerState(s, D3DSAMP_MINFILTER, 1);
    TestResetD3d9Calls();
    // Going from mode 3 to 2 sets mag, min and mip on stages 0 and 1: 2 × 3 = 6 calls. Stage 2
    // keeps its 1.
    EXPECT_EQ(SetDeviceFilterMode(2), 0);
    EXPECT_EQ(TestD3d9Calls().samplerStates, 6);
    EXPECT_EQ(Sampler(1, D3DSAMP_MAGFILTER), 2u);
    EXPECT_EQ(Sampler(1, D3DSAMP_MINFILTER), 3u);
    EXPECT_EQ(Sampler(1, D3DSAMP_MIPFILTER), 2u);
    EXPECT_EQ(Sampler(2, D3DSAMP_MINFILTER), 1u);
    // Linear differs from anisotropic in the min and mip filters only.
    TestResetD3d9Calls();
    SetDeviceFilterMode(1);
    // Two active stages times the two changed filters give 4 calls.
    EXPECT_EQ(TestD3d9Calls().samplerStates, 4);
    EXPECT_EQ(SetDeviceFilterMode(5), -1);
    EXPECT_EQ(g_deviceStateCache.filterMode, 1);

    // Anisotropy 0 applies 1; a following 1 passes the first test but every stage holds it already.
    g_deviceStateCache.maxAnisotropy = 4;
    TestResetD3d9Calls();
    SetDeviceMaxAnisotropy(0);
    EXPECT_EQ(TestD3d9Calls().samplerStates, 2);
    EXPECT_EQ(Sampler(0, D3DSAMP_MAXANISOTROPY), 1u);
    SetDeviceMaxAnisotropy(1);
    // The counters were not reset, so a count still at 2 means this set sent nothing, yet the
    // cache records 1.
    EXPECT_EQ(TestD3d9Calls().samplerStates, 2);
    EXPECT_EQ(g_deviceStateCache.maxAnisotropy, 1);
}

TEST_F(RenderStateCache, AddressModesPerStageAndForAll) {
    MAKE_DEVICE_OR_SKIP();
    for (int s = 0; s < 8; ++s)
        g_deviceStateCache.addressU[s] = s == 3 ? 3 : 1;
    // The first argument is the mode and the second the stage. Only stage 3 holds something other
    // than 1, so this makes one call.
    EXPECT_EQ(SetDeviceAddressU(1, 3), 0);
    EXPECT_EQ(TestD3d9Calls().samplerStates, 1);
    EXPECT_EQ(SetDeviceAddressU(1, -1), 0); // all eight already hold it
    EXPECT_EQ(TestD3d9Calls().samplerStates, 1);
    EXPECT_EQ(SetDeviceAddressV(3, -1), 0);
    // Mode 3 differs on each of the eight stages, which adds 8 to the earlier 1.
    EXPECT_EQ(TestD3d9Calls().samplerStates, 9);
    EXPECT_EQ(Sampler(7, D3DSAMP_ADDRESSV), 3u);
    // Stage 8 lies past the eight stages 0..7 and returns -1.
    EXPECT_EQ(SetDeviceAddressV(2, 8), -1);
}

// The test expects textureDirty on every change, but blendDirty only when the texture goes from
// none to one or from one to none; a to b leaves it clear.
TEST_F(RenderStateCache, TextureChangesMarkTheCompositionDirty) {
    MAKE_DEVICE_OR_SKIP();
    IDirect3DTexture9 *a = nullptr, *b = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &a, nullptr), D3D_OK);
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &b, nullptr), D3D_OK);
    DeviceStateCache& c = g_deviceStateCache;
    SetDeviceTexture(a);
    EXPECT_EQ(c.textureDirty, 1);
    EXPECT_EQ(c.blendDirty, 1);
    c.textureDirty = c.blendDirty = 0;
    SetDeviceTexture(b);
    EXPECT_EQ(c.textureDirty, 1);
    EXPECT_EQ(c.blendDirty, 0);
    c.textureDirty = 0;
    SetDeviceTexture(nullptr);
    EXPECT_EQ(c.textureDirty, 1);
    EXPECT_EQ(c.blendDirty, 1);

    // A blend texture with unchanged border is skipped; -1 keeps the border's cached parts.
    c.blendDirty = 0;
    SetDeviceBlendTexture(a, 128, 64);
    EXPECT_EQ(c.blendDirty, 1);
    c.blendDirty = 0;
    SetDeviceBlendTexture(a, 128, 64);
    EXPECT_EQ(c.blendDirty, 0);
    SetDeviceBlendTexture(a, -1, 10);
    EXPECT_EQ(c.blendBorderPosition, 128);
    EXPECT_EQ(c.blendBorderRange, 10);
    EXPECT_EQ(TestD3d9Calls().textures, 0); // nothing is bound by the setters
    a->Release();
    b->Release();
}

TEST_F(RenderStateCache, ViewportAndRenderTarget) {
    MAKE_DEVICE_OR_SKIP();
    // The arguments are left, top, right, bottom: the size is 20 − 2 = 18 by 30 − 4 = 26.
    ASSERT_EQ(SetDeviceViewportRect(2, 4, 20, 30), 0);
    D3DVIEWPORT9 v;
    device_->GetViewport(&v);
    EXPECT_EQ(v.Width, 18u);
    EXPECT_EQ(v.Height, 26u);
    // Only the rectangle is compared: a different depth range is not sent.
    D3DVIEWPORT9 deeper = {2, 4, 18, 26, 0.5f, 0.75f};
    EXPECT_EQ(SetDeviceViewport(deeper), 0);
    device_->GetViewport(&v);
    EXPECT_EQ(v.MinZ, 0.0f);

    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(
        device_->CreateRenderTarget(32, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
        D3D_OK);
    // Binding a 32 × 16 target resets the viewport to cover it from the origin.
    EXPECT_EQ(SetDeviceRenderTarget(target), 0);
    device_->GetViewport(&v);
    EXPECT_EQ(v.X, 0u);
    EXPECT_EQ(v.Width, 32u);
    EXPECT_EQ(v.Height, 16u);
    EXPECT_EQ(g_deviceStateCache.renderTarget, target);
    SetDeviceRenderTarget(backBuffer_);
    device_->GetViewport(&v);
    EXPECT_EQ(v.Width, (DWORD)kSize);
    target->Release();
}

TEST_F(RenderStateCache, FogValuesAndTextureTransforms) {
    MAKE_DEVICE_OR_SKIP();
    SetDeviceFogStartEnd(0.25f, 1.0f);
    // Both values are new on the first call, so it makes two calls; changing only the end adds
    // one, for 3.
    EXPECT_EQ(TestD3d9Calls().renderStates, 2);
    SetDeviceFogStartEnd(0.25f, 2.0f);
    EXPECT_EQ(TestD3d9Calls().renderStates, 3);
    float bits;
    DWORD end = RenderState(D3DRS_FOGEND);
    // The fog end is a float held in a DWORD render state, so its bits are copied, not converted.
    std::memcpy(&bits, &end, sizeof bits);
    EXPECT_EQ(bits, 2.0f);

    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
    // The arguments are stage, on flag and matrix.
    SetDeviceTextureTransform(1, 0, m); // off and off: nothing
    EXPECT_EQ(TestD3d9Calls().stageStates, 0);
    SetDeviceTextureTransform(1, 1, m);
    SetDeviceTextureTransform(1, 1, m); // the flag only once, the matrix every time
    EXPECT_EQ(TestD3d9Calls().stageStates, 1);
    EXPECT_EQ(Stage(1, D3DTSS_TEXTURETRANSFORMFLAGS), 3u);
    // Stage -1 addresses every stage: stage 1 loses its flag, and the cached flag for stage 3 also
    // reads 0.
    SetDeviceTextureTransform(-1, 0, m);
    EXPECT_EQ(Stage(1, D3DTSS_TEXTURETRANSFORMFLAGS), 0u);
    EXPECT_EQ(g_deviceStateCache.texTransformOn[3], 0);
}

// With no device, ZFunc, the filter mode, the viewport and the render target return -1, while cull
// mode and address U return 0; the failed ZFunc leaves the cache at 0.
TEST(RenderStateCacheWithoutDevice, SettersAnswerAsDocumented) {
    ASSERT_EQ(g_graphicsDevice.device, nullptr);
    std::memset(&g_deviceStateCache, 0, sizeof g_deviceStateCache); // what an earlier test cached goes
    EXPECT_EQ(SetDeviceZFunc(4), -1);
    EXPECT_EQ(SetDeviceFilterMode(0), -1);
    EXPECT_EQ(SetDeviceCullMode(2), 0);
    EXPECT_EQ(SetDeviceAddressU(3, 0), 0);
    EXPECT_EQ(SetDeviceViewportRect(0, 0, 8, 8), -1);
    EXPECT_EQ(SetDeviceRenderTarget(nullptr), -1);
    EXPECT_EQ(g_deviceStateCache.zFunc, 0);
}

} // namespace
