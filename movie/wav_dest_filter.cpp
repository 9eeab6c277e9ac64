/*
 * Runs as a DirectShow transform filter between a WAVEFORMATEX audio source and a byte-stream
 * writer. StartStreaming fixes the header size and zeroes the byte count; Transform copies each
 * sample, restamps it with the byte range it takes after the header and counts it, and Receive
 * takes the count back if delivery fails. StopStreaming, once the total is known, writes the RIFF
 * header into the space left at the start through the downstream IStream.
 */
#include "movie/wav_dest_filter.h"

#include <cstring>
#include <new>

namespace {

void PutU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

WavDestOutputPin::WavDestOutputPin(CTransformFilter* filter, HRESULT* result)
    : CTransformOutputPin("WavDest output pin", filter, result, u"Out") {}

WavDestOutputPin::~WavDestOutputPin() = default;

// Accepts only the stream/WAVE type that GetMediaType offers.
HRESULT WavDestOutputPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    return type->majortype == MEDIATYPE_Stream && type->subtype == MEDIASUBTYPE_WAVE ? S_OK : S_FALSE;
}

WavDestFilter::WavDestFilter(LPUNKNOWN outer, HRESULT* result)
    : CTransformFilter(nullptr, outer, CLSID_WavDestFilter) {
    // The output pin is made only if the input pin exists; a pin reporting failure is deleted, and
    // a missing pin makes the result E_OUTOFMEMORY.
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CTransformInputPin("Transform input pin", this, &hr, u"In");
    if (m_pInput && FAILED(hr)) {
        delete m_pInput;
        m_pInput = nullptr;
    }
    if (m_pInput) {
        m_pOutput = new (std::nothrow) WavDestOutputPin(this, &hr);
        if (m_pOutput && FAILED(hr)) {
            delete m_pOutput;
            m_pOutput = nullptr;
        }
    }
    if ((!m_pInput || !m_pOutput) && result) *result = E_OUTOFMEMORY;
}

WavDestFilter::~WavDestFilter() = default;

HRESULT WavDestFilter::CheckInputType(const CMediaType* type) {
    if (!type) return E_POINTER;
    return type->formattype == FORMAT_WaveFormatEx ? S_OK : S_FALSE;
}

HRESULT WavDestFilter::CheckTransform(const CMediaType* in, const CMediaType*) {
    const HRESULT hr = CheckInputType(in);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT WavDestFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (!allocator || !properties) return E_POINTER;
    ALLOCATOR_PROPERTIES upstream = {};
    IMemAllocator* inputAllocator = nullptr;
    if (SUCCEEDED(m_pInput->GetAllocator(&inputAllocator)) && inputAllocator) {
        inputAllocator->GetProperties(&upstream);
        inputAllocator->Release();
    }
    // One byte-aligned buffer as large as the upstream buffers, so a whole input sample fits; the
    // size stays 0 when the input pin has no allocator.
    properties->cBuffers = 1;
    properties->cbAlign = 1;
    properties->cbBuffer = upstream.cbBuffer;
    ALLOCATOR_PROPERTIES actual = {};
    const HRESULT hr = allocator->SetProperties(properties, &actual);
    if (FAILED(hr)) return hr;
    // Fewer or smaller buffers than asked fail the negotiation.
    if (actual.cBuffers < properties->cBuffers || actual.cbBuffer < properties->cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT WavDestFilter::GetMediaType(int position, CMediaType* type) {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    if (!type) return E_POINTER;
    type->majortype = MEDIATYPE_Stream;
    type->subtype = MEDIASUBTYPE_WAVE;
    return S_OK;
}

HRESULT WavDestFilter::StartStreaming() {
    dataBytes_ = 0;
    // The 28 bytes are the seven four-byte fields around the format block: RIFF, size, WAVE, "fmt
    // ", format length, "data" and data length; an 18-byte WAVEFORMATEX gives a 46-byte header.
    headerSize_ = m_pInput->CurrentMediaType().FormatLength() + 28;
    return S_OK;
}

HRESULT WavDestFilter::Transform(IMediaSample* in, IMediaSample* out) {
    if (!in || !out) return E_POINTER;
    BYTE* source = nullptr;
    BYTE* destination = nullptr;
    in->GetPointer(&source);
    out->GetPointer(&destination);
    const long length = in->GetActualDataLength();
    // An output buffer smaller than the sample cannot take it.
    if (length < 0 || length > out->GetSize() || !source || !destination) return E_FAIL;
    std::memcpy(destination, source, size_t(length));
    REFERENCE_TIME start = 0, stop = 0;
    if (in->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK) out->SetMediaTime(&mediaStart, &mediaStop);
    AM_MEDIA_TYPE* type = nullptr;
    if (in->GetMediaType(&type) == S_OK && type) {
        out->SetMediaType(type);
        DeleteMediaType(type);
    }
    out->SetActualDataLength(length);

    const uint32_t n = uint32_t(out->GetActualDataLength());
    const uint64_t end = uint64_t(headerSize_) + dataBytes_ + n;
    // RIFF sizes are 32-bit, so a sample that would end past 4 GiB − 1 is refused.
    if (end > 0xFFFFFFFFull) return E_FAIL;
    // With a 46-byte header the first 4096-byte sample is stamped 46..4142, and the next starts at
    // 4142.
    REFERENCE_TIME position = REFERENCE_TIME(headerSize_) + dataBytes_;
    REFERENCE_TIME after = position + n;
    out->SetTime(&position, &after);
    dataBytes_ += n;
    return S_OK;
}

HRESULT WavDestFilter::Receive(IMediaSample* sample) {
    // Transform has already counted the sample, so any result but S_OK restores the count, keeping
    // undelivered bytes out of later offsets and the header.
    const uint32_t before = dataBytes_;
    const HRESULT hr = CTransformFilter::Receive(sample);
    if (hr != S_OK) dataBytes_ = before;
    return hr;
}

HRESULT WavDestFilter::StopStreaming() {
    // The header is written only here because dataBytes_ is final only once streaming stops; it
    // needs a connected peer that exposes IStream.
    if (!m_pOutput || !m_pOutput->IsConnected()) return E_FAIL;
    IStream* stream = nullptr;
    HRESULT hr = m_pOutput->GetConnected()->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
    if (FAILED(hr)) return hr;
    const CMediaType& type = m_pInput->CurrentMediaType();
    const uint32_t formatSize = type.FormatLength();
    uint8_t* header = new (std::nothrow) uint8_t[size_t(formatSize) + 28];
    if (!header) {
        stream->Release();
        return E_OUTOFMEMORY;
    }
    const uint32_t headerSize = formatSize + 28;
    std::memcpy(header, "RIFF", 4);
    // The RIFF size counts everything after its first 8 bytes: a 46-byte header plus 8192 data
    // bytes gives 8230.
    PutU32(header + 4, dataBytes_ + headerSize - 8);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    PutU32(header + 16, formatSize);
    if (formatSize) std::memcpy(header + 20, type.Format(), formatSize);
    std::memcpy(header + 20 + formatSize, "data", 4);
    PutU32(header + 24 + formatSize, dataBytes_);
    LARGE_INTEGER zero = {};
    // Seeking to 0 puts the header into the bytes that the stamped offsets skipped.
    hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr)) hr = stream->Write(header, headerSize, nullptr);
    delete[] header;
    stream->Release();
    return hr;
}

CUnknown* WINAPI CreateWavDestFilter(LPUNKNOWN outer, HRESULT* result) {
    HRESULT local = S_OK;
    // A null result pointer is allowed; the status then goes to a local.
    if (!result) result = &local;
    *result = S_OK;
    auto* filter = new (std::nothrow) WavDestFilter(outer, result);
    if (!filter) *result = E_OUTOFMEMORY;
    return filter;
}

const EngineFilterFactory g_engineFilterFactories[] = {
    {u"WAV Dest", &CLSID_WavDestFilter, CreateWavDestFilter},
};
// The count comes from the array size, so adding a row needs no other change.
const int g_engineFilterFactoryCount =
    int(sizeof g_engineFilterFactories / sizeof g_engineFilterFactories[0]);
