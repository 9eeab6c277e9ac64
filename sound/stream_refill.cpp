// Filling a stream sound's ring ahead of its play cursor, and the thread that does it every 30 ms.
#include "core/log.h"
#include "sound/sound_device.h"
#include "sound/stream_ring.h"
#include "sound/music_soft_sound.h"
#include "sound/stream_sound.h"

#include <cstring>

namespace {

uint32_t ThreeQuarterSecond(const WAVEFORMATEX& f) {
    // Three quarters of a second (times 192, divided by 256), rounded down to whole blocks. For
    // example, 176400 gives 132300. The product is formed in 32 bits.
    return (uint32_t(f.nAvgBytesPerSec * 192u) >> 8) / BlockAlign(f) * BlockAlign(f);
}

uint32_t ThreeQuarterSecondUp(const WAVEFORMATEX& f) {
    uint32_t v = uint32_t(f.nAvgBytesPerSec * 192u) >> 8;
    // The same span rounded up to whole blocks. For example, 1000 bytes per second with a block of
    // 4 gives 750, rounded up to 752.
    return (v + BlockAlign(f) - 1) / BlockAlign(f) * BlockAlign(f);
}

// Ring offset where the next byte of the window goes.
uint32_t WindowWritePosition(const SoundRecord* r, const WriteCursor* c) {
    // While the first region still has room, or there is no second region, the next byte follows
    // the first region's writes, wrapped at the ring end. Otherwise it lies in the second region,
    // which begins at ring offset 0.
    if (c->free1 > 0 || c->size2 == 0) {
        uint32_t p = c->offset + c->written1;
        return r->ringSize && p >= r->ringSize ? p - r->ringSize : p;
    }
    return c->written2;
}

// P lies strictly after W and strictly before E, going forward from W around the ring.
bool CursorInsideWindow(uint32_t p, int32_t w, int32_t e, uint32_t ring) {
    if (ring == 0) return false;
    // Distances are measured forward from W modulo the ring. For example, with ring 100, W 90, E
    // 20 and P 5, toP is 15 and toE is 30, so P is inside.
    uint32_t toP = uint32_t((int64_t(p) - w + ring) % ring);
    uint32_t toE = uint32_t((int64_t(e) - w + ring) % ring);
    return toP > 0 && toP < toE;
}

// What one refill pass writes.
enum class RefillPass { Skip, Stopped, First, Next, SilenceOnly };

// Chooses the pass and its size from the cursor p; stops the buffer once an ending has played out.
RefillPass PlanRefill(SoundRecord* r, SoundBuffer* entry, uint32_t p, uint32_t* size) {
    const WAVEFORMATEX& f = r->format;
    const int32_t w = r->writePosition;
    *size = EighthSecond(f);
    if (r->ending) {
        // An end written while the cursor stood on it has already been played.
        bool passed = (r->endPosition < p && (r->cursorAtEnd < r->endPosition || r->cursorAtEnd > p)) ||
                      r->cursorAtEnd == r->endPosition;
        if (passed) {
            StopSoundBufferEntry(entry);
            r->ending = 0;
            RewindStream(r);
            return RefillPass::Stopped;
        }
        // While ending, only silence is written, and nothing is written while the cursor is still
        // inside the window.
        return CursorInsideWindow(p, w, r->windowEnd, r->ringSize) ? RefillPass::Skip
                                                                   : RefillPass::SilenceOnly;
    }
    // A stopped buffer whose ring is filled is left alone. An unfilled ring gets a first fill of
    // three quarters of a second.
    if (!IsBufferPlaying(entry) || w == kRingNotFilled) {
        if (w != kRingNotFilled) return RefillPass::Skip;
        *size = ThreeQuarterSecond(f);
        return RefillPass::First;
    }
    const int32_t e = r->windowEnd;
    const uint32_t ring = r->ringSize;
    if (CursorInsideWindow(p, w, e, ring)) return RefillPass::Skip;
    // queued is the distance from the cursor forward to the write position.
    uint32_t queued = w < e ? (p < uint32_t(w) ? uint32_t(w) - p : uint32_t(w) + ring - p) : uint32_t(w) - p;
    // q is in 1/512 s, and 192 units is 0.375 s. Below that, the pass tops up to 0.375 s;
    // otherwise it writes the eighth-second default. For example, at 176400 bytes per second a
    // queue of 44100 gives q 128 and a size of 22050, rounded down to 22048 with a block of 4.
    uint64_t q = f.nAvgBytesPerSec ? uint64_t(queued) * 512 / f.nAvgBytesPerSec : 192;
    if (q < 192) *size = uint32_t(((192 - q) * f.nAvgBytesPerSec) >> 9) / BlockAlign(f) * BlockAlign(f);
    return RefillPass::Next;
}

// Writes the parts' data into the window, moving on through parts, loops and the ending; returns
// what is left unwritten.
uint32_t WriteParts(SoundRecord* r, WriteCursor* c, uint32_t size, uint32_t p) {
    uint32_t remaining = size;
    for (;;) {
        if (r->ending) break;
        int32_t before = r->currentPart;
        uint32_t got =
            before < r->partCount ? ReadStreamPartData(c, &r->parts[before].converter, remaining) : 0;
        // Zero bytes means the current part ran out, or no part is left.
        if (got == 0) {
            HandleStreamPartEnd(r, c, p);
        } else {
            remaining -= got;
            r->positionInPart += int32_t(got);
        }
        // The loop goes on only when the part changed and room is left. It stops when a loop
        // restart waits at the last part or the ending begins.
        if (r->currentPart == before || remaining == 0) break;
    }
    return remaining;
}

// Moves the write position and the window end past what was written.
void AdvanceWindow(SoundRecord* r, bool firstFill, uint32_t written) {
    // A first fill starts at offset 0, so the bytes written become the write position and the
    // window end starts at 0.
    if (firstFill) {
        r->writePosition = int32_t(written);
        r->windowEnd = 0;
        return;
    }
    const uint32_t ring = r->ringSize;
    uint32_t nw = uint32_t(r->writePosition) + written;
    if (nw >= ring) nw -= ring;
    // The window end trails the write position by three quarters of a second, wrapped. For
    // example, with ring 176400, nw 10000 and a trail of 132300, ne is 54100.
    int64_t ne = int64_t(nw) - ThreeQuarterSecondUp(r->format);
    if (ne < 0) ne += ring;
    r->writePosition = int32_t(nw);
    r->windowEnd = int32_t(ne);
}

// Advances one of the two regions of the window by n bytes.
void Advance(uint32_t* written, uint32_t* free, uint32_t n) {
    *written += n;
    *free -= n;
}

} // namespace

uint32_t ReadStreamPartData(WriteCursor* c, SoundConverter* converter, uint32_t bytes) {
    uint32_t total = 0;
    while (bytes > 0) {
        bool first = c->free1 > 0;
        // The first region is filled before the second. The read stops when both are full or the
        // converter gives nothing.
        uint32_t room = first ? c->free1 : c->free2;
        if (room == 0) break;
        uint32_t n = room < bytes ? room : bytes;
        uint8_t* at = first ? c->region1 + c->written1 : c->region2 + c->written2;
        int got = ReadSoundConverter(converter, at, n);
        if (got <= 0) break;
        if (first)
            Advance(&c->written1, &c->free1, uint32_t(got));
        else
            Advance(&c->written2, &c->free2, uint32_t(got));
        total += uint32_t(got);
        bytes -= uint32_t(got);
    }
    return total;
}

uint32_t FillSilence(const SoundRecord* r, WriteCursor* c, uint32_t bytes) {
    // Silence is 0x80 for unsigned 8-bit PCM and 0 for wider samples.
    int value = r->format.wBitsPerSample == 8 ? 0x80 : 0;
    uint32_t total = 0;
    uint8_t* regions[2] = {c->region1, c->region2};
    uint32_t* written[2] = {&c->written1, &c->written2};
    uint32_t* free[2] = {&c->free1, &c->free2};
    for (int i = 0; i < 2; ++i) {
        uint32_t n = *free[i] < bytes ? *free[i] : bytes;
        if (!n) continue;
        std::memset(regions[i] + *written[i], value, n);
        Advance(written[i], free[i], n);
        bytes -= n;
        total += n;
    }
    return total;
}

int HandleStreamPartEnd(SoundRecord* r, WriteCursor* c, uint32_t playCursor) {
    r->loopCounter += 1;
    // With a loop restart written but not yet reached by the cursor, the last part does not
    // advance, so writing pauses there.
    if (r->currentPart >= r->partCount - 1 && r->playType == PlayType_Loop && r->loopPending) return 0;
    r->loopCounter = 0;
    r->currentPart += 1;
    if (r->currentPart < r->partCount) {
        SeekSoundConverter(&r->parts[r->currentPart].converter, 0);
        r->positionInPart = 0;
        return 0;
    }
    r->reachedEnd = 1;
    // Looping goes back to part 0 and records where in the ring the restart was written, so
    // UpdateStreamPlayPosition can reset playedBytes when the cursor gets there.
    if (r->playType == PlayType_Loop) {
        r->currentPart = 0;
        r->loopOffset = 0;
        r->loopPending = 1;
        r->loopJumpPosition = WindowWritePosition(r, c);
        r->positionInPart = 0;
        if (r->partCount > 0) SeekSoundConverter(&r->parts[0].converter, 0);
        return 0;
    }
    // Without a loop, the end is marked at the write position together with the cursor of that
    // moment. An eighth of a second of silence follows it until PlanRefill stops the buffer.
    r->ending = 1;
    r->endPosition = WindowWritePosition(r, c);
    r->cursorAtEnd = playCursor;
    FillSilence(r, c, EighthSecond(r->format));
    return -1;
}

int UpdateStreamPlayPosition(int32_t handle, SoundRecord* r, int32_t playCursor) {
    SoundBuffer* entry;
    if (!r->streamFlag || AcquireStreamBuffer(handle, r, &entry, 0) != 0 || !r->active) return 0;
    DWORD p = DWORD(playCursor);
    // A cursor of -1 means the buffer's current position is read here.
    if (playCursor == -1) {
        p = 0;
        if (entry->valid) entry->buffer->GetCurrentPosition(&p, nullptr);
    }
    uint32_t last = r->lastCursor;
    if (p == last) return 0;
    bool jumped = false;
    if (r->loopPending) {
        uint32_t jump = r->loopJumpPosition;
        // The cursor moved forward over the jump, so counting restarts from the jump. For example,
        // last 100, p 300, jump 200 and loopOffset 0 give 100.
        if (last < p && last < jump && jump <= p) {
            r->playedBytes = p - jump + r->loopOffset;
            jumped = true;
        } else if (last > p && jump > last) {
            r->playedBytes = r->ringSize - jump + p + r->loopOffset;
            jumped = true;
        } else if (last > p && jump <= last && jump <= p) {
            // The cursor wrapped and passed the jump; a jump at the ring start counts once the cursor is
            // there.
            r->playedBytes = p - jump + r->loopOffset;
            jumped = true;
        }
        if (jumped) r->loopPending = 0;
    }
    // With no jump, the forward distance is added, wrapped. For example, ring 1000, last 900 and p
    // 100 add 200.
    if (!jumped) r->playedBytes += last < p ? p - last : r->ringSize - last + p;
    r->lastCursor = p;
    return 0;
}

int RefillStream(int32_t handle, SoundRecord* r) {
    SoundBuffer* entry = nullptr;
    if (!r->streamFlag || AcquireStreamBuffer(handle, r, &entry, 0) != 0 || !r->active || !entry->valid)
        return -1;
    DWORD cursor = 0;
    entry->buffer->GetCurrentPosition(&cursor, nullptr);
    UpdateStreamPlayPosition(handle, r, int32_t(cursor));
    uint32_t size = 0;
    // The play position is updated before planning so PlanRefill sees the current cursor.
    RefillPass pass = PlanRefill(r, entry, cursor, &size);
    if (pass == RefillPass::Stopped) return 0;
    if (pass == RefillPass::Skip) return -1;

    const bool firstFill = pass == RefillPass::First;
    uint32_t offset = firstFill ? 0 : uint32_t(r->writePosition);
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // Locking a span that crosses the ring end returns two regions.
    if (LockSoundBufferEntry(entry, offset, size, &p1, &n1, &p2, &n2) != 0) return -1;
    // Each region starts with nothing written and its full locked length free.
    WriteCursor c{offset, static_cast<uint8_t*>(p1), static_cast<uint8_t*>(p2), n1, n2, 0, 0, n1, n2};
    uint32_t remaining =
        pass == RefillPass::SilenceOnly ? size - FillSilence(r, &c, size) : WriteParts(r, &c, size, cursor);
    UnlockSoundBufferEntry(entry, p1, n1, p2, n2);
    // The window advances only by the bytes actually written, not by the planned size.
    AdvanceWindow(r, firstFill, size - remaining);
    return 0;
}

int RefillStreamBuffer(int32_t handle) {
    SoundLockGuard lock;
    SoundRecord* r = GetSoundRecord(handle);
    return r ? RefillStream(handle, r) : -1;
}

DWORD WINAPI SoundStreamThread(LPVOID) {
    SoundDeviceState& s = g_soundDevice;
    // The loop runs until the stop flag becomes 1, and setting it to 2 on exit reports that the
    // thread has finished.
    while (s.streamStopFlag != 1) {
        {
            SoundLockGuard lock;
            if (s.directSound) {
                // Only sounds marked active are refilled, and the next node is taken before each
                // refill.
                for (ChainNode* node = s.streamHead.next; node && node != &s.streamTail;) {
                    ChainNode* next = node->next;
                    auto* r = static_cast<SoundRecord*>(node->data);
                    if (r && r->active) RefillStream(node->key, r);
                    node = next;
                }
                for (ChainNode* node = s.softPlayerHead.next; node && node != &s.softPlayerTail;
                     node = node->next) {
                    auto* player = static_cast<SoftSoundRecord*>(node->data);
                    if (player && player->playFlag) RefillSoftSoundPlayer(player);
                }
            }
        }
        // A timed wait rather than Sleep: it ends at once on shutdown and keeps off a test's manual clock.
        if (!s.streamWakeEvent || WaitForSingleObject(s.streamWakeEvent, 30) == WAIT_FAILED) Sleep(30);
    }
    s.streamStopFlag = 2;
    return 0;
}
