#include "core/ring_buffer.h"

#include "core/log.h"
#include "core/tracked_memory.h"

#include <cstring>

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
