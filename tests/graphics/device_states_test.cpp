// The default device states and their re-apply after the device has forgotten them.
#include "device_fixture.h"

#include "graphics/device_states.h"
#include "graphics/draw_state_internal.h"
#include "graphics/vertex_batch.h"

#include <cstring>

namespace {

using DeviceStates = DeviceTest;

// Reinterprets a render state's raw bits as a float, as fog start and fog end are stored; memcpy
// copies the bits without the aliasing a pointer cast would involve.
float FloatOf(DWORD d) {
    float f;
    std::memcpy(&f, &d, sizeof f);
    return f;
}

TEST_F(DeviceStates, StartUpLeavesTheDocumentedStates) {
    MAKE_DEVICE_OR_SKIP();
    // Stage 2's U address is set to wrap and restored at the end, so the loop below can show that
    // start-up applies the cached per-stage value rather than a fixed clamp.
    int savedU = g_drawState.addressU[2];
    g_drawState.addressU[2] = D3DTADDRESS_WRAP;
    // Zero is success; with no device the same call answers -1.
    ASSERT_EQ(SetDefaultDeviceStates(), 0);
    struct Case {
        int state;
        DWORD value;
    } cases[] = {
        {D3DRS_CULLMODE, D3DCULL_NONE}, {D3DRS_LIGHTING, 1},  {D3DRS_SHADEMODE, 1}, {D3DRS_DITHERENABLE, 0},
        {D3DRS_SPECULARENABLE, 1},      {D3DRS_FOGENABLE, 0}, {D3DRS_ZENABLE, 1},   {D3DRS_ZWRITEENABLE, 0},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL}};
    for (const Case& c : cases)
        EXPECT_EQ(RenderState(c.state), c.value) << "state " << c.state;
    EXPECT_EQ(FloatOf(RenderState(D3DRS_FOGSTART)), 0.0f);
    EXPECT_EQ(FloatOf(RenderState(D3DRS_FOGEND)), 1.0f);
    for (int s = 0; s < 8; ++s) {
        EXPECT_EQ(Sampler(s, D3DSAMP_ADDRESSU), s == 2 ? (DWORD)D3DTADDRESS_WRAP : (DWORD)D3DTADDRESS_CLAMP);
        EXPECT_EQ(Sampler(s, D3DSAMP_ADDRESSV), (DWORD)D3DTADDRESS_CLAMP);
        EXPECT_EQ(Sampler(s, D3DSAMP_MAGFILTER), 1u);
        EXPECT_EQ(Sampler(s, D3DSAMP_MIPFILTER), 1u); // the mip filter follows the others here
    }
    // No filter mode is applied yet, so the first one is not skipped.
    EXPECT_EQ(g_deviceStateCache.filterMode, 3);
    // A scene is open with one point queued, on the untextured vertex type.
    EXPECT_EQ(g_vertexBatch.sceneOpen, 1);
    EXPECT_EQ(g_vertexBatch.count2D, 1);
    EXPECT_EQ(g_vertexBatch.vertexType, 0);
    EXPECT_EQ(g_forceReapply, 0);
    // Closes the scene start-up left open, so the next test begins without one.
    EndDeviceScene();
    g_drawState.addressU[2] = savedU;
}

TEST_F(DeviceStates, ResetRestoresTheCachedStatesAndDropsQueuedVertices) {
    MAKE_DEVICE_OR_SKIP();
    SetDefaultDeviceStates();
    g_drawState.drawArea = {0, 0, kSize, kSize};
    // These setters record values in the cache that the reset must reapply; cull mode 2 reads back
    // as clockwise and filter mode 1 as a magnification filter of 2.
    SetDeviceZFunc(D3DCMP_ALWAYS);
    SetDeviceCullMode(2);
    SetDeviceFogColor(0xFF102030);
    SetDeviceAddressV(D3DTADDRESS_MIRROR, 1);
    SetDeviceFilterMode(1);
    // Queued vertices; the zero draw count after the restore shows they are dropped, not flushed.
    g_vertexBatch.count2D = 3;
    g_vertexBatch.primitiveType = D3DPT_TRIANGLELIST;

    // The re-created device has forgotten everything.
    device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_NEVER);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device_->SetRenderState(D3DRS_FOGCOLOR, 0);
    device_->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, 1);
    // Clears the call counters so only calls made by the restore are counted.
    TestResetD3d9Calls();
    ASSERT_EQ(RestoreDeviceStatesAfterReset(), 0);
    EXPECT_EQ(TestD3d9Calls().draws, 0);
    EXPECT_EQ(RenderState(D3DRS_ZFUNC), (DWORD)D3DCMP_ALWAYS);
    EXPECT_EQ(RenderState(D3DRS_CULLMODE), (DWORD)D3DCULL_CW);
    EXPECT_EQ(RenderState(D3DRS_FOGCOLOR), 0xFF102030u);
    EXPECT_EQ(Sampler(1, D3DSAMP_ADDRESSV), (DWORD)D3DTADDRESS_MIRROR);
    EXPECT_EQ(Sampler(0, D3DSAMP_MAGFILTER), 2u);
    EXPECT_EQ(g_forceReapply, 0);
    EndDeviceScene();
}

// Without a made device, each of the three entry points fails with -1.
TEST(DeviceStatesWithoutDevice, AnswerFailure) {
    EXPECT_EQ(SetDefaultDeviceStates(), -1);
    EXPECT_EQ(RestoreDeviceStatesAfterReset(), -1);
    EXPECT_EQ(ResetDeviceStageStates(), -1);
}

} // namespace
