#pragma once

// The guard that makes an installed set-up's DAC its own: while it is in
// place, WirePlumber's linking policy links nothing into the DAC but the
// set-up's output stream, whether the crossover runs or not. `install`
// writes it into the user's WirePlumber configuration, `uninstall` takes it
// out again, `status` reads it back.
//
// WirePlumber 0.4's policy links a stream only to a session item of the same
// media type: the guard makes the session items in place of its create-item
// script, with its properties unchanged, except that the DAC and the set-up's
// output stream get a media type of their own. WirePlumber 0.5 picks each
// target in a chain of hooks: the guard's hook, last before the link is
// prepared, drops a target that pairs the DAC with another stream. In both,
// links made by hand into the DAC are destroyed as they appear.
//
// API (stable):
//   bool detectWirePlumber(WirePlumberVersion&, std::string& error)
//   bool guardFiles(const DacGuard&, const WirePlumberVersion&, files, why)
//   bool writeGuard(const DacGuard&, const WirePlumberVersion&, error)
//   bool removeGuard(const std::string& setup, bool& removed, error)
//   std::vector<DacGuard> installedGuards()

#include <string>
#include <vector>

namespace xolr4::tool {

struct WirePlumberVersion {
    int major = 0;
    int minor = 0;
    int micro = 0;
};

// The installed WirePlumber's version, from `wireplumber --version`.
bool detectWirePlumber(WirePlumberVersion& version, std::string& error);

struct DacGuard {
    std::string setup;                // the drop-in's file name without .conf
    std::string dac;                  // the DAC's node.name
    std::vector<std::string> streams; // node.name of each output stream allowed into it
};

struct GuardFile {
    std::string path;
    std::string text;
};

// $XDG_CONFIG_HOME/wireplumber (~/.config when unset): where WirePlumber
// reads a user's configuration and scripts.
std::string userWirePlumberDir();

// The files that put this guard in place for that WirePlumber. False, with
// `why`, for a WirePlumber the guard has no form for.
bool guardFiles(const DacGuard& guard, const WirePlumberVersion& version,
                std::vector<GuardFile>& files, std::string& why);

// Writes the guard's files (each whole or not at all), creating the folders
// it needs and noting which, so that removing the last guard removes them.
bool writeGuard(const DacGuard& guard, const WirePlumberVersion& version, std::string& error);

// Removes the set-up's guard (`removed` says whether there was one), and the
// shared script and the folders the guards created once no guard is left.
bool removeGuard(const std::string& setup, bool& removed, std::string& error);

// The guards in place, read back from their files, by set-up name.
std::vector<DacGuard> installedGuards();

// Whether the script the guards share is in place.
bool guardScriptPresent();

// Whether the process started before the set-up's guard files were last
// written, so that it has not read them (a WirePlumber not restarted since).
bool startedBeforeGuard(int pid, const std::string& setup);

} // namespace xolr4::tool
