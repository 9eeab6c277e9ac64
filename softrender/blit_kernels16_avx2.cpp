// AVX2 build of the 16-bit destination kernels; compiled with AVX2 enabled for this file only and
// called only where the processor has it.
#include "softrender/blit_kernels.h"

namespace blit {

void RunKernel16Avx2(const KernelChoice& k, const BlitSetup& c, const ScaleWalk* sw) {
#if defined(__AVX2__)
    RunKernelFormat<16>(k, c, sw);
#else
    RunKernel16(k, c, sw);
#endif
}

PlainKernel PickPlain16Avx2(const KernelChoice& k) {
#if defined(__AVX2__)
    return PickPlainFormat<16>(k);
#else
    return PickPlain16(k);
#endif
}

} // namespace blit
