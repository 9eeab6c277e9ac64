// Sound converter: decodes one encoded source, read through StreamFunctions, into PCM that callers
// read in byte counts of their choice and seek by sample.
#pragma once

#include <cstdint>

#include <vorbis/vorbisfile.h>

#include "core/file_layer.h"
#include "platform/mmreg.h"

enum SoundConverterMethod : int32_t {
    ConverterMethod_WavePcm = 0,
    ConverterMethod_Acm = 1,
    ConverterMethod_Vorbis = 2,
    ConverterMethod_DecodedPcm = 3,
};

struct VorbisSourceState {
    int32_t opened;
    OggVorbis_File file;
    int32_t wordSize;
    // Movie audio: the source is read 65,536 bytes at a time and served from here.
    uint8_t* readAhead;
    uint32_t aheadBytes;
    uint32_t aheadUsed;
    // Set once a damaged stretch of the stream has been logged; cleared by the next decoded data.
    int32_t inDamage;
};

// Compressed data converted through an ACM stream; the spare stream stays at the start of the data
// for backward seeks.
struct AcmSourceState {
    uint8_t* sourceFormat;
    void* mainStream;
    void* spareStream;
    uint8_t* sourceBuffer;
    uint32_t sourceSize;
    uint32_t sourcePosition;
    int32_t totalSamples; // MP3: counted at open; WAVE: -1
};

struct DecodedPcmState {
    uint8_t* block;
    uint32_t capacity;
    uint32_t size;
    uint32_t readOffset;
};

struct SoundConverter {
    int32_t open;
    int32_t endFlag;
    int32_t method;
    StreamFunctions source;
    StreamValue stream;
    uint32_t fmtOffset, fmtSize;
    uint32_t dataOffset, dataSize;
    WAVEFORMATEX format;
    VorbisSourceState vorbis;
    AcmSourceState acm;
    DecodedPcmState pcm;
    uint8_t* outBuffer;
    uint32_t outSize;
    uint32_t validBytes;
    uint32_t readPosition;
    uint32_t decodedPosition;
    int32_t movieAudio;
};

// Set while the movie player loads a movie's audio track; copied by every converter at open.
extern int32_t MovieAudioFlag;
// Bytes per decoded Vorbis sample (2 after sound start-up).
extern int32_t VorbisWordSize;

int OpenSoundConverter(const StreamFunctions* source, StreamValue stream, SoundConverter* converter);
int ReadSoundConverter(SoundConverter* converter, void* buffer, uint32_t bytes);
int SeekSoundConverter(SoundConverter* converter, uint32_t sample);
int CloseSoundConverter(SoundConverter* converter);
int GetConverterFormat(const SoundConverter* converter, WAVEFORMATEX* out);
uint32_t GetConverterPcmBytes(SoundConverter* converter);
// A new tracked block holding the whole PCM of the source.
int ConvertWholeSource(SoundConverter* converter, WAVEFORMATEX* format, uint8_t** pcm, uint32_t* size);

// The decoding methods, tried in this order by OpenSoundConverter.
int OpenWavePcmSource(SoundConverter* converter);
int OpenWaveAcmSource(SoundConverter* converter);
int OpenVorbisSource(SoundConverter* converter);
int OpenMp3AcmSource(SoundConverter* converter);
int ConvertMp3ToPcm(SoundConverter* converter);

int ConvertAcmChunk(SoundConverter* converter);
// A chunk converted straight into `dest` (room for one output buffer); its size, -1 at the end.
int ConvertAcmChunkInto(SoundConverter* converter, uint8_t* dest);
int SeekAcmSample(SoundConverter* converter, uint32_t sample);
int CloseAcmSource(SoundConverter* converter);
uint32_t GetAcmPcmBytes(SoundConverter* converter);

int ReadVorbisChunk(SoundConverter* converter);
// A chunk decoded straight into `dest` (room for one chunk); its size, -1 at the end.
int ReadVorbisChunkInto(SoundConverter* converter, uint8_t* dest);
constexpr uint32_t kVorbisChunkBytes = 4096;
int SeekVorbisSample(SoundConverter* converter, uint32_t sample);
int CloseVorbisSource(SoundConverter* converter);
uint32_t GetVorbisPcmBytes(SoundConverter* converter);
// Decodes a whole Ogg Vorbis file image held in memory in several parts at once, one thread each,
// giving exactly the PCM a one-pass read gives. -1 (nothing allocated, the converter untouched)
// when the tune is short, the machine has one processor, or the file is chained, damaged or not one
// plain stream of pages: the caller then decodes it in one pass.
int DecodeVorbisImageInParts(const void* image, uint32_t size, SoundConverter* converter,
                             WAVEFORMATEX* format, uint8_t** pcm, uint32_t* pcmSize);
// The same decode in steps, so that it can be left running while the caller goes on. The image
// must stay until the decode is finished or dropped; the converter is not used after the
// preparation, which gives null where DecodeVorbisImageInParts gives -1.
struct VorbisPartsDecode;
VorbisPartsDecode* PrepareVorbisPartsDecode(const void* image, uint32_t size, SoundConverter* converter);
// Leaves the decode running on a thread of its own at the lowest priority, into `dest` (room for the
// whole PCM) or, when that is null, into a block of its own: 0, or -1 when no block can be had.
int StartVorbisPartsDecode(VorbisPartsDecode* decode, uint8_t* dest);
// Ends the decode, the caller and more threads taking over what has not been decoded yet: as
// DecodeVorbisImageInParts (-1 when a part came out short or damaged, nothing kept; also for a
// null decode), `pcm` being `dest` when one was given.
int FinishVorbisPartsDecode(VorbisPartsDecode* decode, WAVEFORMATEX* format, uint8_t** pcm,
                            uint32_t* pcmSize);
// Stops the decode after the reads under way and forgets it.
void DropVorbisPartsDecode(VorbisPartsDecode* decode);
