/*
 * Stream sounds are kept as parts on a handle's record and played through a ring buffer one second
 * long. AddSreamSound opens each part in one of three ways: it copies the source into memory, it
 * reads the source directly, or it decodes the source into an in-memory WAVE image. The first part
 * fixes the format and either makes the ring or joins a partner record's ring. PrimeStreamSound,
 * called from StartStreamSound, rewinds the record and fills the first three quarters of a second.
 * SoundStreamThread then calls RefillStreamBuffer every 30 ms for each active record on the stream
 * list; the refill writes ahead of the play cursor, moves on through the parts, loops or pads
 * silence, and stops the buffer once the cursor passes the end. UpdateStreamPlayPosition counts
 * playedBytes from the cursor's movement, and the current time comes from that count.
 */
#include "sound/stream_sound.h"

#include "core/log.h"
#include "core/tracked_memory.h"
#include "sound/sound_device.h"
#include "sound/sound_loading.h"

#include <cstring>

namespace {

// The write position after priming. RefillStreamBuffer treats it as "fill from offset 0 next
// pass"; it is negative, so no ring offset equals it.
constexpr int32_t kNotFilled = -800;

uint32_t BlockAlign(const WAVEFORMATEX& f) {
    return f.nBlockAlign ? f.nBlockAlign : 1;
}

// Rounded down to whole blocks. For 44,100 Hz stereo 16-bit, 176,400 >> 3 = 22,050, which rounds
// down to 22,048 at 4 bytes a block.
uint32_t EighthSecond(const WAVEFORMATEX& f) {
    return (f.nAvgBytesPerSec >> 3) / BlockAlign(f) * BlockAlign(f);
}

// Multiplying by 192 and shifting right by 8 takes three quarters. For 22,050 Hz stereo 16-bit,
// 88,200 bytes a second gives 66,150, which rounds down to 66,148.
uint32_t ThreeQuarterSecond(const WAVEFORMATEX& f) {
    return (uint32_t(f.nAvgBytesPerSec * 192u) >> 8) / BlockAlign(f) * BlockAlign(f);
}

// The same three quarters rounded up to a whole block: the example above gives 66,152. The refill
// measures the window's trailing end with this value.
uint32_t ThreeQuarterSecondUp(const WAVEFORMATEX& f) {
    uint32_t v = uint32_t(f.nAvgBytesPerSec * 192u) >> 8;
    return (v + BlockAlign(f) - 1) / BlockAlign(f) * BlockAlign(f);
}

// Unlike a plain rewind, this also clears reachedEnd.
void ResetStreamToStart(SoundRecord* r) {
    r->reachedEnd = 0;
    r->positionInPart = 0;
    r->playedBytes = 0;
    r->loopPending = 0;
    r->loopCounter = 0;
    r->currentPart = 0;
    r->active = 0;
}

bool IsPlaying(SoundBuffer* entry) {
    DWORD status = 0;
    return GetSoundBufferStatus(entry, &status) == 0 && (status & DSBSTATUS_PLAYING);
}

// The record holds these controls because the buffer may be a partner's shared one, which must
// take this sound's settings each time it starts.
void ApplyPlayControls(const SoundRecord* r, SoundBuffer* entry) {
    SetSoundBufferVolume(entry, r->volume);
    SetSoundBufferPan(entry, r->pan);
    SetSoundBufferFrequency(entry, r->frequency);
}

// Ring offset where the next byte of the window goes.
uint32_t WindowWritePosition(const SoundRecord* r, const WriteCursor* c) {
    // While region1 still has room, or there is no region2, the next byte sits written1 past
    // offset, wrapped at the ring's end. Once writing has moved into region2, which begins at ring
    // offset 0, written2 is the offset. With ring 176,400, offset 170,000 and written1 6,400, the
    // result wraps to 0.
    if (c->free1 > 0 || c->size2 == 0) {
        uint32_t p = c->offset + c->written1;
        return r->ringSize && p >= r->ringSize ? p - r->ringSize : p;
    }
    return c->written2;
}

// P lies strictly after W and strictly before E, going forward from W around the ring.
bool CursorInsideWindow(uint32_t p, int32_t w, int32_t e, uint32_t ring) {
    // Both distances are measured forward from w modulo the ring. With ring 1,000, w 900, e 200
    // and p 50: toP = 150 and toE = 300, so p is inside. At p = 900, toP is 0, so p is outside.
    if (ring == 0) return false;
    uint32_t toP = uint32_t((int64_t(p) - w + ring) % ring);
    uint32_t toE = uint32_t((int64_t(e) - w + ring) % ring);
    return toP > 0 && toP < toE;
}

// Reads the whole source into a new tracked block.
int ReadWholeStream(const StreamFunctions* source, StreamValue stream, uint8_t** data, uint32_t* size) {
    // The length comes from tell after seeking to the end, and the source is seeked back to the
    // start before reading.
    if (source->seek(stream, 0, 2) != 0) return -1;
    int32_t length = source->tell(stream);
    source->seek(stream, 0, 0);
    if (length < 0) return -1;
    auto* block = static_cast<uint8_t*>(AllocTrackedMemory(uint32_t(length), __FILE__, __LINE__));
    if (!block) {
        AppendLogText("ストリームの読み込みに必要なメモリの確保に失敗しました");
        return -1;
    }
    // The read is skipped for an empty source. size reports what read returned, which can be less
    // than the length.
    uint32_t got = length > 0 ? source->read(block, 1, uint32_t(length), stream) : 0;
    *data = block;
    *size = got;
    return 0;
}

// Opens the part's converter over a memory stream on its own data.
int OpenPartOnData(StreamPart* part) {
    // The memory stream reads part->data in place, so the data must outlive the converter. When
    // the converter fails to open, the stream is closed but the data stays for the caller to free.
    MemoryBlockStream* stream = OpenMemoryStream(part->data, part->dataSize);
    if (!stream) return -1;
    part->memoryFunctions = *GetMemoryStreamFunctions();
    part->memoryStream = StreamValue(stream);
    if (OpenSoundConverter(&part->memoryFunctions, part->memoryStream, &part->converter) != 0) {
        part->memoryFunctions.close(part->memoryStream);
        part->memoryStream = 0;
        return -1;
    }
    return 0;
}

// Teardown runs converter, then the stream under it, then the bytes that stream reads.
void ReleasePart(StreamPart* part) {
    if (part->converter.open) CloseSoundConverter(&part->converter);
    if (part->memoryStream) part->memoryFunctions.close(part->memoryStream);
    part->memoryStream = 0;
    FreeTrackedMemory(part->data);
    part->data = nullptr;
}

// Decodes the whole source and keeps it as an in-memory WAVE image.
int BuildDecodedPart(StreamPart* part, const StreamFunctions* source, StreamValue stream) {
    // The raw bytes are opened through a converter and decoded whole, and the raw copy is
    // released. The PCM is then wrapped in a RIFF header and reopened, so later reads take the
    // same memory-stream path as kind 2.
    uint8_t* copy = nullptr;
    uint32_t copySize = 0;
    if (ReadWholeStream(source, stream, &copy, &copySize) != 0) {
        AppendLogFormat("音声データの読み込みに失敗しました");
        return -1;
    }
    part->data = copy;
    part->dataSize = copySize;
    if (OpenPartOnData(part) != 0) {
        ReleasePart(part);
        AppendLogFormat("音声データのオープンに失敗しました");
        return -1;
    }
    WAVEFORMATEX format;
    uint8_t* pcm = nullptr;
    uint32_t pcmSize = 0;
    int converted = ConvertWholeSource(&part->converter, &format, &pcm, &pcmSize);
    ReleasePart(part);
    if (converted != 0) {
        AppendLogFormat("音声データの変換に失敗しました");
        return -1;
    }
    // 46 = 12 bytes of RIFF header + 8 of fmt chunk header + 18 of format + 8 of data chunk
    // header. For 1,000 PCM bytes the image is 1,046 bytes and the RIFF size field is 1,038. The
    // check keeps the size within 32 bits.
    uint64_t total = 46ull + pcmSize;
    auto* image = total <= 0xFFFFFFFFull
                      ? static_cast<uint8_t*>(AllocTrackedMemory(uint32_t(total), __FILE__, __LINE__))
                      : nullptr;
    if (!image) {
        FreeTrackedMemory(pcm);
        AppendLogText("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
        return -1;
    }
    auto put32 = [](uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    };
    std::memcpy(image, "RIFF", 4);
    put32(image + 4, uint32_t(total - 8));
    std::memcpy(image + 8, "WAVEfmt ", 8);
    // The fmt chunk holds the first 18 bytes of WAVEFORMATEX, cbSize included. put32 writes
    // little-endian.
    put32(image + 16, 18);
    std::memcpy(image + 20, &format, 18);
    std::memcpy(image + 38, "data", 4);
    put32(image + 42, pcmSize);
    if (pcmSize) std::memcpy(image + 46, pcm, pcmSize);
    FreeTrackedMemory(pcm);
    part->data = image;
    part->dataSize = uint32_t(total);
    if (OpenPartOnData(part) != 0) {
        ReleasePart(part);
        AppendLogFormat("音声データのオープンに失敗しました");
        return -1;
    }
    return 0;
}

} // namespace

// A non-stream record always gets its own buffer. A stream record gets its owner's buffer: itself,
// or its partner when it shares one. The owner's currentUser is -1 when the ring is free. A busy
// ring fails unless takeOver is set; with takeOver the current user is stopped and replaced. A
// partner that no longer resolves also fails.
int AcquireStreamBuffer(int32_t handle, SoundRecord* r, SoundBuffer** entry, int32_t takeOver) {
    if (!r->streamFlag) {
        *entry = &r->buffers[0];
        return 0;
    }
    SoundRecord* owner = r;
    if (r->partner != -1) {
        owner = GetSoundRecord(r->partner);
        if (!owner) return -1;
    }
    *entry = &owner->buffers[0];
    if (owner->currentUser == -1 || owner->currentUser == handle) {
        owner->currentUser = handle;
        return 0;
    }
    if (!takeOver) return -1;
    StopStreamSound(owner->currentUser);
    owner->currentUser = handle;
    return 0;
}

int AddSreamSound(const StreamFunctions* source, StreamValue stream, uint8_t loopCount, int32_t handle,
                  int32_t kind, int32_t* closeSource, int32_t partner) {
    EnterSoundLock();
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) {
        LeaveSoundLock();
        return -1;
    }
    // A normal sound (one with buffers or PCM of its own) takes no parts either.
    if (r->partCount > 0 || (!r->streamFlag && (r->buffers[0].valid || r->pcmBlock))) {
        SoundBuffer* entry;
        const char* refusal = nullptr;
        if (!r->streamFlag)
            refusal = "ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n";
        else if (AcquireStreamBuffer(handle, r, &entry, 0) == 0 && IsPlaying(entry))
            refusal = "既に再生中のストリームサウンドデータにデータを追加しようとしました\n";
        else if (r->partCount >= kMaxStreamParts)
            refusal = "ストリーム風サウンドの制御データ領域がいっぱいです\n";
        // A stream record that has no parts yet skips every refusal. One that has parts is refused
        // while its ring plays or when its part table is full.
        if (refusal) {
            AppendLogText(refusal);
            LeaveSoundLock();
            return -1;
        }
    }
    // The new part goes in the next slot and is zeroed, so every failure path below leaves a clean
    // slot. partCount only grows once the part is fully set up.
    int32_t index = r->partCount;
    StreamPart* part = &r->parts[index];
    std::memset(part, 0, sizeof *part);
    part->kind = kind;
    // Every kind starts reading from byte 0 of the source.
    source->seek(stream, 0, 0);

    int failed = 0;
    // Kind 2 copies the source into memory, so the caller may close it. Kind 3 decodes straight
    // from the source, which must stay open. Any other kind decodes in full up front.
    if (kind == 2) {
        if (ReadWholeStream(source, stream, &part->data, &part->dataSize) != 0) {
            AppendLogFormat("音声データの読み込みに失敗しました");
            failed = 1;
        } else if (OpenPartOnData(part) != 0) {
            ReleasePart(part);
            AppendLogFormat("音声データのオープンに失敗しました");
            failed = 1;
        }
        *closeSource = 1;
    } else if (kind == 3) {
        if (OpenSoundConverter(source, stream, &part->converter) != 0) {
            AppendLogFormat("音声データのオープンに失敗しました");
            failed = 1;
        }
        *closeSource = 0;
    } else {
        failed = BuildDecodedPart(part, source, stream) != 0;
        *closeSource = 1;
    }
    if (failed) {
        std::memset(part, 0, sizeof *part);
        LeaveSoundLock();
        return -1;
    }

    WAVEFORMATEX format;
    GetConverterFormat(&part->converter, &format);
    // The first part joins a partner only when the partner owns its own ring (its partner is -1)
    // and its first 18 format bytes match. The partner's sharers count then rises, and deletion
    // checks that count. Without such a partner the record makes its own buffer.
    if (index == 0) {
        SoundRecord* p = partner != -1 ? GetSoundRecord(partner) : nullptr;
        if (p && p->streamFlag && p->partner == -1 && std::memcmp(&p->format, &format, 18) == 0) {
            r->format = format;
            r->streamFlag = 1;
            r->bufferCount = 1;
            InsertListNodeAfter(&g_soundDevice.streamHead, &r->streamNode, handle, r);
            r->partner = partner;
            p->sharers += 1;
            r->ringSize = p->ringSize;
        } else {
            if (CreateSoundBuffers(&format, 0, 1, 1, handle) != 0) {
                ReleasePart(part);
                std::memset(part, 0, sizeof *part);
                LeaveSoundLock();
                return -1;
            }
            r->format = format;
            r->partner = -1;
            uint32_t block = BlockAlign(format);
            // One second of data, rounded up to a whole block.
            r->ringSize = uint32_t((uint64_t(format.nAvgBytesPerSec) + block - 1) / block * block);
            r->frequency = format.nSamplesPerSec;
        }
        // A new first part leaves this record with no sharers and no current user.
        r->sharers = 0;
        r->currentUser = -1;
        r->deleteWhenUnshared = 0;
    } else if (std::memcmp(&r->format, &format, 18) != 0) {
        ReleasePart(part);
        std::memset(part, 0, sizeof *part);
        AppendLogFormat("フォーマットの違う音声データは同時に使うことは出来ません");
        LeaveSoundLock();
        return -1;
    }
    part->loopCount = loopCount;
    r->partCount += 1;
    // The total is recounted over every part in blocks and clamped to the int32 range.
    uint64_t samples = 0;
    for (int32_t i = 0; i < r->partCount; ++i)
        samples += GetConverterPcmBytes(&r->parts[i].converter) / BlockAlign(r->format);
    r->totalSamples = int32_t(samples > 0x7FFFFFFF ? 0x7FFFFFFF : samples);
    LeaveSoundLock();
    return 0;
}

int AddStreamSoundFile(const char* fileName, uint8_t loopCount, int32_t handle, int32_t kind,
                       int32_t partner) {
    EngineFileHandle file = OpenEngineFile(fileName, 0, 1, 0);
    if (!file) {
        AppendLogFormat("右記のＷＡＶファイルのロードに失敗しました：%s \n", fileName);
        return -1;
    }
    int32_t closeSource = 0;
    if (AddSreamSound(GetFileStreamFunctions(), StreamValue(file), loopCount, handle, kind, &closeSource,
                      partner) != 0) {
        CloseEngineFile(file);
        AppendLogFormat("右記のＷＡＶファイルのセットアップに失敗しました：%s \n", fileName);
        return -1;
    }
    // closeSource 1 means the part holds its own copy, so the file can close now. After a success
    // the part's close flag is set whatever the kind; deletion acts on it only for kind 3.
    if (closeSource == 1) CloseEngineFile(file);
    SoundRecord* r = GetSoundRecord(handle);
    if (r) r->partClosesFile[r->partCount - 1] = 1;
    return 0;
}

int AddStreamSoundMemory(const void* image, uint32_t size, uint8_t loopCount, int32_t handle, int32_t kind,
                         int32_t partner) {
    // An image given in memory is always copied (kind 3 becomes 2), so the memory stream is closed
    // below and the caller's image need not outlive the part.
    if (kind == 3) kind = 2;
    MemoryBlockStream* stream = OpenMemoryStream(image, size);
    if (!stream) {
        AppendLogFormat("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
        return -1;
    }
    int32_t closeSource = 0;
    if (AddSreamSound(GetMemoryStreamFunctions(), StreamValue(stream), loopCount, handle, kind, &closeSource,
                      partner) != 0) {
        AppendLogFormat("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
        CloseMemoryStream(StreamValue(stream));
        return -1;
    }
    if (closeSource == 1) CloseMemoryStream(StreamValue(stream));
    SoundRecord* r = GetSoundRecord(handle);
    if (r) r->partClosesFile[r->partCount - 1] = 1;
    return 0;
}

int PrimeStreamSound(int32_t handle) {
    EnterSoundLock();
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) {
        LeaveSoundLock();
        return -1;
    }
    SoundBuffer* entry;
    // The record is primed only when it is a stream, is not playing, has the ring and is not
    // active, with a part left to play. Otherwise the call does nothing and still returns 0.
    if (r->streamFlag && IsStreamSoundPlaying(handle) == 0 &&
        AcquireStreamBuffer(handle, r, &entry, 0) == 0 && !r->active && r->currentPart < r->partCount) {
        SetSoundBufferPosition(entry, 0);
        r->writePosition = kNotFilled;
        r->windowEnd = -1;
        r->lastCursor = 0;
        r->ending = 0;
        // The converter resumes at positionInPart, turned from bytes into blocks; it is 0 after
        // any rewind.
        SeekSoundConverter(&r->parts[r->currentPart].converter,
                           uint32_t(r->positionInPart) / BlockAlign(r->format));
        r->active = 1;
        RefillStreamBuffer(handle);
    }
    LeaveSoundLock();
    return 0;
}

// Fills region1 first, then region2. Short reads keep looping. The loop stops when both regions
// are full or a read returns nothing (the part's end or an error), and returns the bytes written.
uint32_t ReadStreamPartData(WriteCursor* c, SoundConverter* converter, uint32_t bytes) {
    uint32_t total = 0;
    while (bytes > 0) {
        bool first = c->free1 > 0;
        uint32_t room = first ? c->free1 : c->free2;
        if (room == 0) break;
        uint32_t n = room < bytes ? room : bytes;
        uint8_t* at = first ? c->region1 + c->written1 : c->region2 + c->written2;
        int got = ReadSoundConverter(converter, at, n);
        if (got <= 0) break;
        if (first) {
            c->written1 += uint32_t(got);
            c->free1 -= uint32_t(got);
        } else {
            c->written2 += uint32_t(got);
            c->free2 -= uint32_t(got);
        }
        total += uint32_t(got);
        bytes -= uint32_t(got);
    }
    return total;
}

uint32_t FillSilence(const SoundRecord* r, WriteCursor* c, uint32_t bytes) {
    // Silence is 0x80 for unsigned 8-bit samples and 0 otherwise.
    int value = r->format.wBitsPerSample == 8 ? 0x80 : 0;
    uint32_t total = 0;
    uint32_t n = c->free1 < bytes ? c->free1 : bytes;
    if (n) {
        std::memset(c->region1 + c->written1, value, n);
        c->written1 += n;
        c->free1 -= n;
        bytes -= n;
        total += n;
    }
    n = c->free2 < bytes ? c->free2 : bytes;
    if (n) {
        std::memset(c->region2 + c->written2, value, n);
        c->written2 += n;
        c->free2 -= n;
        total += n;
    }
    return total;
}

// Called when the current part gave no bytes. A looping stream on its last part whose previous
// loop jump the cursor has not passed yet waits: nothing advances, and the refill stops for this
// pass. Otherwise the stream moves to the next part. Past the last part, looping rewinds to part 0
// and records the write position as the jump point; otherwise the end is recorded, an eighth
// second of silence follows, and -1 is returned.
int HandleStreamPartEnd(SoundRecord* r, WriteCursor* c, uint32_t playCursor) {
    r->loopCounter += 1;
    if (r->currentPart >= r->partCount - 1 && r->playType == PlayType_Loop && r->loopPending) return 0;
    r->loopCounter = 0;
    r->currentPart += 1;
    if (r->currentPart < r->partCount) {
        SeekSoundConverter(&r->parts[r->currentPart].converter, 0);
        r->positionInPart = 0;
        return 0;
    }
    r->reachedEnd = 1;
    if (r->playType == PlayType_Loop) {
        r->currentPart = 0;
        r->loopOffset = 0;
        r->loopPending = 1;
        r->loopJumpPosition = WindowWritePosition(r, c);
        r->positionInPart = 0;
        if (r->partCount > 0) SeekSoundConverter(&r->parts[0].converter, 0);
        return 0;
    }
    r->ending = 1;
    r->endPosition = WindowWritePosition(r, c);
    r->cursorAtEnd = playCursor;
    FillSilence(r, c, EighthSecond(r->format));
    return -1;
}

// A cursor of -1 is read from the buffer. The count normally grows by the forward distance since
// the last cursor. With ring 176,400, last 170,000 and p 1,000, it grows by 7,400.
int UpdateStreamPlayPosition(int32_t handle, int32_t playCursor) {
    SoundRecord* r = GetSoundRecord(handle);
    SoundBuffer* entry;
    if (!r || !r->streamFlag || AcquireStreamBuffer(handle, r, &entry, 0) != 0 || !r->active) return 0;
    DWORD p = DWORD(playCursor);
    if (playCursor == -1) {
        p = 0;
        if (entry->valid) entry->buffer->GetCurrentPosition(&p, nullptr);
    }
    uint32_t last = r->lastCursor;
    if (p == last) return 0;
    bool jumped = false;
    if (r->loopPending) {
        uint32_t jump = r->loopJumpPosition;
        // While a loop jump is pending, the count restarts once the cursor has passed the jump
        // point. For last 100, jump 300 and p 500, it becomes 200 plus loopOffset.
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
    if (!jumped) r->playedBytes += last < p ? p - last : r->ringSize - last + p;
    r->lastCursor = p;
    return 0;
}

// Writes are locked at writePosition, and windowEnd trails three quarters of a second behind it. A
// pass writes nothing and returns -1 when the cursor lies ahead of the write position and short of
// windowEnd. A stopped buffer is not refilled once its ring has been filled.
int RefillStreamBuffer(int32_t handle) {
    EnterSoundLock();
    SoundRecord* r = GetSoundRecord(handle);
    SoundBuffer* entry = nullptr;
    if (!r || !r->streamFlag || AcquireStreamBuffer(handle, r, &entry, 0) != 0 || !r->active ||
        !entry->valid) {
        LeaveSoundLock();
        return -1;
    }
    DWORD cursor = 0;
    entry->buffer->GetCurrentPosition(&cursor, nullptr);
    UpdateStreamPlayPosition(handle, int32_t(cursor));
    const WAVEFORMATEX& f = r->format;
    const uint32_t ring = r->ringSize;
    const int32_t w = r->writePosition;
    const int32_t e = r->windowEnd;
    const uint32_t p = cursor;
    const bool playing = IsPlaying(entry);

    bool silenceOnly = false;
    bool firstFill = false;
    uint32_t size = EighthSecond(f);
    if (r->ending) {
        // An end written while the cursor stood on it has already been played.
        bool passed = (r->endPosition < p && (r->cursorAtEnd < r->endPosition || r->cursorAtEnd > p)) ||
                      r->cursorAtEnd == r->endPosition;
        if (passed) {
            // The stream stops and rewinds to its first part but keeps reachedEnd.
            StopSoundBufferEntry(entry);
            r->ending = 0;
            r->positionInPart = 0;
            r->playedBytes = 0;
            r->loopPending = 0;
            r->loopCounter = 0;
            r->currentPart = 0;
            r->active = 0;
            LeaveSoundLock();
            return 0;
        }
        if (CursorInsideWindow(p, w, e, ring)) {
            LeaveSoundLock();
            return -1;
        }
        // Until the cursor reaches the end, each pass pads the ring with silence.
        silenceOnly = true;
    } else if (!playing || w == kNotFilled) {
        if (w != kNotFilled) {
            LeaveSoundLock();
            return -1;
        }
        firstFill = true;
        size = ThreeQuarterSecond(f);
    } else {
        if (CursorInsideWindow(p, w, e, ring)) {
            LeaveSoundLock();
            return -1;
        }
        // The queued bytes run from the cursor forward to the write position, and q measures them
        // in 1/512 seconds. Below 192 (3/8 second) the shortfall is written; otherwise an eighth
        // second is. At 176,400 bytes a second, 22,050 queued bytes give q = 64, so 44,100 bytes
        // are written.
        uint32_t queued =
            w < e ? (p < uint32_t(w) ? uint32_t(w) - p : uint32_t(w) + ring - p) : uint32_t(w) - p;
        uint64_t q = f.nAvgBytesPerSec ? uint64_t(queued) * 512 / f.nAvgBytesPerSec : 192;
        if (q < 192) size = uint32_t(((192 - q) * f.nAvgBytesPerSec) >> 9) / BlockAlign(f) * BlockAlign(f);
    }

    uint32_t offset = firstFill ? 0 : uint32_t(w);
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (LockSoundBufferEntry(entry, offset, size, &p1, &n1, &p2, &n2) != 0) {
        LeaveSoundLock();
        return -1;
    }
    WriteCursor c{offset, static_cast<uint8_t*>(p1), static_cast<uint8_t*>(p2), n1, n2, 0, 0, n1, n2};
    uint32_t remaining = size;
    if (silenceOnly) {
        remaining -= FillSilence(r, &c, size);
    } else {
        // The loop carries on into the next part only when the part changed and room remains. A
        // pending loop jump leaves currentPart unchanged, so it ends the pass.
        for (;;) {
            if (r->ending) break;
            int32_t before = r->currentPart;
            uint32_t got =
                before < r->partCount ? ReadStreamPartData(&c, &r->parts[before].converter, remaining) : 0;
            if (got == 0) {
                HandleStreamPartEnd(r, &c, p);
            } else {
                remaining -= got;
                r->positionInPart += int32_t(got);
            }
            if (r->currentPart == before || remaining == 0) break;
        }
    }
    UnlockSoundBufferEntry(entry, p1, n1, p2, n2);

    uint32_t written = size - remaining;
    // windowEnd becomes three quarters of a second (rounded up) behind the new write position.
    // With ring 176,400, w 170,000 and 22,048 written: the write position becomes 15,648 and
    // windowEnd becomes 59,748.
    if (firstFill) {
        r->writePosition = int32_t(written);
        r->windowEnd = 0;
    } else {
        uint32_t nw = uint32_t(w) + written;
        if (nw >= ring) nw -= ring;
        int64_t ne = int64_t(nw) - ThreeQuarterSecondUp(f);
        if (ne < 0) ne += ring;
        r->writePosition = int32_t(nw);
        r->windowEnd = int32_t(ne);
    }
    LeaveSoundLock();
    return 0;
}

int GetStreamSoundCurrentTime(int32_t handle) {
    EnterSoundLock();
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) {
        LeaveSoundLock();
        return -1;
    }
    UpdateStreamPlayPosition(handle, -1);
    // Played bytes become samples, then milliseconds, capped at the sound's total time.
    int ms = ConvertSamplesToMilliseconds(int32_t(r->playedBytes / BlockAlign(r->format)),
                                          int32_t(r->format.nSamplesPerSec));
    int total = GetSoundTotalTime(handle);
    LeaveSoundLock();
    return ms < total ? ms : total;
}

int PlayStreamSound(int32_t handle, int32_t playType, int32_t fromStart) {
    EnterSoundLock();
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) {
        LeaveSoundLock();
        return -1;
    }
    SoundBuffer* entry = nullptr;
    // StartStreamSound returns 1 for a sound already playing when fromStart is 0, and then the
    // buffer is not restarted.
    int started = StartStreamSound(handle, r, playType, fromStart, &entry);
    if (started == 0) PlaySoundBufferEntry(entry, 1);
    LeaveSoundLock();
    // The wait comes after the lock is released, so the stream thread can keep refilling
    // meanwhile.
    if (started == 0 && playType == PlayType_Wait) WaitForSoundEnd(handle);
    return 0;
}

int StartStreamSound(int32_t handle, SoundRecord* r, int32_t playType, int32_t fromStart,
                     SoundBuffer** entry) {
    // Starting takes the ring over from any other sharer.
    if (AcquireStreamBuffer(handle, r, entry, 1) != 0) return -1;
    if (fromStart == 0 && IsPlaying(*entry)) return 1;
    StopStreamSound(handle);
    // reachedEnd rewinds the stream only when the new play type differs from the old one in the
    // bit of value 2.
    if (((playType ^ r->playType) & 2) && r->reachedEnd) ResetStreamToStart(r);
    // With fromStart 1, reachedEnd is cleared, and the stream rewinds if anything has been played.
    if (fromStart == 1) {
        r->reachedEnd = 0;
        if (r->playedBytes != 0) ResetStreamToStart(r);
    }
    r->playType = playType;
    PrimeStreamSound(handle);
    // The controls go on after priming, onto whichever buffer was acquired.
    ApplyPlayControls(r, *entry);
    return 0;
}

int StopStreamSound(int32_t handle) {
    EnterSoundLock();
    SoundRecord* r = GetSoundRecord(handle);
    if (!r) {
        LeaveSoundLock();
        return -1;
    }
    // The played position is brought up to date before the stop, so the current time survives it.
    UpdateStreamPlayPosition(handle, -1);
    SoundBuffer* entry;
    if (AcquireStreamBuffer(handle, r, &entry, 0) == 0) {
        if (r->partner != -1) {
            SoundRecord* owner = GetSoundRecord(r->partner);
            // A sharer that stops gives the partner's ring back for other sharers to acquire.
            if (owner) owner->currentUser = -1;
        }
        if (IsPlaying(entry)) StopSoundBufferEntry(entry);
    }
    LeaveSoundLock();
    return 0;
}

int IsStreamSoundPlaying(int32_t handle) {
    EnterSoundLock();
    SoundRecord* r = GetSoundRecord(handle);
    SoundBuffer* entry;
    int playing = r && AcquireStreamBuffer(handle, r, &entry, 0) == 0 && IsPlaying(entry) ? 1 : 0;
    LeaveSoundLock();
    return playing;
}

int DeleteStreamSoundParts(int32_t handle, SoundRecord* r) {
    StopStreamSound(handle);
    // Leaving a partner drops its sharer count. A partner already marked for deletion goes once no
    // sharers remain.
    if (r->partner != -1) {
        int32_t partner = r->partner;
        SoundRecord* p = GetSoundRecord(partner);
        if (p) {
            p->sharers -= 1;
            if (p->deleteWhenUnshared && partner != handle && p->sharers <= 0) DeleteSoundHandle(partner);
        }
    }
    // An owner that others still share stays alive, marked to be deleted once the last sharer
    // leaves.
    if (r->sharers > 0) {
        r->deleteWhenUnshared = 1;
        return 1;
    }
    if (r->streamNode.next) {
        RemoveListNode(&r->streamNode);
        r->streamNode.next = r->streamNode.previous = nullptr;
    }
    for (int32_t i = 0; i < r->partCount; ++i) {
        StreamPart* part = &r->parts[i];
        CloseSoundConverter(&part->converter);
        FreeTrackedMemory(part->data);
        part->data = nullptr;
        // Only a kind-3 part reads the caller's source directly, so only that source is closed
        // here, and only when the part's close flag is set.
        if (r->partClosesFile[i] && part->kind == 3 && part->converter.stream)
            part->converter.source.close(part->converter.stream);
        if (part->memoryStream) part->memoryFunctions.close(part->memoryStream);
        part->memoryStream = 0;
    }
    if (r->buffers[0].valid) ReleaseSoundBufferEntry(&r->buffers[0]);
    return 0;
}

DWORD WINAPI SoundStreamThread(LPVOID) {
    SoundDeviceState& s = g_soundDevice;
    // On leaving, the flag is set to 2, which shows the thread has finished.
    while (s.streamStopFlag != 1) {
        EnterSoundLock();
        if (s.directSound) {
            for (ChainNode* node = s.streamHead.next; node && node != &s.streamTail;) {
                ChainNode* next = node->next;
                auto* r = static_cast<SoundRecord*>(node->data);
                // Only active records on the stream list are refilled, and only while a device
                // exists.
                if (r && r->active) RefillStreamBuffer(node->key);
                node = next;
            }
        }
        LeaveSoundLock();
        // A timed wait rather than Sleep: it ends at once on shutdown and keeps off a test's manual clock.
        if (!s.streamWakeEvent || WaitForSingleObject(s.streamWakeEvent, 30) == WAIT_FAILED) Sleep(30);
    }
    s.streamStopFlag = 2;
    return 0;
}
