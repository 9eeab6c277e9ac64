// Graphs drawn on the Direct3D device: the per-draw state set-up and the draws that write quads
// into the vertex batch (at a point, stretched, an untextured box, any four corners), and the
// subtract blend emulated on devices without a blend operation. The front ends validate the
// handle and handle masks and movies before they call these.
#pragma once

#include "graphics/graph.h"
#include "platform/d3d9.h"
#include "platform/win32_types.h"

// Flags of ApplyDrawStates.
enum : DWORD {
    kDrawTransparent = 0x0001,   // the graph's alpha channel or colour key takes effect
    kDrawKeepAlphaTest = 0x0002, // keep the graph's own alpha and key handling under linear filtering
    kDrawGouraud = 0x0008,
    kDrawDiffuseColor = 0x0020, // use the diffuse colour even under a white tint
    kDrawDiffuseAlpha = 0x0040, // use the diffuse alpha even without a blend mode
    kDrawFog = 0x0080,
    kDrawKeepBlendInputs = 0x0100,
    kDrawLighting = 0x0200,
    kDrawSpecular = 0x0400,
    kDrawZ3D = 0x0800,
    kDrawAddressModes = 0x1000,
    kDrawKeepShaders = 0x2000,
};

// Sends the device states a draw needs (through the state cache) for a graph store and its first
// texture, or for an untextured draw (null, null).
void ApplyDrawStates(const GraphStore* store, IDirect3DTexture9* texture, DWORD flags);

// A texture graph at its own size. x, y decide the clipping; fx, fy place the vertices. 0, or -1
// without a device or when the graph has nothing drawable.
int DrawTexturedGraphAt(GraphRecord* graph, int x, int y, float fx, float fy, int trans, int unscaled);
// A texture graph stretched onto a rectangle; x1 > x2 or y1 > y2 mirrors it. -1 without a device
// or for a rectangle without width or height.
int DrawTexturedGraphStretched(GraphRecord* graph, int x1, int y1, int x2, int y2, float fx1, float fy1,
                               float fx2, float fy2, int trans, int keepTest);
// A filled box in `color`, a pixel value in the screen's format (PackScreenColor).
int DrawUntexturedBox(int x1, int y1, int x2, int y2, DWORD color);

// Blend mode 3 on a device without a blend operation: the destination under `area` is inverted,
// the graph is drawn added, and the area inverted again. The draw state is left as it was.
void BeginSubtractEmulation(const RECT* area);
void EndSubtractEmulation(const RECT* area);

// A graph drawn onto any quadrilateral, corners clockwise from the graph's top-left. Both paths.
int DrawGraphToQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                    GraphHandle graph, int trans);
// One piece onto the screen positions of its top-left, top-right, bottom-left and bottom-right
// corners: a parallelogram goes into the batch, anything else as an 8 x 8 grid.
void DrawTexturedGraphQuadPiece(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                                float y4, const PieceDrawInfo* piece);

// The pieces of a texture graph mapped into a quadrilateral whose corners are the graph's
// top-left, top-right, bottom-left and bottom-right (four_corner_draw.cpp).
int DrawGraphFourCornersF(const GraphRecord* graph, int trans, float x1, float y1, float x2, float y2,
                          float x3, float y3, float x4, float y4);
int DrawGraphFourCornersI(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                          const GraphRecord* graph, int trans);

// The texture size of the chosen blend graph and its reciprocals (all 0 without one).
struct BlendTextureScale {
    float width, height, invWidth, invHeight;
};
BlendTextureScale CurrentBlendTextureScale();
