#pragma once

// A context.modules entry: its keys, the module's name, and the nofail flag
// that keeps a filter-chain that cannot load from stopping PipeWire.

#include "CheckRun.h"

namespace xolr4::tool::check {

void checkModuleEntry(CheckRun& run, const config::Value& entry);

} // namespace xolr4::tool::check
