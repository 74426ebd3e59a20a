/*
 * Runs a throwaway PipeWire session as child processes: a message bus, the daemon, a session
 * manager and a filter chain, each with a private environment and a log file under one temporary
 * folder. create() must come first, because it makes that folder and the environment spawn() hands
 * to each child. The start methods return once the process is forked, so the caller polls
 * busReady(), daemonSocketReady() and firstExited() before going on. Children are kept in start
 * order and stopped in reverse. Their process groups also stand in a global table, from which the
 * signal handlers can kill them without touching the object.
 */
#include "PrivateSession.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace xolr4::tool {

namespace {

// startChain() copies this as the base of the chain's configuration and refuses to start without
// it.
constexpr const char* kStockClientConf = "/usr/share/pipewire/client.conf";
constexpr const char* kStockWirePlumber = "/usr/share/wireplumber";
// WirePlumber 0.5 (major * 100 + minor) dropped the Lua configuration.
constexpr int kFirstSpaJsonWirePlumber = 5;
// How long a child has to stop on SIGTERM before it gets SIGKILL.
constexpr auto kStopGrace = std::chrono::seconds(3);
// The pause between two looks at a stopping child, so at most about 300 looks fit in the 3 s
// grace.
constexpr auto kReapPoll = std::chrono::milliseconds(10);
// The private folders are TMPDIR/xolr4-try-XXXXXX (mkdtemp's six letters);
// while a try runs it holds a lock on the folder's owner file, so that a
// folder whose lock is free was left by a try that was killed.
constexpr const char* kFolderPrefix = "xolr4-try-";
// Both the mkdtemp template and the search for stale folders use this length, so the names made
// and the names recognised stay in step. mkdtemp itself asks for six X at the end.
constexpr std::size_t kFolderRandomLength = 6;
constexpr const char* kOwnerFile = "owner.lock";
// The name the owner file has until it is locked. removeStaleFolders() opens only the final name,
// so it passes over a folder still being set up.
constexpr const char* kNewOwnerFile = "owner.lock.new";

// What the signal handlers may touch: plain integers, written before the
// handlers can see them.
constexpr int kMaxChildren = 16;
// Each slot holds the pid of a child that leads its own process group, or 0 when free. A fixed
// array needs no allocation or lock, neither of which a signal handler may use.
volatile pid_t gChildGroups[kMaxChildren] = {};
volatile std::sig_atomic_t gInterrupts = 0;

// The negative pid addresses the whole group, so processes a child started go too. Empty slots
// must be skipped: kill() with 0 would hit this process's own group.
void killEveryChild() {
    for (int i = 0; i < kMaxChildren; ++i) {
        const pid_t pid = gChildGroups[i];
        if (pid > 0) {
            kill(-pid, SIGKILL);
        }
    }
}

void registerChild(pid_t pid) {
    for (int i = 0; i < kMaxChildren; ++i) {
        if (gChildGroups[i] == 0) {
            gChildGroups[i] = pid;
            return;
        }
    }
}

// Called once a child has been reaped, since the kernel may then give its pid to an unrelated
// process that a handler must not kill. The slot becomes free for the next child.
void forgetChild(pid_t pid) {
    for (int i = 0; i < kMaxChildren; ++i) {
        if (gChildGroups[i] == pid) {
            gChildGroups[i] = 0;
        }
    }
}

// The first signal is only counted, and the main flow sees it through interrupted() and winds
// down. The second kills the children and leaves at once with 130, the shell's 128 plus SIGINT's
// 2. _exit() runs no destructor, so the folder stays behind with its lock released, and a later
// create() sweeps it away.
void onInterrupt(int) {
    gInterrupts = gInterrupts + 1;
    if (gInterrupts >= 2) {
        killEveryChild();
        _exit(130);
    }
}

void onHardLimit(int) {
    static const char message[] = "xolr4 try: the hard time limit ran out; every process it "
                                  "started is killed\n";
    killEveryChild();
    // A bare write(), because the interrupted code may be holding stdio's lock. The minus one
    // leaves out the terminating zero.
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(1);
}

// A prefix ending in "=" names exactly one variable, one without it a family: "HOME=" does not
// match HOMEPAGE=x, while "PULSE_" matches PULSE_SERVER=x and its relatives.
bool startsWithAny(const char* entry, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes) {
        if (std::strncmp(entry, p, std::strlen(p)) == 0) {
            return true;
        }
    }
    return false;
}

// Searches as a shell would: a name with a slash is returned unchecked, and an empty entry between
// two colons means the current folder. It runs before the fork, as getenv and string building have
// no place in the child.
std::string findInPath(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* pathVar = std::getenv("PATH");
    std::stringstream dirs(pathVar != nullptr ? pathVar : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// remove() unlinks a file and removes an empty directory. Any result but 0 ends the walk, so the
// first entry that cannot be removed stops it.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return std::remove(path);
}

void removeFolder(const std::string& folder) {
    // FTW_DEPTH visits the contents before their folder, which is empty by the time it is removed.
    // FTW_PHYS removes a symbolic link itself rather than walking into its target, and FTW_MOUNT
    // stays on one file system. At most 16 directories are held open at once.
    nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// Takes exactly the prefix and six letters or digits: "xolr4-try-aB3x9Z" passes, "xolr4-try-abc"
// is too short and "xolr4-try-abc.de" fails on the dot.
bool isSessionFolderName(const std::string& name) {
    const std::size_t prefix = std::strlen(kFolderPrefix);
    if (name.size() != prefix + kFolderRandomLength ||
        name.compare(0, prefix, kFolderPrefix) != 0) {
        return false;
    }
    for (std::size_t i = prefix; i < name.size(); ++i) {
        // The cast is needed because isalnum() is undefined for a negative char.
        if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) {
            return false;
        }
    }
    return true;
}

// The folders of earlier runs that were killed: this user's own, named as
// this class names them, with an owner file nobody holds. A folder kept
// for a look has no owner file and stays.
void removeStaleFolders(const std::string& tmp) {
    DIR* d = opendir(tmp.c_str());
    if (d == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        const std::string folder = tmp + "/" + name;
        struct stat st{};
        // lstat() looks at the entry itself, so a symbolic link with a fitting name is no
        // directory here and is skipped. The owner check matters because the temporary folder is
        // usually shared by all users.
        if (!isSessionFolderName(name) || lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid()) {
            continue;
        }
        const std::string owner = folder + "/" + kOwnerFile;
        const int fd = open(owner.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Without LOCK_NB this would wait for a running try to end; with it, a held lock fails at
        // once and the folder is left alone. The lock is kept during the removal, so two runs
        // sweeping together do not both take the same folder.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            removeFolder(folder);
        }
        close(fd);
    }
    closedir(d);
}

// The target is created or truncated even when the source cannot be opened. An empty source also
// counts as failure, because inserting a stream buffer that yields no characters sets the fail
// bit.
bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    if (!in || !out) {
        return false;
    }
    out << in.rdbuf();
    return static_cast<bool>(out);
}

bool writeText(const std::string& to, const std::string& text) {
    std::ofstream out(to, std::ios::binary);
    out << text;
    // Flushed before the state is read, because the stream buffers, and a full disk would
    // otherwise show only when it closes.
    return static_cast<bool>(out.flush());
}

// What every PipeWire process says where it may not raise its priority.
bool isNoise(const std::string& line) {
    return line.find("acquire_rt") != std::string::npos;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// WirePlumber's version as major * 100 + minor, from `wireplumber --version`
// ("Linked with libwireplumber 0.5.8"), or 0 when it cannot be told.
int wirePlumberVersion() {
    FILE* out = popen("wireplumber --version 2>/dev/null", "r");
    if (out == nullptr) {
        return 0;
    }
    int version = 0;
    char line[256];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        const char* at = std::strstr(line, "libwireplumber ");
        int major = 0;
        int minor = 0;
        // Reading starts at the match, since the format must fit from its first character. Both
        // numbers are required before the version is taken.
        if (at != nullptr && std::sscanf(at, "libwireplumber %d.%d", &major, &minor) == 2) {
            version = major * 100 + minor;
        }
    }
    pclose(out);
    return version;
}

} // namespace

PrivateSession::PrivateSession(int rate, int quantum) : rate_(rate), quantum_(quantum) {}

// The children go first, as they still write logs into the folder. The lock is released last, so
// no other run can take the folder for a stale one while it is being removed. A folder to be kept
// loses its owner file instead, which makes later sweeps pass over it.
PrivateSession::~PrivateSession() {
    stopAll();
    if (!root_.empty() && !keep_) {
        removeFolder(root_);
    } else if (!root_.empty()) {
        unlink(path(kOwnerFile).c_str());
    }
    if (ownerFd_ >= 0) {
        close(ownerFd_);
    }
}

void PrivateSession::installSignalHandlers(unsigned hardLimitSeconds) {
    // The zeroed flags leave out SA_RESTART, so a blocking call such as a sleep or read comes back
    // with EINTR instead of resuming, and the caller gets to look at interrupted().
    struct sigaction action{};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = onHardLimit;
    sigaction(SIGALRM, &action, nullptr);
    // One alarm covers the whole run, and a later call replaces it; 0 seconds would set no limit
    // at all.
    alarm(hardLimitSeconds);
}

bool PrivateSession::interrupted() {
    return gInterrupts > 0;
}

bool PrivateSession::writeFile(const std::string& file, const std::string& text,
                               std::string& error) const {
    std::ofstream out(file);
    out << text;
    // One check covers both steps: a file that did not open leaves the stream failed, and the
    // write after it changes nothing.
    if (!out) {
        error = "cannot write " + file;
        return false;
    }
    return true;
}

// An unset and an empty TMPDIR both mean /tmp. Failing part-way is allowed: root_ and ownerFd_ are
// set as soon as they exist, so the destructor clears up whatever was made.
bool PrivateSession::create(const std::string& lv2Path, std::string& error) {
    const char* tmpVar = std::getenv("TMPDIR");
    const std::string tmp = tmpVar != nullptr && *tmpVar != '\0' ? tmpVar : "/tmp";
    removeStaleFolders(tmp);
    std::string pattern = tmp + "/" + kFolderPrefix + std::string(kFolderRandomLength, 'X');
    // mkdtemp() writes the chosen letters over the X's, so it needs a writable, zero-terminated
    // buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        error = "cannot make a temporary folder from " + pattern + ": " + std::strerror(errno);
        return false;
    }
    root_ = buffer.data();
    // Locked before it has its name, so that no other run ever sees it free.
    ownerFd_ = open(path(kNewOwnerFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The lock belongs to the open file and not to its name, so it survives the rename.
    // Close-on-exec on the descriptor keeps the started programs from holding the lock after this
    // process has ended.
    if (ownerFd_ < 0 || flock(ownerFd_, LOCK_EX) != 0 ||
        rename(path(kNewOwnerFile).c_str(), path(kOwnerFile).c_str()) != 0) {
        error = "cannot make " + path(kOwnerFile) + ": " + std::strerror(errno);
        return false;
    }
    for (const char* dir : {"run", "config", "state", "data", "home", "logs", "chain"}) {
        if (mkdir(path(dir).c_str(), 0700) != 0) {
            error = "cannot make " + path(dir) + ": " + std::strerror(errno);
            return false;
        }
    }
    // Variables that lead to the user's own session are left out first, because a second entry of
    // the same name further down would usually lose to the first. Most get a private value below;
    // the display variables get none, so the children see no screen.
    for (char** e = environ; *e != nullptr; ++e) {
        if (startsWithAny(*e, {"PIPEWIRE_", "WIREPLUMBER_", "PULSE_", "JACK_", "SPA_",
                               "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "WAYLAND_DISPLAY=",
                               "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "XDG_STATE_HOME=",
                               "XDG_DATA_HOME=", "HOME=", "LV2_PATH=", "TMPDIR="})) {
            continue;
        }
        env_.emplace_back(*e);
    }
    env_.push_back("XDG_RUNTIME_DIR=" + path("run"));
    env_.push_back("XDG_CONFIG_HOME=" + path("config"));
    env_.push_back("XDG_STATE_HOME=" + path("state"));
    env_.push_back("XDG_DATA_HOME=" + path("data"));
    env_.push_back("HOME=" + path("home"));
    env_.push_back("TMPDIR=" + root_);
    env_.push_back("LV2_PATH=" + lv2Path);
    // The same socket path stands in the listen line that startBus() writes and in busReady(); the
    // three must agree.
    env_.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + path("run/bus"));
    return true;
}

// Points this process at the private session, so that a client it opens itself reaches the private
// daemon. It needs the env_ that create() fills, and belongs before other threads run, since
// setenv() and unsetenv() are not thread-safe.
void PrivateSession::applyEnvironmentToThisProcess() const {
    std::vector<std::string> drop;
    for (char** e = environ; *e != nullptr; ++e) {
        if (startsWithAny(*e, {"PIPEWIRE_", "WIREPLUMBER_", "PULSE_", "JACK_", "SPA_"})) {
            const char* eq = std::strchr(*e, '=');
            // Keeps the name only: "PIPEWIRE_REMOTE=x" is cut at offset 15. The names are gathered
            // first because unsetenv() changes the very array being walked.
            drop.emplace_back(*e, eq != nullptr ? static_cast<std::size_t>(eq - *e) : 0);
        }
    }
    for (const std::string& name : drop) {
        unsetenv(name.c_str());
    }
    for (const std::string& entry : env_) {
        const std::size_t eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        // Only the session's own variables are taken over. The rest of env_ was copied from this
        // process anyway, and TMPDIR keeps its value here.
        if (name.rfind("XDG_", 0) == 0 || name == "HOME" || name == "LV2_PATH" ||
            name == "DBUS_SESSION_BUS_ADDRESS") {
            setenv(name.c_str(), entry.c_str() + eq + 1, 1);
        }
    }
}

// argv must hold at least the program's name. True means that the fork succeeded and not that the
// program runs: a failed exec shows up later as exit status 127 in firstExited().
bool PrivateSession::spawn(const std::string& name, const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv, std::string& error) {
    const std::string binary = findInPath(argv[0]);
    if (binary.empty()) {
        error = argv[0] + " is not installed (not found on PATH)";
        return false;
    }
    // Everything the child needs is built before fork: after it, only calls
    // that are safe in a copy of a threaded process.
    std::vector<std::string> envCopy = env_;
    // The extra entries are appended unchecked. The ones used here begin with PIPEWIRE_ or
    // WIREPLUMBER_, which create() dropped from the inherited environment, so no name appears
    // twice.
    envCopy.insert(envCopy.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    // The pointers lead into the strings of envCopy, which therefore must not change or go away
    // before execve().
    for (std::string& e : envCopy) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    std::vector<char*> args;
    for (std::string& a : argvCopy) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    Child child;
    child.name = name;
    child.logPath = path("logs/" + name + ".log");
    const int logFd = open(child.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        error = "cannot open " + child.logPath;
        return false;
    }
    // Taken before the fork, for the child to compare with its parent below.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // The kernel kills the child when the thread that forked it ends, so spawn() belongs on a
        // thread that outlives the session.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl() took effect, no death signal will come. The changed
        // parent pid is the only sign of it.
        if (getppid() != parent) {
            _exit(127);
        }
        sigset_t none;
        sigemptyset(&none);
        // The signal mask survives exec. Had the caller blocked SIGTERM, the program would inherit
        // that and stopAll() would have to wait out its grace and use SIGKILL.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGPIPE}) {
            signal(sig, SIG_DFL);
        }
        // dup2() gives copies without the close-on-exec flag, so the three standard streams stay
        // open in the program while logFd and nullFd close by themselves.
        dup2(nullFd, STDIN_FILENO);
        dup2(logFd, STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
        execve(binary.c_str(), args.data(), envp.data());
        _exit(127);
    }
    close(logFd);
    close(nullFd);
    if (pid < 0) {
        error = "cannot start " + argv[0] + ": " + std::strerror(errno);
        return false;
    }
    // Also here, so that a stop right after the fork finds the group.
    setpgid(pid, pid);
    registerChild(pid);
    child.pid = pid;
    children_.push_back(child);
    return true;
}

bool PrivateSession::startBus(std::string& error) {
    const std::string conf = path("dbus.conf");
    const std::string text =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
        path("run/bus") +
        "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    // --nofork keeps the bus a direct child, so that waitpid() sees it end and a signal to its
    // group reaches it. Nothing is started when the configuration cannot be written.
    return writeFile(conf, text, error) &&
           spawn("dbus-daemon", {"dbus-daemon", "--config-file=" + conf, "--nofork", "--nopidfile"},
                 {}, error);
}

bool PrivateSession::busReady() const {
    return access(path("run/bus").c_str(), F_OK) == 0;
}

bool PrivateSession::startDaemon(std::string& error) {
    // No device of any kind: a dummy driver is the clock, at one rate and
    // one quantum, so that nothing renegotiates while a test signal plays.
    const std::string r = std::to_string(rate_);
    const std::string q = std::to_string(quantum_);
    // Each limit gets the same number: with rate 48000 and quantum 1024, the only allowed rate is
    // 48000, and the minimum, maximum and limit of the quantum are all 1024.
    const std::string text = "context.properties = {\n"
                             "    core.daemon = true\n    core.name = pipewire-0\n"
                             "    default.clock.rate = " +
                             r + "\n    default.clock.allowed-rates = [ " + r +
                             " ]\n"
                             "    default.clock.quantum = " +
                             q + "\n    default.clock.min-quantum = " + q +
                             "\n    default.clock.max-quantum = " + q +
                             "\n    default.clock.quantum-limit = " + q +
                             "\n"
                             "    support.dbus = false\n    mem.mlock-all = false\n"
                             "    log.level = 2\n}\n"
                             "context.spa-libs = {\n"
                             "    audio.convert.* = audioconvert/libspa-audioconvert\n"
                             "    support.*       = support/libspa-support\n}\n"
                             "context.modules = [\n"
                             "    { name = libpipewire-module-protocol-native }\n"
                             "    { name = libpipewire-module-metadata }\n"
                             "    { name = libpipewire-module-spa-node-factory }\n"
                             "    { name = libpipewire-module-client-node }\n"
                             "    { name = libpipewire-module-adapter }\n"
                             "    { name = libpipewire-module-link-factory }\n"
                             "    { name = libpipewire-module-access }\n"
                             "    { name = libpipewire-module-session-manager }\n]\n"
                             "context.objects = [\n"
                             "    { factory = spa-node-factory\n"
                             "        args = {\n"
                             "            factory.name    = support.node.driver\n"
                             "            node.name       = xolr4-try-clock\n"
                             "            node.group      = pipewire.dummy\n"
                             "            priority.driver = 20000\n        }\n    }\n]\n";
    const std::string conf = path("daemon.conf");
    return writeFile(conf, text, error) && spawn("pipewire", {"pipewire", "-c", conf}, {}, error);
}

// The file name is the core.name from the daemon's configuration, placed in the private
// XDG_RUNTIME_DIR.
bool PrivateSession::daemonSocketReady() const {
    return access(path("run/pipewire-0").c_str(), F_OK) == 0;
}

bool PrivateSession::startSessionManager(std::string& error) {
    // Only the linking policy and the default nodes: no device monitor, so no
    // sound card is opened, and state only under the private XDG_STATE_HOME.
    const std::string wp = path("wireplumber");
    mkdir(wp.c_str(), 0700);
    // A version that could not be told is 0 and so takes the Lua path, like 0.4. If the program is
    // absent altogether, spawn() reports it there.
    if (wirePlumberVersion() >= kFirstSpaJsonWirePlumber) {
        // 0.5 reads SPA-JSON only; its stock configuration has a profile
        // with just the policy. The private folder, searched alone, holds
        // the stock file, so that no fragment of the user's or the host's
        // wireplumber.conf.d adds a monitor back.
        const std::string from = std::string(kStockWirePlumber) + "/wireplumber.conf";
        if (!copyFile(from, wp + "/wireplumber.conf")) {
            error = from + " is missing (Debian package wireplumber)";
            return false;
        }
        return spawn("wireplumber", {"wireplumber", "--profile=policy"},
                     {"WIREPLUMBER_CONFIG_DIR=" + wp}, error);
    }
    // 0.4 reads Lua: the stock scripts of the two parts, each enabled alone.
    struct Part {
        const char* name;
        std::vector<const char*> files;
        const char* enable;
    };
    // Each name serves three times: as the stock folder to copy from, as the private folder to
    // fill, and as the component (main.lua, policy.lua) listed in the configuration below.
    const Part parts[] = {
        {"main",
         {"00-functions.lua", "40-device-defaults.lua"},
         "load_module(\"metadata\")\ndevice_defaults.enable()\n"},
        {"policy", {"00-functions.lua", "10-default-policy.lua"}, "default_policy.enable()\n"},
    };
    for (const Part& part : parts) {
        const std::string dir = wp + "/" + part.name + ".lua.d";
        mkdir(dir.c_str(), 0700);
        for (const char* file : part.files) {
            const std::string from =
                std::string(kStockWirePlumber) + "/" + part.name + ".lua.d/" + file;
            if (!copyFile(from, dir + "/" + file)) {
                error = from + " is missing (Debian package wireplumber)";
                return false;
            }
        }
        // The fragments load in the order of their names, so the 90 puts these calls after the
        // copied files that define the functions.
        if (!writeFile(dir + "/90-enable.lua", part.enable, error)) {
            return false;
        }
    }
    const std::string conf =
        "context.properties = { log.level = 2 wireplumber.script-engine = lua-scripting }\n"
        "context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert "
        "support.* = support/libspa-support }\n"
        "context.modules = [\n"
        "    { name = libpipewire-module-protocol-native }\n"
        "    { name = libpipewire-module-client-node }\n"
        "    { name = libpipewire-module-client-device }\n"
        "    { name = libpipewire-module-adapter }\n"
        "    { name = libpipewire-module-metadata }\n"
        "    { name = libpipewire-module-session-manager }\n]\n"
        "wireplumber.components = [\n"
        "    { name = libwireplumber-module-lua-scripting, type = module }\n"
        "    { name = main.lua, type = config/lua }\n"
        "    { name = policy.lua, type = config/lua }\n]\n";
    return writeFile(wp + "/wireplumber.conf", conf, error) &&
           spawn("wireplumber", {"wireplumber"}, {"WIREPLUMBER_CONFIG_DIR=" + wp}, error);
}

// configPath only supplies a name and the words of an error; what gets loaded is `text`. For
// /x/eq.conf, the stock file becomes chain/eq.conf and the text chain/eq.conf.d/eq.conf, which
// PipeWire merges over it.
bool PrivateSession::startChain(const std::string& configPath, const std::string& text,
                                std::string& error) {
    std::string name = baseName(configPath);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0) {
        name.resize(name.size() - 5);
    }
    const std::string dir = path("chain");
    const std::string dropIns = dir + "/" + name + ".conf.d";
    if (access(kStockClientConf, R_OK) != 0) {
        error = std::string(kStockClientConf) + " is missing (Debian package pipewire)";
        return false;
    }
    // mkdir() fails on an existing folder, so a configuration name can be started once per
    // session.
    if (!copyFile(kStockClientConf, dir + "/" + name + ".conf") ||
        mkdir(dropIns.c_str(), 0700) != 0 || !writeText(dropIns + "/" + name + ".conf", text)) {
        error = "cannot copy " + configPath + " into " + dropIns;
        return false;
    }
    // The stock client.conf silences the log (log.level = 0), which would
    // hide why a set-up does not load: errors and warnings are kept, and
    // the configuration's notes, which tell a module skipped under nofail.
    return spawn("filter-chain", {"pipewire", "-c", name + ".conf"},
                 {"PIPEWIRE_CONFIG_DIR=" + dir, "PIPEWIRE_DEBUG=2,pw.conf:3"}, error);
}

// Reaps every child that has ended, without waiting, then returns the earliest started of them,
// which need not be the first that died. An exit stays recorded, so later calls return it again.
// The pointer holds until spawn() adds a child and the vector may move.
const PrivateSession::Child* PrivateSession::firstExited() {
    for (Child& c : children_) {
        if (!c.exited) {
            int status = 0;
            if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
                c.exited = true;
                c.status = status;
                forgetChild(c.pid);
            }
        }
    }
    for (const Child& c : children_) {
        if (c.exited) {
            return &c;
        }
    }
    return nullptr;
}

const PrivateSession::Child* PrivateSession::find(const std::string& name) const {
    for (const Child& c : children_) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

// Only meaningful for a child marked exited, since its status comes from waitpid().
std::string PrivateSession::describeExit(const Child& child) {
    if (WIFEXITED(child.status)) {
        return child.name + " exited with status " + std::to_string(WEXITSTATUS(child.status));
    }
    if (WIFSIGNALED(child.status)) {
        return child.name + " was killed by signal " + std::to_string(WTERMSIG(child.status));
    }
    return child.name + " stopped";
}

// Reads the file afresh each time, so a running child's newest lines are included. An unknown name
// or an unreadable log gives no lines.
std::vector<std::string> PrivateSession::logLines(const std::string& name) const {
    std::vector<std::string> lines;
    if (const Child* child = find(name)) {
        std::ifstream in(child->logPath);
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string PrivateSession::logTail(const std::string& name, std::size_t maxBytes) const {
    std::string all;
    for (const std::string& line : logLines(name)) {
        if (!isNoise(line)) {
            all += line + "\n";
        }
    }
    // The limit applies after the noise is gone. The cut may land inside a line, so the text up to
    // the next newline goes too: "abc", "def" with 6 bytes leaves "c", "def" and then just "def".
    if (all.size() > maxBytes) {
        all = all.substr(all.size() - maxBytes);
        const std::size_t newline = all.find('\n');
        if (newline != std::string::npos) {
            all = all.substr(newline + 1);
        }
    }
    return all;
}

bool PrivateSession::logHas(const std::string& name, const std::string& text) const {
    const std::vector<std::string> lines = logLines(name);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

std::string PrivateSession::errorLines(const std::string& name) const {
    std::string errors;
    for (const std::string& line : logLines(name)) {
        // PipeWire's log lines: "[E][timestamp] module: message". Warnings
        // too, as a plugin that cannot be loaded is only one; not the one
        // every process gives where it may not raise its priority.
        if (line.rfind("[E]", 0) == 0 || (line.rfind("[W]", 0) == 0 && !isNoise(line))) {
            errors += line + "\n";
        }
    }
    // A log without such marks, as from a program that is not PipeWire's, still yields its last
    // 1500 bytes.
    return errors.empty() ? logTail(name, 1500) : errors;
}

// Goes from the last started to the first, so that clients leave before the daemon and bus they
// use. The children are stopped one after another, so four stubborn ones take about 12 s. Each
// ends up marked exited, which makes a second call, such as the destructor's, do nothing.
void PrivateSession::stopAll() {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        Child& c = *it;
        // A child already reaped must get no signal, since its pid may be in use again.
        if (c.exited) {
            continue;
        }
        kill(-c.pid, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + kStopGrace;
        int status = 0;
        pid_t reaped = 0;
        // waitpid() gives 0 while the child runs and its pid once it is reaped. The steady clock
        // keeps the grace period right when the system time is changed.
        while ((reaped = waitpid(c.pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(kReapPoll);
        }
        if (reaped == 0) {
            kill(-c.pid, SIGKILL);
            // This wait may block, because SIGKILL cannot be caught or ignored, and it leaves no
            // zombie behind.
            waitpid(c.pid, &status, 0);
        }
        c.exited = true;
        c.status = status;
        forgetChild(c.pid);
    }
}

} // namespace xolr4::tool
