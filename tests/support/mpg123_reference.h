// The reference the MP3 decodes are held to: libmpg123 on its own over the whole file, as 16-bit
// samples, and the largest difference between two runs of such samples.
#pragma once

#include <mpg123.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace mpg123ref {

// The samples' bytes, with the stream's rate and channel count where asked.
inline std::string DecodeWithMpg123(const void* mp3, size_t size, long* rate = nullptr,
                                    int* channels = nullptr) {
    mpg123_init();
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.);
    mpg123_format_none(h);
    for (long r : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(h, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(h);
    mpg123_feed(h, static_cast<const unsigned char*>(mp3), size);
    std::string out;
    unsigned char buffer[16384];
    for (;;) {
        size_t done = 0;
        int r = mpg123_read(h, buffer, sizeof buffer, &done);
        out.append(reinterpret_cast<char*>(buffer), done);
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
    }
    long formatRate = 0;
    int formatChannels = 0, encoding = 0;
    mpg123_getformat(h, &formatRate, &formatChannels, &encoding);
    if (rate) *rate = formatRate;
    if (channels) *channels = formatChannels;
    mpg123_delete(h);
    return out;
}

inline std::string DecodeWithMpg123(const std::string& mp3, long* rate = nullptr, int* channels = nullptr) {
    return DecodeWithMpg123(mp3.data(), mp3.size(), rate, channels);
}

inline std::vector<int16_t> Mpg123Samples(const std::vector<uint8_t>& mp3, long* rate = nullptr,
                                          int* channels = nullptr) {
    const std::string bytes = DecodeWithMpg123(mp3.data(), mp3.size(), rate, channels);
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The largest difference of two 16-bit samples at the same place, over the first `bytes` bytes
// (no further than the shorter of the two).
inline int MaxSampleDifference(const std::string& a, const std::string& b, size_t bytes = SIZE_MAX) {
    const size_t end = std::min({bytes, a.size(), b.size()});
    int worst = 0;
    for (size_t i = 0; i + 1 < end; i += 2) {
        int16_t x, y;
        std::memcpy(&x, a.data() + i, 2);
        std::memcpy(&y, b.data() + i, 2);
        worst = std::max(worst, std::abs(int(x) - int(y)));
    }
    return worst;
}

} // namespace mpg123ref
