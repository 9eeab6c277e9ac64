// A small RGB canvas for drawing the game's pictures. Pure black is the
// transparent colour of every picture, so opaque colours never reach it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

constexpr Rgb kClear{0, 0, 0};

Rgb MixRgb(Rgb a, Rgb b, double t);
Rgb ScaleRgb(Rgb c, double k);
// Keeps an opaque colour distinguishable from the key colour after 16-bit conversion.
Rgb Opaque(Rgb c);

class Canvas {
  public:
    Canvas(int w, int h, Rgb fill = kClear);
    int width() const { return w_; }
    int height() const { return h_; }
    Rgb get(int x, int y) const;
    void set(int x, int y, Rgb c);             // opaque pixel (clipped)
    void clearPixel(int x, int y);             // make transparent
    void blend(int x, int y, Rgb c, double a); // blend over what is there (keeps transparency of black)

    void fillRect(int x0, int y0, int x1, int y1, Rgb c); // [x0,x1) x [y0,y1)
    void fillRectV(int x0, int y0, int x1, int y1, Rgb top, Rgb bottom);
    void frameRect(int x0, int y0, int x1, int y1, Rgb c, int t = 1);
    void fillCircle(double cx, double cy, double r, Rgb c);
    void fillEllipse(double cx, double cy, double rx, double ry, Rgb c);
    void ring(double cx, double cy, double r, double t, Rgb c);
    void fillPolygon(const std::vector<std::pair<double, double>>& pts, Rgb c);
    void line(double x0, double y0, double x1, double y1, double t, Rgb c);
    void fillRoundRect(int x0, int y0, int x1, int y1, int radius, Rgb c);

    // Copies another canvas into this one at (x, y); transparent pixels are skipped.
    void paste(const Canvas& src, int x, int y, bool mirror = false);
    Canvas cell(int x, int y, int w, int h) const;

    bool writeBmp(const std::string& path) const;

  private:
    int w_, h_;
    std::vector<Rgb> px_;
    std::vector<uint8_t> opaque_;
};

// Text through the installed Japanese gothic face (FreeType). Returns the drawn width.
int DrawText(Canvas& c, const std::u32string& text, int x, int baseline, int pixelSize, Rgb colour,
             Rgb edge = kClear, int edgeWidth = 0);
int MeasureText(const std::u32string& text, int pixelSize);
bool TextReady();
