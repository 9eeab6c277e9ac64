/*
 * Turns decoded pictures, files and movies into graphs and holds the simple setters for the
 * settings new graphs are made with. A picture goes through MakeGraphFromImage: an optional
 * keyed-alpha copy, the top-left key, an optional mirror, then AllocGraphForImage sizes a store
 * and ReloadGraphRegion fills it. The file loaders decode, mirror once themselves and record the
 * file name and mirror flag so that RestoreGraphsFromFiles can decode and refill every named graph
 * later. Grids make one base graph and cut region graphs out of it. Several steps change
 * g_drawState's transparent colour or new-graph fields for one creation and put the saved values
 * back afterwards.
 */
#include "graphics/draw_state.h"
#include "graphics/screen_state_internal.h"
#include "graphics/draw_state_internal.h"
#include "graphics/graph.h"
#include "graphics/movie_graphs.h"
#include "core/engine.h"
#include "core/log.h"
#include "core/message_pump.h"
#include "core/tracked_memory.h"
#include "graphics/software_draw.h"
#include "graphics/vertex_batch.h"
#include "image/image_decode.h"
#include "graphics/screen_state.h"
#include "image/color_format.h"
#include "image/loaded_image.h"

#include <cstring>

namespace {
bool HasAlphaBits(const LoadedImage* image) {
    return image->colorFormat.alphaMask != 0;
}

void MirrorPair(LoadedImage* image, LoadedImage* alpha) {
    MirrorLoadedImage(image);
    if (alpha) MirrorLoadedImage(alpha);
}

// An A8R8G8B8 copy of a picture in which the transparent colour becomes alpha 0 and every
// transparent pixel beside an opaque one takes that neighbour's colour (still with alpha 0), so that
// filtered edges do not bleed the key colour in. -1 when the copy cannot be made.
int MakeKeyedAlphaCopy(const LoadedImage* image, uint32_t key, LoadedImage* out) {
    // Zeroing first leaves pixels null on every failure, which MakeGraphFromImage relies on to
    // skip freeing.
    std::memset(out, 0, sizeof *out);
    // Compressed pictures and pictures without pixels are not keyed; the caller then uses the
    // original.
    if (image->colorFormat.dxtCode != 0 || !image->pixels) return -1;
    int w = (int)image->width, h = (int)image->height;
    if (CreateArgbLoadedImage(w, h, out) != 0) return -1;
    // Without alpha bits the non-key pixels are forced opaque; with them their own alpha is kept.
    bool keepAlpha = HasAlphaBits(image);
    auto dst = [&](int x, int y) -> uint32_t& {
        return *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out->pixels) + (size_t)y * out->pitch +
                                            (size_t)x * 4);
    };
    auto isKey = [&](int x, int y) { return (FetchPixelArgb(image, x, y) & 0xFFFFFF) == key; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = FetchPixelArgb(image, x, y);
            // Only the low 24 bits are compared, so the picture's alpha never affects the match; a
            // key pixel keeps its colour with alpha 0.
            if ((c & 0xFFFFFF) == key)
                dst(x, y) = c & 0xFFFFFF;
            else
                dst(x, y) = keepAlpha ? c : (c | 0xFF000000u);
        }
    // Left, up, right and down neighbours; diagonals are not filled.
    static const int kSteps[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Colours are spread from non-key pixels only, and each write overwrites the last, so
            // a key pixel with several opaque neighbours ends up with the one visited last in scan
            // order. For example, a key pixel at (2,0) between opaque (1,0) and (3,0) first gets
            // (1,0)'s colour, then (3,0)'s.
            if (isKey(x, y)) continue;
            uint32_t colour = FetchPixelArgb(image, x, y) & 0xFFFFFF;
            for (const auto& step : kSteps) {
                int nx = x + step[0], ny = y + step[1];
                if (nx < 0 || ny < 0 || nx >= w || ny >= h || !isKey(nx, ny)) continue;
                // The colour is written masked to 24 bits, so the filled pixel stays fully
                // transparent.
                dst(nx, ny) = colour;
            }
        }
    return 0;
}

// The transparent colour for one creation: the picture's top-left pixel when that setting is on.
void TakeKeyFromTopLeft(const LoadedImage* image) {
    // Callers save transparentColor before this and restore it after the graph is made.
    if (g_drawState.keyFromTopLeft == 1)
        g_drawState.transparentColor = FetchPixelArgb(image, 0, 0) & 0xFFFFFF;
}

// Makes the cells of a grid; returns 0 with the number made, or -1 after deleting what it made.
int MakeGridCells(GraphHandle base, int count, int columns, int rows, int cellWidth, int cellHeight,
                  GraphHandle* out, int mirror, int* made) {
    *made = 0;
    // Cells are made row by row and stop at count, even when rows times columns is larger.
    for (int r = 0; r < rows && *made < count; ++r) {
        for (int c = 0; c < columns && *made < count; ++c) {
            // With mirror the columns are taken right to left: for 4 columns of width 32, c = 0
            // gives x = 96.
            int x = mirror == 1 ? (columns - 1 - c) * cellWidth : c * cellWidth;
            GraphHandle cell = CreateRegionGraph(x, r * cellHeight, cellWidth, cellHeight, base);
            // On failure every cell made so far is released; the entries in out still hold those
            // stale handles.
            if (cell == -1) {
                AppendLogText("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
                for (int i = 0; i < *made; ++i)
                    ReleaseGraph(out[i]);
                return -1;
            }
            out[(*made)++] = cell;
        }
    }
    return 0;
}

int DivideImage(LoadedImage* image, LoadedImage* alpha, int count, int columns, int rows, int cellWidth,
                int cellHeight, GraphHandle* out, int flag, int mirror, int mirrorNow, int* made) {
    *made = 0;
    // The whole picture becomes one base graph that the cells are cut from.
    GraphHandle base = MakeGraphFromImage(image, alpha, flag, mirror, mirrorNow);
    if (base == -1) return -1;
    // A count below 1 makes no cells and still returns 0 after releasing the base.
    if (count >= 1 &&
        MakeGridCells(base, count, columns, rows, cellWidth, cellHeight, out, mirror, made) != 0) {
        ReleaseGraph(base);
        return -1;
    }
    // The base graph is released on success as well; the caller keeps only the cells.
    ReleaseGraph(base);
    return 0;
}

// A file no picture decoder accepts: a graph of the movie's frame size, fed by the movie.
GraphHandle LoadMovieGraph(const char* fileName, int movieMode) {
    DrawState& ds = g_drawState;
    // The new-graph settings and the single-texture and software switches are saved here,
    // overridden for the movie graph, and restored at 618-620 whatever the outcome.
    const int bitDepth = ds.newGraphBitDepth, fromMovie = ds.newGraphFromMovie,
              drawable = ds.newGraphDrawable;
    const int pool = ds.newGraphDefaultPool, colorKey = ds.newGraphColorKey;
    const int singleTexture = g_singleTextureSwitch, softwareForced = g_screenState.softwareForced;
    int32_t width = 0, height = 0;
    const int movie = MoviePlayer().open(fileName, &width, &height, movieMode);
    if (movie == -1) {
        AppendLogFormat("右記のグラフィックファイルのロードに失敗しました：%s \n", fileName);
        return -1;
    }
    MovieFrameView view = {};
    MovieRecord* record = MoviePlayer().record(movie);
    // A movie whose frame view has a nonzero mode forces software rendering while the engine is
    // not yet initialised.
    if (record && MoviePlayer().describe(record, &view) == 0 && view.mode != 0 && !IsEngineInitialised())
        g_screenState.softwareForced = 1;
    // The graph takes the screen's bit depth, or 16 when none is set.
    ds.newGraphBitDepth = g_screenState.bits ? g_screenState.bits : 16;
    ds.newGraphFromMovie = 1;
    g_singleTextureSwitch = 1;
    ds.newGraphColorKey = 0;
    ds.newGraphDefaultPool = 1;
    ds.newGraphDrawable = 1;
    GraphHandle graph = AllocGraphHandle();
    // The store's alpha follows the movie frame's packed-alpha flag; the mip argument -1 is the
    // same one used when an image has no mip count.
    if (graph != -1 && BuildGraphStore(graph, width, height, view.alphaPacked, 0, 0, -1) != 0) graph = -1;
    if (graph == -1)
        AppendLogFormat("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：%s",
                        fileName);
    ds.newGraphBitDepth = bitDepth, ds.newGraphFromMovie = fromMovie, ds.newGraphDrawable = drawable;
    ds.newGraphDefaultPool = pool, ds.newGraphColorKey = colorKey, g_singleTextureSwitch = singleTexture;
    // Hardware rendering is allowed again unless software was already forced before this call.
    SetAllowHardwareRendering(softwareForced ? 0 : 1);
    // The movie opened above is closed when no graph could be made for it.
    if (graph == -1) {
        MoviePlayer().close(movie);
        return -1;
    }
    GetGraphRecord(graph)->movie = movie;
    // The graph handle is the callback's value, so each decoded frame is sent to this graph.
    MoviePlayer().setFrameCallback(movie, MovieFrameToGraph, uint32_t(graph));
    if (record) ShowFirstMovieFrame(record, graph);
    return graph;
}
} // namespace

GraphHandle MakeEmptyGraph(int width, int height) {
    WaitWhileInactive();
    GraphHandle graph = AllocGraphHandle();
    // The store's alpha comes from the new-graph alpha setting; no eight-bit or compressed format
    // is asked for.
    if (BuildGraphStore(graph, width, height, g_drawState.newGraphAlpha, 0, 0, -1) != 0) return -1;
    return graph;
}

GraphHandle AllocGraphForImage(const LoadedImage* image, const LoadedImage* alpha, int) {
    if (!g_screenState.started) return -1;
    WaitWhileInactive();
    // An alpha picture must match the colour picture's size exactly.
    if (alpha && (alpha->width != image->width || alpha->height != image->height)) return -1;
    if (image->width == 0 || image->height == 0 || image->width > 0x7FFFFFFF || image->height > 0x7FFFFFFF)
        return -1;
    // Without a mip count in the picture, -1 is passed in its place.
    int mips = image->mipCount != 0 ? (int)image->mipCount : -1;
    // The graph has alpha when the picture has alpha bits or a separate alpha picture is given.
    int hasAlpha = (!HasAlphaBits(image) && !alpha) ? 0 : 1;
    // One byte per pixel with no alpha of any kind asks for an eight-bit store.
    int eightBit = (image->colorFormat.bytesPerPixel == 1 && !HasAlphaBits(image) && !alpha) ? 1 : 0;
    GraphHandle graph = AllocGraphHandle();
    if (BuildGraphStore(graph, (int)image->width, (int)image->height, hasAlpha, eightBit,
                        (int)image->colorFormat.dxtCode, mips) != 0)
        return -1;
    return graph;
}

GraphHandle MakeGraphFromImage(LoadedImage* image, LoadedImage* alpha, int flag, int mirror, int mirrorNow) {
    LoadedImage keyed;
    std::memset(&keyed, 0, sizeof keyed);
    // Only with colour-key-to-alpha on and colour keys not turned off does the keyed copy replace
    // the picture; a failed copy falls back to the original.
    if (g_drawState.colorKeyToAlpha && !g_drawState.noColorKey &&
        MakeKeyedAlphaCopy(image, g_drawState.transparentColor & 0xFFFFFF, &keyed) == 0)
        image = &keyed;
    UpdateUnusedBitsMask(&image->colorFormat);
    if (alpha) UpdateUnusedBitsMask(&alpha->colorFormat);
    DWORD savedKey = g_drawState.transparentColor;
    TakeKeyFromTopLeft(image);
    // Mirroring here needs both flags; the file loaders mirror before calling and pass mirrorNow
    // 0, so a picture is never mirrored twice.
    bool mirrored = mirrorNow == 1 && mirror == 1;
    if (mirrored) MirrorPair(image, alpha);
    GraphHandle graph = AllocGraphForImage(image, alpha, flag);
    if (graph != -1 &&
        ReloadGraphRegion(nullptr, nullptr, nullptr, nullptr, 0, image, alpha, 0, 0, graph, 0) != 0) {
        ReleaseGraph(graph);
        graph = -1;
    }
    g_drawState.transparentColor = savedKey;
    // Mirroring again puts the caller's picture back the way it was passed in.
    if (mirrored) MirrorPair(image, alpha);
    if (keyed.pixels) FreeLoadedImage(&keyed);
    return graph;
}

int ReplaceGraphImage(LoadedImage* image, LoadedImage* alpha, GraphHandle graph, int, int mirror,
                      int mirrorNow) {
    UpdateUnusedBitsMask(&image->colorFormat);
    if (alpha) UpdateUnusedBitsMask(&alpha->colorFormat);
    int w = 0, h = 0;
    // The new picture must have exactly the graph's width and height; an invalid handle also fails
    // here.
    if (GetGraphDimensions(graph, &w, &h) != 0 || (uint32_t)w != image->width || (uint32_t)h != image->height)
        return -1;
    if (alpha && (alpha->width != image->width || alpha->height != image->height)) return -1;
    DWORD savedKey = g_drawState.transparentColor;
    TakeKeyFromTopLeft(image);
    bool mirrored = mirrorNow == 1 && mirror == 1;
    if (mirrored) MirrorPair(image, alpha);
    int result = ReloadGraphRegion(nullptr, nullptr, nullptr, nullptr, 0, image, alpha, 0, 0, graph, 0);
    g_drawState.transparentColor = savedKey;
    if (mirrored) MirrorPair(image, alpha);
    return result == 0 ? 0 : -1;
}

int CreateDivGraphFromGraphImage(LoadedImage* image, LoadedImage* alpha, int count, int columns, int rows,
                                 int cellWidth, int cellHeight, GraphHandle* out, int flag, int mirror,
                                 int mirrorNow) {
    int made = 0;
    return DivideImage(image, alpha, count, columns, rows, cellWidth, cellHeight, out, flag, mirror,
                       mirrorNow, &made);
}

GraphHandle LoadGraphFromFile(const char* fileName, int flag, int mirror, int movieMode) {
    // Nothing loads before the screen is started or without a file name.
    if (!g_screenState.started || !fileName) return -1;
    WaitWhileInactive();
    LoadedImage image, alpha;
    std::memset(&image, 0, sizeof(image));
    std::memset(&alpha, 0, sizeof(alpha));
    // A result of 0 means an alpha picture was filled as well, a positive result means the colour
    // picture only, and a negative one means no decoder accepted the file.
    int loaded = LoadImageWithAlpha(fileName, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0);
    if (loaded >= 0) {
        // The alpha picture is passed on only when the loader filled it.
        LoadedImage* a = loaded == 0 ? &alpha : nullptr;
        if (mirror == 1) MirrorPair(&image, a);
        GraphHandle graph = MakeGraphFromImage(&image, a, flag, mirror, 0);
        if (graph != -1) {
            SetGraphFileName(graph, fileName, -1);
            // Restores decode mirrored pictures mirrored again.
            if (GraphRecord* rec = GetGraphRecord(graph)) rec->reloadMirror = mirror == 1 ? 1 : 0;
        }
        FreeLoadedImage(&image);
        if (a) FreeLoadedImage(a);
        return graph;
    }
    // The file is opened only to check that it exists; a file that exists but no decoder reads is
    // tried as a movie.
    DWORD_PTR file = OpenEngineFile(fileName, 0, 1, 0);
    if (file == 0) {
        AppendLogFormat("グラフィックファイル %s がありません", fileName);
        return -1;
    }
    CloseEngineFile(file);
    return LoadMovieGraph(fileName, movieMode);
}

int LoadGraphGridFromFile(const char* fileName, int count, int columns, int rows, int cellWidth,
                          int cellHeight, GraphHandle* out, int flag, int mirror) {
    if (!fileName || !out) return -1;
    WaitWhileInactive();
    LoadedImage image, alpha;
    std::memset(&image, 0, sizeof(image));
    std::memset(&alpha, 0, sizeof(alpha));
    int loaded = LoadImageWithAlpha(fileName, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0);
    if (loaded < 0) {
        AppendLogFormat("右記のグラフィックファイルのロードに失敗しました：%s", fileName);
        return -1;
    }
    LoadedImage* a = loaded == 0 ? &alpha : nullptr;
    if (mirror == 1) MirrorPair(&image, a);
    int made = 0;
    int result =
        DivideImage(&image, a, count, columns, rows, cellWidth, cellHeight, out, flag, mirror, 0, &made);
    // Only the cells actually made get the name: other entries may hold unrelated live handles.
    if (result == 0) {
        for (int i = 0; i < made; ++i) {
            SetGraphFileName(out[i], fileName, -1);
            if (GraphRecord* rec = GetGraphRecord(out[i])) rec->reloadMirror = mirror == 1 ? 1 : 0;
        }
    }
    FreeLoadedImage(&image);
    if (a) FreeLoadedImage(a);
    return result;
}

int LoadGraphGrid(const char* fileName, int count, int columns, int rows, int cellWidth, int cellHeight,
                  GraphHandle* out, int flag) {
    // The flag is inverted on the way in: a nonzero flag passes 0 and zero passes 1; the picture
    // is never mirrored.
    return LoadGraphGridFromFile(fileName, count, columns, rows, cellWidth, cellHeight, out, flag ? 0 : 1, 0);
}

int ReplaceGraphImageFromMemory(const void* data, int size, GraphHandle graph, const void* alphaData,
                                int alphaSize, int flag, int mirror) {
    LoadedImage image, alpha;
    std::memset(&image, 0, sizeof(image));
    std::memset(&alpha, 0, sizeof(alpha));
    // The last mode argument is 1 with alpha data and 2 without.
    int loaded = LoadImageWithAlpha(nullptr, data, size, 1, alphaData, alphaSize, alphaData ? 1 : 2, &image,
                                    &alpha, 0);
    if (loaded < 0) return -1;
    LoadedImage* a = loaded == 0 ? &alpha : nullptr;
    if (mirror == 1) MirrorPair(&image, a);
    // mirrorNow is 0 because the picture was already mirrored just above.
    int result = ReplaceGraphImage(&image, a, graph, flag, mirror, 0);
    FreeLoadedImage(&image);
    if (a) FreeLoadedImage(a);
    return result;
}

void RestoreGraphsFromFiles() {
    AppendLogText("グラフィックを復帰します\n");
    LoadedImage image, alpha;
    std::memset(&image, 0, sizeof(image));
    std::memset(&alpha, 0, sizeof(alpha));
    bool held = false, heldAlpha = false;
    const GraphFileName* heldName = nullptr;
    int heldMirror = 0;
    // Slots up to the table's high-water mark are visited; empty slots and graphs without a file
    // name are skipped.
    for (int i = 0; i < g_graphTable.highWater; ++i) {
        GraphRecord* rec = GraphRecordAt(i);
        if (!rec || !rec->fileName) continue;
        // A decoded picture is reused while consecutive graphs share the same path and mirror
        // flag, as the cells of one grid do; anything else decodes again.
        if (!held || !heldName || std::strcmp(heldName->path, rec->fileName->path) != 0 ||
            heldMirror != rec->reloadMirror) {
            if (held) FreeLoadedImage(&image);
            if (heldAlpha) FreeLoadedImage(&alpha);
            held = heldAlpha = false;
            heldName = nullptr;
            int loaded = LoadImageWithAlpha(rec->fileName->path, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha,
                                            rec->reloadMirror);
            // After a failed decode nothing is held, so the next named graph tries its own file
            // again.
            if (loaded < 0) {
                AppendLogFormat("ファイル:%s がロードできませんでした", rec->fileName->path);
                continue;
            }
            held = true;
            heldAlpha = loaded == 0;
            heldName = rec->fileName;
            heldMirror = rec->reloadMirror;
        }
        GraphFileName* name = rec->fileName;
        ++name->refs; // kept alive while the reload replaces the graph's own reference
        // Each graph is refilled at its stored offset in the picture, with its own mirror flag.
        ReloadGraphRegion(nullptr, nullptr, nullptr, name->path, 0, &image, heldAlpha ? &alpha : nullptr,
                          rec->reloadX, rec->reloadY, rec->handle, rec->reloadMirror);
        if (--name->refs == 0) FreeTrackedMemory(name);
        // The held name now points at the record's current name, which the reload may have
        // replaced.
        heldName = rec->fileName;
    }
    if (held) FreeLoadedImage(&image);
    if (heldAlpha) FreeLoadedImage(&alpha);
}

int FillGraphColor(GraphHandle graph, int r, int g, int b, int a) {
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec || !rec->store) return -1;
    // Each channel is clamped to 0-255, so 300 becomes 255 and -5 becomes 0.
    auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    r = clamp(r), g = clamp(g), b = clamp(b), a = clamp(a);
    if (rec->store->storeKind == GraphStore_Memory) {
        RECT whole = {0, 0, rec->width, rec->height};
        // A memory store is filled with the packed screen colour; the alpha value is not part of
        // it.
        FillMemImgBlended(&rec->view, &whole, PackScreenColor((BYTE)r, (BYTE)g, (BYTE)b));
        return 0;
    }
    IDirect3DDevice9* device = g_graphicsDevice.device;
    if (!device) return -1;
    // On the device only drawable stores are filled; any other store is left as it is and still
    // returns 0.
    if (!rec->store->renderTarget) return 0;
    FlushVertexBatch(); // draws already queued keep the old pixels // only drawable textures can be filled on
                        // the device
    D3DCOLOR color = (D3DCOLOR)a << 24 | (D3DCOLOR)r << 16 | (D3DCOLOR)g << 8 | (D3DCOLOR)b;
    for (int i = 0; i < rec->pieceCount; ++i) {
        const PieceDrawInfo& d = rec->pieces[i];
        if (!d.piece->surface) continue;
        // Each piece is filled at its offset inside its own texture, not at its place in the
        // graph.
        RECT rect = {d.srcX, d.srcY, d.srcX + d.width, d.srcY + d.height};
        device->ColorFill(d.piece->surface, &rect, color);
    }
    return 0;
}

int SetNewGraphBitDepth(int bits) {
    g_drawState.newGraphBitDepth = bits;
    return 0;
}
int GetNewGraphBitDepth() {
    return g_drawState.newGraphBitDepth;
}
int SetNewGraphDrawableFlag(int flag) {
    g_drawState.newGraphDrawable = flag;
    return 0;
}
int GetNewGraphDrawableFlag() {
    return g_drawState.newGraphDrawable;
}
int SetNewGraphColorKeyFlag(int flag) {
    g_drawState.newGraphColorKey = flag;
    return 0;
}
int GetNewGraphColorKeyFlag() {
    return g_drawState.newGraphColorKey;
}
int GetMovieGraphFlag() {
    return g_drawState.newGraphFromMovie;
}
int SetNewGraphAlphaFlag(int flag) {
    g_drawState.newGraphAlpha = flag;
    return 0;
}
int GetNewGraphAlphaFlag() {
    return g_drawState.newGraphAlpha;
}
int SetNewGraphPoolFlag(int flag) {
    g_drawState.newGraphDefaultPool = flag;
    return 0;
}
int GetNewGraphPoolFlag() {
    return g_drawState.newGraphDefaultPool;
}

int SetTransparentColorRGB(BYTE r, BYTE g, BYTE b) {
    // A transparent colour cannot be set while the screen is eight-bit.
    if (GetScreenBitDepth() == 8) return -1;
    // Stored as 0x00RRGGBB, the same layout the keyed copy compares against.
    g_drawState.transparentColor = ((DWORD)r << 16) + ((DWORD)g << 8) + b;
    return 0;
}

int GetDrawTarget() {
    return g_drawState.drawTarget;
}

int SetVSyncWait(int flag) {
    // Stored inverted: flag 0 sets noVSyncWait to 1, and GetVSyncWait inverts it back.
    g_drawState.noVSyncWait = flag ? 0 : 1;
    // The device's own vertical sync setting follows only while the engine is not yet initialised.
    if (!IsEngineInitialised()) g_drawState.deviceVSync = flag;
    return 0;
}
int GetVSyncWait() {
    return g_drawState.noVSyncWait ? 0 : 1;
}

int Set320x240EmulationFlag(int flag) {
    g_drawState.emulate320x240 = flag;
    return 0;
}

int GetDrawFilterMode() {
    return g_drawState.filterMode;
}
