// Blend modes and texture-stage composition: the alpha test, blending and texture-stage states of
// a device draw, composed from the blend code and the textures in use and sent through the cache.
#pragma once

#include "graphics/render_state_cache.h"

// Composes (or takes from `block`) the stage setup and sends what differs from the cache. -1
// without a device or when nothing is dirty, else 0.
int ApplyTextureStageState(const TextureStageBlock* block, int entriesAreGraphHandles, int shaderFlag);
// Installs a copy of `block` in place of the composition, or removes it (null).
int SetUserStageBlock(const TextureStageBlock* block, int shaderFlag);
