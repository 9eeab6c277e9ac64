// MPEG audio layers I-III over libmpg123, fed one whole frame at a time.
#include "platform/acm_codecs.h"

#include <mpg123.h>

#include <cstring>
#include <mutex>

namespace acmcodec {
namespace {

const uint16_t kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2 layers II, III
};
const uint32_t kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

void InitialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

} // namespace

bool ReadMpegHeader(const uint8_t* b, MpegHeader* h) {
    if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0) return false;
    uint32_t version = (b[1] & 0x08) ? 0 : 1;
    uint32_t layerBits = (b[1] >> 1) & 3;
    uint32_t bitrateIndex = b[2] >> 4, rateIndex = (b[2] >> 2) & 3, padding = (b[2] >> 1) & 1;
    if (layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
    uint32_t layer = 3 - layerBits; // 0 layer I, 1 layer II, 2 layer III
    uint32_t row = version == 0 ? layer : (layer == 0 ? 3 : 4);
    uint32_t bitrate = kBitrates[row][bitrateIndex];
    uint32_t rate = kRates[version][rateIndex];
    if (layer == 0) {
        h->frameBytes = (12000 * bitrate / rate + padding) * 4;
        h->samplesPerFrame = 384;
    } else if (layer == 2 && version == 1) {
        h->frameBytes = 72000 * bitrate / rate + padding;
        h->samplesPerFrame = 576;
    } else {
        h->frameBytes = 144000 * bitrate / rate + padding;
        h->samplesPerFrame = 1152;
    }
    h->sampleRate = rate;
    h->channels = (b[3] & 0xC0) == 0xC0 ? 1 : 2;
    return true;
}

MpegDecoder::~MpegDecoder() {
    if (handle_) mpg123_delete(static_cast<mpg123_handle*>(handle_));
}

bool MpegDecoder::Open(uint32_t sampleRate, uint32_t channels) {
    InitialiseLibrary();
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (!h) return false;
    // Every frame decodes to its full length: no gapless trimming, and an encoder's information
    // frame is decoded as the frame it is, so the sample count is frames x samples per frame. Frames
    // come whole, so each is decoded without waiting for the next header.
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME | MPG123_NO_READAHEAD, 0.);
    if (mpg123_format_none(h) != MPG123_OK ||
        mpg123_format(h, long(sampleRate), channels == 1 ? MPG123_MONO : MPG123_STEREO,
                      MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_open_feed(h) != MPG123_OK) {
        mpg123_delete(h);
        return false;
    }
    handle_ = h;
    return true;
}

int32_t MpegDecoder::DecodeFrame(const uint8_t* frame, uint32_t bytes, uint8_t* out, uint32_t room) {
    auto* h = static_cast<mpg123_handle*>(handle_);
    if (!h || mpg123_feed(h, frame, bytes) != MPG123_OK) return -1;
    uint32_t written = 0;
    for (;;) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t got = 0;
        int result = mpg123_decode_frame(h, &number, &audio, &got);
        if (result == MPG123_NEED_MORE) break;
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT) return -1;
        if (got > room - written) return -1;
        if (got) std::memcpy(out + written, audio, got);
        written += uint32_t(got);
    }
    return int32_t(written);
}

} // namespace acmcodec
