#include "graphics/vertex_batch.h"
#include "graphics/screen_state_internal.h"

#include "graphics/screen_state.h"

VertexBatch g_vertexBatch = {0xFFFFFFFF, 0, 0};

int FlushVertexBatch() {
    if (!g_graphicsDevice.device) return -1;
    g_vertexBatch.pending = 0;
    return 0;
}

int BeginDeviceScene() {
    if (!g_graphicsDevice.direct3D || !g_graphicsDevice.device) return 0;
    g_vertexBatch.sceneOpen = 1;
    return 0;
}

int EndDeviceScene() {
    if (!g_graphicsDevice.direct3D || !g_graphicsDevice.device) return 0;
    g_vertexBatch.sceneOpen = 0;
    return 0;
}
