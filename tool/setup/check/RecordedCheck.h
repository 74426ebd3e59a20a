#pragma once

// What `xolr4 new` recorded in capture.props (RecordedProperties.h): the
// tweeter's floor as a number, xolr4.feeds as it is written and matching
// the graph and the output channels, and no crossover feeding a tweeter
// below its floor.

#include "CheckRun.h"
#include "SetupFacts.h"

namespace xolr4::tool::check {

void checkRecorded(CheckRun& run, const FilterChain& fc);

} // namespace xolr4::tool::check
