#pragma once

// The graph's links, inputs and outputs: every port named exists and is of
// the right direction, an input takes one source, an output leaves once.

#include "NodePorts.h"

#include <vector>

namespace xolr4::tool::check {

struct GraphPortUse {
    GraphChannels channels;
    // Per node, the inputs fed when it is a mixer (port indices).
    std::vector<std::vector<std::size_t>> mixerInputs;
};

GraphPortUse checkLinksAndPorts(CheckRun& run, const CheckedChain& chain);

} // namespace xolr4::tool::check
