// Draws every picture of the game. Pure black is transparent everywhere.
#include "tools/make_data/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Palette shared by every picture.
constexpr Rgb kInk{28, 28, 40};
constexpr Rgb kWhite{250, 250, 250};
constexpr Rgb kSkyTop{78, 142, 222};
constexpr Rgb kSkyLow{196, 228, 250};
constexpr Rgb kGrass{98, 176, 84};
constexpr Rgb kGrassDark{62, 132, 64};
constexpr Rgb kRoad{96, 98, 108};
constexpr Rgb kRoadLine{236, 236, 230};
constexpr Rgb kTaxi{250, 196, 40};
constexpr Rgb kTaxiDark{196, 138, 24};
constexpr Rgb kGlass{150, 206, 236};
constexpr Rgb kTyre{44, 44, 52};
constexpr Rgb kSea{40, 104, 190};
constexpr Rgb kSeaLight{96, 168, 230};
constexpr Rgb kSkin{250, 212, 176};
constexpr Rgb kSkinShade{222, 176, 140};
constexpr Rgb kRed{226, 52, 48};
constexpr Rgb kGold{255, 212, 60};

using Poly = std::vector<std::pair<double, double>>;

// ---------------------------------------------------------------- shared sprites

// Small taxi facing left inside a 32x32 cell; frame turns the wheel spokes.
void DrawSmallTaxi(Canvas& c, int ox, int oy, int frame) {
    // body
    c.fillRoundRect(ox + 2, oy + 16, ox + 30, oy + 27, 3, kTaxiDark);
    // The lighter body is drawn over the darker one, which reaches two rows lower, so the dark
    // colour shows only as a band along the bottom.
    c.fillRoundRect(ox + 2, oy + 15, ox + 30, oy + 25, 3, kTaxi);
    // cabin
    c.fillPolygon(
        {{ox + 8.0, oy + 16.0}, {ox + 11.0, oy + 9.0}, {ox + 24.0, oy + 9.0}, {ox + 27.0, oy + 16.0}}, kTaxi);
    // Two window panes separated by a pillar between x 17 and 18.5.
    c.fillPolygon(
        {{ox + 10.0, oy + 15.5}, {ox + 12.0, oy + 10.5}, {ox + 17.0, oy + 10.5}, {ox + 17.0, oy + 15.5}},
        kGlass);
    c.fillPolygon(
        {{ox + 18.5, oy + 15.5}, {ox + 18.5, oy + 10.5}, {ox + 23.0, oy + 10.5}, {ox + 25.0, oy + 15.5}},
        kGlass);
    // roof lamp
    c.fillRect(ox + 14, oy + 6, ox + 21, oy + 9, kRed);
    // White slit inside the red roof lamp.
    c.fillRect(ox + 15, oy + 7, ox + 20, oy + 8, kWhite);
    // checker stripe and lights
    for (int x = ox + 4; x < ox + 28; x += 2)
        c.set(x, oy + 19, kInk);
    c.fillRect(ox + 2, oy + 18, ox + 4, oy + 21, kWhite); // head light (front is left)
    c.fillRect(ox + 28, oy + 18, ox + 30, oy + 21, kRed); // tail light
    // wheels
    for (int wx : {ox + 8, ox + 24}) {
        // The wheels are drawn last so they overlap the body; each one gets a tyre, a grey hub and
        // a single spoke through the hub.
        c.fillCircle(wx, oy + 27, 4.2, kTyre);
        c.fillCircle(wx, oy + 27, 2.0, Rgb{190, 190, 200});
        // The spoke turns 45 degrees per frame. A line through the hub looks the same after half a
        // turn, so frames 0 to 3 make a complete cycle.
        double a = frame * kPi / 4;
        c.line(wx - 2.5 * std::cos(a), oy + 27 - 2.5 * std::sin(a), wx + 2.5 * std::cos(a),
               oy + 27 + 2.5 * std::sin(a), 1.0, kTyre);
    }
}

// Colours and head options for one passenger. kPassengers is indexed by p in both
// DrawStandingPassenger and DrawPassengerBust, so p must be 0 to 3.
struct PassengerLook {
    Rgb coat, trousers, hair;
    bool longHair, hat;
};

// Beyond these fields, the drawing code adds extras by index: p 0 gets a tie, and p 3 gets a light
// hat and, when standing, a backpack.
const PassengerLook kPassengers[4] = {
    {{52, 64, 110}, {40, 44, 70}, {50, 36, 30}, false, false},    // office worker
    {{220, 70, 90}, {90, 60, 120}, {120, 60, 30}, true, false},   // woman in red
    {{150, 110, 70}, {90, 80, 70}, {200, 200, 200}, false, true}, // old gentleman
    {{70, 150, 90}, {120, 100, 60}, {240, 200, 80}, false, true}, // world traveller
};

// Standing passenger in a 32x32 cell. pose 0/1: waving (arm down/up); 2: arrived, both arms up.
void DrawStandingPassenger(Canvas& c, int ox, int oy, int p, int pose) {
    // p selects the look (0 to 3); pose selects the arms and mouth (0 to 2).
    const PassengerLook& l = kPassengers[p];
    // legs
    c.fillRect(ox + 12, oy + 23, ox + 15, oy + 31, l.trousers);
    c.fillRect(ox + 17, oy + 23, ox + 20, oy + 31, l.trousers);
    c.fillRect(ox + 11, oy + 30, ox + 15, oy + 32, kInk);
    c.fillRect(ox + 17, oy + 30, ox + 21, oy + 32, kInk);
    // body
    c.fillRoundRect(ox + 10, oy + 12, ox + 22, oy + 25, 3, l.coat);
    if (p == 0) c.fillRect(ox + 15, oy + 13, ox + 17, oy + 20, Rgb{60, 110, 220});         // tie
    if (p == 3) c.fillRoundRect(ox + 20, oy + 13, ox + 25, oy + 22, 2, Rgb{170, 120, 60}); // backpack
    // arms
    if (pose == 2) {
        // Pose 2 raises both arms diagonally, with a hand at the end of each.
        c.line(ox + 11, oy + 14, ox + 6, oy + 6, 2.2, l.coat);
        c.line(ox + 21, oy + 14, ox + 26, oy + 6, 2.2, l.coat);
        c.fillCircle(ox + 6, oy + 5, 1.6, kSkin);
        c.fillCircle(ox + 26, oy + 5, 1.6, kSkin);
    } else {
        c.line(ox + 11, oy + 14, ox + 10, oy + 22, 2.2, l.coat);
        // Only the right arm waves; pose 1 lifts the hand 3 pixels higher than pose 0.
        int hy = pose == 0 ? 5 : 2;
        c.line(ox + 21, oy + 14, ox + 25, oy + hy + 2, 2.2, l.coat);
        c.fillCircle(ox + 25.5, oy + hy + 0.5, 1.7, kSkin);
    }
    // head
    if (l.longHair) c.fillRoundRect(ox + 10, oy + 3, ox + 22, oy + 15, 4, l.hair);
    c.fillCircle(ox + 16, oy + 8, 4.6, kSkin);
    // Fringe across the top of the face.
    c.fillRect(ox + 12, oy + 3, ox + 21, oy + 6, l.hair);
    if (l.hat) {
        // Brim first, then the crown above it; p 3 gets a light hat and the other hatted passenger
        // a brown one.
        c.fillRect(ox + 10, oy + 3, ox + 23, oy + 5, p == 3 ? Rgb{200, 170, 110} : Rgb{90, 70, 50});
        c.fillRect(ox + 12, oy + 0, ox + 21, oy + 3, p == 3 ? Rgb{200, 170, 110} : Rgb{90, 70, 50});
    }
    c.set(ox + 14, oy + 8, kInk);
    c.set(ox + 18, oy + 8, kInk);
    // The arrived pose gets a wider red mouth; the waving poses get a short pale one.
    if (pose == 2) {
        c.fillRect(ox + 14, oy + 10, ox + 19, oy + 11, kRed);
    } else {
        c.fillRect(ox + 15, oy + 10, ox + 18, oy + 11, Rgb{190, 110, 100});
    }
}

// Right- or left-pointing solid arrow inside a 16x16 cell.
void DrawArrow(Canvas& c, int ox, int oy, int dir, Rgb fill) {
    // dir: 0 up, 1 down, 2 left, 3 right
    Poly p;
    // dir chooses one of four arrows; any value other than 0, 1 or 2 gives the right-pointing one.
    switch (dir) {
    case 0:
        p = {{ox + 8.0, oy + 2.0},  {ox + 15.0, oy + 10.0}, {ox + 11.0, oy + 10.0}, {ox + 11.0, oy + 14.0},
             {ox + 5.0, oy + 14.0}, {ox + 5.0, oy + 10.0},  {ox + 1.0, oy + 10.0}};
        break;
    case 1:
        p = {{ox + 8.0, oy + 14.0}, {ox + 15.0, oy + 6.0}, {ox + 11.0, oy + 6.0}, {ox + 11.0, oy + 2.0},
             {ox + 5.0, oy + 2.0},  {ox + 5.0, oy + 6.0},  {ox + 1.0, oy + 6.0}};
        break;
    case 2:
        p = {{ox + 2.0, oy + 8.0},   {ox + 10.0, oy + 1.0},  {ox + 10.0, oy + 5.0}, {ox + 14.0, oy + 5.0},
             {ox + 14.0, oy + 11.0}, {ox + 10.0, oy + 11.0}, {ox + 10.0, oy + 15.0}};
        break;
    default:
        p = {{ox + 14.0, oy + 8.0}, {ox + 6.0, oy + 1.0},  {ox + 6.0, oy + 5.0}, {ox + 2.0, oy + 5.0},
             {ox + 2.0, oy + 11.0}, {ox + 6.0, oy + 11.0}, {ox + 6.0, oy + 15.0}};
        break;
    }
    Poly outline = p;
    // The shape is filled once in ink, then shrunk and filled again in the fill colour, which
    // leaves an ink rim.
    c.fillPolygon(p, kInk);
    // shrink toward the centre for the fill
    double cx = 0, cy = 0;
    for (auto& q : p) {
        cx += q.first;
        cy += q.second;
    }
    // The centre is the plain average of the vertices, not the area centroid. For dir 0 it is (8,
    // 10), so scaling by 0.78 moves the tip at (8, 2) to (8, 3.76).
    cx /= p.size();
    cy /= p.size();
    for (auto& q : p) {
        q.first = cx + (q.first - cx) * 0.78;
        q.second = cy + (q.second - cy) * 0.78;
    }
    c.fillPolygon(p, fill);
}

// Ten vertices 36 degrees apart, alternating between the outer and inner radius and starting
// straight up plus turn radians, make a five-pointed star.
void DrawStar(Canvas& c, double cx, double cy, double rOut, double rIn, double turn, Rgb fill) {
    Poly p;
    for (int i = 0; i < 10; ++i) {
        double a = -kPi / 2 + turn + i * kPi / 5;
        double r = (i % 2) ? rIn : rOut;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    c.fillPolygon(p, fill);
}

// A banner: rounded plate with big edged text, centred.
Canvas Banner(int w, int h, Rgb plate, Rgb plateDark, const std::u32string& text, int size) {
    // The canvas starts transparent, so only the rounded plate is opaque.
    Canvas c(w, h);
    c.fillRoundRect(0, 0, w, h, 20, kInk);
    c.fillRoundRect(3, 3, w - 3, h - 3, 17, kWhite);
    // The plate is drawn first in plateDark, then in plate ending 5 pixels higher, which leaves a
    // dark lip along the bottom; the ink and white layers behind it form a double border.
    c.fillRoundRect(7, 7, w - 7, h - 7, 13, plateDark);
    c.fillRoundRect(7, 7, w - 7, h - 12, 13, plate);
    // Dotted highlight line at row 12, made of every other pixel.
    for (int x = 20; x < w - 20; x += 2)
        c.set(x, 12, MixRgb(plate, kWhite, 0.5));
    // Text is centred horizontally by its measured width. The baseline sits 36% of the size below
    // the middle: h 96 with size 56 gives a baseline of 68.
    int tw = MeasureText(text, size);
    DrawText(c, text, (w - tw) / 2, h / 2 + size * 36 / 100, size, kWhite, kInk, 3);
    return c;
}

// ---------------------------------------------------------------- map of Japan

struct MapPoint {
    double x, y;
    int island; // 0 Hokkaido, 1 Honshu, 2 Shikoku, 3 Kyushu, 4 Okinawa
    Rgb colour;
};

// 47 marker positions, each the top-left corner of a 16-pixel cell; the map uses the position plus
// 8 as the centre. Indexes 0 to 45 are coloured on the main map, and 46 is drawn in the inset.
const int kMarker[47][2] = {
    {255, 50},  {227, 106}, {238, 132}, {233, 163}, {217, 132}, {216, 157}, {221, 183}, {226, 206},
    {213, 198}, {198, 202}, {206, 212}, {223, 227}, {207, 220}, {206, 229}, {195, 178}, {169, 198},
    {152, 200}, {144, 215}, {192, 221}, {182, 208}, {163, 220}, {186, 239}, {166, 235}, {154, 247},
    {148, 231}, {136, 230}, {135, 244}, {124, 235}, {143, 251}, {132, 263}, {107, 223}, {79, 230},
    {106, 238}, {88, 243},  {64, 253},  {116, 259}, {106, 250}, {84, 262},  {97, 270},  {48, 264},
    {37, 266},  {27, 274},  {45, 286},  {62, 272},  {61, 294},  {42, 306},  {112, 59}};

// Groups area indexes into the island numbers listed on MapPoint. Only the capsule radius in
// MapJapan reads it.
int IslandOf(int area) {
    if (area == 0) return 0;
    if (area == 46) return 4;
    if (area >= 35 && area <= 38) return 2;
    if (area >= 39 && area <= 45) return 3;
    return 1;
}

// Chooses one of nine region colours by index range, then darkens odd areas to 0.92. Example: area
// 7 falls in region 2, and (246,226,140) becomes (226,208,129).
Rgb RegionColour(int area) {
    static const Rgb region[] = {
        {150, 214, 140}, // Hokkaido
        {186, 226, 150}, // Tohoku
        {246, 226, 140}, // Kanto
        {248, 196, 130}, // Chubu
        {244, 170, 170}, // Kinki
        {204, 178, 226}, // Chugoku
        {160, 214, 210}, // Shikoku
        {170, 200, 240}, // Kyushu
        {240, 180, 220}, // Okinawa
    };
    // Area 23 is taken out of the 14 to 22 band and given region 4, together with areas 24 to 29.
    int r;
    if (area == 0)
        r = 0;
    else if (area <= 6)
        r = 1;
    else if (area <= 13)
        r = 2;
    else if (area <= 23 && area != 23)
        r = 3;
    else if (area <= 29 || area == 23)
        r = 4;
    else if (area <= 34)
        r = 5;
    else if (area <= 38)
        r = 6;
    else if (area <= 45)
        r = 7;
    else
        r = 8;
    // alternate the shade so neighbours stand apart
    return ScaleRgb(region[r], (area % 2) ? 0.92 : 1.0);
}

// Projects the point onto the segment, clamps the projection to the endpoints and returns the
// distance to that point. The 1e-9 floor means a zero-length segment gives the distance to a.
double SegDist(double px, double py, double ax, double ay, double bx, double by) {
    double vx = bx - ax, vy = by - ay;
    double t = ((px - ax) * vx + (py - ay) * vy) / std::max(1e-9, vx * vx + vy * vy);
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - ax - t * vx, py - ay - t * vy);
}

// Builds the map in stages. A point test marks land, thin straits are carved back out, and a flood
// fill splits the land into connected parts. Each land pixel is then given to the nearest marker
// on its own part, and pixels are coloured by owner with dark coasts and shaded borders. The
// inset, the capital dots and the compass are drawn on top last.
Canvas MapJapan() {
    const int W = 352, H = 336;
    // Opaque sea, crossed by a lattice line every 16 pixels in both directions.
    Canvas c(W, H, Rgb{34, 62, 118});
    // faint lattice on the sea
    for (int y = 0; y < H; y += 16)
        for (int x = 0; x < W; ++x)
            c.set(x, y, Rgb{42, 74, 134});
    for (int x = 0; x < W; x += 16)
        for (int y = 0; y < H; ++y)
            c.set(x, y, Rgb{42, 74, 134});

    // Marker position plus 8, the centre of its 16-pixel cell.
    auto centre = [](int a) { return std::pair<double, double>{kMarker[a][0] + 8.0, kMarker[a][1] + 8.0}; };
    // Honshu, Shikoku and Kyushu are unions of capsules between neighbouring prefectures.
    static const int links[][2] = {
        {1, 2},   {1, 4},   {2, 4},   {2, 3},   {4, 5},   {3, 5},   {3, 6},   {5, 6},   {5, 14},
        {6, 14},  {6, 8},   {6, 7},   {7, 8},   {8, 9},   {8, 10},  {7, 11},  {9, 10},  {10, 12},
        {10, 11}, {11, 12}, {12, 13}, {9, 14},  {9, 19},  {14, 19}, {14, 15}, {15, 16}, {15, 20},
        {16, 17}, {19, 20}, {19, 18}, {18, 21}, {18, 13}, {21, 22}, {20, 22}, {19, 21}, {22, 23},
        {20, 17}, {17, 24}, {24, 25}, {24, 23}, {25, 26}, {25, 27}, {26, 28}, {28, 29}, {23, 28},
        {23, 29}, {26, 29}, {27, 30}, {27, 32}, {30, 31}, {30, 32}, {31, 33}, {32, 33}, {31, 34},
        {33, 34}, {35, 36}, {36, 37}, {37, 38}, {35, 38}, {36, 38}, {39, 40}, {40, 41}, {39, 43},
        {39, 42}, {40, 42}, {42, 43}, {42, 44}, {43, 44}, {42, 45}, {44, 45}, {41, 42}};
    // A point is land if it lies in any of four ellipses, within a radius of any link segment
    // between two marker centres, or close to one of five extra short segments.
    auto landAt = [&](double x, double y) -> bool {
        // Hokkaido
        auto inE = [&](double cx, double cy, double rx, double ry) {
            double dx = (x - cx) / rx, dy = (y - cy) / ry;
            return dx * dx + dy * dy <= 1.0;
        };
        if (inE(266, 56, 30, 19) || inE(246, 72, 11, 15) || inE(288, 48, 16, 12) || inE(258, 36, 10, 16))
            return true;
        for (auto& l : links) {
            auto a = centre(l[0]), b = centre(l[1]);
            int isl = IslandOf(l[0]);
            // The radius depends on the island of the link's first area: 12.5 on island 1, 9.5 on
            // island 2 and 10.5 elsewhere.
            double r = isl == 1 ? 12.5 : (isl == 2 ? 9.5 : 10.5);
            if (SegDist(x, y, a.first, a.second, b.first, b.second) <= r) return true;
        }
        // peninsulas that make the outline read as Japan
        if (SegDist(x, y, 231, 214, 240, 240) <= 6.5) return true; // Boso
        if (SegDist(x, y, 190, 243, 196, 257) <= 5.5) return true; // Izu
        if (SegDist(x, y, 158, 196, 166, 180) <= 5.0) return true; // Noto
        if (SegDist(x, y, 140, 271, 150, 285) <= 6.0) return true; // Kii
        if (SegDist(x, y, 226, 110, 222, 96) <= 5.0) return true;  // Shimokita
        return false;
    };
    // straits cut back into the sea: Seto, Kii, Kanmon and Tsugaru
    static const double straits[][4] = {{56, 256, 64, 266},   {64, 266, 70, 272},   {70, 272, 84, 266},
                                        {84, 266, 100, 258},  {100, 258, 114, 252}, {114, 252, 126, 252},
                                        {126, 252, 134, 257}, {134, 257, 131, 275}, {131, 275, 129, 290},
                                        {70, 272, 82, 282},   {82, 282, 86, 300}};
    // A point within 1.6 pixels of any strait segment becomes sea even where landAt reports land,
    // which cuts channels about 3 pixels wide.
    auto inStrait = [&](double x, double y) {
        for (auto& s : straits)
            if (SegDist(x, y, s[0], s[1], s[2], s[3]) <= 1.6) return true;
        return false;
    };
    // Land pixels, split into islands (connected parts); each pixel belongs to the
    // nearest prefecture of its own island.
    std::vector<int> part(size_t(W) * H, -1);
    // part holds -1 for sea and -2 for land not yet labelled; the flood fill replaces each -2 with
    // a part number.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (landAt(x + 0.5, y + 0.5) && !inStrait(x + 0.5, y + 0.5)) part[size_t(y) * W + x] = -2;
    // Iterative flood fill over the four neighbours using an explicit stack. A pixel is labelled
    // when it is pushed, so no pixel is pushed twice. Land splits into separate parts only where a
    // strait cuts all the way through.
    int parts = 0;
    for (size_t start = 0; start < part.size(); ++start) {
        if (part[start] != -2) continue;
        std::vector<size_t> stack{start};
        part[start] = parts;
        while (!stack.empty()) {
            size_t i = stack.back();
            stack.pop_back();
            int x = int(i % W), y = int(i / W);
            const int nx[4] = {x + 1, x - 1, x, x}, ny[4] = {y, y, y + 1, y - 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= W || ny[k] >= H) continue;
                size_t j = size_t(ny[k]) * W + nx[k];
                if (part[j] == -2) {
                    part[j] = parts;
                    stack.push_back(j);
                }
            }
        }
        ++parts;
    }
    // Each land pixel is owned by the nearest of markers 0 to 45 whose centre pixel lies on the
    // same part. If no marker centre sits on that part, the nearest marker overall is used
    // instead. Sea stays -1.
    std::vector<int> owner(size_t(W) * H, -1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int pt = part[size_t(y) * W + x];
            if (pt < 0) continue;
            double px = x + 0.5, py = y + 0.5;
            int best = -1, bestAny = -1;
            double bd = 1e18, bdAny = 1e18;
            for (int a = 0; a < 46; ++a) {
                auto ce = centre(a);
                double d = std::hypot(px - ce.first, py - ce.second);
                int cx = int(ce.first), cy = int(ce.second);
                // A marker centre that lies outside the canvas or on sea never counts as being on
                // the same part.
                bool same = cx >= 0 && cy >= 0 && cx < W && cy < H && part[size_t(cy) * W + cx] == pt;
                if (same && d < bd) {
                    bd = d;
                    best = a;
                }
                if (d < bdAny) {
                    bdAny = d;
                    bestAny = a;
                }
            }
            owner[size_t(y) * W + x] = best >= 0 ? best : bestAny;
        }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int o = owner[size_t(y) * W + x];
            if (o < 0) continue;
            bool coast = false, border = false;
            // A land pixel is coast when any of its four neighbours is sea or off the canvas. It
            // is border when the neighbour to the right, left or below has another owner. The
            // upper neighbour is not checked, so a boundary between vertically stacked owners is
            // marked only on the upper pixel, while one between side-by-side owners is marked on
            // both.
            for (int k = 0; k < 4; ++k) {
                int nx = x + (k == 0) - (k == 1), ny = y + (k == 2) - (k == 3);
                int no = (nx < 0 || ny < 0 || nx >= W || ny >= H) ? -1 : owner[size_t(ny) * W + nx];
                if (no < 0)
                    coast = true;
                else if (no != o && k < 3)
                    border = true;
            }
            Rgb col = RegionColour(o);
            // Coast takes precedence over border.
            if (coast)
                col = Rgb{40, 70, 60};
            else if (border)
                col = ScaleRgb(col, 0.7);
            c.set(x, y, col);
        }
    // Okinawa inset in the upper left
    const int bx0 = 86, by0 = 36, bx1 = 150, by1 = 98;
    // The inset box is painted over whatever the main map left in that area.
    c.fillRect(bx0, by0, bx1, by1, Rgb{30, 56, 108});
    c.frameRect(bx0, by0, bx1, by1, Rgb{200, 210, 230}, 2);
    auto ok = centre(46);
    // The island polygon is filled in the coast colour, then shrunk by 0.8 toward the marker
    // centre and filled in its region colour, which leaves an outline.
    Poly okinawa = {{ok.first - 9, ok.second + 9}, {ok.first - 3, ok.second + 1},
                    {ok.first + 4, ok.second - 8}, {ok.first + 9, ok.second - 11},
                    {ok.first + 8, ok.second - 5}, {ok.first + 1, ok.second + 4},
                    {ok.first - 6, ok.second + 12}};
    c.fillPolygon(okinawa, Rgb{40, 70, 60});
    for (auto& q : okinawa) {
        q.first = ok.first + (q.first - ok.first) * 0.8;
        q.second = ok.second + (q.second - ok.second) * 0.8;
    }
    c.fillPolygon(okinawa, RegionColour(46));
    // Two small round islands to the lower left of the main one.
    c.fillCircle(ok.first - 22, ok.second + 20, 2.5, RegionColour(46));
    c.fillCircle(ok.first - 27, ok.second + 23, 2, RegionColour(46));
    // capital dots
    for (int a = 0; a < 47; ++a) {
        // Dots are drawn for all 47 markers, including the one in the inset.
        auto ce = centre(a);
        c.fillCircle(ce.first, ce.second, 1.6, Rgb{90, 60, 60});
    }
    // compass rose
    DrawStar(c, 320, 300, 14, 4, 0, Rgb{220, 226, 240});
    // The letter sits just above the compass star, whose top point is at row 286.
    DrawText(c, U"N", 315, 282, 12, Rgb{220, 226, 240});
    return c;
}

// ---------------------------------------------------------------- title

void DrawFuji(Canvas& c, double cx, double baseY, double halfW, double h) {
    // A trapezoid with a flat top 36 pixels wide, then a snow cap whose lower edge zig-zags 40 to
    // 54 pixels down from the summit.
    c.fillPolygon({{cx - halfW, baseY}, {cx - 18, baseY - h}, {cx + 18, baseY - h}, {cx + halfW, baseY}},
                  Rgb{92, 110, 170});
    Poly snow = {{cx - 18, baseY - h},      {cx + 18, baseY - h},      {cx + 44, baseY - h + 48},
                 {cx + 26, baseY - h + 40}, {cx + 10, baseY - h + 54}, {cx - 8, baseY - h + 40},
                 {cx - 26, baseY - h + 52}, {cx - 44, baseY - h + 48}};
    c.fillPolygon(snow, Rgb{244, 246, 252});
}

Canvas TaxiTitle() {
    // The non-black fill makes every pixel of the title picture opaque.
    Canvas c(640, 480, kSkyTop);
    c.fillRectV(0, 0, 640, 200, Rgb{70, 128, 214}, Rgb{206, 232, 250});
    // sun and clouds
    c.fillCircle(540, 70, 34, Rgb{255, 236, 150});
    c.fillCircle(540, 70, 28, Rgb{255, 246, 196});
    // Each cloud is three overlapping ellipses.
    for (auto [x, y] : {std::pair{70, 60}, std::pair{150, 120}, std::pair{600, 128}}) {
        c.fillEllipse(x, y, 40, 12, kWhite);
        c.fillEllipse(x + 24, y - 8, 24, 12, kWhite);
        c.fillEllipse(x - 20, y - 5, 20, 9, kWhite);
    }
    // lane for the small taxi (it runs at y 128-160)
    c.fillRect(0, 154, 640, 168, kRoad);
    // Grey kerb line above the road; the dashes below it are 16 pixels long and repeat every 32.
    c.fillRect(0, 152, 640, 154, Rgb{200, 200, 200});
    for (int x = 0; x < 640; x += 32)
        c.fillRect(x, 160, x + 16, 161, kRoadLine);
    // landscape
    c.fillRectV(0, 168, 640, 480, Rgb{120, 190, 110}, Rgb{70, 140, 72});
    // The near field painted from row 290 covers the mountain's foot at row 300, so the mountain
    // appears to stand behind it.
    DrawFuji(c, 470, 300, 200, 118);
    c.fillRectV(0, 290, 640, 480, Rgb{108, 182, 96}, Rgb{58, 124, 62});
    // Trees are spread by i%3 and i%4 offsets: tree 5 lands at x 20+185+14=219, y 306.
    for (int i = 0; i < 18; ++i) {
        double x = 20 + i * 37 + (i % 3) * 7, y = 300 + (i % 4) * 6;
        c.fillRect(int(x) - 2, int(y), int(x) + 2, int(y) + 10, Rgb{110, 80, 50});
        c.fillCircle(x, y - 2, 9, kGrassDark);
    }
    // town on the left
    for (int i = 0; i < 6; ++i) {
        // House heights follow 30 + (i*13)%34, which gives 30, 43, 56, 35, 48 and 61 for i from 0
        // to 5.
        int x = 24 + i * 34, h = 30 + (i * 13) % 34;
        c.fillRect(x, 300 - h, x + 28, 300, Rgb{200, 190, 170});
        c.fillPolygon({{x - 3.0, 300.0 - h}, {x + 14.0, 286.0 - h}, {x + 31.0, 300.0 - h}}, Rgb{170, 70, 60});
        // Windows every 10 rows, from just below the roof down to row 292.
        for (int wy = 306 - h; wy < 292; wy += 10)
            c.fillRect(x + 6, wy, x + 12, wy + 5, kGlass);
    }
    // title
    const std::u32string title = U"Quillorn";
    // Title and subtitle are each centred on the 640-pixel width by their measured text width.
    int tw = MeasureText(title, 84);
    DrawText(c, title, (640 - tw) / 2, 102, 84, kGold, kInk, 4);
    const std::u32string sub = U"ローマ字タイピング・タクシー";
    int sw = MeasureText(sub, 20);
    DrawText(c, sub, (640 - sw) / 2, 136, 20, kWhite, kInk, 2);
    // menu plate (the game writes the items at x 280, y 300-412)
    c.fillRoundRect(238, 286, 404, 428, 12, kInk);
    c.fillRoundRect(241, 289, 401, 425, 10, Rgb{236, 236, 244});
    c.fillRoundRect(245, 293, 397, 421, 8, Rgb{52, 84, 150});
    // big taxi bottom right
    Canvas big(32, 32);
    // The small taxi is drawn at 32x32 and then copied pixel by pixel as 5x5 blocks, making a
    // 160x160 taxi that runs from (470, 320) to the bottom right corner.
    DrawSmallTaxi(big, 0, 0, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            Rgb px = big.get(x, y);
            // A non-black pixel is a painted one, because Opaque keeps painted pixels off pure
            // black.
            if (px.r || px.g || px.b) c.fillRect(470 + x * 5, 320 + y * 5, 475 + x * 5, 325 + y * 5, px);
        }
    return c;
}

// ---------------------------------------------------------------- ride backgrounds

Canvas BackScene() {
    // Starts transparent; everything above row 186 is left transparent.
    Canvas c(640, 480);
    // Vanishing point; the road, stripes and dashes all converge here.
    const double vx = 320, vy = 186;
    c.fillRectV(0, 186, 640, 480, Rgb{130, 196, 112}, Rgb{64, 140, 64});
    // field stripes
    for (int i = 1; i < 14; ++i) {
        // Stripes bunch toward the horizon: row = 186 + 294*(i/14)^2, so i=7 lands at row 259.
        double y = vy + (480 - vy) * std::pow(i / 14.0, 2.0);
        for (int x = 0; x < 640; ++x)
            c.set(x, int(y), Rgb{110, 178, 96});
    }
    // The road widens from 12 pixels at the vanishing point to a base much wider than the canvas;
    // set discards the columns that fall outside.
    Poly road = {{vx - 6, vy}, {vx + 6, vy}, {900, 480}, {-260, 480}};
    c.fillPolygon(road, kRoad);
    Poly kerbL = {{vx - 6, vy}, {vx - 4, vy}, {-220, 480}, {-260, 480}};
    Poly kerbR = {{vx + 4, vy}, {vx + 6, vy}, {900, 480}, {860, 480}};
    c.fillPolygon(kerbL, kRoadLine);
    c.fillPolygon(kerbR, kRoadLine);
    // Dash i runs from (i/12)^2 to ((i+0.5)/12)^2 of the way down, so dashes and gaps shrink
    // toward the horizon; its width grows as 1 + 10t.
    for (int i = 0; i < 12; ++i) {
        double t0 = std::pow(i / 12.0, 2.0), t1 = std::pow((i + 0.5) / 12.0, 2.0);
        double y0 = vy + (480 - vy) * t0, y1 = vy + (480 - vy) * t1;
        double w0 = 1 + 10 * t0, w1 = 1 + 10 * t1;
        c.fillPolygon({{vx - w0, y0}, {vx + w0, y0}, {vx + w1, y1}, {vx - w1, y1}}, kRoadLine);
    }
    // distant tree line on the horizon
    for (int x = 0; x < 640; x += 6) {
        // Leaves a 40-pixel gap in the tree line where the road ends.
        if (std::abs(x - 320) < 20) continue;
        // Tree radius cycles through 3, 4 and 5 via (x*7)%3.
        c.fillCircle(x, 186, 3 + (x * 7) % 3, kGrassDark);
    }
    // Solid band that hides the bottoms of the horizon trees.
    c.fillRect(0, 186, 640, 188, kGrassDark);
    return c;
}

Canvas BackSceneSea() {
    // Starts transparent; only rows from 200 down are painted.
    Canvas c(640, 480);
    const double vy = 200;
    c.fillRectV(0, int(vy), 640, 480, Rgb{70, 140, 214}, Rgb{24, 70, 150});
    for (int i = 0; i < 40; ++i) {
        // Forty rows of streaks, packed toward the horizon by the 1.6 power. Each row has six
        // streaks at x = (97i + 131k) mod 640, which scatters them without randomness, and streaks
        // widen as t grows.
        double t = std::pow((i + 1) / 40.0, 1.6);
        double y = vy + (480 - vy) * t;
        for (int k = 0; k < 6; ++k) {
            double x = std::fmod(i * 97.0 + k * 131.0, 640.0);
            double w = 6 + 30 * t;
            c.fillRect(int(x - w / 2), int(y), int(x + w / 2), int(y) + 1 + int(2 * t), kSeaLight);
        }
    }
    // glittering path under the flying taxi
    for (int i = 0; i < 30; ++i) {
        // Glitter bands centred on x 320, widening from about 4 to 124 pixels toward the bottom.
        double t = std::pow((i + 1) / 30.0, 1.5);
        double y = vy + (480 - vy) * t, w = 4 + 120 * t;
        c.fillRect(int(320 - w / 2), int(y), int(320 + w / 2), int(y) + 1 + int(3 * t), Rgb{236, 240, 200});
    }
    // Pale line along the horizon.
    c.fillRect(0, int(vy), 640, int(vy) + 2, Rgb{200, 226, 246});
    return c;
}

// ---------------------------------------------------------------- grids

Canvas CursorGrid() {
    // 16-pixel cells, four per row: cell i sits at ((i%4)*16, (i/4)*16), so cell 13 is at (16,
    // 48). Cells 0 to 25 are drawn and the rest stay transparent.
    Canvas c(64, 160);
    auto at = [](int i) { return std::pair<int, int>{(i % 4) * 16, (i / 4) * 16}; };
    for (int f = 0; f < 4; ++f) {
        // 0-3 menu cursor: a pointing triangle that bobs
        auto [x, y] = at(f);
        // Horizontal offsets of 0, 1, 2 and 1 over the four frames make the cursor bob.
        int dx = (f == 1 || f == 3) ? 1 : (f == 2 ? 2 : 0);
        c.fillPolygon({{x + 1.0 + dx, y + 1.0}, {x + 14.0 + dx, y + 8.0}, {x + 1.0 + dx, y + 15.0}}, kInk);
        // The inner triangle moves 15% further toward white with each frame.
        c.fillPolygon({{x + 2.5 + dx, y + 3.5}, {x + 11.5 + dx, y + 8.0}, {x + 2.5 + dx, y + 12.5}},
                      MixRgb(kGold, kWhite, f * 0.15));
        // 4-7 map marker: a pulsing red ring
        std::tie(x, y) = at(4 + f);
        // Radius 4.5, 5.5, 6.5 and 5.5 for frames 0 to 3.
        double r = 4.5 + (f == 2 ? 2 : (f % 2));
        c.fillCircle(x + 8, y + 8, r + 1.5, kWhite);
        c.fillCircle(x + 8, y + 8, r, kRed);
        c.fillCircle(x + 8, y + 8, r * 0.4, Rgb{255, 200, 200});
        // 12-15 completed-area marker: a twinkling star
        std::tie(x, y) = at(12 + f);
        // Each frame turns the star by a further 18 degrees, and odd frames are lighter.
        DrawStar(c, x + 8, y + 8.5, 7.5, 3.2, f * kPi / 10, kInk);
        DrawStar(c, x + 8, y + 8.5, 6.0, 2.5, f * kPi / 10, MixRgb(kGold, kWhite, (f % 2) * 0.4));
        // 20-23 new-place marker: a pink badge with a sparkle
        std::tie(x, y) = at(20 + f);
        c.fillCircle(x + 8, y + 8, 7.5, kInk);
        // The badge shifts from deep to light pink over the four frames.
        c.fillCircle(x + 8, y + 8, 6.3, MixRgb(Rgb{240, 90, 160}, Rgb{255, 170, 210}, f / 3.0));
        DrawStar(c, x + 8, y + 8, 4.5, 1.5, f * kPi / 8, kWhite);
    }
    // 8-11 scroll arrows (active / inactive)
    auto [ux, uy] = at(8);
    // Up arrows go in cells 8 and 9 and down arrows in 10 and 11; each pair is white, then grey.
    DrawArrow(c, ux, uy, 0, kWhite);
    std::tie(ux, uy) = at(9);
    DrawArrow(c, ux, uy, 0, Rgb{110, 110, 120});
    std::tie(ux, uy) = at(10);
    DrawArrow(c, ux, uy, 1, kWhite);
    std::tie(ux, uy) = at(11);
    DrawArrow(c, ux, uy, 1, Rgb{110, 110, 120});
    // 16-19 the last seconds: 4, 3, 2, 1
    const char32_t* digits[4] = {U"4", U"3", U"2", U"1"};
    for (int f = 0; f < 4; ++f) {
        auto [x, y] = at(16 + f);
        c.fillCircle(x + 8, y + 8, 7.5, kWhite);
        // The disc shifts from orange to red as the count falls.
        c.fillCircle(x + 8, y + 8, 6.5, MixRgb(Rgb{250, 160, 40}, kRed, f / 3.0));
        // Each digit is centred in its cell by measured width, with the baseline 13 pixels down.
        int w = MeasureText(digits[f], 12);
        DrawText(c, digits[f], x + 8 - w / 2, y + 13, 12, kWhite);
    }
    // 24, 25 mode arrows
    auto [lx, ly] = at(24);
    // Left arrow in cell 24, right arrow in cell 25.
    DrawArrow(c, lx, ly, 2, kGold);
    std::tie(lx, ly) = at(25);
    DrawArrow(c, lx, ly, 3, kGold);
    return c;
}

Canvas CharacterGrid() {
    // 32-pixel cells, four per row. Row 0 holds four taxi frames with turning spokes. Passenger p
    // fills row p+1 with poses 0 to 2 in columns 0 to 2, leaving column 3 empty.
    Canvas c(128, 256);
    for (int f = 0; f < 4; ++f)
        DrawSmallTaxi(c, f * 32, 0, f);
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 3; ++k) {
            int i = 4 + 4 * p + k;
            DrawStandingPassenger(c, (i % 4) * 32, (i / 4) * 32, p, k);
        }
    return c;
}

Canvas LabelGrid() {
    Canvas c(128, 256);
    // 0 list row, 1 selected list row
    for (int k = 0; k < 2; ++k) {
        int y = k * 32;
        // Strip 1, the selected row, gets an orange face and a white border; strip 0 gets blue
        // ones.
        Rgb face = k ? Rgb{232, 120, 40} : Rgb{44, 70, 132};
        c.fillRoundRect(0, y + 1, 128, y + 31, 6, k ? kWhite : Rgb{140, 160, 210});
        c.fillRoundRect(2, y + 3, 126, y + 29, 5, face);
        // Thin highlight line near the top of the face.
        c.fillRect(6, y + 5, 122, y + 6, MixRgb(face, kWhite, 0.35));
    }
    // 2 lock over the world row: a dithered veil and a padlock
    int y = 64;
    // Checkerboard: pixels with even x+y turn dark grey and the others stay transparent.
    for (int yy = y + 1; yy < y + 31; ++yy)
        for (int x = 0; x < 128; ++x)
            if ((x + yy) % 2 == 0) c.set(x, yy, Rgb{70, 70, 80});
    c.fillRoundRect(52, y + 12, 76, y + 29, 3, kInk);
    c.fillRoundRect(54, y + 14, 74, y + 27, 2, kGold);
    // The shackle is a ring 3 pixels thick centred on the body's top edge; the ink bar and the
    // body cover its lower half.
    c.ring(64, y + 12, 8, 3, kInk);
    c.fillRect(54, y + 12, 74, y + 14, kInk);
    // Keyhole: a dot with a short bar below it.
    c.fillCircle(64, y + 19, 2, kInk);
    c.fillRect(63, y + 19, 65, y + 24, kInk);
    return c;
}

// Interior layers: 160x120 cells stretched x4 over the screen from y ~42.
Canvas TaxiFrameGrid() {
    // Four 120-row layers stacked vertically, layer k starting at row 120k; anything not painted
    // stays transparent.
    Canvas c(160, 480);
    const Rgb dash{58, 56, 64}, dashTop{88, 86, 98}, seat{120, 48, 44}, seatHi{156, 72, 60};
    // 0 rear: the dashboard below the windscreen, the steering wheel on the right
    {
        int y = 0;
        // The dashboard fills rows 62 to 119 of the layer; the rows above it stay transparent.
        c.fillRect(0, y + 62, 160, y + 120, dash);
        c.fillRect(0, y + 60, 160, y + 64, dashTop);
        c.fillRoundRect(8, y + 68, 44, y + 80, 3, Rgb{30, 30, 36}); // radio
        c.fillRect(12, y + 71, 40, y + 74, Rgb{80, 220, 120});
        c.fillRoundRect(100, y + 64, 140, y + 76, 4, Rgb{30, 30, 36}); // meters
        c.fillCircle(110, y + 70, 4, Rgb{230, 230, 230});
        c.fillCircle(130, y + 70, 4, Rgb{230, 230, 230});
        c.line(110, y + 70, 112, y + 67, 1, kRed);
        c.line(130, y + 70, 127, y + 68, 1, kRed);
        c.ring(120, y + 84, 16, 3, Rgb{36, 36, 40}); // steering wheel
        c.fillRect(106, y + 83, 134, y + 86, Rgb{36, 36, 40});
        // meter box with the fare
        c.fillRoundRect(58, y + 64, 92, y + 74, 2, Rgb{30, 30, 36});
        c.fillRect(61, y + 66, 89, y + 72, Rgb{40, 90, 40});
        // Seven bright bars, 2 pixels wide and 4 apart, on the green display.
        for (int x = 63; x < 88; x += 4)
            c.fillRect(x, y + 67, x + 2, y + 71, Rgb{140, 250, 140});
    }
    // 1 front: the two front seat backs
    {
        int y = 120;
        // Seats at x 14 and x 92; each has a cushion, a lighter inner panel, a head rest and two
        // grey posts.
        for (int sx : {14, 92}) {
            c.fillRoundRect(sx, y + 76, sx + 54, y + 120, 10, seat);
            c.fillRoundRect(sx + 4, y + 80, sx + 50, y + 118, 8, seatHi);
            c.fillRoundRect(sx + 14, y + 62, sx + 40, y + 78, 5, seat); // head rest
            c.fillRect(sx + 18, y + 76, sx + 21, y + 80, Rgb{150, 150, 160});
            c.fillRect(sx + 33, y + 76, sx + 36, y + 80, Rgb{150, 150, 160});
        }
    }
    // 2, 3 top: roof, pillars and mirror (prefecture / world)
    for (int k = 0; k < 2; ++k) {
        // Both k values use the same shapes with different colours, plus a different extra from
        // the branch below.
        int y = 240 + k * 120;
        Rgb body = k ? Rgb{150, 170, 200} : Rgb{210, 200, 170};
        Rgb trim = k ? Rgb{60, 90, 150} : Rgb{150, 120, 70};
        c.fillRect(0, y, 160, y + 10, body);
        c.fillRect(0, y + 9, 160, y + 11, trim);
        // The left and right pillars taper from 12 pixels wide at the roof to 2 pixels at row 62.
        c.fillPolygon({{0.0, y + 0.0}, {12.0, y + 0.0}, {2.0, y + 62.0}, {0.0, y + 62.0}}, body);
        c.fillPolygon({{148.0, y + 0.0}, {160.0, y + 0.0}, {160.0, y + 62.0}, {158.0, y + 62.0}}, body);
        c.fillRoundRect(66, y + 10, 94, y + 18, 3, Rgb{60, 60, 70}); // mirror
        c.fillRoundRect(68, y + 11, 92, y + 16, 2, Rgb{170, 200, 220});
        c.fillRect(79, y + 8, 81, y + 11, Rgb{60, 60, 70});
        if (k == 0) {
            // charm hanging from the mirror
            c.line(76, y + 18, 76, y + 26, 0.8, kRed);
            c.fillRoundRect(73, y + 26, 79, y + 32, 1, kRed);
        } else {
            // a cockpit: gauges on the pillars
            for (int gy : {y + 20, y + 36})
                for (int gx : {5, 155}) {
                    c.fillCircle(gx, gy, 4, Rgb{30, 30, 36});
                    c.fillCircle(gx, gy, 2.5, Rgb{120, 230, 255});
                }
            c.fillRect(20, y + 2, 140, y + 5, Rgb{255, 220, 120});
        }
    }
    return c;
}

// Draws passenger p with expression e (0 plain, 1 delighted, 2 dismayed) in a 160x120 cell, with
// the head centred at (30, 74) from the cell's corner.
void DrawPassengerBust(Canvas& c, int ox, int oy, int p, int e) {
    const PassengerLook& l = kPassengers[p];
    // shoulders at the lower left, turned toward the viewer
    c.fillRoundRect(ox + 2, oy + 92, ox + 58, oy + 140, 14, l.coat);
    if (p == 0) {
        c.fillPolygon({{ox + 24.0, oy + 92.0}, {ox + 36.0, oy + 92.0}, {ox + 30.0, oy + 104.0}}, kWhite);
        c.fillRect(ox + 28, oy + 96, ox + 32, oy + 120, Rgb{60, 110, 220});
    }
    int hx = ox + 30, hy = oy + 74;
    if (l.longHair) c.fillRoundRect(hx - 20, hy - 20, hx + 20, hy + 26, 10, l.hair);
    // Skin circle of radius 17, then the chin shade, then a skin circle of radius 16 that hides
    // the shade's upper part, so the shade shows only below the chin.
    c.fillCircle(hx, hy, 17, kSkin);
    c.fillEllipse(hx, hy + 14, 12, 4, kSkinShade);
    c.fillCircle(hx, hy, 16, kSkin);
    // hair / hat
    c.fillPolygon({{hx - 17.0, hy - 2.0},
                   {hx - 14.0, hy - 14.0},
                   {hx + 0.0, hy - 19.0},
                   {hx + 14.0, hy - 14.0},
                   {hx + 17.0, hy - 2.0},
                   {hx + 8.0, hy - 9.0},
                   {hx - 8.0, hy - 8.0}},
                  l.hair);
    if (l.hat) {
        Rgb hat = p == 3 ? Rgb{200, 170, 110} : Rgb{90, 70, 50};
        c.fillRoundRect(hx - 22, hy - 16, hx + 22, hy - 11, 2, hat);
        c.fillRoundRect(hx - 13, hy - 28, hx + 13, hy - 13, 4, hat);
        c.fillRect(hx - 13, hy - 17, hx + 13, hy - 14, p == 3 ? kRed : Rgb{60, 40, 30});
    }
    // face
    if (e == 1) {
        // delighted: closed smiling eyes, open mouth, sparkle
        c.line(hx - 9, hy + 1, hx - 5, hy - 2, 1.4, kInk);
        c.line(hx - 5, hy - 2, hx - 1, hy + 1, 1.4, kInk);
        c.line(hx + 2, hy + 1, hx + 6, hy - 2, 1.4, kInk);
        c.line(hx + 6, hy - 2, hx + 10, hy + 1, 1.4, kInk);
        c.fillEllipse(hx, hy + 8, 5, 4, Rgb{190, 60, 60});
        DrawStar(c, hx + 24, hy - 16, 6, 2.2, 0, kGold);
        DrawStar(c, hx - 22, hy - 22, 4, 1.5, 0.3, kGold);
    } else if (e == 2) {
        // dismayed: worried brows, wavy mouth, sweat drop
        c.fillCircle(hx - 6, hy, 1.8, kInk);
        c.fillCircle(hx + 6, hy, 1.8, kInk);
        c.line(hx - 10, hy - 7, hx - 3, hy - 4, 1.2, kInk);
        c.line(hx + 10, hy - 7, hx + 3, hy - 4, 1.2, kInk);
        // Four short segments alternating between rows hy+9 and hy+10 make the wavy mouth.
        for (int i = 0; i < 4; ++i)
            c.line(hx - 6 + 3 * i, hy + 9 + (i % 2), hx - 3 + 3 * i, hy + 9 + ((i + 1) % 2), 1.2, kInk);
        // Sweat drop made of a tall ellipse with a circle at its lower end.
        c.fillEllipse(hx + 19, hy - 6, 3, 5, Rgb{130, 200, 250});
        c.fillCircle(hx + 19, hy - 2, 3, Rgb{130, 200, 250});
    } else {
        c.fillCircle(hx - 6, hy, 1.8, kInk);
        c.fillCircle(hx + 6, hy, 1.8, kInk);
        c.line(hx - 4, hy + 8, hx, hy + 9.5, 1.2, kInk);
        c.line(hx, hy + 9.5, hx + 4, hy + 8, 1.2, kInk);
    }
    // Cheeks are drawn for every expression, on top of the face.
    c.fillEllipse(hx - 10, hy + 5, 3, 1.6, Rgb{246, 170, 160});
    c.fillEllipse(hx + 10, hy + 5, 3, 1.6, Rgb{246, 170, 160});
}

Canvas PersonGrid() {
    // 160x120 cells, three per row. Cells 0 to 2 show the driver, and passenger p fills row p+1
    // with expressions 0 to 2.
    Canvas c(480, 600);
    // 0-2 the driver from behind, hands on the wheel in three poses
    for (int k = 0; k < 3; ++k) {
        int ox = k * 160, oy = -18; // the head shows above the seat's head rest
        const Rgb uniform{60, 70, 96}, cap{40, 50, 80};
        c.fillRoundRect(ox + 96, oy + 80, ox + 146, oy + 124, 12, uniform);
        c.fillCircle(ox + 121, oy + 70, 13, Rgb{60, 44, 36}); // back of the head
        c.fillRect(ox + 107, oy + 56, ox + 135, oy + 63, cap);
        c.fillRoundRect(ox + 109, oy + 52, ox + 133, oy + 60, 4, cap);
        c.fillRect(ox + 110, oy + 78, ox + 132, oy + 82, kSkinShade); // neck
        // Pose 1 lifts the left hand 5 pixels and moves it 3 outward; pose 2 does the same with
        // the right hand.
        int lx = 104 + (k == 1 ? -3 : 0), rx = 138 + (k == 2 ? 3 : 0);
        int ly = 84 - (k == 1 ? 5 : 0), ry = 84 - (k == 2 ? 5 : 0);
        // Arms run from the shoulders to the hands, and white gloves are stamped over their ends.
        c.line(ox + 100, oy + 92, ox + lx, oy + ly, 6, uniform);
        c.line(ox + 142, oy + 92, ox + rx, oy + ry, 6, uniform);
        c.fillCircle(ox + lx, oy + ly, 3.5, kWhite); // gloves
        c.fillCircle(ox + rx, oy + ry, 3.5, kWhite);
    }
    for (int p = 0; p < 4; ++p)
        for (int e = 0; e < 3; ++e) {
            int i = 3 + 3 * p + e;
            DrawPassengerBust(c, (i % 3) * 160, (i / 3) * 120, p, e);
        }
    return c;
}

Canvas StringFrameGrid() {
    // A single 48x48 frame; the white line at row 4 is a highlight just inside the top border.
    Canvas c(48, 48);
    const Rgb fill{250, 246, 230}, border{132, 100, 64};
    c.fillRoundRect(0, 0, 48, 48, 7, border);
    c.fillRoundRect(2, 2, 46, 46, 5, fill);
    c.fillRect(2, 4, 46, 5, Rgb{255, 255, 255});
    return c;
}

Canvas BeltBackGrid() {
    // Ten 48-row strips across 256 pixels; only strips 0, 1, 6 and 7 are drawn, and the rest stay
    // transparent.
    Canvas c(256, 480);
    // 0 base: sky and distant hills
    c.fillRectV(0, 0, 256, 48, Rgb{120, 176, 236}, Rgb{206, 232, 250});
    for (int x = 0; x < 256; ++x) {
        // Hill height ranges from 0 to 20 as the sum of two sines, so the hilltops run between
        // rows 20 and 40 of strip 0.
        double h = 10 + 6 * std::sin(x * 0.05) + 4 * std::sin(x * 0.13 + 1);
        for (int y = int(40 - h); y < 48; ++y)
            c.set(x, y, Rgb{120, 170, 140});
    }
    // 1 road with kerb at the bottom
    {
        int y = 48;
        // Only the lower 16 rows of strip 1 are painted; the rows above stay transparent.
        c.fillRect(0, y + 34, 256, y + 48, kRoad);
        c.fillRect(0, y + 32, 256, y + 34, Rgb{200, 200, 196});
        for (int x = 4; x < 256; x += 24)
            c.fillRect(x, y + 42, x + 12, y + 43, kRoadLine);
    }
    // 6 town along the road
    {
        int y = 6 * 48;
        for (int i = 0; i < 8; ++i) {
            int x = 4 + i * 32;
            // Every third slot (i%3 == 2) holds a tree instead of a house.
            if (i % 3 == 2) {
                c.fillRect(x + 13, y + 20, x + 17, y + 33, Rgb{110, 80, 50});
                c.fillCircle(x + 15, y + 16, 9, kGrassDark);
                c.fillCircle(x + 12, y + 18, 6, kGrass);
            } else {
                // House heights follow 14 + (i*5)%8, with walls and roofs alternating in colour by
                // i%2.
                int h = 14 + (i * 5) % 8;
                Rgb wall = i % 2 ? Rgb{236, 220, 190} : Rgb{210, 226, 236};
                c.fillRect(x + 3, y + 32 - h, x + 27, y + 32, wall);
                c.fillPolygon({{x + 0.0, y + 32.0 - h}, {x + 15.0, y + 22.0 - h}, {x + 30.0, y + 32.0 - h}},
                              i % 2 ? Rgb{160, 70, 60} : Rgb{70, 90, 150});
                c.fillRect(x + 8, y + 34 - h, x + 14, y + 38 - h, kGlass);
                c.fillRect(x + 17, y + 24, x + 23, y + 32, Rgb{130, 90, 60});
            }
        }
    }
    // 7 world arrival: sunset sea, beach and road
    {
        int y = 7 * 48;
        c.fillRectV(0, y, 256, y + 24, Rgb{250, 150, 90}, Rgb{250, 210, 140});
        c.fillCircle(190, y + 22, 9, Rgb{255, 236, 160});
        c.fillRectV(0, y + 22, 256, y + 32, Rgb{60, 120, 200}, Rgb{90, 160, 220});
        c.fillRect(0, y + 30, 256, y + 34, Rgb{240, 220, 160});
        c.fillRect(0, y + 34, 256, y + 48, kRoad);
        for (int x = 4; x < 256; x += 24)
            c.fillRect(x, y + 42, x + 12, y + 43, kRoadLine);
        // Three palms, each a leaning trunk with five fronds fanned at angles from 1.1π to 1.9π.
        for (int px : {30, 120, 220}) {
            c.line(px, y + 32, px + 3, y + 14, 2, Rgb{140, 100, 60});
            for (int k = 0; k < 5; ++k) {
                double a = kPi * (1.1 + k * 0.2);
                c.line(px + 3, y + 14, px + 3 + 9 * std::cos(a), y + 14 - 5 * std::sin(a) + 3, 2, kGrassDark);
            }
        }
    }
    return c;
}

Canvas TaxiBurstGrid() {
    // Eight 32-pixel frames; the taxi appears only in frames 0 to 2, underneath the burst.
    Canvas c(256, 32);
    for (int f = 0; f < 8; ++f) {
        int ox = f * 32;
        double t = f / 7.0;
        if (f < 3) DrawSmallTaxi(c, ox, 0, f);
        // Burst radius is 4 + 12 sin(0.9πt) with t = f/7: it is 4 at frame 0, about 16 at frame 4
        // and about 7.7 at frame 7.
        double r = 4 + 12 * std::sin(t * kPi * 0.9);
        // The outer star goes from gold toward orange and the inner one from white toward gold as
        // t grows.
        DrawStar(c, ox + 16, 18, r + 3, r * 0.45, f * 0.4, MixRgb(kGold, Rgb{255, 120, 40}, t));
        DrawStar(c, ox + 16, 18, r, r * 0.35, f * 0.4 + 0.3, MixRgb(kWhite, kGold, t));
        // Six sparks 60 degrees apart, rotating 0.5 radians per frame and moving outward from 6 to
        // 15 pixels.
        for (int k = 0; k < 6; ++k) {
            double a = k * kPi / 3 + f * 0.5, d = 6 + 9 * t;
            c.fillCircle(ox + 16 + d * std::cos(a), 18 + d * std::sin(a), 1.5, kWhite);
        }
    }
    return c;
}

Canvas TaxiFlyGrid() {
    // Two 64-pixel frames: the taxi with wheel frames 0 and 2, a wing that drops 4 pixels in frame
    // 1, and an exhaust flame that grows in frame 1.
    Canvas c(128, 32);
    for (int f = 0; f < 2; ++f) {
        int ox = f * 64;
        DrawSmallTaxi(c, ox + 16, 2, f * 2);
        // wings
        int flap = f ? 4 : 0;
        c.fillPolygon(
            {{ox + 24.0, 18.0}, {ox + 40.0, 18.0}, {ox + 50.0, 6.0 + flap}, {ox + 30.0, 10.0 + flap}},
            kWhite);
        c.line(ox + 30, 12 + flap, ox + 46, 9 + flap, 1, Rgb{180, 190, 210});
        // exhaust flame behind (the taxi faces left)
        c.fillEllipse(ox + 52, 23, 6 + 2 * f, 3, Rgb{255, 150, 40});
        c.fillEllipse(ox + 50, 23, 3 + f, 1.5, Rgb{255, 240, 160});
    }
    return c;
}

// Draws a trunk, then either three stacked triangles, each 2 pixels narrower per side and 20%
// closer to kGrassDark, or a round crown of three circles with a lighter spot.
void DrawTree(Canvas& c, int ox, int oy, Rgb leaf, bool pine) {
    c.fillRect(ox + 21, oy + 30, ox + 27, oy + 48, Rgb{110, 78, 48});
    if (pine) {
        for (int k = 0; k < 3; ++k)
            c.fillPolygon({{ox + 24.0, oy + 2.0 + 10 * k},
                           {ox + 40.0 - 2 * k, oy + 22.0 + 10 * k},
                           {ox + 8.0 + 2 * k, oy + 22.0 + 10 * k}},
                          MixRgb(leaf, kGrassDark, k * 0.2));
    } else {
        c.fillCircle(ox + 24, oy + 18, 15, leaf);
        c.fillCircle(ox + 16, oy + 24, 9, leaf);
        c.fillCircle(ox + 32, oy + 24, 9, leaf);
        c.fillCircle(ox + 20, oy + 13, 5, MixRgb(leaf, kWhite, 0.3));
    }
}

Canvas BackLeftGrid() {
    // Thirteen 48-pixel cells stacked vertically, cell i starting at row 48i; cell 9 is left
    // transparent.
    Canvas c(48, 624);
    auto oy = [](int i) { return i * 48; };
    DrawTree(c, 0, oy(0), kGrass, false);
    DrawTree(c, 0, oy(1), Rgb{60, 130, 80}, true);
    // 2 house
    c.fillRect(6, oy(2) + 20, 42, oy(2) + 48, Rgb{236, 222, 196});
    c.fillPolygon({{2.0, oy(2) + 22.0}, {24.0, oy(2) + 4.0}, {46.0, oy(2) + 22.0}}, Rgb{170, 66, 56});
    c.fillRect(12, oy(2) + 26, 22, oy(2) + 34, kGlass);
    c.fillRect(28, oy(2) + 32, 36, oy(2) + 48, Rgb{130, 90, 60});
    // 3 utility pole
    c.fillRect(22, oy(3) + 2, 26, oy(3) + 48, Rgb{150, 140, 130});
    c.fillRect(10, oy(3) + 8, 38, oy(3) + 11, Rgb{120, 110, 100});
    c.fillRect(14, oy(3) + 16, 34, oy(3) + 18, Rgb{120, 110, 100});
    // 4 road sign
    c.fillRect(22, oy(4) + 24, 26, oy(4) + 48, Rgb{170, 170, 180});
    c.fillRoundRect(6, oy(4) + 4, 42, oy(4) + 26, 3, kWhite);
    c.fillRoundRect(8, oy(4) + 6, 40, oy(4) + 24, 2, Rgb{40, 90, 180});
    // The sign reuses the up arrow in white.
    DrawArrow(c, 16, oy(4) + 7, 0, kWhite);
    // 5 cherry tree
    DrawTree(c, 0, oy(5), Rgb{248, 180, 204}, false);
    // 6 vending machine
    c.fillRoundRect(12, oy(6) + 8, 36, oy(6) + 48, 2, Rgb{220, 50, 50});
    c.fillRect(15, oy(6) + 12, 33, oy(6) + 28, Rgb{230, 240, 250});
    // Three cans whose colour steps from blue toward red.
    for (int k = 0; k < 3; ++k)
        c.fillRect(17 + 5 * k, oy(6) + 15, 20 + 5 * k, oy(6) + 25,
                   Rgb{uint8_t(60 + 60 * k), 120, uint8_t(200 - 50 * k)});
    c.fillRect(17, oy(6) + 36, 31, oy(6) + 40, Rgb{40, 40, 50});
    // 7 torii gate
    c.fillRect(10, oy(7) + 14, 14, oy(7) + 48, Rgb{220, 60, 40});
    c.fillRect(34, oy(7) + 14, 38, oy(7) + 48, Rgb{220, 60, 40});
    c.fillRect(2, oy(7) + 6, 46, oy(7) + 11, Rgb{220, 60, 40});
    c.fillRect(0, oy(7) + 4, 48, oy(7) + 7, kInk);
    c.fillRect(8, oy(7) + 18, 40, oy(7) + 21, Rgb{220, 60, 40});
    // 8 street lamp
    c.fillRect(22, oy(8) + 8, 25, oy(8) + 48, Rgb{90, 96, 110});
    c.fillRoundRect(16, oy(8) + 2, 32, oy(8) + 10, 3, Rgb{90, 96, 110});
    c.fillRect(18, oy(8) + 8, 30, oy(8) + 11, Rgb{255, 240, 170});
    // 10 cloud, 11 palm island, 12 lighthouse
    c.fillEllipse(24, oy(10) + 30, 20, 10, kWhite);
    c.fillCircle(18, oy(10) + 24, 9, kWhite);
    c.fillCircle(30, oy(10) + 22, 11, kWhite);
    c.fillEllipse(24, oy(11) + 42, 22, 6, Rgb{240, 220, 160});
    c.line(24, oy(11) + 40, 28, oy(11) + 16, 3, Rgb{140, 100, 60});
    // Five fronds at angles from π to 2π in quarter-π steps.
    for (int k = 0; k < 5; ++k) {
        double a = kPi * (1.0 + k * 0.25);
        c.line(28, oy(11) + 16, 28 + 14 * std::cos(a), oy(11) + 16 - 8 * std::sin(a) + 4, 3, kGrassDark);
    }
    c.fillRect(18, oy(12) + 12, 30, oy(12) + 48, kWhite);
    // A red stripe every 10 rows down the white tower.
    for (int y = oy(12) + 18; y < oy(12) + 48; y += 10)
        c.fillRect(18, y, 30, y + 4, kRed);
    c.fillRect(16, oy(12) + 6, 32, oy(12) + 12, Rgb{60, 60, 70});
    c.fillRect(19, oy(12) + 7, 29, oy(12) + 11, Rgb{255, 236, 140});
    return c;
}

Canvas BackSceneSkyGrid() {
    // Five 48-row strips, each 160 pixels wide.
    Canvas c(160, 240);
    // 0 base sky
    c.fillRectV(0, 0, 160, 48, Rgb{84, 146, 226}, Rgb{200, 230, 250});
    // 1 mountains
    for (int x = 0; x < 160; ++x) {
        // Mountain height is 18 plus or minus 16 from two sines; where it exceeds 28, the top
        // three rows turn to snow.
        double h = 18 + 10 * std::sin(x * 0.07) + 6 * std::sin(x * 0.19 + 2);
        for (int y = int(48 + 48 - h); y < 96; ++y)
            c.set(x, y, MixRgb(Rgb{96, 130, 170}, Rgb{120, 160, 150}, (y - 48) / 48.0));
        int top = int(96 - h);
        if (h > 28)
            for (int y = top; y < top + 3; ++y)
                c.set(x, y, Rgb{240, 244, 250});
    }
    // 2 city skyline with a tall tower
    for (int i = 0; i < 20; ++i) {
        // Building heights follow 8 + (i*37)%22, with a lit window every 4 rows.
        int x = i * 8, h = 8 + (i * 37) % 22;
        c.fillRect(x, 144 - h, x + 7, 144, Rgb{130, 140, 170});
        for (int wy = 144 - h + 2; wy < 142; wy += 4)
            c.fillRect(x + 2, wy, x + 4, wy + 1, Rgb{240, 240, 200});
    }
    // Tower: a pale mast with a tapering spire drawn over it.
    c.fillRect(100, 106, 103, 144, Rgb{200, 210, 230});
    c.fillPolygon({{97.0, 144.0}, {101.5, 100.0}, {106.0, 144.0}}, Rgb{170, 180, 210});
    // 3 clouds and low green hills
    for (int x = 0; x < 160; ++x) {
        double h = 6 + 4 * std::sin(x * 0.09 + 1);
        for (int y = int(192 - h); y < 192; ++y)
            c.set(x, y, Rgb{110, 170, 120});
    }
    for (auto [x, y] : {std::pair{30, 160}, std::pair{100, 166}, std::pair{140, 156}}) {
        c.fillEllipse(x, y, 16, 5, kWhite);
        c.fillEllipse(x + 6, y - 3, 9, 4, kWhite);
    }
    // 4 world sky: dusk with stars
    c.fillRectV(0, 192, 160, 240, Rgb{40, 40, 110}, Rgb{240, 150, 120});
    // 24 stars scattered at (53k mod 160, 192 + 17k mod 24).
    for (int k = 0; k < 24; ++k)
        c.set((k * 53) % 160, 192 + (k * 17) % 24, kWhite);
    return c;
}

Canvas FireGrid() {
    // Two 64-pixel frames of five flames. Odd flames shift 3 right in frame 1 and 1 left in frame
    // 0. Heights cycle through 34, 42 and 50 by (k+f)%3, so every flame changes height between
    // frames. Each flame is three nested triangles, with the palest colour innermost.
    Canvas c(128, 64);
    for (int f = 0; f < 2; ++f) {
        int ox = f * 64;
        for (int k = 0; k < 5; ++k) {
            double x = ox + 8 + k * 12 + (f ? 3 : -1) * (k % 2);
            double h = 34 + ((k + f) % 3) * 8;
            c.fillPolygon({{x - 8, 64.0}, {x, 64 - h}, {x + 8, 64.0}}, Rgb{240, 90, 30});
            c.fillPolygon({{x - 5, 64.0}, {x + 1, 64 - h * 0.7}, {x + 5, 64.0}}, Rgb{255, 180, 50});
            c.fillPolygon({{x - 2, 64.0}, {x + 1, 64 - h * 0.4}, {x + 3, 64.0}}, Rgb{255, 250, 200});
        }
    }
    return c;
}

} // namespace

// Lists each picture with its file name in a fixed order; main writes each image with
// Canvas::writeBmp under that name.
std::vector<Picture> MakePictures() {
    std::vector<Picture> out;
    out.push_back({"mapjapan.dat", MapJapan()});
    out.push_back({"TaxiTitle.dat", TaxiTitle()});
    out.push_back({"BackScene.dat", BackScene()});
    out.push_back({"BackSceneSea.dat", BackSceneSea()});
    // Banner widths vary with the length of the word, and every banner is 96 pixels high.
    out.push_back({"start.dat", Banner(360, 96, Rgb{60, 150, 230}, Rgb{40, 100, 180}, U"START!", 56)});
    out.push_back({"ok.dat", Banner(240, 96, Rgb{80, 190, 90}, Rgb{50, 140, 60}, U"OK!", 60)});
    out.push_back({"miss.dat", Banner(160, 96, Rgb{230, 80, 70}, Rgb{170, 50, 40}, U"MISS", 44)});
    out.push_back({"clear.dat", Banner(360, 96, Rgb{250, 180, 40}, Rgb{210, 120, 20}, U"CLEAR!!", 56)});
    out.push_back({"gameover.dat", Banner(360, 96, Rgb{120, 110, 140}, Rgb{80, 70, 100}, U"GAME OVER", 48)});
    out.push_back({"Cursor.dat", CursorGrid()});
    out.push_back({"Character.dat", CharacterGrid()});
    out.push_back({"Label.dat", LabelGrid()});
    out.push_back({"TaxiFrame.dat", TaxiFrameGrid()});
    out.push_back({"StringFrame.dat", StringFrameGrid()});
    out.push_back({"Person.dat", PersonGrid()});
    out.push_back({"BeltBack.dat", BeltBackGrid()});
    out.push_back({"TaxiBurst.dat", TaxiBurstGrid()});
    out.push_back({"TaxiFly.dat", TaxiFlyGrid()});
    out.push_back({"BackLeft.dat", BackLeftGrid()});
    out.push_back({"BackSceneSky.dat", BackSceneSkyGrid()});
    out.push_back({"Fire.dat", FireGrid()});
    return out;
}
