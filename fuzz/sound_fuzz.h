// Shared pieces of the sound fuzz targets: a converter reading the input through a memory stream,
// set up as OpenSoundConverter sets one up before it tries the decoding methods, and the output
// buffer it adds once a method has accepted the source.
#pragma once

#include "core/file_layer.h"
#include "core/tracked_memory.h"
#include "sound/sound_converter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The stream is closed when the converter goes out of scope.
class MemoryConverter {
  public:
    MemoryConverter(const uint8_t* data, size_t size) : stream_(OpenMemoryStream(data, uint32_t(size))) {
        std::memset(&c, 0, sizeof c);
        if (!stream_) return;
        c.source = *GetMemoryStreamFunctions();
        c.stream = StreamValue(stream_);
    }
    ~MemoryConverter() {
        if (stream_) CloseMemoryStream(StreamValue(stream_));
    }
    MemoryConverter(const MemoryConverter&) = delete;
    MemoryConverter& operator=(const MemoryConverter&) = delete;
    // False when no stream could be made over the input.
    bool HasStream() const { return stream_ != nullptr; }

    SoundConverter c;

  private:
    MemoryBlockStream* stream_;
};

// Gives the accepted source its output buffer and marks the converter open; false without a
// buffer, or when the method asks for more than `limit` bytes (damaged data may ask for a lot).
inline bool AddOutputBuffer(SoundConverter* c, uint32_t limit = UINT32_MAX) {
    c->outBuffer =
        c->outSize <= limit ? static_cast<uint8_t*>(AllocTrackedMemory(c->outSize, "", 0)) : nullptr;
    if (!c->outBuffer) return false;
    c->open = 1;
    return true;
}
