#pragma once

#include "dsp/CrossoverProcessor.h"
#include "plugin/DenormalGuard.h"

#include <cstddef>
#include <cstdint>

namespace xolr4 {

enum PortIndex : std::uint32_t {
    kInputPort = 0,
    kLowOutputPort = 1,
    kHighOutputPort = 2,
    kFirstControlPort = 3, // "cutoff"; the seven controls follow in table order
    kPortCount = 10,
};

constexpr std::size_t kControlCount = kPortCount - kFirstControlPort;

// The LV2 instance. All ten pointers belong to the host and are read only
// inside activate() and run().
struct CrossoverPlugin {
    CrossoverProcessor processor; // first, so it is built before the rest
    const float* input = nullptr;
    float* outputs[2] = {nullptr, nullptr}; // low band, high band
    const float* controls[kControlCount] = {};
    float controlValues[kControlCount] = {};
    bool controlSeen[kControlCount] = {};
    // The bit pattern each port held when it was last screened in full, or
    // kNotScreened. A port still holding its pattern has nothing new to say,
    // whatever the pattern is, so the usual run() pays one compare per port.
    static constexpr std::uint64_t kNotScreened = std::uint64_t{1} << 32; // no float's pattern
    std::uint64_t screenedBits[kControlCount] = {kNotScreened, kNotScreened, kNotScreened,
                                                 kNotScreened, kNotScreened, kNotScreened,
                                                 kNotScreened};

    void applyAllControls();
    XOLR4_OUT_OF_LINE void applyChangedControls();
};

} // namespace xolr4
