// ACM conversion cases shared by the reference probe (tools/acm_probe, built with MinGW-w64 against
// its own headers and run on a real ACM) and the native table test (our stand-in). Standard ACM
// calls only, so it compiles with both sets of headers. Each result is a name and a few 32-bit values.
#pragma once

#ifdef _WIN32
#include <windows.h>
// windows.h comes first.
#include <mmreg.h>
#include <msacm.h>
#else
#include "platform/acm.h"
#endif

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace acmcases {

using Result = std::pair<std::string, std::vector<uint32_t>>;

// One source format under test.
struct Codec {
    const char* name;
    WORD tag;
    WORD channels;
    DWORD rate;
    WORD blockAlign;
    WORD bits;
    bool mild; // small ADPCM steps only, so the decoded signal never reaches full scale
};

inline const Codec kCodecs[] = {
    {"ima_mono", 0x0011, 1, 22050, 512, 4, false},     {"ima_stereo", 0x0011, 2, 11025, 256, 4, false},
    {"msadpcm_mono", 0x0002, 1, 22050, 512, 4, true},  {"msadpcm_stereo", 0x0002, 2, 11025, 256, 4, true},
    {"msadpcm_loud", 0x0002, 1, 22050, 512, 4, false}, {"alaw", 0x0006, 1, 8000, 1, 8, false},
    {"mulaw", 0x0007, 2, 8000, 2, 8, false},
};

inline uint32_t SamplesPerBlock(const Codec& c) {
    if (c.tag == 0x0011) return (c.blockAlign - 4u * c.channels) * 8u / (4u * c.channels) + 1;
    if (c.tag == 0x0002) return (c.blockAlign - 7u * c.channels) * 2u / c.channels + 2;
    return 1;
}

// The unit the cases measure in: one block for ADPCM; for the one-byte codecs a run of blocks long
// enough that sizes around it say something.
inline uint32_t Unit(const Codec& c) {
    return c.blockAlign * (c.tag == 0x0006 || c.tag == 0x0007 ? 100u : 1u);
}

// The source format record with its extra bytes (IMA: samples per block; MS ADPCM: samples per
// block and the seven standard coefficient pairs).
inline std::vector<uint8_t> MakeFormat(const Codec& c) {
    static const int16_t kCoef[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                        {240, 0}, {460, -208}, {392, -232}};
    WORD extra = c.tag == 0x0011 ? 2 : c.tag == 0x0002 ? 32 : 0;
    std::vector<uint8_t> bytes(sizeof(WAVEFORMATEX) + extra);
    WAVEFORMATEX wf = {};
    wf.wFormatTag = c.tag;
    wf.nChannels = c.channels;
    wf.nSamplesPerSec = c.rate;
    wf.nBlockAlign = c.blockAlign;
    wf.wBitsPerSample = c.bits;
    wf.cbSize = extra;
    uint32_t spb = SamplesPerBlock(c);
    wf.nAvgBytesPerSec = DWORD(uint64_t(c.rate) * c.blockAlign / spb);
    memcpy(bytes.data(), &wf, sizeof wf);
    uint8_t* p = bytes.data() + sizeof wf;
    auto put16 = [&p](int v) {
        p[0] = uint8_t(v & 0xFF);
        p[1] = uint8_t((v >> 8) & 0xFF);
        p += 2;
    };
    if (extra >= 2) put16(int(spb));
    if (c.tag == 0x0002) {
        put16(7);
        for (const auto& pair : kCoef) {
            put16(pair[0]);
            put16(pair[1]);
        }
    }
    return bytes;
}

// `blocks` whole blocks of deterministic data with valid block headers, then `tail` loose bytes.
inline std::vector<uint8_t> MakeInput(const Codec& c, uint32_t blocks, uint32_t tail) {
    std::vector<uint8_t> data(size_t(blocks) * Unit(c) + tail);
    uint32_t seed = 0x1234567u + c.tag * 977u + c.channels;
    for (uint8_t& b : data) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
        if (c.mild) { // each nibble one of -2..2
            static const uint8_t kSmall[5] = {0xE, 0xF, 0x0, 0x1, 0x2};
            b = uint8_t(kSmall[(seed >> 16) % 5] << 4 | kSmall[(seed >> 8) % 5]);
        }
    }
    for (uint32_t k = 0; k < blocks && Unit(c) == c.blockAlign; ++k) {
        uint8_t* b = data.data() + size_t(k) * c.blockAlign;
        if (c.tag == 0x0011) {
            for (uint32_t ch = 0; ch < c.channels; ++ch) {
                b[4 * ch + 2] = uint8_t((k * 23 + ch * 41) % 89); // step index 0..88
                b[4 * ch + 3] = 0;
            }
        } else if (c.tag == 0x0002) {
            for (uint32_t ch = 0; ch < c.channels; ++ch) {
                b[ch] = uint8_t((k + ch * 3) % 7); // coefficient pair
                uint8_t* delta = b + c.channels + 2 * ch;
                delta[0] = uint8_t(16 + 40 * k + 8 * ch); // initial delta, at least 16
                delta[1] = 0;
            }
        }
    }
    return data;
}

inline uint32_t Fnv(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

inline std::vector<uint32_t> FormatWords(MMRESULT rc, const WAVEFORMATEX& f) {
    return {uint32_t(rc),      f.wFormatTag,  f.nChannels,     f.nSamplesPerSec,
            f.nAvgBytesPerSec, f.nBlockAlign, f.wBitsPerSample};
}

// One conversion of `input` (given whole) into a buffer of `dstBytes`: the result code, bytes used
// on both sides, a hash of the PCM produced and its first eight samples.
inline void Convert(std::vector<Result>& out, const std::string& name, HACMSTREAM stream,
                    std::vector<uint8_t> input, DWORD dstBytes, DWORD flags) {
    std::vector<uint8_t> dst(dstBytes + 16, 0xEE);
    ACMSTREAMHEADER h = {};
    h.cbStruct = sizeof h;
    h.pbSrc = input.data();
    h.cbSrcLength = DWORD(input.size());
    h.pbDst = dst.data();
    h.cbDstLength = dstBytes;
    MMRESULT rc = acmStreamPrepareHeader(stream, &h, 0);
    out.push_back({name + ".prepare", {uint32_t(rc)}});
    if (rc != MMSYSERR_NOERROR) return;
    rc = acmStreamConvert(stream, &h, flags);
    std::vector<uint32_t> v = {uint32_t(rc), h.cbSrcLengthUsed, h.cbDstLengthUsed};
    if (rc == MMSYSERR_NOERROR && h.cbDstLengthUsed <= dstBytes) {
        v.push_back(Fnv(dst.data(), h.cbDstLengthUsed));
        for (uint32_t i = 0; i < 8 && 2 * i + 1 < h.cbDstLengthUsed; ++i)
            v.push_back(uint16_t(dst[2 * i] | dst[2 * i + 1] << 8));
    }
    out.push_back({name + ".convert", v});
    acmStreamUnprepareHeader(stream, &h, 0);
}

inline void RunCodec(std::vector<Result>& out, const Codec& c) {
    const std::string n = c.name;
    std::vector<uint8_t> fmt = MakeFormat(c);
    auto* src = reinterpret_cast<WAVEFORMATEX*>(fmt.data());

    WAVEFORMATEX pcm = {};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    MMRESULT rc = acmFormatSuggest(nullptr, src, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG);
    out.push_back({n + ".suggest", FormatWords(rc, pcm)});
    if (rc != MMSYSERR_NOERROR) return;
    pcm.cbSize = 0;

    HACMSTREAM stream = nullptr;
    rc = acmStreamOpen(&stream, nullptr, src, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
    out.push_back({n + ".open", {uint32_t(rc)}});
    if (rc != MMSYSERR_NOERROR) return;

    const uint32_t unit = Unit(c);
    const uint32_t pcmBlock = SamplesPerBlock(c) * (unit / c.blockAlign) * c.channels * 2;
    const DWORD sourceSizes[] = {1, unit, 3 * unit, 3 * unit + 1, 3 * unit + unit / 2 + 1};
    for (DWORD s : sourceSizes) {
        DWORD size = 0xDEADBEEF;
        rc = acmStreamSize(stream, s, &size, ACM_STREAMSIZEF_SOURCE);
        out.push_back({n + ".size_src." + std::to_string(s), {uint32_t(rc), rc ? 0u : uint32_t(size)}});
    }
    const DWORD destSizes[] = {1, 2, pcmBlock - 2, pcmBlock, 3 * pcmBlock, 3 * pcmBlock + 3};
    for (DWORD s : destSizes) {
        DWORD size = 0xDEADBEEF;
        rc = acmStreamSize(stream, s, &size, ACM_STREAMSIZEF_DESTINATION);
        out.push_back({n + ".size_dst." + std::to_string(s), {uint32_t(rc), rc ? 0u : uint32_t(size)}});
    }

    // Three whole blocks, block-aligned, with room for all of them.
    Convert(out, n + ".three_blocks", stream, MakeInput(c, 3, 0), 3 * pcmBlock,
            ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START);
    // Three blocks and a loose part of a fourth, not aligned.
    Convert(out, n + ".loose_tail", stream, MakeInput(c, 3, unit / 2 + 1), 4 * pcmBlock,
            ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END);
    // Room for only one and a half blocks of PCM.
    Convert(out, n + ".short_dest", stream, MakeInput(c, 3, 0), pcmBlock + pcmBlock / 2,
            ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START);
    // Room for less than one block.
    Convert(out, n + ".tiny_dest", stream, MakeInput(c, 1, 0), pcmBlock - 2,
            ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START);

    rc = acmStreamClose(stream, 0);
    out.push_back({n + ".close", {uint32_t(rc)}});
}

// Formats the stand-in and the reference must both refuse, and the result code they give.
inline void RunRefusals(std::vector<Result>& out) {
    const Codec ima = kCodecs[0];
    WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    struct Bad {
        const char* name;
        void (*spoil)(WAVEFORMATEX*);
    };
    const Bad bads[] = {
        {"ima_bits3", [](WAVEFORMATEX* f) { f->wBitsPerSample = 3; }},
        {"ima_channels0", [](WAVEFORMATEX* f) { f->nChannels = 0; }},
        {"unknown_tag", [](WAVEFORMATEX* f) { f->wFormatTag = 0x7777; }},
    };
    for (const Bad& bad : bads) {
        std::vector<uint8_t> fmt = MakeFormat(ima);
        auto* src = reinterpret_cast<WAVEFORMATEX*>(fmt.data());
        bad.spoil(src);
        HACMSTREAM stream = nullptr;
        MMRESULT rc = acmStreamOpen(&stream, nullptr, src, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
        out.push_back({std::string("refuse.open.") + bad.name, {uint32_t(rc)}});
        if (rc == MMSYSERR_NOERROR) acmStreamClose(stream, 0);
    }
    // PCM at another rate than the source: no conversion of rate.
    {
        std::vector<uint8_t> fmt = MakeFormat(ima);
        WAVEFORMATEX other = {WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
        HACMSTREAM stream = nullptr;
        MMRESULT rc = acmStreamOpen(&stream, nullptr, reinterpret_cast<WAVEFORMATEX*>(fmt.data()), &other,
                                    nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
        out.push_back({"refuse.open.rate_change", {uint32_t(rc)}});
        if (rc == MMSYSERR_NOERROR) acmStreamClose(stream, 0);
    }
    // A query open that succeeds hands back no stream.
    {
        std::vector<uint8_t> fmt = MakeFormat(ima);
        MMRESULT rc = acmStreamOpen(nullptr, nullptr, reinterpret_cast<WAVEFORMATEX*>(fmt.data()), &pcm,
                                    nullptr, 0, 0, ACM_STREAMOPENF_QUERY);
        out.push_back({"refuse.query_open", {uint32_t(rc)}});
    }
}

inline std::vector<Result> RunAll() {
    std::vector<Result> out;
    for (const Codec& c : kCodecs)
        RunCodec(out, c);
    RunRefusals(out);
    return out;
}

} // namespace acmcases
