#pragma once

// A three-way's all-pass (SetupFacts.h, allPassCrossoverByName) keeps the
// cutoff and slope of its crossover and no level, delay or polarity of its
// own, so that the woofer's band sums flat with the bands above.

#include "CheckRun.h"
#include "SetupFacts.h"

namespace xolr4::tool::check {

void checkAllPasses(CheckRun& run, const FilterChain& fc);

} // namespace xolr4::tool::check
