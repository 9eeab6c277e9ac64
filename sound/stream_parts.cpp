// Adding the parts of a stream sound and releasing them.
#include "core/log.h"
#include "core/tracked_memory.h"
#include "sound/sound_device.h"
#include "sound/sound_loading.h"
#include "sound/stream_ring.h"
#include "sound/stream_sound.h"

#include <cstring>

namespace {

// Reads the whole source into a new tracked block.
int ReadWholeStream(const StreamFunctions* source, StreamValue stream, uint8_t** data, uint32_t* size) {
    // The length is the position tell gives after the seek with origin 2. The source is then
    // sought back to 0 so the read starts at its beginning. A failed end seek or a negative length
    // fails before anything is allocated.
    if (source->seek(stream, 0, 2) != 0) return -1;
    int32_t length = source->tell(stream);
    source->seek(stream, 0, 0);
    if (length < 0) return -1;
    // An empty source still gets a block, of one byte: blocks of none are traced in the log.
    auto* block = static_cast<uint8_t*>(TRACKED_ALLOC(length > 0 ? uint32_t(length) : 1));
    if (!block) {
        AppendLogText("ストリームの読み込みに必要なメモリの確保に失敗しました\n");
        return -1;
    }
    // The size kept is what read returned, so a short read leaves the block longer than dataSize.
    // An empty source reads nothing and reports size 0 beside its one-byte block.
    uint32_t got = length > 0 ? source->read(block, 1, uint32_t(length), stream) : 0;
    *data = block;
    *size = got;
    return 0;
}

// The converter is closed before the memory stream it reads, and the data under both is freed
// last. The stream and data fields are cleared so the part no longer refers to them.
void ReleasePart(StreamPart* part) {
    if (part->converter.open) CloseSoundConverter(&part->converter);
    if (part->memoryStream) part->memoryFunctions.close(part->memoryStream);
    part->memoryStream = 0;
    FreeTrackedMemory(part->data);
    part->data = nullptr;
}

// Opens the part's converter over a memory stream on its own data; on failure the part is released.
int OpenPartOnData(StreamPart* part) {
    // The memory stream reads the part's own data block, so that block must outlive the converter.
    // If the converter fails to open, the stream is closed here and ReleasePart then frees the
    // data.
    MemoryBlockStream* stream = OpenMemoryStream(part->data, part->dataSize);
    if (stream) {
        part->memoryFunctions = *GetMemoryStreamFunctions();
        part->memoryStream = StreamValue(stream);
        if (OpenSoundConverter(&part->memoryFunctions, part->memoryStream, &part->converter) == 0) return 0;
        part->memoryFunctions.close(part->memoryStream);
        part->memoryStream = 0;
    }
    ReleasePart(part);
    AppendLogFormat("音声データのオープンに失敗しました");
    return -1;
}

// Takes a copy of the whole source as the part's data and opens the part on it.
int CopyPartData(StreamPart* part, const StreamFunctions* source, StreamValue stream) {
    if (ReadWholeStream(source, stream, &part->data, &part->dataSize) != 0) {
        AppendLogFormat("音声データの読み込みに失敗しました");
        return -1;
    }
    return OpenPartOnData(part);
}

void PutLittle32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Decodes the whole source and keeps it as an in-memory WAVE image.
int BuildDecodedPart(StreamPart* part, const StreamFunctions* source, StreamValue stream) {
    // The source is first copied so the converter reads from memory. The part is released right
    // after conversion because only the decoded PCM is kept.
    if (CopyPartData(part, source, stream) != 0) return -1;
    WAVEFORMATEX format;
    uint8_t* pcm = nullptr;
    uint32_t pcmSize = 0;
    int converted = ConvertWholeSource(&part->converter, &format, &pcm, &pcmSize);
    ReleasePart(part);
    if (converted != 0) {
        AppendLogFormat("音声データの変換に失敗しました");
        return -1;
    }
    constexpr uint32_t kWaveHeaderBytes = 46; // RIFF, WAVE, an 18-byte fmt chunk and the data header
    // The total is computed in 64 bits so a pcmSize near the 32-bit limit cannot wrap; a total
    // past 32 bits is handled like a failed allocation. For example, pcmSize 1000 gives a
    // 1046-byte image whose RIFF size field holds 1038.
    uint64_t total = uint64_t(kWaveHeaderBytes) + pcmSize;
    auto* image = total <= 0xFFFFFFFFull ? static_cast<uint8_t*>(TRACKED_ALLOC(uint32_t(total))) : nullptr;
    if (!image) {
        FreeTrackedMemory(pcm);
        AppendLogText("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
        return -1;
    }
    std::memcpy(image, "RIFF", 4);
    PutLittle32(image + 4, uint32_t(total - 8));
    std::memcpy(image + 8, "WAVEfmt ", 8);
    // The fmt chunk is as long as WAVEFORMATEX, so its body fills offsets 20 to 37 and the data
    // chunk header starts at 38, matching the fixed 46 bytes.
    PutLittle32(image + 16, sizeof(WAVEFORMATEX));
    std::memcpy(image + 20, &format, sizeof(WAVEFORMATEX));
    std::memcpy(image + 38, "data", 4);
    PutLittle32(image + 42, pcmSize);
    if (pcmSize) std::memcpy(image + 46, pcm, pcmSize);
    FreeTrackedMemory(pcm);
    // The image becomes the part's data and is opened like a copied part, so a decoded part also
    // reads its PCM from memory.
    part->data = image;
    part->dataSize = uint32_t(total);
    return OpenPartOnData(part);
}

// Opens a new part on the source by its kind; closeSource says whether the caller may close it.
int OpenStreamPart(StreamPart* part, int32_t kind, const StreamFunctions* source, StreamValue stream,
                   int32_t* closeSource) {
    // The part is zeroed first so any failure path leaves no stale pointers for ReleasePart. The
    // source is rewound because it may already have been read.
    std::memset(part, 0, sizeof *part);
    part->kind = kind;
    source->seek(stream, 0, 0);
    *closeSource = kind == SoundStore_Stream ? 0 : 1;
    int failed;
    if (kind == SoundStore_MemoryCopy) {
        failed = CopyPartData(part, source, stream);
    } else if (kind == SoundStore_Stream) {
        failed = OpenSoundConverter(source, stream, &part->converter);
        if (failed) AppendLogFormat("音声データのオープンに失敗しました");
    } else {
        // Every other kind, 0 included, decodes the whole source up front.
        failed = BuildDecodedPart(part, source, stream);
    }
    if (failed) std::memset(part, 0, sizeof *part);
    return failed ? -1 : 0;
}

// The refusal of a sound that takes no more parts, or null.
const char* PartRefusal(int32_t handle, SoundRecord* r) {
    // A normal sound (one with buffers or PCM of its own) takes no parts either.
    if (r->partCount == 0 && (r->streamFlag || (!r->buffers[0].valid && !r->pcmBlock))) return nullptr;
    SoundBuffer* entry;
    // Reaching here means the sound already has parts, or has buffers or PCM of its own. A
    // non-stream sound is refused first.
    if (!r->streamFlag) return "ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n";
    // This passes takeOver 0. If another sound holds a shared ring, the acquire fails and the
    // playing check is skipped.
    if (AcquireStreamBuffer(handle, r, &entry, 0) == 0 && IsBufferPlaying(entry))
        return "既に再生中のストリームサウンドデータにデータを追加しようとしました\n";
    if (r->partCount >= kMaxStreamParts) return "ストリーム風サウンドの制御データ領域がいっぱいです\n";
    return nullptr;
}

// The first part sets the sound's format: it shares the partner's ring when the partner is a stream
// of the same format that shares no other's, else it gets a ring of its own.
int SetUpStreamRing(int32_t handle, SoundRecord* r, const WAVEFORMATEX& format, int32_t partner) {
    // The partner must own its ring itself (its partner is -1), so sharing never chains. The
    // formats are compared byte for byte over the whole WAVEFORMATEX.
    SoundRecord* p = partner != -1 ? GetSoundRecord(partner) : nullptr;
    if (p && p->streamFlag && p->partner == -1 &&
        std::memcmp(&p->format, &format, sizeof(WAVEFORMATEX)) == 0) {
        // A sharer creates no buffers of its own. It is linked into the stream list, counted in
        // the partner's sharers (which defers the partner's deletion), and takes the partner's
        // ring size.
        r->format = format;
        r->streamFlag = 1;
        r->bufferCount = 1;
        InsertListNodeAfter(&g_soundDevice.streamHead, &r->streamNode, handle, r);
        r->partner = partner;
        p->sharers += 1;
        r->ringSize = p->ringSize;
    } else {
        if (CreateSoundBuffers(&format, 0, 1, 1, handle, r) != 0) return -1;
        r->format = format;
        r->partner = -1;
        uint32_t block = BlockAlign(format);
        // The ring holds one second of bytes, rounded up to a whole block. For example, 1001 bytes
        // per second with a block of 4 gives 1004.
        r->ringSize = uint32_t((uint64_t(format.nAvgBytesPerSec) + block - 1) / block * block);
        r->frequency = format.nSamplesPerSec;
    }
    // These are reset only when the first part is set up, so a new sound starts with no sharers
    // and no current user of its ring.
    r->sharers = 0;
    r->currentUser = -1;
    r->deleteWhenUnshared = 0;
    return 0;
}

// Adds a part read from an opened source and closes the source unless the part keeps reading it.
int AddPartFromSource(const StreamFunctions* source, StreamValue stream, uint8_t loopCount, int32_t handle,
                      SoundRecord* r, int32_t kind, int32_t partner) {
    int32_t closeSource = 0;
    if (AddSreamSound(source, stream, loopCount, handle, r, kind, &closeSource, partner) != 0) return -1;
    // The source is closed only when the new part has copied it.
    if (closeSource == 1) source->close(stream);
    r->partClosesFile[r->partCount - 1] = 1;
    return 0;
}

} // namespace

int AddSreamSound(const StreamFunctions* source, StreamValue stream, uint8_t loopCount, int32_t handle,
                  SoundRecord* r, int32_t kind, int32_t* closeSource, int32_t partner) {
    if (!r) return -1;
    if (const char* refusal = PartRefusal(handle, r)) {
        AppendLogText(refusal);
        return -1;
    }
    // The new part goes into the next free slot. partCount is raised only once the part is fully
    // accepted, so a refused add leaves the slot reusable.
    int32_t index = r->partCount;
    StreamPart* part = &r->parts[index];
    if (OpenStreamPart(part, kind, source, stream, closeSource) != 0) return -1;

    WAVEFORMATEX format;
    GetConverterFormat(&part->converter, &format);
    int refused = 0;
    // The first part fixes the sound's format and ring. Each later part must match that format
    // byte for byte.
    if (index == 0) {
        refused = SetUpStreamRing(handle, r, format, partner);
    } else if (std::memcmp(&r->format, &format, sizeof(WAVEFORMATEX)) != 0) {
        AppendLogFormat("フォーマットの違う音声データは同時に使うことは出来ません");
        refused = 1;
    }
    if (refused) {
        ReleasePart(part);
        std::memset(part, 0, sizeof *part);
        return -1;
    }
    part->loopCount = loopCount;
    r->partCount += 1;
    // The total is recomputed over all parts: each part's PCM bytes divided by the block size,
    // clamped to the int32 maximum. For example, parts of 40000 and 8000 bytes with a block of 4
    // give 12000.
    uint64_t samples = 0;
    for (int32_t i = 0; i < r->partCount; ++i)
        samples += GetConverterPcmBytes(&r->parts[i].converter) / BlockAlign(r->format);
    r->totalSamples = int32_t(samples > 0x7FFFFFFF ? 0x7FFFFFFF : samples);
    return 0;
}

int AddStreamSoundFile(const char* fileName, uint8_t loopCount, int32_t handle, SoundRecord* r, int32_t kind,
                       int32_t partner) {
    EngineFileHandle file = OpenEngineFile(fileName, 0, 1, 0);
    if (!file) {
        AppendLogFormat("右記のＷＡＶファイルのロードに失敗しました：%s \n", fileName);
        return -1;
    }
    // On failure the file is closed here. On success it was either closed already or is kept by a
    // stream part.
    if (AddPartFromSource(GetFileStreamFunctions(), StreamValue(file), loopCount, handle, r, kind, partner) !=
        0) {
        CloseEngineFile(file);
        AppendLogFormat("右記のＷＡＶファイルのセットアップに失敗しました：%s \n", fileName);
        return -1;
    }
    return 0;
}

int AddStreamSoundImage(const void* image, uint32_t size, uint8_t loopCount, int32_t handle, SoundRecord* r,
                        int32_t kind, int32_t partner) {
    // Memory is never streamed in place: a stream request is turned into a copy, so the part owns
    // its data and the memory stream is closed after the add.
    if (kind == SoundStore_Stream) kind = SoundStore_MemoryCopy;
    MemoryBlockStream* stream = OpenMemoryStream(image, size);
    if (!stream) {
        AppendLogFormat("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
        return -1;
    }
    if (AddPartFromSource(GetMemoryStreamFunctions(), StreamValue(stream), loopCount, handle, r, kind,
                          partner) != 0) {
        AppendLogFormat("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
        CloseMemoryStream(StreamValue(stream));
        return -1;
    }
    return 0;
}

int AddStreamSoundMemory(const void* image, uint32_t size, uint8_t loopCount, int32_t handle, int32_t kind,
                         int32_t partner) {
    // The record lookup and the whole add run under a single hold of the sound lock.
    SoundLockGuard lock;
    return AddStreamSoundImage(image, size, loopCount, handle, GetSoundRecord(handle), kind, partner);
}

int DeleteStreamSoundParts(int32_t handle, SoundRecord* r) {
    // The sound is stopped first so the ring is no longer playing its data while its parts are
    // torn down.
    StopStream(handle, r);
    if (r->partner != -1) {
        int32_t partner = r->partner;
        SoundRecord* p = GetSoundRecord(partner);
        if (p) {
            // This sound leaves its partner's sharers. If the partner's deletion was deferred and
            // this was its last sharer, the partner is deleted now.
            p->sharers -= 1;
            if (p->deleteWhenUnshared && partner != handle && p->sharers <= 0) DeleteSoundRecord(partner, p);
        }
    }
    // While other sounds still borrow this ring, the deletion is only marked, and the return value
    // 1 reports that it is deferred.
    if (r->sharers > 0) {
        r->deleteWhenUnshared = 1;
        return 1;
    }
    // Unlinking keeps the refill thread from visiting the sound. The pointers are cleared so a
    // second pass does not unlink it again.
    if (r->streamNode.next) {
        RemoveListNode(&r->streamNode);
        r->streamNode.next = r->streamNode.previous = nullptr;
    }
    for (int32_t i = 0; i < r->partCount; ++i) {
        StreamPart* part = &r->parts[i];
        CloseSoundConverter(&part->converter);
        FreeTrackedMemory(part->data);
        part->data = nullptr;
        // Only a stream-kind part reads the original source directly, and it is closed only when
        // the add marked it as the part's to close.
        if (r->partClosesFile[i] && part->kind == SoundStore_Stream && part->converter.stream)
            part->converter.source.close(part->converter.stream);
        if (part->memoryStream) part->memoryFunctions.close(part->memoryStream);
        part->memoryStream = 0;
    }
    // Only a ring owner created buffers, so a sharer has nothing to release here.
    if (r->buffers[0].valid) ReleaseSoundBufferEntry(&r->buffers[0]);
    return 0;
}
