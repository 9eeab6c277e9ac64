// Mask screens: a one-byte-per-pixel plane that protects parts of the draw target, the screen-sized
// copy of the target that masked draws render into, and the table of mask handles.
//
// While mask drawing is on, drawing goes to the mask screen; the drawing front ends call
// SaveMaskedRegion before a draw (the target's pixels under the draw are copied into the mask screen)
// and ApplyMaskToRegion after it (the result is copied back onto the target where the plane is 0, or
// where it is not 0 when the mask is reversed). On the device path the mask screen is a render-target
// texture and the plane is mirrored in the alpha of a second texture; on the software path the mask
// screen is a memory image.
#pragma once

#include "image/memimg.h"
#include "platform/d3d9.h"
#include "platform/win32_types.h"

#include <cstdint>

typedef int MaskHandle;

constexpr int MASK_TABLE_SLOTS = 512;

// One slot of the mask table; all zero while free.
struct MaskRecord {
    uint32_t check; // check value of the slot's handle
    void* buffer;   // the mask's data, from the tracked allocator; owned
    int32_t reserved[3];
    int32_t used; // 1 while the slot holds a mask
    int32_t spare;
};
extern MaskRecord g_maskRecords[MASK_TABLE_SLOTS];

struct MaskScreenState {
    int maskDrawRequested;     // the last request of SelectMaskTarget; 1 after a draw-state reset
    int maskDrawingOn;         // in effect: requested and the mask screen is wanted
    int maskScreenOn;          // the mask screen is wanted
    int maskReversed;          // 1: drawing shows where the plane is not 0
    uint8_t* maskPlane;        // one byte per screen pixel, rows of maskPitch bytes; tracked allocator
    int maskPitch;             // the screen width rounded up to a multiple of 4
    int maskWidth, maskHeight; // the screen size the plane was made for
    // Software path.
    MEMIMG maskImage;
    int maskImageCreated;
    // Device path.
    int maskTexWidth, maskTexHeight;       // powers of two covering the screen
    IDirect3DTexture9* maskImageTexture;   // the plane, as alpha
    IDirect3DTexture9* maskScreenTexture;  // render target: the mask screen
    IDirect3DSurface9* maskScreenSurface;  // its level 0
    IDirect3DSurface9* savedTargetSurface; // the target of the last SaveMaskedRegion
};
extern MaskScreenState g_maskScreen;

int DeleteMask(MaskHandle mask);
int DeleteAllMasks();
// Makes the plane and the mask screen for the current screen when flag is non-zero. The missing
// texture formats and failed creations end the program.
int CreateMaskScreen(int flag);
// Frees the plane and releases the mask screen's images and textures (around a device reset).
int ReleaseMaskScreenObjects();
// Makes the mask screen again after a device reset (with a cleared plane) and re-selects mask
// drawing when it was requested.
int RecreateMaskScreen();
// Switches mask drawing off, releases the mask screen and forgets that it was wanted.
int ReleaseMaskScreen();
// Records the request and points drawing at the mask screen (when it is wanted) or at the draw
// target. -1 without a plane, changing nothing.
int SelectMaskTarget(int flag);
int IsMaskDrawingOn();
// Around a draw while mask drawing is on, with the draw's destination rectangle.
int SaveMaskedRegion(const RECT* area);
int ApplyMaskToRegion(const RECT* area);
