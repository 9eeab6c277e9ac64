/*
 * Front ends that draw a graph at a point, stretched, mirrored or as a part, on either the device
 * or the software path. Each builds a DrawRequest and hands it to DrawChecked. DrawChecked checks
 * the blend graph, waits while the window is inactive, syncs a movie and brackets the draw with
 * the mask save and apply. It then sends texture stores to the device draws and memory stores to
 * the MemImg draws. Part draws narrow the draw area for one call and restore it afterwards.
 */
#include "graphics/draw_state.h"
#include "graphics/draw_state_internal.h"
#include "graphics/graph.h"
#include "core/engine.h"
#include "core/message_pump.h"
#include "core/window.h"
#include "graphics/device_draw.h"
#include "graphics/movie_graphs.h"
#include "graphics/mask_screen.h"
#include "graphics/screen_state.h"
#include "graphics/screen_state_internal.h"
#include "graphics/software_screen.h"

#include <utility>

namespace {
// Where and how a front end draws: the integer corners decide clipping and the software draw, the
// float corners place the device's vertices.
struct DrawRequest {
    int x1, y1, x2, y2;
    float fx1, fy1, fx2, fy2;
    bool stretched;
    // Only the stretched device draw reads it: the integer front end passes 1 and the float one
    // passes 0.
    int keepTest;
};

// Steps shared by the plain and stretched draws once the graph is known to be valid.
int DrawChecked(GraphRecord* rec, const RECT& area, const DrawRequest& q, int transFlag) {
    // A chosen blend graph that CheckBlendGraphCovers rejects stops the draw with -1, before any
    // mask work.
    if (g_drawState.blendGraph != -1 && CheckBlendGraphCovers(rec) != 0) return -1;
    if (!IsWindowActive()) WaitWhileInactive();
    if (rec->movie != -1) MoviePlayer().sync(rec->movie, 0);
    // With mask drawing on, the region under the draw is saved before the draw. The mask is
    // applied to the same rectangle afterwards, whatever the draw returned.
    bool masked = g_maskScreen.maskDrawingOn != 0;
    RECT r = area;
    if (masked) SaveMaskedRegion(&r);
    int result;
    if (rec->store && rec->store->storeKind == GraphStore_Texture) {
        // Subtract on a device without a blend operation: invert, add, invert.
        RECT e = area;
        const bool emulate = g_drawState.blendMode == 3 && !g_graphicsDevice.blendOpSupported;
        if (emulate) BeginSubtractEmulation(&e);
        if (q.stretched)
            result = DrawTexturedGraphStretched(rec, q.x1, q.y1, q.x2, q.y2, q.fx1, q.fy1, q.fx2, q.fy2,
                                                transFlag, q.keepTest);
        else
            result = DrawTexturedGraphAt(rec, q.x1, q.y1, q.fx1, q.fy1, transFlag, 1);
        if (emulate) EndSubtractEmulation(&e);
    } else if (!rec->store) {
        // A record without a store has nothing to draw.
        result = -1;
    } else if (q.stretched) {
        result = DrawMemImgGraphStretched(q.x1, q.y1, q.x2, q.y2, rec, transFlag);
    } else {
        result = DrawMemImgGraphAt(q.x1, q.y1, rec, transFlag);
    }
    if (masked) ApplyMaskToRegion(&r);
    return result;
}

// Orders the corners for clipping and masking only. The request keeps the caller's order, so x1 >
// x2 still reaches the device draw as a mirror.
RECT Ordered(int x1, int y1, int x2, int y2) {
    RECT r = {x1, y1, x2, y2};
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return r;
}
} // namespace

int ClearTargetScreen() {
    return ClearDrawTargetRect(nullptr);
}

// Returns -1 before the engine is initialised or for a bad handle. Returns 0 without drawing while
// drawing is blocked or the draw area is empty. The area is the graph's own size placed at x, y.
int DrawGraphAtPoint(int x, int y, GraphHandle graph, int transFlag) {
    if (!IsEngineInitialised()) return -1;
    if (g_drawState.drawingBlocked || g_drawState.drawAreaEmpty) return 0;
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    RECT area = {x, y, x + rec->width, y + rec->height};
    DrawRequest q = {x, y, 0, 0, (float)x, (float)y, 0, 0, false, 1};
    return DrawChecked(rec, area, q, transFlag);
}

namespace {
// Same blocked and empty-area rules as DrawGraphAtPoint. The clip area is the ordered rectangle,
// while the request keeps the corners as given.
int DrawStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2, int keepTest,
                  GraphHandle graph, int transFlag) {
    if (g_drawState.drawingBlocked || g_drawState.drawAreaEmpty) return 0;
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    DrawRequest q = {x1, y1, x2, y2, fx1, fy1, fx2, fy2, true, keepTest};
    return DrawChecked(rec, Ordered(x1, y1, x2, y2), q, transFlag);
}
} // namespace

int DrawGraphStretched(int x1, int y1, int x2, int y2, GraphHandle graph, int transFlag) {
    return DrawStretched(x1, y1, x2, y2, (float)x1, (float)y1, (float)x2, (float)y2, 1, graph, transFlag);
}

// The integer corners (toward zero) clip and go to the software draw; the device places the
// vertices at the caller's float corners.
int DrawGraphStretchedF(float x1, float y1, float x2, float y2, GraphHandle graph, int transFlag) {
    // Example: x1 = 10.7 clips and software-draws from 10, while the device vertex sits at 10.7.
    int ix1 = SaturateFloatToInt(x1), iy1 = SaturateFloatToInt(y1);
    int ix2 = SaturateFloatToInt(x2), iy2 = SaturateFloatToInt(y2);
    return DrawStretched(ix1, iy1, ix2, iy2, x1, y1, x2, y2, 0, graph, transFlag);
}

// Stretches from x + width back to x, so x1 > x2 flips the graph horizontally. Example: width 32
// at x = 100 draws from 132 to 100.
int DrawGraphMirrored(int x, int y, GraphHandle graph, int transFlag) {
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    return DrawGraphStretched(x + rec->width, y, x, y + rec->height, graph, transFlag);
}

// Draws the whole graph offset so that the source rectangle (srcX, srcY, w, h) lands at (x, y).
// While it draws, the draw area is narrowed to that destination within the current area. Both
// forms of the draw area are restored before returning, whatever the result.
int DrawGraphPart(int x, int y, int srcX, int srcY, int w, int h, GraphHandle graph, int transFlag,
                  int mirror) {
    DrawState& ds = g_drawState;
    RECT savedArea = ds.drawArea;
    float savedF[4] = {ds.drawAreaF[0], ds.drawAreaF[1], ds.drawAreaF[2], ds.drawAreaF[3]};
    RECT area = {x, y, x + w, y + h};
    // Clipping to the saved area keeps the narrowed area inside the caller's area.
    ClipRectToRect(&area, &savedArea);
    ds.drawArea = area;
    ds.drawAreaF[0] = (float)area.left, ds.drawAreaF[1] = (float)area.top;
    ds.drawAreaF[2] = (float)area.right, ds.drawAreaF[3] = (float)area.bottom;
    int result;
    if (!mirror) {
        // Example: srcX = 16 and x = 100 place the graph at 84, so source column 16 lands on 100.
        result = DrawGraphAtPoint(x - srcX, y - srcY, graph, transFlag);
    } else {
        GraphRecord* rec = GetGraphRecord(graph);
        // Example: width 64, srcX 16, w 32, x 100 gives a left edge of 84. The mirrored graph then
        // runs from 148 down to 84, so source columns 16 to 48 fill 132 down to 100.
        result = rec ? DrawGraphMirrored(x - rec->width + srcX + w, y - srcY, graph, transFlag) : -1;
    }
    ds.drawArea = savedArea;
    for (int i = 0; i < 4; ++i)
        ds.drawAreaF[i] = savedF[i];
    return result;
}

// A bad handle or rectangle is reported as -1 rather than success; while drawing is blocked the
// answer is 0, as every draw's.
int DrawGraphPartStretchedF(float x1, float y1, float x2, float y2, int srcX, int srcY, int w, int h,
                            GraphHandle graph, int transFlag) {
    if (g_drawState.drawingBlocked) return 0;
    // The part is drawn through a temporary region graph, which is released whatever the draw
    // returned; any negative result becomes -1.
    GraphHandle region = CreateRegionGraph(srcX, srcY, w, h, graph);
    if (region == -1) return -1;
    int result = DrawGraphStretchedF(x1, y1, x2, y2, region, transFlag);
    ReleaseGraph(region);
    return result < 0 ? -1 : 0;
}
