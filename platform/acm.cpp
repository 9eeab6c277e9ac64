// Conversion streams of the ACM stand-in. Every codec turns its format into 16-bit PCM of the same
// rate and channels; nothing else is offered.
#include "platform/acm.h"

#include "platform/acm_codecs.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// Which decoder a stream uses; Classify picks it and it stays fixed for the life of the stream.
enum class Codec { ALaw, MuLaw, Ima, MsAdpcm, Mpeg };

constexpr uint32_t kStreamMagic = 0x4D435341; // "ASCM"

// The state behind each HACMSTREAM, whose handle is this object's address. source keeps only the
// fixed WAVEFORMATEX part, so acmStreamOpen copies the Microsoft ADPCM coefficients that follow it
// into coefficients.
struct AcmStream {
    uint32_t magic = kStreamMagic;
    Codec codec = Codec::ALaw;
    WAVEFORMATEX source{};
    WAVEFORMATEX pcm{};
    uint32_t samplesPerBlock = 1; // sample frames per source block
    // Microsoft ADPCM coefficient pairs laid flat, so pair i sits at 2*i and 2*i+1. Empty for
    // other codecs.
    std::vector<int16_t> coefficients;
    // Holds one ADPCM block's output and is reused for every block. A damaged block's partial
    // output stays here and never reaches the destination.
    std::vector<int16_t> scratch;
    // Opened in acmStreamOpen only for MPEG streams.
    acmcodec::MpegDecoder mpeg;
};

// Turns a handle back into its stream. A null handle, or a pointer whose first word is not the
// magic, gives null, and every entry point that takes a handle then returns MMSYSERR_INVALHANDLE.
AcmStream* Resolve(HACMSTREAM handle) {
    auto* s = reinterpret_cast<AcmStream*>(handle);
    return s && s->magic == kStreamMagic ? s : nullptr;
}

// The six sample rates an MPEG-1 or MPEG-2 frame header can carry; any other rate is refused
// before a stream opens.
bool KnownMpegRate(uint32_t rate) {
    for (uint32_t r : {44100u, 48000u, 32000u, 22050u, 24000u, 16000u})
        if (r == rate) return true;
    return false;
}

// Checks a compressed format and says which codec serves it and how many sample frames a block holds.
bool Classify(const WAVEFORMATEX* f, Codec* codec, uint32_t* samplesPerBlock) {
    // A zero channel count, rate or block size would give empty blocks, and nBlockAlign is later
    // used as a divisor.
    if (f->nChannels == 0 || f->nSamplesPerSec == 0 || f->nBlockAlign == 0) return false;
    switch (f->wFormatTag) {
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
        // Each sample is one byte, so a block is exactly one frame of nChannels bytes.
        if (f->wBitsPerSample != 8 || f->nBlockAlign != f->nChannels || f->nChannels > 8) return false;
        *codec = f->wFormatTag == WAVE_FORMAT_ALAW ? Codec::ALaw : Codec::MuLaw;
        *samplesPerBlock = 1;
        return true;
    case WAVE_FORMAT_IMA_ADPCM:
        if (f->wBitsPerSample != 4) return false;
        *codec = Codec::Ima;
        *samplesPerBlock = acmcodec::ImaSamplesPerBlock(f->nBlockAlign, f->nChannels);
        // Zero means the block size does not fit the IMA layout for this channel count, for
        // example with more than two channels.
        return *samplesPerBlock != 0;
    case WAVE_FORMAT_ADPCM: {
        // The extra bytes after WAVEFORMATEX hold the little-endian coefficient pair count at
        // offset 2, so cbSize must cover at least four bytes.
        if (f->wBitsPerSample != 4 || f->cbSize < 4) return false;
        const uint8_t* extra = reinterpret_cast<const uint8_t*>(f) + sizeof(WAVEFORMATEX);
        uint32_t pairs = uint32_t(extra[2] | extra[3] << 8);
        // Each pair takes four bytes after the first four, so seven pairs need a cbSize of at
        // least 32.
        if (pairs == 0 || f->cbSize < 4 + 4 * pairs) return false;
        *codec = Codec::MsAdpcm;
        *samplesPerBlock = acmcodec::MsAdpcmSamplesPerBlock(f->nBlockAlign, f->nChannels);
        return *samplesPerBlock != 0;
    }
    case WAVE_FORMAT_MPEG:
    case WAVE_FORMAT_MPEGLAYER3:
        // MPEG is accepted only as mono or stereo, at a rate a frame header can carry.
        if (f->nChannels > 2 || !KnownMpegRate(f->nSamplesPerSec)) return false;
        *codec = Codec::Mpeg;
        *samplesPerBlock = 1;
        return true;
    default:
        return false;
    }
}

// Builds the 16-bit PCM twin of a source format, with the same rate and channels and cbSize zero.
// For example, stereo at 44100 Hz gives nBlockAlign 4 and nAvgBytesPerSec 176400.
WAVEFORMATEX PcmFor(const WAVEFORMATEX* f) {
    WAVEFORMATEX p{};
    p.wFormatTag = WAVE_FORMAT_PCM;
    p.nChannels = f->nChannels;
    p.nSamplesPerSec = f->nSamplesPerSec;
    p.wBitsPerSample = 16;
    p.nBlockAlign = WORD(2 * f->nChannels);
    p.nAvgBytesPerSec = p.nBlockAlign * f->nSamplesPerSec;
    return p;
}

// The PCM bytes one source block expands to. For mono IMA with nBlockAlign 256 this is 505 frames
// times 2, or 1010 bytes.
uint32_t PcmBytesPerBlock(const AcmStream* s) {
    return s->samplesPerBlock * s->pcm.nBlockAlign;
}

// Converts whole blocks: as many as the source holds and the destination has room for, up to a
// damaged one. False when the first block is damaged.
bool ConvertBlocks(AcmStream* s, ACMSTREAMHEADER* h) {
    uint32_t align = s->source.nBlockAlign, out = PcmBytesPerBlock(s);
    // Only whole blocks are taken, limited by both buffers. With 1000 source bytes at align 256, 3
    // blocks would fit, but 2000 destination bytes at 1010 per block allow only 1, so one block
    // converts.
    uint32_t blocks = h->cbSrcLength / align;
    if (blocks > h->cbDstLength / out) blocks = h->cbDstLength / out;
    uint32_t done = 0;
    for (; done < blocks; ++done) {
        const uint8_t* src = h->pbSrc + done * align;
        auto* dst = reinterpret_cast<int16_t*>(h->pbDst + done * out);
        bool ok = true;
        switch (s->codec) {
        case Codec::ALaw:
        case Codec::MuLaw:
            // For A-law and mu-law, align equals the channel count, so each source byte becomes
            // one 16-bit sample at twice its offset. memcpy keeps the store independent of the
            // destination's alignment.
            for (uint32_t c = 0; c < align; ++c) {
                int16_t v =
                    s->codec == Codec::ALaw ? acmcodec::DecodeALaw(src[c]) : acmcodec::DecodeMuLaw(src[c]);
                std::memcpy(h->pbDst + done * out + 2 * c, &v, 2);
            }
            break;
        case Codec::Ima:
        case Codec::MsAdpcm:
            s->scratch.resize(out / 2);
            // ADPCM decodes into scratch and copies only a block that decoded whole, so a damaged
            // block writes nothing to the destination.
            ok = s->codec == Codec::Ima
                     ? acmcodec::DecodeImaBlock(src, align, s->source.nChannels, s->scratch.data())
                     : acmcodec::DecodeMsAdpcmBlock(src, align, s->source.nChannels, s->coefficients.data(),
                                                    uint32_t(s->coefficients.size() / 2), s->scratch.data());
            if (ok) std::memcpy(dst, s->scratch.data(), out);
            break;
        default:
            ok = false;
        }
        // A damaged block stops the run, but the blocks before it still count as converted.
        if (!ok) break;
    }
    // The used counts cover only finished blocks, so a caller can resend the unread tail.
    h->cbSrcLengthUsed = done * align;
    h->cbDstLengthUsed = done * out;
    // Zero possible blocks, from a source shorter than one block or a destination too small, is
    // not a failure: nothing is used and the result is true. False comes only when blocks were
    // possible and the first one failed.
    return done > 0 || blocks == 0;
}

// Converts the whole frames at the start of the source; bytes before the first frame header are
// passed over as used.
bool ConvertFrames(AcmStream* s, ACMSTREAMHEADER* h) {
    uint32_t at = 0, written = 0;
    // Fewer than four bytes cannot hold a header, so up to three trailing bytes stay unused.
    while (h->cbSrcLength - at >= 4) {
        acmcodec::MpegHeader frame;
        if (!acmcodec::ReadMpegHeader(h->pbSrc + at, &frame)) {
            // Each byte that does not start a valid header is skipped one at a time and counted as
            // used.
            ++at;
            continue;
        }
        // Room is judged with the stream's channel count, not the frame's.
        uint32_t pcmBytes = frame.samplesPerFrame * s->pcm.nBlockAlign;
        // An incomplete frame, or a destination without room for the frame's samples, ends the run
        // without error. That frame stays unused for the next call.
        if (frame.frameBytes > h->cbSrcLength - at || pcmBytes > h->cbDstLength - written) break;
        int32_t got = s->mpeg.DecodeFrame(h->pbSrc + at, frame.frameBytes, h->pbDst + written,
                                          h->cbDstLength - written);
        // A decoder failure reports the work done before the failing frame, and the call fails.
        if (got < 0) {
            h->cbSrcLengthUsed = at;
            h->cbDstLengthUsed = written;
            return false;
        }
        at += frame.frameBytes;
        written += uint32_t(got);
    }
    h->cbSrcLengthUsed = at;
    h->cbDstLengthUsed = written;
    return true;
}

} // namespace

MMRESULT WINAPI acmFormatSuggest(HACMDRIVER, LPWAVEFORMATEX source, LPWAVEFORMATEX dest, DWORD destSize,
                                 DWORD flags) {
    // dest must hold at least a PCMWAVEFORMAT.
    if (!source || !dest || destSize < sizeof(PCMWAVEFORMAT)) return MMSYSERR_INVALPARAM;
    // When the caller fixes the format tag, only PCM can be suggested.
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && dest->wFormatTag != WAVE_FORMAT_PCM)
        return ACMERR_NOTPOSSIBLE;
    Codec codec;
    uint32_t samplesPerBlock;
    if (!Classify(source, &codec, &samplesPerBlock)) return ACMERR_NOTPOSSIBLE;
    WAVEFORMATEX pcm = PcmFor(source);
    // A dest smaller than WAVEFORMATEX receives only the fields that fit, so its cbSize is not
    // written.
    std::memcpy(dest, &pcm, destSize < sizeof pcm ? destSize : sizeof pcm);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmMetrics(HANDLE, UINT metric, LPVOID value) {
    if (!value) return MMSYSERR_INVALPARAM;
    if (metric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
    // The largest format any codec here takes: Microsoft ADPCM with its seven coefficient pairs.
    *static_cast<DWORD*>(value) = sizeof(WAVEFORMATEX) + 32;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamOpen(LPHACMSTREAM out, HACMDRIVER, LPWAVEFORMATEX source, LPWAVEFORMATEX dest,
                              LPWAVEFILTER filter, DWORD_PTR, DWORD_PTR, DWORD flags) {
    if (!source || !dest || filter) return MMSYSERR_INVALPARAM;
    // A null out is allowed only for a query, which never creates a stream.
    if (!out && !(flags & ACM_STREAMOPENF_QUERY)) return MMSYSERR_INVALPARAM;
    // Cleared first, so every failing path leaves the caller's handle null.
    if (out) *out = nullptr;
    Codec codec;
    uint32_t samplesPerBlock;
    if (!Classify(source, &codec, &samplesPerBlock)) return ACMERR_NOTPOSSIBLE;
    WAVEFORMATEX pcm = PcmFor(source);
    // The destination must match PcmFor field by field; nAvgBytesPerSec and cbSize are not
    // compared.
    if (dest->wFormatTag != WAVE_FORMAT_PCM || dest->nChannels != pcm.nChannels ||
        dest->nSamplesPerSec != pcm.nSamplesPerSec || dest->wBitsPerSample != 16 ||
        dest->nBlockAlign != pcm.nBlockAlign)
        return ACMERR_NOTPOSSIBLE;
    // A query returns after the checks and allocates nothing.
    if (flags & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;

    auto* s = new (std::nothrow) AcmStream;
    if (!s) return MMSYSERR_NOMEM;
    s->codec = codec;
    s->source = *source;
    s->pcm = pcm;
    s->samplesPerBlock = samplesPerBlock;
    // The coefficients follow the extra bytes from offset 4, as two little-endian int16 values per
    // pair. Classify has already checked that cbSize covers them.
    if (codec == Codec::MsAdpcm) {
        const uint8_t* extra = reinterpret_cast<const uint8_t*>(source) + sizeof(WAVEFORMATEX);
        uint32_t pairs = uint32_t(extra[2] | extra[3] << 8);
        for (uint32_t i = 0; i < 2 * pairs; ++i)
            s->coefficients.push_back(int16_t(uint16_t(extra[4 + 2 * i] | extra[5 + 2 * i] << 8)));
    }
    // If the decoder fails to open, the stream is freed and the call reports out of memory.
    if (codec == Codec::Mpeg && !s->mpeg.Open(source->nSamplesPerSec, source->nChannels)) {
        delete s;
        return MMSYSERR_NOMEM;
    }
    *out = reinterpret_cast<HACMSTREAM>(s);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamClose(HACMSTREAM handle, DWORD flags) {
    AcmStream* s = Resolve(handle);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (flags) return MMSYSERR_INVALFLAG;
    s->magic = 0;
    delete s;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamPrepareHeader(HACMSTREAM handle, LPACMSTREAMHEADER h, DWORD flags) {
    if (!Resolve(handle)) return MMSYSERR_INVALHANDLE;
    // Preparing only checks the header and its buffers and sets the PREPARED bit.
    if (!h || h->cbStruct < sizeof(ACMSTREAMHEADER) || !h->pbSrc || !h->pbDst) return MMSYSERR_INVALPARAM;
    if (flags) return MMSYSERR_INVALFLAG;
    h->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamUnprepareHeader(HACMSTREAM handle, LPACMSTREAMHEADER h, DWORD flags) {
    if (!Resolve(handle)) return MMSYSERR_INVALHANDLE;
    if (!h || h->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (flags) return MMSYSERR_INVALFLAG;
    // A header that was never prepared, or is already unprepared, is refused.
    if (!(h->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    h->fdwStatus &= ~DWORD(ACMSTREAMHEADER_STATUSF_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamConvert(HACMSTREAM handle, LPACMSTREAMHEADER h, DWORD flags) {
    AcmStream* s = Resolve(handle);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (!h || h->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (flags & ~DWORD(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
        return MMSYSERR_INVALFLAG;
    // Conversion needs a prepared header. DONE is cleared first and set again after the attempt,
    // whether it failed or not.
    if (!(h->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    h->fdwStatus &= ~DWORD(ACMSTREAMHEADER_STATUSF_DONE);
    h->cbSrcLengthUsed = 0;
    h->cbDstLengthUsed = 0;
    bool ok = true;
    if (s->codec == Codec::Mpeg)
        ok = ConvertFrames(s, h);
    else
        ok = ConvertBlocks(s, h);
    h->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return ok ? MMSYSERR_NOERROR : ACMERR_NOTPOSSIBLE;
}

MMRESULT WINAPI acmStreamSize(HACMSTREAM handle, DWORD input, LPDWORD output, DWORD flags) {
    AcmStream* s = Resolve(handle);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (!output) return MMSYSERR_INVALPARAM;
    if (flags != ACM_STREAMSIZEF_SOURCE && flags != ACM_STREAMSIZEF_DESTINATION) return MMSYSERR_INVALFLAG;
    uint64_t result;
    if (s->codec == Codec::Mpeg) {
        // An estimate from the average rates, rounded up to whole frames of the largest kind.
        uint64_t frame = 1152ull * s->pcm.nBlockAlign;
        // A zero average rate counts as 1, so the division below never divides by zero.
        uint64_t avg = s->source.nAvgBytesPerSec ? s->source.nAvgBytesPerSec : 1;
        if (flags == ACM_STREAMSIZEF_SOURCE)
            result = (uint64_t(input) * s->pcm.nAvgBytesPerSec / avg + frame - 1) / frame * frame;
        else
            result = uint64_t(input) * avg / s->pcm.nAvgBytesPerSec;
    } else {
        uint64_t align = s->source.nBlockAlign, out = PcmBytesPerBlock(s);
        // A loose part of a block after whole ones may still decode: room for it is counted.
        uint64_t blocks =
            flags == ACM_STREAMSIZEF_SOURCE ? (input < align ? 0 : (input + align - 1) / align) : input / out;
        result = flags == ACM_STREAMSIZEF_SOURCE ? blocks * out : blocks * align;
    }
    // A zero result, such as a source under one block, or a size past 32 bits is reported as not
    // possible.
    if (result == 0 || result > 0xFFFFFFFFull) return ACMERR_NOTPOSSIBLE;
    *output = DWORD(result);
    return MMSYSERR_NOERROR;
}
