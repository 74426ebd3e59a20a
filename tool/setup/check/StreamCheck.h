#pragma once

// The filter-chain's two streams: their properties, channel counts and
// positions against the graph's inputs and outputs (whole copies of the
// graph), and the names and target that PipeWire and `install` go by.

#include "NodePorts.h"

namespace xolr4::tool::check {

void checkStreamChannels(CheckRun& run, const FilterChain& fc, const GraphChannels& graph);
// The DAC named as target (a safety warning without), the streams' names.
void checkStreamNames(CheckRun& run, const FilterChain& fc);

} // namespace xolr4::tool::check
