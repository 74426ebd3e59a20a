/*
 * Keeps a sink's muted levels in a small text file and reads them back. storeMuteState writes a
 * header, the sink, cookie and serial, then one line for each control; loadMuteState reads the
 * lines by keyword and accepts them only if sink, cookie and serial match the running set-up. The
 * two functions must therefore change together. A state without controls is stored as no file at
 * all.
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

// A file whose first line differs from this counts as no mute state, and is not reported as stale.
constexpr const char* kHeader = "xolr4 mute state 1";

// Floats written so that they read back to the same bits.
std::string exact(float v) {
    // Nine significant digits are enough to tell any two finite floats apart.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

} // namespace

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
    // Parsing fills a local state, so out stays as it was whenever the function returns false.
    MuteState state;
    std::string sink;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "sink") {
            // The name runs to the end of the line because it may contain spaces.
            std::getline(words >> std::ws, sink);
        } else if (key == "cookie") {
            words >> state.cookie;
        } else if (key == "serial") {
            words >> state.serial;
        } else if (key == "level") {
            MutedControl m;
            std::string before;
            std::string applied;
            // The levels are read as words and converted by strtof, which also accepts "inf", as
            // snprintf may write it; stream extraction into a float does not.
            words >> m.control >> before >> applied;
            m.before = std::strtof(before.c_str(), nullptr);
            m.applied = std::strtof(applied.c_str(), nullptr);
            if (!m.control.empty()) {
                state.controls.push_back(m);
            }
        }
    }
    // The name is compared too, since stateFileName replaces characters with '_' and two sinks can
    // end up with one file name.
    if (sink != setup.name || state.cookie != cookie || state.serial != setup.serial) {
        if (stale != nullptr) {
            *stale = true;
        }
        return false;
    }
    out = state;
    return true;
}

bool storeMuteState(const LiveSetup& setup, const MuteState& state, std::string& error) {
    std::string path = muteStatePath(setup.name);
    if (state.controls.empty()) {
        // A file already gone is the result wanted, so ENOENT counts as success.
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    std::ostringstream text;
    text << kHeader << "\n";
    text << "sink " << setup.name << "\n";
    // Cookie and serial come from state, not from setup; the caller must have filled them in, or
    // the next load finds the file stale.
    text << "cookie " << state.cookie << "\n";
    text << "serial " << state.serial << "\n";
    for (const MutedControl& m : state.controls) {
        text << "level " << m.control << " " << exact(m.before) << " " << exact(m.applied) << "\n";
    }
    if (!makeDirectories(path.substr(0, path.rfind('/')), error)) {
        return false;
    }
    WrittenFile written;
    return writeFileAtomically(path, text.str(), ExistingFile::Replace, written, error);
}

} // namespace xolr4::tool
