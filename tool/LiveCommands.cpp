// Placeholder until the command is written.

#include "Commands.h"

#include <cstdio>

namespace xolr4::tool {

// The message takes the subcommand's name from argv[0], and the arguments after it are not looked
// at. Status 1 reports a failure; 2 would blame the command line.
int runStatus(int /*argc*/, char** argv) {
    std::fprintf(stderr, "xolr4 %s: not written yet\n", argv[0]);
    return 1;
}

int runSet(int /*argc*/, char** argv) {
    std::fprintf(stderr, "xolr4 %s: not written yet\n", argv[0]);
    return 1;
}

int runMute(int /*argc*/, char** argv) {
    std::fprintf(stderr, "xolr4 %s: not written yet\n", argv[0]);
    return 1;
}

int runSolo(int /*argc*/, char** argv) {
    std::fprintf(stderr, "xolr4 %s: not written yet\n", argv[0]);
    return 1;
}

int runUnmute(int /*argc*/, char** argv) {
    std::fprintf(stderr, "xolr4 %s: not written yet\n", argv[0]);
    return 1;
}

// Nothing is saved here, and the nonzero status keeps a script from taking the values for stored.
int runSave(int /*argc*/, char** argv) {
    std::fprintf(stderr, "xolr4 %s: not written yet\n", argv[0]);
    return 1;
}

int runIdentify(int /*argc*/, char** argv) {
    std::fprintf(stderr, "xolr4 %s: not written yet\n", argv[0]);
    return 1;
}

} // namespace xolr4::tool
