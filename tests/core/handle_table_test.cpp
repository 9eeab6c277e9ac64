/*
 * Checks the handle table helpers through a small wrapper that owns the slot storage and stamps
 * handles into a record array. The handles shown pack a family in bits 27 and up, an 11-bit check
 * counter from bit 16 and the slot index in the low 16 bits. The tests cover that packing,
 * rejecting any handle whose family, index or check is wrong or whose slot is free, the check
 * counter wrapping, high-water tracking as slots are freed, requested handles, families without a
 * high-water mark, and deleting all handles through a callback.
 */
#include "core/handle_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
struct Table {
    // slots is declared before table, so the vector exists before slots.data() is passed to
    // MakeHandleTable.
    explicit Table(int capacity, int type = HandleType_Graph, int keepsHighWater = 1)
        : slots(capacity), table(MakeHandleTable(type, capacity, slots.data(), keepsHighWater)) {}
    // A negative allocation result means the table is full. Otherwise the index picks a record and
    // StampHandle builds the handle, honouring a requested handle where possible.
    int Create(int requested = -1) {
        int index = AllocateHandleSlot(&table, requested);
        if (index < 0) return -1;
        return StampHandle(&table, &records[index % 64], index, requested);
    }
    void Delete(int handle) { FreeHandleSlot(&table, ValidateHandleIndex(&table, handle)); }
    std::vector<HandleSlot> slots;
    HandleTable table;
    int records[64] = {};
};

TEST(HandleTable, HandlesPackTypeCheckAndIndex) {
    Table t(8);
    // 0x08000000 is family 1 (Graph) shifted by 27, with check 0 and index 0. The second handle
    // has check 1 and index 1.
    EXPECT_EQ(t.Create(), 0x08000000);
    EXPECT_EQ(t.Create(), 0x08010001);
    // 7 << 27, 5 << 16 and 3 give 0x38050003.
    EXPECT_EQ(MakeHandle(HandleType_KeyInput, 5, 3), 0x38050003);
    EXPECT_EQ(t.table.count, 2);
    EXPECT_EQ(t.table.highWater, 2);
}

TEST(HandleTable, ValidationRefusesEveryWrongPart) {
    Table t(8);
    int h0 = t.Create();
    int h1 = t.Create();
    t.Delete(h0);
    int h0again = t.Create(); // index 2: slot 0 stays free while the high-water mark is below capacity
    EXPECT_EQ(HandleIndexOf(h0again), 2);
    struct Case {
        const char* what;
        int handle;
        bool valid;
    } cases[] = {
        {"live", h1, true},
        {"bit 31 set", static_cast<int>(static_cast<uint32_t>(h1) | 0x80000000u), false},
        {"failure value", -1, false},
        {"other family", (h1 & ~kHandleTypeMask) | (HandleType_Sound << 27), false},
        {"index at capacity", MakeHandle(HandleType_Graph, HandleCheckOf(h1), 8), false},
        {"index far out", MakeHandle(HandleType_Graph, HandleCheckOf(h1), 0xFFFF), false},
        {"free slot", h0, false},
        {"stale check", MakeHandle(HandleType_Graph, HandleCheckOf(h1) + 1, 1), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValidateHandle(&t.table, c.handle) != nullptr, c.valid) << c.what;
        EXPECT_EQ(ValidateHandleIndex(&t.table, c.handle) >= 0, c.valid) << c.what;
    }
}

TEST(HandleTable, CheckCounterWrapsAfter2048Creations) {
    Table t(4);
    std::vector<int> checks;
    // A single slot is created and deleted 2049 times. The check still advances on each creation
    // and wraps from 2047 to 0, so it behaves as an 11-bit counter.
    for (int i = 0; i < 2049; ++i) {
        int h = t.Create();
        ASSERT_GE(h, 0);
        checks.push_back(HandleCheckOf(h));
        t.Delete(h);
    }
    EXPECT_EQ(checks[2046], 2046);
    EXPECT_EQ(checks[2047], 2047);
    EXPECT_EQ(checks[2048], 0);
    EXPECT_EQ(t.table.highWater, 0);
}

TEST(HandleTable, HighWaterFollowsDeletions) {
    Table t(8);
    int h[5];
    for (int& x : h)
        x = t.Create();
    t.Delete(h[1]);
    t.Delete(h[2]);
    // Freeing slots below the mark leaves it at 5, one past the highest used slot.
    EXPECT_EQ(t.table.highWater, 5); // below the top: unchanged
    t.Delete(h[4]);
    EXPECT_EQ(t.table.highWater, 4);
    t.Delete(h[3]); // walks down past the free slots 2 and 1
    EXPECT_EQ(t.table.highWater, 1);
    t.Delete(h[0]);
    EXPECT_EQ(t.table.highWater, 0);
    EXPECT_EQ(t.table.count, 0);
}

TEST(HandleTable, FullHighWaterTakesLowestFreeSlotAndFullTableFails) {
    Table t(4);
    int h[4];
    for (int& x : h)
        x = t.Create();
    // All four slots are in use, so creation fails.
    EXPECT_EQ(t.Create(), -1);
    t.Delete(h[2]);
    t.Delete(h[1]);
    // Deleting slots below the top leaves the mark at capacity. From then on allocation takes the
    // lowest free slot, first 1 and then 2.
    EXPECT_EQ(t.table.highWater, 4);
    EXPECT_EQ(HandleIndexOf(t.Create()), 1);
    EXPECT_EQ(HandleIndexOf(t.Create()), 2);
    EXPECT_EQ(t.Create(), -1);
}

TEST(HandleTable, RequestedHandleKeepsItsCheckWithoutAdvancingTheCounter) {
    Table t(8, HandleType_Sound);
    int wanted = MakeHandle(HandleType_Sound, 77, 5);
    // The requested handle gets its own index and check, and the shared counter is not advanced.
    int h = t.Create(wanted);
    EXPECT_EQ(h, wanted);
    EXPECT_EQ(t.table.nextCheck, 0);
    EXPECT_NE(ValidateHandle(&t.table, wanted), nullptr);
    // Its slot taken: a normal slot and check instead.
    int other = t.Create(wanted);
    // Slot 5 is taken now, so the request falls back to the lowest slot with the counter's check
    // 0.
    EXPECT_EQ(other, MakeHandle(HandleType_Sound, 0, 0));
}

TEST(HandleTable, FamilyWithoutHighWaterScansFromZero) {
    // The last argument 0 turns off the high-water mark, so a freed slot 0 is reused at once.
    Table t(4, HandleType_Network, 0);
    int a = t.Create();
    int b = t.Create();
    t.Delete(a);
    EXPECT_EQ(HandleIndexOf(t.Create()), 0);
    EXPECT_EQ(HandleIndexOf(b), 1);
}

std::vector<int>* g_deleted;
TEST(HandleTable, DeleteAllVisitsUsedSlotsInIndexOrder) {
    // The callback must be a captureless lambda, so the table is static and the output vector is
    // reached through a global pointer.
    static Table t(8, HandleType_Light);
    int h[4];
    for (int& x : h)
        x = t.Create();
    t.Delete(h[1]);
    std::vector<int> deleted;
    g_deleted = &deleted;
    DeleteAllHandles(&t.table, [](int handle) {
        g_deleted->push_back(handle);
        // The callback frees each slot itself, and the walk skips slot 1, which is already free.
        FreeHandleSlot(&t.table, HandleIndexOf(handle));
        return 0;
    });
    EXPECT_EQ(deleted, (std::vector<int>{h[0], h[2], h[3]}));
    EXPECT_EQ(t.table.count, 0);
    EXPECT_EQ(t.table.highWater, 0);
}
} // namespace
