/*
 * A recursive lock with one owner thread at a time, whose waiters are served in arrival order.
 * AcquireApiLock creates the lock objects on first use. It then takes the lock, re-enters it, or
 * queues the caller and blocks on its slot's manual-reset event. ReleaseApiLock undoes one level,
 * and at the last level it signals the queue head, which removes itself from the queue and takes
 * the lock.
 */
#include "core/api_lock.h"

#include "platform/win32.h"

namespace {
// At most 4096 threads can wait at once; further callers poll with 1 ms sleeps until a slot frees.
constexpr int32_t kQueueSize = 4096;

struct ApiLockQueueEntry {
    uint32_t threadId;
    HANDLE event;
};

struct ApiLock {
    int32_t depth;
    int32_t locked;
    uint32_t owner;
    ApiLockQueueEntry queue[kQueueSize];
    int32_t count;
    int32_t created;
    CRITICAL_SECTION guard;
};
ApiLock g_apiLock;

// Serialises the lazy creation and the destruction of the lock objects.
CRITICAL_SECTION* creationLock() {
    static CRITICAL_SECTION* cs = [] {
        static CRITICAL_SECTION section;
        InitializeCriticalSection(&section);
        return &section;
    }();
    return cs;
}

void createLockObjects() {
    EnterCriticalSection(creationLock());
    // Checked again under the creation lock, so racing first callers create the events and the
    // guard only once.
    if (!g_apiLock.created) {
        for (int32_t i = 0; i < kQueueSize; ++i) {
            g_apiLock.queue[i].threadId = 0;
            g_apiLock.queue[i].event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        }
        InitializeCriticalSection(&g_apiLock.guard);
        g_apiLock.created = 1;
    }
    LeaveCriticalSection(creationLock());
}

void take(uint32_t me) {
    g_apiLock.depth += 1;
    g_apiLock.locked = 1;
    g_apiLock.owner = me;
}
} // namespace

void AcquireApiLock() {
    if (!g_apiLock.created) createLockObjects();
    uint32_t me = GetCurrentThreadId();
    for (;;) {
        EnterCriticalSection(&g_apiLock.guard);
        if (g_apiLock.locked && g_apiLock.owner == me) {
            take(me);
            LeaveCriticalSection(&g_apiLock.guard);
            return;
        }
        if (!g_apiLock.locked) {
            // A newcomer does not take a free lock that others are waiting for; it queues behind
            // them.
            if (g_apiLock.count == 0) {
                take(me);
                LeaveCriticalSection(&g_apiLock.guard);
                return;
            }
            // The head leaves by shifting every entry down together with its event, so each waiter
            // keeps its own event, and the head's event goes to the freed last slot. Example:
            // A,B,C becomes B,C with A's event in slot 2.
            if (g_apiLock.queue[0].threadId == me) {
                HANDLE headEvent = g_apiLock.queue[0].event;
                int32_t n = g_apiLock.count;
                for (int32_t i = 1; i < n; ++i)
                    g_apiLock.queue[i - 1] = g_apiLock.queue[i];
                g_apiLock.queue[n - 1].event = headEvent;
                g_apiLock.queue[n - 1].threadId = 0;
                g_apiLock.count -= 1;
                take(me);
                LeaveCriticalSection(&g_apiLock.guard);
                return;
            }
        }
        // Already queued (woken without being at the head): wait again on our own event.
        int32_t mine = -1;
        // Entries shift while threads wait, so the caller's slot is looked up by thread id on
        // every pass.
        for (int32_t i = 0; i < g_apiLock.count; ++i)
            if (g_apiLock.queue[i].threadId == me) mine = i;
        if (mine < 0) {
            if (g_apiLock.count >= kQueueSize) {
                LeaveCriticalSection(&g_apiLock.guard);
                Sleep(1);
                continue;
            }
            mine = g_apiLock.count;
            g_apiLock.queue[mine].threadId = me;
            g_apiLock.count += 1;
        }
        HANDLE event = g_apiLock.queue[mine].event;
        LeaveCriticalSection(&g_apiLock.guard);
        if (!event || WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) {
            Sleep(1);
            continue;
        }
        // A manual-reset event stays set until reset here; without this the next wait would return
        // at once.
        ResetEvent(event);
    }
}

void ReleaseApiLock() {
    if (!g_apiLock.created) return;
    HANDLE wake = nullptr;
    EnterCriticalSection(&g_apiLock.guard);
    // A release by a thread that does not own the lock is ignored.
    if (!g_apiLock.locked || g_apiLock.owner != GetCurrentThreadId() || g_apiLock.depth <= 0) {
        LeaveCriticalSection(&g_apiLock.guard);
        return;
    }
    // Only the outermost release frees the lock, and it wakes only the queue head.
    if (g_apiLock.depth == 1) {
        g_apiLock.locked = 0;
        g_apiLock.owner = 0xFFFFFFFFu;
        if (g_apiLock.count > 0) wake = g_apiLock.queue[0].event;
    }
    g_apiLock.depth -= 1;
    LeaveCriticalSection(&g_apiLock.guard);
    if (wake) {
        SetEvent(wake);
        Sleep(0);
    }
}

void DestroyApiLock() {
    EnterCriticalSection(creationLock());
    if (g_apiLock.created) {
        g_apiLock.created = 0;
        for (int32_t i = 0; i < kQueueSize; ++i) {
            if (g_apiLock.queue[i].event) CloseHandle(g_apiLock.queue[i].event);
            g_apiLock.queue[i].event = nullptr;
        }
        DeleteCriticalSection(&g_apiLock.guard);
    }
    LeaveCriticalSection(creationLock());
}

int IsApiLockHeldByCurrentThread() {
    return g_apiLock.locked && g_apiLock.owner == GetCurrentThreadId() ? 1 : 0;
}

ApiLockSnapshot GetApiLockSnapshot() {
    return {g_apiLock.depth, g_apiLock.locked, g_apiLock.owner, g_apiLock.count, g_apiLock.created};
}
