// AVX2 build of the 32-bit destination kernels; compiled with AVX2 enabled for this file only and
// called only where the processor has it.
#include "softrender/blit_kernels.h"

namespace blit {

void RunKernel32Avx2(const KernelChoice& k, const BlitSetup& c, const ScaleWalk* sw) {
#if defined(__AVX2__)
    RunKernelFormat<32>(k, c, sw);
#else
    RunKernel32(k, c, sw);
#endif
}

PlainKernel PickPlain32Avx2(const KernelChoice& k) {
#if defined(__AVX2__)
    return PickPlainFormat<32>(k);
#else
    return PickPlain32(k);
#endif
}

} // namespace blit
