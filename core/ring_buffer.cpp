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

void ReleaseBlock(ByteBlockQueue* q, uint8_t* block) {
    if (!q->spare)
        q->spare = block;
    else
        FreeTrackedMemory(block);
}

// Drops the `n` oldest blocks.
void DropBlocks(ByteBlockQueue* q, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        ReleaseBlock(q, q->blocks[q->first]);
        q->blocks[q->first] = nullptr;
        q->first = (q->first + 1) % q->blockSlots;
        q->count--;
    }
    if (q->count == 0) q->first = 0;
}

} // namespace

int64_t GetGrowthBytesMoved() {
    return g_growthBytesMoved;
}

uint8_t* BlockQueueTail(ByteBlockQueue* q, int32_t* room) {
    if (q->count > 0) {
        const int64_t endOffset = q->start + q->used - static_cast<int64_t>(q->count - 1) * kByteBlockSize;
        if (endOffset < kByteBlockSize) {
            *room = kByteBlockSize - static_cast<int32_t>(endOffset);
            return q->blocks[(q->first + q->count - 1) % q->blockSlots] + endOffset;
        }
    }
    if (q->count == q->blockSlots) {
        // The pointer ring doubles: a pointer per block is all that moves.
        const int64_t slots = q->blockSlots ? static_cast<int64_t>(q->blockSlots) * 2 : 8;
        if (slots * static_cast<int64_t>(sizeof(uint8_t*)) > INT32_MAX) return nullptr;
        auto** fresh = static_cast<uint8_t**>(
            TRACKED_ALLOC_ZEROED(static_cast<uint32_t>(slots * static_cast<int64_t>(sizeof(uint8_t*)))));
        if (!fresh) return nullptr;
        for (int32_t i = 0; i < q->count; i++)
            fresh[i] = q->blocks[(q->first + i) % q->blockSlots];
        g_growthBytesMoved += static_cast<int64_t>(q->count) * static_cast<int64_t>(sizeof(uint8_t*));
        if (q->blocks) FreeTrackedMemory(q->blocks);
        q->blocks = fresh;
        q->blockSlots = static_cast<int32_t>(slots);
        q->first = 0;
    }
    uint8_t* block = q->spare;
    q->spare = nullptr;
    if (!block) block = static_cast<uint8_t*>(TRACKED_ALLOC(kByteBlockSize));
    if (!block) return nullptr;
    if (q->count == 0) q->start = 0;
    q->blocks[(q->first + q->count) % q->blockSlots] = block;
    q->count++;
    *room = kByteBlockSize;
    return block;
}

void CommitBlockQueue(ByteBlockQueue* q, int32_t size) {
    if (size > 0) q->used += size;
}

int ReadBlockQueue(ByteBlockQueue* q, void* dest, int32_t size, int32_t peek) {
    if (size < 0 || q->used < size) return -1;
    auto* out = static_cast<uint8_t*>(dest);
    int32_t index = q->first, offset = q->start, left = size;
    while (left > 0) {
        const int32_t piece = kByteBlockSize - offset < left ? kByteBlockSize - offset : left;
        std::memcpy(out, q->blocks[index] + offset, static_cast<size_t>(piece));
        out += piece;
        left -= piece;
        offset += piece;
        if (offset == kByteBlockSize) {
            offset = 0;
            index = (index + 1) % q->blockSlots;
        }
    }
    if (peek) return 0;
    q->used -= size;
    const int64_t passed = static_cast<int64_t>(q->start) + size;
    if (q->used == 0) {
        // Emptied: an idle queue keeps no storage.
        DropBlocks(q, q->count);
        if (q->spare) FreeTrackedMemory(q->spare);
        q->spare = nullptr;
        q->start = 0;
    } else {
        DropBlocks(q, static_cast<int32_t>(passed / kByteBlockSize));
        q->start = static_cast<int32_t>(passed % kByteBlockSize);
    }
    return 0;
}

void FreeBlockQueue(ByteBlockQueue* q) {
    for (int32_t i = 0; i < q->count; i++)
        FreeTrackedMemory(q->blocks[(q->first + i) % q->blockSlots]);
    if (q->spare) FreeTrackedMemory(q->spare);
    if (q->blocks) FreeTrackedMemory(q->blocks);
    std::memset(q, 0, sizeof *q);
}
