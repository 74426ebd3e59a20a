// xolr4 check: every problem of set-up files, each with FILE:LINE: and what
// to write instead, before PipeWire runs them.

#include "CommandLine.h"
#include "Commands.h"
#include "Lv2Catalogue.h"
#include "SetupCheck.h"

#include <cstdio>
#include <string>
#include <vector>

namespace xolr4::tool {

namespace {

// The text is itself the printf format and has no arguments, so a percent sign added to it must be
// written twice.
void printHelp(std::FILE* to) {
    std::fprintf(
        to, "usage: xolr4 check FILE...\n\n"
            "Reads PipeWire filter-chain set-ups (written by xolr4 new or by hand) as PipeWire\n"
            "reads them, and reports every problem found, each as FILE:LINE: with what to\n"
            "write instead:\n"
            "  errors    a syntax error; an unknown module argument, graph key or node field;\n"
            "            an LV2 plugin not found where PipeWire's loader looks (LV2_PATH, or\n"
            "            ~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2); an unknown control; a value\n"
            "            out of range or not a number; a link, input or output naming a node\n"
            "            or port that does not exist; channel counts that give no whole\n"
            "            number of graph copies; positions that do not match the channel\n"
            "            count; two nodes with one name; a tweeter's crossover below the\n"
            "            recorded floor (xolr4 new --tweeter-min)\n"
            "  warnings  LR2 with invertHigh 1 (a notch at the cutoff); a mixer with a single\n"
            "            input (PipeWire 0.3 ignores its gain); no target.object; a\n"
            "            three-way's all-pass whose cutoff or slope is not its crossover's,\n"
            "            or with a level, delay or polarity of its own\n\n"
            "Exit status: 0 when no file has an error (warnings are said), 1 otherwise.\n");
}

} // namespace

// Sorts out the command line first and leaves the checking to checkFiles, whose result becomes the
// exit status unchanged. Mistakes in the command line leave through usageError instead, which is
// given the caller's usage string.
int runCheck(int argc, char** argv, std::string& usage) {
    CommandLine line;
    std::string error;
    if (!parseCommandLine(argc, argv, {}, line, error)) {
        return usageError(usage, error);
    }
    // Help is answered before the operands are counted, so asking for it without naming a file is
    // no mistake.
    if (line.help) {
        printHelp(stdout);
        return 0;
    }
    const std::vector<std::string>& files = line.operands;
    // An empty list is refused here, so that a run that checked nothing cannot pass for one that
    // found no problem.
    if (files.empty()) {
        return usageError(usage, "which files? usage: xolr4 check FILE...");
    }
    // One catalogue serves all the files, so the plugin folders, read on the first find, need not
    // be read again for each file. It is passed by pointer and lives until checkFiles returns.
    Lv2Catalogue catalogue;
    return checkFiles(files, &catalogue, stdout);
}

} // namespace xolr4::tool
