// An hour of 48 kHz audio through the plugin, driven as a host drives it:
// noise, sweeps, low square waves and silence, with every control automated
// at random block boundaries and blocks of random length. Every output
// sample must be finite and within the output bound, and whenever the input
// turns silent both outputs must fall 600 dB below full scale within
// kDecayBound samples and stay there. XOLR4_SOAK_SECONDS sets the length
// (3600 unless set). Then the same, shorter, at rates from the lowest
// accepted to the highest, with the times scaled to each rate's slowest
// filter.

#include "OutputBound.h"
#include "plugin/ControlPorts.h"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr std::uint32_t kMaxBlock = 8192;
constexpr std::uint32_t kControls = xolr4::kControlCount;

// After the input falls silent, both outputs must fall below kTail, and then
// reach exact zero and stay there, within kDecayBound samples. The slowest state is the LR4
// section's at the 40 Hz floor: its poles have radius sqrt(a2) = e^-0.0037 per sample. From a state
// of order 10, falling to 2^-100 takes 71.6 nepers, and each band's two equal stages give its
// response a factor of up to n^3 / 6 (another 29 nepers at these lengths): about 27100 samples,
// then up to 2400 samples of delay. The filter state is cleared once it has decayed below 2^-100 in
// all, at the next control tick, so exact zero follows within four samples (and the delay). The
// bound is one second; the soak prints what it measured.
constexpr std::uint64_t kDecayBound = 48000;

// The soak at one rate. Its times are in units of the decay bound: at 48 kHz
// one second, elsewhere the samples the slowest filter of that rate needs.
// Up to 705.6 kHz that is the 40 Hz floor of the control at rate / cutoff up
// to rate / 40, so one second of the rate; above it the filters design for no
// frequency below rate / 3000, 2.5 times further below the rate than 40 Hz
// at 48 kHz, so 2.5 of the 48 kHz bound. A delay of up to 50 ms comes after
// the filters: up to 2400 samples at 48 kHz, inside the bound, and at a rate
// beyond 480 kHz more than the 24000 samples the bound leaves for it, so
// there the delays are automated up to 24000 samples instead.
struct Rate {
    double hz;
    std::uint64_t decayBound; // samples
    float maxDelayMs;
};

Rate soakRate(double hz) {
    constexpr double kMaxDelaySamples = 24000.0;
    const double bound = hz == 48000.0    ? kDecayBound
                         : hz <= 705600.0 ? std::max(hz, static_cast<double>(kDecayBound))
                                          : 2.5 * kDecayBound;
    return {hz, static_cast<std::uint64_t>(bound),
            static_cast<float>(std::min(50.0, 1000.0 * kMaxDelaySamples / hz))};
}
constexpr double kTail = 7.888609052210118e-31; // 2^-100, 600 dB below full scale

struct ControlRange {
    float minimum, maximum;
};

// The input, one segment after another.
class Source {
public:
    Source(unsigned seed, const Rate& at) : rng(seed), rate(at) { startSegment(); }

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
            phase = std::fmod(phase + 2.0 * 3.141592653589793 * frequency / rate.hz,
                              2.0 * 3.141592653589793);
            frequency *= ratio;
            return amplitude * static_cast<float>(x);
        }
        case Kind::Square:
            phase += frequency / rate.hz;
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
        // Silences outlast the decay bound by half of it or more, so a decay
        // within the bound is followed by silence that stays. (At 48 kHz the
        // bound is a second: segments of 1.5 to 8 s.)
        const double bounds = 1.5 + 6.5 * unit(rng);
        const auto samples = static_cast<std::uint64_t>(bounds * rate.decayBound);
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
            ratio = std::pow(up ? 1000.0 : 0.001, 1.0 / samples);
        } else {
            // Full scale and low: the largest sustained low-band output.
            kind = Kind::Square;
            amplitude = 1.0f;
            frequency = 20.0 + 180.0 * unit(rng);
        }
        remaining = samples;
    }

    std::mt19937 rng;
    Rate rate;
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

// Soaks total samples at the rate.
void soak(const Rate& rate, std::uint64_t total) {
    const double bound = xolr4::test::outputBoundAt(rate.hz);
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = d->instantiate(d, rate.hz, "", nullptr);
    ASSERT_NE(h, nullptr);
    std::vector<float> in(kMaxBlock), low(kMaxBlock), high(kMaxBlock);
    std::vector<unsigned char> silent(kMaxBlock);
    float controls[kControls];
    for (std::uint32_t k = 0; k < kControls; ++k) {
        controls[k] = xolr4::kControlPorts[k].defaultValue;
    }
    d->connect_port(h, 0, in.data());
    d->connect_port(h, 1, low.data());
    d->connect_port(h, 2, high.data());
    for (std::uint32_t k = 0; k < kControls; ++k) {
        d->connect_port(h, 3 + k, &controls[k]);
    }
    d->activate(h);

    std::mt19937 rng(20240601);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Source source(7, rate);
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
        EXPECT_LE(decay, rate.decayBound) << "silence from sample " << silenceStart;
        const std::uint64_t toZero = sinceStart(lastNonZero);
        EXPECT_LE(toZero, rate.decayBound) << "silence from sample " << silenceStart;
        if (lastNonZero + 1 < end) {
            ++reachedZero;
            longestToZero = std::max(longestToZero, toZero);
        }
    };

    while (t < total && !::testing::Test::HasFailure()) {
        // Automation: now and then one control, rarely all of them at once
        // (a preset), mostly within range, sometimes beyond it or NaN; the
        // cutoff often at its floor, where decays are slowest.
        const bool preset = unit(rng) < 0.01f;
        const std::uint32_t one = unit(rng) < 0.3f ? rng() % kControls : kControls;
        for (std::uint32_t k = 0; k < kControls; ++k) {
            if (!preset && k != one) {
                continue;
            }
            const xolr4::ControlPortSpec& port = xolr4::kControlPorts[k];
            ControlRange r{port.minimum, port.maximum};
            const bool delay = k == 4 || k == 5;
            if (delay) {
                r.maximum = rate.maxDelayMs;
            }
            const float u = unit(rng);
            float v = r.minimum + (r.maximum - r.minimum) * unit(rng);
            if (k == 0) {
                v = u < 0.25f ? r.minimum : r.minimum * std::pow(r.maximum / r.minimum, unit(rng));
            }
            if (u > 0.97f) {
                v = u > 0.99f ? std::nanf("") : r.maximum + 10.0f * (unit(rng) - 0.5f) * r.maximum;
                // Beyond a shortened delay range only below it: above, the
                // plugin would clamp to 50 ms.
                if (delay && rate.maxDelayMs < port.maximum && v > r.maximum) {
                    v = -v;
                }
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
            if (!(y <= bound)) {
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

    std::printf("soak at %.10g Hz: %.4g s of audio in %llu blocks, %llu control changes, "
                "%llu segments, %llu silences\n",
                rate.hz, static_cast<double>(t) / rate.hz, static_cast<unsigned long long>(blocks),
                static_cast<unsigned long long>(changes),
                static_cast<unsigned long long>(source.segments),
                static_cast<unsigned long long>(silences));
    std::printf("soak: peak output %.4f (%.0f%% of the bound %.4f); longest fall below 2^-100 "
                "%llu samples (%.4g ms, bound %llu)\n",
                peak, 100.0 * peak / bound, bound, static_cast<unsigned long long>(longestDecay),
                1000.0 * static_cast<double>(longestDecay) / rate.hz,
                static_cast<unsigned long long>(rate.decayBound));
    std::printf("soak: %llu of %llu silences reached exact zero, the slowest after %llu samples "
                "(%.4g ms)\n",
                static_cast<unsigned long long>(reachedZero),
                static_cast<unsigned long long>(silences),
                static_cast<unsigned long long>(longestToZero),
                1000.0 * static_cast<double>(longestToZero) / rate.hz);
    EXPECT_EQ(t, total);
    // A soak that never fell silent, or whose silences held nothing to
    // decay, proved less than it claims.
    EXPECT_GT(silences, 0u);
    EXPECT_GT(longestDecay, 0u);
}

TEST(Soak, AutomatedAudioStaysFiniteBoundedAndFallsSilent) {
    soak(soakRate(48000.0), static_cast<std::uint64_t>(soakSeconds() * 48000.0));
}

// Every kind of rate the plugin accepts: the lowest, common ones, the last
// that designs every cutoff of the range and the first with a design floor,
// the floor rising through the control's range, every setting split at the
// floor (from 24 MHz), the level, slope and polarity glides too fine for a
// float to step (from about 1.7 GHz), and the largest rate accepted, the
// float whose 50 ms delay lines hold just under 2^28 samples. Each soaks 64
// decay bounds (scaled as the hour is), some ten segments of its input.
TEST(Soak, EveryAcceptedRateStaysFiniteBoundedAndFallsSilent) {
    const double share = soakSeconds() / 3600.0;
    for (const double hz : {16.0, 44100.0, 96000.0, 192000.0, 384000.0, 500000.0, 705600.0,
                            705600.0625, 768000.0, 5644800.0, 24e6, 2e9, 5368708608.0}) {
        SCOPED_TRACE(hz);
        const Rate rate = soakRate(hz);
        soak(rate, static_cast<std::uint64_t>(std::ceil(64.0 * share * rate.decayBound)));
    }
}

} // namespace
