#pragma once

#include "BiquadStage.h"
#include "Conversions.h"
#include "Lanes.h"

#include <complex>
#include <cstdint>

namespace xolr4 {

enum class LinkwitzRileyOrder : std::uint32_t {
    LR2 = 0, // one Q 0.5 stage per band, high band inverted: 12 dB/oct
    LR4 = 1, // two Butterworth stages per band: 24 dB/oct
};

struct BandPair {
    float low;
    float high;
};

// A band's transfer function at one frequency.
struct BandResponse {
    std::complex<double> low;
    std::complex<double> high;
};

// Linkwitz-Riley sections side by side, lanes 2i and 2i + 1 being section i's low and high
// band; Orders tells LR2 from LR4 lanes (see docs/signal-processing.md, Sections).
template <typename V, typename Orders>
class LinkwitzRileyStages {
public:
    using Mask = decltype(V{} < V{});
    static constexpr int kLanes = sizeof(V) / sizeof(float);

    explicit LinkwitzRileyStages(Orders sectionOrders = Orders{}) : orders(sectionOrders) {}

    // x: each section's input in both of its lanes. The bands, of which
    // those of an LR2 section come from its first stages.
    V process(V x) { return flipSigns(processUninverted(x), invertedLanes(orders.lr4Lanes())); }

    // The same bands with the LR2 high bands not yet inverted, for a caller
    // that inverts them later with less work.
    V processUninverted(V x) {
        const V y1 = biquadStep(x, feed(), coefficients, first);
        const V y2 = biquadStep(orders.cascaded(y1), feed(), coefficients, second);
        return orders.pick(y1, y2);
    }

    // The filter state is kept, so a sweep continues from where the old coefficients left it.
    void setCoefficients(const BiquadCoefficients<V>& c) { coefficients = c; }
    // The coefficients of each band for one design: the low-pass b0 in the
    // low lanes, the high-pass b0 in the high lanes.
    static BiquadCoefficients<V> bandCoefficients(const BiquadDesign<V>& d) {
        return {choose(highLanes(), d.highB0, d.lowB0), d.a1, d.a2};
    }
    void reset() { first = second = {V{}, V{}}; }

    // The state words of the first and of the second stages. Only the LR4
    // lanes of the second stages' state mean anything.
    const BiquadState<V>& firstState() const { return first; }
    const BiquadState<V>& secondState() const { return second; }

    // Section i's bands at `frequency`, from the coefficients in force.
    BandResponse response(int section, double frequency, double sampleRate) const {
        const int lo = 2 * section;
        const int hi = lo + 1;
        const double kTwoPi = 6.283185307179586;
        const std::complex<double> z1 = std::polar(1.0, -kTwoPi * frequency / sampleRate);
        const V f = feed();
        const auto stage = [&](int lane) {
            const double b0 = static_cast<double>(coefficients.b0[lane]);
            const double a1 = static_cast<double>(coefficients.a1[lane]);
            const double a2 = static_cast<double>(coefficients.a2[lane]);
            const double fl = static_cast<double>(f[lane]);
            return b0 * (1.0 + fl * z1 + z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
        };
        BandResponse r{stage(lo), stage(hi)};
        if (orders.lr4Lanes()[lo] != 0) {
            r = {r.low * r.low, r.high * r.high};
        } else {
            r.high = -r.high;
        }
        return r;
    }

private:
    static constexpr std::int32_t kSignBit = std::int32_t(0x80000000u);
    static Mask highLanes() {
        Mask m{};
        for (int i = 1; i < kLanes; i += 2) {
            m[i] = -1;
        }
        return m;
    }
    // +2 in low lanes, -2 in high lanes.
    static V feed() {
        V f{};
        for (int i = 0; i < kLanes; ++i) {
            f[i] = i % 2 != 0 ? -2.0f : 2.0f;
        }
        return f;
    }
    // The sign bit in each LR2 section's high lane.
    static Mask invertedLanes(Mask lr4) { return highLanes() & ~lr4 & kSignBit; }

    BiquadCoefficients<V> coefficients = {V{}, V{}, V{}};
    BiquadState<V> first = {V{}, V{}};
    BiquadState<V> second = {V{}, V{}};
    Orders orders;
};

// Section orders chosen at run time, held as the lane mask. The second
// stages of an LR2 section see zeros, so their state stays zero.
template <typename Mask>
struct LaneOrders {
    Mask lanes;
    Mask lr4Lanes() const { return lanes; }
    template <typename V>
    V cascaded(V y) const {
        return keepLanes(y, lanes);
    }
    template <typename V>
    V pick(V a, V b) const {
        return choose(lanes, b, a);
    }
};

// A Linkwitz-Riley split at one frequency: low and high band sum to an allpass.
class LinkwitzRileySection {
public:
    // Design limits, floor first; the ceiling keeps the pre-warp away from its pole at rate / 2.
    static constexpr float kMinFrequency = 10.0f;      // Hz
    static constexpr float kMaxFrequencyRatio = 0.45f; // of the sample rate
    // Above kRateWithFixedFloor the floor grows with the rate, as single-precision poles would
    // leave the unit circle (see docs/signal-processing.md, Design limits).
    static constexpr float kRateWithFixedFloor = 705600.0f; // Hz
    static constexpr float kMaxDesignRatio = 3000.0f;       // of the rate to the frequency
    static constexpr float kLr2Q = 0.5f;
    static constexpr float kLr4Q = 0.70710677f;         // nearest float to 1/sqrt(2)
    static constexpr float kDefaultFrequency = 1000.0f; // Hz

    explicit LinkwitzRileySection(LinkwitzRileyOrder sectionOrder);

    void setSampleRate(float newSampleRate);
    // Stored as asked; the limits apply only to what is designed.
    void setFrequency(float newFrequency);
    void reset() { stages.reset(); }

    BandPair processSample(float x) {
        const PairLanes y = stages.process(PairLanes{x, x});
        return {y[0], y[1]};
    }

    // The bands' transfer function at `hz`, from the coefficients in force.
    BandResponse response(float hz) const {
        return stages.response(0, static_cast<double>(hz), static_cast<double>(sampleRate));
    }

    // The lowest frequency a section at this rate designs for.
    static float minDesignFrequency(float sampleRate);
    // The frequency a section asked for this frequency designs at: within
    // [minDesignFrequency(rate), kMaxFrequencyRatio * rate], floor first.
    static float designFrequency(float frequency, float sampleRate);
    // The pre-warp tangent every stage of a section at this frequency and rate
    // is designed from, after both levels of frequency limits.
    static float designTangent(float frequency, float sampleRate);

private:
    void design();

    LinkwitzRileyOrder order;
    float sampleRate = kDefaultSampleRate;
    float frequency = kDefaultFrequency;
    LinkwitzRileyStages<PairLanes, LaneOrders<PairMask>> stages;
};

} // namespace xolr4
