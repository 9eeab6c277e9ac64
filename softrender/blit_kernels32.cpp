#include "softrender/blit_kernels.h"

namespace blit {

void RunKernel32(const KernelChoice& k, const BlitSetup& c, const ScaleWalk* sw) {
    switch (k.set) {
    case KSet::Plain:
        RunKernelSet<32, KSet::Plain>(k, c, sw);
        break;
    case KSet::RunMap:
        RunKernelSet<32, KSet::RunMap>(k, c, sw);
        break;
    case KSet::Scaled:
        RunKernelSet<32, KSet::Scaled>(k, c, sw);
        break;
    }
}

} // namespace blit
