/*
 * Turns the running set-ups into JSON for the page and carries out the changes it asks for. Reads
 * go through one shared PipeWire connection: each public method takes the mutex, connects, and
 * works on a list of set-ups read afresh. Changes are checked against that list, then made by a
 * child xolr4 process whose exit status and printed text become the answer. currentSetups may drop
 * the connection and fail to get it back, so its callers test client_ again before using it.
 * Measurements loaded once stay in measured_ and are drawn with the set-up they belong to in each
 * later state answer.
 */
#include "ServeApi.h"

#include "DacGuard.h"
#include "LiveTarget.h"
#include "MissingPlugins.h"
#include "MuteState.h"
#include "PipeWireFacts.h"
#include "PluginFacts.h"
#include "SetupControls.h"
#include "SetupFile.h"
#include "SetupResponse.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

// Handed to posix_spawn, so the command sees the server's own environment and looks for PipeWire
// in the same place.
extern char** environ;

namespace xolr4::tool::serve {

namespace {

using nlohmann::json;

// The graphs' frequency axis: the audible range and a little below.
constexpr double kLowestHz = 10.0;
constexpr double kHighestHz = 24000.0;
constexpr int kResponsePoints = 241;
// A tweeter's cutoff this close above its floor is worth a note.
constexpr float kNearFloorRatio = 1.2f;
// How long mute, save and the others may take before the server gives up
// on them (identify plays a burst on every output in turn).
constexpr int kCommandTimeoutSeconds = 120;
// The commands the page has buttons for, and how many drivers each takes.
struct PageCommand {
    // This is compared with the command asked for and, once matched, becomes the child's first
    // argument.
    const char* name;
    std::size_t minDrivers;
    std::size_t maxDrivers;
};
// Also the list of what run will start at all: a name not in it gets 404. Equal bounds mean an
// exact count, so solo takes one driver and save none, while unmute may be given none.
constexpr PageCommand kPageCommands[] = {
    {"mute", 1, 64}, {"solo", 1, 1}, {"unmute", 0, 64}, {"identify", 0, 0}, {"save", 0, 0}};

ApiAnswer refused(int status, const std::string& why) {
    return {status, json{{"ok", false}, {"error", why}}};
}

// Cuts at the last colon: "a:high" gives "high", and a name without a colon comes back whole. It
// serves band names as well as control names.
std::string symbolOf(const std::string& control) {
    auto colon = control.rfind(':');
    return colon == std::string::npos ? control : control.substr(colon + 1);
}

// The pointer returned points into `setups`, so the caller must keep that vector alive and
// unchanged while using it. Success also proves that the request is a JSON object, which the
// callers rely on when they look up other keys.
const LiveSetup* findSetup(const std::vector<LiveSetup>& setups, const json& request,
                           std::string& error) {
    const json* name =
        request.is_object() && request.contains("setup") ? &request["setup"] : nullptr;
    if (name == nullptr || !name->is_string()) {
        error = "name the set-up: {\"setup\": SINK, ...}";
        return nullptr;
    }
    for (const LiveSetup& s : setups) {
        if (s.name == name->get<std::string>()) {
            return &s;
        }
    }
    error = "no xolr4 set-up '" + name->get<std::string>() + "' is running";
    return nullptr;
}

// An instance that feeds no recorded driver: an all-pass that follows the
// crossover `set` keeps it in step with.
bool isFollower(const std::vector<Feed>& feeds, const std::string& instance) {
    // With no feeds recorded nothing can be told apart, so no instance is called a follower.
    if (feeds.empty()) {
        return false;
    }
    for (const Feed& f : feeds) {
        for (const Feed::Source& source : f.sources) {
            // The colon is part of the comparison, so the instance "xo1" is not taken for the
            // source of "xo10:low".
            if (source.name().compare(0, instance.size() + 1, instance + ":") == 0) {
                return false;
            }
        }
    }
    return true;
}

// Each curve's db and phase lists keep one entry per frequency. The page can therefore pair them
// with the frequencies by index, and a gap must be a null rather than a skipped point.
json curvesJson(const std::vector<ResponseCurve>& curves) {
    json list = json::array();
    for (const ResponseCurve& c : curves) {
        json db = json::array();
        json phase = json::array();
        for (const std::complex<double>& h : c.response) {
            // Not known there (a measurement's gap): a gap in the curve.
            if (!std::isfinite(h.real()) || !std::isfinite(h.imag())) {
                db.push_back(nullptr);
                phase.push_back(nullptr);
                continue;
            }
            // Two decimals are far finer than a screen's pixel.
            db.push_back(std::round(responseDb(h) * 100.0) / 100.0);
            phase.push_back(std::round(responsePhaseDegrees(h) * 10.0) / 10.0);
        }
        list.push_back({{"name", c.name}, {"position", c.position}, {"db", db}, {"phase", phase}});
    }
    return list;
}

// A value as `set` takes it: a number as the word written for it.
std::string wordOf(const json& value) {
    // The string case is apart because dump would keep the quotes: "2k" must become 2k, while the
    // number 2.5 becomes 2.5. Other JSON kinds turn into their text too and are left to
    // resolveSettings to judge.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Runs `xolr4 COMMAND ARGS...` with no shell and gives back what it printed.
int runCommand(const std::string& executable, const std::vector<std::string>& args,
               std::string& output) {
    int pipeEnds[2];
    // Close-on-exec matters because run starts its command without the mutex, so two children can
    // start at once. One that inherited the other's write end would hold back the end of file the
    // loop below waits for. The copies made by dup2 don't carry the flag.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        output = "cannot start xolr4: no pipe";
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    // Errors share the pipe with normal output, so a failing command's message reaches the page in
    // the order it was printed.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    // A command that tries to read input gets end of file at once instead of waiting on the
    // server's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The first word is only the name the program sees as argv[0]; the file that runs is
    // `executable`.
    std::vector<std::string> words = {"xolr4"};
    words.insert(words.end(), args.begin(), args.end());
    // Pointers are taken only once `words` is complete, since growing it would move the strings
    // and leave them dangling. It must also outlive the spawn call.
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    // The server blocks SIGINT and SIGTERM for its waiting thread; the
    // command starts with none blocked and their default actions, as from a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags posix_spawn ignores the mask and the default set prepared above, and the
    // child would start with SIGTERM blocked, which the time limit below depends on.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or read would never report end of file after
    // the command exits.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        output = "cannot start " + executable;
        return -1;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    char buffer[4096];
    for (;;) {
        pollfd p{pipeEnds[0], POLLIN, 0};
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Only whole seconds are compared: started at 10.9 s, the first reading over the limit is
        // 131.0 s. The clock is monotonic, so setting the system time neither shortens nor
        // stretches the wait.
        if (now.tv_sec - start.tv_sec > kCommandTimeoutSeconds) {
            kill(pid, SIGTERM);
            output += "\n(stopped: it ran too long)";
            break;
        }
        // Waking at least once a second lets the limit be checked even when the command prints
        // nothing. A closed pipe also wakes poll, and read then returns 0 and ends the loop.
        if (poll(&p, 1, 1000) <= 0) {
            continue;
        }
        ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    // Collects the child so that no zombie stays behind. An end by signal has no exit status and
    // becomes -1, which the callers treat as a failure like any other.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Checks only the shape of the request and turns it into words: [["cutoff", 2000]] becomes the
// pair "cutoff", "2000". Names and values are then judged by resolveSettings. One malformed pair
// refuses the whole request before any of it is resolved.
bool resolveRequest(const LiveSetup& s, const json& request, std::vector<ControlChange>& changes,
                    std::string& error) {
    const json* settings = request.contains("settings") ? &request["settings"] : nullptr;
    if (settings == nullptr || !settings->is_array() || settings->empty()) {
        error = "give \"settings\": [[NAME, VALUE], ...]";
        return false;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const json& pair : *settings) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) {
            error = "each setting is [NAME, VALUE]";
            return false;
        }
        pairs.emplace_back(pair[0].get<std::string>(), wordOf(pair[1]));
    }
    return resolveSettings(s, pairs, changes, error);
}

// Computed curves and loaded measurements must use this same grid, because responseJson draws
// measurements only where both frequency lists are equal.
std::vector<double> pageFrequencies() {
    return logFrequencies(kLowestHz, kHighestHz, kResponsePoints);
}

namespace {

// Every instance's controls with their values, words and ranges, and what
// a mute took away.
json controlsJson(const LiveSetup& s, const MuteState* muted) {
    json controls = json::object();
    for (const std::string& instance : s.instances) {
        for (const ControlFact& f : kControls) {
            const std::string name = instance + ":" + std::string(f.symbol);
            // A control the set-up doesn't have is left out rather than sent as null. The page
            // finds the others under "instance:symbol".
            if (const LiveControl* c = s.control(name)) {
                json entry = {{"value", c->value},
                              {"text", describeValue(std::string(f.symbol), c->value, s.rate)},
                              {"min", f.minimum},
                              {"max", f.maximum}};
                if (muted != nullptr) {
                    if (const MutedControl* m = muted->find(name)) {
                        entry["mutedFrom"] = m->before;
                    }
                }
                controls[name] = entry;
            }
        }
    }
    return controls;
}

// Each driver with the bands it is fed from and their level, delay and
// polarity controls; a note for a tweeter crossed near its floor.
json driversJson(const LiveSetup& s, float floor, json& notes) {
    json drivers = json::array();
    for (const std::string& driver : driverNames(s)) {
        std::string error;
        std::vector<std::string> bands = bandsOfDriver(s, driver, error);
        // True only when there is at least one band and each one is a "high" output. A driver fed
        // from both "a:high" and "a:low" is not treated as a tweeter and gets neither a polarity
        // control nor a floor note.
        bool high = !bands.empty();
        for (const std::string& b : bands) {
            high = high && symbolOf(b) == "high";
        }
        json d = {{"name", driver}, {"bands", bands}, {"high", high}};
        // The first band stands for the driver when it has several. A driver with no bands is
        // still listed, but without level or delay, and the sharing pass below skips it.
        if (!bands.empty()) {
            d["level"] = bandControl(bands.front(), "Level");
            d["delay"] = bandControl(bands.front(), "Delay");
            if (high) {
                d["polarity"] = bandControl(bands.front(), "Polarity");
            }
        }
        if (high && floor > 0.0f && !bands.empty()) {
            auto colon = bands.front().rfind(':');
            // The cutoff belongs to the instance, not the band: "xo:high" leads to "xo:cutoff".
            // With a floor of 2000 Hz, a cutoff of 2300 is noted, being under 2400, and one of
            // 2500 is not.
            const LiveControl* cutoff = s.control(bands.front().substr(0, colon) + ":cutoff");
            if (cutoff != nullptr && cutoff->value < floor * kNearFloorRatio) {
                notes.push_back(driver + " is crossed at " +
                                describeValue("cutoff", cutoff->value, s.rate) +
                                ", near its floor of " + describeValue("cutoff", floor, s.rate));
            }
        }
        drivers.push_back(d);
    }
    // Drivers fed from one band move together: the page says so.
    for (json& d : drivers) {
        json shared = json::array();
        for (const json& other : drivers) {
            // Two drivers share a band when their level entries name the same control; the name
            // test keeps a driver out of its own list.
            if (other["name"] != d["name"] && other.contains("level") && d.contains("level") &&
                other["level"] == d["level"]) {
                shared.push_back(other["name"]);
            }
        }
        d["sharedWith"] = shared;
    }
    return drivers;
}

// The curves at the values in force, and the measured drivers through them.
json responseJson(const LiveSetup& s, const std::vector<std::string>& moduleArgs,
                  bool mixerCopiesSingleInput, const Measurements* measured, json& notes) {
    json response = json::object();
    config::Document doc;
    const config::Value* graph = nullptr;
    if (findGraphArgs(moduleArgs, s.name, doc, graph)) {
        SetupResponse r = setupResponse(s, *graph, pageFrequencies(), mixerCopiesSingleInput);
        response = {{"frequencies", r.frequencies},
                    {"outputs", curvesJson(r.outputs)},
                    {"sums", curvesJson(r.inputSums)}};
        // Measurements are kept for a single set-up, so the others in the same state answer must
        // not be given them. The frequencies must match as well, since the measured data is
        // combined with the filter curves on that grid.
        if (measured != nullptr && measured->sink == s.name &&
            measured->frequencies == r.frequencies) {
            const MeasuredResponse m = measuredResponse(*measured, r);
            response["measured"] = curvesJson(m.drivers);
            response["measuredSums"] = curvesJson(m.sums);
            std::string from;
            for (const MeasuredDriver& d : measured->drivers) {
                // Builds a list such as "woofer from w.txt, tweeter from t.txt".
                from += (from.empty() ? "" : ", ") + d.driver + " from " + d.file;
            }
            char flight[64];
            // Seconds become milliseconds with two decimals: 0.00291 is shown as "2.91 ms".
            std::snprintf(flight, sizeof flight, "%.2f ms", measured->flightSeconds * 1e3);
            response["measuredFrom"] =
                "measured " +
                std::string(measured->throughSetup ? "through the set-up as it ran when serve "
                                                     "started"
                                                   : "with the crossover off") +
                ": " + from + "; drawn through the filters in force, the " + flight +
                " of the earliest arrival left out of the phase";
        }
        if (!r.unknown.empty()) {
            notes.push_back("the graph's node " + r.unknown +
                            " is not one whose response is known; the curves leave it out");
        }
    } else {
        notes.push_back("PipeWire shows no graph for this set-up, so no response is drawn");
    }
    return response;
}

} // namespace

// Gathers the parts of one set-up. `notes` is filled along the way by the helpers and by the
// checks here, so it can go into the result only after all of them have run.
json setupJson(const LiveSetup& s, const std::vector<std::string>& moduleArgs, uint32_t cookie,
               bool mixerCopiesSingleInput, const Measurements* measured) {
    MuteState muted;
    const bool haveMuted = loadMuteState(s, cookie, muted);
    const std::vector<Feed>& feeds = s.feeds;
    // From here on 0 stands for "no floor recorded". It switches off the near-floor note in
    // driversJson and brings up the warning below instead.
    const float floor = static_cast<float>(s.tweeterMinHz.value_or(0.0));
    json notes = json::array();
    // Without a saved mute state the helper gets null, and no control carries "mutedFrom".
    const json controls = controlsJson(s, haveMuted ? &muted : nullptr);
    json instances = json::array();
    for (const std::string& instance : s.instances) {
        instances.push_back({{"name", instance}, {"follows", isFollower(feeds, instance)}});
    }
    const json drivers = driversJson(s, floor, notes);
    if (floor <= 0.0f) {
        notes.push_back("no tweeter floor is recorded for this set-up, so nothing stops a "
                        "cutoff too low for the tweeter");
    }
    if (haveMuted && !muted.controls.empty()) {
        notes.push_back("muted by xolr4: unmute gives back the levels of before");
    }
    const json response = responseJson(s, moduleArgs, mixerCopiesSingleInput, measured, notes);
    const std::string file = findDropInFile(s.name);
    return {{"name", s.name},        {"description", s.description},
            {"state", s.state},      {"rate", s.rate},
            {"file", file},          {"layout", s.layout},
            {"tweeterFloor", floor}, {"instances", instances},
            {"drivers", drivers},    {"controls", controls},
            {"notes", notes},        {"response", response}};
}

// Call with the mutex held and client_ set. An empty list has two meanings that the caller tells
// apart by client_ afterwards: still set, no set-up is running; null, the second attempt to
// connect failed. It tries again only once, so a PipeWire without set-ups costs one reconnection
// per request.
std::vector<LiveSetup> ServeApi::currentSetups() {
    std::vector<LiveSetup> setups = client_->setups();
    if (setups.empty()) {
        // PipeWire may have restarted: its old connection sees nothing.
        std::string error;
        client_.reset();
        if (connected(error)) {
            setups = client_->setups();
        }
    }
    return setups;
}

// An existing connection is taken as it is, without testing whether it still works; a dead one
// shows itself by the empty list in currentSetups.
bool ServeApi::connected(std::string& error) {
    if (client_) {
        return true;
    }
    client_ = UserGraph::connect(error);
    return client_ != nullptr;
}

ApiAnswer ServeApi::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string error;
    if (!connected(error)) {
        return refused(503, error);
    }
    std::vector<LiveSetup> setups = currentSetups();
    if (!client_) {
        return refused(503, "PipeWire is not running");
    }
    // Read once for all set-ups; responseJson picks out each one's graph by name.
    const std::vector<std::string> args =
        client_->moduleArgs(std::string(pipewire::kFilterChainModule));
    // What this daemon's mixer does with a single input.
    const std::optional<pipewire::Version> version =
        pipewire::parseVersion(client_->daemonVersion());
    // A version that can't be parsed counts as a mixer that does not copy.
    const bool mixerCopies = version && pipewire::factsFor(*version).mixerCopiesSingleInput;
    json list = json::array();
    for (const LiveSetup& s : setups) {
        // The same measurements are offered to each set-up, and responseJson drops them where the
        // sink differs.
        list.push_back(
            setupJson(s, args, client_->cookie(), mixerCopies, measured_ ? &*measured_ : nullptr));
    }
    const std::string stranded = missingPluginReport(client_.get(), "");
    // As status says it: a set-up with no DAC guard lets anything reach its
    // DAC, and a guard in place may not be in force or leave the DAC silent.
    const std::vector<DacGuard> installed = installedGuards();
    const std::string unguarded = unguardedLines(setups, installed);
    json guards = json::array();
    for (const DacGuard& g : installed) {
        const GuardReport report = guardReport(*client_, g, setups);
        guards.push_back({{"setup", g.setup}, {"state", report.state}, {"text", report.text}});
    }
    return {200, json{{"ok", true},
                      {"setups", list},
                      {"missing", stranded},
                      {"unguarded", unguarded},
                      {"guards", guards}}};
}

bool ServeApi::loadMeasurements(const std::string& sink, const std::vector<MeasuredFile>& files,
                                bool throughSetup, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected(error)) {
        return false;
    }
    const std::vector<LiveSetup> setups = currentSetups();
    if (!client_) {
        error = "PipeWire is not running";
        return false;
    }
    std::string names;
    const LiveSetup* picked = nullptr;
    for (const LiveSetup& s : setups) {
        names += (names.empty() ? "" : ", ") + s.name;
        // An empty `sink` picks a set-up only when exactly one is running. `names` collects them
        // all for the messages below.
        if (s.name == sink || (sink.empty() && setups.size() == 1)) {
            picked = &s;
        }
    }
    if (picked == nullptr) {
        error = setups.empty() ? "no xolr4 set-up is running in this PipeWire, so the "
                                 "measurements belong to none"
                : sink.empty() ? "several set-ups run (" + names +
                                     "): name the measured one "
                                     "with --sink NAME"
                               : "no xolr4 set-up '" + sink + "' is running (" + names + ")";
        return false;
    }
    // A mute or solo standing in for a level is not what the drivers were
    // measured through: the value from before it is, as align takes it.
    LiveSetup reference = *picked;
    MuteState muted;
    if (loadMuteState(reference, client_->cookie(), muted)) {
        for (LiveControl& c : reference.controls) {
            c.value = userValue(muted, c.name, c.value);
        }
    }
    config::Document doc;
    const config::Value* graph = nullptr;
    if (!findGraphArgs(client_->moduleArgs(std::string(pipewire::kFilterChainModule)),
                       reference.name, doc, graph)) {
        error = "PipeWire shows no graph for " + reference.name + ", so no driver's path is known";
        return false;
    }
    const std::optional<pipewire::Version> version =
        pipewire::parseVersion(client_->daemonVersion());
    const bool mixerCopies = version && pipewire::factsFor(*version).mixerCopiesSingleInput;
    // Filled apart from measured_, which is replaced only after everything has succeeded. A failed
    // load therefore leaves the earlier measurements in use.
    Measurements m;
    if (!measureDrivers(reference, *graph, pageFrequencies(), files, throughSetup, mixerCopies, m,
                        error)) {
        return false;
    }
    measured_ = std::move(m);
    return true;
}

// On success `setup` points into `setups`, which is why the caller provides the vector and must
// keep it as long as the pointer. Trouble with PipeWire gives 503; a missing or unknown set-up
// name gives 400.
bool ServeApi::requestedSetup(const json& request, std::vector<LiveSetup>& setups,
                              const LiveSetup*& setup, ApiAnswer& refusal) {
    std::string error;
    if (!connected(error)) {
        refusal = refused(503, error);
        return false;
    }
    setups = currentSetups();
    if (!client_) {
        refusal = refused(503, "PipeWire is not running");
        return false;
    }
    setup = findSetup(setups, request, error);
    if (setup == nullptr) {
        refusal = refused(400, error + "; nothing was changed");
        return false;
    }
    return true;
}

// Holds the mutex until the command has finished, so state requests wait meanwhile and no other
// request reads a half-made change.
ApiAnswer ServeApi::set(const json& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LiveSetup> setups;
    const LiveSetup* s = nullptr;
    ApiAnswer refusal;
    if (!requestedSetup(request, setups, s, refusal)) {
        return refusal;
    }
    std::string error;
    std::vector<ControlChange> changes;
    if (!resolveRequest(*s, request, changes, error)) {
        return refused(400, error + "; nothing was changed");
    }
    // Sent by `xolr4 set` itself, with the words just checked: it records
    // the change while it makes it and takes its turn with the other live
    // commands, whose lock lasts as long as the process that holds it.
    std::vector<std::string> args = {"set", s->name};
    // The words go out as the page wrote them, not as the values resolved above, so the command
    // resolves them again itself. Indexing is sound here because resolveRequest has already
    // checked the shape of each pair.
    for (const json& pair : request["settings"]) {
        args.push_back(pair[0].get<std::string>());
        args.push_back(wordOf(pair[1]));
    }
    std::string output;
    const int status = runCommand(command_, args, output);
    json done = json::array();
    // "before" comes from the list read ahead of the command, so it still shows the old value.
    // "after" is the value resolved from the request, not one read back from PipeWire.
    for (const ControlChange& c : changes) {
        const LiveControl* before = s->control(c.control);
        const std::string symbol = symbolOf(c.control);
        done.push_back(
            {{"control", c.control},
             {"before", before != nullptr ? describeValue(symbol, before->value, s->rate) : "?"},
             {"after", describeValue(symbol, c.value, s->rate)},
             {"note", c.note}});
    }
    // The command may refuse what passed the check here; its printed text then becomes the error
    // and the list of changes is dropped.
    if (status != 0) {
        return {409, json{{"ok", false}, {"error", output}}};
    }
    return {200, json{{"ok", true}, {"changes", done}, {"output", output}}};
}

ApiAnswer ServeApi::run(const std::string& command, const json& request) {
    const PageCommand* page = nullptr;
    for (const PageCommand& p : kPageCommands) {
        if (command == p.name) {
            page = &p;
        }
    }
    if (page == nullptr) {
        return refused(404, "no command '" + command + "'");
    }
    std::vector<std::string> args = {command};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<LiveSetup> setups;
        const LiveSetup* s = nullptr;
        ApiAnswer refusal;
        if (!requestedSetup(request, setups, s, refusal)) {
            return refusal;
        }
        std::string error;
        args.push_back(s->name);
        std::vector<std::string> drivers;
        // Leaving "drivers" out is the same as an empty list, and the count check below decides:
        // unmute accepts it, mute refuses it.
        if (request.contains("drivers")) {
            const json& list = request["drivers"];
            if (!list.is_array()) {
                return refused(400, "\"drivers\" is a list of driver names");
            }
            for (const json& d : list) {
                // Only names of this set-up's drivers reach the command line.
                if (!d.is_string() || bandsOfDriver(*s, d.get<std::string>(), error).empty()) {
                    return refused(400, (d.is_string() ? error : "a driver is named by text") +
                                            std::string("; nothing was changed"));
                }
                drivers.push_back(d.get<std::string>());
            }
        }
        // Two drivers for solo are refused with "solo takes one driver". Nothing has been started
        // at this point, so the answer can say that nothing was changed.
        if (drivers.size() < page->minDrivers || drivers.size() > page->maxDrivers) {
            return refused(400, command + " takes " +
                                    (page->maxDrivers == 0 ? std::string("no drivers")
                                     : page->minDrivers == page->maxDrivers
                                         ? std::string("one driver")
                                         : std::string("a list of drivers")) +
                                    "; nothing was changed");
        }
        args.insert(args.end(), drivers.begin(), drivers.end());
    }
    std::string output;
    const int status = runCommand(command_, args, output);
    // Unlike set, a failure here carries the command's text under "output", with no "error" key.
    return {status == 0 ? 200 : 409, json{{"ok", status == 0}, {"output", output}}};
}

} // namespace xolr4::tool::serve
