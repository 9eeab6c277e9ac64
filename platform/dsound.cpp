// DirectSound over SDL2 audio: buffers own (or share) their sample memory and one mixer,
// run by SDL's audio callback or by a test on a manual clock, mixes every playing buffer.
#include "platform/dsound.h"
#include "platform/audio_messages.h"
#include "platform/stand_ins.h"
#include "platform/com_object.h"
#include "platform/testing_sound.h"
#include "platform/win32_kernel_object.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Declared ahead so Mixer can keep its list of buffer pointers before the class body exists.
class SoundBuffer;

// Sample memory of a buffer and its duplicates. Zero-filled lazily by the system, so a large
// buffer costs nothing until it is written.
class SampleMemory {
  public:
    // The primary buffer uses this empty form: no bytes, size 0 and ok() false.
    SampleMemory() = default;
    // Asks calloc for at least one byte, because calloc(0) may return null, which ok() would read
    // as failure; length_ stays at the requested size, so a 0-byte request still reports size 0.
    SampleMemory(size_t size, uint8_t silence)
        : bytes_(static_cast<uint8_t*>(std::calloc(size ? size : 1, 1))) {
        if (!bytes_) return;
        length_ = size;
        // 8-bit PCM is unsigned with silence at 0x80, so CreateSoundBuffer passes 0x80 for 8-bit
        // formats. 16-bit silence is 0 and keeps the calloc zeros.
        if (silence) std::memset(bytes_, silence, size);
    }
    ~SampleMemory() { std::free(bytes_); }
    // Copying is blocked so each allocation is freed exactly once. Duplicated buffers share one
    // instance through shared_ptr instead.
    SampleMemory(const SampleMemory&) = delete;
    SampleMemory& operator=(const SampleMemory&) = delete;
    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return length_; }
    bool ok() const { return bytes_ != nullptr; }

  private:
    uint8_t* bytes_ = nullptr;
    size_t length_ = 0;
};

// Shared by every SoundBuffer, every DirectSound object, SDL's audio thread and the test hooks;
// the mixing path and the setters coordinate through mutex.
struct Mixer {
    std::recursive_mutex mutex;
    // Not owning: a buffer is added by DirectSound::Register and removed in its own
    // OnFinalRelease. Primary buffers are never added, so they are never mixed.
    std::vector<SoundBuffer*> buffers; // live secondary buffers
    // Set by a successful Initialize and cleared by CloseDevice; while set, any other Initialize
    // fails with DSERR_NODRIVER.
    bool open = false;
    // With manual set no SDL device is opened, and mixing happens only when TestRunSoundMixer
    // calls MixFrames.
    bool manual = false;
    // Output rate and channel count that MixFrames produces. They come from SDL's obtained spec,
    // or from nextRate and nextChannels in manual mode.
    int rate = 44100;
    int channels = 2;
    SDL_AudioDeviceID device = 0;
    // When set, MixFrames appends each mixed block to captured after clamping, so the samples
    // match what went to the device.
    bool capture = false;
    std::vector<int16_t> captured;
    // Float accumulator that MixFrames reuses on every call, so a steady block size does not
    // reallocate.
    std::vector<float> scratch;
    // test settings
    bool nextManual = false;
    int nextRate = 44100;
    int nextChannels = 2;
    bool noDevice = false;
    // capsFlags 0 means GetCaps reports its built-in flag set; TestSetSoundCaps keeps the rate
    // pair consistent with this.
    DWORD capsFlags = 0;
    DWORD capsMinRate = DSBFREQUENCY_MIN;
    DWORD capsMaxRate = DSBFREQUENCY_MAX;
};

// The mixer is built on first use and never deleted, so no destructor tears it down at exit while
// SDL's callback or a late release may still reach it.
Mixer& TheMixer() {
    static Mixer* mixer = new Mixer;
    return *mixer;
}

// Converts hundredths of a decibel to linear amplitude as 10^(h/2000). For example, -600 gives
// 10^-0.3 ≈ 0.501, -2000 gives 0.1, DSBVOLUME_MIN or lower gives 0, and anything at or above 0
// gives 1.
double DecibelsToGain(LONG hundredths) {
    if (hundredths <= DSBVOLUME_MIN) return 0.0;
    if (hundredths >= 0) return 1.0;
    return std::pow(10.0, hundredths / 2000.0);
}

class SoundBuffer final : public ComObject<IDirectSoundBuffer, &IID_IDirectSoundBuffer> {
  public:
    SoundBuffer(bool primary, DWORD flags, const WAVEFORMATEX& format, std::shared_ptr<SampleMemory> data)
        : primary_(primary), flags_(flags), format_(format), data_(std::move(data)) {}

    // Removal happens under the mixer lock, so the audio callback cannot be in MixInto for this
    // buffer while it leaves the list.
    void OnFinalRelease() override {
        if (primary_) return;
        Mixer& m = TheMixer();
        std::lock_guard<std::recursive_mutex> lock(m.mutex);
        m.buffers.erase(std::remove(m.buffers.begin(), m.buffers.end(), this), m.buffers.end());
    }

    HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS caps) override {
        if (!caps || caps->dwSize < sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
        caps->dwFlags = flags_;
        caps->dwBufferBytes = primary_ ? 0 : DWORD(data_->size());
        caps->dwUnlockTransferRate = 0;
        caps->dwPlayCpuOverhead = 0;
        return DS_OK;
    }

    // The play cursor is the integer frame of the 32.32 position times the block size. For
    // example, frame 1000 with nBlockAlign 4 gives byte 1000*4 = 4000. A value at or past the end
    // reads as 0.
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) override {
        if (primary_) {
            if (playCursor) *playCursor = 0;
            if (writeCursor) *writeCursor = 0;
            return DS_OK;
        }
        Mixer& m = TheMixer();
        std::lock_guard<std::recursive_mutex> lock(m.mutex);
        DWORD block = format_.nBlockAlign;
        DWORD size = DWORD(data_->size());
        DWORD play = DWORD(position_ >> 32) * block;
        if (play >= size) play = 0;
        if (playCursor) *playCursor = play;
        if (writeCursor) {
            // The mixer reads ahead by about 10 ms.
            DWORD ahead = playing_ ? (format_.nSamplesPerSec / 100) * block : 0;
            *writeCursor = size ? (play + ahead) % size : 0;
        }
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated,
                                        LPDWORD sizeWritten) override {
        // The needed size is written before any check, so a null format with sizeWritten works as
        // a size query and returns DS_OK.
        if (sizeWritten) *sizeWritten = sizeof(WAVEFORMATEX);
        if (!format) return sizeWritten ? DS_OK : DSERR_INVALIDPARAM;
        if (sizeAllocated < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
        *format = format_;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE GetVolume(LPLONG volume) override {
        if (!volume) return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        *volume = volume_;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPan(LPLONG pan) override {
        if (!pan) return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
        *pan = pan_;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD frequency) override {
        if (!frequency) return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        *frequency = frequency_ ? frequency_ : format_.nSamplesPerSec;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override {
        if (!status) return DSERR_INVALIDPARAM;
        Mixer& m = TheMixer();
        std::lock_guard<std::recursive_mutex> lock(m.mutex);
        *status = (playing_ ? DSBSTATUS_PLAYING : 0) | (playing_ && looping_ ? DSBSTATUS_LOOPING : 0);
        return DS_OK;
    }

    // Returns pointers straight into the sample memory, which may wrap past the end. For example,
    // size 1000, offset 900 and 300 bytes give 100 bytes at 900 plus 200 at offset 0. A wrap
    // without ptr2 is rejected.
    HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* ptr1, LPDWORD bytes1, LPVOID* ptr2,
                                   LPDWORD bytes2, DWORD flags) override {
        if (primary_ || !ptr1 || !bytes1) return DSERR_INVALIDPARAM;
        DWORD size = DWORD(data_->size());
        // The offset argument is replaced by the write cursor, so the caller's value is ignored.
        if (flags & DSBLOCK_FROMWRITECURSOR) GetCurrentPosition(nullptr, &offset);
        if (flags & DSBLOCK_ENTIREBUFFER) {
            offset = 0;
            bytes = size;
        }
        // bytes may equal size, but the later first/second split keeps both parts inside the
        // memory.
        if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
        DWORD first = std::min(bytes, size - offset);
        DWORD second = bytes - first;
        if (second && !ptr2) return DSERR_INVALIDPARAM;
        *ptr1 = data_->data() + offset;
        *bytes1 = first;
        if (ptr2) *ptr2 = second ? data_->data() : nullptr;
        if (bytes2) *bytes2 = second;
        return DS_OK;
    }

    // The reserved and priority arguments are ignored. The position is not reset, so Play after
    // Stop resumes where mixing left off; only a non-looping buffer reaching its end rewinds to 0.
    HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD, DWORD flags) override {
        if (primary_) return DS_OK;
        Mixer& m = TheMixer();
        std::lock_guard<std::recursive_mutex> lock(m.mutex);
        playing_ = true;
        looping_ = (flags & DSBPLAY_LOOPING) != 0;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) override {
        if (primary_) return DSERR_INVALIDCALL;
        if (position >= data_->size()) return DSERR_INVALIDPARAM;
        Mixer& m = TheMixer();
        std::lock_guard<std::recursive_mutex> lock(m.mutex);
        // Rounds down to a whole frame and clears the fraction. For example, 1003 with a 4-byte
        // block gives frame 250, and the cursor then reads 1000.
        position_ = uint64_t(position / format_.nBlockAlign) << 32;
        return DS_OK;
    }

    // Stores the format only for GetFormat to return; MixFrames keeps using the mixer's rate and
    // channels. Unlike DirectSoundPlaysPcm, this does not check the rate or block sizes.
    HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX format) override {
        if (!primary_) return DSERR_INVALIDCALL;
        if (!format || format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels < 1 ||
            format->nChannels > 2 || (format->wBitsPerSample != 8 && format->wBitsPerSample != 16))
            return DSERR_BADFORMAT;
        format_ = *format;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override {
        if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        // The lock is taken because MixInto reads volume_ on the audio thread; the same holds for
        // pan_, frequency_ and playing_ in the setters below.
        std::lock_guard<std::recursive_mutex> lock(TheMixer().mutex);
        volume_ = volume;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPan(LONG pan) override {
        if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> lock(TheMixer().mutex);
        pan_ = pan;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFrequency(DWORD frequency) override {
        if (!(flags_ & DSBCAPS_CTRLFREQUENCY) || primary_) return DSERR_CONTROLUNAVAIL;
        if (frequency != DSBFREQUENCY_ORIGINAL &&
            (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> lock(TheMixer().mutex);
        // Storing DSBFREQUENCY_ORIGINAL (0) makes MixInto and GetFrequency fall back to
        // nSamplesPerSec.
        frequency_ = frequency;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE Stop() override {
        std::lock_guard<std::recursive_mutex> lock(TheMixer().mutex);
        playing_ = false;
        return DS_OK;
    }
    // Lock hands out direct pointers, so written data is already in place and Unlock has nothing
    // to copy.
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DS_OK; }
    HRESULT STDMETHODCALLTYPE Restore() override { return DS_OK; }

    // The copy shares the sample memory, so writes through either buffer are heard in both. It
    // takes volume, pan and frequency, but starts stopped at position 0 with no looping.
    SoundBuffer* Duplicate() {
        auto* dup = new SoundBuffer(false, flags_, format_, data_);
        dup->volume_ = volume_;
        dup->pan_ = pan_;
        dup->frequency_ = frequency_;
        return dup;
    }

    bool IsPrimary() const { return primary_; }
    bool IsPlaying() const { return playing_; }

    // Adds this buffer's next `frames` output frames into acc (interleaved floats). Mixer lock held.
    void MixInto(float* acc, int frames, int outRate, int outChannels) {
        if (!playing_) return;
        const uint8_t* bytes = data_->data();
        const int ch = format_.nChannels, bits = format_.wBitsPerSample;
        // Trailing bytes short of a whole block are never played. For example, 1001 bytes with
        // 4-byte blocks give 250 frames.
        const uint64_t total = data_->size() / format_.nBlockAlign;
        if (total == 0) {
            playing_ = false;
            return;
        }
        const DWORD rate = frequency_ ? frequency_ : format_.nSamplesPerSec;
        // Source frames advanced per output frame, in 32.32 fixed point. For example, a 22050 Hz
        // buffer into 44100 Hz output gives 0x80000000, half a source frame each step.
        const uint64_t step = (uint64_t(rate) << 32) / uint64_t(outRate);
        const double gain = DecibelsToGain(volume_);
        // Positive pan attenuates only the left side and negative pan only the right. For example,
        // pan 2000 scales left by 0.1 and leaves right at full gain.
        const double left = gain * (pan_ > 0 ? DecibelsToGain(-pan_) : 1.0);
        const double right = gain * (pan_ < 0 ? DecibelsToGain(pan_) : 1.0);
        // 16-bit samples are read with memcpy because a frame offset need not be aligned. 8-bit
        // samples are recentred and scaled to the 16-bit range, so 0x80 becomes 0 and 0xFF becomes
        // 32512.
        auto sample = [&](uint64_t frame, int c) -> double {
            if (bits == 16) {
                int16_t v;
                std::memcpy(&v, bytes + (frame * ch + c) * 2, 2);
                return v;
            }
            return (int(bytes[frame * ch + c]) - 128) * 256.0;
        };
        for (int i = 0; i < frames; ++i) {
            uint64_t frame = position_ >> 32;
            // A non-looping buffer stops and rewinds here, leaving the rest of this block
            // untouched. A looping one wraps but keeps the fraction: with 100 frames, position
            // 101.25 becomes 1.25.
            if (frame >= total) {
                if (!looping_) {
                    playing_ = false;
                    position_ = 0;
                    return;
                }
                position_ %= total << 32;
                frame = position_ >> 32;
            }
            double frac = double(position_ & 0xffffffffu) / 4294967296.0;
            uint64_t next = frame + 1;
            // On the last frame, a non-looping buffer holds its value instead of blending toward
            // frame 0; a looping one interpolates into the first frame.
            bool haveNext = next < total || looping_;
            if (next >= total) next = 0;
            double l, r;
            // Always produces a left and right value; a mono source feeds channel 0 to both.
            for (int c = 0; c < 2; ++c) {
                int srcC = ch == 1 ? 0 : c;
                double a = sample(frame, srcC);
                double v = (frac > 0 && haveNext) ? a + (sample(next, srcC) - a) * frac : a;
                (c == 0 ? l : r) = v;
            }
            // Stereo output applies the pan-adjusted gains. Mono output averages a stereo source
            // and applies only the volume gain, so pan has no effect.
            if (outChannels == 2) {
                acc[i * 2] += float(l * left);
                acc[i * 2 + 1] += float(r * right);
            } else {
                acc[i] += float((ch == 1 ? l : (l + r) * 0.5) * gain);
            }
            position_ += step;
        }
    }

  private:
    bool primary_;
    DWORD flags_;
    WAVEFORMATEX format_;
    std::shared_ptr<SampleMemory> data_;
    bool playing_ = false;
    bool looping_ = false;
    uint64_t position_ = 0; // frames in 32.32 fixed point
    // 0 means use format_.nSamplesPerSec. Otherwise it lies in DSBFREQUENCY_MIN..MAX, as enforced
    // by SetFrequency.
    DWORD frequency_ = 0;
    // Hundredths of a decibel, from DSBVOLUME_MIN to 0, turned into gain by DecibelsToGain on each
    // mix.
    LONG volume_ = 0;
    LONG pan_ = 0;
};

// Mixes `frames` frames of every playing buffer into out (mixer lock held).
void MixFrames(Mixer& m, int16_t* out, int frames) {
    size_t n = size_t(frames) * m.channels;
    // The accumulator is reset to silence each call, because MixInto only adds into it.
    m.scratch.assign(n, 0.0f);
    for (SoundBuffer* b : m.buffers)
        b->MixInto(m.scratch.data(), frames, m.rate, m.channels);
    for (size_t i = 0; i < n; ++i) {
        // Rounds to nearest before clamping, so the sum of several loud buffers saturates instead
        // of wrapping. For example, 40000.4 becomes 32767 and -1.6 becomes -2.
        float v = std::nearbyint(m.scratch[i]);
        out[i] = int16_t(std::clamp(v, -32768.0f, 32767.0f));
    }
    if (m.capture) m.captured.insert(m.captured.end(), out, out + n);
}

void SDLCALL AudioCallback(void*, Uint8* stream, int len) {
    Mixer& m = TheMixer();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    // len is in bytes. With stereo 16-bit output, 4096 bytes are 4096/(2*2) = 1024 frames. The
    // lock keeps API calls from changing buffers mid-mix.
    MixFrames(m, reinterpret_cast<int16_t*>(stream), len / int(sizeof(int16_t) * m.channels));
}

bool ValidPcm(const WAVEFORMATEX* f) {
    return f && DirectSoundPlaysPcm(*f);
}

class DirectSound final : public ComObject<IDirectSound, &IID_IDirectSound> {
  public:
    // Only the object whose Initialize succeeded closes the device, because the mixer's open flag
    // lets just one be initialised at a time.
    void OnFinalRelease() override {
        if (initialised_) CloseDevice();
    }

    HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer,
                                                LPUNKNOWN outer) override {
        if (!buffer) return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        if (!initialised_) return DSERR_UNINITIALIZED;
        // dwSize must be at least 36, and aggregation through outer is refused.
        if (outer || !desc || desc->dwSize < 36) return DSERR_INVALIDPARAM;
        // When PlatformCallFails reports true for this name, creation fails before anything is
        // allocated.
        if (PlatformCallFails("CreateSoundBuffer")) return DSERR_OUTOFMEMORY;
        // A primary buffer gets a fixed format, no sample memory and no registration, so it is
        // never mixed. It also ignores SetFrequency and position changes.
        if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
            // Fields in order: PCM, 2 channels, 22050 Hz, 88200 bytes per second (22050*4), 4-byte
            // blocks, 16 bits and cbSize 0.
            WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
            *buffer = new SoundBuffer(true, desc->dwFlags, f, std::make_shared<SampleMemory>());
            return DS_OK;
        }
        if (!ValidPcm(desc->lpwfxFormat)) return DSERR_BADFORMAT;
        if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
        auto data = std::make_shared<SampleMemory>(desc->dwBufferBytes,
                                                   desc->lpwfxFormat->wBitsPerSample == 8 ? 0x80 : 0);
        if (!data->ok()) return DSERR_OUTOFMEMORY;
        auto* b = new SoundBuffer(false, desc->dwFlags, *desc->lpwfxFormat, std::move(data));
        // Registered before returning, so the buffer is in the mix list once Play is called.
        Register(b);
        *buffer = b;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS caps) override {
        // The size check comes before the initialisation check, so an undersized struct reports
        // DSERR_INVALIDPARAM even on an uninitialised object.
        if (!caps || caps->dwSize < sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
        if (!initialised_) return DSERR_UNINITIALIZED;
        Mixer& m = TheMixer();
        DWORD size = caps->dwSize;
        // Every field is cleared except dwSize, so all hardware mixing and memory counts read 0.
        std::memset(caps, 0, sizeof(DSCAPS));
        caps->dwSize = size;
        caps->dwFlags = m.capsFlags ? m.capsFlags
                                    : (DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT |
                                       DSCAPS_PRIMARY16BIT | DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO |
                                       DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT);
        caps->dwMinSecondarySampleRate = m.capsMinRate;
        caps->dwMaxSecondarySampleRate = m.capsMaxRate;
        caps->dwPrimaryBuffers = 1;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                                   LPDIRECTSOUNDBUFFER* duplicate) override {
        if (!duplicate) return DSERR_INVALIDPARAM;
        *duplicate = nullptr;
        if (!initialised_) return DSERR_UNINITIALIZED;
        // The dynamic_cast rejects any buffer interface not made by this layer, as well as a null
        // original.
        auto* src = dynamic_cast<SoundBuffer*>(original);
        if (!src || src->IsPrimary()) return DSERR_INVALIDCALL;
        if (PlatformCallFails("DuplicateSoundBuffer")) return DSERR_OUTOFMEMORY;
        SoundBuffer* dup = src->Duplicate();
        Register(dup);
        *duplicate = dup;
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD level) override {
        if (!initialised_) return DSERR_UNINITIALIZED;
        // The window handle is ignored; any level from DSSCL_NORMAL to DSSCL_WRITEPRIMARY is
        // accepted.
        return level >= DSSCL_NORMAL && level <= DSSCL_WRITEPRIMARY ? DS_OK : DSERR_INVALIDPARAM;
    }
    HRESULT STDMETHODCALLTYPE Compact() override { return initialised_ ? DS_OK : DSERR_UNINITIALIZED; }
    HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD config) override {
        if (!config) return DSERR_INVALIDPARAM;
        *config = 4; // stereo
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD) override { return DS_OK; }

    // The device GUID is ignored. In manual mode no SDL call is made, and the rate and channels
    // come from the test settings.
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override {
        if (initialised_) return DSERR_ALREADYINITIALIZED;
        Mixer& m = TheMixer();
        std::lock_guard<std::recursive_mutex> lock(m.mutex);
        if (m.noDevice || m.open || PlatformCallFails("DirectSoundInitialize")) return DSERR_NODRIVER;
        m.manual = m.nextManual;
        if (m.manual) {
            m.rate = m.nextRate;
            m.channels = m.nextChannels;
        } else {
            if (!StartAudioSystem()) {
                NoteSoundDeviceFailure(SDL_GetError());
                return DSERR_NODRIVER;
            }
            SDL_AudioSpec want{}, have{};
            want.freq = 44100;
            want.format = AUDIO_S16SYS;
            want.channels = 2;
            want.samples = 1024;
            want.callback = AudioCallback;
            // With allowed_changes 0, SDL converts to the requested signed 16-bit format. This
            // matters because MixFrames writes int16_t samples.
            m.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (m.device == 0) {
                NoteSoundDeviceFailure(SDL_GetError());
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
                return DSERR_NODRIVER;
            }
            m.rate = have.freq;
            m.channels = have.channels;
            // Unpausing starts SDL's callbacks, so mixing begins right away.
            SDL_PauseAudioDevice(m.device, 0);
        }
        m.open = true;
        initialised_ = true;
        return DS_OK;
    }

  private:
    void Register(SoundBuffer* b) {
        Mixer& m = TheMixer();
        std::lock_guard<std::recursive_mutex> lock(m.mutex);
        m.buffers.push_back(b);
    }

    // The device is taken and cleared under the lock but closed outside it. SDL_CloseAudioDevice
    // waits for a running callback, and that callback needs this mutex. In manual mode device is 0
    // and only open is cleared.
    void CloseDevice() {
        Mixer& m = TheMixer();
        SDL_AudioDeviceID device;
        {
            std::lock_guard<std::recursive_mutex> lock(m.mutex);
            device = m.device;
            m.device = 0;
            m.open = false;
        }
        if (device) {
            SDL_CloseAudioDevice(device);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }

    bool initialised_ = false;
};

// The object is not initialised here, so the caller must call Initialize; until then most methods
// return DSERR_UNINITIALIZED.
HRESULT CreateDirectSound(REFIID riid, void** ppv) {
    auto* ds = new DirectSound;
    HRESULT hr = ds->QueryInterface(riid, ppv);
    ds->Release();
    return hr;
}

} // namespace

// For example, 22050 Hz stereo 16-bit must give nBlockAlign 2*16/8 = 4 and nAvgBytesPerSec 22050*4
// = 88200.
bool DirectSoundPlaysPcm(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f.nChannels < 1 || f.nChannels > 2) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
    if (f.nSamplesPerSec < DSBFREQUENCY_MIN || f.nSamplesPerSec > DSBFREQUENCY_MAX) return false;
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
    return f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

void RegisterDirectSoundStandIn() {
    RegisterComClass(CLSID_DirectSound, CreateDirectSound);
    RegisterModuleExport("DSOUND.DLL", "DirectSoundEnumerateA",
                         reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&DirectSoundEnumerateA)));
}

// If the callback returns FALSE for the first entry, enumeration stops. Both entries pass a null
// GUID. The second uses SDL's current driver name, or "sdl" when none is active.
HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
    if (!callback) return DSERR_INVALIDPARAM;
    if (!callback(nullptr, "Primary Sound Driver", "", context)) return DS_OK;
    const char* driver = SDL_GetCurrentAudioDriver();
    callback(nullptr, "SDL audio output", driver ? driver : "sdl", context);
    return DS_OK;
}

HRESULT WINAPI DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* ds, LPUNKNOWN outer) {
    if (!ds || outer) return DSERR_INVALIDPARAM;
    *ds = nullptr;
    auto* obj = new DirectSound;
    HRESULT hr = obj->Initialize(device);
    if (FAILED(hr)) {
        obj->Release();
        return hr;
    }
    *ds = obj;
    return DS_OK;
}

void TestUseManualSoundMixer(int rate, int channels) {
    Mixer& m = TheMixer();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    m.nextManual = true;
    m.nextRate = rate;
    // Any channel count other than 1 becomes 2. The settings take effect at the next Initialize.
    m.nextChannels = channels == 1 ? 1 : 2;
}

void TestUseRealSoundDevice() {
    Mixer& m = TheMixer();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    m.nextManual = false;
}

void TestSetNoSoundDevice(bool none) {
    Mixer& m = TheMixer();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    // While set, every Initialize fails with DSERR_NODRIVER.
    m.noDevice = none;
}

void TestSetSoundCaps(DWORD flags, DWORD minRate, DWORD maxRate) {
    Mixer& m = TheMixer();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    m.capsFlags = flags;
    // Flags of 0 restore the default flag set and the full DSBFREQUENCY range, ignoring the given
    // rates.
    m.capsMinRate = flags ? minRate : DSBFREQUENCY_MIN;
    m.capsMaxRate = flags ? maxRate : DSBFREQUENCY_MAX;
}

std::vector<int16_t> TestRunSoundMixer(int frames) {
    Mixer& m = TheMixer();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    // Negative frames give an empty result. Unless a manual mixer is open, the result is all zeros
    // and no buffer advances.
    std::vector<int16_t> out(size_t(std::max(frames, 0)) * m.channels);
    if (m.open && m.manual && frames > 0) MixFrames(m, out.data(), frames);
    return out;
}

void TestCaptureMixedSound(bool on) {
    Mixer& m = TheMixer();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    m.capture = on;
    // Turning capture off also discards anything collected so far.
    if (!on) m.captured.clear();
}

std::vector<int16_t> TestTakeMixedSound() {
    Mixer& m = TheMixer();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    std::vector<int16_t> out;
    // The swap hands over the captured samples and leaves the capture empty, so each sample is
    // taken once.
    out.swap(m.captured);
    return out;
}

int TestLiveSoundBuffers() {
    Mixer& m = TheMixer();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    return int(m.buffers.size());
}

int TestPlayingSoundBuffers() {
    Mixer& m = TheMixer();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    int n = 0;
    for (SoundBuffer* b : m.buffers)
        n += b->IsPlaying() ? 1 : 0;
    return n;
}
