// Baseline build of the 16-bit destination kernels (SSE2 on x86-64, plain C++ elsewhere).
#include "softrender/blit_kernels.h"

namespace blit {

void RunKernel16(const KernelChoice& k, const BlitSetup& c, const ScaleWalk* sw) {
    RunKernelFormat<16>(k, c, sw);
}

PlainKernel PickPlain16(const KernelChoice& k) {
    return PickPlainFormat<16>(k);
}

} // namespace blit
