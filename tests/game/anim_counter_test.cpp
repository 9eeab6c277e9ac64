/*
 * Checks that an AnimCounter stepped one call at a time reaches its last frame after a fixed
 * number of steps and then holds there, that an endless counter wraps back to its first frame and
 * never sets done, and that ElapsedBetween counts forward across the wrap of a counter whose top
 * value is 0x7FFFFFFF.
 */
#include "game/anim_counter.h"
#include "game/elapsed_time.h"

#include <gtest/gtest.h>

namespace {

// Steps until the counter is done; returns the number of steps taken.
int StepsUntilDone(AnimCounter& c) {
    int steps = 0;
    // The cap of 100000 steps stops a counter that never sets done from hanging the test.
    while (!c.done && steps < 100000) {
        c.StepAnimCounter();
        ++steps;
    }
    return steps;
}

TEST(AnimCounter, LimitedCountersFinishOnTheirLastFrame) {
    struct Case {
        int frames, wait, steps;
    };
    // drive, countdown, reset delay, burst, flight
    const Case cases[] = {{85, 1, 170}, {18, 50, 918}, {10, 10, 110}, {8, 6, 56}, {100, 1, 200}};
    for (const Case& c : cases) {
        AnimCounter counter;
        counter.InitAnimCounter(0, c.frames, c.wait, 1);
        EXPECT_EQ(StepsUntilDone(counter), c.steps);
        EXPECT_EQ(counter.frame, c.frames - 1);
        // A step after done must leave the frame where it is.
        counter.StepAnimCounter();
        EXPECT_EQ(counter.frame, c.frames - 1);
        EXPECT_EQ(counter.done, 1);
    }
}

TEST(AnimCounter, CountdownFramesAndEndlessWrap) {
    AnimCounter countdown;
    countdown.InitAnimCounter(0, 18, 50, 1);
    int firstStepOf14 = 0, firstStepOf16 = 0;
    for (int step = 1; step <= 918; ++step) {
        countdown.StepAnimCounter();
        if (countdown.frame == 14 && firstStepOf14 == 0) firstStepOf14 = step;
        if (countdown.frame == 16 && firstStepOf16 == 0) firstStepOf16 = step;
    }
    // Frame n is first shown after n × 51 steps: 14 × 51 = 714 and 16 × 51 = 816.
    EXPECT_EQ(firstStepOf14, 714);
    EXPECT_EQ(firstStepOf16, 816);

    AnimCounter endless;
    endless.InitAnimCounter(2, 4, 6, 0);
    // With wait 6 each frame lasts 7 steps, so 14 steps move two frames on from 2; the later 280
    // steps are 40 frames, a multiple of 4, and land on 0 again.
    for (int step = 0; step < 7 * 2; ++step)
        endless.StepAnimCounter();
    EXPECT_EQ(endless.frame, 0); // 2 -> 3 -> 0
    for (int step = 0; step < 7 * 40; ++step)
        endless.StepAnimCounter();
    EXPECT_EQ(endless.frame, 0);
    EXPECT_EQ(endless.done, 0);
}

TEST(ElapsedTime, SafeAcrossTheCounterWrap) {
    EXPECT_EQ(ElapsedBetween(1000, 1016), 16);
    // From 0x7FFFFFF0 the top is 15 steps away, one more wraps to 0, and 16 more reach 0x10: 32.
    EXPECT_EQ(ElapsedBetween(0x7FFFFFF0, 0x00000010), 32);
    EXPECT_EQ(ElapsedBetween(0x7FFFFFFF, 0), 1);
    EXPECT_EQ(ElapsedBetween(5, 5), 0);
}

} // namespace
