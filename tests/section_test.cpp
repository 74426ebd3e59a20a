#include "Reference.h"
#include "dsp/LinkwitzRileySection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace xolr4 {
namespace {

constexpr double kCoefficientTolerance = 1e-6;
constexpr double kSampleTolerance = 1e-5;

#define EXPECT_REL(actual, expected, tol)                                                          \
    EXPECT_PRED3(reference::nearRelative, static_cast<double>(actual), expected, tol)

struct TableRow {
    LinkwitzRileyOrder order;
    double lowB0, highB0, a1, a2;
    std::array<double, 3> lowImpulse, highImpulse;
};

// The published coefficients and impulse responses of a new section
// (48000 Hz, 1000 Hz).
const TableRow kTable[] = {
    {LinkwitzRileyOrder::LR2,
     0.00378369773,
     0.880760133,
     -1.75395286,
     0.769087672,
     {0.00378369773, 0.0142038232, 0.0257865395},
     {-0.880760133, 0.216708511, 0.176718131}},
    {LinkwitzRileyOrder::LR4,
     0.00391612668,
     0.911586642,
     -1.815341,
     0.831005573,
     {1.53360488e-05, 0.000117024509, 0.000440867007},
     {0.830990195, -0.306899637, -0.247926176}},
};

std::vector<BandPair> impulse(LinkwitzRileySection& section, int length) {
    std::vector<BandPair> out;
    for (int i = 0; i < length; ++i) {
        out.push_back(section.processSample(i == 0 ? 1.0f : 0.0f));
    }
    return out;
}

TEST(LinkwitzRileySection, NewSectionMatchesPublishedCoefficients) {
    for (const TableRow& row : kTable) {
        const LinkwitzRileySection section(row.order);
        EXPECT_EQ(section.sampleRate, 48000.0f);
        EXPECT_EQ(section.frequency, 1000.0f);
        for (const BiquadStage* stage : {&section.lowStage1, &section.lowStage2}) {
            EXPECT_REL(stage->b0, row.lowB0, kCoefficientTolerance);
        }
        for (const BiquadStage* stage : {&section.highStage1, &section.highStage2}) {
            EXPECT_REL(stage->b0, row.highB0, kCoefficientTolerance);
        }
        for (const BiquadStage* stage :
             {&section.lowStage1, &section.lowStage2, &section.highStage1, &section.highStage2}) {
            EXPECT_REL(stage->a1, row.a1, kCoefficientTolerance);
            EXPECT_REL(stage->a2, row.a2, kCoefficientTolerance);
            EXPECT_EQ(stage->s1, 0.0f);
            EXPECT_EQ(stage->s2, 0.0f);
        }
    }
}

TEST(LinkwitzRileySection, ImpulseMatchesPublishedResponseAlsoAfterReset) {
    for (const TableRow& row : kTable) {
        LinkwitzRileySection section(row.order);
        for (int pass = 0; pass < 2; ++pass) {
            const auto out = impulse(section, 3);
            for (int i = 0; i < 3; ++i) {
                EXPECT_REL(out[i].low, row.lowImpulse[i], kSampleTolerance) << pass << ":" << i;
                EXPECT_REL(out[i].high, row.highImpulse[i], kSampleTolerance) << pass << ":" << i;
            }
            // Leave state behind, then check that reset clears all of it.
            impulse(section, 50);
            section.reset();
        }
    }
}

TEST(LinkwitzRileySection, FirstHighSampleIsNegatedB0ForLr2AndSquaredB0ForLr4) {
    LinkwitzRileySection lr2(LinkwitzRileyOrder::LR2);
    LinkwitzRileySection lr4(LinkwitzRileyOrder::LR4);
    const float b0Lr2 = lr2.highStage1.b0;
    const float b0Lr4 = lr4.highStage1.b0;
    EXPECT_EQ(lr2.processSample(1.0f).high, -b0Lr2);
    EXPECT_EQ(lr4.processSample(1.0f).high, b0Lr4 * b0Lr4);
    // The second stages of an LR2 section never run.
    lr2.processSample(0.5f);
    EXPECT_EQ(lr2.lowStage2.s1, 0.0f);
    EXPECT_EQ(lr2.highStage2.s2, 0.0f);
}

struct LimitCase {
    float rate;
    float requested;
    double designedStage; // the frequency each stage is finally designed at
};

// Section floor 10 Hz tested before the 0.45*rate ceiling; stage floor 1 Hz
// before the 0.49*rate ceiling. Up to 705.6 kHz the floor stays at 10 Hz; at
// any higher rate it is rate / 3000 (705600.0625 Hz is the next float).
const LimitCase kLimits[] = {
    {48000.0f, 5.0f, 10.0},
    {48000.0f, 10.0f, 10.0},
    {48000.0f, 30000.0f, 21600.0},
    {44100.0f, 30000.0f, 19845.0},
    {48000.0f, 21000.0f, 21000.0},
    {44100.0f, 21000.0f, 19845.0},
    {16.0f, 100.0f, 7.2},
    {16.0f, 5.0f, 7.84},
    {705600.0f, 40.0f, 40.0},
    {705600.0f, 5.0f, 10.0},
    {705600.0625f, 40.0f, 705600.0625 / 3000.0},
    {705600.0625f, 236.0f, 236.0},
    {768000.0f, 40.0f, 256.0},
    {768000.0f, 8000.0f, 8000.0},
    {5.3e9f, 8000.0f, 5.3e9 / 3000.0},
};

TEST(LinkwitzRileySection, DesignLimitsKeepRequestedFrequency) {
    for (const LimitCase& c : kLimits) {
        for (const auto order : {LinkwitzRileyOrder::LR2, LinkwitzRileyOrder::LR4}) {
            LinkwitzRileySection section(order);
            section.setSampleRate(c.rate);
            section.setFrequency(c.requested);
            EXPECT_EQ(section.frequency, c.requested);
            const double q = order == LinkwitzRileyOrder::LR4 ? 0.70710677 : 0.5;
            const auto lp = reference::biquad(c.designedStage, c.rate, q, false);
            const auto hp = reference::biquad(c.designedStage, c.rate, q, true);
            const double tol = 1e-5;
            EXPECT_REL(section.lowStage2.b0, lp.b0, tol) << c.rate << " " << c.requested;
            EXPECT_REL(section.highStage1.b0, hp.b0, tol) << c.rate << " " << c.requested;
            EXPECT_REL(section.lowStage1.a1, lp.a1, tol) << c.rate << " " << c.requested;
            EXPECT_REL(section.highStage2.a2, hp.a2, tol) << c.rate << " " << c.requested;
        }
    }
}

// Above 705.6 kHz every setting of the control gives a stable filter whose
// low band passes 0 Hz within 1 dB of unity: a DC step settles there, and
// the high band settles at 0. Rates up to where a 50 ms delay line would
// exceed 2^28 samples (about 5.37 GHz).
TEST(LinkwitzRileySection, EverySettingAboveTheFixedFloorPassesDcWithin1dB) {
    const float rates[] = {705600.0625f, 768000.0f, 1e6f, 1411200.0f, 2822400.0f,
                           5644800.0f,   2.4e7f,    1e8f, 5.3e9f};
    for (const float rate : rates) {
        for (const float cutoff : {40.0f, 100.0f, 250.0f, 1000.0f, 8000.0f}) {
            for (const auto order : {LinkwitzRileyOrder::LR2, LinkwitzRileyOrder::LR4}) {
                LinkwitzRileySection section(order);
                section.setSampleRate(rate);
                section.setFrequency(cutoff);
                // The slowest pole decays by e within about 1000 samples at a
                // rate / frequency of 3000; 60000 samples leave nothing of it.
                BandPair y{};
                double peak = 0.0;
                for (int j = 0; j < 60000; ++j) {
                    y = section.processSample(0.5f);
                    peak = std::max(peak, static_cast<double>(std::fabs(y.low)));
                }
                const double gainDb = 20.0 * std::log10(std::fabs(y.low) / 0.5);
                EXPECT_LT(std::fabs(gainDb), 1.0)
                    << rate << " Hz, " << cutoff << " Hz, order " << static_cast<int>(order);
                EXPECT_LT(std::fabs(y.high), 1e-3) << rate << " Hz, " << cutoff << " Hz";
                EXPECT_LT(peak, 0.5 * 1.1) << rate << " Hz, " << cutoff << " Hz"; // overshoot
            }
        }
    }
}

TEST(LinkwitzRileySection, RateChangeRedesignsFromTheRequestedFrequency) {
    LinkwitzRileySection section(LinkwitzRileyOrder::LR4);
    section.setFrequency(21000.0f);
    const float at48k = section.highStage1.b0;
    section.setSampleRate(44100.0f);
    EXPECT_REL(section.highStage1.b0, reference::biquad(19845.0, 44100.0, 0.70710677, true).b0,
               1e-5);
    section.setSampleRate(48000.0f);
    EXPECT_EQ(section.highStage1.b0, at48k);
}

TEST(LinkwitzRileySection, RedesignKeepsStateWords) {
    LinkwitzRileySection section(LinkwitzRileyOrder::LR4);
    impulse(section, 7);
    const BiquadStage before = section.lowStage1;
    const BiquadStage highBefore = section.highStage1;
    section.setFrequency(2000.0f);
    EXPECT_EQ(section.lowStage1.s1, before.s1);
    EXPECT_EQ(section.lowStage1.s2, before.s2);
    const float x = 0.25f;
    const float expectedLow = section.lowStage1.b0 * x + before.s1;
    const float expectedHigh = section.highStage1.b0 * x + highBefore.s1;
    EXPECT_EQ(section.lowStage1.processLowPass(x), expectedLow);
    EXPECT_EQ(section.highStage1.processHighPass(x), expectedHigh);
}

// Independent check of the alignment: the bands of either order sum to an
// allpass, so the summed impulse response has unit energy.
TEST(LinkwitzRileySection, BandsSumToAllpass) {
    for (const auto order : {LinkwitzRileyOrder::LR2, LinkwitzRileyOrder::LR4}) {
        LinkwitzRileySection section(order);
        section.setFrequency(500.0f);
        double energy = 0.0;
        for (const BandPair& out : impulse(section, 48000)) {
            const double sum = static_cast<double>(out.low) + static_cast<double>(out.high);
            energy += sum * sum;
        }
        EXPECT_NEAR(energy, 1.0, 1e-4);
    }
}

} // namespace
} // namespace xolr4
