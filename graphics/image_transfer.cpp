#include "graphics/draw_state.h"
#include "graphics/screen_state_internal.h"
#include "graphics/draw_state_internal.h"
#include "graphics/graph.h"
#include "graphics/screen_state.h"
#include "graphics/vertex_batch.h"
#include "image/color_format.h"
#include "image/loaded_image.h"

#include <cstring>

int TransferImageToGraph(GraphHandle graph, const ColorFormat* bitmapFormat, HBITMAP colorBitmap,
                         HBITMAP alphaBitmap, const RECT* srcRect, int destX, int destY, int bitmapMode,
                         const LoadedImage* image, const LoadedImage* alpha, int, int keyFlag,
                         int storeCoordinates) {
    (void)bitmapFormat, (void)colorBitmap, (void)alphaBitmap;
    if (!g_screenState.started) return -1;
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec || !rec->store || !srcRect) return -1;
    FlushVertexBatch();
    int w = srcRect->right - srcRect->left, h = srcRect->bottom - srcRect->top;
    if (w < 1 || h < 1) return 0;
    GraphStore* store = rec->store;
    if (store->storeKind != GraphStore_Memory) return -1; // texture stores need a device
    if (bitmapMode || !image) return -1;                  // nothing in this program hands over bitmaps
    // The source rectangle must lie inside the picture (a picture may have changed on disk).
    if (srcRect->left < 0 || srcRect->top < 0 || (int64_t)srcRect->right > (int64_t)image->width ||
        (int64_t)srcRect->bottom > (int64_t)image->height)
        return -1;
    if (alpha && ((int64_t)srcRect->right > (int64_t)alpha->width ||
                  (int64_t)srcRect->bottom > (int64_t)alpha->height))
        return -1;
    int limitW = storeCoordinates ? store->width : rec->width;
    int limitH = storeCoordinates ? store->height : rec->height;
    if (w > limitW - destX) w = limitW - destX;
    if (h > limitH - destY) h = limitH - destY;
    if (w < 1 || h < 1 || destX < 0 || destY < 0) return -1;
    int dx = storeCoordinates ? destX : rec->x + destX;
    int dy = storeCoordinates ? destY : rec->y + destY;
    ConvertLoadedImageToMemImg(image, alpha, &store->image, srcRect->left, srcRect->top, w, h, dx, dy,
                               keyFlag);
    MemImgBase* base = store->image.base;
    const ColorFormat* f = PickMemImgColorFormat(store->bitDepth != 16 ? 1 : 0, store->hasAlpha, 0);
    if (store->eightBit && base && base->hasPalette && base->palette && f) {
        uint32_t c = g_drawState.transparentColor;
        uint32_t key = EncodeColorToPixel(f, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255);
        uint32_t found = 0;
        for (int i = 0; i < 256; ++i) {
            uint32_t entry;
            if (base->colorType == 1) {
                std::memcpy(&entry, base->palette + i * 4, 4);
                if ((entry & 0xFFFFFF) == (key & 0xFFFFFF)) {
                    found = (uint32_t)i;
                    break;
                }
            } else {
                uint16_t e16;
                std::memcpy(&e16, base->palette + i * 2, 2);
                if (e16 == (uint16_t)key) {
                    found = (uint32_t)i;
                    break;
                }
            }
        }
        base->transparentColor = found;
    }
    return 0;
}

int RefillGraphFromImage(const ColorFormat* bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap,
                         const char* fileName, int bitmapMode, const LoadedImage* image,
                         const LoadedImage* alpha, const RECT* srcRect, int destX, int destY,
                         GraphHandle graph, int mirror) {
    if (!g_screenState.started) return -1;
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    SetGraphFileName(graph, fileName, -1);
    rec->reloadX = srcRect->left - destX;
    rec->reloadY = srcRect->top - destY;
    rec->reloadMirror = mirror;
    int redToAlpha = rec->store ? rec->store->blendImage : 0;
    int keyFlag = g_drawState.noColorKey ? 0 : 1;
    return TransferImageToGraph(graph, bitmapFormat, colorBitmap, alphaBitmap, srcRect, destX, destY,
                                bitmapMode, image, alpha, redToAlpha, keyFlag, 0);
}

int ReloadGraphRegion(const ColorFormat* bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap,
                      const char* fileName, int bitmapMode, const LoadedImage* image,
                      const LoadedImage* alpha, int x, int y, GraphHandle graph, int mirror) {
    if (!g_screenState.started) return -1;
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec) return -1;
    RECT src = {x, y, x + rec->width, y + rec->height};
    return RefillGraphFromImage(bitmapFormat, colorBitmap, alphaBitmap, fileName, bitmapMode, image, alpha,
                                &src, 0, 0, graph, mirror);
}
