// The recursive API lock of the three public engine calls; waiting threads are served in arrival order.
#pragma once

#include <cstdint>

void AcquireApiLock();
void ReleaseApiLock();
// Closes the queue's events and deletes the guard; a later acquire creates them again.
void DestroyApiLock();
// 1 when the calling thread owns the lock.
int IsApiLockHeldByCurrentThread();

struct ApiLockSnapshot {
    int32_t depth;
    int32_t locked;
    uint32_t owner;
    int32_t count;
    int32_t created;
};
ApiLockSnapshot GetApiLockSnapshot();
