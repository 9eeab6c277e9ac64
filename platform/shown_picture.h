// What a window last showed of a whole-window picture, row by row, so that the next picture
// converts and sends to the window system only the rows that differ from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Rows of the window that changed, gathered as runs of whole rows.
struct RowRuns {
    static constexpr int kMaxRuns = 32;
    int count = 0;
    int first[kMaxRuns];
    int end[kMaxRuns]; // one past the run's last row
    // Adds row y, below every row added before.
    void Add(int y);
};

class ShownPicture {
  public:
    // What a picture lands in besides its rows: the rows it is converted into and their pitch, the
    // window's picture generation (a new one whenever the window system may have lost what it
    // showed) and the source's bytes per pixel. Rows compared under another target all count as
    // changed.
    struct Target {
        const void* surface = nullptr;
        int pitch = 0;
        uint64_t generation = 0;
        int bytesPerPixel = 0;
        bool operator==(const Target&) const = default;
    };

    // Starts a picture of `height` rows of `rowBytes` bytes each.
    void Begin(const Target& target, size_t rowBytes, int height);
    // Whether row y (rowBytes bytes at `row`) differs from the row last shown there; a changed
    // row is kept as the one shown.
    bool RowChanged(int y, const void* row);
    // The window now shows something else: the next picture counts as new in every row.
    void Forget() { valid_ = false; }

  private:
    std::vector<uint8_t> rows_;
    Target target_;
    size_t rowBytes_ = 0;
    int height_ = 0;
    bool valid_ = false; // rows_ holds what the window shows
    bool allNew_ = true; // the picture being compared counts every row as changed
};
