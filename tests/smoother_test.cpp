/*
 * Pins down a one-pole glide from a current value to a target: its coefficient, its curve and its
 * exact landing. The target is set first, then each next() moves current one sample closer and
 * returns it, while snap() jumps there at once. The time constant is 20 ms at 48 kHz unless
 * changed.
 */
#include "dsp/ParamSmoother.h"

#include <gtest/gtest.h>

#include <cmath>

namespace xolr4 {
namespace {

TEST(ParamSmoother, ConstructionAndPrepareSetTheOnePoleCoefficient) {
    ParamSmoother smoother(0.25f);
    EXPECT_EQ(smoother.sampleRate, 48000.0f);
    EXPECT_EQ(smoother.timeMs, 20.0f);
    EXPECT_NEAR(smoother.coefficient, 0.99895888, 1e-7);
    EXPECT_EQ(smoother.target, 0.25f);
    EXPECT_EQ(smoother.current, 0.25f);
    smoother.prepare(12000.0f);
    // 20 ms at 12000 Hz is 240 samples, and the coefficient is e^(-1/240).
    EXPECT_NEAR(smoother.coefficient, std::exp(-1.0 / 240.0), 1e-7);
    // The new time is followed by prepare(), which works out the coefficient from it.
    smoother.timeMs = 0.0f;
    smoother.prepare(48000.0f);
    EXPECT_EQ(smoother.coefficient, 0.0f);
    smoother.setTarget(3.0f);
    EXPECT_EQ(smoother.next(), 3.0f); // coefficient 0 lands at once
}

TEST(ParamSmoother, GlidesExponentiallyWithTheTimeConstant) {
    ParamSmoother smoother(1.0f);
    smoother.setTarget(0.0f);
    float value = 1.0f;
    for (int step = 1; step <= 2000; ++step) {
        value = smoother.next();
        // 20 ms at 48000 Hz is 960 samples, so after 960 steps the value is near 0.368.
        ASSERT_NEAR(value, std::exp(-step / 960.0), 1e-5) << step;
    }
    // One time constant leaves 1/e of the distance.
    ParamSmoother again(0.0f);
    again.setTarget(2.0f);
    for (int step = 0; step < 960; ++step) {
        again.next();
    }
    EXPECT_NEAR(again.current, 2.0 * (1.0 - std::exp(-1.0)), 1e-4);
}

TEST(ParamSmoother, EveryGlideEndsExactlyOnItsTarget) {
    const float targets[] = {0.0f, 3.981072f, -1.0f, 11.0f};
    for (const float target : targets) {
        ParamSmoother smoother(1.0f);
        smoother.setTarget(target);
        int steps = 0;
        // The step limit ends the loop if the glide stalls short of its target.
        while (smoother.current != target && steps < 100000) {
            smoother.next();
            ++steps;
        }
        EXPECT_EQ(smoother.current, target);
        EXPECT_LT(steps, 30000) << target;
        EXPECT_EQ(smoother.next(), target); // and stays there
    }
}

TEST(ParamSmoother, SnapsWhenTheDistanceIsBelowThreshold) {
    ParamSmoother near(0.0f);
    near.setTarget(9e-8f); // distance below 1e-7: one step lands
    EXPECT_EQ(near.next(), 9e-8f);
    ParamSmoother far(0.0f);
    far.setTarget(2e-7f); // above it: an ordinary step
    EXPECT_NE(far.next(), 2e-7f);
    ParamSmoother snapped(5.0f);
    snapped.setTarget(-5.0f);
    snapped.snap();
    EXPECT_EQ(snapped.current, -5.0f);
}

} // namespace
} // namespace xolr4
