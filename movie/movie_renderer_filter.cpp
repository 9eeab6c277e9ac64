/*
 * Implements the movie renderer's three filter hooks and its factory. CheckMediaType admits only
 * video of the VideoInfo format with 24-bit RGB samples and a full header. SetMediaType reads the
 * frame size and row order from that header, works out the pitch and replaces the frame buffer.
 * DoRenderSample then copies each sample into the buffer top-down and raises the new-frame flag.
 * Both hooks run under the frame lock, so the player never sees a half-changed frame.
 */
#include "movie/movie_renderer_filter.h"

#include "core/tracked_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

MovieRenderer::MovieRenderer(LPUNKNOWN outer, HRESULT* result)
    : CBaseVideoRenderer(CLSID_MovieRenderer, nullptr, outer, result), frame{} {
    if (result) *result = S_OK;
}

MovieRenderer::~MovieRenderer() {
    if (frame.buffer) FreeTrackedMemory(frame.buffer);
    frame.buffer = nullptr;
}

HRESULT MovieRenderer::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    if (type->formattype != FORMAT_VideoInfo) return E_INVALIDARG;
    if (type->majortype != MEDIATYPE_Video) return E_FAIL;
    if (type->subtype != MEDIASUBTYPE_RGB24) return E_FAIL;
    // A format block too short for its header could not be read.
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
    return S_OK;
}

HRESULT MovieRenderer::SetMediaType(const CMediaType* type) {
    if (!type || !type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_POINTER;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    LockFrame();
    frame.width = info->bmiHeader.biWidth;
    if (info->bmiHeader.biHeight >= 0) {
        frame.bottomUp = 1;
        frame.height = info->bmiHeader.biHeight;
    } else {
        frame.bottomUp = 0;
        // A negative height means top-down rows; negating through unsigned keeps INT32_MIN
        // negative, and the size check below then leaves no buffer.
        frame.height = int32_t(0u - uint32_t(info->bmiHeader.biHeight));
    }
    // Rows are padded to 4 bytes: width 101 gives 303 bytes, plus 3 is 306, masked down to 304.
    frame.pitch = int32_t((uint32_t(3 * int64_t(frame.width)) + 3) & ~3u);
    if (frame.buffer) FreeTrackedMemory(frame.buffer);
    frame.buffer = nullptr;
    // A size that cannot be a frame leaves no buffer, and every sample is then skipped.
    const int64_t bytes = int64_t(frame.pitch) * frame.height;
    if (frame.width > 0 && frame.height > 0 && frame.width <= 0x10000 && bytes <= 0x7FFFFFFF)
        frame.buffer = static_cast<uint8_t*>(TRACKED_ALLOC(uint32_t(bytes)));
    frame.newFrame = 0;
    UnlockFrame();
    return S_OK;
}

HRESULT MovieRenderer::DoRenderSample(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    LockFrame();
    BYTE* data = nullptr;
    if (!frame.buffer || FAILED(sample->GetPointer(&data)) || !data) {
        UnlockFrame();
        return S_OK;
    }
    // A sample shorter than a frame gives only the rows it holds.
    const int64_t length = sample->GetActualDataLength();
    // A 1000-byte sample at pitch 304 gives 3 rows; whatever lies past the last whole row is
    // dropped.
    const int64_t rows = length <= 0 ? 0 : std::min<int64_t>(frame.height, length / frame.pitch);
    const size_t pitch = size_t(frame.pitch);
    // Bottom-up source row i lands in row height - 1 - i, so the buffer always holds rows
    // top-down.
    if (frame.bottomUp) {
        for (int64_t i = 0; i < rows; ++i)
            std::memcpy(frame.buffer + size_t(frame.height - 1 - i) * pitch, data + size_t(i) * pitch, pitch);
    } else {
        std::memcpy(frame.buffer, data, size_t(rows) * pitch);
    }
    frame.newFrame = 1;
    UnlockFrame();
    return S_OK;
}

MovieRenderer* CreateMovieRenderer(LPUNKNOWN outer, HRESULT* result) {
    // A caller passing no result pointer still gets a constructed renderer; the status goes to
    // this local and is lost.
    HRESULT local = S_OK;
    if (!result) result = &local;
    auto* renderer = new (std::nothrow) MovieRenderer(outer, result);
    if (!renderer && result) *result = E_OUTOFMEMORY;
    return renderer;
}
