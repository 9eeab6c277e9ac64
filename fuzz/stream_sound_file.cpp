// Fuzzes streamed sounds built from files: up to three parts, each its own file (WAVE, MP3, Ogg
// Vorbis or whatever the decoders take), read from the file as they play, and a second sound that
// shares the first one's ring. Both play through the manual mixer with the ring refilled between
// steps, then are deleted; nothing may stay allocated. The input: a byte of part count and loop
// counts, then the parts, each after a two-byte length.
#include "core/log.h"
#include "core/tracked_memory.h"
#include "platform/com.h"
#include "platform/testing.h"
#include "platform/testing_sound.h"
#include "sound/sound_device.h"
#include "sound/sound_handles.h"
#include "sound/sound_loading.h"
#include "sound/stream_sound.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

bool Start() {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    g_logState.logOff = 1;
    CoInitialize(nullptr);
    TestUseManualSoundMixer(8000, 1);
    SetSoundCreateType(SoundStore_Stream);
    return InitSoundDevice() == 0;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void Mix(int frames) {
    for (; frames > 0; frames -= 400) {
        TestRunSoundMixer(400);
        for (ChainNode* n = g_soundDevice.streamHead.next; n && n != &g_soundDevice.streamTail; n = n->next)
            RefillStreamBuffer(n->key);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started || size < 1 || size > (1u << 20)) return 0;
    const int parts = 1 + data[0] % 3;
    size_t at = 1;
    std::string names[3];
    int written = 0;
    for (int i = 0; i < parts && at + 2 <= size; ++i) {
        const size_t length = std::min<size_t>(size_t(data[at] | data[at + 1] << 8) << 4, size - at - 2);
        names[i] = "part" + std::to_string(i) + ".snd";
        if (!WriteFile(names[i], data + at + 2, i + 1 == parts ? size - at - 2 : length)) return 0;
        at += 2 + length;
        ++written;
    }
    const int32_t blocks = GetTrackedMemoryTotals().blockCount;
    int32_t first = -1, second = -1;
    {
        SoundLockGuard lock;
        first = NewSoundHandle();
        if (first != -1) {
            SoundRecord* r = GetSoundRecord(first);
            int added = 0;
            for (int i = 0; i < written; ++i)
                if (AddStreamSoundFile(names[i].c_str(), uint8_t(data[0] >> 2 & 3), first, r,
                                       SoundStore_Stream, -1) == 0)
                    ++added;
            if (added == 0) {
                DeleteSoundRecord(first, r);
                first = -1;
            } else {
                PrimeStream(first, r);
            }
        }
    }
    if (first != -1) {
        // A second sound on the first one's ring, from the last part's file.
        second = CreateSoundFromFile(names[written - 1].c_str(), 1, first);
        PlaySoundByHandle(first, 1, 1);
        Mix(4000);
        if (second != -1) {
            PlaySoundByHandle(second, 1, 1);
            Mix(2000);
            DeleteSoundHandle(second);
        }
        (void)GetSoundCurrentTime(first);
        DeleteSoundHandle(first);
    }
    Check(GetTrackedMemoryTotals().blockCount == blocks);
    for (int i = 0; i < written; ++i)
        std::remove(names[i].c_str());
    return 0;
}
