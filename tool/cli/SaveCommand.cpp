// xolr4 save: the values in force written back into the installed file,
// number for number, so that the next start of PipeWire comes up at them.

#include "AtomicFile.h"
#include "CommandLine.h"
#include "Commands.h"
#include "ConfigReader.h"
#include "FileSystem.h"
#include "LiveTarget.h"
#include "Messages.h"
#include "MuteState.h"
#include "PluginFacts.h"
#include "SetupFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace xolr4::tool {

namespace {

constexpr const char* kFilterChainModule = "libpipewire-module-filter-chain";
constexpr const char* kRecordHeader = "xolr4 save record 1";
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

const char kSaveHelp[] =
    "usage: xolr4 save [--force] [SINK]\n"
    "\n"
    "Writes the control values in force into the installed file the set-up came\n"
    "from (one of your drop-ins), replacing only the numbers: comments and layout\n"
    "stay. The file is replaced in one step, keeping its mode and owner, and the\n"
    "one before is kept as FILE.~N~ (N one above any kept before, so FILE.~1~ is\n"
    "the first original). A drop-in that is a symbolic link is written through:\n"
    "the file it points to gets the values, the link stays. Levels that\n"
    "`xolr4 mute` or `solo` silenced, or that an `identify` running or stopped\n"
    "before it finished left silent, are saved at the value they had before, as\n"
    "`xolr4 unmute` gives them back; the message names them.\n"
    "\n"
    "A file edited since PipeWire loaded it is left alone, since saving would\n"
    "write over the edit (restart PipeWire to load it), and so is a read-only one:\n"
    "  --force   save into it all the same (the file before kept as FILE.~N~)\n";

// Whether two values are what PipeWire would see alike: the same keys,
// words and members in the same order, whatever the comments and layout
// around them; quotes are optional around a word, as PipeWire reads one.
bool sameTree(const config::Value& a, const config::Value& b) {
    if (a.key != b.key) {
        return false;
    }
    if (a.isScalar() || b.isScalar()) {
        return a.isScalar() && b.isScalar() && a.text == b.text;
    }
    if (a.kind != b.kind || a.children.size() != b.children.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        if (!sameTree(a.children[i], b.children[i])) {
            return false;
        }
    }
    return true;
}

// An args block read as PipeWire reads it: nullopt when it does not parse.
std::optional<config::Value> argsTree(const std::string& args) {
    config::Document doc = config::parseConfig(args);
    if (!doc.ok()) {
        return std::nullopt;
    }
    return doc.root;
}

std::string captureNameOf(const config::Value& args) {
    const config::Value* capture = args.find("capture.props");
    const config::Value* name = capture != nullptr ? capture->find("node.name") : nullptr;
    return name != nullptr && name->isScalar() ? name->text : std::string();
}

// What the last save wrote into a file, while this run of PipeWire lasts:
// the file then differs from what PipeWire loaded by the save's own numbers.
std::string recordPath(const std::string& sinkName) {
    return userStateDir() + "/xolr4/saved/" + stateFileName(sinkName);
}

struct SaveRecord {
    uint32_t cookie = 0;
    std::string path;
    std::string args;
};

bool loadRecord(const std::string& sinkName, SaveRecord& out) {
    std::ifstream in(recordPath(sinkName));
    std::string header;
    std::string cookie;
    if (!std::getline(in, header) || header != kRecordHeader || !std::getline(in, cookie) ||
        !std::getline(in, out.path)) {
        return false;
    }
    out.cookie = static_cast<uint32_t>(std::strtoul(cookie.c_str(), nullptr, 10));
    std::ostringstream rest;
    rest << in.rdbuf();
    out.args = rest.str();
    return true;
}

void storeRecord(const std::string& sinkName, const SaveRecord& record) {
    const std::string path = recordPath(sinkName);
    std::string error;
    if (!makeDirectories(path.substr(0, path.rfind('/')), error)) {
        return;
    }
    WrittenFile written;
    // Without the record the next save asks for --force: nothing is lost.
    writeFileAtomically(path,
                        std::string(kRecordHeader) + "\n" + std::to_string(record.cookie) + "\n" +
                            record.path + "\n" + record.args,
                        ExistingFile::Replace, written, error);
}

// Whether the set-up's text in the file is what PipeWire runs: what it
// loaded, or what the last save in this run of it wrote. A daemon that
// shows no module of this set-up leaves nothing to compare with.
bool editedSinceLoaded(UserGraph& client, const std::string& sinkName, const std::string& path,
                       const std::string& fileArgs) {
    std::optional<config::Value> now = argsTree(fileArgs);
    if (!now) {
        return true;
    }
    bool found = false;
    for (const std::string& args : client.moduleArgs(kFilterChainModule)) {
        std::optional<config::Value> loaded = argsTree(args);
        if (loaded && captureNameOf(*loaded) == sinkName) {
            found = true;
            if (sameTree(*loaded, *now)) {
                return false;
            }
        }
    }
    if (!found) {
        return false;
    }
    SaveRecord record;
    if (loadRecord(sinkName, record) && record.cookie == client.cookie() && record.path == path) {
        std::optional<config::Value> saved = argsTree(record.args);
        return !(saved && sameTree(*saved, *now));
    }
    return true;
}

// The installed drop-in the set-up came from, which save writes into.
bool findInstalledFile(const char* command, const LiveSetup& s, std::string& path) {
    path = findDropInFile(s.name);
    std::string dir = userDropInDir();
    if (path.empty()) {
        complain(command,
                 "%s does not come from an installed drop-in (run on its own?), "
                 "so there is no file to save into; nothing was written",
                 s.name.c_str());
        return false;
    }
    if (path.compare(0, dir.size() + 1, dir + "/") != 0) {
        complain(command,
                 "%s comes from %s, outside your drop-in folder; install a copy "
                 "with `xolr4 install` and save into that; nothing was written",
                 s.name.c_str(), path.c_str());
        return false;
    }
    return true;
}

// The file read, and the set-up in it; nullptr when either fails, said.
const FileSetup* readInstalledFile(const char* command, const LiveSetup& s, const std::string& path,
                                   SetupFile& file) {
    removeStaleTemporariesBeside(path);
    std::string error;
    if (!readSetupFile(path, file, error)) {
        complain(command, "%s; nothing was written", error.c_str());
        return nullptr;
    }
    const FileSetup* fs = file.setup(s.name);
    if (fs == nullptr) {
        complain(command, "%s no longer defines %s; nothing was written", path.c_str(),
                 s.name.c_str());
    }
    return fs;
}

// The values to save: those in force, or the user's where a mute or a
// burst's silence stands in for them only for a while.
struct SavedValues {
    std::vector<ControlSetting> settings;
    std::vector<std::string> standIns; // "NAME (VALUE in force, by xolr4 CMD)"
};

SavedValues valuesToSave(const LiveSetup& s, const FileSetup& fs, const MuteState* muted) {
    SavedValues values;
    for (const LiveControl& c : s.controls) {
        auto colon = c.name.rfind(':');
        if (colon == std::string::npos || fs.node(c.name.substr(0, colon)) == nullptr) {
            continue;
        }
        // A mute or a burst's silence stands in for the user's value only
        // for a while: the file gets the value it stands in for.
        float value = muted != nullptr ? userValue(*muted, c.name, c.value) : c.value;
        if (value != c.value) {
            const MutedControl* m = muted->find(c.name);
            values.standIns.push_back(c.name + " (" + formatExact(c.value) +
                                      " in force, by xolr4 " + m->by + ")");
        }
        values.settings.push_back(ControlSetting{c.name, value});
    }
    return values;
}

// A file edited since PipeWire loaded it, or made read-only, is left as it
// is unless --force.
bool mayWriteInto(const char* command, UserGraph& client, const LiveSetup& s,
                  const std::string& path, const std::string& fileArgs, bool force) {
    const bool edited = editedSinceLoaded(client, s.name, path, fileArgs);
    if (edited && !force) {
        complain(command,
                 "%s was edited since PipeWire loaded it (its set-up %s is no "
                 "longer what PipeWire runs), and saving would write the values in force "
                 "over that edit; restart PipeWire to load the file as it is, or `xolr4 save "
                 "--force` writes them all the same and keeps the file as FILE.~N~; nothing "
                 "was written",
                 path.c_str(), s.name.c_str());
        return false;
    }
    // A file without write permission was made so to keep it as it is.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & kWriteBits) == 0 && !force) {
        complain(command,
                 "%s is read-only; `xolr4 save --force` writes into it all the same "
                 "(keeping its mode, and the file before as FILE.~N~); nothing was written",
                 path.c_str());
        return false;
    }
    return true;
}

std::string listOf(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) {
        list += (list.empty() ? "" : ", ") + n;
    }
    return list;
}

// The new text written whole, what it wrote recorded for the next save,
// and each change said.
int writeSaved(const char* command, const LiveTarget& target, const std::string& path,
               const FileSetup& fs, const SetupEdits& edits, const SavedValues& values) {
    const LiveSetup& s = *target.setup;
    const std::string& text = edits.text;
    const std::size_t argsLength = edits.argsLength;
    WrittenFile written;
    std::string error;
    if (!writeFileAtomically(path, text, ExistingFile::KeepBackup, written, error)) {
        complain(command, "%s", error.c_str());
        return 1;
    }
    storeRecord(s.name,
                SaveRecord{target.client->cookie(), path, text.substr(fs.argsOffset, argsLength)});
    std::printf(
        "xolr4 %s: wrote into %s%s (the file before kept as %s):\n", command, written.path.c_str(),
        written.path == path ? "" : (" through the link " + path).c_str(), written.backup.c_str());
    for (const std::string& line : edits.changed) {
        std::printf("  %s\n", line.c_str());
    }
    if (!values.standIns.empty()) {
        std::printf("(the levels muted by xolr4 are saved as they were before the mute: %s; "
                    "`xolr4 unmute %s` gives them back live)\n",
                    listOf(values.standIns).c_str(), s.name.c_str());
    }
    return 0;
}

} // namespace

int runSave(int argc, char** argv, std::string& usage) {
    CommandLine commandLine;
    if (!parseCommandLine(argc, argv, {{"--force", false}}, commandLine, usage)) {
        return 2;
    }
    if (commandLine.help) {
        std::fputs(kSaveHelp, stdout);
        return 0;
    }
    if (commandLine.operands.size() > 1) {
        std::fputs(kSaveHelp, stderr);
        return 2;
    }
    const bool force = commandLine.has("--force");
    const std::string sink = commandLine.operands.empty() ? "" : commandLine.operands.front();
    LiveTarget target;
    if (!connectLive(argv[0], target)) {
        return 1;
    }
    if (!pickSetup(argv[0], target, sink)) {
        return 1;
    }
    const LiveSetup& s = *target.setup;
    std::string path;
    if (!findInstalledFile(argv[0], s, path)) {
        return 1;
    }
    SetupFile file;
    const FileSetup* fs = readInstalledFile(argv[0], s, path, file);
    if (fs == nullptr) {
        return 1;
    }
    MuteState muted;
    const bool haveMuted = loadMuteState(s, target.client->cookie(), muted);
    const SavedValues values = valuesToSave(s, *fs, haveMuted ? &muted : nullptr);
    const SetupEdits edits = controlEdits(file, *fs, values.settings, s.instances);
    if (edits.changed.empty()) {
        if (values.standIns.empty()) {
            std::printf("xolr4 %s: %s holds the values in force already; nothing was written\n",
                        argv[0], path.c_str());
        } else {
            std::printf("xolr4 %s: %s holds your values already (%s stand in for them only for "
                        "a while: not saved); nothing was written\n",
                        argv[0], path.c_str(), listOf(values.standIns).c_str());
        }
        return 0;
    }
    const std::string fileArgs = file.text.substr(fs->argsOffset, fs->argsLength);
    if (!mayWriteInto(argv[0], *target.client, s, path, fileArgs, force)) {
        return 1;
    }
    return writeSaved(argv[0], target, path, *fs, edits, values);
}

} // namespace xolr4::tool
