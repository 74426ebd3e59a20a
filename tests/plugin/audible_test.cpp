// What a listener hears when a control moves, checked through the whole
// plugin against closed forms: a one-pole glide with a 20 ms time constant
// (960 samples at 48 kHz) or a 20 ms linear crossfade, applied to the output
// of instances that hold the old and the new setting still. The tolerances
// allow for single-precision smoothing (a few 1e-5 over thousands of steps);
// a time constant off by 1 ms misses them a thousandfold.

#include "Reference.h"
#include "TestSupport.h"
#include "plugin/CrossoverPlugin.h"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace xolr4 {
namespace {

constexpr double kRate = 48000.0;
constexpr double kTimeConstant = 960.0; // samples: 20 ms at 48 kHz
constexpr std::size_t kChangeAt = 1000; // sample at which a control moves
constexpr std::size_t kLength = 30000;
constexpr std::uint32_t kBlock = 100; // not a multiple of the 4-sample tick

enum Control { kCutoff, kSlope, kLowLevel, kHighLevel, kLowDelay, kHighDelay, kInvertHigh };

struct Rendering {
    std::vector<float> low, high;
    std::vector<double> designedCutoff; // where the bands meet, after each block
};

std::vector<float> noise(std::size_t length) {
    return test::noise(length, 11);
}

// Activates with `initial`, then switches control `which` to `value` at
// kChangeAt, rendering in blocks as a host does.
Rendering render(const float (&initial)[kControlCount], int which = -1, float value = 0.0f,
                 std::uint32_t block = kBlock) {
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = d->instantiate(d, kRate, nullptr, nullptr);
    float controls[kControlCount];
    for (std::size_t k = 0; k < kControlCount; ++k) {
        controls[k] = initial[k];
        d->connect_port(h, kFirstControlPort + static_cast<std::uint32_t>(k), &controls[k]);
    }
    const std::vector<float> input = noise(kLength);
    Rendering out{std::vector<float>(kLength), std::vector<float>(kLength), {}};
    d->activate(h);
    for (std::size_t done = 0; done < kLength;) {
        if (done == kChangeAt && which >= 0) {
            controls[which] = value;
        }
        std::size_t n = std::min<std::size_t>(block, kLength - done);
        if (done < kChangeAt) {
            n = std::min(n, kChangeAt - done);
        }
        d->connect_port(h, kInputPort, const_cast<float*>(input.data() + done));
        d->connect_port(h, kLowOutputPort, out.low.data() + done);
        d->connect_port(h, kHighOutputPort, out.high.data() + done);
        d->run(h, static_cast<std::uint32_t>(n));
        out.designedCutoff.push_back(
            test::crossoverFrequency(static_cast<CrossoverPlugin*>(h)->processor));
        done += n;
    }
    d->cleanup(h);
    return out;
}

const float kDefaults[kControlCount] = {500.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

// The smoothed value k samples after the change (k = 1 is the first step).
double glide(double from, double to, std::size_t k) {
    return to + (from - to) * std::exp(-static_cast<double>(k) / kTimeConstant);
}

TEST(Audible, LevelAtMinus60GlidesToExactSilence) {
    const Rendering still = render(kDefaults);
    const Rendering muted = render(kDefaults, kLowLevel, -60.0f);
    for (std::size_t t = 0; t < kLength; ++t) {
        const double g = t < kChangeAt ? 1.0 : glide(1.0, 0.0, t - kChangeAt + 1);
        ASSERT_NEAR(muted.low[t], still.low[t] * g, 5e-5) << t;
        ASSERT_EQ(muted.high[t], still.high[t]) << t;
    }
    // 20 ms glides leave a distance of 1e-7 after ln(1e7) * 960 = 15474 samples;
    // then the gain snaps to 0 and the band is exactly silent.
    for (std::size_t t = kChangeAt + 15500; t < kLength; ++t) {
        ASSERT_EQ(muted.low[t], 0.0f) << t;
    }
    EXPECT_NE(muted.low[kChangeAt + 15000], 0.0f);
}

TEST(Audible, CutoffGlidesInLogFrequencyAndRedesignsAtMostEvery4Samples) {
    float initial[kControlCount];
    std::copy(std::begin(kDefaults), std::end(kDefaults), initial);
    const Rendering r = render(initial, kCutoff, 2000.0f, 4);
    // Blocks of 4 samples end right after each tick. The cutoff smoother runs
    // at a quarter of the rate, so tick m after the change leaves
    // exp(-m / 240) of the distance in log2 frequency.
    const double from = std::log2(500.0);
    const double to = std::log2(2000.0);
    const std::size_t firstBlock = kChangeAt / 4;
    for (std::size_t m = 1; m < 2000; ++m) {
        const double expected =
            std::exp2(to + (from - to) * std::exp(-static_cast<double>(m) / 240.0));
        ASSERT_NEAR(r.designedCutoff[firstBlock + m - 1], expected, expected * 1e-5) << m;
    }
    const double landed = std::exp2(std::log2(2000.0f));
    EXPECT_NEAR(r.designedCutoff.back(), landed, landed * 1e-6);

    // Rendered sample by sample, the design changes only on every 4th sample.
    const Rendering bySample = render(initial, kCutoff, 2000.0f, 1);
    for (std::size_t t = 1; t < kLength; ++t) {
        if (bySample.designedCutoff[t] != bySample.designedCutoff[t - 1]) {
            ASSERT_EQ(t % 4, 0u) << t;
        }
    }
}

TEST(Audible, SlopeBlendsLr4IntoLr2WithoutADiscontinuity) {
    float lr2[kControlCount];
    std::copy(std::begin(kDefaults), std::end(kDefaults), lr2);
    lr2[kSlope] = 0.0f;
    const Rendering still4 = render(kDefaults);
    const Rendering still2 = render(lr2);
    const Rendering blended = render(kDefaults, kSlope, 0.0f);
    for (std::size_t t = 0; t < kLength; ++t) {
        const double s = t < kChangeAt ? 1.0 : glide(1.0, 0.0, t - kChangeAt + 1);
        ASSERT_NEAR(blended.low[t], still2.low[t] + (still4.low[t] - still2.low[t]) * s, 1e-5) << t;
        ASSERT_NEAR(blended.high[t], still2.high[t] + (still4.high[t] - still2.high[t]) * s, 1e-5)
            << t;
    }
    EXPECT_EQ(blended.low.back(), still2.low.back());
}

// The high band's gain at frequency f, as the closed-form bilinear design
// gives it: LR2 one Q 0.5 section, inverted; LR4 two Butterworth sections.
std::complex<double> closedFormHigh(bool lr4, double cutoff, double f) {
    const double q = lr4 ? 1.0 / std::sqrt(2.0) : 0.5;
    const reference::Coefficients c = reference::biquad(cutoff, kRate, q, true);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * reference::kPi * f / kRate);
    const std::complex<double> h =
        c.b0 * (1.0 - 2.0 * z1 + z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
    return lr4 ? h * h : -h;
}

// A slope change under a steady tone well above the cutoff: the inverted LR2
// high band and the LR4 one are almost opposite there, so the blend passes
// near silence on its way. The tone's complex gain is recovered from each
// pair of output samples and compared with the closed-form blend
// H2 + (H4 - H2) * c^k, c = exp(-1/960); the dip's depth and length are
// checked against that closed form, and the closed form against figures
// worked out separately in double precision (depth at mid-blend, and how
// long the band stays more than 1 dB below its LR2 level).
TEST(Audible, SlopeChangeUnderAToneDipsTheHighBandAsTheClosedFormBlend) {
    constexpr double kTone = 5000.0; // Hz
    constexpr double kDipDb = -1.0;  // what counts as audibly down
    struct Case {
        float cutoff;
        double midBlendDb; // closed form, s = 0.5
        double dipMs;      // closed form, time spent below kDipDb
    };
    const Case cases[] = {{500.0f, -27.80, 57.1}, {2000.0f, -14.25, 56.1}};
    const double w = 2.0 * reference::kPi * kTone / kRate;
    const double c = std::exp(-1.0 / kTimeConstant);
    const double sinW = std::sin(w);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cutoff);
        const std::complex<double> h2 = closedFormHigh(false, k.cutoff, kTone);
        const std::complex<double> h4 = closedFormHigh(true, k.cutoff, kTone);
        EXPECT_NEAR(20.0 * std::log10(std::abs(h2 + h4) / 2.0), k.midBlendDb, 0.05);

        // Start at LR4 with the tone from sample 0: the filters' start-up
        // transient has died long before the change (time constants below
        // 0.5 ms).
        const LV2_Descriptor* d = lv2_descriptor(0);
        LV2_Handle h = d->instantiate(d, kRate, nullptr, nullptr);
        float controls[kControlCount];
        std::copy(std::begin(kDefaults), std::end(kDefaults), controls);
        controls[kCutoff] = k.cutoff;
        for (std::size_t j = 0; j < kControlCount; ++j) {
            d->connect_port(h, kFirstControlPort + static_cast<std::uint32_t>(j), &controls[j]);
        }
        std::vector<float> input(kLength), low(kLength), high(kLength);
        for (std::size_t t = 0; t < kLength; ++t) {
            input[t] = static_cast<float>(std::sin(w * static_cast<double>(t)));
        }
        d->activate(h);
        for (std::size_t done = 0; done < kLength; done += kBlock) {
            if (done == kChangeAt) {
                controls[kSlope] = 0.0f;
            }
            d->connect_port(h, kInputPort, input.data() + done);
            d->connect_port(h, kLowOutputPort, low.data() + done);
            d->connect_port(h, kHighOutputPort, high.data() + done);
            d->run(h, kBlock);
        }
        d->cleanup(h);

        std::size_t belowSamples = 0, expectedBelowSamples = 0;
        double deepestDb = 0.0, expectedDeepestDb = 0.0;
        const double lr2Db = 20.0 * std::log10(std::abs(h2));
        for (std::size_t t = kChangeAt / 2; t + 1 < kLength; ++t) {
            const double s =
                t < kChangeAt ? 1.0 : std::pow(c, static_cast<double>(t - kChangeAt + 1));
            const std::complex<double> g = h2 + (h4 - h2) * s;
            const double phase = w * static_cast<double>(t);
            ASSERT_NEAR(high[t], std::imag(g * std::polar(1.0, phase)), 2e-5) << t;
            // y[t] = Re(G) sin(wt) + Im(G) cos(wt), and likewise one sample
            // on: two equations for the gain the band applies to the tone.
            const double y0 = high[t], y1 = high[t + 1];
            const std::complex<double> measured(
                (y0 * std::cos(phase + w) - y1 * std::cos(phase)) / -sinW,
                (y1 * std::sin(phase) - y0 * std::sin(phase + w)) / -sinW);
            const double measuredDb = 20.0 * std::log10(std::abs(measured)) - lr2Db;
            const double expectedDb = 20.0 * std::log10(std::abs(g)) - lr2Db;
            belowSamples += measuredDb < kDipDb;
            expectedBelowSamples += expectedDb < kDipDb;
            deepestDb = std::min(deepestDb, measuredDb);
            expectedDeepestDb = std::min(expectedDeepestDb, expectedDb);
        }
        EXPECT_NEAR(deepestDb, expectedDeepestDb, 0.5);
        EXPECT_LT(expectedDeepestDb, k.midBlendDb + 1.0);
        EXPECT_NEAR(static_cast<double>(expectedBelowSamples) * 1000.0 / kRate, k.dipMs, 0.1);
        EXPECT_NEAR(static_cast<double>(belowSamples), static_cast<double>(expectedBelowSamples),
                    3.0);
    }
}

TEST(Audible, InversionPassesThroughSilenceAbout14msLater) {
    const Rendering normal = render(kDefaults);
    const Rendering inverted = render(kDefaults, kInvertHigh, 1.0f);
    for (std::size_t t = 0; t < kLength; ++t) {
        const double p = t < kChangeAt ? 1.0 : glide(1.0, -1.0, t - kChangeAt + 1);
        ASSERT_NEAR(inverted.high[t], normal.high[t] * p, 5e-5) << t;
        ASSERT_EQ(inverted.low[t], normal.low[t]) << t;
    }
    // The polarity factor is 0 after 960 ln 2 = 665.4 samples, 13.9 ms.
    EXPECT_GT(glide(1.0, -1.0, 665), 0.0);
    EXPECT_LT(glide(1.0, -1.0, 666), 0.0);
    EXPECT_EQ(inverted.high.back(), -normal.high.back());
}

TEST(Audible, DelayChangeCrossfadesOver20msAndLandsOnTheSample) {
    const Rendering direct = render(kDefaults);
    const Rendering delayed = render(kDefaults, kLowDelay, 10.0f);
    constexpr std::size_t kDelay = 480;     // 10 ms
    constexpr std::size_t kCrossfade = 960; // 20 ms
    for (std::size_t t = 0; t < kLength; ++t) {
        const double now = direct.low[t];
        const double then = t >= kDelay ? direct.low[t - kDelay] : 0.0;
        if (t < kChangeAt) {
            ASSERT_EQ(delayed.low[t], direct.low[t]) << t;
        } else if (t < kChangeAt + kCrossfade) {
            const double r = static_cast<double>(t - kChangeAt + 1) / kCrossfade;
            ASSERT_NEAR(delayed.low[t], now + r * (then - now), 1e-5) << t;
        } else {
            ASSERT_EQ(delayed.low[t], direct.low[t - kDelay]) << t;
        }
        ASSERT_EQ(delayed.high[t], direct.high[t]) << t;
    }
}

} // namespace
} // namespace xolr4
