// The movie renderer: the video renderer filter into which a movie's filter graph renders. It takes
// uncompressed 24-bit RGB frames only, keeps the latest in one top-down frame buffer and raises a
// new-frame flag for every sample; the movie player picks the frame up on the main thread.
#pragma once

#include <cstdint>

#include "platform/dshow_base.h"

DEFINE_GUID(CLSID_MovieRenderer, 0x71771540, 0x2017, 0x11cf, 0xae, 0x26, 0x00, 0x20, 0xaf, 0xd7, 0x97, 0x67);

struct MovieRendererFrame {
    uint8_t* buffer;  // pitch x height bytes, rows top-down, blue-green-red; null until a type is set
    int32_t newFrame; // 1 after a sample was rendered; the movie player clears it
    int32_t bottomUp; // the connected type's rows arrive bottom-up
    int32_t width;
    int32_t height;
    int32_t pitch; // 3 x width rounded up to a multiple of 4
};

class MovieRenderer : public CBaseVideoRenderer {
  public:
    MovieRenderer(LPUNKNOWN outer, HRESULT* result);
    // Frees the frame buffer: the renderer owns it, so no path can leak or free it twice.
    ~MovieRenderer() override;

    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    HRESULT CheckMediaType(const CMediaType* type) override;

    // Held while a sample is copied into the frame buffer; the movie player holds it while it hands
    // the frame to its callback, so a frame is never read half written.
    void LockFrame() { frameLock_.Lock(); }
    void UnlockFrame() { frameLock_.Unlock(); }

    MovieRendererFrame frame;

  private:
    CCritSec frameLock_;
};

// A new renderer with a reference count of 0; null when memory runs out.
MovieRenderer* CreateMovieRenderer(LPUNKNOWN outer, HRESULT* result);
