// A growable byte ring. A zeroed record is an empty ring without storage.
#pragma once

#include <cstdint>

struct ByteRingBuffer {
    uint8_t* data; // owned, from the tracked allocator
    int32_t start; // read offset
    int32_t end;   // write offset
    int32_t used;
    int32_t capacity;
};

void WrapRingBufferOffsets(ByteRingBuffer* ring);
int ReserveRingBuffer(ByteRingBuffer* ring, int32_t need);
int ReadRingBuffer(ByteRingBuffer* ring, void* dest, int32_t size, int32_t peek);
int FreeRingBuffer(ByteRingBuffer* ring);

// A byte queue kept in blocks of one size: it grows by a block at a time and never moves what it
// holds, so taking in a byte costs the same however much is held. A zeroed record is an empty queue.
constexpr int32_t kByteBlockSize = 64 << 10;

struct ByteBlockQueue {
    uint8_t** blocks; // a ring of block pointers (tracked allocator), blockSlots of them
    int32_t blockSlots;
    int32_t first; // the ring index of the block with the oldest byte
    int32_t count; // blocks in use
    int32_t start; // the oldest byte's offset in its block
    int64_t used;
    uint8_t* spare; // a block passed by reading, kept for the next growth while the queue holds data
};

// The free bytes at the queue's end, in one piece of *room (> 0) bytes; a block is added when the last
// one is full. Null when no block could be allocated.
uint8_t* BlockQueueTail(ByteBlockQueue* queue, int32_t* room);
// Adds `size` bytes written at what BlockQueueTail returned.
void CommitBlockQueue(ByteBlockQueue* queue, int32_t size);
// Takes (or with peek copies) the oldest `size` bytes; -1 when fewer are held.
int ReadBlockQueue(ByteBlockQueue* queue, void* dest, int32_t size, int32_t peek);
void FreeBlockQueue(ByteBlockQueue* queue);

// Bytes that growing rings and queues have copied from old storage to new, since the program began
// (measurements: growth is meant to cost in proportion to what is added, not to what is held).
int64_t GetGrowthBytesMoved();
