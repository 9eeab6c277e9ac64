// Handles: bit 31 clear, family code in bits 27-30, check value in bits 16-26, slot index in bits 0-15.
// One HandleTable per family keeps the slots, the count, the high-water index and the check counter.
#pragma once

#include <cstdint>

enum HandleType : int32_t {
    HandleType_Graph = 1,
    HandleType_Sound = 2,
    HandleType_Movie = 3,
    HandleType_Font = 4,
    HandleType_Mask = 5,
    HandleType_Network = 6,
    HandleType_KeyInput = 7,
    HandleType_Music = 8,
    HandleType_Light = 9,
    HandleType_Model = 10,
    HandleType_LoadedImage = 11,
    HandleType_UserShader = 12,
    HandleType_SoftSound = 13,
};

constexpr int32_t kHandleTypeShift = 27;
constexpr int32_t kHandleCheckShift = 16;
constexpr int32_t kHandleTypeMask = 0xF << kHandleTypeShift;
constexpr int32_t kHandleCheckMask = 0x7FF << kHandleCheckShift;
constexpr int32_t kHandleIndexMask = 0xFFFF;
constexpr int32_t kHandleCheckLimit = 2048;

constexpr int32_t MakeHandle(int32_t type, int32_t check, int32_t index) {
    return (type << kHandleTypeShift) | (check << kHandleCheckShift) | index;
}
constexpr int32_t HandleCheckOf(int32_t handle) {
    return (handle & kHandleCheckMask) >> kHandleCheckShift;
}
constexpr int32_t HandleIndexOf(int32_t handle) {
    return handle & kHandleIndexMask;
}
static_assert(MakeHandle(HandleType_Light, 0x7FF, 0xFFFF) == 0x4FFFFFFF, "handle layout");

struct HandleSlot {
    void* record; // the family's record (for inline families, the inline slot)
    uint16_t check;
    uint8_t used;
};

struct HandleTable {
    int32_t type;           // HandleType
    int32_t capacity;       // number of slots
    int32_t keepsHighWater; // 0 for a family that always scans for a free slot
    HandleSlot* slots;      // capacity entries, zero at start
    int32_t count;
    int32_t highWater; // one past the highest index handed out since the table was last empty
    int32_t nextCheck; // 0..2047
};

constexpr HandleTable MakeHandleTable(int32_t type, int32_t capacity, HandleSlot* slots,
                                      int32_t keepsHighWater = 1) {
    return HandleTable{type, capacity, keepsHighWater, slots, 0, 0, 0};
}

// Chooses a slot for a new handle: the requested handle's slot when given (not -1) and free, else the
// high-water slot, else the lowest free slot. -1 when the table is full.
int32_t AllocateHandleSlot(HandleTable* table, int32_t requested);
// Stores the record in the chosen slot and returns its new handle: the requested handle's check when
// its slot was used, else the family's next check value (the counter then advances, 2047 -> 0).
int32_t StampHandle(HandleTable* table, void* record, int32_t index, int32_t requested);
// The slot index a handle names in a family of capacity slots, or -1 (negative, another family,
// index out of range). Families whose records keep their own use flag and check value go on from
// here; the others validate through their table.
int32_t DecodeHandleIndex(int32_t handle, int32_t type, int32_t capacity);
// The record of a valid handle, or null (negative, another family, index out of range, free slot,
// stale check).
void* ValidateHandle(const HandleTable* table, int32_t handle);
// The slot index of a valid handle, or -1.
int32_t ValidateHandleIndex(const HandleTable* table, int32_t handle);
// Allocates a slot (no requested handle) and stamps the record into it: its new handle, or -1 when
// the table is full.
int32_t AddHandle(HandleTable* table, void* record);
// The record in slot index when it is used, else null (for walks over a family's slots).
inline void* HandleRecordAt(const HandleTable* table, int32_t index) {
    return table->slots[index].used ? table->slots[index].record : nullptr;
}
// The handle of the used slot index.
inline int32_t HandleAt(const HandleTable* table, int32_t index) {
    return MakeHandle(table->type, table->slots[index].check, index);
}
// Frees a used slot after the family released its record; lowers the high-water index as needed.
void FreeHandleSlot(HandleTable* table, int32_t index);
// Calls deleteOne with the rebuilt handle of every used slot, in index order.
void DeleteAllHandles(HandleTable* table, int (*deleteOne)(int32_t handle));
