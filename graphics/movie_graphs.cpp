/*
 * Writes movie frames into graphs. The player's calls come through a link table that starts out
 * filled with stubs answering as if no movie could be opened. FeedGraph looks up the graph, asks
 * the player to describe the current frame, then routes by store kind. Memory-image stores get
 * rows copied or converted; texture stores get a Theora surface stretched in, or an image
 * transfer. The first-frame flag forces the write even when frame delivery returns 0.
 */
#include "graphics/movie_graphs.h"

#include "graphics/graph.h"
#include "graphics/screen_state.h"
#include "graphics/screen_state_internal.h"
#include "image/color_format.h"
#include "image/loaded_image.h"
#include "image/memimg.h"

#include <cstring>

namespace {

// Stubs: open, close and the frame callback fail, sync and delivery return 0, and lookups return
// null.
int NoOpen(const char*, int32_t*, int32_t*, int32_t) {
    return -1;
}
int NoClose(int32_t) {
    return -1;
}
int NoSync(int32_t, int32_t) {
    return 0;
}
MovieRecord* NoRecord(int32_t) {
    return nullptr;
}
int NoCallback(int32_t, MovieFrameCallback, uint32_t) {
    return -1;
}
int NoDescribe(MovieRecord*, MovieFrameView*) {
    return -1;
}
int NoDelivery(MovieRecord*, int32_t, int32_t) {
    return 0;
}
IDirect3DSurface9* NoSurface(MovieRecord*) {
    return nullptr;
}

MoviePlayerLinks g_links = {NoOpen, NoClose, NoSync, NoRecord, NoCallback, NoDescribe, NoDelivery, NoSurface};

// A null entry keeps the current one, so a partial link set leaves the stubs it does not replace.
template <typename F> void Take(F& slot, F value) {
    if (value) slot = value;
}

// A frame of the memory image's depth: whole rows, 32-bit words first, then the rest per pixel.
void CopyFrameRows(const LoadedImage& frame, MEMIMG* view, int width, int height) {
    const int bytesPerPixel = GetScreenBitDepth() / 8;
    // A screen depth under 8 bits copies nothing.
    if (bytesPerPixel < 1) return;
    const int64_t rowBytes = int64_t(width) * bytesPerPixel;
    // The graph was made at the frame size; never write past either image.
    if (rowBytes > int64_t(frame.pitch) || rowBytes > int64_t(view->base->pitch)) return;
    const uint8_t* src = static_cast<const uint8_t*>(frame.pixels);
    uint8_t* dst = view->pixels;
    for (int y = 0; y < height; ++y) {
        // With 2 bytes per pixel and width 5, rowBytes is 10, so 8 bytes go in one copy and the
        // loop copies bytes 8-9.
        const size_t words = size_t(rowBytes / 4) * 4;
        std::memcpy(dst, src, words);
        for (size_t i = words; i + size_t(bytesPerPixel) <= size_t(rowBytes); i += size_t(bytesPerPixel))
            std::memcpy(dst + i, src + i, size_t(bytesPerPixel));
        src += frame.pitch;
        dst += view->base->pitch;
    }
    // The pixels changed behind the image's derived planes.
    view->base->premultValid = 0;
    view->base->runMapValid = 0;
}

void FrameToMemoryImage(MovieRecord* movie, const MovieFrameView& m, GraphRecord* rec, bool first) {
    // For Theora, a delivery result of 0 skips this frame unless it is the first one shown.
    if (m.theora && g_links.deliverTheoraFrame(movie, 1, 0) == 0 && !first) return;
    const LoadedImage* frame = m.frame;
    if (!frame || !frame->pixels || !rec->view.base || !rec->view.base->format) return;
    // A zero size falls back to the frame's own size, then is clamped to frame and graph; for
    // example, width 640 with a 512 frame and a 256 graph gives 256.
    int width = m.width != 0 ? m.width : int(frame->width);
    int height = m.height != 0 ? m.height : int(frame->height);
    if (width > int(frame->width)) width = int(frame->width);
    if (height > int(frame->height)) height = int(frame->height);
    if (width > rec->width) width = rec->width;
    if (height > rec->height) height = rec->height;
    // A straight row copy needs matching depths, mode other than 2 and no packed alpha; the
    // conversions below cover the whole graph rectangle instead.
    if (m.mode != 2 && rec->view.base->format->bitDepth == frame->colorFormat.bitDepth && !m.alphaPacked) {
        CopyFrameRows(*frame, &rec->view, width, height);
    } else if (!m.alphaPacked) {
        ConvertLoadedImageToMemImg(frame, nullptr, &rec->view, 0, 0, rec->width, rec->height, 0, 0, 0);
    } else {
        // Two half-width views share the frame's pitch; with a 512-wide 4-byte frame, colour is
        // 256 wide and alpha starts 1024 bytes into each row.
        LoadedImage colour = *frame, alpha = *frame;
        colour.width = alpha.width = frame->width / 2;
        alpha.pixels =
            static_cast<uint8_t*>(frame->pixels) + size_t(frame->colorFormat.bytesPerPixel) * alpha.width;
        ConvertLoadedImageToMemImg(&colour, &alpha, &rec->view, 0, 0, rec->width, rec->height, 0, 0, 0);
    }
}

void FrameToTextures(MovieRecord* movie, const MovieFrameView& m, GraphHandle graph, GraphRecord* rec,
                     bool first) {
    if (m.theora) {
        IDirect3DSurface9* s = g_links.theoraSurface(movie);
        // The delivery is asked to use the surface when one exists, and for an image otherwise.
        if (g_links.deliverTheoraFrame(movie, s == nullptr, s != nullptr) == 0 && !first) return;
        // A failed lock makes the surface again: the frame is in the one the decoder holds now.
        if (s) s = g_links.theoraSurface(movie);
        if (s) {
            GraphStore* store = rec->store;
            IDirect3DDevice9* device = g_graphicsDevice.device;
            // Only the first piece's top level receives the frame, in an m.width x m.height
            // rectangle at the origin.
            if (!device || store->pieceCount < 1 || !store->pieces[0].texture) return;
            RECT r = {0, 0, m.width, m.height};
            IDirect3DSurface9* level = nullptr;
            if (FAILED(store->pieces[0].texture->GetSurfaceLevel(0, &level)) || !level) return;
            device->StretchRect(s, &r, level, &r, D3DTEXF_NONE);
            level->Release();
            return;
        }
    }
    if (!m.frame) return;
    LoadedImage copy = *m.frame;
    // Halving the width transfers only the colour half of a packed frame.
    if (m.alphaPacked) copy.width /= 2;
    RECT source = {rec->x, rec->y, rec->x + rec->width, rec->y + rec->height};
    TransferImageToGraph(graph, nullptr, nullptr, nullptr, &source, 0, 0, 0, &copy, nullptr, 0, 0, 0);
}

} // namespace

void SetMoviePlayerLinks(const MoviePlayerLinks& links) {
    Take(g_links.open, links.open);
    Take(g_links.close, links.close);
    Take(g_links.sync, links.sync);
    Take(g_links.record, links.record);
    Take(g_links.setFrameCallback, links.setFrameCallback);
    Take(g_links.describe, links.describe);
    Take(g_links.deliverTheoraFrame, links.deliverTheoraFrame);
    Take(g_links.theoraSurface, links.theoraSurface);
}

// Returns the live table, so later SetMoviePlayerLinks calls show through it.
const MoviePlayerLinks& MoviePlayer() {
    return g_links;
}

namespace {
// The graph handle arrives as the callback's 32-bit context.
void FeedGraph(MovieRecord* movie, uint32_t graph, bool first) {
    GraphRecord* rec = GetGraphRecord(GraphHandle(graph));
    if (!rec || !rec->store || !movie) return;
    MovieFrameView m = {};
    if (g_links.describe(movie, &m) != 0) return;
    if (rec->store->storeKind == GraphStore_Memory)
        FrameToMemoryImage(movie, m, rec, first);
    else
        FrameToTextures(movie, m, GraphHandle(graph), rec, first);
}
} // namespace

void MovieFrameToGraph(MovieRecord* movie, uint32_t graph) {
    FeedGraph(movie, graph, false);
}

void ShowFirstMovieFrame(MovieRecord* movie, GraphHandle graph) {
    FeedGraph(movie, uint32_t(graph), true);
}
