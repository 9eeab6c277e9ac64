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

// A byte queue kept in blocks that never move what they hold, so taking in a byte costs the same
// however much is held. The first block is small and each one added is twice the size of the newest,
// up to kByteBlockSize: a queue costs about what it holds, and a large one grows by whole large
// blocks. A zeroed record is an empty queue; an emptied one keeps no storage.
constexpr int32_t kFirstByteBlockSize = 256;
constexpr int32_t kByteBlockSize = 64 << 10;

struct ByteBlock {
    uint8_t* data; // tracked allocator
    int32_t size;
};

struct ByteBlockQueue {
    ByteBlock* blocks; // a ring of blocks (tracked allocator), blockSlots of them
    int32_t blockSlots;
    int32_t first; // the ring index of the block with the oldest byte
    int32_t count; // blocks in use
    int32_t start; // the oldest byte's offset in its block
    int32_t end;   // the offset after the newest byte in the newest block
    int64_t used;
    // A full-size block passed by reading, kept for the next growth while the queue holds data.
    ByteBlock spare;
};

// The free bytes at the queue's end, in one piece of *room (> 0) bytes; a block is added when the last
// one is full. Null when no block could be allocated.
uint8_t* BlockQueueTail(ByteBlockQueue* queue, int32_t* room);
// Adds `size` bytes written at what BlockQueueTail returned.
void CommitBlockQueue(ByteBlockQueue* queue, int32_t size);
// Takes (or with peek copies) the oldest `size` bytes; -1 when fewer are held.
int ReadBlockQueue(ByteBlockQueue* queue, void* dest, int32_t size, int32_t peek);
void FreeBlockQueue(ByteBlockQueue* queue);
// Frees at most `blocks` of the queue's storage blocks, the oldest first, dropping the bytes in them;
// 1 once the queue holds no storage at all (then it is a zeroed record), else 0. Lets a large queue
// that is no longer wanted be given back a few blocks at a time.
int FreeBlockQueueSome(ByteBlockQueue* queue, int32_t blocks);
// Storage blocks the queue holds (its spare included).
int32_t BlockQueueBlocks(const ByteBlockQueue* queue);

// Bytes that growing rings and queues have copied from old storage to new, since the program began
// (measurements: growth is meant to cost in proportion to what is added, not to what is held).
int64_t GetGrowthBytesMoved();
