// xolr4 install and xolr4 uninstall: a checked set-up into the user's
// PipeWire drop-in folder and out again, PipeWire restarted, and the sink
// waited for (or its going).

#include "AtomicFile.h"
#include "CommandLine.h"
#include "Commands.h"
#include "DacGuard.h"
#include "FileSystem.h"
#include "Messages.h"
#include "PipeWireInUse.h"
#include "SetupCheck.h"
#include "SetupFile.h"
#include "UserGraph.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace xolr4::tool {

namespace {

// How long to wait for the sink after a restart the command did itself: a
// daemon loads its drop-ins in well under a second, a busy box in a few.
constexpr double kDefaultWaitSeconds = 30.0;
// The longest --wait: a day, far beyond any restart.
constexpr double kMaxWaitSeconds = 24.0 * 60.0 * 60.0;
constexpr double kReconnectSeconds = 0.2;
// The suffix of what uninstall keeps; PipeWire reads only *.conf from a
// drop-in folder, so it is not loaded (nor are the numbered backups).
constexpr const char* kRemovedSuffix = ".uninstalled";
// The systemd user units of a desktop's audio; pipewire.service is the one
// that reads the drop-ins, the others follow it.
constexpr const char* kDaemonUnit = "pipewire.service";
constexpr const char* kFollowerUnits[] = {"pipewire-pulse.service", "wireplumber.service"};

const char kInstallHelp[] =
    "usage: xolr4 install [--force] [--allow-other] [--wait SECONDS] [--target NODE | --no-guard] "
    "FILE\n"
    "\n"
    "Runs `xolr4 check FILE`, then guards the DAC the set-up plays into and puts\n"
    "FILE into your PipeWire drop-in folder ($XDG_CONFIG_HOME/pipewire/\n"
    "pipewire.conf.d, ~/.config when unset) in one step, restarts PipeWire where\n"
    "systemd's user session runs it, waits until the new sink appears and prints\n"
    "its name. Where something else runs PipeWire, it says what to restart, and\n"
    "with --wait waits for the sink.\n"
    "\n"
    "The guard (a script and a fragment in $XDG_CONFIG_HOME/wireplumber) has\n"
    "WirePlumber link nothing into the DAC but the set-up's own output stream,\n"
    "whether the crossover runs or not: no player, no default sink, no fallback\n"
    "reaches the tweeters full range. `xolr4 uninstall` takes it out again.\n"
    "\n"
    "  --force          replace a different file of that name (kept as\n"
    "                   NAME.conf.~N~, numbered above any kept before)\n"
    "  --allow-other    install a file that holds more than its filter-chain\n"
    "                   (context.exec, other modules ...: check lists them), which\n"
    "                   PipeWire then runs at every start; refused without it\n"
    "  --wait SECONDS   how long to wait for the sink (30 s when it restarts\n"
    "                   PipeWire itself; 0 does not wait)\n"
    "  --target NODE    the DAC's node name, for a file without target.object\n"
    "                   (pw-cli ls Node lists the names)\n"
    "  --no-guard       install without the guard: anything may then play into\n"
    "                   the DAC, full range\n";

const char kUninstallHelp[] =
    "usage: xolr4 uninstall [--wait SECONDS] NAME\n"
    "\n"
    "Takes an installed set-up out of your PipeWire drop-in folder (kept there\n"
    "as NAME.conf.uninstalled, which PipeWire does not read; one uninstalled\n"
    "before is kept as NAME.conf.uninstalled.~N~) and its DAC guard out of\n"
    "WirePlumber's configuration, restarts PipeWire as `xolr4 install` does\n"
    "and waits until its sink has gone. NAME is the file's name, with or\n"
    "without .conf, or the name of its sink. The DAC is then an ordinary sink\n"
    "again, which anything may play into full range.\n";

struct WaitOptions {
    bool given = false;
    double seconds = kDefaultWaitSeconds;
};

bool parseWait(const char* text, WaitOptions& wait) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // strtod also reads "nan" and "inf", and a wait must become a deadline
    // on a clock of 64-bit nanoseconds: neither fits one.
    if (end == text || *end != '\0' || !(v >= 0.0 && v <= kMaxWaitSeconds)) {
        return false;
    }
    wait.given = true;
    wait.seconds = v;
    return true;
}

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs a program with the command's environment and waits for it; its
// exit status, or -1 when it could not be run.
int runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool lineOfFileHas(const std::string& path, const std::string& words) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(words) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Whether systemd's user session runs this PipeWire: the kernel names the
// unit in the daemon's control group; where systemd activates the socket,
// the listener is systemd itself and the unit must be active. A private
// daemon's runtime folder has no systemd of its own, so systemctl never
// reaches another session's units from there.
bool runBySystemd(int pid) {
    if (pid <= 0) {
        return false;
    }
    std::string proc = "/proc/" + std::to_string(pid);
    if (lineOfFileHas(proc + "/cgroup", std::string("/") + kDaemonUnit)) {
        return true;
    }
    return lineOfFileHas(proc + "/comm", "systemd") &&
           runProgram({"systemctl", "--user", "--quiet", "is-active", kDaemonUnit}) == 0;
}

// Restarts PipeWire where systemd runs it; otherwise says what to do.
// Returns whether the command restarted it.
bool restartPipeWire(const char* command, const UserGraph& client, bool& failed) {
    failed = false;
    int pid = client.daemonPid();
    if (!runBySystemd(pid)) {
        std::printf("xolr4 %s: PipeWire (process %d) is not run by systemd's user session, so "
                    "restart it the way it was started: stop process %d and start `pipewire` "
                    "again, and restart WirePlumber after it (it reads the DAC guard)\n",
                    command, pid, pid);
        return false;
    }
    std::vector<std::string> argv = {"systemctl", "--user", "restart", kDaemonUnit};
    for (const char* unit : kFollowerUnits) {
        if (runProgram({"systemctl", "--user", "--quiet", "is-active", unit}) == 0) {
            argv.push_back(unit);
        }
    }
    std::string line;
    for (const std::string& a : argv) {
        line += (line.empty() ? "" : " ") + a;
    }
    std::printf("xolr4 %s: %s\n", command, line.c_str());
    std::fflush(stdout);
    if (runProgram(argv) != 0) {
        complain(command, "`%s` failed; run it yourself", line.c_str());
        failed = true;
        return false;
    }
    return true;
}

// Waits until a PipeWire other than the one with `oldCookie` runs, and in
// it the sinks are all there (`present`) or all gone.
bool waitForSinks(const std::vector<std::string>& sinks, uint32_t oldCookie, bool present,
                  double seconds) {
    auto limit = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(seconds));
    while (std::chrono::steady_clock::now() < limit) {
        std::string error;
        std::unique_ptr<UserGraph> client = UserGraph::connect(error);
        if (client && client->cookie() != oldCookie) {
            bool all = true;
            for (const std::string& sink : sinks) {
                if (client->hasNode(sink) != present) {
                    all = false;
                }
            }
            if (all) {
                return true;
            }
        }
        client.reset();
        std::this_thread::sleep_for(std::chrono::duration<double>(kReconnectSeconds));
    }
    return false;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        out += (out.empty() ? "" : ", ") + n;
    }
    return out;
}

// Restarts (or asks for a restart) and waits as the options say.
int restartAndWait(const char* command, const UserGraph& client,
                   const std::vector<std::string>& sinks, bool present, const WaitOptions& wait) {
    uint32_t oldCookie = client.cookie();
    bool failed = false;
    bool restarted = restartPipeWire(command, client, failed);
    if (failed) {
        return 1;
    }
    double seconds = restarted ? wait.seconds : (wait.given ? wait.seconds : 0.0);
    if (seconds <= 0.0) {
        std::printf("xolr4 %s: after the restart, `xolr4 status` shows %s\n", command,
                    present ? "the new sink" : "that the sink has gone");
        return 0;
    }
    if (sinks.empty()) {
        std::printf("xolr4 %s: waiting up to %g s for PipeWire to restart\n", command, seconds);
    } else {
        std::printf("xolr4 %s: waiting up to %g s for %s to %s\n", command, seconds,
                    joined(sinks).c_str(), present ? "appear" : "go");
    }
    std::fflush(stdout);
    if (!waitForSinks(sinks, oldCookie, present, seconds)) {
        complain(command,
                 "%s did not %s within %g s after a restart of PipeWire; its log "
                 "says why (journalctl --user -u pipewire where systemd runs it)",
                 joined(sinks).c_str(), present ? "appear" : "go", seconds);
        return 1;
    }
    for (const std::string& sink : sinks) {
        std::printf("%s %s\n", present ? "running:" : "gone:", sink.c_str());
    }
    return 0;
}

std::vector<std::string> sinksOf(const SetupFile& file) {
    std::vector<std::string> sinks;
    for (const FileSetup& s : file.setups) {
        if (!s.name.empty()) {
            sinks.push_back(s.name);
        }
    }
    return sinks;
}

// Another drop-in of the user's that defines one of these sinks.
std::string otherDefinition(const std::vector<std::string>& sinks, const std::string& except) {
    for (const std::string& sink : sinks) {
        std::string file = findDropInFile(sink);
        if (!file.empty() && file != except) {
            return file + " (sink " + sink + ")";
        }
    }
    return std::string();
}

struct GuardOptions {
    std::string target; // --target NODE
    bool noGuard = false;
};

// The command line install and uninstall share: --wait SECONDS, --force
// where the command takes it, --allow-other and the guard's options where
// the command takes them, and one operand. Returns -1 when the command goes
// on, otherwise the exit status (a mistake in `usage`).
int parseCommandLine(int argc, char** argv, const char* help, bool* force, bool* allowOther,
                     WaitOptions& wait, std::string& operand, std::string& usage,
                     GuardOptions* guard = nullptr) {
    std::vector<OptionSpec> specs = {{"--wait", true}};
    if (force != nullptr) {
        specs.push_back({"--force", false});
    }
    if (allowOther != nullptr) {
        specs.push_back({"--allow-other", false});
    }
    if (guard != nullptr) {
        specs.push_back({"--no-guard", false});
        specs.push_back({"--target", true});
    }
    CommandLine line;
    if (!parseCommandLine(argc, argv, specs, line, usage)) {
        return 2;
    }
    if (line.help) {
        std::fputs(help, stdout);
        return 0;
    }
    for (const std::string& value : line.all("--wait")) {
        if (!parseWait(value.c_str(), wait)) {
            char limit[32];
            std::snprintf(limit, sizeof limit, "%g", kMaxWaitSeconds);
            return usageError(usage, "--wait takes 0 to " + std::string(limit) + " seconds, not '" +
                                         value + "'");
        }
    }
    if (force != nullptr) {
        *force = line.has("--force");
    }
    if (allowOther != nullptr) {
        *allowOther = line.has("--allow-other");
    }
    if (guard != nullptr) {
        guard->noGuard = line.has("--no-guard");
        guard->target = line.last("--target");
        if (guard->noGuard && line.has("--target")) {
            return usageError(usage,
                              "--target names the DAC to guard; with --no-guard there is none");
        }
    }
    if (line.operands.size() != 1) {
        std::fputs(help, stderr);
        return 2;
    }
    operand = line.operands.front();
    return -1;
}

std::string setupNameOf(const std::string& dropInFile) {
    std::string name = baseName(dropInFile);
    return name.size() > 5 ? name.substr(0, name.size() - 5) : name;
}

// The guard this file needs: its DAC and its output streams. False, with a
// message, when the DAC cannot be known or the guard cannot be written for
// this WirePlumber; --no-guard is the way past it.
bool planGuard(const char* command, const std::string& file, const SetupFile& setup,
               const GuardOptions& options, DacGuard& guard) {
    guard.setup = setupNameOf(file);
    std::string why;
    for (const FileSetup& s : setup.setups) {
        std::string dac = s.target.empty() ? options.target : s.target;
        if (!s.target.empty() && !options.target.empty() && s.target != options.target) {
            why = "the file plays into " + s.target + ", not the --target " + options.target;
        } else if (dac.empty()) {
            why = "its playback.props has no target.object, so xolr4 cannot know which DAC "
                  "feeds your drivers, and cannot keep other sound off it; name the DAC with "
                  "--target NODE (pw-cli ls Node lists the names)";
        } else if (s.playbackName.empty()) {
            why = "its playback.props has no node.name, so the guard cannot tell the "
                  "crossover's stream from any other: write node.name = \"" +
                  s.name + ".output\" there";
        } else if (!guard.dac.empty() && guard.dac != dac) {
            why = "its set-ups play into two DACs (" + guard.dac + ", " + dac +
                  "); the guard takes one DAC a file: split it";
        }
        if (!why.empty()) {
            break;
        }
        guard.dac = dac;
        guard.streams.push_back(s.playbackName);
    }
    WirePlumberVersion version;
    if (why.empty() && detectWirePlumber(version, why)) {
        std::vector<GuardFile> files;
        guardFiles(guard, version, files, why);
    }
    if (!why.empty()) {
        complain(command,
                 "safety: %s: %s; nothing was installed (--no-guard installs it "
                 "without the guard, and then anything may play into the DAC full range)",
                 file.c_str(), why.c_str());
        return false;
    }
    return true;
}

// Puts the guard in place, or takes it out for --no-guard. Sets `changed`
// when a file changed, which WirePlumber reads only when it restarts.
bool applyGuard(const char* command, const GuardOptions& options, const DacGuard& guard,
                bool& changed) {
    std::string error;
    changed = false;
    if (options.noGuard) {
        if (!removeGuard(guard.setup, changed, error)) {
            complain(command, "%s; nothing was installed", error.c_str());
            return false;
        }
        std::printf("xolr4 %s: no DAC guard: anything may play into the DAC full range\n", command);
        return true;
    }
    WirePlumberVersion version;
    std::vector<GuardFile> files;
    if (!detectWirePlumber(version, error) || !guardFiles(guard, version, files, error)) {
        complain(command, "%s; nothing was installed", error.c_str());
        return false;
    }
    for (const GuardFile& f : files) {
        std::string old;
        std::string ignored;
        if (!readWholeFile(f.path, old, ignored) || old != f.text) {
            changed = true;
        }
    }
    if (changed && !writeGuard(guard, version, error)) {
        complain(command, "cannot write the DAC guard: %s; nothing was installed", error.c_str());
        return false;
    }
    std::string streams;
    for (const std::string& s : guard.streams) {
        streams += (streams.empty() ? "" : ", ") + s;
    }
    std::printf("xolr4 %s: DAC guard: nothing but %s plays into %s (%s)\n", command,
                streams.c_str(), guard.dac.c_str(), files.back().path.c_str());
    return true;
}

// A guard whose set-up is no longer installed: taken out on its own, so that
// its DAC is not left silent for good.
int uninstallLeftGuard(const char* command, const std::string& name, const std::string& dir,
                       const WaitOptions& wait) {
    std::string setup = setupNameOf(
        name + (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0 ? "" : ".conf"));
    bool guarded = false;
    for (const DacGuard& g : installedGuards()) {
        guarded = guarded || g.setup == setup;
    }
    if (!guarded) {
        complain(command, "no set-up '%s' is installed in %s", name.c_str(), dir.c_str());
        return 1;
    }
    std::string error;
    std::unique_ptr<UserGraph> client = UserGraph::connect(error);
    if (!client) {
        complain(command, "%s; nothing was removed", error.c_str());
        return 1;
    }
    bool removed = false;
    if (!removeGuard(setup, removed, error)) {
        complain(command, "cannot remove the DAC guard: %s", error.c_str());
        return 1;
    }
    std::printf("xolr4 %s: %s.conf is not installed; took out the DAC guard it left behind. "
                "After the restart the DAC is an ordinary sink, which anything may play into "
                "full range\n",
                command, setup.c_str());
    return restartAndWait(command, *client, {}, false, wait);
}

// The file's text, read once: what is checked is what is installed, and a
// file changed or swapped meanwhile changes nothing.
bool readFileToInstall(const char* command, const std::string& file, std::string& text) {
    std::string error;
    if (!readWholeFile(file, text, error)) {
        complain(command, "%s", error.c_str());
        return false;
    }
    const std::string name = baseName(file);
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".conf") != 0 || name[0] == '.') {
        complain(command,
                 "%s: PipeWire reads only files named *.conf from its drop-in "
                 "folder; rename it",
                 file.c_str());
        return false;
    }
    return true;
}

// No problem `check` finds, and the sinks the set-up defines.
bool checkBeforeInstall(const char* command, const std::string& file, const std::string& text,
                        const CheckOptions& checkOptions, SetupFile& setup,
                        std::vector<std::string>& sinks) {
    Lv2Catalogue catalogue;
    const pipewire::Facts facts = pipewire::factsFor(findPipeWireInUse().version);
    const int problems = checkText(file, text, &catalogue, facts, stdout, checkOptions);
    for (const std::string& note : catalogue.notes()) {
        complain(command, "%s", note.c_str());
    }
    if (problems != 0) {
        complain(command, "%s was not installed: `xolr4 check%s` found problems", file.c_str(),
                 checkOptions.allowOther ? " --allow-other" : "");
        return false;
    }
    std::string error;
    if (!parseSetupFile(file, text, setup, error)) {
        complain(command, "%s", error.c_str());
        return false;
    }
    sinks = sinksOf(setup);
    if (sinks.empty()) {
        complain(command,
                 "%s defines no filter-chain sink (capture.props "
                 "node.name); nothing was installed",
                 file.c_str());
        return false;
    }
    return true;
}

// Where the file goes in the drop-in folder, and what is there now.
struct Destination {
    std::string dir;
    std::string path;
    bool exists = false;
    std::string old; // the text there, when it exists
};

// The drop-in's place: no other drop-in defines the sinks, and what is
// there is a regular file, the same set-up, or replaced only with --force.
bool findDestination(const char* command, const std::string& file, const std::string& text,
                     const std::vector<std::string>& sinks, bool force, Destination& dest) {
    dest.dir = userDropInDir();
    dest.path = dest.dir + "/" + baseName(file);
    std::string other = otherDefinition(sinks, dest.path);
    if (!other.empty()) {
        complain(command,
                 "%s defines that sink already; two nodes with one name would "
                 "clash: uninstall it first, or give this set-up another sink name",
                 other.c_str());
        return false;
    }
    dest.exists = fileExists(dest.path);
    struct stat st{};
    if (dest.exists && (::stat(dest.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
        complain(command,
                 "%s is not a regular file; it was left as it is and nothing was "
                 "installed",
                 dest.path.c_str());
        return false;
    }
    std::string error;
    if (dest.exists && !readWholeFile(dest.path, dest.old, error)) {
        complain(command, "%s", error.c_str());
        return false;
    }
    if (dest.exists && dest.old != text && !force) {
        complain(command,
                 "%s holds a different set-up, kept as it is; --force replaces "
                 "it and keeps it as %s.~N~, a number above any kept before",
                 dest.path.c_str(), dest.path.c_str());
        return false;
    }
    return true;
}

// The same set-up installed already: PipeWire restarts only when a sink
// is not running, or the guard changed.
int keepInstalled(const char* command, UserGraph& client, const Destination& dest,
                  const std::vector<std::string>& sinks, bool guardChanged,
                  const WaitOptions& wait) {
    std::printf("xolr4 %s: %s is installed already, unchanged\n", command, dest.path.c_str());
    bool running = !guardChanged;
    for (const std::string& sink : sinks) {
        running = running && client.hasNode(sink);
    }
    if (running) {
        for (const std::string& sink : sinks) {
            std::printf("running: %s\n", sink.c_str());
        }
        return 0;
    }
    return restartAndWait(command, client, sinks, true, wait);
}

int writeDropIn(const char* command, UserGraph& client, const Destination& dest,
                const std::string& text, const std::vector<std::string>& sinks,
                const WaitOptions& wait) {
    std::string error;
    if (!makeDirectories(dest.dir, error)) {
        complain(command, "%s", error.c_str());
        return 1;
    }
    WrittenFile written;
    if (!writeFileAtomically(dest.path, text, ExistingFile::KeepBackup, written, error)) {
        complain(command, "%s; nothing was installed", error.c_str());
        return 1;
    }
    std::printf(
        "xolr4 %s: installed %s%s\n", command, written.path.c_str(),
        written.backup.empty() ? "" : (" (the one before kept as " + written.backup + ")").c_str());
    return restartAndWait(command, client, sinks, true, wait);
}

} // namespace

int runInstall(int argc, char** argv, std::string& usage) {
    bool force = false;
    CheckOptions checkOptions;
    WaitOptions wait;
    GuardOptions guardOptions;
    std::string file;
    if (int status = parseCommandLine(argc, argv, kInstallHelp, &force, &checkOptions.allowOther,
                                      wait, file, usage, &guardOptions);
        status >= 0) {
        return status;
    }
    std::string text;
    SetupFile setup;
    std::vector<std::string> sinks;
    if (!readFileToInstall(argv[0], file, text) ||
        !checkBeforeInstall(argv[0], file, text, checkOptions, setup, sinks)) {
        return 1;
    }
    DacGuard guard;
    if (!guardOptions.noGuard && !planGuard(argv[0], file, setup, guardOptions, guard)) {
        return 1;
    }
    guard.setup = setupNameOf(file);
    std::string error;
    std::unique_ptr<UserGraph> client = UserGraph::connect(error);
    if (!client) {
        complain(argv[0], "%s; nothing was installed", error.c_str());
        return 1;
    }
    Destination dest;
    if (!findDestination(argv[0], file, text, sinks, force, dest)) {
        return 1;
    }
    // The guard before the drop-in: from the restart that loads the set-up
    // on, its DAC is guarded.
    bool guardChanged = false;
    if (!applyGuard(argv[0], guardOptions, guard, guardChanged)) {
        return 1;
    }
    if (dest.exists && dest.old == text) {
        return keepInstalled(argv[0], *client, dest, sinks, guardChanged, wait);
    }
    return writeDropIn(argv[0], *client, dest, text, sinks, wait);
}

int runUninstall(int argc, char** argv, std::string& usage) {
    WaitOptions wait;
    std::string name;
    if (int status =
            parseCommandLine(argc, argv, kUninstallHelp, nullptr, nullptr, wait, name, usage);
        status >= 0) {
        return status;
    }
    if (name.find('/') != std::string::npos) {
        std::fputs(kUninstallHelp, stderr);
        return 2;
    }
    std::string dir = userDropInDir();
    std::string path;
    if (fileExists(dir + "/" + name) && name.size() > 5 &&
        name.compare(name.size() - 5, 5, ".conf") == 0) {
        path = dir + "/" + name;
    } else if (fileExists(dir + "/" + name + ".conf")) {
        path = dir + "/" + name + ".conf";
    } else {
        path = findDropInFile(name);
        if (!path.empty() && path.compare(0, dir.size() + 1, dir + "/") != 0) {
            complain(argv[0],
                     "%s defines %s, outside your drop-in folder %s: it was not "
                     "installed by you; remove it as it was put there",
                     path.c_str(), name.c_str(), dir.c_str());
            return 1;
        }
    }
    if (path.empty()) {
        return uninstallLeftGuard(argv[0], name, dir, wait);
    }
    SetupFile setup;
    std::string error;
    if (!readSetupFile(path, setup, error) || sinksOf(setup).empty()) {
        complain(argv[0],
                 "%s is no filter-chain set-up; left as it is (remove it yourself "
                 "if you mean to)",
                 path.c_str());
        return 1;
    }
    std::vector<std::string> sinks = sinksOf(setup);
    std::unique_ptr<UserGraph> client = UserGraph::connect(error);
    if (!client) {
        complain(argv[0], "%s; nothing was removed", error.c_str());
        return 1;
    }
    std::string kept = path + kRemovedSuffix;
    WrittenFile moved;
    if (!renameKeepingBackup(path, kept, moved, error)) {
        complain(argv[0], "%s", error.c_str());
        return 1;
    }
    std::printf("xolr4 %s: took out %s (kept as %s%s)\n", argv[0], path.c_str(), kept.c_str(),
                moved.backup.empty()
                    ? ""
                    : ("; the one uninstalled before kept as " + moved.backup).c_str());
    bool unguarded = false;
    if (!removeGuard(setupNameOf(path), unguarded, error)) {
        complain(argv[0], "cannot remove the DAC guard: %s", error.c_str());
        return 1;
    }
    if (unguarded) {
        std::printf("xolr4 %s: took out the DAC guard; after the restart the DAC is an ordinary "
                    "sink, which anything may play into full range\n",
                    argv[0]);
    }
    return restartAndWait(argv[0], *client, sinks, false, wait);
}

} // namespace xolr4::tool
