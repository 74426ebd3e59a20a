#include "ControlPorts.h"

namespace xolr4 {

// What hosts read in bundle/xolr4.ttl (a test compares the two row by row);
// the levels and delays span what the processor maps.
const ControlPortSpec kControlPorts[kControlCount] = {
    {3, "cutoff", 40.0f, 8000.0f, CrossoverProcessor::kDefaultCutoffHz,
     &CrossoverProcessor::setCutoff},
    {4, "slope", 0.0f, 1.0f, 1.0f, &CrossoverProcessor::setSlope},
    {5, "lowLevel", kMinLevelDb, kMaxLevelDb, 0.0f, &CrossoverProcessor::setLowLevel},
    {6, "highLevel", kMinLevelDb, kMaxLevelDb, 0.0f, &CrossoverProcessor::setHighLevel},
    {7, "lowDelay", 0.0f, kMaxDelayMs, 0.0f, &CrossoverProcessor::setLowDelay},
    {8, "highDelay", 0.0f, kMaxDelayMs, 0.0f, &CrossoverProcessor::setHighDelay},
    {9, "invertHigh", 0.0f, 1.0f, 0.0f, &CrossoverProcessor::setInvertHigh},
};

} // namespace xolr4
