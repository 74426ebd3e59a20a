#pragma once

// Which PipeWire the command's checks speak of: the running daemon's
// version, from its core info, else the version of the libpipewire this
// process loaded (the one a daemon started now would be). `check
// --pipewire VERSION` overrides both.

#include "PipeWireFacts.h"

#include <string>

namespace xolr4::tool {

struct PipeWireInUse {
    pipewire::Version version;
    std::string source; // "the running daemon", "the installed libpipewire"
};

PipeWireInUse findPipeWireInUse();

} // namespace xolr4::tool
