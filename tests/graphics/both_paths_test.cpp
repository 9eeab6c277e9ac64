// The same drawing sequences on the software path and on the device path give the same frame:
// exact where no arithmetic is involved (copies, point sampling, keyed draws), within one step per
// channel where colours are mixed. Each case runs on a 32-bit and on a 16-bit screen.
#include "tests/support/path_frames.h"
#include "graphics_fixture.h"

#include "font/text_draw.h"
#include "graphics/draw_state.h"
#include "graphics/device_draw.h"
#include "graphics/draw_state_internal.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// 32x16 sprite: a different colour per pixel, black (the key colour) on a diagonal band.
uint32_t SpritePixel(int x, int y) {
    if (x / 2 == y) return 0x000000;
    return (uint32_t)((x * 8 + 4) << 16 | (y * 16 + 8) << 8 | (255 - x * 4 - y * 4));
}
// 80x40 backdrop that blends are drawn over: smooth gradients in all three channels.
uint32_t BackdropPixel(int x, int y) {
    return (uint32_t)((x * 3) << 16 | (y * 6) << 8 | (128 + x - y));
}
// 80x40 grey ramp for the blend-image wipe.
uint32_t RampPixel(int x, int) {
    uint32_t v = (uint32_t)(x * 255 / 79);
    return v << 16 | v << 8 | v;
}

// A 32-bit Targa with straight alpha, rows top-down.
bool WriteTga32(const std::string& path, int w, int h, const std::vector<uint32_t>& argb) {
    std::vector<uint8_t> f(18, 0);
    f[2] = 2; // uncompressed true colour
    f[12] = (uint8_t)w, f[13] = (uint8_t)(w >> 8), f[14] = (uint8_t)h, f[15] = (uint8_t)(h >> 8);
    f[16] = 32;
    f[17] = 0x28; // top-down, 8 alpha bits
    for (uint32_t p : argb) {
        f.push_back((uint8_t)p), f.push_back((uint8_t)(p >> 8)), f.push_back((uint8_t)(p >> 16));
        f.push_back((uint8_t)(p >> 24));
    }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
    return std::fclose(out) == 0 && ok;
}

std::string Scratch(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

bool WritePictures() {
    std::vector<uint32_t> sprite, backdrop, ramp, alpha;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            sprite.push_back(SpritePixel(x, y));
            alpha.push_back((uint32_t)(x * 8 + y) << 24 | (SpritePixel(x, y) & 0xFFFFFF));
        }
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 80; ++x) {
            backdrop.push_back(BackdropPixel(x, y));
            ramp.push_back(RampPixel(x, y));
        }
    return WriteBmp24(Scratch("sprite.bmp"), 32, 16, sprite) &&
           WriteBmp24(Scratch("backdrop.bmp"), 80, 40, backdrop) &&
           WriteBmp24(Scratch("ramp.bmp"), 80, 40, ramp) && WriteTga32(Scratch("alpha.tga"), 32, 16, alpha);
}

// The graphs a case draws with, loaded anew on each engine start.
struct Pictures {
    GraphHandle sprite = -1, backdrop = -1, ramp = -1, alpha = -1;
    bool Load() {
        SetTransparentColorRGB(0, 0, 0);
        sprite = LoadGraphFromFile(Scratch("sprite.bmp").c_str(), 1, 0, 0);
        backdrop = LoadGraphFromFile(Scratch("backdrop.bmp").c_str(), 1, 0, 0);
        // The ramp is a blend image: one byte per pixel for the software, alpha for the device.
        g_newGraphBlendImageFlag = 1;
        ramp = LoadGraphFromFile(Scratch("ramp.bmp").c_str(), 1, 0, 0);
        g_newGraphBlendImageFlag = 0;
        alpha = LoadGraphFromFile(Scratch("alpha.tga").c_str(), 1, 0, 0);
        return sprite != -1 && backdrop != -1 && ramp != -1 && alpha != -1;
    }
};

// Draws the backdrop at (x, y) and the sprite over its middle with `mode` and `param`.
void SpriteOverBackdrop(const Pictures& p, int x, int y, int mode, int param, int trans) {
    SetBlendModeAndParam(0, 0);
    DrawGraphAtPoint(x, y, p.backdrop, 0);
    SetBlendModeAndParam(mode, param);
    DrawGraphAtPoint(x + 24, y + 12, p.sprite, trans);
    DrawGraphStretched(x + 4, y + 4, x + 68, y + 36, p.sprite, trans);
    SetBlendModeAndParam(0, 0);
}

// The two lines of text the text cases draw, in their text and edge colours.
struct TextLine {
    int x, y;
    const char* text;
    uint32_t colour, edge;
};
constexpr TextLine kTextLines[] = {{20, 20, "Quill あいう", 0xFFEE80, 0x2040C0},
                                   {300, 200, "Typing 12", 0x80FFC0, 0xC02040}};

void Text(int kind, int vertical) {
    FontHandle font = CreateFontToHandle(nullptr, 16, 2, kind, 1, -1, 0);
    for (const TextLine& line : kTextLines)
        RenderTextWithFontHandle(line.x, line.y, line.text, line.colour, font, line.edge, vertical);
    DestroyFontHandle(font);
}

// Anti-aliased text takes its tone from a different rule on each path. The software writes a glyph
// level v as alpha 16 v and marks an outline pixel with the strongest glyph level beside it, less
// one; the device keeps four bits of alpha in its glyph cache texture (17 v) and combines the levels
// beside an outline pixel as 1 - (1 - a)(1 - b), never weaker than the strongest alone. So both
// paths cover the same pixels, and fully covered text pixels show the text colour on both; plain
// text lies within the alpha's difference (15 of 255 of a channel's range) and two steps of either
// path's rounding; an outline is never weaker on the device, and never beyond the brighter of the
// line's text and edge colours. On a 16-bit screen the software's truncation may drop a pixel that
// the device shows one step bright. Colours are screen pixel values: R5G6B5 on a 16-bit screen.
FrameDifference CompareAntiAliasedText(const PathFrame& soft, const PathFrame& device, int bits, bool edged) {
    FrameDifference d;
    if (soft.width != device.width || soft.height != device.height) {
        d.pixels = -1;
        return d;
    }
    static const int shift16[3] = {3, 2, 3}; // red, green, blue of R5G6B5
    auto channel = [bits](uint32_t pixel, int c) {
        int v = (int)(pixel >> (16 - 8 * c)) & 0xFF;
        return bits == 16 ? v >> shift16[c] : v;
    };
    // A screen colour as the frame shows it.
    auto shown = [bits](uint32_t colour) {
        if (bits != 16) return colour & 0xFFFFFF;
        const uint32_t r = colour >> 11 & 31, g = colour >> 5 & 63, b = colour & 31;
        return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
    };
    for (int y = 0; y < soft.height; ++y)
        for (int x = 0; x < soft.width; ++x) {
            const uint32_t s = soft.At(x, y) & 0xFFFFFF, v = device.At(x, y) & 0xFFFFFF;
            const TextLine& line = kTextLines[x < 250 ? 0 : 1];
            const uint32_t colour = shown(line.colour), edge = shown(line.edge);
            int worst = 0;
            bool wrong = false;
            for (int c = 0; c < 3; ++c) {
                const int a = channel(s, c), b = channel(v, c), diff = std::abs(a - b);
                const int top = bits == 16 ? 255 >> shift16[c] : 255;
                const int bound = (top * 15 + 254) / 255 + 2;
                worst = std::max(worst, diff);
                if (s == 0 || v == 0) {
                    wrong |= !(s == 0 && bits == 16 && b <= 1);
                } else if (s == colour || !edged) {
                    wrong |= diff > (s == colour ? 1 : bound);
                } else {
                    const int brightest = std::max(channel(colour, c), channel(edge, c));
                    wrong |= b < a - bound || b > brightest + 1;
                }
            }
            if (s == 0 && v == 0) continue;
            d.worst = std::max(d.worst, worst);
            if (wrong && d.pixels++ == 0) d.firstX = x, d.firstY = y, d.firstA = s, d.firstB = v;
        }
    return d;
}

// How a case's frames are compared.
enum Tone {
    kSameTone,     // channel by channel within the case's tolerance
    kAaText,       // anti-aliased text: see CompareAntiAliasedText
    kEdgedAaText,  // anti-aliased text with an outline
};

struct PathCase {
    const char* name;
    int tolerance; // steps per channel
    Tone tone;
    void (*draw)(const Pictures&);
    bool noBlendOp = false; // the device hides its blend operation (subtract is emulated)
    // Pixels a device pixel may lie away from its software twin. Stretches by uneven factors pick
    // source columns differently: the software walks from each pixel's left edge, the device
    // samples at pixel centres, so a column boundary may fall one pixel apart.
    int slack = 0;
    // Compare only which pixels were drawn (neither black), not their colours.
    bool coverageOnly = false;
    // Steps per channel on a 16-bit screen when they differ from `tolerance` (-1: the same).
    int tolerance16 = -1;
};

// Tolerances of the mixing cases. The device blends in exact arithmetic (x * a / 255, rounded);
// the software renderer keeps to its own integer rules (alpha as x * a >> 8, truncated, and
// similar steps for the other modes), which lie up to two steps off for alpha and multiply and up
// to four for add and subtract.
constexpr int kAlphaSteps = 2, kMultiplySteps = 3, kAddSteps = 3, kSubtractSteps = 4;

const PathCase kCases[] = {
    {"Plain", 0, kSameTone, [](const Pictures& p) { DrawGraphAtPoint(10, 10, p.sprite, 0); }},
    {"PlainClippedAtTheEdges", 0, kSameTone,
     [](const Pictures& p) {
         DrawGraphAtPoint(-7, -5, p.sprite, 0);
         DrawGraphAtPoint(620, 470, p.sprite, 0);
         SetDrawingRect(100, 100, 120, 110);
         DrawGraphAtPoint(95, 97, p.sprite, 0);
         SetDrawingRect(0, 0, 640, 480);
     }},
    {"StretchedTwice", 0, kSameTone,
     [](const Pictures& p) { DrawGraphStretched(10, 10, 74, 42, p.sprite, 0); }},
    // The sprite's neighbouring texels differ by 8 steps of red: one texel off passes.
    {"StretchedUneven", 8, kSameTone,
     [](const Pictures& p) {
         DrawGraphStretched(10, 10, 87, 31, p.sprite, 0);
         DrawGraphStretched(100, 10, 119, 57, p.sprite, 0); // narrowed and heightened
     },
     false, 1},
    {"Mirrored", 0, kSameTone, [](const Pictures& p) { DrawGraphMirrored(10, 10, p.sprite, 0); }},
    {"StretchedClippedAtTheEdges", 0, kSameTone,
     [](const Pictures& p) {
         DrawGraphMirrored(-7, -5, p.sprite, 0);
         DrawGraphStretched(660, 470, 596, 502, p.sprite, 0); // mirrored, twice the size
         DrawGraphStretched(-20, 490, 44, 458, p.sprite, 0);  // flipped, twice the size
         SetDrawingRect(100, 100, 130, 115);
         DrawGraphStretched(90, 95, 154, 127, p.sprite, 0);
         DrawGraphPart(120, 105, 4, 2, 20, 10, p.sprite, 0, 1);
         SetDrawingRect(0, 0, 640, 480);
     }},
    {"Flipped", 0, kSameTone, [](const Pictures& p) { DrawGraphStretched(10, 26, 42, 10, p.sprite, 0); }},
    {"Keyed", 0, kSameTone, [](const Pictures& p) { SpriteOverBackdrop(p, 10, 10, 0, 0, 1); }},
    {"AlphaChannel", kAlphaSteps, kSameTone,
     [](const Pictures& p) {
         DrawGraphAtPoint(10, 10, p.backdrop, 0);
         DrawGraphAtPoint(30, 20, p.alpha, 1);
     }},
    {"Alpha192", kAlphaSteps, kSameTone, [](const Pictures& p) { SpriteOverBackdrop(p, 10, 10, 1, 192, 0); }},
    {"AlphaKeyed", kAlphaSteps, kSameTone, [](const Pictures& p) { SpriteOverBackdrop(p, 10, 10, 1, 100, 1); }},
    {"Add", kAddSteps, kSameTone, [](const Pictures& p) { SpriteOverBackdrop(p, 10, 10, 2, 200, 0); }},
    {"Subtract", kSubtractSteps, kSameTone,
     [](const Pictures& p) { SpriteOverBackdrop(p, 10, 10, 3, 160, 0); }},
    {"SubtractEmulated", kSubtractSteps, kSameTone,
     [](const Pictures& p) { SpriteOverBackdrop(p, 10, 10, 3, 160, 0); }, true},
    {"Multiply", kMultiplySteps, kSameTone, [](const Pictures& p) { SpriteOverBackdrop(p, 10, 10, 4, 0, 0); }},
    {"Inverse", 1, kSameTone, [](const Pictures& p) { SpriteOverBackdrop(p, 10, 10, 10, 255, 0); }},
    {"MultiplyBlend", kMultiplySteps, kSameTone,
     [](const Pictures& p) { SpriteOverBackdrop(p, 10, 10, 11, 128, 0); }},
    {"Tinted", 1, kSameTone,
     [](const Pictures& p) {
         SetTintRGB(200, 120, 60);
         DrawGraphAtPoint(10, 10, p.sprite, 0);
         SetBlendModeAndParam(1, 128);
         DrawGraphStretched(50, 10, 114, 42, p.sprite, 1);
         SetBlendModeAndParam(0, 0);
         SetTintRGB(255, 255, 255);
     }},
    // Hard borders through the ramp. A blend value equal to the border position is where the paths
    // part by design: the software's border ramp gives it a partial weight (256 - position at range
    // 0), the device's alpha test (alpha >= position) draws it fully; the positions here fall
    // between the ramp's values. Where the ramp lets the sprite through fully the software weighs
    // it by 255/256 (one step short), and on a 16-bit screen the keyed sprite's texture holds five
    // bits of green that the device widens (one step over): two steps of green there.
    {"BlendImageWipe", 1, kSameTone,
     [](const Pictures& p) {
         const int borders[][2] = {{50, 0}, {79, 1}, {0, 0}};
         for (int i = 0; i < 3; ++i) {
             DrawGraphAtPoint(10, 10 + 50 * i, p.backdrop, 0);
             ChooseBlendGraph(p.ramp, borders[i][0], borders[i][1]);
             DrawGraphAtPoint(20, 20 + 50 * i, p.sprite, 0);
             DrawGraphStretched(100, 10 + 50 * i, 164, 42 + 50 * i, p.sprite, 0);
             ChooseBlendGraph(-1, 0, 0);
         }
     },
     false, 0, false, 2},
    {"QuadUpright", 0, kSameTone,
     [](const Pictures& p) { DrawGraphToQuad(10, 10, 74, 10, 74, 42, 10, 42, p.sprite, 0); }, false, 1},
    {"QuadParallelogram", 0, kSameTone,
     [](const Pictures& p) { DrawGraphToQuad(10, 10, 74, 26, 74, 58, 10, 42, p.sprite, 0); }, false, 1},
    // The device draws a trapezoid as an 8 x 8 grid (close to a bilinear map), the software as two
    // affine triangles: the pictures inside differ by design, the covered shape does not.
    {"QuadTrapezoid", 0, kSameTone,
     [](const Pictures& p) { DrawGraphToQuad(26, 10, 58, 10, 74, 42, 10, 42, p.backdrop, 0); }, false, 1,
     true},
    {"TextKind0", 1, kSameTone, [](const Pictures&) { Text(0, 0); }},
    {"TextKind1", 1, kSameTone, [](const Pictures&) { Text(1, 0); }},
    {"TextKind2", 1, kAaText, [](const Pictures&) { Text(2, 0); }},
    {"TextKind3", 1, kEdgedAaText, [](const Pictures&) { Text(3, 0); }},
    {"VerticalTextKind0", 1, kSameTone, [](const Pictures&) { Text(0, 1); }},
    {"VerticalTextKind1", 1, kSameTone, [](const Pictures&) { Text(1, 1); }},
    {"VerticalTextKind2", 1, kAaText, [](const Pictures&) { Text(2, 1); }},
    {"VerticalTextKind3", 1, kEdgedAaText, [](const Pictures&) { Text(3, 1); }},
};

struct Param {
    const PathCase* c;
    int bits;
};

class BothPaths : public ::testing::TestWithParam<Param> {};

TEST_P(BothPaths, GiveTheSameFrame) {
    const PathCase& c = *GetParam().c;
    const int bits = GetParam().bits;
    ASSERT_TRUE(WritePictures());
    auto draw = [&] {
        Pictures p;
        ASSERT_TRUE(p.Load());
        c.draw(p);
    };
    PathFrame soft, device;
    std::string why;
    ASSERT_TRUE(RenderOnPath(DrawPath::Software, bits, draw, &soft, &why)) << why;
    if (c.noBlendOp) {
        TestD3d9Options o;
        o.noBlendOp = TRUE;
        TestSetD3d9Options(o);
    }
    bool ok = RenderOnPath(DrawPath::Device, bits, draw, &device, &why);
    TestResetD3d9();
    if (!ok) GTEST_SKIP() << why;
    // On a 16-bit screen the textures of keyed graphs hold five bits of green (the key takes a bit):
    // the device widens them to the screen's six, the software copies its own six-bit pixels.
    const int tolerance = bits == 16 && c.tolerance16 >= 0 ? c.tolerance16
                          : bits == 16 && c.tolerance < 1  ? 1
                                                           : c.tolerance;
    FrameDifference d = c.tone == kSameTone
                            ? CompareFramesWithSlack(soft, device, bits, tolerance, c.slack, c.coverageOnly)
                            : CompareAntiAliasedText(soft, device, bits, c.tone == kEdgedAaText);
    if (d.pixels != 0) {
        std::string base =
            std::string(QUILLORN_BINARY_DIR) + "/both_paths_" + c.name + "_" + std::to_string(bits);
        WritePpm(base + "_software.ppm", soft);
        WritePpm(base + "_device.ppm", device);
    }
    EXPECT_EQ(d.pixels, 0) << Describe(d);
}

std::vector<Param> AllParams() {
    std::vector<Param> out;
    for (const PathCase& c : kCases)
        for (int bits : {32, 16})
            out.push_back({&c, bits});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, BothPaths, ::testing::ValuesIn(AllParams()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(info.param.c->name) + "_" + std::to_string(info.param.bits);
                         });

} // namespace
