#pragma once

// One filter-chain module, validator by validator: its args and graph, the
// nodes and their controls, the links and the graph's ports, the streams,
// what `new` recorded, a three-way's all-passes. Each adds what it finds and
// the next goes on, so every problem of the chain is said at once.

#include "CheckRun.h"
#include "SetupFacts.h"

namespace xolr4::tool::check {

void checkFilterChain(CheckRun& run, const FilterChain& fc);

} // namespace xolr4::tool::check
