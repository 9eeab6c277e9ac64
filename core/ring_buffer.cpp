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

// A mapping that blocks of one size are cut from. It begins with its tracked header and this record,
// in the room of one block; the blocks follow. The record alone says which blocks are free, so a block
// that goes back is not touched, and the lowest free block is taken first: a new mapping's pages are
// touched in order, as its blocks are used.
constexpr int32_t kSlabFreeWords = 4; // room for 256 blocks
struct BlockSlab {
    BlockSlab* previous; // in its kind's list of mappings with some blocks held, or of empty ones
    BlockSlab* next;
    uint64_t free[kSlabFreeWords]; // a bit set for each free block
    int32_t kind;
    int32_t used; // blocks that queues hold
};
static_assert(kTrackedHeaderSize + sizeof(BlockSlab) <= kFirstByteBlockSize,
              "the record fits in a block's room");

namespace {

// Blocks come in kKinds sizes, from the first block's up to the largest, each twice the one before.
constexpr int32_t kKinds = 9;
static_assert(kFirstByteBlockSize << (kKinds - 1) == kLargestByteBlock, "block sizes are powers of two");

int32_t StoredKind(int32_t size) {
    int32_t kind = 0;
    while (kind < kKinds - 1 && (kFirstByteBlockSize << kind) < size)
        kind++;
    return kind;
}

int32_t KindSize(int32_t kind) {
    return kFirstByteBlockSize << kind;
}

int32_t SlabMapping(int32_t kind) {
    if (KindSize(kind) == kLargestByteBlock) return kSlabMapping;
    return KindSize(kind) * kSmallSlabBlocks > kSmallSlabMapping ? KindSize(kind) * kSmallSlabBlocks
                                                                 : kSmallSlabMapping;
}

int32_t SlabBlocks(int32_t kind) {
    return SlabMapping(kind) / KindSize(kind) - 1;
}
static_assert(kSmallSlabMapping / kFirstByteBlockSize - 1 <= kSlabFreeWords * 64, "the free bits fit");

// What the tracked allocator counts of a mapping.
int64_t SlabTrackedSize(int32_t kind) {
    return (int64_t)SlabMapping(kind) - kTrackedHeaderSize;
}

// Block `index` of a mapping; and the index of a block.
uint8_t* SlabBlock(BlockSlab* slab, int32_t index) {
    return reinterpret_cast<uint8_t*>(slab) - kTrackedHeaderSize +
           (int64_t)KindSize(slab->kind) * (index + 1);
}

int32_t SlabIndex(const BlockSlab* slab, const uint8_t* block) {
    const auto* base = reinterpret_cast<const uint8_t*>(slab) - kTrackedHeaderSize;
    return static_cast<int32_t>((block - base) / KindSize(slab->kind)) - 1;
}

// Of each kind, what the queues held at most in each of the last kStoreWindow spans of
// kStoreSpanMilliseconds (30 s; the newest still open). The store keeps room for what they held at most
// over the last kStoreRecentSpans (2 s) and a quarter more (kStoreSlackQuarters); and for the most they
// held over the whole window, as far as, of every kind together, that comes to at most kStoreDriftTimes
// the recent most, or to kStoreKeptFloor bytes. So a flow that goes on, with its rises and dips, its
// slow drift and the sizes it takes only now and then, makes no new mapping and gives none back, while
// what a flow that stopped or fell held goes back seconds after it was last used. What a queue whose
// owner is gone held is taken out of the spans it counted in, and of those alone.
constexpr int32_t kStoreWindow = 120;
constexpr int32_t kStoreRecentSpans = 8;
constexpr int64_t kStoreSpanMilliseconds = 250;
constexpr int64_t kStoreSlackQuarters = 1;
constexpr int64_t kStoreDriftTimes = 8;

struct SlabList {
    BlockSlab* first; // the newest linked
    BlockSlab* last;  // the oldest
};

struct BlockStore {
    SlabList open[kKinds];  // mappings with blocks both held and free
    SlabList empty[kKinds]; // mappings that no queue holds a block of
    int64_t slabCount[kKinds];
    int64_t emptyCount[kKinds];
    int64_t heldCount[kKinds]; // blocks that queues hold
    int64_t peaks[kStoreWindow][kKinds];
    int64_t sinceSettling[kKinds]; // the most held since the last settling
    int32_t newest;
    int64_t newestSpan;        // the span (of kStoreSpanMilliseconds) that the newest peaks are of
    uint32_t spans;            // the spans begun since the program began, a gap counting as the window
    int64_t keptCount[kKinds]; // the blocks the store keeps room for
    int64_t made, givenBack;
};
BlockStore g_store;

void LinkSlab(SlabList* list, BlockSlab* slab) {
    slab->previous = nullptr;
    slab->next = list->first;
    if (list->first)
        list->first->previous = slab;
    else
        list->last = slab;
    list->first = slab;
}

void UnlinkSlab(SlabList* list, BlockSlab* slab) {
    if (slab->previous)
        slab->previous->next = slab->next;
    else
        list->first = slab->next;
    if (slab->next)
        slab->next->previous = slab->previous;
    else
        list->last = slab->previous;
    slab->previous = slab->next = nullptr;
}

// The blocks the store keeps room for of each kind, from what queues held over the window.
void UpdateKeptCounts() {
    int64_t recent[kKinds] = {}, longer[kKinds] = {}, recentBytes = 0;
    for (int32_t kind = 0; kind < kKinds; kind++) {
        for (int32_t i = 0; i < kStoreWindow; i++) {
            const int64_t peak = g_store.peaks[(g_store.newest + kStoreWindow - i) % kStoreWindow][kind];
            if (i < kStoreRecentSpans && peak > recent[kind]) recent[kind] = peak;
            if (peak > longer[kind]) longer[kind] = peak;
        }
        recentBytes += recent[kind] * KindSize(kind);
    }
    // Room for the recent most and its slack; past that, for as much of the most over the window as
    // the budget has room for, of every kind alike.
    int64_t slack[kKinds], slackBytes = 0, extraBytes = 0;
    for (int32_t kind = 0; kind < kKinds; kind++) {
        slack[kind] = recent[kind] + recent[kind] * kStoreSlackQuarters / 4;
        slackBytes += slack[kind] * KindSize(kind);
        if (longer[kind] > slack[kind]) extraBytes += (longer[kind] - slack[kind]) * KindSize(kind);
    }
    int64_t budget =
        recentBytes * kStoreDriftTimes > kStoreKeptFloor ? recentBytes * kStoreDriftTimes : kStoreKeptFloor;
    budget = budget > slackBytes ? budget - slackBytes : 0;
    for (int32_t kind = 0; kind < kKinds; kind++) {
        const int64_t extra = longer[kind] > slack[kind] ? longer[kind] - slack[kind] : 0;
        g_store.keptCount[kind] =
            slack[kind] + (extraBytes <= budget ? extra : (int64_t)((__int128)extra * budget / extraBytes));
    }
}

// The mappings the store keeps of a kind: room for the blocks it keeps.
int64_t KeptSlabs(int32_t kind) {
    const int64_t blocks = SlabBlocks(kind);
    return (g_store.keptCount[kind] + blocks - 1) / blocks;
}

// The empty mappings of a kind that can go: those past what the store keeps.
int64_t ExcessSlabs(int32_t kind) {
    const int64_t slabs = g_store.slabCount[kind] - KeptSlabs(kind);
    return slabs < 0 ? 0 : slabs < g_store.emptyCount[kind] ? slabs : g_store.emptyCount[kind];
}

int64_t StoreExcessBytes() {
    int64_t excess = 0;
    for (int32_t kind = 0; kind < kKinds; kind++)
        excess += ExcessSlabs(kind) * SlabTrackedSize(kind);
    return excess;
}

// A mapping of large pages costs one fault, and zeroing all of it, at its first touch; one of small
// pages a page at a time, as its blocks are used.
BlockSlab* NewSlab(int32_t kind, bool largePages) {
    const auto size = static_cast<uint32_t>(SlabTrackedSize(kind));
    auto* slab =
        static_cast<BlockSlab*>(largePages ? TRACKED_ALLOC_LARGE_PAGES(size) : TRACKED_ALLOC_PAGES(size));
    if (!slab) return nullptr;
    *slab = BlockSlab{};
    slab->kind = kind;
    for (int32_t i = 0; i < SlabBlocks(kind); i++)
        slab->free[i / 64] |= uint64_t{1} << (i % 64);
    g_store.slabCount[kind]++;
    g_store.made++;
    return slab;
}

void FreeSlab(BlockSlab* slab) {
    g_store.slabCount[slab->kind]--;
    g_store.givenBack++;
    FreeTrackedPages(slab);
}

// A block of `size` bytes: from a mapping that queues hold blocks of, else the empty one that emptied
// last, else a new one, of large pages for a queue that holds `holding` bytes, as many as a large
// page or more, and of small pages for a queue that holds less.
ByteBlock TakeStoredBlock(int32_t size, int64_t holding) {
    const int32_t kind = StoredKind(size);
    BlockSlab* slab = g_store.open[kind].first;
    if (!slab && (slab = g_store.empty[kind].first) != nullptr) {
        UnlinkSlab(&g_store.empty[kind], slab);
        g_store.emptyCount[kind]--;
        LinkSlab(&g_store.open[kind], slab);
    } else if (!slab) {
        slab = NewSlab(kind, SlabMapping(kind) == kSlabMapping && holding >= kSlabMapping);
        if (!slab) return ByteBlock{};
        LinkSlab(&g_store.open[kind], slab);
    }
    int32_t word = 0;
    while (slab->free[word] == 0)
        word++;
    const int32_t bit = __builtin_ctzll(slab->free[word]);
    slab->free[word] &= ~(uint64_t{1} << bit);
    uint8_t* data = SlabBlock(slab, word * 64 + bit);
    if (++slab->used == SlabBlocks(kind)) UnlinkSlab(&g_store.open[kind], slab); // full: in no list
    const int64_t held = ++g_store.heldCount[kind];
    int64_t& peak = g_store.peaks[g_store.newest][kind];
    if (held > peak) peak = held;
    if (held > g_store.sinceSettling[kind]) g_store.sinceSettling[kind] = held;
    if (held > g_store.keptCount[kind]) g_store.keptCount[kind] = held; // until the next settling
    return ByteBlock{data, KindSize(kind), g_store.spans, slab};
}

void FreeBlock(ByteBlock* block) {
    if (BlockSlab* slab = block->slab) {
        const int32_t kind = slab->kind;
        const int32_t index = SlabIndex(slab, block->data);
        slab->free[index / 64] |= uint64_t{1} << (index % 64);
        if (slab->used-- == SlabBlocks(kind)) LinkSlab(&g_store.open[kind], slab); // full no more
        if (slab->used == 0) {
            UnlinkSlab(&g_store.open[kind], slab);
            LinkSlab(&g_store.empty[kind], slab);
            g_store.emptyCount[kind]++;
        }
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

// A block's size after a block of `before` bytes (none: 0): 256 bytes first, else twice the one before,
// and at least `adding` bytes, up to the largest.
int32_t NextBlockSize(int32_t before, int64_t adding) {
    int64_t size = kFirstByteBlockSize;
    if (before > 0) size = before >= kLargestByteBlock / 2 ? kLargestByteBlock : before * 2;
    while (size < adding && size < kLargestByteBlock)
        size *= 2;
    return static_cast<int32_t>(size);
}

// Adds a block at the queue's end; its bytes, or null when it could not be allocated.
uint8_t* AddBlock(ByteBlockQueue* q, int64_t adding, int32_t* room) {
    if (q->count == q->blockSlots) {
        // The block ring doubles: a block's record is all that moves of it.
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
    const ByteBlock block =
        TakeStoredBlock(NextBlockSize(q->count > 0 ? NewestBlock(q).size : 0, adding), q->used);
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
    if (holding > newest.size / 2) return;
    const int32_t before = q->count > 1 ? q->blocks[(q->first + q->count - 2) % q->blockSlots].size : 0;
    const int32_t size = NextBlockSize(before, holding);
    if (size >= newest.size) return;
    const ByteBlock fitted = TakeStoredBlock(size, q->used);
    if (!fitted.data) return; // the larger block stays
    std::memcpy(fitted.data, newest.data, static_cast<size_t>(holding));
    FreeBlock(&newest);
    newest = fitted;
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
    // Of each kind, the blocks the queue holds by how many spans ago they were given out (the last: as
    // long ago as the window or longer, or before a gap).
    int64_t dropped[kKinds][kStoreWindow] = {};
    for (int32_t i = 0; i < q->count; i++) {
        const ByteBlock& b = q->blocks[(q->first + i) % q->blockSlots];
        if (!b.slab) continue;
        const uint32_t age = g_store.spans - b.taken;
        dropped[b.slab->kind][age < kStoreWindow ? age : kStoreWindow - 1]++;
    }
    FreeBlockQueue(q);
    for (int32_t kind = 0; kind < kKinds; kind++) {
        // A block was held all through every span since the one it was given out in, so it counted in
        // what queues held at most in each: that much of each is the others'. In the span it was given
        // out in it may have come after the most, but it is taken out of that one too, so that what a
        // leaver took just before it left goes back at once.
        int64_t since = 0;
        for (int32_t age = kStoreWindow - 1; age >= 0; age--) {
            since += dropped[kind][age];
            int64_t& peak = g_store.peaks[(g_store.newest + kStoreWindow - age) % kStoreWindow][kind];
            peak = peak > since ? peak - since : 0;
        }
        if (since == 0) continue; // none of this kind
        const int64_t held = g_store.heldCount[kind];
        int64_t& newestPeak = g_store.peaks[g_store.newest][kind];
        if (newestPeak < held) newestPeak = held;
        int64_t& sinceSettling = g_store.sinceSettling[kind];
        sinceSettling = sinceSettling - since > held ? sinceSettling - since : held;
    }
    UpdateKeptCounts();
}

void ForgetStoredUse() {
    std::memcpy(g_store.sinceSettling, g_store.heldCount, sizeof g_store.heldCount);
    for (int32_t i = 0; i < kStoreWindow; i++)
        std::memcpy(g_store.peaks[i], g_store.heldCount, sizeof g_store.heldCount);
    UpdateKeptCounts();
}

void SettleBlockStore(int64_t nowMilliseconds) {
    // Each span that began since the last settling opens with what the queues hold now. After a gap
    // as long as the window (or a clock that went back) every span does, but the newest keeps what
    // was held at most since the last settling: it may have been a moment ago.
    const int64_t span = nowMilliseconds / kStoreSpanMilliseconds;
    int64_t passed = span - g_store.newestSpan;
    const bool gap = passed < 0 || passed >= kStoreWindow;
    if (gap) passed = kStoreWindow;
    g_store.newestSpan = span;
    g_store.spans += static_cast<uint32_t>(passed);
    for (; passed > 0; passed--) {
        g_store.newest = (g_store.newest + 1) % kStoreWindow;
        std::memcpy(g_store.peaks[g_store.newest], g_store.heldCount, sizeof g_store.heldCount);
    }
    if (gap) std::memcpy(g_store.peaks[g_store.newest], g_store.sinceSettling, sizeof g_store.sinceSettling);
    std::memcpy(g_store.sinceSettling, g_store.heldCount, sizeof g_store.heldCount);
    UpdateKeptCounts();
}

int GiveBackStoredMapping(int all) {
    // The largest blocks' mappings first; of a kind the one that emptied first.
    for (int32_t kind = kKinds - 1; kind >= 0; kind--) {
        BlockSlab* slab = g_store.empty[kind].last;
        if (!slab || (!all && ExcessSlabs(kind) == 0)) continue;
        UnlinkSlab(&g_store.empty[kind], slab);
        g_store.emptyCount[kind]--;
        FreeSlab(slab);
        return 1;
    }
    return 0;
}

BlockStoreCounts GetBlockStoreCounts() {
    BlockStoreCounts counts = {};
    counts.mappingsMade = g_store.made;
    counts.mappingsGivenBack = g_store.givenBack;
    counts.excessBytes = StoreExcessBytes();
    for (int32_t kind = 0; kind < kKinds; kind++) {
        counts.waitingBytes +=
            g_store.slabCount[kind] * SlabTrackedSize(kind) - g_store.heldCount[kind] * KindSize(kind);
        counts.keptBytes += g_store.keptCount[kind] * KindSize(kind);
    }
    return counts;
}
