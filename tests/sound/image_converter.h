// A sound converter opened on a memory image, for the converter tests.
#pragma once

#include "sound_test_support.h"

#include "core/file_layer.h"
#include "sound/sound_converter.h"

namespace soundtest {

// Opens a converter on a memory image; the stream is closed by the destructor.
struct ImageConverter {
    explicit ImageConverter(const std::string& image) : bytes(image) {
        stream = OpenMemoryStream(bytes.data(), uint32_t(bytes.size()));
        result = OpenSoundConverter(GetMemoryStreamFunctions(), StreamValue(stream), &converter);
    }
    ~ImageConverter() {
        if (result == 0) CloseSoundConverter(&converter);
        CloseMemoryStream(StreamValue(stream));
    }
    std::string Whole() {
        WAVEFORMATEX f;
        uint8_t* pcm = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(ConvertWholeSource(&converter, &f, &pcm, &size), 0);
        std::string out(reinterpret_cast<char*>(pcm), size);
        FreeTrackedMemory(pcm);
        return out;
    }
    std::string Read(uint32_t bytes) {
        std::string out(bytes, '\0');
        int n = ReadSoundConverter(&converter, out.data(), bytes);
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }
    std::string bytes;
    MemoryBlockStream* stream;
    SoundConverter converter;
    int result;
};

} // namespace soundtest
