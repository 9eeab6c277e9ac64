/*
 * Collects vertices for the device in static arrays and draws them with DrawPrimitiveUP when
 * flushed. One of three 2D arrays is active, chosen by vertexType and drawn with the batch's
 * primitive type. A separate 3D array is always drawn as a triangle list. FlushVertexBatch opens
 * the scene when needed, draws 3D before 2D and resets both write pointers. Scene state lives in
 * sceneOpen, and the FVF sent to the device is cached in the device state cache. The file also
 * draws indexed grid strips and creates device buffers.
 */
#include "graphics/vertex_batch.h"

#include "core/message_pump.h"
#include "graphics/draw_state_internal.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_state_internal.h"

#include <cstdint>
#include <cstring>

static_assert(sizeof(BatchVertex2D) == 20 && sizeof(BatchVertexTex) == 28 && sizeof(BatchVertexBlend) == 40 &&
              sizeof(BatchVertex3D) == 24);

VertexBatch g_vertexBatch = {0xFFFFFFFF, {}, 0, 1, 0, 0, nullptr, nullptr, 0};

namespace {
// The arrays hold 3225*20 = 64500, 2340*28 = 65520, 1638*40 = 65520 and 2730*24 = 65520 bytes,
// matching the sizes asserted above.
BatchVertex2D g_array0[3225];
BatchVertexTex g_array1[2340];
BatchVertexBlend g_array2[1638];
BatchVertex3D g_array3D[2730];

IDirect3DDevice9* Device() {
    return g_graphicsDevice.device;
}

void SendFvf(DWORD fvf) {
    // SetFVF is skipped when the cache already holds fvf, so any other code that sets an FVF must
    // keep cachedFvf in step.
    if (g_deviceStateCache.cachedFvf == fvf) return;
    Device()->SetFVF(fvf);
    g_deviceStateCache.cachedFvf = fvf;
}

void ResetBatch() {
    VertexBatch& b = g_vertexBatch;
    b.count3D = 0;
    b.write3D = reinterpret_cast<unsigned char*>(g_array3D);
    b.count2D = 0;
    // The 2D write pointer goes back to the start of whichever array vertexType currently selects.
    b.write2D = static_cast<unsigned char*>(b.buffers[b.vertexType]);
}

UINT PrimitiveCount(int type, int n) {
    switch (type) {
    case D3DPT_POINTLIST:
        // For 6 vertices, a triangle list gives 2 primitives and a strip or fan gives 4. Unknown
        // types give 0.
        return (UINT)n;
    case D3DPT_LINELIST:
        return (UINT)(n / 2);
    case D3DPT_LINESTRIP:
        return (UINT)(n - 1);
    case D3DPT_TRIANGLELIST:
        return (UINT)(n / 3);
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return (UINT)(n - 2);
    default:
        return 0;
    }
}
} // namespace

void InitVertexBatch() {
    VertexBatch& b = g_vertexBatch;
    for (BatchVertex2D& v : g_array0)
        v.z = 0.0f, v.rhw = 1.0f;
    for (BatchVertexTex& v : g_array1)
        v.z = 0.0f, v.rhw = 1.0f;
    for (BatchVertexBlend& v : g_array2)
        v.z = 0.0f, v.rhw = 1.0f, v.specular = 0xFFFFFFFF;
    b.buffers[0] = g_array0;
    b.buffers[1] = g_array1;
    b.buffers[2] = g_array2;
    b.buffers[3] = g_array3D;
    b.vertexType = 1;
    b.diffuse = 0xFFFFFFFF;
    b.sceneOpen = 0;
    ResetBatch();
}

void SelectBatchVertexType(int type) {
    // Only the three 2D arrays can be chosen; the 3D array (index 3) and any other value are
    // ignored.
    if (type < 0 || type > 2) return;
    g_vertexBatch.vertexType = type;
    // Pending 2D vertices are dropped, not drawn, so a flush must come first to keep them.
    g_vertexBatch.count2D = 0;
    g_vertexBatch.write2D = static_cast<unsigned char*>(g_vertexBatch.buffers[type]);
}

int FlushVertexBatch() {
    IDirect3DDevice9* d = Device();
    if (!d) return -1;
    VertexBatch& b = g_vertexBatch;
    // Initialization happens lazily on the first flush after start.
    if (!b.buffers[0]) InitVertexBatch();
    // An empty batch, or a pending end request, only resets the pointers.
    if ((b.count2D == 0 && b.count3D == 0) || GetEndRequested()) {
        ResetBatch();
        return 0;
    }
    if (!b.sceneOpen) BeginDeviceScene();
    // With skipDraw set, the batch is thrown away without drawing.
    if (g_deviceStateCache.skipDraw) {
        ResetBatch();
        return 0;
    }
    if (b.count3D > 0) {
        static const D3DMATRIX kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        SendFvf(kBatchFvf[3]);
        // The 3D vertices are drawn under an identity world transform. The draw state's world
        // matrix is put back afterward, so later draws keep it.
        d->SetTransform(D3DTS_WORLD, &kIdentity);
        d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, (UINT)(b.count3D / 3), g_array3D, (UINT)kBatchStride[3]);
        d->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(g_drawState.world.m));
    }
    if (b.count2D > 0) {
        SendFvf(kBatchFvf[b.vertexType]);
        d->DrawPrimitiveUP((D3DPRIMITIVETYPE)b.primitiveType, PrimitiveCount(b.primitiveType, b.count2D),
                           b.buffers[b.vertexType], (UINT)kBatchStride[b.vertexType]);
    }
    ResetBatch();
    return 0;
}

int BeginDeviceScene() {
    // Calls are idempotent: sceneOpen ensures BeginScene and EndScene are each sent only once per
    // scene.
    if (!g_graphicsDevice.direct3D || !Device() || g_vertexBatch.sceneOpen) return 0;
    Device()->BeginScene();
    g_vertexBatch.sceneOpen = 1;
    return 0;
}

int EndDeviceScene() {
    if (!g_graphicsDevice.direct3D || !Device() || !g_vertexBatch.sceneOpen) return 0;
    Device()->EndScene();
    g_vertexBatch.sceneOpen = 0;
    return 0;
}

int SetDeviceWorldTransform(const float matrix[16]) {
    if (Device()) Device()->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(matrix));
    return 0;
}

int SetDeviceDialogBoxMode(int flag) {
    if (!Device()) return 0;
    // The open scene is closed first; the next flush reopens it.
    EndDeviceScene();
    Device()->SetDialogBoxMode(flag);
    return 0;
}

int DrawDeviceGridStrip(int columns, int rows, const BatchVertexTex* grid) {
    IDirect3DDevice9* d = Device();
    if (!d) return 0;
    if (columns < 2 || rows < 2) return -1;
    // One band must fit the index array, and every vertex must be reachable by a 16-bit index.
    if (columns > 499 || (int64_t)columns * rows > 65536) return -1;
    FlushVertexBatch();
    const int c = columns;
    WORD indices[1000];
    // v is the first vertex of the current band, k * columns.
    int n = 0, v = 0;
    auto send = [&] {
        SendFvf(kBatchFvf[1]);
        d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, (UINT)(c * rows), (UINT)(n - 2), indices,
                                  D3DFMT_INDEX16, grid, (UINT)kBatchStride[1]);
    };
    for (int k = 0; k <= rows - 2; ++k) {
        // When the next band would overflow the array, the strip so far is drawn and a new one
        // starts with no joining index.
        if (n + 2 * c + 2 > 1000) {
            send();
            n = 0;
        } else if (n > 0) {
            // Repeating the next band's first index after the previous band's repeated last one
            // forms degenerate triangles that link the bands into one strip.
            indices[n++] = (WORD)(v + c);
        }
        // For a 3x3 grid, band 0 gives 3,0,4,1,5,2 plus a repeated 2. Band 1 adds 6, then
        // 6,3,7,4,8,5, so 14 indices draw 12 triangles.
        for (int j = 0; j < c; ++j, ++v) {
            indices[n++] = (WORD)(v + c);
            indices[n++] = (WORD)v;
        }
        if (k != rows - 2) {
            indices[n] = indices[n - 1];
            ++n;
        }
    }
    if (n > 0) send();
    return 0;
}

IDirect3DVertexBuffer9* CreateDeviceVertexBuffer(DWORD length, DWORD usage, DWORD fvf, DWORD pool) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    // The result is null when there is no device.
    if (Device()) Device()->CreateVertexBuffer(length, usage, fvf, (D3DPOOL)pool, &buffer, nullptr);
    return buffer;
}

IDirect3DIndexBuffer9* CreateDeviceIndexBuffer(DWORD length, DWORD usage, DWORD format, DWORD pool) {
    IDirect3DIndexBuffer9* buffer = nullptr;
    if (Device())
        Device()->CreateIndexBuffer(length, usage, (D3DFORMAT)format, (D3DPOOL)pool, &buffer, nullptr);
    return buffer;
}
