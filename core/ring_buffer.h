// A growable byte ring. A zeroed record is an empty ring without storage.
#pragma once

#include "core/tracked_memory.h"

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
// however much is held. The first block is small and each one added is twice the size of the newest (or
// as large as the bytes in hand call for), up to kLargestByteBlock. Blocks are cut from mappings that
// the block store (below) owns and shares among queues, so a queue costs about what it holds at every
// size, and a mapping goes back to the system whole once no queue holds any of its blocks. A zeroed
// record is an empty queue; an emptied one keeps no storage.
constexpr int32_t kFirstByteBlockSize = 256;
constexpr int32_t kLargestByteBlock = 64 << 10;
// The store's mappings: the largest blocks, which large holdings are made of, share mappings of
// kSlabMapping bytes; one made for a queue that holds as much is a large page where the system has
// them, so that filling it costs one fault and giving it back one page, and one made for a queue that
// holds less is of small pages, so that its first touch costs a small page, not zeroing a large one.
// Smaller blocks share mappings of kSmallSlabBlocks blocks, kSmallSlabMapping bytes at least, so that
// few bytes cost few pages.
constexpr int32_t kSlabMapping = 2 << 20;
constexpr int32_t kSmallSlabMapping = 64 << 10;
constexpr int32_t kSmallSlabBlocks = 16;

struct BlockSlab;

struct ByteBlock {
    uint8_t* data; // in `slab`, one of the block store's mappings
    int32_t size;
    uint32_t taken; // when the store gave it out: its count of spans then (see SettleBlockStore)
    BlockSlab* slab;
};

struct ByteBlockQueue {
    ByteBlock* blocks; // a ring of blocks (tracked allocator), blockSlots of them
    int32_t blockSlots;
    int32_t first; // the ring index of the block with the oldest byte
    int32_t count; // blocks in use
    int32_t start; // the oldest byte's offset in its block
    int32_t end;   // the offset after the newest byte in the newest block
    int64_t used;
};

// The free bytes at the queue's end, in one piece of *room (> 0) bytes; when the last block is full a
// block is added, as large as `adding` bytes about to come call for (within the rules above). Null when
// no block could be allocated.
uint8_t* BlockQueueTail(ByteBlockQueue* queue, int64_t adding, int32_t* room);
// Adds `size` bytes written at what BlockQueueTail returned.
void CommitBlockQueue(ByteBlockQueue* queue, int32_t size);
// The free bytes in the queue's newest block (0 when a byte more would need a new block).
int32_t BlockQueueRoom(ByteBlockQueue* queue);
// After BlockQueueTail added a block and what came was committed: a new block that nothing came into
// goes back to the store, and one filled by half or less too, what it holds moved to a block sized to
// it: room taken for bytes that did not come costs nothing.
void FitNewestBlock(ByteBlockQueue* queue);
// Takes (or with peek copies) the oldest `size` bytes; -1 when fewer are held.
int ReadBlockQueue(ByteBlockQueue* queue, void* dest, int32_t size, int32_t peek);
// Drops what the queue holds: its blocks go back to the block store, the rest of its storage is freed.
// The queue is then a zeroed record.
void FreeBlockQueue(ByteBlockQueue* queue);
// Drops what the queue holds as FreeBlockQueue does, for a queue whose owner is gone: what it held no
// longer counts in what the store keeps (no later use of it is to be expected), so its blocks are
// given back at once unless other queues held as much lately. What the other queues held still counts
// in full: each block is taken out of what queues held at most since it was given out, when it
// counted in it, and out of nothing before.
void DropBlockQueue(ByteBlockQueue* queue);

// The block store: the mappings that blocks are cut from, each for blocks of one size. A block that no
// queue holds stays in its mapping, warm, to be taken again before any new mapping is made, so a steady
// flow of data costs no new pages; new blocks are taken from mappings that queues hold blocks of before
// empty ones (of those, the one that emptied last), so that mappings empty as use falls. Of each size
// the store keeps mappings for the most blocks that queues held at once over the last two seconds, and
// a quarter more; and for the most they held over the last half minute, as far as that comes to at
// most eight times the first (or to kStoreKeptFloor bytes), so that the rises and dips of a steady
// flow, its drift and the sizes it takes now and then neither make mappings nor give them back. An
// empty mapping past that goes back to the system whole, the largest blocks' first and of a size the
// one that emptied first, at a cost that does not depend on what else the process holds: what a flow
// that stopped held goes back seconds after, but for a few megabytes that go half a minute after.
constexpr int64_t kStoreKeptFloor = 4 << 20;
// Forgets what queues held before: for when no queue is left that could take blocks again, so that
// every empty mapping goes back.
void ForgetStoredUse();
// Settles what the store keeps at `nowMilliseconds` (a monotonic clock); its owner calls it once per
// round of work (a frame).
void SettleBlockStore(int64_t nowMilliseconds);
// Gives back one empty mapping while the store has more than it keeps (with `all`, any empty one): 1
// when one was given back, 0 when none was to go.
int GiveBackStoredMapping(int all);
struct BlockStoreCounts {
    int64_t waitingBytes; // of the mappings, past the blocks queues hold (as the tracked allocator counts)
    int64_t keptBytes;    // the blocks the store keeps room for: what queues held lately, and its slack
    int64_t excessBytes;  // the empty mappings past that: to go back to the system
    int64_t mappingsMade; // since the program began
    int64_t mappingsGivenBack;
};
BlockStoreCounts GetBlockStoreCounts();

// Bytes that growing rings and queues have copied from old storage to new, since the program began
// (measurements: growth is meant to cost in proportion to what is added, not to what is held).
int64_t GetGrowthBytesMoved();
