#include "core/ring_buffer.h"

#include "core/log.h"
#include "core/tracked_memory.h"

#include <cstring>

namespace {
int64_t g_growthBytesMoved = 0;
}

void WrapRingBufferOffsets(ByteRingBuffer* ring) {
    if (ring->start == ring->capacity) ring->start = 0;
    if (ring->end == ring->capacity) ring->end = 0;
}

int ReserveRingBuffer(ByteRingBuffer* ring, int32_t need) {
    WrapRingBufferOffsets(ring);
    if (need < 0) return -1;
    if (static_cast<int64_t>(ring->capacity) >= static_cast<int64_t>(ring->used) + need) return 0;
    int64_t wanted = static_cast<int64_t>(ring->used) * 3 / 2 + need + 1000;
    uint8_t* fresh = nullptr;
    if (wanted <= INT32_MAX) fresh = static_cast<uint8_t*>(TRACKED_ALLOC(static_cast<uint32_t>(wanted)));
    if (!fresh) {
        FreeTrackedMemory(ring->data);
        std::memset(ring, 0, sizeof *ring);
        return AppendLogFormat("リングバッファの再確保に失敗しました(確保しようとしたサイズ %lld byte)",
                               static_cast<long long>(wanted));
    }
    g_growthBytesMoved += ring->used;
    if (ring->used > 0) {
        int32_t first = ring->capacity - ring->start;
        if (first >= ring->used) {
            std::memcpy(fresh, ring->data + ring->start, static_cast<size_t>(ring->used));
        } else {
            std::memcpy(fresh, ring->data + ring->start, static_cast<size_t>(first));
            std::memcpy(fresh + first, ring->data, static_cast<size_t>(ring->used - first));
        }
    }
    FreeTrackedMemory(ring->data);
    ring->data = fresh;
    ring->capacity = static_cast<int32_t>(wanted);
    ring->start = 0;
    ring->end = ring->used;
    return 0;
}

int ReadRingBuffer(ByteRingBuffer* ring, void* dest, int32_t size, int32_t peek) {
    WrapRingBufferOffsets(ring);
    if (size < 0 || ring->used < size) return -1;
    if (size == 0) return 0;
    int32_t first = ring->capacity - ring->start;
    auto* out = static_cast<uint8_t*>(dest);
    if (first >= size) {
        std::memcpy(out, ring->data + ring->start, static_cast<size_t>(size));
    } else {
        std::memcpy(out, ring->data + ring->start, static_cast<size_t>(first));
        std::memcpy(out + first, ring->data, static_cast<size_t>(size - first));
    }
    if (!peek) {
        ring->start = (ring->start + size) % ring->capacity;
        ring->used -= size;
    }
    return 0;
}

int FreeRingBuffer(ByteRingBuffer* ring) {
    if (ring->data) FreeTrackedMemory(ring->data);
    std::memset(ring, 0, sizeof *ring);
    return 0;
}

namespace {

// Every block goes to the store when no queue holds it, by its kind: the heap's sizes from the first
// block's up (kinds 0 to kHeapKinds - 1), then the mapped one.
constexpr int32_t kHeapKinds = 9; // 256 bytes to 64 KiB
constexpr int32_t kMappedKind = kHeapKinds;
static_assert(kFirstByteBlockSize << (kHeapKinds - 1) == kLargestHeapBlock, "the heap's sizes are powers of two");

int32_t StoredKind(int32_t size) {
    if (size == kLargestByteBlock) return kMappedKind;
    int32_t kind = 0;
    while (kind < kHeapKinds - 1 && (kFirstByteBlockSize << kind) < size)
        kind++;
    return kind;
}

int32_t KindSize(int32_t kind) {
    return kind == kMappedKind ? kLargestByteBlock : kFirstByteBlockSize << kind;
}

// A waiting block: its first bytes link it to the next one of its kind.
struct StoredBlock {
    StoredBlock* next;
};

// Of each kind, what the queues held at most in each of the last kStoreWindow settlings (the newest
// still open): the store keeps that much of the kind, held and waiting.
constexpr int32_t kStoreWindow = 8;
constexpr int32_t kKinds = kMappedKind + 1;

struct BlockStore {
    StoredBlock* waiting[kKinds];
    int64_t waitingCount[kKinds];
    int64_t heldCount[kKinds]; // blocks that queues hold
    int64_t peaks[kStoreWindow][kKinds];
    int32_t newest;
    int64_t keptCount[kKinds];
};
BlockStore g_store;

bool KindInExcess(int32_t kind) {
    return g_store.heldCount[kind] + g_store.waitingCount[kind] > g_store.keptCount[kind];
}

uint8_t* TakeStoredBlock(int32_t size) {
    const int32_t kind = StoredKind(size);
    uint8_t* block = nullptr;
    if (StoredBlock* b = g_store.waiting[kind]) {
        g_store.waiting[kind] = b->next;
        g_store.waitingCount[kind]--;
        block = reinterpret_cast<uint8_t*>(b);
    } else if (kind == kMappedKind) {
        block = static_cast<uint8_t*>(TRACKED_ALLOC_PAGES(static_cast<uint32_t>(size)));
    } else {
        block = static_cast<uint8_t*>(TRACKED_ALLOC(static_cast<uint32_t>(size)));
    }
    if (!block) return nullptr;
    const int64_t held = ++g_store.heldCount[kind];
    int64_t& peak = g_store.peaks[g_store.newest][kind];
    if (held > peak) peak = held;
    if (held > g_store.keptCount[kind]) g_store.keptCount[kind] = held;
    return block;
}

void FreeBlock(ByteBlock* block) {
    if (block->data) {
        const int32_t kind = StoredKind(block->size);
        auto* b = reinterpret_cast<StoredBlock*>(block->data);
        b->next = g_store.waiting[kind];
        g_store.waiting[kind] = b;
        g_store.waitingCount[kind]++;
        g_store.heldCount[kind]--;
    }
    *block = ByteBlock{};
}

// Drops the `n` oldest blocks.
void DropBlocks(ByteBlockQueue* q, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        FreeBlock(&q->blocks[q->first]);
        q->first = (q->first + 1) % q->blockSlots;
        q->count--;
    }
    if (q->count == 0) q->first = 0;
}

ByteBlock& NewestBlock(ByteBlockQueue* q) {
    return q->blocks[(q->first + q->count - 1) % q->blockSlots];
}

// A heap block's size after a block of `before` bytes (none: 0): 256 bytes first, else twice the one
// before, and at least `adding` bytes, up to the heap's largest.
int32_t HeapBlockSize(int32_t before, int64_t adding) {
    int64_t size = kFirstByteBlockSize;
    if (before > 0) size = before >= kLargestHeapBlock / 2 ? kLargestHeapBlock : before * 2;
    while (size < adding && size < kLargestHeapBlock)
        size *= 2;
    return static_cast<int32_t>(size);
}

// A new block's size: a heap block after the newest while the queue holds less than kMappedHolding; a
// mapped block past that.
int32_t NextBlockSize(ByteBlockQueue* q, int64_t adding) {
    if (q->used >= kMappedHolding) return kLargestByteBlock;
    return HeapBlockSize(q->count > 0 ? NewestBlock(q).size : 0, adding);
}

// Adds a block at the queue's end; its bytes, or null when it could not be allocated.
uint8_t* AddBlock(ByteBlockQueue* q, int64_t adding, int32_t* room) {
    if (q->count == q->blockSlots) {
        // The block ring doubles: a pointer and a size per block are all that move.
        const int64_t slots = q->blockSlots ? static_cast<int64_t>(q->blockSlots) * 2 : 4;
        if (slots * static_cast<int64_t>(sizeof(ByteBlock)) > INT32_MAX) return nullptr;
        auto* fresh = static_cast<ByteBlock*>(
            TRACKED_ALLOC_ZEROED(static_cast<uint32_t>(slots * static_cast<int64_t>(sizeof(ByteBlock)))));
        if (!fresh) return nullptr;
        for (int32_t i = 0; i < q->count; i++)
            fresh[i] = q->blocks[(q->first + i) % q->blockSlots];
        g_growthBytesMoved += static_cast<int64_t>(q->count) * static_cast<int64_t>(sizeof(ByteBlock));
        if (q->blocks) FreeTrackedMemory(q->blocks);
        q->blocks = fresh;
        q->blockSlots = static_cast<int32_t>(slots);
        q->first = 0;
    }
    ByteBlock block = {};
    block.size = NextBlockSize(q, adding);
    block.data = TakeStoredBlock(block.size);
    if (!block.data) return nullptr;
    if (q->count == 0) q->start = 0;
    q->blocks[(q->first + q->count) % q->blockSlots] = block;
    q->count++;
    q->end = 0;
    *room = block.size;
    return block.data;
}

} // namespace

int64_t GetGrowthBytesMoved() {
    return g_growthBytesMoved;
}

int32_t BlockQueueRoom(ByteBlockQueue* q) {
    return q->count > 0 ? NewestBlock(q).size - q->end : 0;
}

uint8_t* BlockQueueTail(ByteBlockQueue* q, int64_t adding, int32_t* room) {
    if (q->count > 0 && q->end < NewestBlock(q).size) {
        *room = NewestBlock(q).size - q->end;
        return NewestBlock(q).data + q->end;
    }
    return AddBlock(q, adding, room);
}

void FitNewestBlock(ByteBlockQueue* q) {
    if (q->count == 0) return;
    ByteBlock& newest = NewestBlock(q);
    const int32_t holding = q->end;
    if (holding == 0 && q->used == 0) {
        FreeBlockQueue(q); // nothing came: an idle queue keeps no storage
        return;
    }
    if (holding == 0) {
        // Nothing came: the block goes back, and the one before it (full) is the newest again.
        FreeBlock(&newest);
        q->count--;
        q->end = NewestBlock(q).size;
        return;
    }
    if (newest.size > kLargestHeapBlock || holding > newest.size / 2) return;
    const int32_t before = q->count > 1 ? q->blocks[(q->first + q->count - 2) % q->blockSlots].size : 0;
    const int32_t size = HeapBlockSize(before, holding);
    if (size >= newest.size) return;
    uint8_t* fitted = TakeStoredBlock(size);
    if (!fitted) return; // the larger block stays
    std::memcpy(fitted, newest.data, static_cast<size_t>(holding));
    FreeBlock(&newest);
    newest.data = fitted;
    newest.size = size;
}

void CommitBlockQueue(ByteBlockQueue* q, int32_t size) {
    if (size <= 0) return;
    q->used += size;
    q->end += size;
}

int ReadBlockQueue(ByteBlockQueue* q, void* dest, int32_t size, int32_t peek) {
    if (size < 0 || q->used < size) return -1;
    auto* out = static_cast<uint8_t*>(dest);
    int32_t index = q->first, offset = q->start, left = size, passed = 0;
    while (left > 0) {
        const ByteBlock& block = q->blocks[index];
        const int32_t piece = block.size - offset < left ? block.size - offset : left;
        std::memcpy(out, block.data + offset, static_cast<size_t>(piece));
        out += piece;
        left -= piece;
        offset += piece;
        if (offset == block.size && left > 0) {
            offset = 0;
            index = (index + 1) % q->blockSlots;
            passed++;
        }
    }
    if (peek) return 0;
    q->used -= size;
    if (q->used == 0) {
        FreeBlockQueue(q); // emptied: an idle queue keeps no storage
    } else {
        // Reading stopped at the end of a block: the data go on in the next one.
        if (offset == q->blocks[index].size) {
            offset = 0;
            passed++;
        }
        DropBlocks(q, passed);
        q->start = offset;
    }
    return 0;
}

void FreeBlockQueue(ByteBlockQueue* q) {
    for (int32_t i = 0; i < q->count; i++)
        FreeBlock(&q->blocks[(q->first + i) % q->blockSlots]);
    if (q->blocks) FreeTrackedMemory(q->blocks);
    std::memset(q, 0, sizeof *q);
}

void DropBlockQueue(ByteBlockQueue* q) {
    int64_t dropped[kKinds] = {};
    for (int32_t i = 0; i < q->count; i++) {
        const ByteBlock& b = q->blocks[(q->first + i) % q->blockSlots];
        if (b.data) dropped[StoredKind(b.size)]++;
    }
    FreeBlockQueue(q);
    for (int32_t kind = 0; kind < kKinds; kind++) {
        if (dropped[kind] == 0) continue;
        const int64_t held = g_store.heldCount[kind];
        int64_t kept = held;
        for (auto& peaks : g_store.peaks) {
            peaks[kind] = peaks[kind] - dropped[kind] > held ? peaks[kind] - dropped[kind] : held;
            if (peaks[kind] > kept) kept = peaks[kind];
        }
        g_store.keptCount[kind] = kept;
    }
}

void SettleBlockStore() {
    g_store.newest = (g_store.newest + 1) % kStoreWindow;
    for (int32_t kind = 0; kind < kKinds; kind++) {
        g_store.peaks[g_store.newest][kind] = g_store.heldCount[kind];
        int64_t kept = 0;
        for (const auto& peaks : g_store.peaks)
            if (peaks[kind] > kept) kept = peaks[kind];
        g_store.keptCount[kind] = kept;
    }
}

int GiveBackStoredBlock(int all) {
    // The largest first, mapped blocks before all: each of those goes back to the system whole.
    for (int32_t kind = kMappedKind; kind >= 0; kind--) {
        StoredBlock* b = g_store.waiting[kind];
        if (!b || (!all && !KindInExcess(kind))) continue;
        g_store.waiting[kind] = b->next;
        g_store.waitingCount[kind]--;
        if (kind == kMappedKind)
            FreeTrackedPages(b);
        else
            FreeTrackedMemory(b);
        return 1;
    }
    return 0;
}

BlockStoreCounts GetBlockStoreCounts() {
    BlockStoreCounts counts = {};
    for (int32_t kind = 0; kind < kKinds; kind++) {
        const int64_t size = KindSize(kind);
        counts.waitingBytes += g_store.waitingCount[kind] * size;
        counts.keptBytes += g_store.keptCount[kind] * size;
        int64_t excess = g_store.heldCount[kind] + g_store.waitingCount[kind] - g_store.keptCount[kind];
        if (excess > g_store.waitingCount[kind]) excess = g_store.waitingCount[kind];
        if (excess > 0) counts.excessBytes += excess * size;
    }
    return counts;
}
