/*
 * Sorts a subcommand's words in one left-to-right pass into options, operands and a help flag,
 * which the command then looks up by name or walks in order. Parsing stops at the first mistake
 * and leaves what was already read in the result. Options and operands are appended, so a parse
 * needs a fresh CommandLine. operandArgv borrows the caller's argv pointers, which must outlive
 * it.
 */
#include "CommandLine.h"
#include "Messages.h"

#include <cctype>

namespace xolr4::tool {

namespace {

// "-3", "-3dB", "-.5": a negative number is a value, never an option.
bool isNegativeNumber(std::string_view word) {
    // Only the second character is tested, so "-3x" passes too; the cast keeps isdigit defined for
    // bytes above 127.
    return word.size() > 1 && word[0] == '-' &&
           (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

const OptionSpec* findSpec(const std::vector<OptionSpec>& specs, std::string_view name) {
    for (const OptionSpec& s : specs) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

} // namespace

bool CommandLine::has(std::string_view name) const {
    for (const auto& [n, v] : options) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

// An option given as `--x=` also yields "", so only has() tells it from one not given.
std::string CommandLine::last(std::string_view name) const {
    std::string value;
    for (const auto& [n, v] : options) {
        if (n == name) {
            value = v;
        }
    }
    return value;
}

std::vector<std::string> CommandLine::all(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : options) {
        if (n == name) {
            values.push_back(v);
        }
    }
    return values;
}

bool parseCommandLine(int argc, char** argv, const std::vector<OptionSpec>& specs, CommandLine& out,
                      std::string& error) {
    bool optionsDone = false;
    out.operandArgv.assign(1, argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // A lone "-" and an empty word are operands; after `--`, so is "--help".
        if (optionsDone || word.size() < 2 || word[0] != '-' || isNegativeNumber(word)) {
            out.operands.push_back(word);
            out.operandArgv.push_back(argv[i]);
            continue;
        }
        if (word == "--") {
            optionsDone = true;
            continue;
        }
        // Parsing goes on, so an unknown option after --help still fails.
        if (word == "--help" || word == "-h") {
            out.help = true;
            continue;
        }
        // "--level=-3" splits into "--level" and "-3"; without a split, npos makes substr take the
        // whole word, so "-o=x" is looked up entire.
        const std::size_t eq = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
        const std::string name = word.substr(0, eq);
        const OptionSpec* spec = findSpec(specs, name);
        if (spec == nullptr) {
            error = "unknown option '" + name + "'";
            return false;
        }
        if (!spec->takesValue) {
            if (eq != std::string::npos) {
                error = name + " takes no value";
                return false;
            }
            out.options.emplace_back(name, std::string());
            continue;
        }
        if (eq != std::string::npos) {
            out.options.emplace_back(name, word.substr(eq + 1));
        } else if (i + 1 < argc) {
            // The next word is taken whatever it looks like, even "--help", and skipped as an
            // operand.
            out.options.emplace_back(name, argv[++i]);
        } else {
            error = name + " needs a value";
            return false;
        }
    }
    return true;
}

int parseOperandsOnly(int& argc, char**& argv, const char* help, CommandLine& line,
                      std::string& usage) {
    if (!parseCommandLine(argc, argv, {}, line, usage)) {
        return 2;
    }
    if (line.help) {
        std::fputs(help, stdout);
        return 0;
    }
    argc = static_cast<int>(line.operandArgv.size());
    // Added after argc is counted, so argv[argc] is null; data() comes last because this push may
    // reallocate. argv then points into `line`, which must outlive its use.
    line.operandArgv.push_back(nullptr);
    argv = line.operandArgv.data();
    return -1;
}

int usageError(std::string& usage, std::string message) {
    usage = std::move(message);
    return 2;
}

void printUsageError(std::string_view command, const std::string& usage) {
    // A string_view may lack the terminating null that %s needs.
    const std::string cmd(command);
    complain(cmd.c_str(), "%s (xolr4 help %s)", usage.c_str(), cmd.c_str());
}

int commandError(std::string_view command, const std::string& message) {
    complain(std::string(command).c_str(), "%s", message.c_str());
    return 1;
}

} // namespace xolr4::tool
