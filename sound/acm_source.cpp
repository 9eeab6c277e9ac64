// Compressed WAVE and MP3 through the Audio Compression Manager. The whole compressed data is held
// in memory and converted in chunks of 2,048 bytes, or of one block where the codec's blocks are
// larger (the codecs convert whole blocks only); a second stream, left at the start of the data,
// makes a backward seek start decoding at once.
#include "sound/acm_source.h"

#include "sound/sound_converter.h"
#include "sound/wave_chunks.h"

#include "core/log.h"
#include "core/tracked_memory.h"
#include "platform/acm.h"
#include "platform/dsound.h"

#include <cstring>

namespace {

constexpr uint32_t kChunkBytes = 2048;
constexpr uint32_t kMp3FormatBytes = sizeof(MPEGLAYER3WAVEFORMAT);

HACMSTREAM Main(SoundConverter* c) {
    return static_cast<HACMSTREAM>(c->acm.mainStream);
}

HACMSTREAM OpenStream(SoundConverter* c) {
    HACMSTREAM s = nullptr;
    if (acmStreamOpen(&s, nullptr, reinterpret_cast<LPWAVEFORMATEX>(c->acm.sourceFormat), &c->format, nullptr,
                      0, 0, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
        return nullptr;
    return s;
}

// Source bytes per conversion: at least one whole block of the source format.
uint32_t ChunkBytes(const SoundConverter* c) {
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(c->acm.sourceFormat);
    return f && f->nBlockAlign > kChunkBytes ? f->nBlockAlign : kChunkBytes;
}

void ReleaseState(SoundConverter* c) {
    AcmSourceState& a = c->acm;
    if (a.mainStream) acmStreamClose(static_cast<HACMSTREAM>(a.mainStream), 0);
    if (a.spareStream) acmStreamClose(static_cast<HACMSTREAM>(a.spareStream), 0);
    FreeTrackedMemory(a.sourceFormat);
    FreeTrackedMemory(a.sourceBuffer);
    a.mainStream = a.spareStream = nullptr;
    a.sourceFormat = a.sourceBuffer = nullptr;
}

// Steps shared by both openers once the source format and the data's place are known: the PCM
// format, the data in memory and the two streams.
int FinishOpen(SoundConverter* c) {
    std::memset(&c->format, 0, sizeof c->format);
    c->format.wFormatTag = WAVE_FORMAT_PCM;
    if (acmFormatSuggest(nullptr, reinterpret_cast<LPWAVEFORMATEX>(c->acm.sourceFormat), &c->format,
                         sizeof c->format, ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR ||
        c->format.nBlockAlign == 0 || c->format.nAvgBytesPerSec == 0)
        return -1;
    // The output buffer and the chunks are sized from this format: a damaged header's rate would
    // make them gigabytes.
    if (!DirectSoundPlaysPcm(c->format)) {
        AppendLogFormat("圧縮 WAVE の PCM(%u Hz、%u チャンネル、%u ビット)はサウンドデバイスで再生できません",
                        uint32_t(c->format.nSamplesPerSec), uint32_t(c->format.nChannels),
                        uint32_t(c->format.wBitsPerSample));
        return -1;
    }
    if (!c->acm.sourceBuffer) {
        c->acm.sourceBuffer = static_cast<uint8_t*>(TRACKED_ALLOC(c->dataSize ? c->dataSize : 1));
        if (!c->acm.sourceBuffer) return -1;
        if (c->source.seek(c->stream, int32_t(c->dataOffset), 0) != 0 ||
            (c->dataSize && !ReadSourceExact(c, c->acm.sourceBuffer, c->dataSize)))
            return -1;
    }
    c->source.seek(c->stream, int32_t(c->dataOffset), 0);
    c->acm.sourceSize = c->dataSize;
    c->acm.sourcePosition = 0;
    c->acm.mainStream = OpenStream(c);
    c->acm.spareStream = OpenStream(c);
    if (!c->acm.mainStream || !c->acm.spareStream) return -1;
    c->method = ConverterMethod_Acm;
    return 0;
}

// Where the MP3 opener's frame scan starts: past an ID3v2 tag, and its footer when one is flagged.
uint32_t Id3v2Length(const uint8_t* file, uint32_t size) {
    if (size < 10 || std::memcmp(file, "ID3", 3) != 0) return 0;
    uint32_t major = file[3], flags = file[5];
    uint32_t length = (((uint32_t(file[6] & 0x7F) * 128 + (file[7] & 0x7F)) * 128 + (file[8] & 0x7F)) * 128 +
                       (file[9] & 0x7F)) +
                      10;
    if (major == 4 && (flags & 0x10)) length += 10;
    return length;
}

// Converts the first chunk on the spare stream, which is then opened afresh: false when the codec
// gives no PCM for it (a damaged first block), so the sound would only ever play silence.
bool FirstChunkGivesPcm(SoundConverter* c) {
    AcmSourceState& a = c->acm;
    auto* pcm = static_cast<uint8_t*>(TRACKED_ALLOC(c->outSize));
    if (!pcm) return false;
    ACMSTREAMHEADER h;
    std::memset(&h, 0, sizeof h);
    h.cbStruct = sizeof h;
    h.pbSrc = a.sourceBuffer;
    h.cbSrcLength = a.sourceSize < ChunkBytes(c) ? a.sourceSize : ChunkBytes(c);
    h.pbDst = pcm;
    h.cbDstLength = c->outSize;
    auto spare = static_cast<HACMSTREAM>(a.spareStream);
    bool converted = false;
    if (acmStreamPrepareHeader(spare, &h, 0) == MMSYSERR_NOERROR) {
        converted = acmStreamConvert(spare, &h, ACM_STREAMCONVERTF_BLOCKALIGN) == MMSYSERR_NOERROR &&
                    h.cbDstLengthUsed > 0;
        acmStreamUnprepareHeader(spare, &h, 0);
    }
    FreeTrackedMemory(pcm);
    acmStreamClose(spare, 0);
    a.spareStream = OpenStream(c);
    return converted && a.spareStream;
}

// Whether the frame at `at` can be the first of the stream: the next frame's header begins where
// its length says, with the same version, layer and sample rate; or the frame is the last one (no
// room for another header before the data end). A frame cut short by the data end is none.
bool NextFrameAgrees(const uint8_t* file, uint32_t at, const MpegFrameHeader& h, uint32_t dataEnd) {
    const uint64_t end = uint64_t(at) + h.frameLength;
    if (end > dataEnd) return false;
    if (end + 4 > dataEnd) return true;
    MpegFrameHeader next;
    return ParseMpegFrameHeader(file + end, &next) == 0 && next.versionIndex == h.versionIndex &&
           next.layerIndex == h.layerIndex && next.sampleRateIndex == h.sampleRateIndex;
}

} // namespace

int ParseMpegFrameHeader(const uint8_t b[4], MpegFrameHeader* h) {
    static const uint16_t kBitrates[5][16] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    };
    static const uint32_t kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0) return -2;
    std::memset(h, 0, sizeof *h);
    h->versionIndex = (b[1] & 0x08) ? 0 : 1;
    uint32_t layerBits = (b[1] >> 1) & 3;
    if (layerBits == 0) return -1;
    h->layerIndex = uint8_t(3 - layerBits);
    h->bitrateIndex = b[2] >> 4;
    h->sampleRateIndex = (b[2] >> 2) & 3;
    if (h->bitrateIndex == 15 || h->sampleRateIndex == 3) return -1;
    h->padding = (b[2] >> 1) & 1;
    h->channels = (b[3] & 0xC0) == 0xC0 ? 1 : 2;
    uint32_t row = h->versionIndex == 0 ? h->layerIndex : (h->layerIndex == 0 ? 3 : 4);
    h->bitrate = kBitrates[row][h->bitrateIndex];
    h->sampleRate = kRates[h->versionIndex][h->sampleRateIndex];
    if (h->layerIndex == 0) {
        h->frameLength = (12000 * h->bitrate / h->sampleRate + h->padding) * 4;
        h->samplesPerFrame = 384;
    } else if (h->layerIndex == 2 && h->versionIndex == 1) {
        h->frameLength = 72000 * h->bitrate / h->sampleRate + h->padding;
        h->samplesPerFrame = 576;
    } else {
        h->frameLength = 144000 * h->bitrate / h->sampleRate + h->padding;
        h->samplesPerFrame = 1152;
    }
    return 0;
}

int OpenWaveAcmSource(SoundConverter* c) {
    std::memset(&c->acm, 0, sizeof c->acm);
    c->acm.totalSamples = -1;
    int64_t sourceSize = ConverterSourceSize(c);
    uint32_t fmtSize = 0;
    int32_t fmtOffset = 0;
    if (FindWaveFormatChunk(c, sourceSize, &fmtSize, &fmtOffset) != 0 ||
        uint64_t(fmtOffset) + fmtSize > uint64_t(sourceSize))
        return -1;

    // The whole body is the source format: codecs read their extra bytes from it.
    uint32_t blockSize = fmtSize < sizeof(WAVEFORMATEX) ? uint32_t(sizeof(WAVEFORMATEX)) : fmtSize;
    c->acm.sourceFormat = static_cast<uint8_t*>(TRACKED_ALLOC(blockSize));
    if (!c->acm.sourceFormat) return -1;
    std::memset(c->acm.sourceFormat, 0, blockSize);
    if (!ReadSourceExact(c, c->acm.sourceFormat, fmtSize) || !SkipSourceForward(c, fmtSize & 1, sourceSize)) {
        ReleaseState(c);
        return -1;
    }
    auto* f = reinterpret_cast<WAVEFORMATEX*>(c->acm.sourceFormat);
    if (fmtSize < sizeof(WAVEFORMATEX)) f->cbSize = 0;
    // Extra bytes the body does not hold are not there to be read.
    if (f->cbSize > blockSize - sizeof(WAVEFORMATEX)) f->cbSize = WORD(blockSize - sizeof(WAVEFORMATEX));
    if (f->wFormatTag == WAVE_FORMAT_PCM && fmtSize == 16 && f->nChannels)
        f->wBitsPerSample = WORD(f->nBlockAlign / f->nChannels * 8);

    int32_t dataOffset = 0;
    uint32_t dataSize = 0;
    if (FindWaveDataChunk(c, sourceSize, &dataOffset, &dataSize) != 0) {
        ReleaseState(c);
        return -1;
    }
    c->fmtOffset = uint32_t(fmtOffset);
    c->fmtSize = fmtSize;
    c->dataOffset = uint32_t(dataOffset);
    c->dataSize = dataSize;
    if (FinishOpen(c) != 0) {
        ReleaseState(c);
        return -1;
    }
    // Data without one whole block has nothing to convert.
    DWORD pcmBytes = 0, chunkPcmBytes = 0;
    if (acmStreamSize(Main(c), c->dataSize, &pcmBytes, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR) {
        AppendLogFormat("圧縮 WAVE のデータ(%u バイト)に変換できるブロック(%u バイト)がありません",
                        c->dataSize, uint32_t(f->nBlockAlign));
        ReleaseState(c);
        return -1;
    }
    // A second of PCM, or more where one chunk of blocks gives more.
    c->outSize = c->format.nAvgBytesPerSec;
    if (acmStreamSize(Main(c), ChunkBytes(c), &chunkPcmBytes, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR &&
        chunkPcmBytes > c->outSize)
        c->outSize = chunkPcmBytes;
    if (!FirstChunkGivesPcm(c)) {
        AppendLogFormat("圧縮 WAVE の最初のブロック(%u バイト)から PCM が得られません",
                        uint32_t(f->nBlockAlign));
        ReleaseState(c);
        return -1;
    }
    return 0;
}

int OpenMp3AcmSource(SoundConverter* c) {
    std::memset(&c->acm, 0, sizeof c->acm);
    int64_t fileSize = ConverterSourceSize(c);
    if (fileSize < 4) return -1;
    // The file is scanned in memory; the frames are then moved to the front of the same block.
    uint8_t* file = static_cast<uint8_t*>(TRACKED_ALLOC(uint32_t(fileSize)));
    if (!file) return -1;
    c->source.seek(c->stream, 0, 0);
    if (!ReadSourceExact(c, file, uint32_t(fileSize))) {
        FreeTrackedMemory(file);
        return -1;
    }
    uint32_t size = uint32_t(fileSize);
    uint32_t dataEnd = size > 128 && std::memcmp(file + size - 128, "TAG", 3) == 0 ? size - 128 : size;

    int64_t first = -1;
    uint32_t lastEnd = 0, at = Id3v2Length(file, size);
    uint32_t totalSamples = 0;
    MpegFrameHeader firstHeader{};
    bool failed = false;
    while (at + 1 < size) {
        if (file[at] != 0xFF || (file[at + 1] & 0xF0) != 0xF0) {
            ++at;
            continue;
        }
        if (at + 4 > size) break;
        MpegFrameHeader h;
        const bool parsed = ParseMpegFrameHeader(file + at, &h) == 0;
        if (first < 0) {
            // Bytes before the first frame may hold the sync pattern by chance: a frame is taken
            // as the first only when the next frame's header follows it and agrees with it.
            if (!parsed || h.frameLength <= 4 || !NextFrameAgrees(file, at, h, dataEnd)) {
                ++at;
                continue;
            }
            first = at;
            firstHeader = h;
        } else if (!parsed || h.frameLength <= 4) {
            // A frame no longer than its header (free format) cannot be walked: such files are
            // left to the next decoding method.
            failed = true;
            break;
        }
        totalSamples += h.samplesPerFrame;
        uint64_t end = uint64_t(at) + h.frameLength;
        if (end >= dataEnd) {
            lastEnd = dataEnd;
            break;
        }
        lastEnd = uint32_t(end);
        at = uint32_t(end);
    }
    if (failed || first < 0) {
        FreeTrackedMemory(file);
        return -1;
    }

    DWORD formatBytes = 0;
    if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &formatBytes) != MMSYSERR_NOERROR)
        formatBytes = kMp3FormatBytes;
    // Never smaller than the record written into it.
    if (formatBytes < kMp3FormatBytes) formatBytes = kMp3FormatBytes;
    c->acm.sourceFormat = static_cast<uint8_t*>(TRACKED_ALLOC(formatBytes));
    if (!c->acm.sourceFormat) {
        FreeTrackedMemory(file);
        return -1;
    }
    std::memset(c->acm.sourceFormat, 0, formatBytes);
    MPEGLAYER3WAVEFORMAT m{};
    m.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    m.wfx.nChannels = firstHeader.channels;
    m.wfx.nSamplesPerSec = firstHeader.sampleRate;
    m.wfx.nAvgBytesPerSec = firstHeader.bitrate * 1000 / 8;
    m.wfx.nBlockAlign = 1;
    m.wfx.wBitsPerSample = 0;
    m.wfx.cbSize = 12;
    m.wID = MPEGLAYER3_ID_MPEG;
    m.fdwFlags = firstHeader.padding;
    m.nBlockSize = WORD(firstHeader.frameLength);
    m.nFramesPerBlock = 1;
    m.nCodecDelay = 700;
    std::memcpy(c->acm.sourceFormat, &m, sizeof m);

    c->dataOffset = uint32_t(first);
    c->dataSize = lastEnd - uint32_t(first);
    std::memmove(file, file + first, c->dataSize);
    c->acm.sourceBuffer = file;
    c->acm.totalSamples = int32_t(totalSamples);
    if (FinishOpen(c) != 0) {
        ReleaseState(c);
        return -1;
    }
    c->outSize = 4 * c->format.nAvgBytesPerSec / 3;
    return 0;
}

int ConvertAcmChunkInto(SoundConverter* c, uint8_t* dest) {
    AcmSourceState& a = c->acm;
    if (a.sourcePosition >= a.sourceSize || !a.mainStream) return -1;
    ACMSTREAMHEADER h;
    std::memset(&h, 0, sizeof h);
    h.cbStruct = sizeof h;
    h.pbSrc = a.sourceBuffer + a.sourcePosition;
    const uint32_t chunk = ChunkBytes(c);
    h.cbSrcLength = a.sourceSize - a.sourcePosition < chunk ? a.sourceSize - a.sourcePosition : chunk;
    h.pbDst = dest;
    h.cbDstLength = c->outSize;
    if (acmStreamPrepareHeader(Main(c), &h, 0) != MMSYSERR_NOERROR) return -1;
    MMRESULT converted = acmStreamConvert(Main(c), &h, ACM_STREAMCONVERTF_BLOCKALIGN);
    acmStreamUnprepareHeader(Main(c), &h, 0);
    if (converted != MMSYSERR_NOERROR) {
        AppendLogFormat("圧縮オーディオの変換に失敗しました (%u バイト目)", a.sourcePosition);
    }
    uint32_t produced = converted == MMSYSERR_NOERROR ? h.cbDstLengthUsed : 0;
    a.sourcePosition += h.cbSrcLengthUsed;
    if (produced == 0) {
        a.sourcePosition = a.sourceSize;
        return -1;
    }
    return int(produced);
}

int ConvertAcmChunk(SoundConverter* c) {
    int produced = ConvertAcmChunkInto(c, c->outBuffer);
    c->validBytes = produced > 0 ? uint32_t(produced) : 0;
    return produced > 0 ? 0 : -1;
}

int SeekAcmSample(SoundConverter* c, uint32_t sample) {
    AcmSourceState& a = c->acm;
    uint64_t target = uint64_t(sample) * c->format.nBlockAlign;
    if (target < c->decodedPosition) {
        // The spare stream is still at the start of the data; the used one is opened afresh as the
        // next spare.
        HACMSTREAM used = Main(c);
        if (!a.spareStream) a.spareStream = OpenStream(c);
        a.mainStream = a.spareStream;
        if (used) acmStreamClose(used, 0);
        a.spareStream = OpenStream(c);
        a.sourcePosition = 0;
        c->decodedPosition = 0;
        c->validBytes = 0;
        c->readPosition = 0;
    }
    while (c->decodedPosition + c->validBytes < target) {
        c->decodedPosition += c->validBytes;
        c->validBytes = 0;
        c->readPosition = 0;
        if (ConvertAcmChunk(c) != 0) {
            c->validBytes = 0;
            c->endFlag = 1;
            return 0;
        }
    }
    uint32_t skip = uint32_t(target - c->decodedPosition);
    c->readPosition += skip;
    c->validBytes -= skip;
    c->decodedPosition = uint32_t(target);
    return 0;
}

int CloseAcmSource(SoundConverter* c) {
    ReleaseState(c);
    return 0;
}

uint32_t GetAcmPcmBytes(SoundConverter* c) {
    if (c->acm.totalSamples >= 0) return uint32_t(c->acm.totalSamples) * c->format.nBlockAlign;
    DWORD bytes = 0;
    if (!c->acm.mainStream || c->dataSize == 0 ||
        acmStreamSize(Main(c), c->dataSize, &bytes, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR)
        return 0;
    return bytes;
}
