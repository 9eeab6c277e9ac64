// Fonts on the device path: the glyph cache in a texture graph, text drawn from it, the fall-back to
// the memory cache and the fonts' re-creation after a device reset. The engine runs in a window on
// SDL's offscreen driver; where no device can be made the tests are skipped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/window.h"
#include "font/font_handle.h"
#include "font/glyph_cache.h"
#include "font/text_draw.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"
#include "graphics/software_screen.h"
#include "graphics/testing_graphics.h"
#include "image/color_format.h"
#include "image/loaded_image.h"
#include "lifecycle/engine_lifecycle.h"
#include "platform/d3d9.h"
#include "platform/testing.h"
#include "platform/testing_d3d9.h"
#include "tests/support/device_test_setup.h"

namespace {

class DeviceFontTest : public ::testing::Test {
  protected:
    void SetUp() override {
        UseOffscreenDevice();
        // The engine writes its log into the folder current at start.
        dir_ = std::filesystem::temp_directory_path() / ("quillorn_font_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        oldDir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        Stop();
        TestClearFailures();
        TestResetD3d9();
        std::filesystem::current_path(oldDir_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Starts the engine on the device path (device true) or the software path.
    bool Start(bool device) {
        Stop();
        TestEnableDevicePath(device);
        ChangeWindowMode(1);
        if (InitEngine() != 0) return false;
        running_ = true;
        if (IsHardwareScreen() != (device ? 1 : 0)) return false;
        SelectDrawTarget(-2);
        SetDrawingRect(0, 0, 640, 480);
        ClearTargetScreen();
        return true;
    }
    void Stop() {
        if (running_) EndEngine();
        running_ = false;
        TestEnableDevicePath(false);
    }

    std::string Log() const {
        std::ifstream in(dir_ / "Log.txt", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_, oldDir_;
    bool running_ = false;
};

#define START_ON_DEVICE_OR_SKIP()                                                                            \
    do {                                                                                                     \
        if (!Start(true)) GTEST_SKIP() << "no Direct3D 9 device under this video driver";                    \
    } while (0)

// Pixels of a locked texture level, read through its format.
struct TextureImage {
    IDirect3DTexture9* texture = nullptr;
    LoadedImage image{};
    explicit TextureImage(IDirect3DTexture9* t) : texture(t) {
        D3DSURFACE_DESC desc;
        D3DLOCKED_RECT lr;
        if (t->GetLevelDesc(0, &desc) != D3D_OK || t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY) != D3D_OK) {
            texture = nullptr;
            return;
        }
        if (const ColorFormat* f = GetD3DFormatColorFormat(desc.Format)) image.colorFormat = *f;
        image.width = desc.Width;
        image.height = desc.Height;
        image.pitch = uint32_t(lr.Pitch);
        image.pixels = lr.pBits;
    }
    ~TextureImage() {
        if (texture) texture->UnlockRect(0);
    }
};

// The alpha of every pixel of a graph held in textures, as 4-bit levels (the cache's precision);
// -1 where no texture could be read.
struct AlphaLevels {
    int width = 0, height = 0;
    std::vector<int> levels;
    int at(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height ? levels[size_t(y) * width + x] : -1;
    }
};

AlphaLevels ReadAlphaLevels(GraphHandle graph) {
    AlphaLevels out;
    GraphRecord* rec = GetGraphRecord(graph);
    if (!rec || !rec->store || !rec->store->isTexture) return out;
    out.width = rec->width;
    out.height = rec->height;
    out.levels.assign(size_t(out.width) * out.height, -1);
    for (int i = 0; i < rec->store->pieceCount; ++i) {
        const TexturePiece& p = rec->store->pieces[i];
        TextureImage t(p.texture);
        if (!t.texture) continue;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const int gx = p.x + x - rec->x, gy = p.y + y - rec->y;
                if (gx < 0 || gy < 0 || gx >= out.width || gy >= out.height) continue;
                const ColorFormat& f = t.image.colorFormat;
                uint32_t raw = 0;
                std::memcpy(&raw,
                            static_cast<const uint8_t*>(t.image.pixels) + size_t(y) * t.image.pitch +
                                size_t(x) * f.bytesPerPixel,
                            f.bytesPerPixel);
                const uint32_t top = (1u << f.alphaWidth) - 1, a = (raw & f.alphaMask) >> f.alphaShift;
                out.levels[size_t(gy) * out.width + gx] = f.alphaWidth ? int((a * 15 + top / 2) / top) : -1;
            }
    }
    return out;
}

// A value of a memory-mode font's cache cell (a bit for kind 0, a byte otherwise).
int MemoryCacheValue(const FontRecord* f, const GlyphSlot* slot, int i, int j) {
    const uint8_t* line = f->memCachePixels + size_t(slot->cellIndex * f->cellSize + j) * f->memCachePitch;
    return f->memCacheBits == 1 ? (line[i >> 3] >> (7 - (i & 7))) & 1 : line[i];
}

// Two characters of one byte and two of two bytes (Shift-JIS).
const char kText[] = "Ag\x8a\xbf\x82\xa0";
const uint8_t kEntries[4][3] = {{'A', 0, 0}, {'g', 0, 0}, {0x8a, 0xbf, 0}, {0x82, 0xa0, 0}};

TEST_F(DeviceFontTest, CacheGraphCellsHoldTheGlyphsOfTheMemoryCache) {
    START_ON_DEVICE_OR_SKIP();
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        const bool edge = kind & 1;
        FontHandle tex = CreateFontToHandle(nullptr, 16, 2, kind, 1, -1, 0);
        g_fontSystem.textureCacheOff = 1;
        FontHandle mem = CreateFontToHandle(nullptr, 16, 2, kind, 1, -1, 0);
        g_fontSystem.textureCacheOff = 0;
        FontRecord* t = GetFontRecord(tex);
        FontRecord* m = GetFontRecord(mem);
        ASSERT_TRUE(t && m);
        ASSERT_EQ(t->textureMode, 1);
        ASSERT_EQ(m->textureMode, 0);
        EXPECT_EQ(t->staging.width, uint32_t(t->cacheWidth * (edge ? 2 : 1)));
        int gw = 0, gh = 0;
        ASSERT_EQ(GetGraphDimensions(t->cacheGraph, &gw, &gh), 0);
        EXPECT_EQ(gw, t->cacheWidth * (edge ? 2 : 1));
        EXPECT_EQ(gh, t->cacheHeight);
        EXPECT_EQ(t->edgeGraph >= 0, edge);

        int32_t n = 0;
        ASSERT_EQ(CollectUncachedCodes(-1, kText, tex, nullptr, &n), 0);
        ASSERT_EQ(CollectUncachedCodes(-1, kText, mem, nullptr, &n), 0);
        EXPECT_EQ(n, 4);
        const AlphaLevels glyphs = ReadAlphaLevels(t->cacheGraph);
        const AlphaLevels outline = edge ? ReadAlphaLevels(t->edgeGraph) : AlphaLevels{};
        ASSERT_FALSE(glyphs.levels.empty());
        int covered = 0;
        for (const auto& entry : kEntries) {
            const GlyphSlot* ts = t->codes[GlyphCodeIndex(entry)].slot;
            const GlyphSlot* ms = m->codes[GlyphCodeIndex(entry)].slot;
            ASSERT_TRUE(ts && ms);
            EXPECT_EQ(ts->width, ms->width);
            EXPECT_EQ(ts->height, ms->height);
            EXPECT_EQ(ts->advance, ms->advance);
            int cx, cy;
            GlyphCellOrigin(t, ts->cellIndex, &cx, &cy);
            for (int j = 0; j < ms->height; ++j)
                for (int i = 0; i < ms->width; ++i) {
                    SCOPED_TRACE(testing::Message() << entry[0] << " " << i << "," << j);
                    const int v = MemoryCacheValue(m, ms, i, j);
                    const int a = glyphs.at(cx + i, cy + j);
                    covered += a > 0;
                    switch (kind) {
                    case 0:
                        ASSERT_EQ(a > 0, v != 0);
                        break;
                    case 1: {
                        ASSERT_EQ(a > 0, v == 1);
                        const int o = outline.at(cx + i, cy + j);
                        if (v == 2) {
                            ASSERT_GT(o, 0);
                        } else if (v == 0) {
                            ASSERT_EQ(o, 0);
                        }
                        break;
                    }
                    case 2:
                        ASSERT_EQ(a, v); // both keep level - 1
                        break;
                    case 3:
                        ASSERT_EQ(a, v & 15);
                        // Coverage combined over the marks is at least the strongest mark.
                        ASSERT_GE(outline.at(cx + i, cy + j), v >> 4);
                        break;
                    }
                }
        }
        EXPECT_GT(covered, 40);
        DestroyFontHandle(tex);
        DestroyFontHandle(mem);
    }
}

TEST_F(DeviceFontTest, CacheGrowsUntilItHoldsTenCells) {
    START_ON_DEVICE_OR_SKIP();
    // Cells from the Japanese gothic's metrics at each size.
    struct Case {
        int size, cell, width, height, slots;
    } cases[] = {
        {16, 24, 512, 512, 441},    // 21 x 21 cells
        {100, 144, 1024, 512, 21},  // 3 x 3 is too few: the width doubles
        {150, 208, 1024, 1024, 16}, // then the height
        {190, 264, 2048, 1024, 21}, // and the width again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        FontHandle font = CreateFontToHandle(nullptr, c.size, 2, 0, 1, -1, 0);
        FontRecord* f = GetFontRecord(font);
        ASSERT_TRUE(f && f->textureMode);
        EXPECT_EQ(f->cellSize, c.cell);
        EXPECT_EQ(f->cacheWidth, c.width);
        EXPECT_EQ(f->cacheHeight, c.height);
        EXPECT_EQ(f->slotCount, c.slots);
        EXPECT_EQ(f->cellsPerColumn, c.height / c.cell);
        // The last cell with its one-pixel margin still lies in the cache graph.
        int gw = 0, gh = 0, x = 0, y = 0;
        GetGraphDimensions(f->cacheGraph, &gw, &gh);
        GlyphCellOrigin(f, f->slotCount - 1, &x, &y);
        EXPECT_LE(x + c.cell - 1, gw);
        EXPECT_LE(y + c.cell - 1, gh);
        DestroyFontHandle(font);
    }
}

TEST_F(DeviceFontTest, WithoutTheCacheGraphTheFontKeepsItsCacheInMemory) {
    START_ON_DEVICE_OR_SKIP();
    FontHandle reference = CreateFontToHandle(nullptr, 16, 2, 2, 1, -1, 0);
    ASSERT_EQ(GetFontRecord(reference)->textureMode, 1);
    TestFailCall("IDirect3DDevice9::CreateTexture", -1);
    FontHandle font = CreateFontToHandle(nullptr, 16, 2, 2, 1, -1, 0);
    TestClearFailures();
    ASSERT_GE(font, 0);
    FontRecord* f = GetFontRecord(font);
    EXPECT_EQ(f->textureMode, 0);
    EXPECT_EQ(f->cacheGraph, -1);
    EXPECT_EQ(f->staging.pixels, nullptr);
    EXPECT_NE(f->memCachePixels, nullptr);
    EXPECT_EQ(f->cacheWidth, f->cellSize); // the memory cache's one column
    EXPECT_NE(Log().find("テクスチャ文字キャッシュの作成に失敗しました\r\n"), std::string::npos);
    // It still measures as the texture-mode font does, and drawing with it is harmless.
    const int width =
        RenderOrMeasureText(0, 0, 0, 0, 1, 1, kText, 0, nullptr, nullptr, 0, font, 0, -1, 0, nullptr);
    EXPECT_GT(width, 0);
    EXPECT_EQ(width, RenderOrMeasureText(0, 0, 0, 0, 1, 1, kText, 0, nullptr, nullptr, 0, reference, 0, -1, 0,
                                         nullptr));
    EXPECT_EQ(RenderTextWithFontHandle(10, 10, kText, PackScreenColor(255, 255, 255), font, 0, 0), 0);
    EXPECT_EQ(DestroyFontHandle(font), 0);
}

TEST_F(DeviceFontTest, DefaultFontChangedBackKeepsItsCacheGraphAndGlyphs) {
    START_ON_DEVICE_OR_SKIP();
    ChangeDefaultFontSize(12);
    const FontHandle first = FetchDefaultFontHandle();
    FontRecord* f = GetFontRecord(first);
    ASSERT_TRUE(f && f->textureMode == 1);
    const GraphHandle graph = f->cacheGraph;
    int32_t n = 0;
    ASSERT_EQ(CollectUncachedCodes(-1, kText, first, nullptr, &n), 0);
    const GlyphSlot* glyph = f->codes[GlyphCodeIndex(kEntries[2])].slot;
    ASSERT_NE(glyph, nullptr);

    int32_t deleted = 0;
    AttachFontDeletedFlag(first, &deleted);
    ChangeDefaultFontSize(26);
    EXPECT_EQ(deleted, 1); // for its owner the font is gone
    EXPECT_EQ(IsFontHandleAlive(first), 0);
    EXPECT_EQ(GetFontSize(FetchDefaultFontHandle()), 26);

    ChangeDefaultFontSize(12);
    const FontHandle back = FetchDefaultFontHandle();
    EXPECT_NE(back, first); // a new handle, as any change makes
    FontRecord* b = GetFontRecord(back);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size, 12);
    EXPECT_EQ(b->cacheGraph, graph);
    EXPECT_EQ(b->codes[GlyphCodeIndex(kEntries[2])].slot, glyph);
    EXPECT_EQ(b->deletedFlag, nullptr);
    EXPECT_EQ(b->codes[GlyphCodeIndex(kEntries[2])].cached, 1u);
    // Text drawn with it and with a font made afresh measures the same.
    EXPECT_EQ(RenderTextWithFontHandle(10, 10, kText, PackScreenColor(255, 255, 255), back, 0, 0), 0);
    const FontHandle fresh = CreateFontToHandle(nullptr, 12, 6, 0, -1, -1, 0);
    EXPECT_EQ(RenderOrMeasureText(0, 0, 0, 0, 1, 1, kText, 0, nullptr, nullptr, 0, back, 0, -1, 0, nullptr),
              RenderOrMeasureText(0, 0, 0, 0, 1, 1, kText, 0, nullptr, nullptr, 0, fresh, 0, -1, 0, nullptr));
    DestroyFontHandle(fresh);

    // After a reset of the font system nothing is kept: the next change back makes a new cache.
    ResetFontSystem();
    const GraphHandle resetGraph = GetFontRecord(FetchDefaultFontHandle())->cacheGraph;
    ChangeDefaultFontSize(20);
    ChangeDefaultFontSize(12);
    FontRecord* r = GetFontRecord(FetchDefaultFontHandle());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cacheGraph, resetGraph);
    EXPECT_EQ(GetGraphRecord(graph), nullptr); // the font kept before the reset is gone
}

} // namespace
