// Graphs: the handle table, records, shared stores, creation, loading, transfer and drawing.
#pragma once

#include <cstdint>

#include "core/handle_table.h"
#include "graphics/draw_target.h"
#include "image/memimg.h"
#include "platform/d3d9.h"
#include "platform/win32_types.h"

struct ColorFormat;
struct LoadedImage;

typedef int GraphHandle;

constexpr int GRAPH_TABLE_SLOTS = 32768;

struct TexturePiece {
    IDirect3DTexture9* texture;
    IDirect3DSurface9* surface;
    IDirect3DTexture9* spareTexture;
    int x, y;          // position of the tile in the store's image
    int width, height; // part of the image the tile covers
    int textureWidth, textureHeight;
};

struct PieceVertex {
    float x, y, u, v;
};

struct PieceDrawInfo {
    int destX, destY; // offset of the covered part inside the graph
    int srcX, srcY;   // offset of the covered part inside the texture
    int width, height;
    PieceVertex vertices[4]; // top-left, top-right, bottom-left, bottom-right
    uint8_t edgeFlags[4];
    TexturePiece* piece;
};

// Where a graph store keeps its pixels.
enum GraphStoreKind : uint8_t {
    GraphStore_Texture = 0, // device textures
    GraphStore_Memory = 1,  // a memory image drawn by the software renderer
};

struct GraphStore {
    int refs;
    int formatIndex; // texture: 0-13; memory: 15-18
    uint8_t isTexture;
    uint8_t hasAlpha;
    uint8_t renderTarget;
    uint8_t storeKind; // GraphStoreKind
    uint8_t defaultPool;
    uint8_t dxtCode;
    uint8_t mipLevels;
    uint8_t colorKey;
    uint8_t bitDepth;
    uint8_t blendImage;
    uint8_t eightBit;
    uint32_t transparentColor;
    int width, height;
    int mipCount;
    int pieceCount;
    TexturePiece* pieces;
    MEMIMG image;
    MEMIMG* extraImage;
};

// Reference-counted full path of the picture a graph reloads from.
struct GraphFileName {
    uint32_t refs;
    char path[1];
};

struct GraphRecord {
    uint32_t check;
    int handle;
    int* deletedFlag;
    GraphStore* store;
    int movie; // -1 none
    GraphFileName* fileName;
    int reloadX, reloadY;
    int reloadMirror;
    int x, y; // rectangle inside the store's image
    int width, height;
    void* ownedBufferA;
    void* ownedBufferB;
    MEMIMG view;    // memory store: view on the graph's rectangle
    int pieceCount; // texture store: entries in pieces
    PieceDrawInfo* pieces;
};

// Graph table.
extern HandleTable g_graphTable;
// The record in a used slot of the graph table, or null.
inline GraphRecord* GraphRecordAt(int index) {
    return static_cast<GraphRecord*>(HandleRecordAt(&g_graphTable, index));
}

GraphHandle AllocGraphHandle();
GraphRecord* GetGraphRecord(GraphHandle graph);
int IsGraphHandleValid(GraphHandle graph);
int SetGraphDeletedFlagPtr(GraphHandle graph, int* flag);
int GetGraphDimensions(GraphHandle graph, int* width, int* height);
int SetGraphFileName(GraphHandle graph, const char* fileName, GraphHandle source);
int ReleaseGraph(GraphHandle graph, int ignored = 0);
int ReleaseAllGraphs(int passOn = 0);
GraphHandle CreateRegionGraph(int x, int y, int w, int h, GraphHandle source);
int SetupRegionGraph(GraphHandle graph, GraphHandle source, int x, int y, int w, int h);
int BuildPieceDrawInfo(GraphHandle graph);

// Stores and formats.
int BuildGraphStore(GraphHandle graph, int width, int height, int alpha, int eightBit, int dxtCode,
                    int mipLevels);
int SplitIntoTextureSizes(int size, int* out, int single);
struct StoreProperties {
    uint8_t dxtCode, bitDepth, renderTarget, hasAlpha, colorKey;
};
int GetTextureFormatIndex(const StoreProperties* props);
const ColorFormat* GetStoreColorFormat(const StoreProperties* props);
const ColorFormat* GetTextureFormatColorFormat(int index);
const ColorFormat* GetGraphColorFormat(uint8_t alpha, uint8_t colorKey, int is32Bit, uint8_t drawable);
const ColorFormat* GetD3DFormatColorFormat(D3DFORMAT format);
// 1-5 for D3DFMT_DXT1-D3DFMT_DXT5, else 0.
inline int D3DFormatDxtCode(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_DXT1:
        return 1;
    case D3DFMT_DXT2:
        return 2;
    case D3DFMT_DXT3:
        return 3;
    case D3DFMT_DXT4:
        return 4;
    case D3DFMT_DXT5:
        return 5;
    default:
        return 0;
    }
}
int CreateStoreTextures(GraphStore* store);
int ReleaseStoreTextures(GraphStore* store);
int ReleaseAllGraphTextures();
int RecreateAllGraphTextures();
extern int g_singleTextureSwitch;
extern int g_maxTileSize;
extern int g_defaultMipLevels;
extern int g_newGraphBlendImageFlag;

// Creation and loading.
GraphHandle MakeEmptyGraph(int width, int height);
GraphHandle AllocGraphForImage(const LoadedImage* image, const LoadedImage* alpha, int ignored);
GraphHandle MakeGraphFromImage(LoadedImage* image, LoadedImage* alpha, int flag, int mirror, int mirrorNow);
int ReplaceGraphImage(LoadedImage* image, LoadedImage* alpha, GraphHandle graph, int flag, int mirror,
                      int mirrorNow);
int CreateDivGraphFromGraphImage(LoadedImage* image, LoadedImage* alpha, int count, int columns, int rows,
                                 int cellWidth, int cellHeight, GraphHandle* out, int flag, int mirror,
                                 int mirrorNow);
GraphHandle LoadGraphFromFile(const char* fileName, int flag, int mirror, int movieMode);
int LoadGraphGridFromFile(const char* fileName, int count, int columns, int rows, int cellWidth,
                          int cellHeight, GraphHandle* out, int flag, int mirror);
int LoadGraphGrid(const char* fileName, int count, int columns, int rows, int cellWidth, int cellHeight,
                  GraphHandle* out, int flag);
int ReplaceGraphImageFromMemory(const void* data, int size, GraphHandle graph, const void* alphaData,
                                int alphaSize, int flag, int mirror);
void RestoreGraphsFromFiles();
int FillGraphColor(GraphHandle graph, int r, int g, int b, int a);

// New-graph settings.
int HasGraphRestoreHook();
int SetNewGraphBitDepth(int bits);
int GetNewGraphBitDepth();
int SetNewGraphDrawableFlag(int flag);
int GetNewGraphDrawableFlag();
int SetNewGraphColorKeyFlag(int flag);
int GetNewGraphColorKeyFlag();
int GetMovieGraphFlag();
int SetNewGraphAlphaFlag(int flag);
int GetNewGraphAlphaFlag();
int SetNewGraphPoolFlag(int flag);
int GetNewGraphPoolFlag();
int SetTransparentColorRGB(BYTE r, BYTE g, BYTE b);
int GetDrawTarget();
int SetVSyncWait(int flag);
int GetVSyncWait();
int Set320x240EmulationFlag(int flag);
int GetDrawFilterMode();

// Image transfer.
int TransferImageToGraph(GraphHandle graph, const ColorFormat* bitmapFormat, HBITMAP colorBitmap,
                         HBITMAP alphaBitmap, const RECT* srcRect, int destX, int destY, int bitmapMode,
                         const LoadedImage* image, const LoadedImage* alpha, int redToAlpha, int keyFlag,
                         int storeCoordinates);
int RefillGraphFromImage(const ColorFormat* bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap,
                         const char* fileName, int bitmapMode, const LoadedImage* image,
                         const LoadedImage* alpha, const RECT* srcRect, int destX, int destY,
                         GraphHandle graph, int mirror);
int ReloadGraphRegion(const ColorFormat* bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap,
                      const char* fileName, int bitmapMode, const LoadedImage* image,
                      const LoadedImage* alpha, int x, int y, GraphHandle graph, int mirror);

// Drawing front ends.
int ClearTargetScreen();
int DrawGraphAtPoint(int x, int y, GraphHandle graph, int transFlag);
int DrawGraphStretched(int x1, int y1, int x2, int y2, GraphHandle graph, int transFlag);
int DrawGraphStretchedF(float x1, float y1, float x2, float y2, GraphHandle graph, int transFlag);
int DrawGraphMirrored(int x, int y, GraphHandle graph, int transFlag);
int DrawGraphPart(int x, int y, int srcX, int srcY, int w, int h, GraphHandle graph, int transFlag,
                  int mirror);
int DrawGraphPartStretchedF(float x1, float y1, float x2, float y2, int srcX, int srcY, int w, int h,
                            GraphHandle graph, int transFlag);
struct TextureStageBlock;
// Device path: sends the batch, applies `block` (ApplyTextureStageState's two flags follow it) and
// marks the blend and texture states so that the next graph draw composes its own again.
int DrawWithStageBlock(const TextureStageBlock* block, int entriesAreGraphHandles, int shaderFlag);
