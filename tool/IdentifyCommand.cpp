// Placeholder until the command is written.

#include "Commands.h"

#include <cstdio>

namespace xolr4::tool {

int runIdentify(int /*argc*/, char** argv) {
    std::fprintf(stderr, "xolr4 %s: not written yet\n", argv[0]);
    return 1;
}

} // namespace xolr4::tool
