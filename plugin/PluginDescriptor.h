#pragma once

#include <lv2/core/lv2.h>

namespace xolr4 {

// The one descriptor of the library, shared by every instance.
extern const LV2_Descriptor kDescriptor;

} // namespace xolr4
