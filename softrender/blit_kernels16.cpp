#include "softrender/blit_kernels.h"

namespace blit {

void RunKernel16(const KernelChoice& k, const BlitSetup& c, const ScaleWalk* sw) {
    switch (k.set) {
    case KSet::Plain:
        RunKernelSet<16, KSet::Plain>(k, c, sw);
        break;
    case KSet::RunMap:
        RunKernelSet<16, KSet::RunMap>(k, c, sw);
        break;
    case KSet::Scaled:
        RunKernelSet<16, KSet::Scaled>(k, c, sw);
        break;
    }
}

} // namespace blit
