#include "CrossoverPlugin.h"

namespace xolr4 {

// Control ports are not dispatched yet: the processor keeps its defaults.
void CrossoverPlugin::applyAllControls() {}

void CrossoverPlugin::applyChangedControls() {}

} // namespace xolr4
