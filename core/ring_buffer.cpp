#include "core/ring_buffer.h"

#include "core/log.h"
#include "core/tracked_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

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

void FreeBlock(ByteBlock* block) {
    if (block->data) FreeTrackedMemory(block->data);
    *block = ByteBlock{};
}

// A block passed by reading: a full-size one is kept for the next growth, a smaller one is freed (the
// blocks only grow towards the newest, so it would not be wanted again).
void ReleaseBlock(ByteBlockQueue* q, ByteBlock block) {
    if (!q->spare.data && block.size == kByteBlockSize)
        q->spare = block;
    else
        FreeBlock(&block);
}

// Drops the `n` oldest blocks.
void DropBlocks(ByteBlockQueue* q, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        ReleaseBlock(q, q->blocks[q->first]);
        q->blocks[q->first] = ByteBlock{};
        q->first = (q->first + 1) % q->blockSlots;
        q->count--;
    }
    if (q->count == 0) q->first = 0;
}

ByteBlock& NewestBlock(ByteBlockQueue* q) {
    return q->blocks[(q->first + q->count - 1) % q->blockSlots];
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
    int32_t size = kFirstByteBlockSize;
    if (q->count > 0)
        size = NewestBlock(q).size >= kByteBlockSize / 2 ? kByteBlockSize : NewestBlock(q).size * 2;
    ByteBlock block = {};
    if (q->spare.data && q->spare.size >= size) {
        block = q->spare;
        q->spare = ByteBlock{};
    } else {
        block.data = static_cast<uint8_t*>(TRACKED_ALLOC(static_cast<uint32_t>(size)));
        block.size = size;
    }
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
    FreeBlock(&q->spare);
    if (q->blocks) FreeTrackedMemory(q->blocks);
    std::memset(q, 0, sizeof *q);
}

// A piled block: its first bytes link it to the next lower block of its queue, and a queue's highest
// block to the next queue's.
struct PiledBlock {
    PiledBlock* next;
    PiledBlock* nextList;
};

void PileBlockQueue(BlockPile* pile, ByteBlockQueue* q) {
    if (q->count > 0) {
        // The ring's blocks in a row from its first slot, then from the highest address down.
        std::rotate(q->blocks, q->blocks + q->first, q->blocks + q->blockSlots);
        std::sort(q->blocks, q->blocks + q->count, [](const ByteBlock& a, const ByteBlock& b) {
            return reinterpret_cast<uintptr_t>(a.data) > reinterpret_cast<uintptr_t>(b.data);
        });
    }
    PiledBlock* head = nullptr;
    PiledBlock** link = &head;
    auto append = [&](uint8_t* data) {
        auto* block = new (data) PiledBlock{nullptr, nullptr};
        *link = block;
        link = &block->next;
        pile->blocks++;
    };
    uint8_t* spare = q->spare.data;
    for (int32_t i = 0; i < q->count; i++) {
        if (spare && reinterpret_cast<uintptr_t>(spare) > reinterpret_cast<uintptr_t>(q->blocks[i].data)) {
            append(spare);
            spare = nullptr;
        }
        append(q->blocks[i].data);
        q->blocks[i] = ByteBlock{};
    }
    if (spare) append(spare);
    q->count = 0;
    q->spare = ByteBlock{};
    FreeBlockQueue(q);
    if (!head) return;
    head->nextList = pile->lists;
    pile->lists = head;
}

int FreePiledBlock(BlockPile* pile) {
    PiledBlock** highest = nullptr;
    int32_t looked = 0;
    for (PiledBlock** link = &pile->lists; *link && looked < kPileLookahead;
         link = &(*link)->nextList, looked++)
        if (!highest || reinterpret_cast<uintptr_t>(*link) > reinterpret_cast<uintptr_t>(*highest))
            highest = link;
    if (!highest) return 0;
    PiledBlock* block = *highest;
    if (block->next) {
        block->next->nextList = block->nextList;
        *highest = block->next;
    } else {
        *highest = block->nextList;
    }
    pile->blocks--;
    FreeTrackedMemory(block);
    return 1;
}
