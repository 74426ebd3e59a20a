// What the outputs do once the input falls silent, in the slowest cases: the
// lowest cutoffs, each order, after full-scale noise and after a low square
// wave at full gain.

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kLoud = 48000;   // 1 s of signal, then silence
constexpr std::uint32_t kQuiet = 240000; // 5 s of silence
constexpr std::uint32_t kDecayBound = 48000;
constexpr double kTail = 7.888609052210118e-31; // 2^-100

struct Case {
    float slope, cutoff;
    bool square;
};

// The slowest decays: both orders at and just above the 40 Hz floor.
const Case kCases[] = {{0.0f, 40.0f, false}, {0.0f, 40.0f, true}, {1.0f, 40.0f, false},
                       {1.0f, 40.0f, true},  {1.0f, 41.0f, true}, {1.0f, 60.0f, false},
                       {0.5f, 45.0f, false}, {0.0f, 100.0f, true}};

struct Tail {
    std::uint32_t belowTail; // samples of silence until both outputs stay below kTail
    std::uint32_t atZero;    // ... until both stay exactly zero (kQuiet: never)
    double last;             // the largest output in the last second
};

Tail silenceAfter(const Case& c) {
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = d->instantiate(d, kRate, "", nullptr);
    float controls[7] = {c.cutoff, c.slope, 12.0f, 12.0f, 0.0f, 50.0f, 0.0f};
    std::vector<float> in(kLoud + kQuiet, 0.0f), low(in.size()), high(in.size());
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (std::uint32_t j = 0; j < kLoud; ++j) {
        in[j] = c.square ? ((j / 600) % 2 == 0 ? 1.0f : -1.0f) : unit(rng);
    }
    d->connect_port(h, 0, in.data());
    d->connect_port(h, 1, low.data());
    d->connect_port(h, 2, high.data());
    for (std::uint32_t k = 0; k < 7; ++k) {
        d->connect_port(h, 3 + k, &controls[k]);
    }
    d->activate(h);
    d->run(h, static_cast<std::uint32_t>(in.size()));
    d->deactivate(h);
    d->cleanup(h);
    Tail t{0, 0, 0.0};
    for (std::uint32_t j = kLoud; j < in.size(); ++j) {
        const double y = std::max(std::fabs(low[j]), std::fabs(high[j]));
        if (y > kTail) {
            t.belowTail = j + 1 - kLoud;
        }
        if (y != 0.0) {
            t.atZero = j + 1 - kLoud;
        }
        if (j + 48000 >= in.size()) {
            t.last = std::max(t.last, y);
        }
    }
    return t;
}

// Within a second of silence (the 50 ms delay of the high band included)
// both outputs are 600 dB below full scale, and stay there.
TEST(Silence, OutputsFallBelowTheTailLevelWithinTheBound) {
    for (const Case& c : kCases) {
        const Tail t = silenceAfter(c);
        EXPECT_LE(t.belowTail, kDecayBound) << c.slope << ' ' << c.cutoff << ' ' << c.square;
        EXPECT_GT(t.belowTail, 2400u) << "the delay alone holds the signal that long";
    }
}

// Near the smallest normal float, flushing one of the two nearly cancelling
// terms of a stage's state update would feed the other back undamped, and the
// state would cycle around 1e-36 for ever (LR2 at 40 Hz: peaks of 1.66e-36
// every second); a host that waits for exact silence would wait for ever. The
// processor clears a state that has decayed below 2^-100, so exact zero
// follows the tail within a control interval.
TEST(Silence, OutputsReachExactZeroWithinTheBound) {
    for (const Case& c : kCases) {
        const Tail t = silenceAfter(c);
        EXPECT_LE(t.atZero, kDecayBound) << c.slope << ' ' << c.cutoff << ' ' << c.square
                                         << ": still " << t.last << " after 4 s of silence";
    }
}

} // namespace
