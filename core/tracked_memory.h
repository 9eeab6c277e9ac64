// The engine's tracked allocator: every block carries a header with its origin, size and serial,
// sits in one list of live blocks, and is guarded by a copy of its record.
#pragma once

#include <cstdint>

struct TrackedBlockHeader;

// The record part of a header. The guard that follows it is a byte copy of these bytes.
struct TrackedBlockRecord {
    char file[16]; // last 15 characters of the caller's file text, NUL-terminated
    uint16_t serial;
    uint16_t line;
    uint32_t size; // bytes asked for, header excluded
    TrackedBlockHeader* older;
    TrackedBlockHeader* newer;
};

struct TrackedBlockHeader {
    TrackedBlockRecord record;
    unsigned char guard[sizeof(TrackedBlockRecord)];
};

// Bytes in front of every user pointer; keeps user pointers 16-byte aligned.
constexpr uint32_t kTrackedHeaderSize = sizeof(TrackedBlockHeader);
static_assert(kTrackedHeaderSize % 16 == 0, "user pointers must stay aligned");

// Largest size the allocator accepts; larger requests fail like an exhausted heap.
constexpr uint32_t kTrackedMaxSize = 0x7FFFFFFFu - kTrackedHeaderSize;

// Settings (0 by default): log every operation, log the totals after every operation, check every
// guard after every operation, log blocks of this size (negative: every block).
extern int AllocLogAll;
extern int AllocLogTotals;
extern int AllocCheckGuards;
extern int AllocTraceSize;

// Engine code allocates through these, so that every block records the file and line that made it.
#define TRACKED_ALLOC(size) AllocTrackedMemory((size), __FILE__, __LINE__)
#define TRACKED_ALLOC_ZEROED(size) AllocTrackedMemoryZeroed((size), __FILE__, __LINE__)
#define TRACKED_REALLOC(memory, size) ReallocTrackedMemory((memory), (size), __FILE__, __LINE__)

void* AllocTrackedMemory(uint32_t size, const char* file, int32_t line);
void* AllocTrackedMemoryZeroed(uint32_t size, const char* file, int32_t line);
void* ReallocTrackedMemory(void* memory, uint32_t newSize, const char* file, int32_t line);
void FreeTrackedMemory(void* memory);
// A block that is a mapping of its own, header included, tracked as any other: freeing it gives its
// memory back to the system at once, whatever else the heap holds. Freed with FreeTrackedPages only.
// A size that makes header and bytes whole pages wastes nothing. Its pages are small ones, each
// zeroed by the system when first touched; with TRACKED_ALLOC_LARGE_PAGES, a size that makes header
// and bytes whole large pages takes large pages where the system has them: a single fault to fill
// each, which zeroes all of it, and a single page to give back.
#define TRACKED_ALLOC_PAGES(size) AllocTrackedPages((size), 0, __FILE__, __LINE__)
#define TRACKED_ALLOC_LARGE_PAGES(size) AllocTrackedPages((size), 1, __FILE__, __LINE__)
void* AllocTrackedPages(uint32_t size, int largePages, const char* file, int32_t line);
void FreeTrackedPages(void* memory);
int CheckTrackedAllocations();
void DumpTrackedAllocations();
void LogTrackedBlock(const TrackedBlockHeader* header);
int LogTrackedTotals();

// Read-only view of the allocator state (for the window set-up and for tests).
struct TrackedMemoryTotals {
    int64_t totalSize;
    int32_t blockCount;
    uint16_t nextSerial;
};
TrackedMemoryTotals GetTrackedMemoryTotals();
// The newest live header, or the anchor when none is live (null before the first allocation).
const TrackedBlockHeader* GetTrackedListHead();
const TrackedBlockHeader* GetTrackedAnchor();
inline const TrackedBlockHeader* TrackedHeaderOf(const void* memory) {
    return reinterpret_cast<const TrackedBlockHeader*>(static_cast<const char*>(memory) - kTrackedHeaderSize);
}
