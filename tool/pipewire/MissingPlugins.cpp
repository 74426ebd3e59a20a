/*
 * Explains why an installed set-up is absent from the graph when a plugin it loads cannot be
 * found. missingPluginReport() drives it: it traces the daemon through /proc, takes the LV2
 * folders from that process's starting environment, builds a catalogue over them, and has
 * findStrandedSetups() test the drop-in files against it. Each set-up found becomes a block of
 * text with the ways out. Without a client the same path runs with process id 0, and no set-up
 * counts as running.
 */
#include "MissingPlugins.h"

#include "ConfigReader.h"
#include "PluginFacts.h"
#include "SetupFacts.h"
#include "SetupFile.h"
#include "UserGraph.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace xolr4::tool {

namespace {

// Reads to the end of the stream instead of asking for a size, which /proc gives as 0. A process
// that is gone or may not be read gives an empty string, and the callers take that as unknown. NUL
// bytes are kept, as environ and cmdline use them as separators.
std::string readProcFile(int pid, const char* what) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The environment a process started with; empty when it cannot be read.
std::map<std::string, std::string> startEnvironment(int pid) {
    std::map<std::string, std::string> env;
    const std::string all = readProcFile(pid, "environ");
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        // The last entry may lack its NUL; it then runs to the end of the text, and `start` goes
        // past the size and ends the loop.
        end = end == std::string::npos ? all.size() : end;
        const std::string entry = all.substr(start, end - start);
        // Split at the first '=', so that a value may hold more of them: "A=b=c" gives A the value
        // "b=c".
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos) {
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        start = end + 1;
    }
    return env;
}

std::string commandName(int pid) {
    std::string comm = readProcFile(pid, "comm");
    while (!comm.empty() && comm.back() == '\n') {
        comm.pop_back();
    }
    return comm;
}

// A daemon `pipewire` without -c: among the user manager's children, one
// with -c runs another configuration (a filter-chain service).
bool isMainDaemon(int pid) {
    // The whole name has to match, which leaves out `pipewire-pulse`.
    if (commandName(pid) != "pipewire") {
        return false;
    }
    const std::string cmdline = readProcFile(pid, "cmdline");
    // The length 4 is needed: built from the bare literal the string would stop at its first NUL,
    // and an empty string is found in any command line. The NULs on both sides make it match a
    // whole argument, so the "-c" inside "my-conf" does not count.
    return cmdline.find(std::string("\0-c\0", 4)) == std::string::npos &&
           cmdline.find("--config") == std::string::npos;
}

int parentOf(int pid) {
    // "pid (comm) state ppid ...", where comm may hold spaces and brackets.
    const std::string stat = readProcFile(pid, "stat");
    // The last bracket is the one that closes comm, since only the state and numbers follow it.
    // From "12 (a) b) S 7" the rest is " S 7", which gives the parent 7.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// The daemon itself: the socket's listener (a `pipewire`, whatever its
// configuration), or, where systemd's user manager listens for it, the one
// main daemon it started.
int daemonProcess(int listener) {
    if (listener <= 0 || commandName(listener) == "pipewire") {
        return listener;
    }
    int found = 0;
    if (DIR* d = opendir("/proc")) {
        while (dirent* entry = readdir(d)) {
            // Names that are not numbers, such as "self", give 0 and are passed over.
            const int pid = std::atoi(entry->d_name);
            if (pid > 0 && parentOf(pid) == listener && isMainDaemon(pid)) {
                found = found == 0 ? pid : -1; // two: cannot tell
            }
        }
        closedir(d);
    }
    // `found` is 0 for none, a process id for exactly one, and -1 from the second on, where a
    // third leaves it. None and several both become 0, the unknown process.
    return found > 0 ? found : 0;
}

// Empty parts are dropped: "/a::/b:" gives "/a, /b", and a path with no folder in it gives
// "(none)".
std::string listedFolders(const std::string& path) {
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t colon = path.find(':', start);
        colon = colon == std::string::npos ? path.size() : colon;
        if (colon > start) {
            out += (out.empty() ? "" : ", ") + path.substr(start, colon - start);
        }
        start = colon + 1;
    }
    return out.empty() ? "(none)" : out;
}

} // namespace

std::vector<StrandedSetup>
findStrandedSetups(const std::vector<std::string>& dropInDirs,
                   const std::function<bool(const std::string&)>& running,
                   Lv2Catalogue& catalogue) {
    std::vector<StrandedSetup> found;
    for (const std::string& dir : dropInDirs) {
        for (const std::string& path : dropInFiles(dir)) {
            config::Document doc;
            std::string error;
            // A file that cannot be read or parsed is skipped without a word, so a set-up in it
            // does not show up in the report.
            if (!config::readConfigFile(path, doc, error) || !doc.ok()) {
                continue;
            }
            for (const FilterChain& fc : findFilterChains(doc)) {
                const bool ours =
                    std::any_of(fc.nodes.begin(), fc.nodes.end(),
                                [](const GraphNode& n) { return n.plugin == kPluginUri; });
                // An unnamed chain cannot be looked up in the graph. running() is asked last, and
                // so only about named chains that load this plugin.
                if (!ours || fc.name.empty() || running(fc.name)) {
                    continue;
                }
                StrandedSetup s{path, fc.name, {}, loadsWithNofail(*fc.module)};
                std::set<std::string> seen;
                for (const GraphNode& n : fc.nodes) {
                    // The order matters: other node types never reach the catalogue, and insert()
                    // lets a URI through only the first time, so a plugin used by several nodes is
                    // looked up and listed once.
                    if (n.type == "lv2" && seen.insert(n.plugin).second &&
                        !catalogue.find(n.plugin)) {
                        s.missingUris.push_back(n.plugin);
                    }
                }
                // With all its plugins found, the set-up is down for some other reason, which is
                // not reported here.
                if (!s.missingUris.empty()) {
                    found.push_back(std::move(s));
                }
            }
        }
    }
    return found;
}

LoaderFolders daemonLoaderFolders(int listenerPid) {
    const int pid = daemonProcess(listenerPid);
    const std::map<std::string, std::string> env =
        pid > 0 ? startEnvironment(pid) : std::map<std::string, std::string>();
    const std::string daemon = "the PipeWire daemon, process " + std::to_string(pid);
    if (!env.empty()) {
        const auto lv2 = env.find("LV2_PATH");
        // An empty LV2_PATH is treated like one that is not set.
        if (lv2 != env.end() && !lv2->second.empty()) {
            return {lv2->second, "LV2_PATH of " + daemon};
        }
        // The daemon's own HOME decides here; this process's HOME serves only further down, when
        // the daemon's environment is unknown.
        const auto home = env.find("HOME");
        return {Lv2Catalogue::defaultFolders(home == env.end() ? "" : home->second),
                "lilv's default folders: " + daemon + " sets no LV2_PATH"};
    }
    const char* home = std::getenv("HOME");
    return {Lv2Catalogue::defaultFolders(home ? home : ""),
            std::string("lilv's default folders: ") +
                (listenerPid > 0 ? "the PipeWire daemon's environment could not be read"
                                 : "PipeWire is not running, so its LV2_PATH is unknown")};
}

std::string missingPluginReport(UserGraph* client, const std::string& sink) {
    const LoaderFolders where = daemonLoaderFolders(client ? client->daemonPid() : 0);
    Lv2Catalogue catalogue(where.path);
    const std::vector<StrandedSetup> stranded = findStrandedSetups(
        dropInDirs(), [client](const std::string& s) { return client && client->hasNode(s); },
        catalogue);
    const std::string userDir = userDropInDir() + "/";
    std::string out;
    for (const StrandedSetup& s : stranded) {
        if (!sink.empty() && s.sink != sink) {
            continue;
        }
        // userDir ends in a slash, so a sibling folder whose name merely begins the same way does
        // not count as the user's.
        const bool mine = s.file.compare(0, userDir.size(), userDir) == 0;
        out += (out.empty() ? "" : "\n") + s.sink + "  not running: its plugin is missing\n";
        out += "  file      " + s.file + "\n";
        for (const std::string& uri : s.missingUris) {
            out +=
                "  missing   <" + uri + ">, in none of the folders PipeWire's LV2 loader reads\n";
        }
        out += "  looked in " + listedFolders(where.path) + " (" + where.origin + ")\n";
        if (s.nofail) {
            out += "  PipeWire runs without this set-up (the file loads its filter-chain with "
                   "nofail): its sink is absent and nothing plays through this crossover\n";
        } else {
            out += "  the file loads its filter-chain without nofail: PipeWire cannot start "
                   "while it is installed and the plugin is missing\n";
        }
        std::string takeOut;
        if (mine && client) {
            takeOut = "xolr4 uninstall " + s.sink;
        } else {
            // uninstall needs a running PipeWire; a file elsewhere is not the user's to take.
            takeOut = "mv " + s.file + " " + s.file + ".uninstalled" + (mine ? "" : " (as root)") +
                      ", then restart PipeWire";
        }
        out += "  to get out: reinstall the plugin where the loader looks "
               "(./scripts/install.sh, or the xolr4-lv2 package) and restart PipeWire "
               "(systemctl --user restart pipewire pipewire-pulse wireplumber), or take the "
               "set-up out: " +
               takeOut + "\n";
    }
    // The notes are added whatever `sink` is and even when no set-up is stranded, so the text can
    // consist of notes alone.
    for (const std::string& note : catalogue.notes()) {
        out += (out.empty() ? "" : "\n") + ("note: " + note) + "\n";
    }
    return out;
}

} // namespace xolr4::tool
