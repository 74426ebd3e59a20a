#include "dsp/ParamSmoother.h"

#include <gtest/gtest.h>

#include <cmath>

namespace xolr4 {
namespace {

// A step from 1 toward 0 lands on the coefficient itself.
TEST(ParamSmoother, ConstructionAndPrepareSetTheOnePoleCoefficient) {
    ParamSmoother smoother(0.25f);
    EXPECT_EQ(smoother.value(), 0.25f);
    EXPECT_EQ(smoother.goal(), 0.25f);
    EXPECT_EQ(smoother.next(), 0.25f); // at its target it stays there
    ParamSmoother at48k(1.0f);         // 20 ms at 48000 Hz: exp(-1/960)
    at48k.setTarget(0.0f);
    EXPECT_NEAR(at48k.next(), 0.99895888, 1e-7);
    ParamSmoother at12k(1.0f);
    at12k.prepare(12000.0f);
    at12k.setTarget(0.0f);
    EXPECT_NEAR(at12k.next(), std::exp(-1.0 / 240.0), 1e-7);
    ParamSmoother immediate(1.0f, 0.0f); // no time constant: coefficient 0
    immediate.prepare(48000.0f);
    immediate.setTarget(3.0f);
    EXPECT_EQ(immediate.next(), 3.0f); // lands at once
}

// Several parameters stepped side by side give each one's bits.
TEST(ParamSmoother, LanesStepAsTheirSingleSmoothersDo) {
    const float targets[] = {0.0f, 3.981072f, -1.0f, 1.0f};
    BasicParamSmoother<Lanes> lanes(Lanes{1.0f, 1.0f, 1.0f, 1.0f});
    lanes.prepare(44100.0f);
    ParamSmoother single[] = {ParamSmoother(1.0f), ParamSmoother(1.0f), ParamSmoother(1.0f),
                              ParamSmoother(1.0f)};
    for (int i = 0; i < 4; ++i) {
        lanes.setTarget(i, targets[i]);
        single[i].prepare(44100.0f);
        single[i].setTarget(targets[i]);
    }
    for (int step = 0; step < 40000; ++step) {
        const Lanes v = lanes.next();
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(v[i], single[i].next()) << step << " lane " << i;
        }
    }
    EXPECT_EQ(lanes.value()[1], 3.981072f);
}

TEST(ParamSmoother, GlidesExponentiallyWithTheTimeConstant) {
    ParamSmoother smoother(1.0f);
    smoother.setTarget(0.0f);
    float value = 1.0f;
    for (int step = 1; step <= 2000; ++step) {
        value = smoother.next();
        ASSERT_NEAR(value, std::exp(-step / 960.0), 1e-5) << step;
    }
    // One time constant leaves 1/e of the distance.
    ParamSmoother again(0.0f);
    again.setTarget(2.0f);
    for (int step = 0; step < 960; ++step) {
        again.next();
    }
    EXPECT_NEAR(again.value(), 2.0 * (1.0 - std::exp(-1.0)), 1e-4);
}

TEST(ParamSmoother, EveryGlideEndsExactlyOnItsTarget) {
    const float targets[] = {0.0f, 3.981072f, -1.0f, 11.0f};
    for (const float target : targets) {
        ParamSmoother smoother(1.0f);
        smoother.setTarget(target);
        int steps = 0;
        while (smoother.value() != target && steps < 100000) {
            smoother.next();
            ++steps;
        }
        EXPECT_EQ(smoother.value(), target);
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
    EXPECT_EQ(snapped.value(), -5.0f);
}

} // namespace
} // namespace xolr4
