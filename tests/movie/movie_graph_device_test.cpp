// Graphs fed by a movie on the device path: the frames go into the graph's texture.
#include "tests/graphics/device_engine_fixture.h"

#include "core/time_functions.h"
#include "core/tracked_memory.h"
#include "graphics/graph.h"
#include "image/color_format.h"
#include "graphics/screen_mode.h"
#include "movie/movie_handles.h"
#include "movie/theora_decoder.h"
#include "movie/theora_frames.h"
#include "tests/movie/source_match.h"
#include "tests/movie/stock_slot.h"
#include "tests/support/theora_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// The largest difference of one colour channel between two pictures of the same size.
int LargestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int most = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; most < 256 && i < a.size(); ++i)
        if (i % 4 != 3) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

void WriteMovie(const char* name, const TheoraMovieSpec& spec) {
    const std::vector<uint8_t> bytes = MakeTheoraMovie(spec);
    std::ofstream(name, std::ios::binary).write((const char*)bytes.data(), std::streamsize(bytes.size()));
}

// Makes the movie's clock ask for frame n (at ten frames a second) and draws the graph.
void ShowFrame(GraphHandle graph, int n) {
    MovieRecord* movie = GetMovieRecord(GetGraphRecord(graph)->movie);
    ASSERT_NE(movie, nullptr);
    movie->paused = 0;
    movie->playing = 1;
    movie->startTime = GetMicrosecondCount(0) - (n * 100 + 20) * 1000;
    DrawGraphAtPoint(0, 0, graph, 0);
}

TheoraDecoder* DecoderOf(GraphHandle graph) {
    MovieRecord* movie = GetMovieRecord(GetGraphRecord(graph)->movie);
    return movie ? movie->decoder : nullptr;
}

constexpr uint32_t kYv12 = MAKEFOURCC('Y', 'V', '1', '2');

// The device offers the YUV formats in turn (the others hidden): the movie takes the first one offered
// in the order YV12, YUY2, UYVY, and its frames, converted by the device while they go into the
// texture, are those of the RGB branch (every format hidden) within the rounding of the conversion.
TEST_F(MovieGraphDeviceTest, EachYuvFormatShowsTheFramesOfTheRgbBranch) {
    START_ON_DEVICE_OR_SKIP();
    TheoraMovieSpec spec;
    spec.frames = 6;
    spec.fpsNumerator = 10;
    WriteMovie("yuv_movie.ogv", spec);
    const struct {
        const char* name;
        DWORD hidden;
        uint32_t format;
    } rows[] = {{"rgb", 7, 0}, {"yv12", 0, kYv12}, {"yuy2", 1, D3DFMT_YUY2}, {"uyvy", 3, D3DFMT_UYVY}};
    std::vector<uint8_t> rgb[2];
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestD3d9Options options;
        options.noYuv = row.hidden;
        TestSetD3d9Options(options);
        GraphHandle graph = LoadGraphFromFile("yuv_movie.ogv", 0, 0, 0);
        ASSERT_NE(graph, -1) << ReadEngineLog();
        TheoraDecoder* decoder = DecoderOf(graph);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->surfaceFormat, row.format);
        EXPECT_EQ(GetTheoraSurface(decoder) != nullptr, row.format != 0);
        for (int shown = 0; shown < 2; ++shown) {
            if (shown == 1) ShowFrame(graph, 3);
            int pitch = 0;
            std::vector<uint8_t> frame = TextureRows(graph, &pitch);
            ASSERT_FALSE(frame.empty());
            EXPECT_EQ(BestMatchingFrame(PixelRows{frame.data(), size_t(pitch), 4}, spec), 3 * shown);
            if (row.format == 0)
                rgb[shown] = frame;
            else
                EXPECT_LE(LargestDifference(frame, rgb[shown]), 2) << "frame " << 3 * shown;
        }
        // The surface goes with the movie.
        IDirect3DSurface9* surface = GetTheoraSurface(decoder);
        if (surface) surface->AddRef();
        EXPECT_EQ(ReleaseGraph(graph), 0);
        if (surface) {
            EXPECT_EQ(surface->Release(), 0u);
        }
    }
}

// Every failed lock of the surface makes it again (the old one released); the third failure in a
// row drops the surface work for that frame, and the image work still happens. The graph draws from
// the surface the frame went into, never from one released on the way.
TEST_F(MovieGraphDeviceTest, AFailedSurfaceLockMakesTheSurfaceAgain) {
    START_ON_DEVICE_OR_SKIP();
    TheoraMovieSpec spec;
    spec.frames = 6;
    spec.fpsNumerator = 10;
    WriteMovie("yuv_lock.ogv", spec);
    for (int failures = 0; failures <= 3; ++failures) {
        SCOPED_TRACE(testing::Message() << failures << " failed locks");
        GraphHandle graph = LoadGraphFromFile("yuv_lock.ogv", 0, 0, 0);
        ASSERT_NE(graph, -1) << ReadEngineLog();
        TheoraDecoder* decoder = DecoderOf(graph);
        ASSERT_NE(decoder, nullptr);
        // Each surface given up is released: only the reference taken here keeps it.
        IDirect3DSurface9* first = GetTheoraSurface(decoder);
        ASSERT_NE(first, nullptr);
        first->AddRef();

        // Through the graph: frame 3 reaches the texture through whichever surface holds it.
        if (failures > 0 && failures < 3) TestFailCall("LockRect", failures);
        ShowFrame(graph, 3);
        EXPECT_EQ(TestFailedCallCount("LockRect"), failures < 3 ? failures : 0);
        EXPECT_EQ(GetTheoraSurface(decoder) == first, failures == 0 || failures == 3);
        int pitch = 0;
        std::vector<uint8_t> frame = TextureRows(graph, &pitch);
        ASSERT_FALSE(frame.empty());
        EXPECT_EQ(BestMatchingFrame(PixelRows{frame.data(), size_t(pitch), 4}, spec), 3);
        TestClearFailures();

        // Directly, both targets asked for frame 4.
        ASSERT_EQ(AdvanceTheoraMovie(decoder, 1), 0);
        if (failures > 0) TestFailCall("LockRect", failures);
        EXPECT_EQ(DeliverTheoraFrame(decoder, 1, 1), 1);
        EXPECT_EQ(TestFailedCallCount("LockRect"), failures);
        EXPECT_EQ(decoder->surfaceUpdated, failures < 3 ? 1 : 0);
        EXPECT_EQ(decoder->imageUpdated, 1);
        EXPECT_EQ(BestMatchingFrame(*GetTheoraFrameImage(decoder), spec), 4);
        EXPECT_EQ(GetTheoraSurface(decoder) == first, failures == 0);
        EXPECT_EQ(first->Release(), failures == 0 ? 1u : 0u);
        TestClearFailures();
        // The Y plane in the surface is the slot's.
        IDirect3DSurface9* surface = GetTheoraSurface(decoder);
        ASSERT_NE(surface, nullptr);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        const TheoraFrameSlot* slot = HoldDecoderAndFindSlot(decoder, 4);
        ASSERT_NE(slot, nullptr);
        bool same = true;
        for (int y = 0; y < slot->yHeight; ++y)
            same = same && std::memcmp(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch,
                                       slot->yPlane + size_t(y) * slot->yStride, size_t(slot->yWidth)) == 0;
        EXPECT_EQ(same, failures < 3);
        ResumeDecoder(decoder);
        surface->UnlockRect();
        EXPECT_EQ(ReleaseGraph(graph), 0);
    }
}

// The surface takes 4:2:0 frames only: a stream of another chroma layout gets none, so the graphics
// draw its frames from the frame image, which holds them whole, instead of from a surface that would
// never be written.
TEST_F(MovieGraphDeviceTest, OnlyA420StreamGetsASurface) {
    START_ON_DEVICE_OR_SKIP();
    const struct {
        theora_pixelformat layout;
        uint32_t format;
    } rows[] = {{OC_PF_420, kYv12}, {OC_PF_422, 0}, {OC_PF_444, 0}};
    for (const auto& row : rows) {
        TheoraDecoder decoder{};
        decoder.info.width = 64;
        decoder.info.height = 48;
        decoder.info.pixelformat = row.layout;
        CreateTheoraSurface(&decoder);
        EXPECT_EQ(decoder.surfaceFormat, row.format) << row.layout;
        EXPECT_EQ(GetTheoraSurface(&decoder) != nullptr, row.format != 0) << row.layout;
        if (decoder.surface) decoder.surface->Release();
    }
}

// After the graphics rebuild their device, the movie's surface of the old device is made again on
// the new one at the next frame, and the frames keep coming into the graph.
TEST_F(MovieGraphDeviceTest, MovieFramesGoOnAfterTheDeviceIsRebuilt) {
    START_ON_DEVICE_OR_SKIP();
    TheoraMovieSpec spec;
    spec.frames = 6;
    spec.fpsNumerator = 10;
    WriteMovie("yuv_reset.ogv", spec);
    GraphHandle graph = LoadGraphFromFile("yuv_reset.ogv", 0, 0, 0);
    ASSERT_NE(graph, -1) << ReadEngineLog();
    ShowFrame(graph, 1);
    ASSERT_EQ(ResetGraphicsDevice(), 0);
    ASSERT_TRUE(g_screenState.hardware);
    ShowFrame(graph, 3);
    TheoraDecoder* decoder = DecoderOf(graph);
    ASSERT_NE(decoder, nullptr);
    IDirect3DSurface9* surface = GetTheoraSurface(decoder);
    ASSERT_NE(surface, nullptr);
    IDirect3DDevice9* owner = nullptr;
    ASSERT_EQ(surface->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, g_graphicsDevice.device);
    owner->Release();
    int pitch = 0;
    std::vector<uint8_t> frame = TextureRows(graph, &pitch);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(BestMatchingFrame(PixelRows{frame.data(), size_t(pitch), 4}, spec), 3);
    EXPECT_EQ(ReleaseGraph(graph), 0);
}

} // namespace
