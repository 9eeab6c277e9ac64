// The WAV destination filter: turns a stream of audio samples described by a WAVEFORMATEX into a
// RIFF WAVE byte stream for a downstream file writer. Each sample goes through unchanged, stamped
// with its byte position in the file; when streaming stops the header is written at the start of
// the file through the downstream pin's IStream.
#pragma once

#include <cstdint>

#include "platform/dshow_base.h"

DEFINE_GUID(CLSID_WavDestFilter, 0x3c78b8e2, 0x6c4d, 0x11d1, 0xad, 0xe2, 0x00, 0x00, 0xf8, 0x75, 0x4b, 0x99);

class WavDestOutputPin : public CTransformOutputPin {
  public:
    WavDestOutputPin(CTransformFilter* filter, HRESULT* result);
    ~WavDestOutputPin() override;
    HRESULT CheckMediaType(const CMediaType* type) override;
};

class WavDestFilter : public CTransformFilter {
  public:
    WavDestFilter(LPUNKNOWN outer, HRESULT* result);
    ~WavDestFilter() override;

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* sample) override;

    uint32_t DataBytes() const { return dataBytes_; }

  private:
    uint32_t dataBytes_ = 0;
    uint32_t headerSize_ = 0;
};

// The usual factory form; a new filter with a reference count of 0.
CUnknown* WINAPI CreateWavDestFilter(LPUNKNOWN outer, HRESULT* result);

// The program's filter factory table.
struct EngineFilterFactory {
    const char16_t* name;
    const GUID* clsid;
    CUnknown*(WINAPI* create)(LPUNKNOWN outer, HRESULT* result);
};
extern const EngineFilterFactory g_engineFilterFactories[];
extern const int g_engineFilterFactoryCount;
