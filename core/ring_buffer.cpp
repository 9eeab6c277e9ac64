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

bool IsMapped(const ByteBlock& block) {
    return block.size > kLargestHeapBlock;
}

// A waiting block: its first bytes link it to the next one.
struct StoredBlock {
    StoredBlock* next;
};

// What the queues held at most in each of the last kStoreWindow settlings (the newest still open): the
// store keeps that much in all, held and waiting.
constexpr int32_t kStoreWindow = 16;

struct BlockStore {
    StoredBlock* waiting;
    int64_t waitingBytes;
    int64_t heldBytes; // mapped blocks that queues hold
    int64_t peaks[kStoreWindow];
    int32_t newest;
    int64_t keptBytes;
};
BlockStore g_store;

uint8_t* TakeMappedBlock() {
    uint8_t* block = nullptr;
    if (StoredBlock* b = g_store.waiting) {
        g_store.waiting = b->next;
        g_store.waitingBytes -= kLargestByteBlock;
        block = reinterpret_cast<uint8_t*>(b);
    } else {
        block = static_cast<uint8_t*>(TRACKED_ALLOC_PAGES(static_cast<uint32_t>(kLargestByteBlock)));
        if (!block) return nullptr;
    }
    g_store.heldBytes += kLargestByteBlock;
    int64_t& peak = g_store.peaks[g_store.newest];
    if (g_store.heldBytes > peak) peak = g_store.heldBytes;
    if (g_store.heldBytes > g_store.keptBytes) g_store.keptBytes = g_store.heldBytes;
    return block;
}

void FreeBlock(ByteBlock* block) {
    if (block->data && IsMapped(*block)) {
        auto* b = reinterpret_cast<StoredBlock*>(block->data);
        b->next = g_store.waiting;
        g_store.waiting = b;
        g_store.waitingBytes += kLargestByteBlock;
        g_store.heldBytes -= kLargestByteBlock;
    } else if (block->data) {
        FreeTrackedMemory(block->data);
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

// A new block's size: the smallest of the heap's powers of two that exceeds what the queue holds, the
// largest of them while it holds less than kMappedHolding, and a mapped block past that.
int32_t NextBlockSize(const ByteBlockQueue* q) {
    if (q->used >= kMappedHolding) return kLargestByteBlock;
    int64_t size = kFirstByteBlockSize;
    while (size <= q->used && size < kLargestHeapBlock)
        size *= 2;
    return static_cast<int32_t>(size);
}

} // namespace

int64_t GetGrowthBytesMoved() {
    return g_growthBytesMoved;
}

uint8_t* BlockQueueTail(ByteBlockQueue* q, int32_t* room) {
    if (q->count > 0 && q->end < NewestBlock(q).size) {
        *room = NewestBlock(q).size - q->end;
        return NewestBlock(q).data + q->end;
    }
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
    block.size = NextBlockSize(q);
    if (block.size > kLargestHeapBlock)
        block.data = TakeMappedBlock();
    else
        block.data = static_cast<uint8_t*>(TRACKED_ALLOC(static_cast<uint32_t>(block.size)));
    if (!block.data) return nullptr;
    if (q->count == 0) q->start = 0;
    q->blocks[(q->first + q->count) % q->blockSlots] = block;
    q->count++;
    q->end = 0;
    *room = block.size;
    return block.data;
}

void CommitBlockQueue(ByteBlockQueue* q, int32_t size) {
    if (size <= 0) return;
    q->used += size;
    q->end += size;
}

int AppendBlockQueue(ByteBlockQueue* q, const void* data, int32_t size) {
    const auto* from = static_cast<const uint8_t*>(data);
    while (size > 0) {
        int32_t room = 0;
        uint8_t* at = BlockQueueTail(q, &room);
        if (!at) return -1;
        const int32_t piece = room < size ? room : size;
        std::memcpy(at, from, static_cast<size_t>(piece));
        CommitBlockQueue(q, piece);
        from += piece;
        size -= piece;
    }
    return 0;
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

void SettleBlockStore() {
    g_store.newest = (g_store.newest + 1) % kStoreWindow;
    g_store.peaks[g_store.newest] = g_store.heldBytes;
    g_store.keptBytes = 0;
    for (int64_t peak : g_store.peaks)
        if (peak > g_store.keptBytes) g_store.keptBytes = peak;
}

int GiveBackStoredBlock(int all) {
    StoredBlock* b = g_store.waiting;
    if (!b || (!all && g_store.heldBytes + g_store.waitingBytes <= g_store.keptBytes)) return 0;
    g_store.waiting = b->next;
    g_store.waitingBytes -= kLargestByteBlock;
    FreeTrackedPages(b);
    return 1;
}

BlockStoreCounts GetBlockStoreCounts() {
    int64_t excess = g_store.heldBytes + g_store.waitingBytes - g_store.keptBytes;
    if (excess > g_store.waitingBytes) excess = g_store.waitingBytes;
    return {g_store.waitingBytes, g_store.keptBytes, excess > 0 ? excess : 0};
}
