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
// Blocks of queues whose bytes are no longer wanted, waiting to be freed a few at a time; a zeroed
// record is an empty pile. Kept in the blocks themselves: each queue's blocks linked from the highest
// address down, the queues in a chain. Freed from the top of the heap down, blocks go back to the
// system a few at a time, where freed from the bottom up they would gather into one free stretch that
// goes back all at once, at the cost of all of it, with the last block.
struct PiledBlock;
struct BlockPile {
    PiledBlock* lists;
    int64_t blocks;
};
// Queues whose next blocks are compared when a block is freed.
constexpr int32_t kPileLookahead = 16;

// Moves the queue's blocks onto the pile, dropping its bytes, and frees the rest of its storage; the
// queue is then a zeroed record.
void PileBlockQueue(BlockPile* pile, ByteBlockQueue* queue);
// Frees the block at the highest address among the next blocks of the newest kPileLookahead queues on
// the pile; 1 when one was freed, 0 when the pile is empty.
int FreePiledBlock(BlockPile* pile);

// Bytes that growing rings and queues have copied from old storage to new, since the program began
// (measurements: growth is meant to cost in proportion to what is added, not to what is held).
int64_t GetGrowthBytesMoved();
