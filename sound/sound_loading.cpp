#include "sound/sound_loading.h"

#include "core/engine.h"
#include "core/file_layer.h"
#include "core/byte_string.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "sound/sound_converter.h"
#include "sound/sound_device.h"
#include "sound/sound_handles.h"
#include "sound/stream_sound.h"

#include <cstring>

namespace {

int32_t g_soundCreateType = 0;

constexpr uint32_t kMaxNormalSoundSeconds = 180;

} // namespace

int SetSoundCreateType(int32_t type) {
    if (uint32_t(type) > 3) return -1;
    g_soundCreateType = type == 1 ? 0 : type;
    return 0;
}

int GetSoundCreateType() {
    return g_soundCreateType;
}

int LoadSoundFile(const char* fileName, int32_t bufferCount, int32_t partner) {
    return CreateSoundFromFile(fileName, bufferCount, partner);
}

int LoadWholeFile(const char* fileName, void** data, uint32_t* size) {
    EngineFileHandle file = OpenEngineFile(fileName, 0, 1, 0);
    if (!file) {
        AppendLogFormat("右記のファイルのオープンに失敗しました：%s", fileName);
        return -1;
    }
    SeekEngineFile(file, 0, 2);
    int32_t length = TellEngineFile(file);
    SeekEngineFile(file, 0, 0);
    // An empty file still gets a block, of one byte: the allocator traces blocks of none in the log
    // as a likely fault, which an empty file is not.
    void* block = length >= 0 ? TRACKED_ALLOC(length > 0 ? uint32_t(length) : 1) : nullptr;
    if (!block) {
        AppendLogFormat("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", fileName);
        CloseEngineFile(file);
        return -1;
    }
    uint32_t got = length > 0 ? ReadEngineFile(block, 1, uint32_t(length), file) : 0;
    CloseEngineFile(file);
    *data = block;
    *size = got;
    return 0;
}

// A tune loaded while its parts still decode on their own threads. The load ends, exactly as it
// would have inside the load call, the first time anything asks for the sound's record, so no
// call can tell the difference; meanwhile the caller goes on with its own work.
struct PendingTune {
    VorbisPartsDecode* decode;
    uint8_t* image; // the load's own copy of the file image
    uint32_t size;
    int32_t bufferCount;
    int32_t partner;
    // The sound's buffers are made at the start of the decode, which writes straight into the first
    // one's memory when it can be locked whole (`direct`, locked until the load ends).
    uint8_t* direct;
    uint32_t directBytes;
    bool noBuffers;          // none could be made: the tune streams once it is decoded
    char fileName[MAX_PATH]; // for the failure line of a file load; empty for an image
};

namespace {

// Copies the PCM into the buffers of a normal sound from entry `first` on, `filled` being memory that
// holds it already; -1 after logging and deleting the handle.
int FillNormalSound(int32_t handle, SoundRecord* r, const uint8_t* pcm, void* filled, int32_t first) {
    // Duplicates share their memory: it is written once.
    for (int32_t i = first; i < r->bufferCount; ++i) {
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        if (LockSoundBufferEntry(&r->buffers[i], 0, r->pcmSize, &p1, &n1, &p2, &n2) != 0) {
            AppendLogText("サウンドデータの転送に失敗しました_1\n");
            DeleteSoundRecord(handle, r);
            return -1;
        }
        if (p1 && p1 != filled) {
            std::memcpy(p1, pcm, n1);
            if (p2) std::memcpy(p2, pcm + n1, n2);
            filled = p1;
        }
        if (UnlockSoundBufferEntry(&r->buffers[i], p1, n1, p2, n2) != 0) {
            AppendLogText("サウンドデータの転送に失敗しました_2\n");
            DeleteSoundRecord(handle, r);
            return -1;
        }
    }
    return 0;
}

// A converter over a file image held in memory.
struct ImageSource {
    MemoryBlockStream* stream = nullptr;
    SoundConverter converter;
    bool open = false;

    // 0, or -1 after logging.
    int Open(const void* image, uint32_t size) {
        stream = OpenMemoryStream(image, size);
        if (!stream || OpenSoundConverter(GetMemoryStreamFunctions(), StreamValue(stream), &converter) != 0) {
            AppendLogFormat("音声ファイルのＰＣＭへの変換に失敗しました");
            return -1;
        }
        open = true;
        return 0;
    }
    // The whole PCM: 0, or -1 after logging. A tune is decoded in parts when it can be, unless
    // onePass is set.
    int Decode(const void* image, uint32_t size, WAVEFORMATEX* format, uint8_t** pcm, uint32_t* pcmSize,
               bool onePass) {
        int converted =
            !onePass && DecodeVorbisImageInParts(image, size, &converter, format, pcm, pcmSize) == 0
                ? 0
                : ConvertWholeSource(&converter, format, pcm, pcmSize);
        if (converted != 0) {
            AppendLogFormat("音声ファイルを格納するメモリ領域の確保に失敗しました");
            return -1;
        }
        return 0;
    }
    ~ImageSource() {
        if (open) CloseSoundConverter(&converter);
        if (stream) CloseMemoryStream(StreamValue(stream));
    }
};

// The record of a normal sound whose buffers are made takes its format: 0, or -1 after logging and
// deleting the handle.
int KeepNormalSoundFormat(int32_t handle, SoundRecord* r, const WAVEFORMATEX& format, uint32_t pcmSize) {
    r->frequency = format.nSamplesPerSec;
    r->pcmRefCount = static_cast<int32_t*>(TRACKED_ALLOC(sizeof(int32_t)));
    if (!r->pcmRefCount) {
        AppendLogFormat("サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
        DeleteSoundRecord(handle, r);
        return -1;
    }
    *r->pcmRefCount = 1;
    r->format = format;
    r->pcmSize = pcmSize;
    return 0;
}

// Makes the sound a normal one over the decoded PCM, which it takes: its handle, or -1 (the handle
// deleted). 1 when it is too long or has no buffer: the caller streams it instead.
int MakeNormalSound(int32_t handle, SoundRecord* r, const WAVEFORMATEX& format, uint8_t* pcm,
                    uint32_t pcmSize, int32_t bufferCount) {
    uint32_t seconds = pcmSize / format.nAvgBytesPerSec;
    if (seconds > kMaxNormalSoundSeconds ||
        CreateSoundBuffers(&format, pcmSize, 0, bufferCount, handle, r) != 0) {
        FreeTrackedMemory(pcm);
        return 1;
    }
    if (KeepNormalSoundFormat(handle, r, format, pcmSize) != 0) {
        FreeTrackedMemory(pcm);
        return -1;
    }
    const int filled = FillNormalSound(handle, r, pcm, nullptr, 0);
    // The buffers hold the PCM now and their duplicates share that memory; nothing reads the block
    // again, so keeping it would hold a second copy of the whole sound for the sound's life.
    FreeTrackedMemory(pcm);
    return filled != 0 ? -1 : handle;
}

// SoundLock held: the sound streams from the image (kind 3 taken as 2, a copy kept): the handle, or
// -1 (the handle deleted).
int StreamFromImage(int32_t handle, SoundRecord* r, const void* image, uint32_t size, int32_t type,
                    int32_t partner) {
    int32_t saved = g_soundCreateType;
    g_soundCreateType = type;
    int added = AddStreamSoundImage(image, size, 0, handle, r, type, partner);
    g_soundCreateType = saved;
    if (added != 0) {
        DeleteSoundRecord(handle, r);
        return -1;
    }
    PrimeStream(handle, r);
    return handle;
}

// SoundLock held: the decoded PCM made into a normal sound, or a stream from a copy of the image
// when it is too long or no buffer can be made: the handle, or -1 (the handle deleted).
int FinishDecodedSound(int32_t handle, SoundRecord* r, const void* image, uint32_t size, int32_t bufferCount,
                       int32_t partner, const WAVEFORMATEX& format, uint8_t* pcm, uint32_t pcmSize) {
    int made = MakeNormalSound(handle, r, format, pcm, pcmSize, bufferCount);
    if (made != 1) return made;
    return StreamFromImage(handle, r, image, size, SoundStore_MemoryCopy, partner);
}

// The buffers of a normal sound without the line of a failure: 0, -1.
int MakeSoundBuffersQuietly(const WAVEFORMATEX* format, uint32_t bytes, int32_t bufferCount, SoundRecord* r) {
    WAVEFORMATEX f = *format;
    DSBUFFERDESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.lpwfxFormat = &f;
    r->streamFlag = 0;
    if (bufferCount <= 0) {
        r->bufferCount = 0;
        return 0;
    }
    desc.dwBufferBytes = bytes;
    desc.dwFlags =
        DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;
    if (CreateSoundBufferEntry(&r->buffers[0], &desc) != 0) {
        desc.dwFlags = DSBCAPS_STATIC | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
        if (CreateSoundBufferEntry(&r->buffers[0], &desc) != 0) return -1;
    }
    r->bufferCount = bufferCount;
    for (int32_t i = 1; i < bufferCount; ++i) {
        if (DuplicateSoundBufferEntry(&r->buffers[i], &r->buffers[0]) != 0) {
            r->bufferCount = i;
            break;
        }
    }
    return 0;
}

// SoundLock held: lets go of the buffers a tune left decoding made, for a load that ends another way.
void ReleaseTuneBuffers(SoundRecord* r, PendingTune* p) {
    if (p->direct) UnlockSoundBufferEntry(&r->buffers[0], p->direct, p->directBytes, nullptr, 0);
    p->direct = nullptr;
    for (int32_t i = 0; i < r->bufferCount && i < kMaxSoundBuffers; ++i)
        if (r->buffers[i].valid) ReleaseSoundBufferEntry(&r->buffers[i]);
    r->bufferCount = 0;
}

// SoundLock held: makes the buffers of a tune about to decode and locks the first one's memory
// for the decode to write into when it comes whole.
void PrepareTuneBuffers(SoundRecord* r, PendingTune* p, const WAVEFORMATEX& format, uint32_t pcmBytes) {
    if (MakeSoundBuffersQuietly(&format, pcmBytes, p->bufferCount, r) != 0) {
        p->noBuffers = true;
        return;
    }
    if (r->bufferCount <= 0) return;
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (LockSoundBufferEntry(&r->buffers[0], 0, pcmBytes, &p1, &n1, &p2, &n2) != 0) return;
    if (p1 && !p2 && n1 == pcmBytes) {
        p->direct = static_cast<uint8_t*>(p1);
        p->directBytes = n1;
    } else {
        UnlockSoundBufferEntry(&r->buffers[0], p1, n1, p2, n2);
    }
}

// SoundLock held: starts the decode of a tune in parts and leaves it running; false when the
// image is not such a tune (or too long for a normal sound), and the load goes on at once. The
// image is copied, or taken when `owned` points to it (and set to null then).
bool LeaveTuneDecoding(SoundRecord* r, const void* image, uint32_t size, SoundConverter* converter,
                       int32_t bufferCount, int32_t partner, const char* fileName, uint8_t** owned) {
    if (converter->method != ConverterMethod_Vorbis) return false;
    const uint32_t rate = converter->format.nAvgBytesPerSec;
    const uint32_t pcmBytes = GetConverterPcmBytes(converter);
    if (rate == 0 || pcmBytes / rate > kMaxNormalSoundSeconds) return false;
    auto* p = static_cast<PendingTune*>(TRACKED_ALLOC_ZEROED(sizeof(PendingTune)));
    uint8_t* copy = !p ? nullptr : owned ? *owned : static_cast<uint8_t*>(TRACKED_ALLOC(size));
    if (copy && !owned) std::memcpy(copy, image, size);
    // The decode reads the load's own image; preparing it leaves the converter where it was.
    VorbisPartsDecode* decode = copy ? PrepareVorbisPartsDecode(copy, size, converter) : nullptr;
    if (decode) {
        p->decode = decode;
        p->image = copy;
        p->size = size;
        p->bufferCount = bufferCount;
        p->partner = partner;
        if (fileName) CopyStringLimited(p->fileName, fileName, sizeof p->fileName - 1);
        PrepareTuneBuffers(r, p, converter->format, pcmBytes);
        if (StartVorbisPartsDecode(decode, p->direct) != 0) {
            ReleaseTuneBuffers(r, p);
            DropVorbisPartsDecode(decode);
            decode = nullptr;
        }
    }
    if (!decode) {
        // The load goes on at once.
        if (!owned) FreeTrackedMemory(copy);
        FreeTrackedMemory(p);
        return false;
    }
    if (owned) *owned = nullptr;
    r->pendingTune = p;
    return true;
}

// SoundLock held: a new sound from a file image in memory, or -1. A tune may be left decoding (the
// caller's image is copied then, or taken when `owned` points to it); fileName names the file for a
// load that fails later.
int CreateSoundFromImage(const void* image, uint32_t size, int32_t bufferCount, int32_t partner,
                         const char* fileName, uint8_t** owned) {
    int32_t handle = NewSoundHandle();
    if (handle == -1) return -1;
    SoundRecord* r = GetSoundRecord(handle);
    int32_t type = g_soundCreateType;
    if (type == SoundStore_Decoded) {
        WAVEFORMATEX format;
        uint8_t* pcm = nullptr;
        uint32_t pcmSize = 0;
        {
            ImageSource source;
            if (source.Open(image, size) != 0) {
                DeleteSoundRecord(handle, r);
                return -1;
            }
            if (LeaveTuneDecoding(r, image, size, &source.converter, bufferCount, partner, fileName, owned))
                return handle;
            if (source.Decode(image, size, &format, &pcm, &pcmSize, false) != 0) {
                DeleteSoundRecord(handle, r);
                return -1;
            }
        }
        return FinishDecodedSound(handle, r, image, size, bufferCount, partner, format, pcm, pcmSize);
    }
    return StreamFromImage(handle, r, image, size, type, partner);
}

} // namespace

int CreateSoundFromFile(const char* fileName, int32_t bufferCount, int32_t partner) {
    if (!g_soundDevice.directSound) return -1;
    if (bufferCount > kMaxSoundBuffers) bufferCount = kMaxSoundBuffers;
    SoundLockGuard lock;
    if (g_soundCreateType != SoundStore_Decoded) {
        int32_t handle = NewSoundHandle();
        if (handle == -1) return -1;
        SoundRecord* r = GetSoundRecord(handle);
        if (AddStreamSoundFile(fileName, 0, handle, r, g_soundCreateType, partner) != 0) {
            DeleteSoundRecord(handle, r);
            return -1;
        }
        PrimeStream(handle, r);
        return handle;
    }
    void* image = nullptr;
    uint32_t size = 0;
    if (LoadWholeFile(fileName, &image, &size) != 0) {
        AppendLogFormat("右記の音声ファイルのロードに失敗しました_1：%s", fileName);
        return -1;
    }
    // A tune left decoding takes the file image instead of a copy of it.
    auto* owned = static_cast<uint8_t*>(image);
    int result = CreateSoundFromImage(image, size, bufferCount, -1, fileName, &owned);
    if (result == -1) AppendLogFormat("右記の音声ファイルのロードに失敗しました_2：%s", fileName);
    FreeTrackedMemory(owned);
    return result;
}

int CreateSoundFromMemoryImage(const void* image, uint32_t size, int32_t bufferCount, int32_t partner) {
    if (!g_soundDevice.directSound || bufferCount > kMaxSoundBuffers) return -1;
    SoundLockGuard lock;
    return CreateSoundFromImage(image, size, bufferCount, partner, nullptr, nullptr);
}

int FinishPendingTune(int32_t handle, SoundRecord* r) {
    EnterSoundLock();
    PendingTune* p = r->pendingTune;
    r->pendingTune = nullptr;
    int result = 0;
    if (p) {
        WAVEFORMATEX format;
        uint8_t* pcm = nullptr;
        uint32_t pcmSize = 0;
        bool decoded = FinishVorbisPartsDecode(p->decode, &format, &pcm, &pcmSize) == 0;
        if (decoded && p->direct) {
            // The PCM is in the first buffer already: the others get it from there.
            result = KeepNormalSoundFormat(handle, r, format, pcmSize);
            if (result == 0) result = FillNormalSound(handle, r, p->direct, p->direct, 1);
            if (result == 0 &&
                UnlockSoundBufferEntry(&r->buffers[0], p->direct, p->directBytes, nullptr, 0) != 0) {
                AppendLogText("サウンドデータの転送に失敗しました_2\n");
                DeleteSoundRecord(handle, r);
                result = -1;
            }
            if (result == 0) result = handle;
        } else {
            // The buffers made at the start are made again for the PCM the load ends with.
            ReleaseTuneBuffers(r, p);
            // A part that came out damaged or short leaves the tune to the one pass, as in the load.
            if (!decoded) {
                ImageSource source;
                decoded = source.Open(p->image, p->size) == 0 &&
                          source.Decode(p->image, p->size, &format, &pcm, &pcmSize, true) == 0;
            }
            if (!decoded) {
                DeleteSoundRecord(handle, r);
                result = -1;
            } else if (p->noBuffers) {
                // As the load would have had it: no buffer could be made for the PCM.
                AppendLogText("DirectSoundBuffer の作成に失敗しました\n");
                FreeTrackedMemory(pcm);
                result = StreamFromImage(handle, r, p->image, p->size, SoundStore_MemoryCopy, p->partner);
            } else {
                result = FinishDecodedSound(handle, r, p->image, p->size, p->bufferCount, p->partner, format,
                                            pcm, pcmSize);
            }
        }
        if (result == -1 && p->fileName[0])
            AppendLogFormat("右記の音声ファイルのロードに失敗しました_2：%s", p->fileName);
        FreeTrackedMemory(p->image);
        FreeTrackedMemory(p);
    }
    LeaveSoundLock();
    return result == -1 ? -1 : 0;
}

void DropPendingTune(SoundRecord* r) {
    PendingTune* p = r->pendingTune;
    if (!p) return;
    r->pendingTune = nullptr;
    DropVorbisPartsDecode(p->decode);
    if (p->direct) UnlockSoundBufferEntry(&r->buffers[0], p->direct, p->directBytes, nullptr, 0);
    FreeTrackedMemory(p->image);
    FreeTrackedMemory(p);
}

int CreateSoundBuffers(const WAVEFORMATEX* format, uint32_t bytes, int32_t streamFlag, int32_t bufferCount,
                       int32_t handle, SoundRecord* r) {
    WAVEFORMATEX f = *format;
    DSBUFFERDESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.lpwfxFormat = &f;
    if (streamFlag) {
        uint32_t block = f.nBlockAlign ? f.nBlockAlign : 1;
        desc.dwFlags = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME |
                       DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
        desc.dwBufferBytes = DWORD((uint64_t(f.nAvgBytesPerSec) + block - 1) / block * block);
        IDirectSoundBuffer* buffer = nullptr;
        HRESULT hr = g_soundDevice.directSound->CreateSoundBuffer(&desc, &buffer, nullptr);
        if (FAILED(hr) || !buffer) {
            // A format the device refuses fails this sound only.
            if (hr == DSERR_BADFORMAT || hr == DSERR_INVALIDPARAM) {
                AppendLogFormat("ストリーム風サウンドバッファの作成に失敗しました");
                return -1;
            }
            ExitWithFatalError("ストリーム風サウンドバッファの作成に失敗しました");
        }
        r->buffers[0].buffer = buffer;
        r->buffers[0].valid = 1;
        r->bufferCount = 1;
        r->streamFlag = 1;
        InsertListNodeAfter(&g_soundDevice.streamHead, &r->streamNode, handle, r);
        return 0;
    }
    if (MakeSoundBuffersQuietly(format, bytes, bufferCount, r) != 0) {
        AppendLogText("DirectSoundBuffer の作成に失敗しました\n");
        return -1;
    }
    return 0;
}
