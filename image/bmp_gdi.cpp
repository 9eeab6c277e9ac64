/*
 * Has GDI convert BMP pixel data into 24-bit rows. A memory DC and a top-down 24-bit DIB section
 * receive the data through SetDIBitsToDevice, which reads the source layout from the header block.
 * The section's bits are then copied into a tracked buffer. The DC and the section are released on
 * every path.
 */
#include "image/bmp_gdi.h"

#include <cstring>

#include "core/log.h"
#include "core/tracked_memory.h"
#include "image/image_size.h"
#include "platform/win32.h"

void* ConvertBmpThroughGdi(const BmpHeaderBlock* block, const uint8_t* data, uint32_t width, uint32_t height,
                           uint32_t* pitchOut) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return nullptr;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = (LONG)width;
    // A negative height asks GDI for top-down rows.
    header.biHeight = -(LONG)height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, (const BITMAPINFO*)&header, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section || !bits) {
        AppendLogText("ＤＩＢの作成に失敗しました3\n");
        if (section) DeleteObject(section);
        DeleteDC(dc);
        return nullptr;
    }
    BITMAP bitmap{};
    GetObjectA(section, sizeof bitmap, &bitmap);
    const uint64_t pitch = ((uint64_t)bitmap.bmWidthBytes + 3) / 4 * 4;
    const uint32_t rows = (uint32_t)(bitmap.bmHeight < 0 ? -bitmap.bmHeight : bitmap.bmHeight);
    HGDIOBJ old = SelectObject(dc, section);
    const int lines = SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, data,
                                        (const BITMAPINFO*)block->bytes, DIB_RGB_COLORS);
    SelectObject(dc, old);
    DeleteDC(dc);
    void* out = nullptr;
    // Zero lines drawn, or a buffer too large, gives null; the section is deleted and the pitch
    // written in either case.
    if (lines > 0 && FitsImageBuffer(pitch * rows)) {
        out = TRACKED_ALLOC((uint32_t)(pitch * rows));
        if (!out)
            AppendLogText("２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n");
        else
            std::memcpy(out, bits, (size_t)(pitch * rows));
    }
    DeleteObject(section);
    *pitchOut = (uint32_t)pitch;
    return out;
}
