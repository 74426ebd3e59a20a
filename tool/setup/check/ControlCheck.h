#pragma once

// A node's control block: every key a control the node has, every value a
// number within its range (switches 0 or 1), each port set once, and the
// plugin's LR2 slope with the inversion it carries already; a mixer's gains
// as the PipeWire in use applies them.

#include "NodePorts.h"

#include <string_view>

namespace xolr4::tool::check {

void checkControls(CheckRun& run, const CheckedChain& chain, const GraphNode& n,
                   const NodePorts& p);
void checkControlsNameOnePortOnce(CheckRun& run, const GraphNode& n, const NodePorts& p);
// fed: the mixer's inputs that a link or a graph input feeds.
void checkMixerGains(CheckRun& run, const GraphNode& n, const NodePorts& p,
                     const std::vector<std::size_t>& fed);

// A control's number as written, else fallback.
double controlNumber(const GraphNode& n, std::string_view symbol, double fallback);

} // namespace xolr4::tool::check
