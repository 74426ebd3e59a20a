#include "ControlPorts.h"

namespace xolr4 {

const ControlPortSpec kControlPorts[kControlCount] = {
    {3, "cutoff", 40.0f, 8000.0f, 500.0f, &CrossoverProcessor::setCutoff},
    {4, "slope", 0.0f, 1.0f, 1.0f, &CrossoverProcessor::setSlope},
    {5, "lowLevel", -60.0f, 12.0f, 0.0f, &CrossoverProcessor::setLowLevel},
    {6, "highLevel", -60.0f, 12.0f, 0.0f, &CrossoverProcessor::setHighLevel},
    {7, "lowDelay", 0.0f, 50.0f, 0.0f, &CrossoverProcessor::setLowDelay},
    {8, "highDelay", 0.0f, 50.0f, 0.0f, &CrossoverProcessor::setHighDelay},
    {9, "invertHigh", 0.0f, 1.0f, 0.0f, &CrossoverProcessor::setInvertHigh},
};

} // namespace xolr4
