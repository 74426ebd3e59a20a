// xolr4 save: the values in force written back into the installed file,
// number for number, so that the next start of PipeWire comes up at them.

#include "AtomicFile.h"
#include "CommandLine.h"
#include "Commands.h"
#include "FileSystem.h"
#include "LiveTarget.h"
#include "MuteState.h"
#include "PluginFacts.h"
#include "SetupFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace xolr4::tool {

namespace {

// The copy of the file as it was before the last save; PipeWire reads only
// *.conf from a drop-in folder, so it is not loaded.
constexpr const char* kBackupSuffix = ".bak";
// Decimals enough to give back every value in the controls' ranges exactly
// (the smallest step there is a delay's, 2^-24 ms near 0.1 ms).
constexpr int kMaxFloatDigits = 12;

const char kSaveHelp[] =
    "usage: xolr4 save [SINK]\n"
    "\n"
    "Writes the control values in force into the installed file the set-up came\n"
    "from (one of your drop-ins), replacing only the numbers: comments and layout\n"
    "stay. The file is replaced in one step and the one before is kept as\n"
    "FILE.bak. Levels that `xolr4 mute` or `solo` silenced are saved at the value\n"
    "they had before, as `xolr4 unmute` gives them back.\n";

// The shortest fixed-point text that reads back as the same float, with
// ".0" on whole numbers as the shipped files write them.
std::string formatExact(float value) {
    char text[64];
    for (int decimals = 0; decimals <= kMaxFloatDigits; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) {
            return decimals == 0 ? std::string(text) + ".0" : std::string(text);
        }
    }
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

struct Edit {
    std::size_t offset;
    std::size_t length;
    std::string text;
};

// The indentation of the line `offset` stands on.
std::string indentOfLine(const std::string& text, std::size_t offset) {
    std::size_t start = text.rfind('\n', offset);
    start = start == std::string::npos ? 0 : start + 1;
    std::size_t end = start;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) {
        ++end;
    }
    return text.substr(start, end - start);
}

// A control the file does not name yet, added where its block ends: on a
// line of its own when the block spans lines, else inline.
Edit insertion(const std::string& text, const FileNode& node, const std::string& symbol,
               const std::string& value) {
    std::string entry = "\"" + symbol + "\" = " + value;
    bool multiline = text.find('\n', node.controlOpen) < node.controlClose;
    if (multiline && !node.controls.empty()) {
        const FileControl& last = node.controls.back();
        std::size_t after = last.offset + last.length;
        return Edit{after, 0, "\n" + indentOfLine(text, last.offset) + entry};
    }
    return Edit{node.controlClose, 0, entry + " "};
}

} // namespace

int runSave(int argc, char** argv, std::string& usage) {
    CommandLine commandLine;
    if (int status = parseOperandsOnly(argc, argv, kSaveHelp, commandLine, usage); status >= 0) {
        return status;
    }
    if (argc > 2) {
        std::fputs(kSaveHelp, stderr);
        return 2;
    }
    LiveTarget target;
    if (!connectLive(argv[0], target)) {
        return 1;
    }
    if (!pickSetup(argv[0], target, argc == 2 ? argv[1] : "")) {
        return 1;
    }
    const LiveSetup& s = *target.setup;
    std::string path = findDropInFile(s.name);
    std::string dir = userDropInDir();
    if (path.empty()) {
        std::fprintf(stderr,
                     "xolr4 %s: %s does not come from an installed drop-in (run on its own?), "
                     "so there is no file to save into; nothing was written\n",
                     argv[0], s.name.c_str());
        return 1;
    }
    if (path.compare(0, dir.size() + 1, dir + "/") != 0) {
        std::fprintf(stderr,
                     "xolr4 %s: %s comes from %s, outside your drop-in folder; install a copy "
                     "with `xolr4 install` and save into that; nothing was written\n",
                     argv[0], s.name.c_str(), path.c_str());
        return 1;
    }
    SetupFile file;
    std::string error;
    if (!readSetupFile(path, file, error)) {
        std::fprintf(stderr, "xolr4 %s: %s; nothing was written\n", argv[0], error.c_str());
        return 1;
    }
    const FileSetup* fs = file.setup(s.name);
    if (fs == nullptr) {
        std::fprintf(stderr, "xolr4 %s: %s no longer defines %s; nothing was written\n", argv[0],
                     path.c_str(), s.name.c_str());
        return 1;
    }
    MuteState muted;
    bool haveMuted = loadMuteState(s, target.client->cookie(), muted);

    std::vector<Edit> edits;
    std::vector<std::string> changed;
    for (const LiveControl& c : s.controls) {
        auto colon = c.name.rfind(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string nodeName = c.name.substr(0, colon);
        std::string symbol = c.name.substr(colon + 1);
        const FileNode* node = fs->node(nodeName);
        if (node == nullptr) {
            continue;
        }
        float value = c.value;
        if (haveMuted) {
            if (const MutedControl* m = muted.find(c.name)) {
                if (m->applied == c.value) {
                    value = m->before;
                }
            }
        }
        std::string text = formatExact(value);
        if (const FileControl* fc = node->control(symbol)) {
            if (std::strtof(fc->text.c_str(), nullptr) == value) {
                continue;
            }
            edits.push_back(Edit{fc->offset, fc->length, text});
        } else {
            bool ours =
                std::find(s.instances.begin(), s.instances.end(), nodeName) != s.instances.end();
            const ControlFact* fact = findControl(symbol);
            // A value at the plugin's default that the file leaves out is
            // what PipeWire starts it at anyway.
            if (!ours || node->controlOpen == std::string::npos ||
                (fact != nullptr && fact->defaultValue == value)) {
                continue;
            }
            edits.push_back(insertion(file.text, *node, symbol, text));
        }
        changed.push_back(c.name + " = " + text);
    }
    if (edits.empty()) {
        std::printf("xolr4 %s: %s holds the values in force already; nothing was written\n",
                    argv[0], path.c_str());
        return 0;
    }
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.offset > b.offset; });
    std::string text = file.text;
    for (const Edit& e : edits) {
        text.replace(e.offset, e.length, e.text);
    }
    if (!writeFileAtomically(path + kBackupSuffix, file.text, error)) {
        std::fprintf(stderr, "xolr4 %s: cannot keep the file before: %s; nothing was written\n",
                     argv[0], error.c_str());
        return 1;
    }
    if (!writeFileAtomically(path, text, error)) {
        std::fprintf(stderr, "xolr4 %s: %s\n", argv[0], error.c_str());
        return 1;
    }
    std::printf("xolr4 %s: wrote into %s (the file before kept as %s%s):\n", argv[0], path.c_str(),
                path.c_str(), kBackupSuffix);
    for (const std::string& line : changed) {
        std::printf("  %s\n", line.c_str());
    }
    if (haveMuted) {
        std::printf("(the levels muted by xolr4 are saved as they were before the mute)\n");
    }
    return 0;
}

} // namespace xolr4::tool
