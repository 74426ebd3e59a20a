#pragma once

// The graph's nodes: each node's fields, type, plugin or built-in label and
// controls, and one name per node.

#include "NodePorts.h"

namespace xolr4::tool::check {

void checkNodes(CheckRun& run, const CheckedChain& chain);

} // namespace xolr4::tool::check
