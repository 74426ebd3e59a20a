#pragma once

// The plot `align` writes: each driver's response after the changes, the
// predicted sum before and after, and the ideal, on a log-frequency axis in
// dB. SVG, which is text and needs no library to write.

#include "Alignment.h"

#include <string>

namespace xolr4::tool::align {

std::string plotSvg(const AlignResult& result, const std::string& title);

} // namespace xolr4::tool::align
