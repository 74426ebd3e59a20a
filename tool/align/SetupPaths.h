#pragma once

// Each driver's path through a set-up's graph, from the input to its output
// channel, as the plugin's bands in closed form: which bands at which
// cutoffs and slopes, and the levels, delays and polarity on the way, with
// the values the file gives (or the plugin's defaults). The drivers are the
// ones `new` recorded in xolr4.feeds; their own controls are those of the
// feed's first source.

#include "Alignment.h"
#include "SetupFacts.h"

#include <map>
#include <string>
#include <vector>

namespace xolr4::tool {

// Control values in force ("INSTANCE:SYMBOL" to value) that differ from
// the file's, as a running set-up reports them.
using ControlValues = std::map<std::string, double>;

// False with `error` set when the set-up records no drivers, or a path
// runs through a node whose response is not a product of the plugin's
// bands (a mixer of unlike paths, another plugin).
bool traceDriverPaths(const FilterChain& chain, double rate, std::vector<align::DriverPath>& out,
                      std::string& error, const ControlValues& inForce = {});

} // namespace xolr4::tool
