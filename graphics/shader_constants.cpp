/*
 * Mirrors every engine shader float register in memory and forwards writes to the Direct3D device
 * while shaders are usable. It switches the device between the engine registers and the user
 * constant set. The view and projection transforms go to the fixed-function pipeline and,
 * transposed, into vertex registers, along with each light's position and direction. User shaders
 * live in a handle table; their device objects are dropped and rebuilt from their kept code around
 * a device reset.
 */
#include "graphics/shader_constants.h"

#include "core/tracked_memory.h"
#include "graphics/draw_state_internal.h"
#include "graphics/graphics_math.h"
#include "graphics/lights.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_state_internal.h"

#include <cstring>

// Written even without a device, so SendEngineSet can later put the whole engine set back from
// here.
ShaderConstantMirror g_shaderConstants;
UserConstantSet g_userConstants;

namespace {
// Slot storage behind g_userShaderTable.
HandleSlot g_userShaderSlots[kMaxUserShaders];

IDirect3DDevice9* Device() {
    return g_graphicsDevice.device;
}

// Needs both a device and the cache's shader flag.
bool ShadersUsable() {
    return Device() && g_deviceStateCache.shadersUsable;
}

// Clamps a register range to [0, limit); false when nothing is left.
bool ClampRange(int& start, const float*& data, int& count, int limit) {
    // A negative start skips the leading registers: start -2, count 5 skips 8 floats and leaves
    // start 0, count 3. An overlong range is cut: start 250, count 10, limit 256 leaves count 6.
    if (!data || count <= 0 || start >= limit) return false;
    if (start < 0) {
        if (count <= -start) return false;
        data += (size_t)-start * 4;
        count += start;
        start = 0;
    }
    if (count > limit - start) count = limit - start;
    return true;
}

// The whole engine set, from the mirror.
void SendEngineSet() {
    // Sends all 256 vertex and 32 pixel registers, overwriting whatever user ranges the device
    // held.
    IDirect3DDevice9* d = Device();
    d->SetVertexShaderConstantF(0, &g_shaderConstants.vsFloat[0][0], 256);
    d->SetPixelShaderConstantF(0, &g_shaderConstants.psFloat[0][0], 32);
}

void ToEngineSet() {
    // Puts the whole engine set back on the device first, so the register written next joins a
    // device state that matches the mirror.
    if (g_userConstants.userSetActive) SelectShaderConstantSet(0);
}

// Null without a device or code, or when creation fails. The record that stores the result owns
// its reference.
IUnknown* MakeShaderObject(const DWORD* code, uint32_t isVertexShader) {
    IDirect3DDevice9* d = Device();
    if (!d || !code) return nullptr;
    if (isVertexShader) {
        IDirect3DVertexShader9* vs = nullptr;
        return d->CreateVertexShader(code, &vs) == D3D_OK ? vs : nullptr;
    }
    IDirect3DPixelShader9* ps = nullptr;
    return d->CreatePixelShader(code, &ps) == D3D_OK ? ps : nullptr;
}
} // namespace

HandleTable g_userShaderTable = MakeHandleTable(HandleType_UserShader, kMaxUserShaders, g_userShaderSlots);

void SetVertexShaderConstants(int start, const float* data, int count) {
    // The mirror copy below happens whether or not the device is written.
    if (!ClampRange(start, data, count, 256)) return;
    if (ShadersUsable()) {
        ToEngineSet();
        Device()->SetVertexShaderConstantF((UINT)start, data, (UINT)count);
    }
    // 16 bytes per register: four floats.
    std::memcpy(g_shaderConstants.vsFloat[start], data, (size_t)count * 16);
}

void SetPixelShaderConstants(int start, const float* data, int count) {
    if (!ClampRange(start, data, count, 32)) return;
    if (ShadersUsable()) {
        ToEngineSet();
        Device()->SetPixelShaderConstantF((UINT)start, data, (UINT)count);
    }
    std::memcpy(g_shaderConstants.psFloat[start], data, (size_t)count * 16);
}

void SetVertexShaderBooleans(int start, const BOOL* data, int count) {
    // No range clamp and no shader check; only a device is needed.
    if (Device()) Device()->SetVertexShaderConstantB((UINT)start, data, (UINT)count);
}

int SelectShaderConstantSet(int set) {
    UserConstantSet& u = g_userConstants;
    // Does nothing when shaders are unusable or the set is already active. Any value other than 1
    // sends the engine set but is stored as given.
    if (!ShadersUsable() || set == u.userSetActive) return 0;
    IDirect3DDevice9* d = Device();
    if (set == 1) {
        // Only ranges with a nonzero count are sent, each from its own start index in the user
        // arrays.
        if (u.vsFloatRange.count)
            d->SetVertexShaderConstantF((UINT)u.vsFloatRange.start, &u.vsFloat[u.vsFloatRange.start][0],
                                        (UINT)u.vsFloatRange.count);
        if (u.vsIntRange.count)
            d->SetVertexShaderConstantI((UINT)u.vsIntRange.start, &u.vsInt[u.vsIntRange.start][0],
                                        (UINT)u.vsIntRange.count);
        if (u.vsBoolRange.count)
            d->SetVertexShaderConstantB((UINT)u.vsBoolRange.start, &u.vsBool[u.vsBoolRange.start],
                                        (UINT)u.vsBoolRange.count);
        if (u.psFloatRange.count)
            d->SetPixelShaderConstantF((UINT)u.psFloatRange.start, &u.psFloat[u.psFloatRange.start][0],
                                       (UINT)u.psFloatRange.count);
        if (u.psIntRange.count)
            d->SetPixelShaderConstantI((UINT)u.psIntRange.start, &u.psInt[u.psIntRange.start][0],
                                       (UINT)u.psIntRange.count);
        if (u.psBoolRange.count)
            d->SetPixelShaderConstantB((UINT)u.psBoolRange.start, &u.psBool[u.psBoolRange.start],
                                       (UINT)u.psBoolRange.count);
    } else {
        SendEngineSet();
    }
    u.userSetActive = set;
    return 0;
}

int SetDeviceViewTransform(const float matrix[16]) {
    IDirect3DDevice9* d = Device();
    if (!d) return 0;
    // The device takes the matrix as given. The shader registers c6-c9 get its transpose.
    d->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(matrix));
    Matrix in, transposed;
    std::memcpy(in.m, matrix, sizeof in.m);
    TransposeMatrix(&transposed, &in);
    SetVertexShaderConstants(kVsRegisterView, transposed.m, 4);
    // Each of the 4 lights uses two of its 7 registers from c14 + 7i. Its position is transformed
    // by the draw state's view matrix with w = 1, and its direction by the new matrix with w = 0.
    for (int i = 0; i < 4; ++i) {
        const D3DLIGHT9& l = g_deviceLights.lights[i];
        float p[3] = {l.Position.x, l.Position.y, l.Position.z},
              dir[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
        float regs[2][4] = {};
        TransformPointByMatrix(regs[0], p, g_drawState.view.m);
        regs[0][3] = 1.0f;
        TransformVectorByMatrix(regs[1], dir, matrix);
        regs[1][3] = 0.0f;
        SetVertexShaderConstants(kVsRegisterLights + 7 * i, &regs[0][0], 2);
    }
    return 0;
}

int SetDeviceProjectionTransform(const float matrix[16]) {
    IDirect3DDevice9* d = Device();
    if (!d) return 0;
    d->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(matrix));
    Matrix in, transposed;
    std::memcpy(in.m, matrix, sizeof in.m);
    TransposeMatrix(&transposed, &in);
    // The transposed projection fills c2-c5.
    SetVertexShaderConstants(kVsRegisterProjection, transposed.m, 4);
    return 0;
}

void UpdateFogConstants() {
    const DeviceStateCache& c = g_deviceStateCache;
    float range = c.fogEnd - c.fogStart;
    // Linear fog factor (end - d)/(end - start) = end/range + d*(-1/range). For example, start 10
    // and end 110 give {1.1, -0.01, density, e}.
    float reg[4] = {c.fogEnd / range, -1.0f / range, c.fogDensity, 2.7182817f};
    SetVertexShaderConstants(kVsRegisterFog, reg, 1);
}

void UpdateFogModeConstants(int mode) {
    if (!ShadersUsable()) return;
    // b0-b2 select linear, exp or exp2; b3 is set for any fog at all.
    BOOL b[4] = {mode == D3DFOG_LINEAR, mode == D3DFOG_EXP, mode == D3DFOG_EXP2, mode != D3DFOG_NONE};
    SetVertexShaderBooleans(0, b, 4);
}

void UpdateTextureFactorConstant(DWORD factor) {
    // Low byte first, so 0xAARRGGBB lands as {blue, green, red, alpha}. For example, 0x80FF0000
    // gives {0, 0, 1, 0.502}.
    float reg[4] = {(float)(factor & 0xFF) / 255.0f, (float)((factor >> 8) & 0xFF) / 255.0f,
                    (float)((factor >> 16) & 0xFF) / 255.0f, (float)(factor >> 24) / 255.0f};
    SetPixelShaderConstants(kPsRegisterTextureFactor, reg, 1);
}

void SetFirstShaderConstants() {
    static const float kVertex[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    static const float kPixel[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    SetVertexShaderConstants(kVsRegisterConstants, kVertex, 1);
    SetPixelShaderConstants(kPsRegisterConstants, kPixel, 1);
}

int DeleteUserShader(int handle) {
    // An invalid handle gives -1. The device object is released before the slot and record are
    // freed; the code stays with its creator.
    auto* rec = static_cast<UserShaderRecord*>(ValidateHandle(&g_userShaderTable, handle));
    if (!rec) return -1;
    if (rec->object) rec->object->Release();
    rec->object = nullptr;
    FreeHandleSlot(&g_userShaderTable, HandleIndexOf(handle));
    FreeTrackedMemory(rec);
    return 0;
}

int DeleteAllUserShaders() {
    // Does nothing before graphics has started. Slots up to the table's high-water mark are
    // checked one by one.
    if (!g_screenState.started) return 0;
    for (int i = 0; i < g_userShaderTable.highWater; ++i)
        if (HandleRecordAt(&g_userShaderTable, i)) DeleteUserShader(HandleAt(&g_userShaderTable, i));
    return 0;
}

int ReleaseUserShaderObjects() {
    // Records and code stay, so RecreateUserShaderObjects can rebuild from them.
    for (int i = 0; i < g_userShaderTable.highWater; ++i)
        if (auto* rec = static_cast<UserShaderRecord*>(HandleRecordAt(&g_userShaderTable, i));
            rec && rec->object) {
            rec->object->Release();
            rec->object = nullptr;
        }
    return 0;
}

int RecreateUserShaderObjects() {
    // A failed creation leaves the object null, so a later call tries again.
    for (int i = 0; i < g_userShaderTable.highWater; ++i)
        if (auto* rec = static_cast<UserShaderRecord*>(HandleRecordAt(&g_userShaderTable, i));
            rec && !rec->object)
            rec->object = MakeShaderObject(rec->code, rec->isVertexShader);
    return 0;
}

int TestAddUserShader(const DWORD* code, int isVertexShader) {
    if (!code) return -1;
    // Zeroed, so the object is null until made. When the table is full the record is freed and -1
    // returned.
    auto* rec = static_cast<UserShaderRecord*>(TRACKED_ALLOC_ZEROED(sizeof(UserShaderRecord)));
    if (!rec) return -1;
    int handle = AddHandle(&g_userShaderTable, rec);
    if (handle < 0) {
        FreeTrackedMemory(rec);
        return -1;
    }
    rec->handle = (uint32_t)handle;
    rec->check = (uint32_t)HandleCheckOf(handle);
    rec->isVertexShader = isVertexShader ? 1u : 0u;
    rec->code = code;
    // Null while there is no device; RecreateUserShaderObjects fills it later.
    rec->object = MakeShaderObject(code, rec->isVertexShader);
    return handle;
}
