#pragma once

// Helpers the test suites share: test signals, bit-exact comparison, and a
// minimal LV2 host that holds one instance and its buffers.

#include "plugin/CrossoverPlugin.h"

#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstring>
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

// The first sample whose bits differ, or the common length when none does.
// Every number compares by its pattern (so -0 differs from +0), but any two
// NaNs count as the same: which of two NaN operands an operation returns, and
// so a NaN's sign and payload, depends on the operand order the compiler
// picks for a commutative operation and on the processor (an emulator may
// pick by another rule than the hardware), none of which C++ defines.
inline std::size_t firstDifferentBits(const float* a, const float* b, std::size_t n) {
    if (n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0) {
        return n;
    }
    for (std::size_t j = 0; j < n; ++j) {
        const bool bothNan = a[j] != a[j] && b[j] != b[j];
        if (!bothNan && std::memcmp(a + j, b + j, sizeof(float)) != 0) {
            return j;
        }
    }
    return n;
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
