/*
 * Hands out, checks and frees the slots of one family's handle table. A handle packs the family,
 * the slot's check value and the slot index, and a lookup succeeds only while that slot is used
 * and its check still matches, so a handle whose slot was freed and reused is rejected. AddHandle
 * is AllocateHandleSlot followed by StampHandle; a caller that wants a given handle back passes it
 * to both. FreeHandleSlot runs after the family has released its record and keeps highWater one
 * past the topmost used slot.
 */
#include "core/handle_table.h"

int32_t AllocateHandleSlot(HandleTable* table, int32_t requested) {
    if (requested != -1) {
        int32_t index = HandleIndexOf(requested);
        // A negative requested value skips this reuse test and falls through to the normal search,
        // as does a requested slot that is out of range or taken.
        if (requested >= 0 && index < table->capacity && !table->slots[index].used) return index;
    }
    if (table->count >= table->capacity) return -1;
    // With a high-water mark, new handles take fresh slots above the used range before any gap is
    // reused; with slots 0 to 4 handed out and slot 2 freed, highWater is 5, so the next handle
    // gets slot 5.
    if (table->keepsHighWater && table->highWater < table->capacity) return table->highWater;
    for (int32_t i = 0; i < table->capacity; ++i)
        if (!table->slots[i].used) return i;
    return -1;
}

int32_t StampHandle(HandleTable* table, void* record, int32_t index, int32_t requested) {
    HandleSlot& slot = table->slots[index];
    int32_t check;
    // Keeping the requested check value means the same index and check come back, so a handle
    // saved before the slot was freed names the record again.
    if (requested != -1 && requested >= 0 && HandleIndexOf(requested) == index) {
        check = HandleCheckOf(requested);
    } else {
        check = table->nextCheck;
        // The counter wraps from 2047 to 0, because the check field holds 11 bits.
        table->nextCheck = check + 1 >= kHandleCheckLimit ? 0 : check + 1;
    }
    slot.record = record;
    slot.check = static_cast<uint16_t>(check);
    slot.used = 1;
    table->count += 1;
    // highWater only moves when the top slot itself is filled; an index below it, whether
    // requested or scanned, leaves it unchanged.
    if (table->keepsHighWater && index == table->highWater) table->highWater += 1;
    return MakeHandle(table->type, check, index);
}

int32_t AddHandle(HandleTable* table, void* record) {
    int32_t index = AllocateHandleSlot(table, -1);
    return index < 0 ? -1 : StampHandle(table, record, index, -1);
}

int32_t DecodeHandleIndex(int32_t handle, int32_t type, int32_t capacity) {
    if (handle < 0) return -1;
    if ((handle & kHandleTypeMask) != (type << kHandleTypeShift)) return -1;
    int32_t index = HandleIndexOf(handle);
    return index < capacity ? index : -1;
}

int32_t ValidateHandleIndex(const HandleTable* table, int32_t handle) {
    int32_t index = DecodeHandleIndex(handle, table->type, table->capacity);
    if (index < 0) return -1;
    const HandleSlot& slot = table->slots[index];
    if (!slot.used) return -1;
    if (slot.check != HandleCheckOf(handle)) return -1;
    return index;
}

void* ValidateHandle(const HandleTable* table, int32_t handle) {
    int32_t index = ValidateHandleIndex(table, handle);
    return index < 0 ? nullptr : table->slots[index].record;
}

void FreeHandleSlot(HandleTable* table, int32_t index) {
    if (index < 0 || index >= table->capacity || !table->slots[index].used) return;
    table->slots[index].used = 0;
    table->slots[index].record = nullptr;
    table->count -= 1;
    // Only freeing the topmost used slot lowers the mark. With slots 0, 1 and 4 used and highWater
    // 5, freeing slot 4 scans down from slot 3, finds slot 1 used and sets highWater to 2.
    if (!table->keepsHighWater || index != table->highWater - 1) return;
    if (table->count == 0) {
        table->highWater = 0;
        return;
    }
    int32_t top = index - 1;
    while (top >= 0 && !table->slots[top].used)
        --top;
    table->highWater = top + 1;
}

void DeleteAllHandles(HandleTable* table, int (*deleteOne)(int32_t handle)) {
    for (int32_t i = 0; i < table->capacity; ++i) {
        if (!table->slots[i].used) continue;
        // The handle is rebuilt from the slot's stored check, so deleteOne receives the same value
        // that was handed out.
        deleteOne(HandleAt(table, i));
    }
}
