/*
 * Puts textured graph pieces and untextured boxes into the shared 2D vertex batch as triangle
 * lists, after ApplyDrawStates has brought the device cache in line with g_drawState and the
 * draw's flags. A textured draw runs ApplyDrawStates, then for each piece BindPieceTexture (which
 * composes the blend stages again if they are dirty), MakeRoomForQuad and WriteQuad. Clipping
 * moves corners onto the draw area and shifts their texture coordinates with them. Writers check
 * the batch's vertex type because composing or a user stage block decides it. DrawGraphToQuad adds
 * masking and a two-pass subtract emulation around draws given by four corners.
 */
#include "graphics/device_draw.h"

#include "core/maths.h"
#include "core/message_pump.h"
#include "core/window.h"
#include "graphics/blend_stages.h"
#include "graphics/draw_state.h"
#include "graphics/draw_state_internal.h"
#include "graphics/lights.h"
#include "graphics/mask_screen.h"
#include "graphics/movie_graphs.h"
#include "graphics/render_state_cache.h"
#include "graphics/screen_state_internal.h"
#include "graphics/software_screen.h"
#include "graphics/vertex_batch.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace {
DeviceStateCache& C = g_deviceStateCache;

IDirect3DDevice9* Device() {
    return g_graphicsDevice.device;
}

// Empties the batch when the next quad would not join it: a pending 3D list, another primitive
// type, or a full array.
void MakeRoomForQuad() {
    VertexBatch& b = g_vertexBatch;
    // The test is >=, so a quad that would exactly fill the array also flushes first.
    if (b.count3D > 0 || (b.count2D > 0 && (b.primitiveType != D3DPT_TRIANGLELIST ||
                                            b.count2D + 6 >= kBatchCapacity[b.vertexType])))
        FlushVertexBatch();
    // Set after any flush so the quad's six vertices join a triangle list.
    b.primitiveType = D3DPT_TRIANGLELIST;
}

void ComposeIfDirty() {
    if (C.blendDirty || C.textureDirty) ApplyTextureStageState(nullptr, 1, 0);
}

// Binds a piece's texture; false for a piece without one (a texture that could not be made
// again after a device reset), which is left out rather than composed as an untextured draw.
bool BindPieceTexture(const PieceDrawInfo& d) {
    if (!d.piece || !d.piece->texture) return false;
    if (d.piece->texture != C.drawTexture) SetDeviceTexture(d.piece->texture);
    ComposeIfDirty();
    return true;
}

// ApplyDrawStates uses this texture to decide texture alpha and what to bind.
IDirect3DTexture9* FirstTexture(const GraphRecord* graph) {
    if (graph->pieceCount < 1 || !graph->pieces || !graph->pieces[0].piece) return nullptr;
    return graph->pieces[0].piece->texture;
}

// A corner of a screen quad: position, the graph's texture coordinates and the blend graph's.
struct Corner {
    float x, y, u, v, bu, bv;
};

// Clip rectangle (l, t, r, b) in screen pixels, plus how much one screen pixel moves the graph's
// coordinates (su, sv) and the blend graph's (bu, bv).
struct ClipBounds {
    float l, t, r, b;
    float su, sv, bu, bv;
};

// Moves a corner onto the edge it lies beyond and shifts its coordinates by the same distance; for
// example, x -3 with l 0 and su 1/256 becomes x 0 with u raised by 3/256. This is exact only
// because DrawPieces quads are axis-aligned.
void ClipCorner(Corner& c, const ClipBounds& k) {
    if (c.x < k.l) {
        c.u += (k.l - c.x) * k.su, c.bu += (k.l - c.x) * k.bu, c.x = k.l;
    } else if (c.x > k.r) {
        c.u -= (c.x - k.r) * k.su, c.bu -= (c.x - k.r) * k.bu, c.x = k.r;
    }
    if (c.y < k.t) {
        c.v += (k.t - c.y) * k.sv, c.bv += (k.t - c.y) * k.bv, c.y = k.t;
    } else if (c.y > k.b) {
        c.v -= (c.y - k.b) * k.sv, c.bv -= (c.y - k.b) * k.bv, c.y = k.b;
    }
}

// Writes the six vertices of a quad (top-left, top-right, bottom-left, bottom-right corners) in
// the batch's current type (1 or 2); the colour goes to the first vertex of each triangle.
void WriteQuad(const Corner q[4]) {
    VertexBatch& b = g_vertexBatch;
    const float z = g_drawState.drawZ;
    // Triangles (TL, TR, BL) and (BR, BL, TR) share the diagonal from TR to BL.
    static const int kOrder[6] = {0, 1, 2, 3, 2, 1};
    // Type 2 puts blend-graph coordinates in set 0 and graph coordinates in set 1, matching the
    // blend texture on stage 0.
    if (b.vertexType == 2) {
        auto* v = reinterpret_cast<BatchVertexBlend*>(b.write2D);
        for (int i = 0; i < 6; ++i) {
            const Corner& c = q[kOrder[i]];
            v[i].x = c.x, v[i].y = c.y, v[i].z = z;
            v[i].u0 = c.bu, v[i].v0 = c.bv, v[i].u1 = c.u, v[i].v1 = c.v;
        }
        v[0].diffuse = v[3].diffuse = b.diffuse;
        b.write2D += 6 * sizeof(BatchVertexBlend);
    } else {
        auto* v = reinterpret_cast<BatchVertexTex*>(b.write2D);
        for (int i = 0; i < 6; ++i) {
            const Corner& c = q[kOrder[i]];
            v[i].x = c.x, v[i].y = c.y, v[i].z = z;
            v[i].u = c.u, v[i].v = c.v;
        }
        v[0].diffuse = v[3].diffuse = b.diffuse;
        b.write2D += 6 * sizeof(BatchVertexTex);
    }
    b.count2D += 6;
}

// The pieces of a graph as axis-aligned quads: a piece's corner (gx, gy) lands at
// (ox + gx * sx, oy + gy * sy); clipped when `clip` is given.
int DrawPieces(GraphRecord* graph, float ox, float oy, float sx, float sy, const ClipBounds* clip) {
    // Only texture vertex types 1 and 2 take these quads; the check repeats after binding because
    // composing may change the type.
    if (g_vertexBatch.vertexType != 1 && g_vertexBatch.vertexType != 2) return -1;
    const DrawState& ds = g_drawState;
    const BlendTextureScale bs = CurrentBlendTextureScale();
    for (int i = 0; i < graph->pieceCount; ++i) {
        const PieceDrawInfo& d = graph->pieces[i];
        if (!BindPieceTexture(d)) continue;
        if (g_vertexBatch.vertexType != 1 && g_vertexBatch.vertexType != 2) return -1;
        MakeRoomForQuad();
        // Only three corners are read: x from top-left and top-right, y from top-left and
        // bottom-left.
        const PieceVertex &tl = d.vertices[0], &tr = d.vertices[1], &bl = d.vertices[2];
        const float xl = ox + tl.x * sx, xr = ox + tr.x * sx, yt = oy + tl.y * sy, yb = oy + bl.y * sy;
        // Blend coordinates come from the unscaled piece position plus the draw state's blend
        // offset, over the blend texture size; a zero scale from CurrentBlendTextureScale leaves
        // them 0.
        const float bul = ((float)ds.blendOffsetX + tl.x) * bs.invWidth;
        const float bur = ((float)ds.blendOffsetX + tr.x) * bs.invWidth;
        const float bvt = ((float)ds.blendOffsetY + tl.y) * bs.invHeight;
        const float bvb = ((float)ds.blendOffsetY + bl.y) * bs.invHeight;
        Corner q[4] = {{xl, yt, tl.u, tl.v, bul, bvt},
                       {xr, yt, tr.u, tl.v, bur, bvt},
                       {xl, yb, tl.u, bl.v, bul, bvb},
                       {xr, yb, tr.u, bl.v, bur, bvb}};
        if (clip) {
            ClipBounds k = *clip;
            const float tw = (float)d.piece->textureWidth, th = (float)d.piece->textureHeight;
            // One screen pixel moves u by 1/(texture width × sx); for example, width 256 at sx 2
            // gives 1/512. The blend terms come from the caller's bounds.
            k.su = 1.0f / (tw * sx), k.sv = 1.0f / (th * sy);
            for (Corner& c : q)
                ClipCorner(c, k);
        }
        WriteQuad(q);
    }
    return 0;
}

// Sets the blend mode the way SetBlendModeAndParam would and keeps the tint white meanwhile.
struct SavedDraw {
    int param;
    DWORD tint;
};

// Draws a white untextured box over `area` under blend mode 3 with param 255, with the tint set to
// white for it and restored afterwards (low 24 bits only). Returns the param and tint as they were
// before.
SavedDraw InvertArea(const RECT* area) {
    DrawState& ds = g_drawState;
    const DWORD white = PackScreenColor(255, 255, 255);
    SavedDraw saved = {ds.blendParam, ds.tint};
    if (ds.tint != 0xFFFFFF) SetTintPacked(0xFFFFFF);
    SetBlendModeAndParam(3, 255);
    DrawUntexturedBox(area->left, area->top, area->right, area->bottom, white);
    SetTintPacked(saved.tint & 0xFFFFFF);
    return saved;
}
} // namespace

// Size and reciprocal size of the blend graph's first texture piece; all zeros when there is no
// blend graph, or it is not texture-backed, has no pieces or has a non-positive size.
BlendTextureScale CurrentBlendTextureScale() {
    BlendTextureScale s = {0, 0, 0, 0};
    GraphRecord* blend = GetGraphRecord(g_drawState.blendGraph);
    if (!blend || !blend->store || blend->store->storeKind != GraphStore_Texture ||
        blend->store->pieceCount < 1 || !blend->store->pieces)
        return s;
    const TexturePiece& p = blend->store->pieces[0];
    if (p.textureWidth <= 0 || p.textureHeight <= 0) return s;
    s.width = (float)p.textureWidth, s.height = (float)p.textureHeight;
    s.invWidth = 1.0f / s.width, s.invHeight = 1.0f / s.height;
    return s;
}

void ApplyDrawStates(const GraphStore* store, IDirect3DTexture9* texture, DWORD flags) {
    IDirect3DDevice9* d = Device();
    if (!d) return;
    const DrawState& ds = g_drawState;
    // Unless the flag keeps them, shaders are dropped, and the cached FVF is cleared along with
    // the vertex shader.
    if (!(flags & kDrawKeepShaders)) {
        if (C.currentVertexShader) {
            d->SetVertexShader(nullptr);
            C.currentVertexShader = nullptr;
            C.cachedFvf = 0;
        }
        if (C.currentPixelShader) {
            d->SetPixelShader(nullptr);
            C.currentPixelShader = nullptr;
        }
    }

    // Lighting needs the flag and must not be switched off in the draw state. Changed lights go
    // through UpdateDeviceLights; otherwise lighting is just turned on if it is off. The material
    // is sent only when marked changed, and its sources only on this path.
    if ((flags & kDrawLighting) && !ds.lightingOff) {
        if (g_lightTable.lightsChanged)
            UpdateDeviceLights();
        else if (!C.lighting)
            SetDeviceLighting(1);
        if (ds.materialChanged) {
            g_drawState.materialChanged = 0;
            SetDeviceMaterial(&ds.material);
        }
        SetDeviceDiffuseMaterialSource(ds.diffuseFromMaterial ? 0 : 1);
        SetDeviceSpecularMaterialSource(ds.specularFromMaterial ? 0 : 1);
    } else if (C.lighting) {
        SetDeviceLighting(0);
    }

    SetDeviceSpecularEnable((flags & kDrawSpecular) ? 1 : 0);

    // 2D and 3D draws keep separate depth settings. With depth off, only the enable is sent, and
    // write, function and bias stay as they were.
    const bool z3 = (flags & kDrawZ3D) != 0;
    const int zEnable = z3 ? ds.zEnable3D : ds.zEnable2D;
    if (zEnable == 0) {
        if (C.zEnable != 0 || g_forceReapply) SetDeviceZEnable(0);
    } else {
        SetDeviceZEnable(zEnable);
        SetDeviceZWriteEnable(z3 ? ds.zWrite3D : ds.zWrite2D);
        SetDeviceZFunc(z3 ? ds.zFunc3D : ds.zFunc2D);
        SetDeviceDepthBias(z3 ? ds.depthBias3D : ds.depthBias2D);
    }

    SetDeviceFogEnable((flags & kDrawFog) ? ds.fogEnable : 0);

    if (!(flags & kDrawKeepBlendInputs)) {
        int textureAlpha = 0, colorKey = 0;
        // Texture alpha and key count only for a transparent draw of a store that has either.
        // Modes 0 and 8 keep the store's own alpha and key when the alpha test is kept or the
        // filter mode is not 1; every other case treats the texture as alpha-blended without a
        // key.
        if (store && texture && (flags & kDrawTransparent) && (store->colorKey || store->hasAlpha)) {
            if ((ds.blendMode == 0 || ds.blendMode == 8) &&
                ((flags & kDrawKeepAlphaTest) || ds.filterMode != 1)) {
                textureAlpha = store->hasAlpha;
                colorKey = store->colorKey;
            } else {
                textureAlpha = 1;
                colorKey = 0;
            }
        }
        // Diffuse colour is needed for the flag or a non-white tint; diffuse alpha for the flag or
        // any blend mode but 0.
        const int useColor = ((flags & kDrawDiffuseColor) || ds.tint != 0xFFFFFF) ? 1 : 0;
        const int useAlpha = ((flags & kDrawDiffuseAlpha) || ds.blendMode != 0) ? 1 : 0;
        // A change flushes the batch first, because the queued vertices belong to the old stages,
        // and then marks the blend stages dirty.
        if (useColor != C.useDiffuseColor) {
            FlushVertexBatch();
            C.useDiffuseColor = useColor;
            C.blendDirty = 1;
        }
        if (useAlpha != C.useDiffuseAlpha) {
            FlushVertexBatch();
            C.useDiffuseAlpha = useAlpha;
            C.blendDirty = 1;
        }
        if (texture != C.drawTexture) SetDeviceTexture(texture);
        // SetDeviceBlendMode runs only when the mode or a texture alpha input differs from the
        // cache.
        if (ds.blendMode != C.blendCode || textureAlpha != C.textureHasAlpha || colorKey != C.textureColorKey)
            SetDeviceBlendMode(ds.blendMode, textureAlpha, colorKey);
        ComposeIfDirty();
    }

    SetDeviceShadeMode((flags & kDrawGouraud) ? D3DSHADE_GOURAUD : D3DSHADE_FLAT);
    SetDeviceFilterMode(ds.filterMode);
    SetDeviceMaxAnisotropy(ds.maxAnisotropy);
    SetDeviceCullMode(ds.cullMode);

    // Without the address flag, stages 0 to 3 are clamped, skipping stages already clamped unless
    // forced; with it, all 8 stages take the draw state's modes.
    if (!(flags & kDrawAddressModes)) {
        for (int s = 0; s < 4; ++s) {
            if (C.addressU[s] == D3DTADDRESS_CLAMP && C.addressV[s] == D3DTADDRESS_CLAMP && !g_forceReapply)
                continue;
            SetDeviceAddressU(D3DTADDRESS_CLAMP, s);
            SetDeviceAddressV(D3DTADDRESS_CLAMP, s);
        }
    } else {
        for (int s = 0; s < 8; ++s)
            SetDeviceAddressU(ds.addressU[s], s);
        for (int s = 0; s < 8; ++s)
            SetDeviceAddressV(ds.addressV[s], s);
    }
}

// Draws a graph unscaled with its top-left at (fx, fy); x and y only decide whether clipping is
// needed. Returns -1 without a device or without a texture vertex type.
int DrawTexturedGraphAt(GraphRecord* graph, int x, int y, float fx, float fy, int trans, int unscaled) {
    if (!Device()) return -1;
    // Under Direct3D 9 rules, the half-pixel shift puts texel centres on pixel centres.
    fx -= 0.5f;
    fy -= 0.5f;
    if (!g_vertexBatch.sceneOpen) BeginDeviceScene();
    // `trans` goes in flag bit 0 and `unscaled` in bit 1.
    ApplyDrawStates(graph->store, FirstTexture(graph), (DWORD)((unscaled << 1) | trans));
    const DrawState& ds = g_drawState;
    const RECT& a = ds.drawArea;
    // 64-bit sums keep x + width from overflowing near the int limit.
    const bool inside = x >= a.left && y >= a.top && (int64_t)x + graph->width <= a.right &&
                        (int64_t)y + graph->height <= a.bottom;
    ClipBounds k = {};
    // Only draws that leave the draw area get bounds; DrawPieces fills su and sv per piece.
    if (!inside) {
        const BlendTextureScale bs = CurrentBlendTextureScale();
        k = {ds.drawAreaF[0], ds.drawAreaF[1], ds.drawAreaF[2], ds.drawAreaF[3], 0, 0,
             bs.invWidth,     bs.invHeight};
    }
    return DrawPieces(graph, fx, fy, 1.0f, 1.0f, inside ? nullptr : &k);
}

// Draws a graph stretched so its width spans fx1..fx2 and its height fy1..fy2. The integer
// corners, sorted, only decide clipping; equal integer x or y values return -1.
int DrawTexturedGraphStretched(GraphRecord* graph, int x1, int y1, int x2, int y2, float fx1, float fy1,
                               float fx2, float fy2, int trans, int keepTest) {
    if (!Device()) return -1;
    if (x1 == x2 || y1 == y2) return -1;
    if (!g_vertexBatch.sceneOpen) BeginDeviceScene();
    const DrawState& ds = g_drawState;
    DWORD flags = (DWORD)trans;
    // keepTest adds kDrawKeepAlphaTest only when the filter mode is not 1.
    if (keepTest && ds.filterMode != 1) flags |= kDrawKeepAlphaTest;
    ApplyDrawStates(graph->store, FirstTexture(graph), flags);
    // Scale per graph pixel; for example, a 100-wide graph drawn from 0 to 200 gives sx 2, and a
    // reversed range gives a negative scale.
    const float sx = (fx2 - fx1) / (float)graph->width, sy = (fy2 - fy1) / (float)graph->height;
    fx1 -= 0.5f;
    fy1 -= 0.5f;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const RECT& a = ds.drawArea;
    const bool inside = x1 >= a.left && y1 >= a.top && x2 <= a.right && y2 <= a.bottom;
    ClipBounds k = {};
    if (!inside) {
        const BlendTextureScale bs = CurrentBlendTextureScale();
        // Bounds are shifted by the same half pixel as the positions. The blend steps are divided
        // by the scale because one screen pixel covers 1/sx graph pixels.
        k = {ds.drawAreaF[0] - 0.5f,
             ds.drawAreaF[1] - 0.5f,
             ds.drawAreaF[2] - 0.5f,
             ds.drawAreaF[3] - 0.5f,
             0,
             0,
             bs.invWidth / sx,
             bs.invHeight / sy};
    }
    return DrawPieces(graph, fx1, fy1, sx, sy, inside ? nullptr : &k);
}

// Fills a rectangle given by any two opposite corners, clipped to the draw area; returns 0 and
// draws nothing when clipping leaves it empty.
int DrawUntexturedBox(int x1, int y1, int x2, int y2, DWORD color) {
    if (!Device()) return -1;
    RECT r = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
    ClipRectToRect(&r, &g_drawState.drawArea);
    if (r.left >= r.right || r.top >= r.bottom) return 0;
    if (!g_vertexBatch.sceneOpen) BeginDeviceScene();
    // Unbinding the texture first makes the composition take the untextured path.
    SetDeviceTexture(nullptr);
    ApplyDrawStates(nullptr, nullptr, kDrawDiffuseColor);
    int red = 0, green = 0, blue = 0;
    UnpackScreenColor(color, &red, &green, &blue);
    const DWORD d = g_vertexBatch.diffuse;
    // Keeps the batch diffuse alpha and scales each of its colour channels by the colour's channel
    // over 255; for example, batch 0xFF808080 with red 255, green 0 and blue 128 gives 0xFF800040.
    const DWORD colour = (d & 0xFF000000u) | ((((d >> 16) & 0xFF) * (DWORD)red / 255) << 16) |
                         ((((d >> 8) & 0xFF) * (DWORD)green / 255) << 8) | ((d & 0xFF) * (DWORD)blue / 255);
    ComposeIfDirty();
    MakeRoomForQuad();
    VertexBatch& b = g_vertexBatch;
    // A caller's stage block leaves the vertex type alone: untextured vertices need type 0.
    if (b.vertexType != 0) {
        FlushVertexBatch();
        SelectBatchVertexType(0);
        b.primitiveType = D3DPT_TRIANGLELIST;
    }
    const float xl = (float)r.left, xr = (float)r.right, yt = (float)r.top, yb = (float)r.bottom;
    const float pos[6][2] = {{xl, yt}, {xr, yt}, {xl, yb}, {xr, yb}, {xl, yb}, {xr, yt}};
    auto* v = reinterpret_cast<BatchVertex2D*>(b.write2D);
    for (int i = 0; i < 6; ++i) {
        v[i].x = pos[i][0], v[i].y = pos[i][1], v[i].z = g_drawState.drawZ, v[i].rhw = 1.0f;
    }
    v[0].diffuse = v[3].diffuse = colour;
    b.write2D += 6 * sizeof(BatchVertex2D);
    b.count2D += 6;
    return 0;
}

// Before the draw: InvertArea, then mode 5 with the saved param for the draw itself.
void BeginSubtractEmulation(const RECT* area) {
    SavedDraw saved = InvertArea(area);
    SetBlendModeAndParam(5, saved.param);
}

// After the draw: InvertArea again, then mode 3 is restored with the saved param.
void EndSubtractEmulation(const RECT* area) {
    SavedDraw saved = InvertArea(area);
    SetBlendModeAndParam(3, saved.param);
}

// Draws a graph onto four corners. Blocked drawing or an empty draw area returns 0 without
// drawing; an unknown handle, or a blend graph that CheckBlendGraphCovers rejects, returns -1.
int DrawGraphToQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                    GraphHandle graph, int trans) {
    DrawState& ds = g_drawState;
    if (ds.drawingBlocked || ds.drawAreaEmpty) return 0;
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    if (ds.blendGraph != -1 && CheckBlendGraphCovers(rec) != 0) return -1;
    const bool texture = rec->store && rec->store->storeKind == GraphStore_Texture;
    const bool masked = g_maskScreen.maskDrawingOn != 0;
    RECT area = {0, 0, 0, 0};
    // The corners' bounding box is needed only for the subtract emulation and the mask. It starts
    // inverted so the corners set it, but right and bottom never fall below 0.
    if ((ds.blendMode == 3 && texture) || masked) {
        const float xs[4] = {x1, x2, x3, x4}, ys[4] = {y1, y2, y3, y4};
        area = {0xFFFFFF, 0xFFFFFF, 0, 0};
        for (int i = 0; i < 4; ++i) {
            const int x = SaturateFloatToInt(xs[i]), y = SaturateFloatToInt(ys[i]);
            if (x < area.left) area.left = x;
            if (x > area.right) area.right = x;
            if (y < area.top) area.top = y;
            if (y > area.bottom) area.bottom = y;
        }
    }
    // Waits while the window is inactive, and syncs a movie graph's player, before drawing.
    if (!IsWindowActive()) WaitWhileInactive();
    if (rec->movie != -1) MoviePlayer().sync(rec->movie, 0);
    if (masked) SaveMaskedRegion(&area);
    int result;
    if (texture) {
        const bool emulate = ds.blendMode == 3 && !g_graphicsDevice.blendOpSupported;
        if (emulate) BeginSubtractEmulation(&area);
        // The third and fourth corners are swapped when passed on.
        result = DrawGraphFourCornersF(rec, trans, x1, y1, x2, y2, x4, y4, x3, y3);
        if (emulate) EndSubtractEmulation(&area);
    } else {
        result = DrawMemImgGraphQuadF(x1, y1, x2, y2, x4, y4, x3, y3, rec, trans);
    }
    // The mask is applied to the same box that was saved before drawing.
    if (masked) ApplyMaskToRegion(&area);
    return result;
}

// Draws one piece on four corners, which its texture coordinates place as 1 top-left, 2 top-right,
// 3 bottom-left and 4 bottom-right. Returns silently without a device, piece or texture, or when
// the batch is not type 1.
void DrawTexturedGraphQuadPiece(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                                float y4, const PieceDrawInfo* piece) {
    if (!Device() || !piece || !BindPieceTexture(*piece)) return;
    VertexBatch& b = g_vertexBatch;
    // Only single-texture vertices fit these draws.
    if (b.vertexType != 1) return;
    const PieceVertex &tl = piece->vertices[0], &tr = piece->vertices[1], &bl = piece->vertices[2],
                      &br = piece->vertices[3];
    // Opposite edges equal within one pixel count as a parallelogram and are drawn as two
    // triangles; any other shape goes through the grid.
    auto near = [](float a, float b) { return a - b < 1.0f && b - a < 1.0f; };
    const bool parallelogram =
        near(x2 - x1, x4 - x3) && near(y2 - y1, y4 - y3) && near(x3 - x1, x4 - x2) && near(y3 - y1, y4 - y2);
    const float z = g_drawState.drawZ;
    if (parallelogram) {
        ComposeIfDirty();
        MakeRoomForQuad();
        BatchVertexTex q[6] = {
            {x1, y1, z, 1.0f, b.diffuse, tl.u, tl.v}, {x2, y2, z, 1.0f, 0, tr.u, tl.v},
            {x3, y3, z, 1.0f, 0, tl.u, bl.v},         {x4, y4, z, 1.0f, b.diffuse, tr.u, bl.v},
            {x3, y3, z, 1.0f, 0, tl.u, bl.v},         {x2, y2, z, 1.0f, 0, tr.u, tl.v}};
        // Signed areas of triangles (1, 2, 3) and (4, 3, 2); when both are non-positive, the swaps
        // reverse the vertex order of both triangles.
        const float cross1 = (x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1);
        const float cross2 = (x3 - x4) * (y2 - y4) - (x2 - x4) * (y3 - y4);
        if (cross1 <= 0 && cross2 <= 0) {
            std::swap(q[1], q[2]);
            std::swap(q[4], q[5]);
        }
        auto* v = reinterpret_cast<BatchVertexTex*>(b.write2D);
        for (int i = 0; i < 6; ++i) {
            v[i].x = q[i].x, v[i].y = q[i].y, v[i].z = q[i].z, v[i].rhw = 1.0f, v[i].u = q[i].u,
            v[i].v = q[i].v;
        }
        v[0].diffuse = q[0].diffuse;
        v[3].diffuse = q[3].diffuse;
        b.write2D += 6 * sizeof(BatchVertexTex);
        b.count2D += 6;
        return;
    }
    // An 8 × 8 vertex grid (7 steps each way) covers a shape that is not a parallelogram. Each row
    // interpolates along edges 1–3 and 2–4, each column across the row, and u and v step linearly
    // from top-left to bottom-right. For example, x1 0 and x3 70 move the left edge 10 per row.
    // The static buffer is reused on every call.
    static BatchVertexTex grid[64];
    const float step = 1.0f / 7.0f;
    const float du = (br.u - tl.u) * step, dv = (br.v - tl.v) * step;
    const float dlx = (x3 - x1) * step, dly = (y3 - y1) * step, drx = (x4 - x2) * step,
                dry = (y4 - y2) * step;
    float lx = x1, ly = y1, rx = x2, ry = y2, v = tl.v;
    for (int r = 0; r < 8; ++r) {
        const float cx = (rx - lx) * step, cy = (ry - ly) * step;
        float x = lx, y = ly, u = tl.u;
        for (int c = 0; c < 8; ++c) {
            grid[r * 8 + c] = {x, y, z, 1.0f, b.diffuse, u, v};
            x += cx, y += cy, u += du;
        }
        lx += dlx, ly += dly, rx += drx, ry += dry, v += dv;
    }
    DrawDeviceGridStrip(8, 8, grid);
}
