#pragma once

// A PipeWire of its own: a D-Bus session bus, a PipeWire daemon clocked by a
// dummy driver at a fixed rate and quantum, WirePlumber with only its linking
// policy, and a set-up file run as its own client process, every one of them
// with every path in a temporary folder. Nothing of the user's session is
// read or touched: each child gets a private XDG_RUNTIME_DIR, XDG_CONFIG_HOME,
// XDG_STATE_HOME, XDG_DATA_HOME, HOME and D-Bus address, and inherits no
// PIPEWIRE_*, WIREPLUMBER_*, PULSE_*, JACK_* or SPA_* variable.
//
// Every child runs in a process group of its own and dies with this process
// (PR_SET_PDEATHSIG). stopAll() stops them by process id, newest first, with
// SIGTERM and then SIGKILL; the destructor calls it and removes the folder.
// Ctrl-C (SIGINT), SIGTERM and SIGHUP only raise a flag, interrupted(), that
// the caller's polling loop acts on, so that the ordinary path cleans up; a
// second one, or the hard time limit, kills every child at once and exits.
//
// The folder is TMPDIR/xolr4-try-XXXXXX, with an owner file this process
// keeps locked. A run killed outright (SIGKILL) leaves its folder; the next
// one removes every such folder of the same user whose lock is free, and
// none other (a folder kept for a look has no owner file).

#include <string>
#include <sys/types.h>
#include <vector>

namespace xolr4::tool {

class PrivateSession {
public:
    struct Child {
        std::string name;
        pid_t pid = -1;
        std::string logPath;
        bool exited = false;
        int status = 0; // waitpid's, once exited
    };

    // The graph's clock: rate in Hz, quantum in samples per cycle.
    PrivateSession(int rate, int quantum);
    ~PrivateSession();
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    // Makes the temporary folder and the private environment. lv2Path is
    // what the set-up's plugins are looked up in (the caller's LV2_PATH, or
    // lilv's default spelled out, since HOME changes).
    bool create(const std::string& lv2Path, std::string& error);

    // Each start* spawns its program; readiness is the caller's to poll
    // (busReady() and daemonSocketReady() here, the rest through the graph).
    bool startBus(std::string& error);
    bool startDaemon(std::string& error);
    bool startSessionManager(std::string& error);
    // The set-up file, unchanged, as its own PipeWire client process: a copy
    // of the stock client.conf under a private name, with the file's text
    // (as read and checked, not read again) in that name's .conf.d/, as a
    // user runs one beside their own PipeWire.
    bool startChain(const std::string& configPath, const std::string& text, std::string& error);

    bool busReady() const;
    bool daemonSocketReady() const;

    // Points this process at the private daemon too, so that its own
    // libpipewire client connects there and reads no configuration of the
    // user's. Call before pw_context_new.
    void applyEnvironmentToThisProcess() const;

    // Reaps the children without waiting; the first that has exited, or
    // nullptr when all run.
    const Child* firstExited();
    const Child* find(const std::string& name) const;
    // The last lines of a child's output, at most maxBytes of them.
    std::string logTail(const std::string& name, std::size_t maxBytes) const;
    // Whether a line of the child's log holds the text.
    bool logHas(const std::string& name, const std::string& text) const;
    // The child's log lines PipeWire marks as errors or warnings, or its tail.
    std::string errorLines(const std::string& name) const;
    static std::string describeExit(const Child& child);

    void stopAll();

    const std::string& root() const { return root_; }
    // Leaves the folder, with every program's log in logs/, for a look.
    void keepFolder() { keep_ = true; }
    int rate() const { return rate_; }
    int quantum() const { return quantum_; }

    // Installs the signal handlers described above; hardLimitSeconds is the
    // backstop after which every child is killed and the process exits 1.
    static void installSignalHandlers(unsigned hardLimitSeconds);
    static bool interrupted();

private:
    bool spawn(const std::string& name, const std::vector<std::string>& argv,
               const std::vector<std::string>& extraEnv, std::string& error);
    bool writeFile(const std::string& path, const std::string& text, std::string& error) const;
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    // Every line of a child's log so far; none for a child not started.
    std::vector<std::string> logLines(const std::string& name) const;

    int rate_;
    int quantum_;
    std::string root_;
    std::vector<std::string> env_; // NAME=VALUE, for every child
    std::vector<Child> children_;
    bool keep_ = false;
    int ownerFd_ = -1; // locked while this run uses the folder
};

} // namespace xolr4::tool
