#include "platform/process_memory.h"

#include <malloc.h>

void KeepFreedMemoryInProcess() {
    // Blocks up to 32 MB come from the heap, and the heap's free top is kept up to 64 MB. Both
    // are fixed settings, which also stops the allocator from moving its limits by itself.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}
