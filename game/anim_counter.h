// Frame counter behind every animation of the game.
#pragma once

#include <cstdint>

struct AnimCounter {
    int32_t tick;
    int32_t frame;
    int32_t frameCount;
    int32_t wait;      // each picture frame lasts wait + 1 game frames
    int32_t loopLimit; // 0 endless
    uint8_t done;
    int32_t loopsDone;

    void InitAnimCounter(int32_t startFrame, int32_t frames, int32_t waitFrames, int32_t limit);
    void StepAnimCounter();
};
