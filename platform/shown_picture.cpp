#include "platform/shown_picture.h"

#include <cstring>

void RowRuns::Add(int y) {
    // Rows a few apart join one run: a request per run costs more than the rows between.
    constexpr int kJoinGap = 4;
    if (count > 0 && y - end[count - 1] <= kJoinGap) {
        end[count - 1] = y + 1;
        return;
    }
    if (count == kMaxRuns) {
        // Too many runs: the last one stretches to cover the rest.
        end[count - 1] = y + 1;
        return;
    }
    first[count] = y;
    end[count] = y + 1;
    ++count;
}

void ShownPicture::Begin(const Target& target, size_t rowBytes, int height) {
    allNew_ = !valid_ || !(target == target_) || rowBytes != rowBytes_ || height != height_;
    if (allNew_) {
        target_ = target;
        rowBytes_ = rowBytes;
        height_ = height > 0 ? height : 0;
        rows_.resize(rowBytes_ * (size_t)height_);
    }
    valid_ = true;
}

bool ShownPicture::RowChanged(int y, const void* row) {
    if (y < 0 || y >= height_) return true;
    uint8_t* kept = rows_.data() + (size_t)y * rowBytes_;
    if (!allNew_ && std::memcmp(kept, row, rowBytes_) == 0) return false;
    std::memcpy(kept, row, rowBytes_);
    return true;
}
