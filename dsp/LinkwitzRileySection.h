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

// The stages of Linkwitz-Riley sections, of one section or of several side
// by side: lanes 2i and 2i + 1 of V carry the low and the high band of
// section i. Both first stages of a section filter its input; in an LR4
// section the second stages filter the first stages' outputs, while an LR2
// section passes its first stages' outputs on, the high band inverted. Both
// stages of a band share the band's coefficients. Orders tells the sections'
// orders apart: lr4Lanes() has all bits set in both lanes of each LR4
// section, cascaded(y1) keeps y1 in those lanes (what it gives the others
// only the unread second stages of LR2 sections see), and pick(a, b) takes b
// in those lanes and a in the others. So this one code is the single
// section, whose order is chosen at run time (LaneOrders), and the
// processor's pair of sections, whose fixed layout makes those lane moves
// constants. It owns the coefficients and the filter state of every stage.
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

    // Both stages of each band take the band's coefficients; the filter
    // state is kept, so a sweep continues from where the old ones left it.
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

// A Linkwitz-Riley split at one frequency: low and high band sum to an
// allpass. Redesigning keeps the filter state, so a sweep continues from
// where the old coefficients left it.
class LinkwitzRileySection {
public:
    // Limits of the frequency the section designs for, the floor tested
    // first; the ceiling keeps the pre-warp away from its pole at half the
    // rate.
    static constexpr float kMinFrequency = 10.0f;      // Hz
    static constexpr float kMaxFrequencyRatio = 0.45f; // of the sample rate
    // From about 730 kHz on, the rounded single-precision coefficients of the
    // lowest cutoffs put poles on or outside the unit circle. Up to
    // kRateWithFixedFloor, the highest common rate below that, the floor stays
    // kMinFrequency; above it the lowest design frequency grows with the rate:
    // no design has a rate / frequency above kMaxDesignRatio, which keeps every
    // design stable and the low band's gain at 0 Hz within 1 dB of unity.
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
