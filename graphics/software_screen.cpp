#include "graphics/software_screen.h"
#include "graphics/screen_state_internal.h"

#include "graphics/draw_state_internal.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "core/engine.h"
#include "core/window.h"
#include "image/image_copy.h"
#include "graphics/screen_state.h"
#include "graphics/vertex_batch.h"
#include "image/color_format.h"
#include "image/loaded_image.h"
#include "graphics/software_draw.h"
#include "softrender/blit.h"

#include <climits>
#include <cmath>
#include <cstring>

MEMIMG g_primaryScreenMemImg;
MEMIMG g_fontScratchMemImg;
MEMIMG g_fontScratchAlphaMemImg;
MEMIMG* g_targetMemImg = nullptr;
MEMIMG* g_blendMemImg = nullptr;

namespace {
int g_screenLocked = 0;

MEMIMG* TargetImageOf(int drawTarget) {
    if (GraphRecord* rec = GetGraphRecord(drawTarget))
        if (rec->store && rec->store->storeKind == GraphStore_Memory) return &rec->view;
    return &g_primaryScreenMemImg;
}
} // namespace

int SaturateFloatToInt(float v) {
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return INT_MIN;
    return (int)v;
}

int CreateScreenMemImgs() {
    int type = g_screenState.bits != 16 ? 1 : 0;
    if (CreateDefaultMemImg(&g_primaryScreenMemImg, g_screenState.width, g_screenState.height, type) != 0)
        ExitWithFatalError("プライマリサーフェス用の MEMIMG の作成に失敗しました\n");
    std::memset(&g_fontScratchMemImg, 0, sizeof(MEMIMG));
    std::memset(&g_fontScratchAlphaMemImg, 0, sizeof(MEMIMG));
    SetUpMemImg(&g_fontScratchMemImg, g_screenState.width, g_screenState.height, -1, 0, type, 0, 0, 0,
                nullptr);
    SetUpMemImg(&g_fontScratchAlphaMemImg, g_screenState.width, g_screenState.height, -1, 0, type, 0, 1, 0,
                nullptr);
    int r = 0, g = 0, b = 0;
    GetWindowBackgroundColor(&r, &g, &b);
    if (IsMemImgReady(&g_primaryScreenMemImg)) {
        const MemImgBase* base = g_primaryScreenMemImg.base;
        PaintMemImgRect(&g_primaryScreenMemImg, nullptr, EncodeColorToPixel(base->format, r, g, b, 0));
    }
    g_targetMemImg = &g_primaryScreenMemImg;
    return 0;
}

void DropScreenMemImgs() {
    DropMemImgView(&g_primaryScreenMemImg);
    DropMemImgView(&g_fontScratchMemImg);
    DropMemImgView(&g_fontScratchAlphaMemImg);
    std::memset(&g_primaryScreenMemImg, 0, sizeof(MEMIMG));
    std::memset(&g_fontScratchMemImg, 0, sizeof(MEMIMG));
    std::memset(&g_fontScratchAlphaMemImg, 0, sizeof(MEMIMG));
    g_targetMemImg = nullptr;
    g_blendMemImg = nullptr;
}

// After a reset that ended without screen images, draws leave memory untouched.
int DrawMemImgGraphAt(int x, int y, GraphRecord* graph, int transFlag) {
    if (!g_targetMemImg || !IsMemImgReady(g_targetMemImg)) return 0;
    CompositeMemImg(g_targetMemImg, &graph->view, x, y, transFlag, g_blendMemImg);
    return 0;
}

int DrawMemImgGraphStretched(int left, int top, int right, int bottom, GraphRecord* graph, int transFlag) {
    if (!g_targetMemImg || !IsMemImgReady(g_targetMemImg)) return 0;
    RECT dest = {left, top, right, bottom};
    CompositeMemImgScaled(g_targetMemImg, &graph->view, &dest, transFlag, g_blendMemImg);
    return 0;
}

int DrawMemImgGraphQuad(GraphRecord* graph, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                        int transFlag) {
    if (!g_targetMemImg || !IsMemImgReady(g_targetMemImg)) return 0;
    int w = graph->width, h = graph->height;
    const RasterVertex a[3] = {{x1, y1, 0, 0}, {x2, y2, w, 0}, {x3, y3, 0, h}};
    const RasterVertex b[3] = {{x2, y2, w, 0}, {x3, y3, 0, h}, {x4, y4, w, h}};
    RasterizeMemImgTriangle(g_targetMemImg, &graph->view, a, transFlag, g_blendMemImg, 0);
    RasterizeMemImgTriangle(g_targetMemImg, &graph->view, b, transFlag, g_blendMemImg, 0);
    return 0;
}

int DrawMemImgGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                         GraphRecord* graph, int transFlag) {
    return DrawMemImgGraphQuad(graph, SaturateFloatToInt(x1), SaturateFloatToInt(y1), SaturateFloatToInt(x2),
                               SaturateFloatToInt(y2), SaturateFloatToInt(x3), SaturateFloatToInt(y3),
                               SaturateFloatToInt(x4), SaturateFloatToInt(y4), transFlag);
}

int LockDrawTargetImage(const RECT* rect, LoadedImage* out) {
    FlushVertexBatch();
    EndDeviceScene();
    if (g_screenLocked) return -1; // nested locks would lose the first
    const DrawState& ds = g_drawState;
    if (!(0 <= rect->left && rect->left < rect->right && rect->right <= ds.targetWidth && 0 <= rect->top &&
          rect->top < rect->bottom && rect->bottom <= ds.targetHeight))
        return -1;
    if (g_screenState.hardware) return -1;
    MEMIMG* img = TargetImageOf(ds.drawTarget);
    if (!IsMemImgReady(img)) return -1;
    const MemImgBase* base = img->base;
    std::memset(out, 0, sizeof(*out));
    out->colorFormat = *base->format;
    out->width = rect->right - rect->left;
    out->height = rect->bottom - rect->top;
    out->pitch = base->pitch;
    out->pixels =
        img->pixels + (size_t)rect->top * base->pitch + (size_t)rect->left * base->format->bytesPerPixel;
    out->mipCount = 0;
    g_screenLocked = 1;
    return 0;
}

int UnlockDrawTargetImage() {
    g_screenLocked = 0;
    return 0;
}

int CaptureScreenToGraph(int x1, int y1, int x2, int y2, int graph) {
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    FlushVertexBatch();
    EndDeviceScene();
    const DrawState& ds = g_drawState;
    if (!(0 <= x1 && x1 < x2 && x2 <= ds.targetWidth && 0 <= y1 && y1 < y2 && y2 <= ds.targetHeight))
        return -1;
    if (rec->width != x2 - x1 || rec->height != y2 - y1) return -1;
    if (!rec->store || rec->store->storeKind != GraphStore_Memory) return -1;
    MEMIMG* src = TargetImageOf(ds.drawTarget);
    if (!IsMemImgReady(src)) return -1;
    RECT r = {x1, y1, x2, y2};
    BlitMemImgConverted(&rec->view, src, &r, 0, 0);
    return 0;
}

MEMIMG* GetTargetMemImg() {
    return g_targetMemImg;
}

MEMIMG* GetBlendMemImg() {
    return g_blendMemImg;
}

MEMIMG* GetTextScratchMemImg(int withAlpha) {
    return withAlpha ? &g_fontScratchAlphaMemImg : &g_fontScratchMemImg;
}
