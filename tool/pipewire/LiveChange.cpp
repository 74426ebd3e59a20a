#include "LiveChange.h"

#include "FileSystem.h"
#include "Messages.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace xolr4::tool {

namespace {

// The test moment to stop at, from the environment.
constexpr const char* kStopAtVariable = "XOLR4_STOP_AT";

// A signal that came since the loop last ran waits, blocked, in the pending
// set: seen here without running the loop, so that a change is not made
// final after the user asked to stop.
bool endingSignalPending() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0) {
        return false;
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        if (sigismember(&pending, signal) == 1) {
            return true;
        }
    }
    return false;
}

// How long a command waits for another one's change (a mute takes some
// milliseconds) before it says the set-up is busy.
constexpr double kLockWaitSeconds = 1.0;
constexpr long kLockPollNanoseconds = 20'000'000;

// One command at a time changes a set-up, so that two never write the
// record over each other. The lock is the kernel's (flock): a killed holder
// lets go of it. It is held until the process ends.
bool lockSetup(const LiveSetup& s) {
    std::string path = muteStatePath(s.name);
    path = path.substr(0, path.rfind('.')) + ".lock";
    std::string error;
    if (!makeDirectories(path.substr(0, path.rfind('/')), error)) {
        return true; // no record can be written either, which says why
    }
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return true;
    }
    for (double waited = 0.0; waited < kLockWaitSeconds;
         waited += static_cast<double>(kLockPollNanoseconds) * 1e-9) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true; // fd stays open: the lock lasts as long as the process
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            close(fd);
            return true;
        }
        timespec pause{0, kLockPollNanoseconds};
        nanosleep(&pause, nullptr);
    }
    close(fd);
    return false;
}

} // namespace

bool stopRequested(const LiveTarget& target) {
    return target.client->interrupted() || endingSignalPending();
}

bool connectForChange(const char* command, LiveTarget& target) {
    UserGraph::blockInterrupts();
    if (!connectLive(command, target)) {
        return false;
    }
    target.client->catchInterrupts();
    return true;
}

bool loadRecordForChange(const char* command, const LiveTarget& target, MuteState& state) {
    const LiveSetup& s = *target.setup;
    bool locked = lockSetup(s);
    bool stale = false;
    state = MuteState{};
    bool loaded = loadMuteState(s, target.client->cookie(), state, &stale);
    bool runningElsewhere =
        loaded && state.unfinishedRunning() && state.pid != static_cast<long>(getpid());
    if (runningElsewhere || !locked) {
        std::string who = runningElsewhere ? "`xolr4 " + state.unfinishedCommand() + "` (process " +
                                                 std::to_string(state.pid) + ")"
                                           : std::string("another xolr4 command");
        complain(command,
                 "%s is changing %s now; let it end, or stop it with Ctrl-C, "
                 "first; nothing was changed",
                 who.c_str(), s.name.c_str());
        return false;
    }
    if (!loaded) {
        state = MuteState{};
        if (stale) {
            std::string ignored;
            storeMuteState(s, MuteState{}, ignored);
            std::printf("xolr4 %s: what xolr4 recorded for %s is from before PipeWire restarted; "
                        "the file's values came back with it, so it is forgotten\n",
                        command, s.name.c_str());
        }
    }
    state.cookie = target.client->cookie();
    state.serial = s.serial;
    // What a command stopped before it finished left is a change like any
    // other now, for `unmute` to give back; what is no longer in force is
    // forgotten.
    std::vector<MutedControl> kept;
    for (MutedControl m : state.controls) {
        const LiveControl* live = s.control(m.control);
        if (m.unfinished && (live == nullptr || live->value == m.before)) {
            continue;
        }
        m.unfinished = false;
        kept.push_back(m);
    }
    state.controls = kept;
    state.pid = 0;
    state.pidStart = 0;
    return true;
}

MuteState withUnfinished(const MuteState& base, const LiveSetup& setup, const std::string& by,
                         const std::vector<LiveControl>& values) {
    MuteState state = base;
    state.madeByThisProcess();
    for (const LiveControl& v : values) {
        const LiveControl* live = setup.control(v.name);
        if (live == nullptr || live->value == v.value || state.find(v.name) != nullptr) {
            continue;
        }
        state.controls.push_back(MutedControl{v.name, live->value, v.value, by, true});
    }
    return state;
}

std::vector<LiveControl> valuesInForce(const LiveSetup& setup,
                                       const std::vector<LiveControl>& values) {
    std::vector<LiveControl> result;
    for (const LiveControl& v : values) {
        if (const LiveControl* live = setup.control(v.name)) {
            result.push_back(*live);
        }
    }
    return result;
}

int applyLiveChange(const char* command, LiveTarget& target, const MuteState& before,
                    const MuteState& during, const MuteState& after,
                    const std::vector<LiveControl>& values) {
    const LiveSetup& s = *target.setup;
    UserGraph& client = *target.client;
    std::vector<LiveControl> revert = valuesInForce(s, values);
    std::string error;
    if (stopRequested(target)) {
        complain(command, "stopped; nothing was changed");
        return 1;
    }
    if (!storeMuteState(s, during, error)) {
        complain(command,
                 "cannot record the change before making it (%s); nothing "
                 "was changed",
                 error.c_str());
        return 1;
    }
    stopHereForTests("recorded");
    bool sent = !stopRequested(target) && client.setControls(s.nodeId, values, error);
    if (sent) {
        stopHereForTests("changed");
    }
    if (sent && !stopRequested(target)) {
        if (!storeMuteState(s, after, error)) {
            complain(command, "the values are in force, but %s", error.c_str());
            return 1;
        }
        return 0;
    }
    // One message: why the command ends, and whether the values are back.
    std::string why =
        stopRequested(target) ? std::string("stopped") : s.name + ": " + (sent ? "" : error);
    std::string ignored;
    if (client.setControls(s.nodeId, revert, ignored)) {
        storeMuteState(s, before, ignored);
        complain(command, "%s; nothing was changed", why.c_str());
    } else {
        // The record of the change stays, for `unmute`.
        complain(command,
                 "%s; could not give back the values from before: `xolr4 unmute "
                 "%s` gives them back",
                 why.c_str(), s.name.c_str());
    }
    return 1;
}

void stopHereForTests(const char* moment) {
    const char* at = std::getenv(kStopAtVariable);
    if (at != nullptr && std::strcmp(at, moment) == 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::raise(SIGSTOP);
    }
}

} // namespace xolr4::tool
