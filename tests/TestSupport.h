#pragma once

// Helpers the test suites share: test signals, bit-exact comparison, and a
// minimal LV2 host that holds one instance and its buffers.

#include "BitComparison.h"
#include "plugin/CrossoverPlugin.h"

#include <lv2/core/lv2.h>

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
