// Lights, material, ambient colour and the shader constant registers on the stand-in device,
// checked through the device's own queries.
#include "core/tracked_memory.h"
#include "graphics/device_states.h"
#include "graphics/draw_state_internal.h"
#include "graphics/lights.h"
#include "graphics/shader_constants.h"
#include "platform/com_object.h"
#include "tests/graphics/device_fixture.h"

#include <cmath>

namespace {
// Builds on DeviceTest with the light cache, both shader constant mirrors and the user constants
// cleared, and an identity view, so shader light positions equal the positions given until a test
// moves the view.
class DeviceLightsTest : public DeviceTest {
  protected:
    // The base SetUp runs first so that the driver choice and the d3d9 reset come before this
    // class clears its own state.
    void SetUp() override {
        DeviceTest::SetUp();
        ClearDeviceLightCache();
        std::memset(&g_shaderConstants, 0, sizeof g_shaderConstants);
        std::memset(&g_userConstants, 0, sizeof g_userConstants);
        CreateIdentityMatrix(&g_drawState.view);
    }
    void TearDown() override {
        // Walks every slot up to the high-water mark, because deleted lights leave holes; slots
        // where HandleRecordAt yields null are skipped.
        for (int i = 0; i < g_lightTable.handles.highWater; ++i)
            if (auto* rec = static_cast<LightRecord*>(HandleRecordAt(&g_lightTable.handles, i)))
                DeleteLight((int)rec->handle);
        // Cleared so the next test in the same process starts with no pending light update.
        g_lightTable.lightsChanged = g_lightTable.reassignAll = 0;
        ClearDeviceLightCache();
        g_screenState.started = 1; // lets the user-shader sweep run
        DeleteAllUserShaders();
        g_screenState.started = 0;
        // Runs last: lights and user shaders are deleted while g_graphicsDevice still points at
        // the live device, which the base TearDown clears and releases.
        DeviceTest::TearDown();
    }
    // Fills the struct with a fixed byte before the query, so a failed GetLight returns that
    // filler rather than uninitialised memory.
    D3DLIGHT9 DeviceLight(int index) {
        D3DLIGHT9 l;
        std::memset(&l, 0xCD, sizeof l);
        device_->GetLight((DWORD)index, &l);
        return l;
    }
    // Returns -1 when the device refuses the query, which the tests below rely on for indexes
    // never sent to a fresh device.
    int DeviceLightOn(int index) {
        BOOL on = -1;
        if (device_->GetLightEnable((DWORD)index, &on) != D3D_OK) return -1;
        return on ? 1 : 0;
    }
    // Reads count four-float registers from reg. For example, Vs(kVsRegisterMaterial, 3) returns
    // 12 floats.
    std::vector<float> Vs(int reg, int count = 1) {
        std::vector<float> v((size_t)count * 4);
        device_->GetVertexShaderConstantF((UINT)reg, v.data(), (UINT)count);
        return v;
    }
    std::vector<float> Ps(int reg) {
        std::vector<float> v(4);
        device_->GetPixelShaderConstantF((UINT)reg, v.data(), 1);
        return v;
    }
    // Turns one mirrored register row into a vector, so it compares directly with what Vs reads
    // back.
    static std::vector<float> Mirror(const float (&r)[4]) { return {r[0], r[1], r[2], r[3]}; }
    // x goes into both the red diffuse and the position, so either field shows which light landed
    // at a device index.
    static D3DLIGHT9 PointLight(float x) {
        D3DLIGHT9 l = {};
        l.Type = D3DLIGHT_POINT;
        l.Diffuse = {x, 0.5f, 0.25f, 1.0f};
        l.Specular = {0.1f, 0.2f, 0.3f, 0.4f};
        l.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
        l.Position = {x, 2.0f, 3.0f};
        l.Range = 10.0f;
        l.Falloff = 1.0f;
        l.Attenuation0 = 0.25f;
        l.Theta = l.Phi = 1.0f;
        return l;
    }
};

using Vec = std::vector<float>;

// Eight lights are created and slots 0, 1, 2, 4 and 6 are deleted, which leaves slots 3, 5 and 7
// live.
TEST_F(DeviceLightsTest, EnabledLightsTakeConsecutiveDeviceIndexesAndFreedIndexesAreSwitchedOff) {
    MAKE_DEVICE_OR_SKIP();
    int handles[8];
    for (int& h : handles)
        h = CreateDirectionalLight(0.0f, 0.0f, 2.0f);
    for (int i : {0, 1, 2, 4, 6})
        DeleteLight(handles[i]);
    GetLightRecord(handles[3])->light.Direction = {1.0f, 0.0f, 0.0f};
    GetLightRecord(handles[7])->light.Direction = {0.0f, 1.0f, 0.0f};
    EXPECT_EQ(GetLightRecord(handles[5])->light.Direction.z, 1.0f); // (0, 0, 2) normalised

    // Slots 3, 5 and 7 take device lights 0, 1 and 2.
    EXPECT_EQ(UpdateDeviceLights(), 0);
    EXPECT_EQ(GetLightRecord(handles[7])->deviceIndex, 2);
    EXPECT_EQ(g_lightTable.highestDeviceIndex, 2);
    EXPECT_EQ(RenderState(D3DRS_LIGHTING), 1u);

    // Slot 5 switched off: slot 7 moves down to index 1 and index 2 goes off.
    GetLightRecord(handles[5])->enabled = 0;
    // Editing the record directly marks nothing, and the last block shows an unmarked update sends
    // no lights, so the flag is raised by hand to make the indexes be reassigned.
    g_lightTable.lightsChanged = 1;
    UpdateDeviceLights();
    EXPECT_EQ(GetLightRecord(handles[3])->deviceIndex, 0);
    EXPECT_EQ(GetLightRecord(handles[7])->deviceIndex, 1);
    EXPECT_EQ(DeviceLight(0).Direction.x, 1.0f);
    EXPECT_EQ(DeviceLight(1).Direction.y, 1.0f);
    EXPECT_EQ(DeviceLightOn(0), 1);
    EXPECT_EQ(DeviceLightOn(1), 1);
    // The index freed by the move down is switched off on the device, not just left behind.
    EXPECT_EQ(DeviceLightOn(2), 0);
    EXPECT_EQ(g_deviceLights.highestLightIndex, 1);

    // Nothing changed: nothing is sent, but the lighting switch follows the draw state.
    g_drawState.lightingOff = 1;
    TestResetD3d9Calls();
    UpdateDeviceLights();
    EXPECT_EQ(RenderState(D3DRS_LIGHTING), 0u);
    // Only the lighting switch is written: one render state, and no light data.
    EXPECT_EQ(TestD3d9Calls().renderStates, 1);
    g_drawState.lightingOff = 0;
}

TEST_F(DeviceLightsTest, SwitchingOffTheHighestLightWalksDownToTheNextOneOn) {
    MAKE_DEVICE_OR_SKIP();
    // Enabling 0, 2 and 5 raises the highest index to 5.
    for (int i : {0, 2, 5})
        SetDeviceLightEnable(i, 1);
    EXPECT_EQ(g_deviceLights.highestLightIndex, 5);
    SetDeviceLightEnable(2, 0); // not the highest: stays
    EXPECT_EQ(g_deviceLights.highestLightIndex, 5);
    SetDeviceLightEnable(2, 1);
    SetDeviceLightEnable(5, 0);
    EXPECT_EQ(g_deviceLights.highestLightIndex, 2);
    SetDeviceLightEnable(2, 0);
    EXPECT_EQ(g_deviceLights.highestLightIndex, 0);
    SetDeviceLightEnable(0, 0);
    // With every light off the value stays 0, the same as when only light 0 is on.
    EXPECT_EQ(g_deviceLights.highestLightIndex, 0);
    EXPECT_EQ(DeviceLightOn(5), 0);
}

TEST_F(DeviceLightsTest, ShaderLightsFillTheirRegistersAndHigherLightsOnlyReachTheDevice) {
    MAKE_DEVICE_OR_SKIP();
    // Lets light and material calls also fill the shader registers, not just the fixed-function
    // state.
    g_deviceStateCache.shadersUsable = 1;
    // The view moves everything by (10, 0, 0): positions move, directions do not.
    g_drawState.view.m[12] = 10.0f;
    D3DMATERIAL9 m = {};
    m.Ambient = {0.5f, 1.0f, 0.5f, 1.0f};
    m.Emissive = {0.125f, 0.0f, 0.0f, 0.0f};
    m.Diffuse = {0.25f, 0.5f, 0.75f, 1.0f};
    m.Power = 8.0f;
    EXPECT_EQ(SetDeviceMaterial(&m), 0);
    EXPECT_EQ(SetDeviceAmbientColor(0xFF804000u), 0);

    D3DLIGHT9 spot = PointLight(1.0f);
    spot.Type = D3DLIGHT_SPOT;
    spot.Direction = {0.0f, 0.0f, 1.0f};
    spot.Theta = 1.0f;
    spot.Phi = 2.0f;
    EXPECT_EQ(SetDeviceLight(1, &spot), 0);
    EXPECT_EQ(SetDeviceLightEnable(1, 1), 0);
    // Light 0's registers start at kVsRegisterLights (see the transforms test), so each light
    // takes seven vertex registers and light 1 starts seven further on.
    const int v = kVsRegisterLights + 7;
    // The position (1, 2, 3) shifted by the view's 10 in x gives (11, 2, 3), with w 1.
    EXPECT_EQ(Vs(v), (Vec{11.0f, 2.0f, 3.0f, 1.0f}));
    // The direction keeps its w of 0 and is not shifted.
    EXPECT_EQ(Vs(v + 1), (Vec{0.0f, 0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(Vs(v + 2), (Vec{1.0f, 0.5f, 0.25f, 1.0f}));
    // Light ambient 0.5 × material ambient (0.5, 1, 0.5) gives (0.25, 0.5, 0.25).
    EXPECT_EQ(Vs(v + 4), (Vec{0.25f, 0.5f, 0.25f, 1.0f})); // light ambient x material ambient
    // 100 matches the range of 10 squared.
    EXPECT_EQ(Vs(v + 5), (Vec{100.0f, 1.0f, 0.25f, 0.0f}));
    const Vec last = Vs(v + 6);
    // With Theta 1 and Phi 2 the half-angles are 0.5 and 1, so the register holds cos 1 and the
    // reciprocal of cos 0.5 − cos 1.
    EXPECT_FLOAT_EQ(last[1], std::cos(1.0f));
    EXPECT_FLOAT_EQ(last[2], 1.0f / (std::cos(0.5f) - std::cos(1.0f)));
    // The pixel-side copy of light 1's ambient product reads the same (0.25, 0.5, 0.25, 1).
    EXPECT_EQ(Ps(kPsRegisterLights + 3 + 2), (Vec{0.25f, 0.5f, 0.25f, 1.0f}));
    BOOL b[3] = {};
    device_->GetVertexShaderConstantB(7, b, 3); // enabled, point or spot, spot
    EXPECT_TRUE(b[0] && b[1] && b[2]);
    // Global ambient x material ambient + emissive, in both register files.
    const Vec global = Vs(kVsRegisterAmbient);
    // 0xFF804000 gives red 128 and green 64. Red is 128/255 × material ambient 0.5 + emissive
    // 0.125, and green is 64/255 × 1 with no emissive.
    EXPECT_FLOAT_EQ(global[0], 128.0f / 255.0f * 0.5f + 0.125f);
    EXPECT_FLOAT_EQ(global[1], 64.0f / 255.0f);
    EXPECT_EQ(global[3], 1.0f);
    EXPECT_EQ(Ps(kPsRegisterAmbient), global);
    // Three registers: the diffuse, a middle one left at zero by the unset specular, then the
    // power 8 in x.
    EXPECT_EQ(Vs(kVsRegisterMaterial, 3), (Vec{0.25f, 0.5f, 0.75f, 1.0f, 0, 0, 0, 0, 8.0f, 0, 0, 0}));
    EXPECT_EQ(Ps(kPsRegisterMaterial + 2), (Vec{8.0f, 0.0f, 0.0f, 0.0f}));

    // Device light 4 has no registers: the fixed-function light alone.
    const ShaderConstantMirror before = g_shaderConstants;
    D3DLIGHT9 fifth = PointLight(4.0f);
    SetDeviceLight(4, &fifth);
    EXPECT_EQ(DeviceLight(4).Position.x, 4.0f);
    EXPECT_EQ(std::memcmp(&before, &g_shaderConstants, sizeof before), 0);

    // The material is skipped when unchanged; the ambient colour never is.
    TestResetD3d9Calls();
    SetDeviceMaterial(&m);
    SetDeviceAmbientColor(0xFF804000u);
    SetDeviceAmbientColor(0xFF804000u);
    // Two ambient calls make two render-state writes.
    EXPECT_EQ(TestD3d9Calls().renderStates, 2);
    EXPECT_EQ(RenderState(D3DRS_AMBIENT), 0xFF804000u);
}

TEST_F(DeviceLightsTest, ANewDeviceGetsLightsMaterialAndAmbientBack) {
    MAKE_DEVICE_OR_SKIP();
    D3DMATERIAL9 m = {};
    m.Diffuse = {0.5f, 0.5f, 0.5f, 1.0f};
    m.Power = 3.0f;
    SetDeviceMaterial(&m);
    SetDeviceAmbientColor(0x40302010u);
    const D3DLIGHT9 a = PointLight(1.0f), b = PointLight(2.0f);
    SetDeviceLight(0, &a);
    SetDeviceLightEnable(0, 1);
    SetDeviceLight(6, &b);
    SetDeviceLightEnable(6, 0);

    // The device is made again, as a reset does, and starts with none of it.
    IDirect3DDevice9* old = device_;
    D3DPRESENT_PARAMETERS pp = DevicePresentParameters(reinterpret_cast<HWND>(0x7d39), kSize, kSize, false);
    // The back buffer and the old device are released and their pointers cleared here, so the
    // fixture's TearDown does not release them again.
    backBuffer_->Release();
    backBuffer_ = nullptr;
    old->Release();
    device_ = nullptr;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                 &pp, &device_),
              D3D_OK);
    device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer_);
    // Points the graphics module's records at the new device, so the restore below writes to it.
    g_graphicsDevice.device = device_;
    g_graphicsDevice.backBuffer = backBuffer_;
    // -1 shows the fresh device holds no light 0, so whatever the checks below find came from the
    // restore.
    EXPECT_EQ(DeviceLightOn(0), -1);

    EXPECT_EQ(RestoreDeviceStatesAfterReset(), 0);
    EXPECT_EQ(DeviceLight(0).Position.x, 1.0f);
    EXPECT_EQ(DeviceLightOn(0), 1);
    EXPECT_EQ(DeviceLight(6).Position.x, 2.0f);
    // Light 6 is resent together with its disabled flag.
    EXPECT_EQ(DeviceLightOn(6), 0);
    EXPECT_EQ(DeviceLightOn(3), -1); // never set: not sent
    D3DMATERIAL9 got = {};
    device_->GetMaterial(&got);
    EXPECT_EQ(got.Power, 3.0f);
    EXPECT_EQ(RenderState(D3DRS_AMBIENT), 0x40302010u);
}

TEST_F(DeviceLightsTest, MirrorKeepsRegistersWhileShadersAreOffAndTheEngineSetIsResent) {
    MAKE_DEVICE_OR_SKIP();
    const float value[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    // The fixture zeroed shadersUsable, so these writes reach only the mirrors and the device
    // register still reads zero.
    SetVertexShaderConstants(20, value, 1);
    SetPixelShaderConstants(31, value, 1);
    EXPECT_EQ(Vs(20), (Vec{0, 0, 0, 0}));
    EXPECT_EQ(Mirror(g_shaderConstants.vsFloat[20]), (Vec{1, 2, 3, 4}));
    // Registers past the mirror are dropped, not written past it.
    SetVertexShaderConstants(255, value, 4);
    SetPixelShaderConstants(40, value, 1);
    EXPECT_EQ(g_shaderConstants.vsFloat[255][0], 1.0f);

    g_deviceStateCache.shadersUsable = 1;
    // The engine set is active: selecting it again sends nothing.
    const float scribble[4] = {9, 9, 9, 9};
    // Scribbles straight onto the device, to show whether the select that follows resends
    // anything.
    device_->SetVertexShaderConstantF(20, scribble, 1);
    SelectShaderConstantSet(0);
    EXPECT_EQ(Vs(20), (Vec{9, 9, 9, 9}));
    // Leaving the user set sends both mirrors whole; so does any engine write while it is active.
    SelectShaderConstantSet(1);
    EXPECT_EQ(g_userConstants.userSetActive, 1);
    SelectShaderConstantSet(0);
    EXPECT_EQ(Vs(20), (Vec{1, 2, 3, 4}));
    EXPECT_EQ(Ps(31), (Vec{1, 2, 3, 4}));
    device_->SetVertexShaderConstantF(20, scribble, 1);
    SelectShaderConstantSet(1);
    // An engine write while the user set is active switches back to the engine set and resends the
    // mirrors, which overwrites the scribble.
    SetPixelShaderConstants(0, value, 1);
    EXPECT_EQ(g_userConstants.userSetActive, 0);
    EXPECT_EQ(Vs(20), (Vec{1, 2, 3, 4}));
}

TEST_F(DeviceLightsTest, TransformsFogAndTextureFactorRegisters) {
    MAKE_DEVICE_OR_SKIP();
    g_deviceStateCache.shadersUsable = 1;
    float proj[16], view[16];
    for (int i = 0; i < 16; ++i)
        proj[i] = (float)i, view[i] = i % 5 == 0 ? 1.0f : 0.0f;
    view[12] = 5.0f; // translation
    SetDeviceProjectionTransform(proj);
    // The register holds the first column (0, 4, 8, 12), while the fixed-function transform keeps
    // the array as given (m[3][1] is element 13).
    EXPECT_EQ(Vs(kVsRegisterProjection), (Vec{0, 4, 8, 12})); // first column
    D3DMATRIX got;
    device_->GetTransform(D3DTS_PROJECTION, &got);
    EXPECT_EQ(got.m[3][1], 13.0f);

    D3DLIGHT9 l = PointLight(1.0f);
    l.Direction = {0.0f, 1.0f, 0.0f};
    SetDeviceLight(0, &l);
    std::memcpy(g_drawState.view.m, view, sizeof view);
    SetDeviceViewTransform(view);
    // The translation 5 at element 12 ends up as the fourth lane of the first column.
    EXPECT_EQ(Vs(kVsRegisterView), (Vec{1, 0, 0, 5}));
    // The light's x of 1 plus the view's 5 gives 6, and the direction is not moved.
    EXPECT_EQ(Vs(kVsRegisterLights), (Vec{6.0f, 2.0f, 3.0f, 1.0f}));
    EXPECT_EQ(Vs(kVsRegisterLights + 1), (Vec{0.0f, 1.0f, 0.0f, 0.0f}));

    SetDeviceFogDensity(0.5f);
    SetDeviceFogStartEnd(0.0f, 1.0f);
    g_forceReapply = 1; // the fixture's cache already holds 0 and 1
    SetDeviceFogStartEnd(0.0f, 1.0f);
    g_forceReapply = 0;
    // With start 0 and end 1 the first two lanes read 1 and −1, and the density 0.5 lands in the
    // third.
    EXPECT_EQ(Vs(kVsRegisterFog), (Vec{1.0f, -1.0f, 0.5f, 2.7182817f}));
    SetDeviceFogMode(D3DFOG_EXP2);
    BOOL fog[4] = {};
    device_->GetVertexShaderConstantB(0, fog, 4);
    // EXP2 sets booleans 2 and 3 and leaves 0 and 1 clear.
    EXPECT_TRUE(!fog[0] && !fog[1] && fog[2] && fog[3]);

    UpdateTextureFactorConstant(0x80FF4020u); // blue, green, red, alpha
    // 0x80FF4020 splits into alpha 0x80, red 0xFF, green 0x40 and blue 0x20, and each byte is
    // divided by 255.
    const Vec tf = Ps(kPsRegisterTextureFactor);
    EXPECT_FLOAT_EQ(tf[0], 32.0f / 255.0f);
    EXPECT_FLOAT_EQ(tf[1], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(tf[2], 1.0f);
    EXPECT_FLOAT_EQ(tf[3], 128.0f / 255.0f);
}

TEST_F(DeviceLightsTest, UserShadersAreDeletedByHandleAndMadeAgainFromTheirCode) {
    MAKE_DEVICE_OR_SKIP();
    static const DWORD vsCode[] = {0xFFFE0200u, 0x0000FFFFu};
    static const DWORD psCode[] = {0xFFFF0200u, 0x0000FFFFu};
    // Baselines taken so that any leaked COM object or tracked block shows up as a difference at
    // the end.
    const long live = ComLiveObjectCount();
    const int32_t blocks = GetTrackedMemoryTotals().blockCount;
    int h[6];
    for (int i = 0; i < 6; ++i)
        h[i] = TestAddUserShader(i % 2 ? psCode : vsCode, i % 2 ? 0 : 1);
    EXPECT_EQ((uint32_t)h[0] & 0x78000000u, 0x60000000u);
    EXPECT_EQ(ComLiveObjectCount(), live + 6);
    for (int i : {2, 3, 4})
        EXPECT_EQ(DeleteUserShader(h[i]), 0);
    EXPECT_EQ(DeleteUserShader(h[3]), -1);             // already gone
    EXPECT_EQ(DeleteUserShader(h[0] ^ (1 << 16)), -1); // wrong check value
    EXPECT_EQ(DeleteUserShader(-1), -1);
    // The high-water mark stays at 6 while slot 5 is live, even with 2, 3 and 4 freed.
    EXPECT_EQ(g_userShaderTable.highWater, 6);
    EXPECT_EQ(DeleteUserShader(h[5]), 0);
    // Deleting slot 5 empties slots 2 to 5, so the mark drops back to just past slot 1.
    EXPECT_EQ(g_userShaderTable.highWater, 2);

    // Around a device reset the objects go and come back from the kept code.
    ReleaseUserShaderObjects();
    // Only the device objects go; the records stay, since h[1] still validates below.
    EXPECT_EQ(ComLiveObjectCount(), live);
    RecreateUserShaderObjects();
    // Two objects come back, one for each of the two remaining records.
    EXPECT_EQ(ComLiveObjectCount(), live + 2);
    auto* rec = static_cast<UserShaderRecord*>(ValidateHandle(&g_userShaderTable, h[1]));
    ASSERT_NE(rec, nullptr);
    DWORD code[2] = {};
    UINT size = sizeof code;
    // GetFunction returns the kept pixel code, so the object was rebuilt from it.
    static_cast<IDirect3DPixelShader9*>(rec->object)->GetFunction(code, &size);
    EXPECT_EQ(code[0], 0xFFFF0200u);

    g_screenState.started = 1;
    DeleteAllUserShaders();
    g_screenState.started = 0;
    EXPECT_EQ(g_userShaderTable.count, 0);
    EXPECT_EQ(ComLiveObjectCount(), live);
    // The block count returns to its baseline, so the kept code copies were freed as well.
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocks);
}
} // namespace
