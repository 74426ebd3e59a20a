// An hour of 48 kHz audio through the plugin, driven as a host drives it:
// noise, sweeps, low square waves and silence, with every control automated
// at random block boundaries and blocks of random length. Every output
// sample must be finite and within the output bound, and whenever the input
// turns silent both outputs must fall 600 dB below full scale within
// kDecayBound samples and stay there. XOLR4_SOAK_SECONDS sets the length
// (3600 unless set).

#include "OutputBound.h"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kMaxBlock = 8192;
constexpr std::uint32_t kControls = 7;

// After the input falls silent, both outputs must fall below kTail, and then
// reach exact zero and stay there, within kDecayBound samples. The slowest state is the LR4
// section's at the 40 Hz floor: its poles have radius sqrt(a2) = e^-0.0037 per sample. From a state
// of order 10, falling to 2^-100 takes 71.6 nepers, and each band's two equal stages give its
// response a factor of up to n^3 / 6 (another 29 nepers at these lengths): about 27100 samples,
// then up to 2400 samples of delay. The filter state is cleared once it has decayed below 2^-100 in
// all, at the next control tick, so exact zero follows within four samples (and the delay). The
// bound is one second; the soak prints what it measured.
constexpr std::uint64_t kDecayBound = 48000;
constexpr double kTail = 7.888609052210118e-31; // 2^-100, 600 dB below full scale

struct ControlRange {
    float minimum, maximum;
};
// Ports 3 to 9: cutoff, slope, low level, high level, low delay, high
// delay, invert high.
constexpr ControlRange kRanges[kControls] = {{40.0f, 8000.0f}, {0.0f, 1.0f},  {-60.0f, 12.0f},
                                             {-60.0f, 12.0f},  {0.0f, 50.0f}, {0.0f, 50.0f},
                                             {0.0f, 1.0f}};

// The input, one segment after another.
class Source {
public:
    explicit Source(unsigned seed) : rng(seed) { startSegment(); }

    // The next input sample, and whether it belongs to a silence.
    float next(bool& silent) {
        if (remaining == 0) {
            startSegment();
        }
        --remaining;
        silent = kind == Kind::Silence;
        switch (kind) {
        case Kind::Silence:
            return 0.0f;
        case Kind::Noise:
            return amplitude * (2.0f * unit(rng) - 1.0f);
        case Kind::Sweep: {
            const double x = std::sin(phase);
            phase = std::fmod(phase + 2.0 * 3.141592653589793 * frequency / kRate,
                              2.0 * 3.141592653589793);
            frequency *= ratio;
            return amplitude * static_cast<float>(x);
        }
        case Kind::Square:
            phase += frequency / kRate;
            if (phase >= 1.0) {
                phase -= 1.0;
            }
            return phase < 0.5 ? amplitude : -amplitude;
        }
        return 0.0f;
    }

    std::uint64_t segments = 0;

private:
    enum class Kind { Silence, Noise, Sweep, Square };

    void startSegment() {
        ++segments;
        const float pick = unit(rng);
        // Silences outlast the decay bound by half a second or more, so a
        // decay within the bound is followed by silence that stays.
        const double seconds = 1.5 + 6.5 * unit(rng);
        amplitude = unit(rng) < 0.3f ? 1.0f : std::max(0.001f, unit(rng));
        phase = 0.0;
        if (pick < 0.25f) {
            kind = Kind::Silence;
        } else if (pick < 0.6f) {
            kind = Kind::Noise;
        } else if (pick < 0.9f) {
            // 20 Hz to 20 kHz or back, log-spaced.
            kind = Kind::Sweep;
            const bool up = unit(rng) < 0.5f;
            frequency = up ? 20.0 : 20000.0;
            ratio = std::pow(up ? 1000.0 : 0.001, 1.0 / (seconds * kRate));
        } else {
            // Full scale and low: the largest sustained low-band output.
            kind = Kind::Square;
            amplitude = 1.0f;
            frequency = 20.0 + 180.0 * unit(rng);
        }
        remaining = static_cast<std::uint64_t>(seconds * kRate);
    }

    std::mt19937 rng;
    std::uniform_real_distribution<float> unit{0.0f, 1.0f};
    Kind kind = Kind::Silence;
    std::uint64_t remaining = 0;
    float amplitude = 1.0f;
    double phase = 0.0;
    double frequency = 0.0;
    double ratio = 1.0;
};

double soakSeconds() {
    const char* v = std::getenv("XOLR4_SOAK_SECONDS");
    return v != nullptr ? std::atof(v) : 3600.0;
}

TEST(Soak, AutomatedAudioStaysFiniteBoundedAndFallsSilent) {
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = d->instantiate(d, kRate, "", nullptr);
    ASSERT_NE(h, nullptr);
    std::vector<float> in(kMaxBlock), low(kMaxBlock), high(kMaxBlock);
    std::vector<unsigned char> silent(kMaxBlock);
    float controls[kControls] = {500.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    d->connect_port(h, 0, in.data());
    d->connect_port(h, 1, low.data());
    d->connect_port(h, 2, high.data());
    for (std::uint32_t k = 0; k < kControls; ++k) {
        d->connect_port(h, 3 + k, &controls[k]);
    }
    d->activate(h);

    std::mt19937 rng(20240601);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Source source(7);
    const auto total = static_cast<std::uint64_t>(soakSeconds() * kRate);
    std::uint64_t t = 0;
    std::uint64_t blocks = 0, changes = 0, silences = 0;
    double peak = 0.0;
    // The silence in progress: where it began, its last output above the
    // tail level and its last non-zero output.
    bool inSilence = false;
    std::uint64_t silenceStart = 0, lastLoud = 0, lastNonZero = 0;
    std::uint64_t longestDecay = 0, longestToZero = 0, reachedZero = 0;
    const auto sinceStart = [&](std::uint64_t last) {
        return last < silenceStart ? 0 : last + 1 - silenceStart;
    };
    const auto endSilence = [&](std::uint64_t end) {
        if (!inSilence) {
            return;
        }
        inSilence = false;
        ++silences;
        const std::uint64_t decay = sinceStart(lastLoud);
        longestDecay = std::max(longestDecay, decay);
        EXPECT_LE(decay, kDecayBound) << "silence from sample " << silenceStart;
        const std::uint64_t toZero = sinceStart(lastNonZero);
        EXPECT_LE(toZero, kDecayBound) << "silence from sample " << silenceStart;
        if (lastNonZero + 1 < end) {
            ++reachedZero;
            longestToZero = std::max(longestToZero, toZero);
        }
    };

    while (t < total && !HasFailure()) {
        // Automation: now and then one control, rarely all of them at once
        // (a preset), mostly within range, sometimes beyond it or NaN; the
        // cutoff often at its floor, where decays are slowest.
        const bool preset = unit(rng) < 0.01f;
        const std::uint32_t one = unit(rng) < 0.3f ? rng() % kControls : kControls;
        for (std::uint32_t k = 0; k < kControls; ++k) {
            if (!preset && k != one) {
                continue;
            }
            const ControlRange r = kRanges[k];
            const float u = unit(rng);
            float v = r.minimum + (r.maximum - r.minimum) * unit(rng);
            if (k == 0) {
                v = u < 0.25f ? r.minimum : r.minimum * std::pow(r.maximum / r.minimum, unit(rng));
            }
            if (u > 0.97f) {
                v = u > 0.99f ? std::nanf("") : r.maximum + 10.0f * (unit(rng) - 0.5f) * r.maximum;
            }
            controls[k] = v;
            ++changes;
        }
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            unit(rng) < 0.5f ? 1u << (rng() % 14) : 1 + rng() % kMaxBlock, total - t));
        for (std::uint32_t j = 0; j < n; ++j) {
            bool s = false;
            in[j] = source.next(s);
            silent[j] = s;
        }
        d->run(h, n);
        ++blocks;
        for (std::uint32_t j = 0; j < n; ++j, ++t) {
            const double y = std::max(std::fabs(low[j]), std::fabs(high[j]));
            if (!(y <= xolr4::test::kOutputBound)) {
                ADD_FAILURE() << "sample " << t << ": low " << low[j] << ", high " << high[j];
                break;
            }
            peak = std::max(peak, y);
            if (silent[j] != 0) {
                if (!inSilence) {
                    inSilence = true;
                    silenceStart = t;
                    lastLoud = lastNonZero = 0;
                }
                if (y > kTail) {
                    lastLoud = t;
                }
                if (y != 0.0) {
                    lastNonZero = t;
                }
            } else {
                endSilence(t);
            }
        }
    }
    endSilence(t);
    d->deactivate(h);
    d->cleanup(h);

    std::printf("soak: %.0f s of audio in %llu blocks, %llu control changes, %llu segments, "
                "%llu silences\n",
                static_cast<double>(t) / kRate, static_cast<unsigned long long>(blocks),
                static_cast<unsigned long long>(changes),
                static_cast<unsigned long long>(source.segments),
                static_cast<unsigned long long>(silences));
    std::printf("soak: peak output %.4f (%.0f%% of the bound %.4f); longest fall below 2^-100 "
                "%llu samples (%.1f ms, bound %llu)\n",
                peak, 100.0 * peak / xolr4::test::kOutputBound, xolr4::test::kOutputBound,
                static_cast<unsigned long long>(longestDecay),
                1000.0 * static_cast<double>(longestDecay) / kRate,
                static_cast<unsigned long long>(kDecayBound));
    std::printf("soak: %llu of %llu silences reached exact zero, the slowest after %llu samples "
                "(%.1f ms)\n",
                static_cast<unsigned long long>(reachedZero),
                static_cast<unsigned long long>(silences),
                static_cast<unsigned long long>(longestToZero),
                1000.0 * static_cast<double>(longestToZero) / kRate);
    EXPECT_EQ(t, total);
    // A soak that never fell silent, or whose silences held nothing to
    // decay, proved less than it claims.
    EXPECT_GT(silences, 0u);
    EXPECT_GT(longestDecay, 0u);
}

} // namespace
