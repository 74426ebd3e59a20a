// xolr4: writes, checks, tries and installs PipeWire set-ups of the xolr4
// crossover, and tunes them while they run.

#include "CommandLine.h"
#include "Commands.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Picks the command by a table lookup: main compares the word from the command line with the name
// in each row and calls that row's run, whose result becomes the exit status. printUsage lists the
// same rows, so a new row is both listed and dispatched. A command reports a mistake in its
// arguments by filling usage, which main prints once run has returned.
struct Subcommand {
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv, std::string& usage);
};

using namespace xolr4::tool;

// Rows are listed in this order, and the first matching name wins, so names must stay unique.
// Names over 10 characters would push their summary out of its column.
constexpr Subcommand kSubcommands[] = {
    {"new", "write a filter-chain set-up for a layout and a speaker", runNew},
    {"check", "report every problem of a set-up file, with its line", runCheck},
    {"try", "run a set-up in a private PipeWire and measure every output", runTry},
    {"install", "check a set-up, put it in place and restart PipeWire", runInstall},
    {"uninstall", "take an installed set-up out again", runUninstall},
    {"status", "show the running set-ups and their controls", runStatus},
    {"set", "change controls of a running set-up", runSet},
    {"mute", "silence one driver of a running set-up", runMute},
    {"solo", "silence every driver but one", runSolo},
    {"unmute", "give back the levels in force before mute or solo", runUnmute},
    {"save", "write the values in force back into the installed file", runSave},
    {"identify", "send a quiet burst to each output channel in turn", runIdentify},
    {"align", "delays, levels and polarity from measured impulse responses", runAlign},
    {"serve", "serve a page for tuning the running set-ups in a browser", runServe},
};

void printUsage(std::FILE* to) {
    std::fprintf(to, "usage: xolr4 COMMAND [ARGS...]\n\ncommands:\n");
    for (const Subcommand& c : kSubcommands) {
        std::fprintf(to, "  %-10s %s\n", c.name, c.summary);
    }
    std::fprintf(to, "\n'xolr4 help COMMAND' (or 'xolr4 COMMAND --help') tells more of each.\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    const bool help = std::strcmp(argv[1], "help") == 0;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        (help && argc == 2)) {
        printUsage(stdout);
        return 0;
    }
    // With 'help', argc is at least 3 from here on, since a bare 'help' has returned above; that
    // makes argv[2] valid below.
    if (help && argc > 3) {
        std::fprintf(stderr, "xolr4 help: one command at a time\n");
        return 2;
    }
    const char* name = help ? argv[2] : argv[1];
    for (const Subcommand& c : kSubcommands) {
        if (std::strcmp(name, c.name) == 0) {
            if (help) {
                // `xolr4 help CMD` is `xolr4 CMD --help`, printed by the command itself.
                char helpWord[] = "--help";
                // The array copy of "--help" is needed because argv elements are char*, which
                // can't point to a string literal. The count of 2 leaves out the closing nullptr,
                // as in main's own argv.
                char* helpArgv[] = {argv[2], helpWord, nullptr};
                std::string usage;
                return c.run(2, helpArgv, usage);
            }
            // A mistake in the command line is printed here, once, in one format.
            std::string usage;
            // Shifts the arguments by one: for 'xolr4 mute a b', argc 4 becomes 3 and argv[0] is
            // "mute".
            const int status = c.run(argc - 1, argv + 1, usage);
            if (!usage.empty()) {
                printUsageError(c.name, usage);
            }
            return status;
        }
    }
    // Also reached by 'help' with an unknown word, where name is argv[2].
    std::fprintf(stderr, "xolr4: unknown command '%s'\n", name);
    printUsage(stderr);
    return 2;
}
