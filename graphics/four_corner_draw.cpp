// Four-corner drawing of graphs on the device: the pieces of a graph mapped into a quadrilateral.
// Without a blend graph the mapping is bilinear and the pieces go through the vertex batch; with
// one, the quadrilateral is two triangles with an affine map each, and every piece is drawn at once
// with vertices that carry the blend graph's coordinates too.
#include "graphics/device_draw.h"

#include "graphics/blend_stages.h"
#include "graphics/draw_state_internal.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_state_internal.h"
#include "graphics/software_screen.h"
#include "graphics/vertex_batch.h"

#include <utility>

namespace {
IDirect3DDevice9* Device() {
    return g_graphicsDevice.device;
}

IDirect3DTexture9* FirstTexture(const GraphRecord* graph) {
    if (graph->pieceCount < 1 || !graph->pieces || !graph->pieces[0].piece) return nullptr;
    return graph->pieces[0].piece->texture;
}

int Truncate(float v) {
    return SaturateFloatToInt(v);
}
} // namespace

int DrawGraphFourCornersF(const GraphRecord* graph, int trans, float x1, float y1, float x2, float y2,
                          float x3, float y3, float x4, float y4) {
    if (!Device()) return -1;
    if (g_drawState.blendGraph != -1)
        return DrawGraphFourCornersI(Truncate(x1), Truncate(y1), Truncate(x2), Truncate(y2), Truncate(x3),
                                     Truncate(y3), Truncate(x4), Truncate(y4), graph, trans);
    if (!g_vertexBatch.sceneOpen) BeginDeviceScene();
    ApplyDrawStates(graph->store, FirstTexture(graph), (DWORD)trans);
    if (graph->pieceCount == 1) {
        DrawTexturedGraphQuadPiece(x1, y1, x2, y2, x3, y3, x4, y4, &graph->pieces[0]);
        return 0;
    }
    const double w = graph->width, h = graph->height;
    for (int i = 0; i < graph->pieceCount; ++i) {
        const PieceDrawInfo& d = graph->pieces[i];
        float out[4][2];
        for (int k = 0; k < 4; ++k) {
            const double t = d.vertices[k].y / h, s = d.vertices[k].x / w;
            const double lx = x1 + t * ((double)x3 - x1), ly = y1 + t * ((double)y3 - y1);
            const double rx = x2 + t * ((double)x4 - x2), ry = y2 + t * ((double)y4 - y2);
            out[k][0] = (float)(lx + s * (rx - lx));
            out[k][1] = (float)(ly + s * (ry - ly));
        }
        DrawTexturedGraphQuadPiece(out[0][0], out[0][1], out[1][0], out[1][1], out[2][0], out[2][1],
                                   out[3][0], out[3][1], &d);
    }
    return 0;
}

int DrawGraphFourCornersI(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                          const GraphRecord* graph, int trans) {
    GraphRecord* rec = const_cast<GraphRecord*>(graph);
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return DrawTexturedGraphStretched(rec, x1, y1, x4, y4, (float)x1, (float)y1, (float)x4, (float)y4,
                                          trans, 1);
    if (g_drawState.blendGraph == -1)
        return DrawGraphFourCornersF(graph, trans, (float)x1, (float)y1, (float)x2, (float)y2, (float)x3,
                                     (float)y3, (float)x4, (float)y4);
    IDirect3DDevice9* dev = Device();
    if (!dev) return -1;
    FlushVertexBatch();
    if (!g_vertexBatch.sceneOpen) BeginDeviceScene();
    ApplyDrawStates(graph->store, FirstTexture(graph), (DWORD)trans | kDrawKeepAlphaTest);

    const float w = (float)graph->width, h = (float)graph->height;
    const float fx1 = (float)x1, fy1 = (float)y1, fx2 = (float)x2, fy2 = (float)y2;
    const float fx3 = (float)x3, fy3 = (float)y3, fx4 = (float)x4, fy4 = (float)y4;
    // Upper-left triangle (corners 1, 2, 3) and lower-right triangle (corners 4, 3, 2).
    const float a = (fx2 - fx1) / w, b = (fx3 - fx1) / h, c = (fy2 - fy1) / w, d = (fy3 - fy1) / h;
    const float e = (fx4 - fx3) / w, f = (fx4 - fx2) / h, g = (fy4 - fy2) / h, k = (fy4 - fy3) / w;

    // Only the blend type is drawn here; a single-texture variant is never asked for.
    if (g_vertexBatch.vertexType != 2) return 0;
    DeviceStateCache& C = g_deviceStateCache;
    if (C.cachedFvf != kBatchFvf[2]) {
        dev->SetFVF(kBatchFvf[2]);
        C.cachedFvf = kBatchFvf[2];
    }
    const DrawState& ds = g_drawState;
    const BlendTextureScale bs = CurrentBlendTextureScale();
    for (int i = 0; i < graph->pieceCount; ++i) {
        const PieceDrawInfo& p = graph->pieces[i];
        // A piece without a texture (not made again after a device reset) is left out.
        if (!p.piece || !p.piece->texture) continue;
        if (p.piece->texture != C.drawTexture) {
            SetDeviceTexture(p.piece->texture);
            ApplyTextureStageState(nullptr, 1, 0);
        }
        BatchVertexBlend v[4];
        for (int n = 0; n < 4; ++n) {
            const float gx = p.vertices[n].x, gy = p.vertices[n].y;
            BatchVertexBlend& o = v[n];
            if (p.edgeFlags[n]) {
                o.x = (fx1 - 0.5f) + gx * a + gy * b;
                o.y = (fy1 - 0.5f) + gx * c + gy * d;
            } else {
                const float pp = gx - w, q = gy - h;
                o.x = (fx4 - 0.5f) + pp * e + q * f;
                o.y = (fy4 - 0.5f) + pp * k + q * g;
            }
            o.z = ds.drawZ;
            o.rhw = 1.0f;
            o.diffuse = g_vertexBatch.diffuse;
            o.specular = 0xFFFFFFFF;
            o.u0 = (gx + (float)ds.blendOffsetX) * bs.invWidth;
            o.v0 = (gy + (float)ds.blendOffsetY) * bs.invHeight;
            o.u1 = p.vertices[n].u;
            o.v1 = p.vertices[n].v;
        }
        const float cross1 = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
        const float cross2 = (v[2].x - v[3].x) * (v[1].y - v[3].y) - (v[1].x - v[3].x) * (v[2].y - v[3].y);
        if (cross1 < 0 || (cross1 == 0 && cross2 <= 0)) std::swap(v[1], v[2]);
        // A border position that hides everything draws nothing, as in the batch.
        if (C.skipDraw) continue;
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(BatchVertexBlend));
    }
    return 0;
}
