/*
 * Keeps one small text record per sink: a header line, then lines that each open with a keyword
 * and carry its values. Loading fills a fresh state and hands it over only if sink name, cookie
 * and serial all match the running set-up; storing writes the same keywords back. A process id
 * paired with a start time tells whether the command behind unfinished changes still runs.
 */
#include "MuteState.h"

#include "AtomicFile.h"
#include "FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace xolr4::tool {

namespace {

// Compared whole on load: a file that opens with another line counts as no record, and is not
// reported as stale.
constexpr const char* kHeader = "xolr4 mute state 1";

// Floats written so that they read back to the same bits.
std::string exact(float v) {
    // Nine significant digits tell any two floats apart: 0.1f becomes 0.100000001. The longest
    // result, with sign, point and exponent, stays well under 32 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

constexpr const char* kUnfinishedWord = "unfinished";

// When a process started, in clock ticks since boot (field 22 of its stat
// line); 0 when it is gone. With the process id it names one process: an id
// is reused, the pair is not.
unsigned long long processStart(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return 0;
    }
    // The name (field 2) is in parentheses and may hold spaces.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string field;
    // What follows the last ')' starts at field 3, so 19 words are dropped (3 to 21) and the next
    // one read is field 22.
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long start = 0;
    fields >> start;
    return start;
}

} // namespace

// Any command but "set" counts, and so does an empty name.
bool MutedControl::temporary() const {
    return by != "set";
}

// The first unfinished control answers for all, as the record has room for one process only.
std::string MuteState::unfinishedCommand() const {
    for (const MutedControl& m : controls) {
        if (m.unfinished) {
            return m.by;
        }
    }
    return {};
}

bool MuteState::unfinishedRunning() const {
    if (pid <= 0 || unfinishedCommand().empty()) {
        return false;
    }
    // A start of 0 was never known. Without this test it would equal the 0 that processStart gives
    // for a process that is gone, which would then pass for running.
    return pidStart != 0 && processStart(pid) == pidStart;
}

// Call it before storeMuteState, which writes the pair only when a control is unfinished.
void MuteState::madeByThisProcess() {
    pid = static_cast<long>(getpid());
    pidStart = processStart(pid);
}

float userValue(const MuteState& state, const std::string& control, float live) {
    const MutedControl* m = state.find(control);
    // Exact equality works because the stored text reads back to the same float. With before -3
    // and applied -60, a live -60 gives -3, but a live -10 was set since and stays -10.
    return m != nullptr && m->temporary() && m->applied == live ? m->before : live;
}

const MutedControl* MuteState::find(const std::string& control) const {
    for (const MutedControl& m : controls) {
        if (m.control == control) {
            return &m;
        }
    }
    return nullptr;
}

std::string muteStatePath(const std::string& sinkName) {
    return userStateDir() + "/xolr4/muted/" + stateFileName(sinkName);
}

bool loadMuteState(const LiveSetup& setup, uint32_t cookie, MuteState& out, bool* stale) {
    if (stale != nullptr) {
        *stale = false;
    }
    std::ifstream in(muteStatePath(setup.name));
    if (!in) {
        return false;
    }
    std::string line;
    if (!std::getline(in, line) || line != kHeader) {
        return false;
    }
    MuteState state;
    std::string sink;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "sink") {
            // The name runs to the end of the line, so it may hold spaces.
            std::getline(words >> std::ws, sink);
        } else if (key == "cookie") {
            words >> state.cookie;
        } else if (key == "serial") {
            words >> state.serial;
        } else if (key == "pid") {
            words >> state.pid >> state.pidStart;
        } else if (key == "level") {
            MutedControl m;
            std::string before;
            std::string applied;
            std::string flag;
            words >> m.control >> before >> applied >> m.by >> flag;
            // strtof also reads the "inf" and "nan" that printf writes for such values, which
            // stream extraction into a float may refuse.
            m.before = std::strtof(before.c_str(), nullptr);
            m.applied = std::strtof(applied.c_str(), nullptr);
            // A line without a command is taken for a mute, so its value counts as temporary.
            if (m.by.empty()) {
                m.by = "mute";
            }
            m.unfinished = flag == kUnfinishedWord;
            if (!m.control.empty()) {
                state.controls.push_back(m);
            }
        }
    }
    if (sink != setup.name || state.cookie != cookie || state.serial != setup.serial) {
        if (stale != nullptr) {
            *stale = true;
        }
        return false;
    }
    // Assigned only here, so the caller's state is untouched whenever false is returned.
    out = state;
    return true;
}

bool storeMuteState(const LiveSetup& setup, const MuteState& state, std::string& error) {
    std::string path = muteStatePath(setup.name);
    if (state.controls.empty()) {
        // A file that is already absent is the wanted result, so clearing twice succeeds.
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    std::ostringstream text;
    text << kHeader << "\n";
    text << "sink " << setup.name << "\n";
    text << "cookie " << state.cookie << "\n";
    text << "serial " << state.serial << "\n";
    // Without this line both numbers load as 0, which unfinishedRunning takes for not running.
    if (!state.unfinishedCommand().empty()) {
        text << "pid " << state.pid << " " << state.pidStart << "\n";
    }
    for (const MutedControl& m : state.controls) {
        // Gives, for example, "level xo:highLevel -3 -60 identify unfinished". Fields are split at
        // spaces on load, so a control name must hold none.
        text << "level " << m.control << " " << exact(m.before) << " " << exact(m.applied) << " "
             << (m.by.empty() ? "mute" : m.by)
             << (m.unfinished ? std::string(" ") + kUnfinishedWord : std::string()) << "\n";
    }
    if (!makeDirectories(path.substr(0, path.rfind('/')), error)) {
        return false;
    }
    WrittenFile written;
    return writeFileAtomically(path, text.str(), ExistingFile::Replace, written, error);
}

} // namespace xolr4::tool
