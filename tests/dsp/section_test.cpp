#include "Reference.h"
#include "dsp/LinkwitzRileySection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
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

// The transfer function of a stage with these coefficients at f.
std::complex<double> stageResponse(double b0, double a1, double a2, double feed, double f,
                                   double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * reference::kPi * f / rate);
    return b0 * (1.0 + feed * z1 + z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
}

TEST(LinkwitzRileySection, NewSectionMatchesPublishedCoefficients) {
    for (const TableRow& row : kTable) {
        const float q = row.order == LinkwitzRileyOrder::LR4 ? LinkwitzRileySection::kLr4Q
                                                             : LinkwitzRileySection::kLr2Q;
        BiquadStage low;
        BiquadStage high;
        low.designLowPass(1000.0f, 48000.0f, q);
        high.designHighPass(1000.0f, 48000.0f, q);
        EXPECT_REL(low.designed().b0, row.lowB0, kCoefficientTolerance);
        EXPECT_REL(high.designed().b0, row.highB0, kCoefficientTolerance);
        for (const BiquadStage* stage : {&low, &high}) {
            EXPECT_REL(stage->designed().a1, row.a1, kCoefficientTolerance);
            EXPECT_REL(stage->designed().a2, row.a2, kCoefficientTolerance);
        }
        // A new section (48000 Hz, 1000 Hz) holds these coefficients in every
        // stage: its bands are the table's stages, cascaded in LR4 and with
        // the high band inverted in LR2.
        const LinkwitzRileySection section(row.order);
        for (const double f : {100.0, 1000.0, 5000.0}) {
            std::complex<double> lp = stageResponse(row.lowB0, row.a1, row.a2, 2.0, f, 48000.0);
            std::complex<double> hp = stageResponse(row.highB0, row.a1, row.a2, -2.0, f, 48000.0);
            if (row.order == LinkwitzRileyOrder::LR4) {
                lp *= lp;
                hp *= hp;
            } else {
                hp = -hp;
            }
            const BandResponse r = section.response(static_cast<float>(f));
            EXPECT_LT(std::abs(r.low - lp), 1e-5 * std::abs(lp)) << f;
            EXPECT_LT(std::abs(r.high - hp), 1e-5 * std::abs(hp)) << f;
        }
    }
}

// The section runs the stage's own code: an LR4 section's bands are two
// stages in cascade, an LR2 section's one stage each with the high band
// negated, to the bit, so no second stage of an LR2 section takes part.
TEST(LinkwitzRileySection, BandsAreTheStagesToTheBit) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
    for (const auto order : {LinkwitzRileyOrder::LR2, LinkwitzRileyOrder::LR4}) {
        const float q = order == LinkwitzRileyOrder::LR4 ? LinkwitzRileySection::kLr4Q
                                                         : LinkwitzRileySection::kLr2Q;
        LinkwitzRileySection section(order);
        section.setFrequency(700.0f);
        BiquadStage low1, low2, high1, high2;
        low1.designLowPass(700.0f, 48000.0f, q);
        low2.designLowPass(700.0f, 48000.0f, q);
        high1.designHighPass(700.0f, 48000.0f, q);
        high2.designHighPass(700.0f, 48000.0f, q);
        for (int j = 0; j < 5000; ++j) {
            const float x = signal(rng);
            const BandPair y = section.processSample(x);
            const float l = low1.processLowPass(x);
            const float h = high1.processHighPass(x);
            const BandPair e = order == LinkwitzRileyOrder::LR4
                                   ? BandPair{low2.processLowPass(l), high2.processHighPass(h)}
                                   : BandPair{l, -h};
            ASSERT_EQ(std::memcmp(&y, &e, sizeof y), 0) << j;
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
    BiquadStage high2;
    BiquadStage high4;
    high2.designHighPass(1000.0f, 48000.0f, LinkwitzRileySection::kLr2Q);
    high4.designHighPass(1000.0f, 48000.0f, LinkwitzRileySection::kLr4Q);
    const float b0Lr2 = high2.designed().b0;
    const float b0Lr4 = high4.designed().b0;
    EXPECT_EQ(lr2.processSample(1.0f).high, -b0Lr2);
    EXPECT_EQ(lr4.processSample(1.0f).high, b0Lr4 * b0Lr4);
}

// Where a section's bands have the same magnitude, by bisection in log
// frequency below half the rate.
double crossingOf(const LinkwitzRileySection& section, double rate) {
    double lo = std::log(1e-6 * rate);
    double hi = std::log(0.4999 * rate);
    while (hi - lo > 1e-10) {
        const double mid = 0.5 * (lo + hi);
        const BandResponse r = section.response(static_cast<float>(std::exp(mid)));
        (std::abs(r.low) > std::abs(r.high) ? lo : hi) = mid;
    }
    return std::exp(0.5 * (lo + hi));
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
            // The bands of both orders meet at the design frequency, each at
            // half its passband gain there; far above a rate / frequency of
            // a few thousand the rounding of the coefficients to floats moves
            // that gain by per cents, but not the crossing.
            EXPECT_REL(crossingOf(section, c.rate), c.designedStage, 1e-4)
                << c.rate << " " << c.requested;
            if (c.rate / c.designedStage < 5000.0) {
                const BandResponse r = section.response(static_cast<float>(c.designedStage));
                EXPECT_NEAR(std::abs(r.low), 0.5, 1e-3) << c.rate << " " << c.requested;
                EXPECT_NEAR(std::abs(r.high), 0.5, 1e-3) << c.rate << " " << c.requested;
            }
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
    const BandResponse at48k = section.response(15000.0f);
    section.setSampleRate(44100.0f);
    EXPECT_REL(crossingOf(section, 44100.0), 19845.0, 1e-4);
    section.setSampleRate(48000.0f);
    const BandResponse again = section.response(15000.0f);
    EXPECT_EQ(again.low, at48k.low);
    EXPECT_EQ(again.high, at48k.high);
}

TEST(LinkwitzRileySection, RedesignKeepsStateWords) {
    // A stage's next output after a redesign is the new b0 times the input
    // plus the s1 the old coefficients left (what a zero input reads out).
    BiquadStage stage;
    stage.designLowPass(1000.0f, 48000.0f, LinkwitzRileySection::kLr4Q);
    for (int i = 0; i < 7; ++i) {
        stage.processLowPass(i == 0 ? 1.0f : 0.0f);
    }
    BiquadStage readOut = stage;
    const float s1 = readOut.processLowPass(0.0f);
    stage.designLowPass(2000.0f, 48000.0f, LinkwitzRileySection::kLr4Q);
    const float x = 0.25f;
    EXPECT_EQ(stage.processLowPass(x), stage.designed().b0 * x + s1);
    EXPECT_NE(s1, 0.0f);

    // A section redesigned away and back continues as if never redesigned.
    LinkwitzRileySection kept(LinkwitzRileyOrder::LR4);
    LinkwitzRileySection swept(LinkwitzRileyOrder::LR4);
    impulse(kept, 7);
    impulse(swept, 7);
    swept.setFrequency(2000.0f);
    swept.setFrequency(1000.0f);
    for (int i = 0; i < 50; ++i) {
        const BandPair a = kept.processSample(0.0f);
        const BandPair b = swept.processSample(0.0f);
        ASSERT_EQ(a.low, b.low) << i;
        ASSERT_EQ(a.high, b.high) << i;
    }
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
