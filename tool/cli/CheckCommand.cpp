// xolr4 check: every problem of set-up files, each with FILE:LINE: and what
// to write instead, before PipeWire runs them.

#include "CommandLine.h"
#include "Commands.h"
#include "DacGuard.h"
#include "Lv2Catalogue.h"
#include "Messages.h"
#include "PipeWireInUse.h"
#include "SetupCheck.h"
#include "SetupFile.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace xolr4::tool {

namespace {

// The text itself is the format string, so a percent sign added to it has to be doubled.
void printHelp(std::FILE* to) {
    std::fprintf(
        to, "usage: xolr4 check [--allow-other] FILE... [--pipewire VERSION]\n\n"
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
            "            anything that is not the set-up's own filter-chain: context.exec,\n"
            "            context.objects, context.spa-libs, context.properties, any other\n"
            "            module, a LADSPA node (each runs or loads code at every start)\n"
            "  warnings  LR2 with invertHigh 1 (a notch at the cutoff); a mixer with a single\n"
            "            input (PipeWire before 1.4 ignores its gain); a value out of range\n"
            "            (from 1.6, which clamps it); a three-way's all-pass whose cutoff or\n"
            "            slope is not its crossover's, or with a level, delay or polarity of\n"
            "            its own\n"
            "  safety    no target.object: the DAC cannot be guarded (xolr4 install)\n\n"
            "What PipeWire reads, accepts and clamps differs between releases. The files are\n"
            "checked against the running PipeWire's version, else the installed\n"
            "libpipewire's; --pipewire VERSION (e.g. 0.3.65, 1.4.2, 1.6) names another.\n"
            "On an installed file it also says whether its DAC is guarded, and what that\n"
            "means while the file's crossover cannot run.\n\n"
            "  --allow-other  reports what is not the set-up's filter-chain as warnings\n"
            "                 instead (install takes it too; try never runs such a file)\n\n"
            "Exit status: 0 when no file has an error (warnings are said), 1 otherwise.\n");
}

// For a file among the user's drop-ins: whether `install` guarded its DAC,
// and, when the file has errors, that the DAC is silent until they are mended.
void printGuardOfInstalled(const std::string& file, bool failed) {
    // Both paths are resolved before they are compared, so a relative name or a symbolic link to a
    // drop-in is recognised as well. If either cannot be resolved there is nothing to say, and the
    // check's result is not affected.
    char dir[PATH_MAX];
    char where[PATH_MAX];
    if (::realpath(userDropInDir().c_str(), dir) == nullptr ||
        ::realpath(file.c_str(), where) == nullptr) {
        return;
    }
    std::string path = where;
    // The closing slash keeps a neighbour whose name merely begins alike from matching: a folder
    // conf.d must not claim a file in conf.d2.
    std::string folder = std::string(dir) + "/";
    std::string name = path.substr(path.rfind('/') + 1);
    if (path.compare(0, folder.size(), folder) != 0 || name.size() <= 5 ||
        name.find('/') != std::string::npos) {
        return;
    }
    // The set-up's name is the file name without its last five characters, so room.conf gives
    // room; the size test above makes sure that something is left.
    std::string setup = name.substr(0, name.size() - 5);
    // The loop goes on after a match, so a set-up with more than one guard gets a line for each.
    for (const DacGuard& g : installedGuards()) {
        if (g.setup != setup) {
            continue;
        }
        std::printf("%s: DAC guard on: nothing but this set-up's stream plays into %s",
                    file.c_str(), g.dac.c_str());
        if (failed) {
            std::printf("; while the errors above keep its crossover from running, %s stays "
                        "silent. Mend them and restart PipeWire, or `xolr4 uninstall %s` (full "
                        "range then reaches every driver: disconnect the tweeters first)",
                        g.dac.c_str(), setup.c_str());
        }
        std::printf("\n");
    }
}

} // namespace

int runCheck(int argc, char** argv, std::string& usage) {
    CommandLine line;
    if (!parseCommandLine(argc, argv, {{"--pipewire", true}, {"--allow-other", false}}, line,
                          usage)) {
        return 2;
    }
    if (line.help) {
        printHelp(stdout);
        return 0;
    }
    // Stays empty until --pipewire or, failing that, the search below supplies a version; the
    // facts every file is checked against depend on it.
    std::optional<pipewire::Version> version;
    if (line.has("--pipewire")) {
        const std::string text = line.last("--pipewire");
        version = pipewire::parseVersion(text);
        // A version that cannot be parsed is a mistake in the command line. Falling back to the
        // one found on the machine would check the files against other rules than the user asked
        // for.
        if (!version) {
            return usageError(usage,
                              "--pipewire takes a version such as 1.4.2, not '" + text + "'");
        }
    }
    const std::vector<std::string>& files = line.operands;
    if (files.empty()) {
        return usageError(usage, "which files? usage: xolr4 check FILE...");
    }
    CheckOptions options;
    options.allowOther = line.has("--allow-other");
    // The PipeWire on this machine is looked up only when no version was named, so its release has
    // no say in a check made for another.
    if (!version) {
        version = findPipeWireInUse().version;
    }
    // One catalogue serves all the files, and its notes are fetched after the check that uses it.
    Lv2Catalogue catalogue;
    // One status for all files together, 0 when none has an error. The problems themselves go to
    // stdout as they are checked.
    int status = checkFiles(files, &catalogue, pipewire::factsFor(*version), stdout, options);
    // Notes are passed on as messages and leave the exit status as it is.
    for (const std::string& note : catalogue.notes()) {
        complain(argv[0], "%s", note.c_str());
    }
    // Comes after the check, because the guard's text speaks of "the errors above". It adds
    // information only: the status returned is still the one from checkFiles.
    for (const std::string& file : files) {
        printGuardOfInstalled(file, status != 0);
    }
    return status;
}

} // namespace xolr4::tool
