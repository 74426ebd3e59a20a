// How `try` judges a crossover's sum from its impulse responses: against
// the closed form, with the levels and delays the file sets taken out, so
// that a band that lost its phase is never taken for a delayed one.
//
// The responses are made here, by filtering an impulse through the bilinear
// Linkwitz-Riley sections, and the closed form is the same sections'
// transfer function, evaluated on the unit circle.

#include "ResponseAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace tool = xolr4::tool;

namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kLength = 16384;
constexpr double kPi = 3.14159265358979323846;
constexpr double kButterworthQ = 0.70710678118654752;

struct Section {
    double b0, b1, b2, a1, a2;
};

Section butterworth(bool low, double cutoff) {
    const double k = std::tan(kPi * cutoff / kRate);
    const double n = 1.0 / (1.0 + k / kButterworthQ + k * k);
    const double a1 = 2.0 * (k * k - 1.0) * n;
    const double a2 = (1.0 - k / kButterworthQ + k * k) * n;
    return low ? Section{k * k * n, 2.0 * k * k * n, k * k * n, a1, a2}
               : Section{n, -2.0 * n, n, a1, a2};
}

// An LR4 band is two Butterworth sections alike.
std::vector<double> lr4(std::vector<double> x, bool low, double cutoff) {
    const Section s = butterworth(low, cutoff);
    for (int pass = 0; pass < 2; ++pass) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : x) {
            const double y = s.b0 * v + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = y;
            v = y;
        }
    }
    return x;
}

std::complex<double> lr4At(bool low, double cutoff, double hz) {
    const Section s = butterworth(low, cutoff);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / kRate);
    const std::complex<double> h =
        (s.b0 + z1 * (s.b1 + z1 * s.b2)) / (1.0 + z1 * (s.a1 + z1 * s.a2));
    return h * h;
}

std::vector<double> add(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        out[i] = a[i] + b[i];
    }
    return out;
}

std::vector<double> delayed(const std::vector<double>& x, std::size_t samples) {
    std::vector<double> out(x.size(), 0.0);
    for (std::size_t i = 0; i + samples < x.size(); ++i) {
        out[i + samples] = x[i];
    }
    return out;
}

// A three-way at 500 Hz and 3 kHz whose woofer goes through an all-pass at
// `allPassHz` (3 kHz when it matches its crossover), the tweeter delayed.
std::vector<std::vector<std::vector<double>>> threeWay(double allPassHz, std::size_t tweeterDelay) {
    std::vector<double> impulse(kLength, 0.0);
    impulse[0] = 1.0;
    const std::vector<double> low1 = lr4(impulse, true, 500.0);
    const std::vector<double> high1 = lr4(impulse, false, 500.0);
    const std::vector<double> woofer = add(lr4(low1, true, allPassHz), lr4(low1, false, allPassHz));
    return {{woofer, lr4(high1, true, 3000.0), delayed(lr4(high1, false, 3000.0), tweeterDelay)}};
}

// The worst deviation from flat of the sum, 20 Hz to 20 kHz, in dB.
double closedFormWorstDb(double allPassHz) {
    double worst = 0.0;
    for (double f = 20.0; f <= 20000.0; f *= std::pow(2.0, 1.0 / 200.0)) {
        const std::complex<double> sum =
            lr4At(true, 500.0, f) * (lr4At(true, allPassHz, f) + lr4At(false, allPassHz, f)) +
            lr4At(false, 500.0, f) * (lr4At(true, 3000.0, f) + lr4At(false, 3000.0, f));
        const double db = 20.0 * std::log10(std::abs(sum));
        worst = std::fabs(db) > std::fabs(worst) ? db : worst;
    }
    return worst;
}

std::vector<tool::FileBand> fileBands(int tweeterDelay) {
    return {{0, 0.0}, {0, 0.0}, {tweeterDelay, 0.0}};
}

} // namespace

TEST(ResponseAnalysis, AnAllPassOffItsCrossoverIsJudgedByTheClosedForm) {
    for (const double allPassHz : {3000.0, 1000.0, 700.0}) {
        const double want = closedFormWorstDb(allPassHz);
        const tool::ResponseAnalysis a =
            tool::analyseResponses(threeWay(allPassHz, 0), kRate, 2400, fileBands(0));
        ASSERT_EQ(a.inputs.size(), 1u);
        const tool::InputSum& s = a.inputs[0];
        EXPECT_EQ(s.flat, std::fabs(want) <= tool::kFlatToleranceDb) << allPassHz;
        EXPECT_NEAR(s.worstDb, want, 0.1) << allPassHz;
        EXPECT_TRUE(s.delaysFromFile && s.levelsFromFile);
    }
    // The trap itself: 700 Hz is 4.9 dB off, not a flat sum of a late woofer.
    EXPECT_LT(closedFormWorstDb(700.0), -4.5);
}

TEST(ResponseAnalysis, TheFileSaysWhichDelaysAreTheSpeakers) {
    // Taken out as the file gives it, a tweeter's delay leaves the sum flat.
    tool::ResponseAnalysis a =
        tool::analyseResponses(threeWay(3000.0, 5), kRate, 2400, fileBands(5));
    EXPECT_TRUE(a.inputs[0].flat) << a.inputs[0].worstDb;
    EXPECT_TRUE(a.inputs[0].delaysEvened && a.inputs[0].delaysFromFile);
    // A delay the file does not give is the graph's, and the sum shows it.
    a = tool::analyseResponses(threeWay(3000.0, 5), kRate, 2400, fileBands(0));
    EXPECT_FALSE(a.inputs[0].flat) << a.inputs[0].worstDb;
    // Where the file records nothing, the fitted delays stand in.
    a = tool::analyseResponses(threeWay(3000.0, 5), kRate, 2400);
    EXPECT_TRUE(a.inputs[0].flat) << a.inputs[0].worstDb;
    EXPECT_FALSE(a.inputs[0].delaysFromFile);
}
