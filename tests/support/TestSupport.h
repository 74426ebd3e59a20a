#pragma once

// Helpers the test suites share: test signals, bit-exact comparison, and a
// minimal LV2 host that holds one instance and its buffers.

#include "BitComparison.h"
#include "plugin/CrossoverPlugin.h"

#include <lv2/core/lv2.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace xolr4::test {

// Uniform white noise in [-1, 1), the same for the same seed.
inline std::vector<float> noise(std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(length);
    for (float& v : x) {
        v = dist(rng);
    }
    return x;
}

// The frequency at which the processor's low and high band have the same
// magnitude, as it stands now: the cutoff its sections were last designed
// for (for either order, at any slope, with equal band gains). Found by
// bisection in log frequency, to a relative 1e-9.
inline double crossoverFrequency(const CrossoverProcessor& p, double lowest = 1.0,
                                 double highest = 100000.0) {
    const auto lowWins = [&p](double f) {
        const BandResponse r = p.response(static_cast<float>(f));
        return std::abs(r.low) > std::abs(r.high);
    };
    double lo = std::log(lowest);
    double hi = std::log(highest);
    while (hi - lo > 1e-9) {
        const double mid = 0.5 * (lo + hi);
        (lowWins(std::exp(mid)) ? lo : hi) = mid;
    }
    return std::exp(0.5 * (lo + hi));
}

// Whether two processors' bands have the same transfer function, to the bit
// of its value at a few frequencies: the same design, blend and gains.
inline bool sameResponse(const CrossoverProcessor& a, const CrossoverProcessor& b) {
    for (const float f : {50.0f, 700.0f, 3000.0f, 15000.0f}) {
        const BandResponse x = a.response(f);
        const BandResponse y = b.response(f);
        if (x.low != y.low || x.high != y.high) {
            return false;
        }
    }
    return true;
}

// One instance with host-owned buffers, as a minimal host would hold them.
// The output buffers start filled with `outputFill`, so that a test sees
// which samples the plugin wrote.
class Host {
public:
    explicit Host(double rate, std::size_t blockLength = 256, float outputFill = 0.0f)
        : d(lv2_descriptor(0)), handle(d->instantiate(d, rate, nullptr, nullptr)),
          input(blockLength, 0.0f), low(blockLength, outputFill), high(blockLength, outputFill) {}
    ~Host() { d->cleanup(handle); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    CrossoverPlugin& plugin() { return *static_cast<CrossoverPlugin*>(handle); }
    const CrossoverPlugin& plugin() const { return *static_cast<const CrossoverPlugin*>(handle); }
    CrossoverProcessor& processor() { return plugin().processor; }
    void connectAudio() {
        d->connect_port(handle, kInputPort, input.data());
        d->connect_port(handle, kLowOutputPort, low.data());
        d->connect_port(handle, kHighOutputPort, high.data());
    }
    void connectControls() {
        for (std::uint32_t k = 0; k < kControlCount; ++k) {
            d->connect_port(handle, kFirstControlPort + k, &controls[k]);
        }
    }
    void activate() { d->activate(handle); }
    void run(std::uint32_t n) { d->run(handle, n); }

    const LV2_Descriptor* d;
    LV2_Handle handle;
    // The control values the host holds, at the ports' defaults.
    float controls[kControlCount] = {500.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<float> input;
    std::vector<float> low;
    std::vector<float> high;
};

} // namespace xolr4::test
