// Graphs fed by a movie on the device path: the frames go into the graph's texture.
#include "tests/graphics/device_engine_fixture.h"

#include "core/time_functions.h"
#include "core/tracked_memory.h"
#include "graphics/graph.h"
#include "image/color_format.h"
#include "movie/movie_handles.h"
#include "tests/movie/source_match.h"
#include "tests/support/theora_writer.h"

#include <fstream>
#include <vector>

namespace {

// The graph's single texture read back as X8R8G8B8 rows.
std::vector<uint8_t> TextureRows(GraphHandle graph, int* pitch) {
    std::vector<uint8_t> out;
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec || rec->store->storeKind != GraphStore_Texture || rec->store->pieceCount != 1) {
        ADD_FAILURE() << "not a graph on one texture";
        return out;
    }
    IDirect3DSurface9* surface = rec->store->pieces[0].surface;
    D3DSURFACE_DESC desc;
    EXPECT_EQ(surface->GetDesc(&desc), D3D_OK);
    const ColorFormat* f = GetD3DFormatColorFormat(desc.Format);
    IDirect3DSurface9* copy = nullptr;
    if (!f || g_graphicsDevice.device->CreateOffscreenPlainSurface(
                  desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr) != D3D_OK) {
        ADD_FAILURE() << "texture cannot be read";
        return out;
    }
    EXPECT_EQ(g_graphicsDevice.device->GetRenderTargetData(surface, copy), D3D_OK);
    D3DLOCKED_RECT lr;
    if (copy->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        *pitch = rec->width * 4;
        out.resize(size_t(*pitch) * rec->height);
        for (int y = 0; y < rec->height; ++y)
            for (int x = 0; x < rec->width; ++x) {
                uint32_t raw = 0, r, g, b, a;
                std::memcpy(&raw,
                            (const uint8_t*)lr.pBits + size_t(y) * lr.Pitch + size_t(x) * f->bytesPerPixel,
                            f->bytesPerPixel);
                DecodePixelChannels(f, raw, &r, &g, &b, &a);
                uint8_t* p = &out[size_t(y) * *pitch + size_t(x) * 4];
                p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r), p[3] = 255;
            }
        copy->UnlockRect();
    }
    copy->Release();
    return out;
}

class MovieGraphDeviceTest : public DeviceEngineTest {};

TEST_F(MovieGraphDeviceTest, GraphOnATextureShowsTheMovieFrames) {
    START_ON_DEVICE_OR_SKIP();
    TheoraMovieSpec spec;
    spec.frames = 6;
    spec.fpsNumerator = 10;
    const std::vector<uint8_t> bytes = MakeTheoraMovie(spec);
    std::ofstream("device_movie.ogv", std::ios::binary)
        .write((const char*)bytes.data(), std::streamsize(bytes.size()));
    const uint32_t blocks = GetTrackedMemoryTotals().blockCount;

    GraphHandle graph = LoadGraphFromFile("device_movie.ogv", 0, 0, 0);
    ASSERT_NE(graph, -1) << ReadEngineLog();
    int w = 0, h = 0;
    EXPECT_EQ(GetGraphDimensions(graph, &w, &h), 0);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    int pitch = 0;
    std::vector<uint8_t> rows = TextureRows(graph, &pitch);
    ASSERT_FALSE(rows.empty());
    EXPECT_GE(PsnrAgainstSource(PixelRows{rows.data(), size_t(pitch), 4}, spec, 0), kPsnrFloorDb);

    // Running on the clock: the draw hands frame 3 over.
    GraphRecord* rec = GetGraphRecord(graph);
    MovieRecord* movie = GetMovieRecord(rec->movie);
    ASSERT_NE(movie, nullptr);
    movie->paused = 0;
    movie->playing = 1;
    movie->startTime = GetMicrosecondCount(0) - 320 * 1000;
    DrawGraphAtPoint(0, 0, graph, 0);
    rows = TextureRows(graph, &pitch);
    ASSERT_FALSE(rows.empty());
    const PixelRows shown{rows.data(), size_t(pitch), 4};
    EXPECT_EQ(BestMatchingFrame(shown, spec), 3);
    EXPECT_GE(PsnrAgainstSource(shown, spec, 3), kPsnrFloorDb);

    EXPECT_EQ(ReleaseGraph(graph), 0);
    EXPECT_EQ(g_movieHandles.count, 0);
    EXPECT_EQ(GetTrackedMemoryTotals().blockCount, blocks);
}

} // namespace
