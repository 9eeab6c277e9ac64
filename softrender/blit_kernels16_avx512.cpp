// AVX-512 build of the 16-bit half-way blend toward the target (the rasteriser's blend at one half);
// compiled with AVX-512BW enabled for this file only and called only where the processor and the
// system run it. The other 16-bit kernels stay in the AVX2 build.
#include "softrender/blit_kernels.h"

namespace blit {

PlainKernel PickPlain16Avx512(const KernelChoice& k) {
#if defined(__AVX512BW__)
    if (k.set != KSet::Plain || k.op != Op::HalfToDest || k.weighted || k.tinted) return nullptr;
    PlainKernel fn = nullptr;
    PickValue<Src::Pal, Src::Direct>(k.src, [&](auto sk) {
        PickValue<Skip::KeyNone, Skip::KeyWhole, Skip::KeyShort>(k.skip, [&](auto skip) {
            if constexpr (KernelExists<KSet::Plain, 16, sk.value, Op::HalfToDest, false, false, skip.value>())
                fn = &LoopPlain<16, sk.value, Op::HalfToDest, false, false, skip.value>;
        });
    });
    return fn;
#else
    (void)k;
    return nullptr;
#endif
}

} // namespace blit
