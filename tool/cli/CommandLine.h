#pragma once

// The one command-line frame every subcommand uses: options as `--x v` or
// `--x=v`, operands, `--` ending the options, `-h`/`--help`; and one way to
// report a mistake in the command line, printed once by the caller.
//
// A word such as "-3" or "-3dB" is an operand, not an option: levels are
// negative numbers, and `set tweeter.level -3` must read as it is written.

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xolr4::tool {

struct OptionSpec {
    std::string_view name; // "--level", "-o"
    bool takesValue;
};

struct CommandLine {
    // In the order given; the name as declared, the value "" for a switch.
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> operands;
    bool help = false;
    // The subcommand's name and then each operand, as in argv.
    std::vector<char*> operandArgv;

    bool has(std::string_view name) const;
    // The last value given for name; "" when not given.
    std::string last(std::string_view name) const;
    // Every value given for name, in order.
    std::vector<std::string> all(std::string_view name) const;
};

// Parses argv[1..argc) (argv[0] is the subcommand's name). False with
// `error` set, one sentence, for an unknown option, a missing value, or a
// value given to a switch.
bool parseCommandLine(int argc, char** argv, const std::vector<OptionSpec>& specs, CommandLine& out,
                      std::string& error);

// For a command that takes operands only: -1 when it goes on, with argc
// and argv then holding its name and operands alone; otherwise the exit
// status, after printing `help` (asked for) or with the mistake in `usage`.
int parseOperandsOnly(int& argc, char**& argv, const char* help, CommandLine& line,
                      std::string& usage);

// A mistake in the command line: `usage` takes the message, and the exit
// status is 2.
int usageError(std::string& usage, std::string message);

// How the caller prints a command's mistake, once: "xolr4 CMD: MESSAGE
// (xolr4 help CMD)", one line.
void printUsageError(std::string_view command, const std::string& usage);

// "xolr4 CMD: MESSAGE" for any other error the caller reports; returns 1.
int commandError(std::string_view command, const std::string& message);

} // namespace xolr4::tool
