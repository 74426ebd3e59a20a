#pragma once

// Installed set-ups that cannot run because a plugin they load is not where
// PipeWire's LV2 loader looks (the package removed, ~/.lv2 moved, LV2_PATH
// changed): what `status` reports beside the set-ups that run, so that a
// sink that went missing is never a silent mystery.
//
// The loader is lilv inside the PipeWire daemon, so the folders are the
// daemon's: its LV2_PATH, read from the environment it started with, or
// lilv's default folders for its HOME.
//
// API: findStrandedSetups(dirs, running, catalogue), daemonLoaderFolders(pid),
//   missingPluginReport(client, sink)

#include "Lv2Catalogue.h"

#include <functional>
#include <string>
#include <vector>

namespace xolr4::tool {

class UserGraph;

// The folders PipeWire's LV2 loader reads, and how that is known.
struct LoaderFolders {
    std::string path;   // ':'-separated, as LV2_PATH gives them
    std::string origin; // "the PipeWire daemon's LV2_PATH", ...
};

// An installed set-up whose filter-chain is not running and one of whose
// LV2 plugins is in none of the loader's folders.
struct StrandedSetup {
    std::string file; // the drop-in
    std::string sink; // its capture node.name
    std::vector<std::string> missingUris;
    bool nofail = false; // PipeWire starts without it
};

// The *.conf files of the drop-in folders that load this plugin, whose sink
// is not running, and whose plugins the catalogue (looking where the loader
// does) does not all find.
std::vector<StrandedSetup>
findStrandedSetups(const std::vector<std::string>& dropInDirs,
                   const std::function<bool(const std::string&)>& running, Lv2Catalogue& catalogue);

// Where the daemon with this process id looks; pid 0 (unknown) gives lilv's
// default folders for this process's HOME, said to be a guess.
LoaderFolders daemonLoaderFolders(int daemonPid);

// `status`'s report of every stranded set-up (only `sink`'s when not
// empty), each naming its file, the missing URIs, where the loader looked
// and the ways out; "" when there is none. client may be null: PipeWire
// is not running.
std::string missingPluginReport(UserGraph* client, const std::string& sink);

} // namespace xolr4::tool
