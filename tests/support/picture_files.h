// Small picture files made on the spot for the graphics tests, and the 16-bit pixel of a colour.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writes a 24-bit bottom-up BMP with pixels given as 0xRRGGBB, rows top-down.
inline bool WriteBmp24(const std::string& path, int w, int h, const std::vector<uint32_t>& rgb) {
    int stride = (w * 3 + 3) & ~3;
    uint32_t dataSize = (uint32_t)(stride * h), fileSize = 54 + dataSize;
    std::vector<uint8_t> f(fileSize, 0);
    auto put16 = [&](size_t at, uint32_t v) { f[at] = (uint8_t)v, f[at + 1] = (uint8_t)(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    f[0] = 'B', f[1] = 'M';
    put32(2, fileSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)w);
    put32(22, (uint32_t)h);
    put16(26, 1);
    put16(28, 24);
    put32(34, dataSize);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = &f[54 + (size_t)(h - 1 - y) * stride];
        for (int x = 0; x < w; ++x) {
            uint32_t c = rgb[(size_t)y * w + x];
            row[x * 3] = (uint8_t)c, row[x * 3 + 1] = (uint8_t)(c >> 8), row[x * 3 + 2] = (uint8_t)(c >> 16);
        }
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
    return std::fclose(out) == 0 && ok;
}

inline uint16_t To565(uint32_t rgb) {
    return (uint16_t)((((rgb >> 16) & 0xFF) >> 3) << 11 | (((rgb >> 8) & 0xFF) >> 2) << 5 |
                      ((rgb & 0xFF) >> 3));
}
