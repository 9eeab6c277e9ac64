#include "graphics/blend_stages.h"
#include "graphics/graph.h"
#include "graphics/render_state_cache.h"
#include "graphics/vertex_batch.h"

// Applies a caller's stage block for the next device draw only: the batch is sent first under the
// old states, and the next graph draw composes its own states again.
int DrawWithStageBlock(const TextureStageBlock* block, int entriesAreGraphHandles, int shaderFlag) {
    FlushVertexBatch();
    ApplyTextureStageState(block, entriesAreGraphHandles, shaderFlag);
    g_deviceStateCache.blendDirty = 1;
    g_deviceStateCache.textureDirty = 1;
    return 0;
}
