#include "Reference.h"
#include "dsp/LinkwitzRileySection.h"

#include <gtest/gtest.h>

#include <array>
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
// before the 0.49*rate ceiling.
const LimitCase kLimits[] = {
    {48000.0f, 5.0f, 10.0},        {48000.0f, 10.0f, 10.0},       {48000.0f, 30000.0f, 21600.0},
    {44100.0f, 30000.0f, 19845.0}, {48000.0f, 21000.0f, 21000.0}, {44100.0f, 21000.0f, 19845.0},
    {16.0f, 100.0f, 7.2},          {16.0f, 5.0f, 7.84},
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
