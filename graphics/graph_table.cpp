/*
 * Keeps the table of graph handles and their records, and handles allocating, looking up, naming
 * and releasing them. Each record points to a reference-counted store and may share a
 * reference-counted file-name block with other records. Region graphs add a reference to both and
 * describe a rectangle inside the parent's store. ReleaseGraph frees the store and the name only
 * when their counts reach zero. BuildPieceDrawInfo turns a record's rectangle and its store's
 * texture pieces into per-piece quads, so it must run again whenever either of them changes.
 */
#include "graphics/graph.h"
#include "graphics/screen_state_internal.h"

#include "graphics/draw_state_internal.h"
#include "graphics/draw_state.h"
#include "core/engine.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "graphics/movie_graphs.h"
#include "image/image_decode.h"
#include "graphics/screen_state.h"

#include <cstring>

namespace {
// Backing slots for g_graphTable.
HandleSlot g_graphSlots[GRAPH_TABLE_SLOTS];
} // namespace

HandleTable g_graphTable = MakeHandleTable(HandleType_Graph, GRAPH_TABLE_SLOTS, g_graphSlots);

// Exits the program when the table is full or allocation fails, so it never returns an invalid
// handle. A movie value of -1 means no movie is attached.
GraphHandle AllocGraphHandle() {
    if (g_graphTable.count >= GRAPH_TABLE_SLOTS)
        ExitWithFatalError("グラフィックの数が許容量を越えました終了します");
    auto* rec = (GraphRecord*)TRACKED_ALLOC_ZEROED(sizeof(GraphRecord));
    if (!rec) ExitWithFatalError("メモリの確保に失敗しました");
    rec->handle = AddHandle(&g_graphTable, rec);
    rec->check = (uint32_t)HandleCheckOf(rec->handle);
    rec->movie = -1;
    return rec->handle;
}

GraphRecord* GetGraphRecord(GraphHandle graph) {
    return static_cast<GraphRecord*>(ValidateHandle(&g_graphTable, graph));
}

int IsGraphHandleValid(GraphHandle graph) {
    return GetGraphRecord(graph) ? 1 : 0;
}

// The flag is set to 0 now and to 1 when ReleaseGraph runs, so it must outlive the graph.
int SetGraphDeletedFlagPtr(GraphHandle graph, int* flag) {
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    rec->deletedFlag = flag;
    if (flag) *flag = 0;
    return 0;
}

int GetGraphDimensions(GraphHandle graph, int* width, int* height) {
    // The back and front screen targets report the screen size instead of a record's size.
    if (graph == DrawTarget_BackScreen || graph == DrawTarget_FrontScreen) {
        if (width) *width = g_screenState.width;
        if (height) *height = g_screenState.height;
        return 0;
    }
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    if (width) *width = rec->width;
    if (height) *height = rec->height;
    return 0;
}

namespace {
// Clears the pointer before freeing, so the record never points at a freed block.
void DropFileName(GraphRecord* rec) {
    GraphFileName* name = rec->fileName;
    rec->fileName = nullptr;
    if (name && --name->refs == 0) FreeTrackedMemory(name);
}
} // namespace

// Works in three modes. With a file name, it stores a new block holding the full path, cut to 1023
// characters. With a null name and a source of -1, it clears the name. With a null name and a
// source handle, it shares the source's block. On allocation failure the old name is already gone.
int SetGraphFileName(GraphHandle graph, const char* fileName, GraphHandle source) {
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    if (fileName) {
        DropFileName(rec);
        char full[1024];
        BuildFullPath(fileName, full, nullptr);
        size_t len = strnlen(full, sizeof(full) - 1);
        auto* block = (GraphFileName*)TRACKED_ALLOC((uint32_t)(sizeof(GraphFileName) + len));
        if (!block) {
            AppendLogText("転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
            return -1;
        }
        block->refs = 1;
        std::memcpy(block->path, full, len);
        block->path[len] = '\0';
        rec->fileName = block;
        return 0;
    }
    if (source == -1) {
        DropFileName(rec);
        return 0;
    }
    // Take the source's reference before dropping our own: the two may be the same block.
    GraphRecord* src = GetGraphRecord(source);
    GraphFileName* shared = src ? src->fileName : nullptr;
    if (shared) ++shared->refs;
    DropFileName(rec);
    // An invalid source still clears this graph's name before -1 is returned.
    if (!src) return -1;
    rec->fileName = shared;
    return 0;
}

// The second parameter is ignored. The movie and views are per record, and the store is freed only
// when its last reference goes.
int ReleaseGraph(GraphHandle graph, int) {
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    MoviePlayer().close(rec->movie);
    if (GraphStore* store = rec->store) {
        // Memory views are per record, so each record drops its own view even while the store
        // lives on.
        if (store->storeKind == GraphStore_Memory) DropMemImgView(&rec->view);
        if (--store->refs == 0) {
            if (store->storeKind == GraphStore_Memory) {
                if (store->renderTarget && store->extraImage) {
                    DropMemImgView(store->extraImage);
                    FreeTrackedMemory(store->extraImage);
                }
                DropMemImgView(&store->image);
            } else {
                for (int i = 0; i < store->pieceCount; ++i) {
                    TexturePiece& p = store->pieces[i];
                    // Only render-target pieces own a spare texture.
                    if (store->renderTarget && p.spareTexture) p.spareTexture->Release();
                    if (p.surface) p.surface->Release();
                    if (p.texture) p.texture->Release();
                    p.spareTexture = nullptr, p.surface = nullptr, p.texture = nullptr;
                }
                FreeTrackedMemory(store->pieces);
            }
            FreeTrackedMemory(store);
        }
        rec->store = nullptr;
    }
    if (rec->ownedBufferA) FreeTrackedMemory(rec->ownedBufferA);
    if (rec->ownedBufferB) FreeTrackedMemory(rec->ownedBufferB);
    DropFileName(rec);
    if (rec->pieces) FreeTrackedMemory(rec->pieces);

    FreeHandleSlot(&g_graphTable, HandleIndexOf(graph));
    // Tells the caller's flag that the handle is gone.
    if (rec->deletedFlag) *rec->deletedFlag = 1;
    FreeTrackedMemory(rec);
    return 0;
}

// Does nothing before the screen has started. Otherwise it releases every used slot below the
// high-water mark.
int ReleaseAllGraphs(int passOn) {
    if (!g_screenState.started) return 0;
    for (int i = 0; i < g_graphTable.highWater; ++i)
        if (g_graphTable.slots[i].used) ReleaseGraph(HandleAt(&g_graphTable, i), passOn);
    return 0;
}

GraphHandle CreateRegionGraph(int x, int y, int w, int h, GraphHandle source) {
    // While drawing is blocked nothing is made, and 0 (no handle) says so, as the draws' own 0
    // does. Empty sizes are refused: a region made must be a drawable handle.
    if (g_drawState.drawingBlocked) return 0;
    GraphRecord* src = GetGraphRecord(source);
    if (!src) return -1;
    if (x < 0 || y < 0 || x >= src->width || y >= src->height) return -1;
    // The size is clipped to the source: x = 90 and w = 20 on a source 100 wide gives w = 10.
    if (w > src->width - x) w = src->width - x;
    if (h > src->height - y) h = src->height - y;
    if (w < 1 || h < 1) return -1;
    GraphHandle graph = AllocGraphHandle();
    if (SetupRegionGraph(graph, source, x, y, w, h) != 0) {
        ReleaseGraph(graph);
        return -1;
    }
    return graph;
}

// Shares the source store and adds a reference to it. Offsets add up, so a region of a region
// still holds its position within the store.
int SetupRegionGraph(GraphHandle graph, GraphHandle source, int x, int y, int w, int h) {
    GraphRecord* rec = GetGraphRecord(graph);
    GraphRecord* src = GetGraphRecord(source);
    if (!rec || !src) return -1;
    rec->store = src->store;
    ++rec->store->refs;
    SetGraphFileName(graph, nullptr, source);
    rec->reloadX = src->reloadX + x;
    rec->reloadY = src->reloadY + y;
    rec->reloadMirror = src->reloadMirror;
    rec->x = src->x + x;
    rec->y = src->y + y;
    rec->width = w;
    rec->height = h;
    return BuildPieceDrawInfo(graph);
}

// Memory stores get a sub-view. For texture stores it collects up to 256 pieces that overlap the
// record's rectangle. For each one it records the destination offset within the graph, the source
// offset within the piece, the overlap size and a quad whose UVs divide by the full texture size.
// With x = 50 and width 30 over a piece at x 64, 32 wide, this gives destX 14, srcX 0, width 16
// and u from 0 to 0.5.
int BuildPieceDrawInfo(GraphHandle graph) {
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec || !rec->store) return -1;
    GraphStore* store = rec->store;
    if (store->storeKind == GraphStore_Memory) {
        MakeMemImgSubView(&rec->view, &store->image, rec->x, rec->y, rec->width, rec->height);
        return 0;
    }
    int marked[256];
    int n = 0;
    for (int i = 0; i < store->pieceCount && n < 256; ++i) {
        const TexturePiece& p = store->pieces[i];
        if (p.x < rec->x + rec->width && rec->x < p.x + p.width && p.y < rec->y + rec->height &&
            rec->y < p.y + p.height)
            marked[n++] = i;
    }
    if (n == 0) {
        AppendLogText("テクスチャ描画情報の作成に失敗しました\n");
        return -1;
    }
    auto* infos = (PieceDrawInfo*)TRACKED_ALLOC_ZEROED((uint32_t)(sizeof(PieceDrawInfo) * n));
    if (!infos) {
        AppendLogText("画像描画情報格納用メモリの確保に失敗しました\n");
        return -1;
    }
    // The old draw data is freed only after the new block is allocated, so a failure keeps the old
    // data.
    if (rec->pieces) FreeTrackedMemory(rec->pieces);
    rec->pieces = infos;
    rec->pieceCount = n;
    // Each edge flag tells whether one quad corner, in the order top-left, top-right, bottom-left,
    // bottom-right, lies on or above the line from (0, H) to (width, 0), with y growing downward.
    double r = (double)rec->height / (double)rec->width;
    double H = rec->height;
    for (int k = 0; k < n; ++k) {
        TexturePiece& p = store->pieces[marked[k]];
        PieceDrawInfo& d = infos[k];
        if (p.x > rec->x)
            d.destX = p.x - rec->x, d.srcX = 0;
        else
            d.destX = 0, d.srcX = rec->x - p.x;
        if (p.y > rec->y)
            d.destY = p.y - rec->y, d.srcY = 0;
        else
            d.destY = 0, d.srcY = rec->y - p.y;
        int right = p.x + p.width < rec->x + rec->width ? p.x + p.width : rec->x + rec->width;
        int bottom = p.y + p.height < rec->y + rec->height ? p.y + p.height : rec->y + rec->height;
        d.width = right - (p.x > rec->x ? p.x : rec->x);
        d.height = bottom - (p.y > rec->y ? p.y : rec->y);
        float tw = (float)p.textureWidth, th = (float)p.textureHeight;
        float x0 = (float)d.destX, y0 = (float)d.destY, x1 = (float)(d.destX + d.width),
              y1 = (float)(d.destY + d.height);
        float u0 = (float)d.srcX / tw, v0 = (float)d.srcY / th, u1 = (float)(d.srcX + d.width) / tw,
              v1 = (float)(d.srcY + d.height) / th;
        d.vertices[0] = {x0, y0, u0, v0};
        d.vertices[1] = {x1, y0, u1, v0};
        d.vertices[2] = {x0, y1, u0, v1};
        d.vertices[3] = {x1, y1, u1, v1};
        d.edgeFlags[0] = (H - d.destX * r >= d.destY);
        d.edgeFlags[1] = (H - (d.destX + d.width) * r >= d.destY);
        d.edgeFlags[2] = (d.destY + d.height <= H - d.destX * r);
        d.edgeFlags[3] = (d.destY + d.height <= H - (d.destX + d.width) * r);
        // Points into the store's piece array, so it stays valid only while the store lives.
        d.piece = &p;
    }
    return 0;
}
