// Fuzzes the shader pack's unpacking: the input is the block stored in the program (an LZ-packed
// archive image holding the LZ-packed pack), unpacked, opened as an archive, its pack unpacked and
// its code slots pointed into it. Every slot must lie inside the pack, and freeing the pack must
// leave nothing allocated.
#include "core/log.h"
#include "core/tracked_memory.h"
#include "graphics/shader_pack.h"

#include <cstddef>
#include <cstdint>

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_logState.logOff = 1;
    if (size > (1u << 20)) return 0;
    const int32_t blocks = GetTrackedMemoryTotals().blockCount;
    TestSetStoredShaderPack(data, (uint32_t)size);
    if (LoadShaderPack() == 1) {
        const ShaderPackState& s = g_shaderPack;
        Check(s.pack != nullptr);
        // Reading each slot's last token reaches past the pack if a slot does.
        uint32_t sum = 0;
        for (int i = 0; i < kVertexShaderSlots; ++i)
            if (s.vertexCode[i]) sum += s.vertexCode[i][s.vertexCodeSize[i] / 4 - 1];
        for (int i = 0; i < kPixelShaderSlots; ++i)
            if (s.pixelCode[i]) sum += s.pixelCode[i][s.pixelCodeSize[i] / 4 - 1];
        volatile uint32_t sink = sum;
        (void)sink;
    }
    FreeShaderPack();
    TestSetStoredShaderPack(nullptr, 0);
    Check(GetTrackedMemoryTotals().blockCount == blocks);
    return 0;
}
