// Baseline build of the 32-bit destination kernels (SSE2 on x86-64, plain C++ elsewhere).
#include "softrender/blit_kernels.h"

namespace blit {

void RunKernel32(const KernelChoice& k, const BlitSetup& c, const ScaleWalk* sw) {
    RunKernelFormat<32>(k, c, sw);
}

PlainKernel PickPlain32(const KernelChoice& k) {
    return PickPlainFormat<32>(k);
}

} // namespace blit
