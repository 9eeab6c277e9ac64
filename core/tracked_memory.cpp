/*
 * Keeps the blocks made by AllocTrackedMemory and AllocTrackedPages in one doubly linked list,
 * newest at g_head, with a static anchor header as the permanent oldest end so unlinking never
 * meets a null older link; ReallocTrackedMemory moves a block without leaving the list. Each
 * operation runs under one lazily created critical section, which the logging and checking
 * functions take again on the same thread. After each change the guard copies of the touched
 * headers are rewritten, so CheckTrackedAllocations can walk from the head toward the anchor and
 * report the first header whose record no longer matches its guard. g_totalSize, g_blockCount and
 * g_serial feed the totals log and GetTrackedMemoryTotals.
 */
#include "core/tracked_memory.h"

#include "core/log.h"
#include "platform/win32.h"

#include <cstdio>
#include <cstring>

int AllocLogAll = 0;
int AllocLogTotals = 0;
int AllocCheckGuards = 0;
int AllocTraceSize = 0;

namespace {
// Never handed out; it stays behind the oldest real block so that block's older link is not null,
// and its guard is refreshed but never checked.
TrackedBlockHeader g_anchor;
TrackedBlockHeader* g_head = nullptr;
uint16_t g_serial = 0;
int64_t g_totalSize = 0;
int32_t g_blockCount = 0;

CRITICAL_SECTION* allocatorLock() {
    // The static initialiser runs once, on the first allocator call, so the critical section
    // exists before any lock is taken.
    static CRITICAL_SECTION* cs = [] {
        static CRITICAL_SECTION section;
        InitializeCriticalSection(&section);
        return &section;
    }();
    return cs;
}

struct Locked {
    Locked() { EnterCriticalSection(allocatorLock()); }
    ~Locked() { LeaveCriticalSection(allocatorLock()); }
};

void refreshGuard(TrackedBlockHeader* h) {
    // A record holds the older and newer links, so a neighbour's guard goes stale whenever the
    // list next to it changes and must be rewritten too.
    if (h) std::memcpy(h->guard, &h->record, sizeof h->record);
}

void fillOrigin(TrackedBlockHeader* h, const char* file, int32_t line) {
    std::memset(h->record.file, 0, sizeof h->record.file);
    if (file) {
        size_t n = std::strlen(file);
        // Only the tail of a long path is kept: a 22-character file text is copied from index 7,
        // 15 characters, and byte 15 stays zero from the memset.
        const char* tail = n > 15 ? file + (n - 15) : file;
        std::memcpy(h->record.file, tail, n > 15 ? 15 : n);
    }
    h->record.line = static_cast<uint16_t>(line);
    h->record.serial = g_serial++;
}

bool toBeLogged(uint32_t size) {
    // With AllocTraceSize at its default of 0, zero-byte blocks are still logged.
    return AllocTraceSize < 0 || static_cast<int64_t>(AllocTraceSize) == size || AllocLogAll == 1;
}

void afterOperation() {
    if (AllocLogTotals == 1) LogTrackedTotals();
    if (AllocCheckGuards == 1) CheckTrackedAllocations();
}

char* userOf(TrackedBlockHeader* h) {
    return reinterpret_cast<char*>(h) + kTrackedHeaderSize;
}

TrackedBlockHeader* headerOf(void* memory) {
    return reinterpret_cast<TrackedBlockHeader*>(static_cast<char*>(memory) - kTrackedHeaderSize);
}
} // namespace

namespace {
// Links a new block in as the newest; the caller holds the lock.
void* linkNew(TrackedBlockHeader* h, uint32_t size, const char* file, int32_t line) {
    h->record.size = size;
    fillOrigin(h, file, line);
    if (!g_head) g_head = &g_anchor;
    g_head->record.newer = h;
    h->record.older = g_head;
    h->record.newer = nullptr;
    g_head = h;
    refreshGuard(h);
    refreshGuard(h->record.older);
    g_totalSize += size;
    g_blockCount += 1;
    if (toBeLogged(size)) {
        AppendLogText("mem alloc  ");
        LogTrackedBlock(h);
    }
    afterOperation();
    return userOf(h);
}

// Unlinks a block about to be freed; the caller holds the lock.
void unlinkBlock(TrackedBlockHeader* h) {
    g_totalSize -= h->record.size;
    g_blockCount -= 1;
    // The check runs before the block leaves the list, so the block being freed has its own guard
    // checked as well.
    if (AllocCheckGuards == 1) CheckTrackedAllocations();
    TrackedBlockHeader* older = h->record.older;
    TrackedBlockHeader* newer = h->record.newer;
    // older is never null because the anchor sits behind the oldest real block; newer is null only
    // for the head.
    older->record.newer = newer;
    if (newer) newer->record.older = older;
    if (h == g_head) g_head = older;
    refreshGuard(newer);
    refreshGuard(older);
    if (toBeLogged(h->record.size)) {
        AppendLogText("mem free  ");
        LogTrackedBlock(h);
    }
    if (AllocLogTotals == 1) LogTrackedTotals();
}

void* failed() {
    DumpTrackedAllocations();
    CheckTrackedAllocations();
    return nullptr;
}
} // namespace

void* AllocTrackedMemory(uint32_t size, const char* file, int32_t line) {
    // A CRITICAL_SECTION may be entered again by the thread that holds it, so the logging and
    // checking helpers that lock inside this call do not deadlock.
    Locked lock;
    TrackedBlockHeader* h = nullptr;
    // Sizes above kTrackedMaxSize fail without touching the heap, since header plus size would
    // pass 0x7FFFFFFF.
    if (size <= kTrackedMaxSize)
        h = static_cast<TrackedBlockHeader*>(
            HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(size) + kTrackedHeaderSize));
    if (!h) return failed();
    return linkNew(h, size, file, line);
}

void* AllocTrackedPages(uint32_t size, int largePages, const char* file, int32_t line) {
    Locked lock;
    TrackedBlockHeader* h = nullptr;
    // A mapping of whole large pages takes them where the system gives them, when asked to.
    if (size <= kTrackedMaxSize) {
        const SIZE_T mapping = static_cast<SIZE_T>(size) + kTrackedHeaderSize;
        const SIZE_T largePage = GetLargePageMinimum();
        // Large pages are asked for only when the whole mapping is a multiple of the large-page
        // size: with a 2,097,152-byte minimum, a size of 2,097,152 minus kTrackedHeaderSize
        // qualifies, one byte more does not.
        const DWORD large = largePages && largePage > 0 && mapping % largePage == 0 ? MEM_LARGE_PAGES : 0;
        h = static_cast<TrackedBlockHeader*>(
            VirtualAlloc(nullptr, mapping, MEM_COMMIT | MEM_RESERVE | large, PAGE_READWRITE));
        // A refused large-page mapping is tried again with ordinary pages.
        if (!h && large)
            h = static_cast<TrackedBlockHeader*>(
                VirtualAlloc(nullptr, mapping, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    if (!h) return failed();
    return linkNew(h, size, file, line);
}

void FreeTrackedPages(void* memory) {
    if (!memory) return;
    Locked lock;
    TrackedBlockHeader* h = headerOf(memory);
    unlinkBlock(h);
    VirtualFree(h, 0, MEM_RELEASE);
}

void* AllocTrackedMemoryZeroed(uint32_t size, const char* file, int32_t line) {
    void* p = AllocTrackedMemory(size, file, line);
    if (p) std::memset(p, 0, size);
    return p;
}

void* ReallocTrackedMemory(void* memory, uint32_t newSize, const char* file, int32_t line) {
    if (!memory) return AllocTrackedMemory(newSize, file, line);
    Locked lock;
    TrackedBlockHeader* old = headerOf(memory);
    // Taken before HeapReAlloc, which may move the block and leave old pointing at freed memory.
    bool wasHead = old == g_head;
    TrackedBlockHeader* h = nullptr;
    if (newSize <= kTrackedMaxSize)
        h = static_cast<TrackedBlockHeader*>(HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, old,
                                                         static_cast<SIZE_T>(newSize) + kTrackedHeaderSize));
    if (!h) {
        DumpTrackedAllocations();
        return nullptr;
    }
    fillOrigin(h, file, line);
    // The moved header still carries its old links, so the neighbours are pointed at the new
    // address; g_blockCount stays as it is because one block replaces another.
    h->record.older->record.newer = h;
    if (h->record.newer) h->record.newer->record.older = h;
    if (wasHead) g_head = h;
    // The record still holds the old size here, so the total changes only by the difference.
    g_totalSize -= h->record.size;
    h->record.size = newSize;
    g_totalSize += newSize;
    refreshGuard(h);
    refreshGuard(h->record.older);
    refreshGuard(h->record.newer);
    if (toBeLogged(newSize)) {
        AppendLogText("mem realloc  ");
        LogTrackedBlock(h);
    }
    afterOperation();
    return userOf(h);
}

void FreeTrackedMemory(void* memory) {
    if (!memory) return;
    Locked lock;
    TrackedBlockHeader* h = headerOf(memory);
    unlinkBlock(h);
    HeapFree(GetProcessHeap(), 0, h);
}

int CheckTrackedAllocations() {
    Locked lock;
    for (TrackedBlockHeader* h = g_head; h && h != &g_anchor; h = h->record.older) {
        if (std::memcmp(&h->record, h->guard, sizeof h->record) != 0) {
            AppendLogText("以下のメモリ確保情報が破損しました");
            LogTrackedBlock(h);
            return -1;
        }
    }
    return 0;
}

void LogTrackedBlock(const TrackedBlockHeader* header) {
    char line[256];
    const TrackedBlockRecord& r = header->record;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(header) + kTrackedHeaderSize;
    char file[16];
    std::memcpy(file, r.file, sizeof file);
    file[15] = 0;
    int len =
        std::snprintf(line, sizeof line, "\tsize:%d(%.3fkb)  file:%s  line:%d  ID:%d  addr:%08llx  data:<",
                      static_cast<int>(r.size), static_cast<double>(r.size) / 1024.0, file, r.line, r.serial,
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)));
    if (len < 0) return;
    // snprintf returns the length it wanted, which can exceed the buffer, so pos is held to the
    // last usable index.
    size_t pos = static_cast<size_t>(len) < sizeof line ? static_cast<size_t>(len) : sizeof line - 1;
    uint32_t n = r.size < 16 ? r.size : 16;
    // Room is left for 16 characters, "> [", 16 "xx " and "]\n".
    for (uint32_t i = 0; i < n && pos + 1 < sizeof line; ++i)
        line[pos++] = (data[i] >= 0x20 && data[i] <= 0x7F) ? static_cast<char>(data[i]) : '.';
    const char* open = "> [";
    for (int i = 0; open[i] && pos + 1 < sizeof line; ++i)
        line[pos++] = open[i];
    for (uint32_t i = 0; i < n && pos + 4 < sizeof line; ++i) {
        std::snprintf(line + pos, 4, "%02x ", data[i]);
        pos += 3;
    }
    // The last character (a blank, or the bracket when there were no bytes) becomes "]\n".
    if (pos + 2 > sizeof line) pos = sizeof line - 2;
    // For a 3-byte block "abc" the tail reads "abc> [61 62 63 " and the final blank becomes "]",
    // giving "61 62 63]" and a newline.
    line[pos - 1] = ']';
    line[pos] = '\n';
    line[pos + 1] = 0;
    AppendLogText(line);
}

int LogTrackedTotals() {
    Locked lock;
    return AppendLogFormat("\tTotal size:%lld(%.3fkb)  Alloc num:%d", static_cast<long long>(g_totalSize),
                           static_cast<double>(g_totalSize) / 1024.0, g_blockCount);
}

void DumpTrackedAllocations() {
    Locked lock;
    AppendLogText("\n");
    AppendLogText("Alloc memory dump\n");
    // Walks newest to oldest and stops at the anchor, so the sentinel is never printed.
    for (TrackedBlockHeader* h = g_head; h && h != &g_anchor; h = h->record.older)
        LogTrackedBlock(h);
    LogTrackedTotals();
    AppendLogText("\n");
}

TrackedMemoryTotals GetTrackedMemoryTotals() {
    Locked lock;
    return {g_totalSize, g_blockCount, g_serial};
}

const TrackedBlockHeader* GetTrackedListHead() {
    Locked lock;
    return g_head;
}

const TrackedBlockHeader* GetTrackedAnchor() {
    return &g_anchor;
}
