#pragma once

#include "CrossoverPlugin.h"
#include "dsp/CrossoverProcessor.h"

#include <cstddef>
#include <cstdint>

namespace xolr4 {

// One control port: the contract with the host (index, symbol, range, default, which the Turtle
// description repeats) and the setter that takes its clamped value.
struct ControlPortSpec {
    std::uint32_t portIndex;
    const char* symbol;
    float minimum;
    float maximum;
    float defaultValue;
    void (CrossoverProcessor::*setter)(float);
};

// Row k describes port 3 + k; the dispatch pairs rows with an instance's control slots by position.
extern const ControlPortSpec kControlPorts[kControlCount];

} // namespace xolr4
