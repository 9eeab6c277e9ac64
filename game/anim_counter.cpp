// Frame counter behind every animation of the game.
#include "game/anim_counter.h"

void AnimCounter::InitAnimCounter(int32_t startFrame, int32_t frames, int32_t waitFrames, int32_t limit) {
    frame = startFrame;
    frameCount = frames;
    wait = waitFrames;
    loopLimit = limit;
    tick = 0;
    loopsDone = 0;
    done = 0;
}

void AnimCounter::StepAnimCounter() {
    // This check also runs before stepping, so a finished counter stays on its last frame and does
    // not advance.
    if (loopLimit != 0 && loopsDone >= loopLimit) {
        done = 1;
        frame = frameCount - 1;
        return;
    }
    ++tick;
    // With wait 2, ticks 1 and 2 hold the frame and the third step advances it, giving wait + 1
    // game frames per picture.
    if (tick > wait) {
        tick = 0;
        ++frame;
        if (frame >= frameCount) {
            frame = 0;
            if (loopLimit > 0) ++loopsDone;
        }
    }
    if (loopLimit != 0 && loopsDone >= loopLimit) {
        done = 1;
        frame = frameCount - 1;
    }
}
