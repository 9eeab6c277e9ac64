// Windows stand-in: GDI: device contexts, DIB sections, SetDIBitsToDevice, StretchDIBits, device caps.
#pragma once

#include "platform/win32_types.h"

// Values for biCompression. With BI_BITFIELDS, the red, green and blue masks follow the header in
// place of a colour table, as the note on bmiColors says.
#define BI_RGB 0L
#define BI_BITFIELDS 3L
// Values for the usage argument of CreateDIBSection, SetDIBitsToDevice and StretchDIBits. They
// tell whether the colour table holds RGB entries or palette indexes.
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1
// Raster operation passed as the rop argument of StretchDIBits.
#define SRCCOPY ((DWORD)0x00CC0020)

// Index values for GetDeviceCaps; each one selects a single device property.
#define BITSPIXEL 12
#define PLANES 14
#define HORZRES 8
#define VERTRES 10
#define VREFRESH 116
#define LOGPIXELSX 88
#define LOGPIXELSY 90

// Index values for GetStockObject. HOLLOW_BRUSH is only another name for NULL_BRUSH, so both ask
// for the same stock object.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define DEFAULT_GUI_FONT 17
#define SYSTEM_FONT 13

#define OBJ_BITMAP 7

// The fields run blue, green, red, reserved in memory, so on a little-endian machine an entry read
// as one DWORD is 0x00RRGGBB.
typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

// biSize holds the size of this header. biBitCount and biCompression together decide how the bits
// passed with it are read.
typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; // negative: rows top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER, *PBITMAPINFOHEADER;

// Only one colour entry is declared. A longer table, or three DWORD masks, runs past the struct,
// so the memory holding the info must be allocated with room for them.
typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1]; // BI_BITFIELDS: the red, green and blue masks as three DWORDs
} BITMAPINFO, *LPBITMAPINFO, *PBITMAPINFO;

// Filled by GetObjectA for a bitmap. bmWidthBytes is the byte length of one row, and bmBits points
// at the pixels.
typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP, *LPBITMAP;

HDC WINAPI GetDC(HWND window);
int WINAPI ReleaseDC(HWND window, HDC dc);
HDC WINAPI CreateCompatibleDC(HDC dc);
BOOL WINAPI DeleteDC(HDC dc);
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
BOOL WINAPI DeleteObject(HGDIOBJ object);
HGDIOBJ WINAPI GetStockObject(int index);
int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID out);
int WINAPI GetDeviceCaps(HDC dc, int index);
HBRUSH WINAPI CreateSolidBrush(COLORREF color);
int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush);

HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                DWORD offset);
int WINAPI SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc,
                             UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info,
                             UINT usage);
int WINAPI StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                         int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                         DWORD rop);
