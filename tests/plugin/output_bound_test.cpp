// The output bound that the fuzz harness and the soak hold the plugin to
// (OutputBound.h), measured: the L1 norms of the band impulse responses, of
// the ideal filters and of the plugin's own, and a worst-case input that
// comes close to the bound through the plugin.

#include "OutputBound.h"
#include "Reference.h"
#include "dsp/LinkwitzRileySection.h"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace xolr4 {
namespace {

// Sum of |h| of a band, run sample by sample until the response has died
// away (or stops being finite).
template <typename Step>
double l1Norm(Step step, double rate, double cutoff) {
    double sum = 0.0;
    double window = 0.0;
    const long limit = static_cast<long>(rate / cutoff * 400.0) + 20000;
    for (long j = 0; j < limit && std::isfinite(sum); ++j) {
        const double y = std::fabs(step(j == 0 ? 1.0 : 0.0));
        sum += y;
        window = std::max(window, y);
        if (j % 1024 == 1023) {
            if (window < 1e-12) {
                break;
            }
            window = 0.0;
        }
    }
    return sum;
}

// The ideal band, in double precision: one stage (LR2) or two (LR4).
double referenceL1(double rate, double cutoff, bool lr4, bool high) {
    const reference::Coefficients c =
        reference::biquad(cutoff, rate, lr4 ? 0.7071067811865476 : 0.5, high);
    double s[2][2] = {};
    const auto stage = [&](double u, double* state) {
        const double v = c.b0 * u;
        const double y = v + state[0];
        state[0] = (high ? -2.0 : 2.0) * v + state[1] - c.a1 * y;
        state[1] = v - c.a2 * y;
        return y;
    };
    return l1Norm(
        [&](double x) {
            const double y = stage(x, s[0]);
            return lr4 ? stage(y, s[1]) : y;
        },
        rate, cutoff);
}

// The plugin's band: its single-precision section at this rate and cutoff.
double pluginL1(float rate, float cutoff, LinkwitzRileyOrder order, bool high) {
    LinkwitzRileySection section(order);
    section.setSampleRate(rate);
    section.setFrequency(cutoff);
    return l1Norm(
        [&](double x) {
            const BandPair y = section.processSample(static_cast<float>(x));
            return static_cast<double>(high ? y.high : y.low);
        },
        rate, cutoff);
}

// As the cutoff falls relative to the rate, the bilinear filters tend to the
// analog ones. There the LR2 low band, 1/(1 + s)^2, has a positive impulse
// response of area 1, and the LR2 high band, s^2/(1 + s)^2, has the impulse
// response delta(t) + e^-t (t - 2), whose L1 norm is 1 + 1 + 2/e^2.
TEST(OutputBound, IdealNormsTendToTheirAnalogValues) {
    const double rate = 48000.0;
    const double cutoff = 0.5; // 1e-5 of the rate
    EXPECT_NEAR(referenceL1(rate, cutoff, false, false), 1.0, 1e-6);
    EXPECT_NEAR(referenceL1(rate, cutoff, false, true), 2.0 + 2.0 * std::exp(-2.0), 5e-4);
    // LR4: no closed form here, but it must stay below the bound with its
    // rounding allowance and above the LR2 band.
    const double lr4High = referenceL1(rate, cutoff, true, true);
    EXPECT_GT(lr4High, 2.9);
    EXPECT_LT(lr4High, 2.97);
}

// Every band of both orders, over cutoffs from the processor's 10 Hz floor
// (40 Hz, the control's floor, at the two highest rates: below it, see
// OutputBound.h) to 0.45 of the rate, stays within kMaxBandL1Norm; and the
// worst point found by a search over 80000 random rates and cutoffs comes
// within 2% of it, so the constant is not loose either.
TEST(OutputBound, PluginBandNormsStayWithinTheStatedBound) {
    const float rates[] = {16.0f,    1000.5f,  8000.0f,   22050.0f, 44100.0f,
                           48000.0f, 96000.0f, 192000.0f, 384000.0f};
    const LinkwitzRileyOrder orders[] = {LinkwitzRileyOrder::LR2, LinkwitzRileyOrder::LR4};
    double worst = 0.0;
    for (const float rate : rates) {
        const float top = 0.45f * rate;
        const float bottom = std::min(rate > 100000.0f ? 40.0f : 10.0f, top);
        constexpr int kSteps = 40;
        for (int i = 0; i <= kSteps; ++i) {
            const float cutoff = bottom * std::pow(top / bottom, static_cast<float>(i) / kSteps);
            for (const LinkwitzRileyOrder order : orders) {
                for (const bool high : {false, true}) {
                    const double norm = pluginL1(rate, cutoff, order, high);
                    ASSERT_LE(norm, test::kMaxBandL1Norm)
                        << rate << " Hz, cutoff " << cutoff << ", order " << static_cast<int>(order)
                        << (high ? " high" : " low");
                    worst = std::max(worst, norm);
                }
            }
        }
    }
    EXPECT_GT(worst, 3.0);
    const double corner = pluginL1(368581.2f, 46.428f, LinkwitzRileyOrder::LR4, true);
    EXPECT_LE(corner, test::kMaxBandL1Norm);
    EXPECT_GT(corner, 0.98 * test::kMaxBandL1Norm);
}

// Through the whole plugin at +12 dB: the input that takes the signs of the
// high band's impulse response, time-reversed, drives the output to that
// response's L1 norm, the most a settled band can give. It must reach it (the
// plugin is linear once its controls are settled) and stay within the bound.
TEST(OutputBound, SignMatchedInputReachesTheFixedFilterNormAndNoMore) {
    const LV2_Descriptor* d = lv2_descriptor(0);
    constexpr std::uint32_t kLength = 48000; // 1 s: the 40 Hz response has died away
    LV2_Handle h = d->instantiate(d, 48000.0, "", nullptr);
    ASSERT_NE(h, nullptr);
    float controls[7] = {40.0f, 1.0f, 12.0f, 12.0f, 0.0f, 0.0f, 0.0f};
    std::vector<float> in(kLength, 0.0f), low(kLength), high(kLength);
    d->connect_port(h, 0, in.data());
    d->connect_port(h, 1, low.data());
    d->connect_port(h, 2, high.data());
    for (std::uint32_t k = 0; k < 7; ++k) {
        d->connect_port(h, 3 + k, &controls[k]);
    }
    in[0] = 1.0f;
    d->activate(h);
    d->run(h, kLength);
    const std::vector<float> response = high;
    double norm = 0.0;
    for (std::uint32_t j = 0; j < kLength; ++j) {
        norm += std::fabs(response[j]);
        in[j] = response[kLength - 1 - j] < 0.0f ? -1.0f : 1.0f;
    }
    // The ideal LR4 high band at 40 Hz, times the gain: 2.9456 * 3.981072.
    EXPECT_NEAR(norm, referenceL1(48000.0, 40.0, true, true) * test::kMaxLevelGain, 0.02 * norm);
    d->deactivate(h);
    d->activate(h);
    d->run(h, kLength);
    // Rounding in the filters' state moves the sum by a few parts in 10^4.
    EXPECT_NEAR(std::fabs(high[kLength - 1]), norm, 2e-3 * norm);
    double peak = 0.0;
    for (std::uint32_t j = 0; j < kLength; ++j) {
        peak = std::max({peak, static_cast<double>(std::fabs(low[j])),
                         static_cast<double>(std::fabs(high[j]))});
    }
    EXPECT_LE(peak, test::kOutputBound);
    EXPECT_GT(peak, 11.0);
    d->deactivate(h);
    d->cleanup(h);
}

// The lowest cutoffs of the control stay within the bound of their rate at
// every accepted rate, in both bands: up to 705.6 kHz as they are, above it
// because the section designs for no frequency below rate / 3000 there
// (without that, from about 730 kHz the rounded coefficients put a 40 Hz pole
// on or outside the unit circle).
TEST(OutputBound, LowCutoffsStayStableAtEveryAcceptedRate) {
    for (const float rate : {384000.0f, 500000.0f, 705600.0f, 705600.0625f, 768000.0f, 1e6f,
                             2822400.0f, 5644800.0f, 5.3e9f}) {
        for (const float cutoff : {40.0f, 41.0f, 42.0f, 45.0f, 50.0f}) {
            for (const LinkwitzRileyOrder order :
                 {LinkwitzRileyOrder::LR2, LinkwitzRileyOrder::LR4}) {
                for (const bool high : {false, true}) {
                    EXPECT_LE(pluginL1(rate, cutoff, order, high), test::maxBandL1NormAt(rate))
                        << rate << " Hz, " << cutoff << " Hz, order " << static_cast<int>(order)
                        << (high ? " high" : " low");
                }
            }
        }
    }
    // The worst point of a search over 100000 random rates from 384 kHz up
    // and cutoffs from the lowest the rate designs: the bound of those rates
    // is not loose either.
    const double worst = pluginL1(674769.0f, 41.562f, LinkwitzRileyOrder::LR4, true);
    EXPECT_LE(worst, test::kMaxBandL1NormBelowTheFloor);
    EXPECT_GT(worst, 0.98 * test::kMaxBandL1NormBelowTheFloor);
}

} // namespace
} // namespace xolr4
