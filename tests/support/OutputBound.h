#pragma once

// How loud the plugin's outputs can be for an input of magnitude at most 1,
// shared by the fuzz harness, the soak and the test that measures it.
//
// Each band is a linear filter followed by a gain, a polarity and a delay. A
// filter with impulse response h gives |y| <= sum |h[k]| (its L1 norm) for
// every input with |x| <= 1, and an input matching the signs of h reaches
// it. The slope blend a + (b - a) * s with s in [0, 1] and the delay
// crossfade are convex combinations, the polarity glide multiplies by at most
// 1 in magnitude, and the level multiplies by at most +12 dB. So the bound is
// the largest band L1 norm times the largest gain, with an allowance for the
// coefficients changing under a gliding cutoff, which no fixed filter's norm
// covers.
//
// The L1 norms, measured by output_bound_test on the plugin's own
// single-precision filters at rates up to 384 kHz and every cutoff the
// controls reach: LR2 low 1.77 and LR4 low 2.25 (both near 0.45 * rate, where
// the bilinear transform folds the low-pass into a peak), LR2 high 2.35, LR4
// high 3.14 (low cutoffs at high rates). In double precision the high bands
// tend to 2 + 2/e^2 = 2.2707 (LR2) and 2.9626 (LR4) as the cutoff falls
// relative to the rate; rounding the coefficients to single precision adds
// the rest. Above 705.6 kHz the filters design for no frequency below
// rate / 3000, a ratio those rates already reach, so the same norms hold.
//
// Between those rates the control's lowest cutoffs lie furthest below the
// rate (up to 17640 times), and there the LR4 high band's rounded
// coefficients give norms up to 3.68 (674.8 kHz at 41.6 Hz): such rates get
// a bound of their own.

namespace xolr4::test {

constexpr double kMaxBandL1Norm = 3.2;
constexpr double kMaxLevelGain = 3.981072; // +12 dB
// Gliding cutoffs change the filters under their state. A quarter more than
// a fixed filter can give leaves room for that while still catching an
// output that is wrong by any audible amount; the soak reports how much of
// the bound it used.
constexpr double kTimeVaryingAllowance = 1.25;
constexpr double kOutputBound = kMaxBandL1Norm * kMaxLevelGain * kTimeVaryingAllowance; // 15.92

// Rates above 384 kHz up to 705.6 kHz, where the lowest cutoffs of the
// control are not raised to a design floor.
constexpr double kMaxBandL1NormBelowTheFloor = 3.7;
constexpr bool designsBelowTheFloor(double rate) {
    return rate > 384000.0 && rate <= 705600.0;
}
constexpr double maxBandL1NormAt(double rate) {
    return designsBelowTheFloor(rate) ? kMaxBandL1NormBelowTheFloor : kMaxBandL1Norm;
}
constexpr double outputBoundAt(double rate) {
    return maxBandL1NormAt(rate) * kMaxLevelGain * kTimeVaryingAllowance; // 15.92 or 18.41
}

} // namespace xolr4::test
