// Demultiplexing and decoding of a media file over FFmpeg's libraries, with no DirectShow in it:
// the file's bytes come through a positioned read callback, the best video stream decodes to
// DIB-shaped RGB24 or RGB32 rows and the best audio stream to interleaved 16-bit PCM at the
// source's rate and channels. Times are in 100 ns units from the start of the file.
// One decoder is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ffmedia {

// Where the bytes come from. `read` copies up to `count` bytes from `position` into `buffer` and
// returns how many it copied (0 at the end of the data, -1 on a failure).
struct ByteSource {
    void* context = nullptr;
    int64_t (*read)(void* context, int64_t position, uint8_t* buffer, int64_t count) = nullptr;
    int64_t size = -1; // total bytes; -1 when unknown
};

struct VideoInfo {
    int width = 0, height = 0;
    int64_t frameDuration = 0; // 100 ns units; 0 when the stream does not say
};

struct AudioInfo {
    int sampleRate = 0, channels = 0; // the PCM is always 16-bit
};

enum class Stream { Video, Audio };

// One decoded unit: a whole picture, or one decoded audio frame's PCM.
struct DecodedUnit {
    Stream stream = Stream::Video;
    int64_t start = 0, stop = 0; // 100 ns units from the start of the file
    std::vector<uint8_t> data;
};

enum class ReadResult { Unit, End, Failed };

class MediaDecoder {
  public:
    // Probes the data and opens the best video and audio streams; a stream is kept only when its
    // first frame decodes. Null (with a line in `why` when given) when the data holds neither.
    static std::unique_ptr<MediaDecoder> Open(const ByteSource& source, const char** why = nullptr);
    ~MediaDecoder();
    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    bool HasVideo() const;
    bool HasAudio() const;
    VideoInfo Video() const;
    AudioInfo Audio() const;
    int64_t Duration() const; // 100 ns units; 0 when unknown
    // The name of FFmpeg's demultiplexer that took the data ("mp3" for MPEG audio of any layer).
    const char* ContainerName() const;

    // Pictures come out `bitsPerPixel` 24 or 32 (byte order blue, green, red[, 255]), rows padded
    // to four bytes, bottom row first when `bottomUp`. Takes effect for the next picture.
    bool SetVideoFormat(int bitsPerPixel, bool bottomUp);
    static int64_t RowBytes(int width, int bitsPerPixel) {
        return (int64_t(width) * bitsPerPixel / 8 + 3) & ~3LL;
    }

    // The next decoded unit of either stream, in the file's order. End after the last one.
    ReadResult ReadNext(DecodedUnit* out);

    // Continues from `time` (100 ns units): pictures ending before it are dropped and audio is
    // cut to start there. False when the data cannot seek; the decoder then stays where it was.
    bool Seek(int64_t time);

    // Hides FFmpeg's own messages (called by Open; harmless to call again).
    static void QuietLibraryLog();

    struct State;

  private:
    explicit MediaDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

} // namespace ffmedia
