// xolr4 status and xolr4 set: the values in force on the running set-ups,
// and changing them while they play.

#include "CommandLine.h"
#include "Commands.h"
#include "DacGuard.h"
#include "FileSystem.h"
#include "LiveChange.h"
#include "LiveTarget.h"
#include "Messages.h"
#include "MissingPlugins.h"
#include "MuteState.h"
#include "PluginFacts.h"
#include "SetupControls.h"
#include "SetupFile.h"
#include "Units.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace xolr4::tool {

namespace {

// What a DAC guard does now, in a line, and what to do about it.
void printGuard(UserGraph& client, const DacGuard& g, const std::vector<LiveSetup>& running) {
    std::printf("DAC guard of %s: %s", g.setup.c_str(),
                guardReport(client, g, running).text.c_str());
}

std::string symbolOf(const std::string& control) {
    auto colon = control.rfind(':');
    return colon == std::string::npos ? control : control.substr(colon + 1);
}

bool isXolr4Control(const LiveSetup& setup, const std::string& control) {
    auto colon = control.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string instance = control.substr(0, colon);
    for (const std::string& i : setup.instances) {
        if (i == instance) {
            return true;
        }
    }
    return false;
}

// Where the outputs are linked against where the file sends them: a
// sentence when they differ, "" when they agree or the file names no node.
// A target.object that names no node is most often a typo, and WirePlumber
// then links the stream to some other sink: a speaker's channels on the
// wrong device.
std::string targetMismatch(const LiveSetup& s, UserGraph& client) {
    const std::string& target = s.target;
    if (target.empty() || target.find_first_not_of("0123456789") == std::string::npos) {
        return std::string(); // none, or an object.serial, which names no node by name
    }
    std::set<std::string> elsewhere;
    bool linked = false;
    for (const LiveOutput& o : s.outputs) {
        for (const std::string& peer : o.linkedTo) {
            linked = true;
            const std::string node = peer.substr(0, peer.rfind(':'));
            if (node != target) {
                elsewhere.insert(node);
            }
        }
    }
    const bool targetExists = client.hasNode(target);
    // Not linked at all, to a target that is there, is a stream still
    // starting (the outputs' lines say "not linked"), not another device.
    if (elsewhere.empty() && (linked || targetExists)) {
        return std::string();
    }
    std::string others;
    for (const std::string& n : elsewhere) {
        others += (others.empty() ? "\"" : ", \"") + n + "\"";
    }
    const std::string where =
        elsewhere.empty() ? "nothing is linked" : "its outputs are linked to " + others;
    if (!targetExists) {
        return "the file sends the outputs to target.object \"" + target +
               "\", but no node of that name exists (a typo?): " + where +
               " instead. Correct the name (pw-cli ls Node lists them) and install again";
    }
    return "the file sends the outputs to target.object \"" + target + "\", but " + where;
}

// What xolr4 changed of this control for a while, where that is in force,
// and what gives the value before back.
std::string changeNote(const MuteState& state, const LiveControl& c, uint32_t rate) {
    const MutedControl* m = state.find(c.name);
    if (m == nullptr || m->applied != c.value) {
        return {};
    }
    std::string before = describeValue(symbolOf(c.name), m->before, rate);
    if (m->unfinished && state.unfinishedRunning()) {
        return "   changed by xolr4 " + m->by + ", running now; it gives back " + before;
    }
    if (m->by == "mute" || m->by == "solo") {
        return "   muted by xolr4; unmute gives back " + before;
    }
    return "   left by xolr4 " + m->by + ", which was stopped; unmute gives back " + before;
}

// One line that names a change of xolr4's in force and the one command that
// undoes it.
void printPendingChange(const LiveSetup& s, const MuteState& state) {
    std::vector<std::string> names;
    for (const MutedControl& m : state.controls) {
        const LiveControl* c = s.control(m.control);
        if (c != nullptr && c->value == m.applied) {
            names.push_back(m.control);
        }
    }
    if (names.empty()) {
        return;
    }
    std::string list;
    for (const std::string& n : names) {
        list += (list.empty() ? "" : ", ") + n;
    }
    if (state.unfinishedRunning()) {
        std::printf("  changing  xolr4 %s (process %ld) is changing %s now and gives the "
                    "values back when it ends; if it is killed, `xolr4 unmute %s` does\n",
                    state.unfinishedCommand().c_str(), state.pid, list.c_str(), s.name.c_str());
        return;
    }
    std::printf("  changed   %s for a while by xolr4; `xolr4 unmute %s` gives back the values "
                "from before\n",
                list.c_str(), s.name.c_str());
}

void printSetup(const LiveSetup& s, const MuteState* muted, const std::string& mismatch) {
    std::printf("%s", s.name.c_str());
    if (!s.description.empty()) {
        std::printf("  \"%s\"", s.description.c_str());
    }
    if (s.rate != 0) {
        std::printf("  %s at %u Hz\n", s.state.c_str(), s.rate);
    } else {
        std::printf("  %s\n", s.state.c_str());
    }
    if (!mismatch.empty()) {
        std::printf("  WRONG DEVICE: %s\n", mismatch.c_str());
    }
    std::string file = findDropInFile(s.name);
    std::printf("  file      %s\n",
                file.empty() ? "not among the installed drop-ins (run on its own, or from "
                               "another configuration)"
                             : file.c_str());
    if (muted != nullptr) {
        printPendingChange(s, *muted);
    }
    const std::string& layout = s.layout;
    const float floor = static_cast<float>(s.tweeterMinHz.value_or(0.0));
    if (!layout.empty() || floor > 0.0f) {
        std::printf("  layout    %s", layout.empty() ? "not recorded" : layout.c_str());
        if (floor > 0.0f) {
            std::printf(", tweeter floor %g Hz", static_cast<double>(floor));
        }
        std::printf("\n");
    }
    for (const std::string& instance : s.instances) {
        std::printf("  instance %s\n", instance.c_str());
        for (const ControlFact& f : kControls) {
            const LiveControl* c = s.control(instance + ":" + std::string(f.symbol));
            if (c == nullptr) {
                continue;
            }
            std::string note;
            if (muted != nullptr) {
                note = changeNote(*muted, *c, s.rate);
            }
            std::printf("    %-11s %s%s\n", std::string(f.symbol).c_str(),
                        describeValue(std::string(f.symbol), c->value, s.rate).c_str(),
                        note.c_str());
        }
    }
    bool headed = false;
    for (const LiveControl& c : s.controls) {
        if (isXolr4Control(s, c.name)) {
            continue;
        }
        if (!headed) {
            std::printf("  other controls\n");
            headed = true;
        }
        std::printf("    %-16s %g\n", c.name.c_str(), static_cast<double>(c.value));
    }
    const std::vector<Feed>& feeds = s.feeds;
    std::printf("  outputs of %s%s%s%s\n",
                s.playbackName.empty() ? "(no playback stream)" : s.playbackName.c_str(),
                s.target.empty() ? "" : ", sent to target.object \"", s.target.c_str(),
                s.target.empty() ? "" : "\"");
    if (feeds.empty()) {
        std::printf("    (what each output feeds was not recorded: the file was not written by "
                    "xolr4 new)\n");
    }
    for (std::size_t i = 0; i < s.outputs.size(); ++i) {
        const LiveOutput& o = s.outputs[i];
        std::string driver = "?";
        std::string sources;
        for (const Feed& f : feeds) {
            if (f.position == o.position) {
                driver = f.driver;
                for (const std::string& src : f.bands()) {
                    sources += (sources.empty() ? "" : ",") + src;
                }
            }
        }
        std::string linked;
        for (const std::string& l : o.linkedTo) {
            linked += (linked.empty() ? "" : ", ") + l;
        }
        std::printf("    %-5s %-14s %-18s -> %s\n", o.position.c_str(), driver.c_str(),
                    sources.c_str(), linked.empty() ? "not linked" : linked.c_str());
    }
}

// The record once `values` are set: a value set now is the user's, so what
// a command stopped before it finished left in its place is no longer to be
// given back. A mute stays, for `unmute` to say the level was set since.
MuteState afterSet(const MuteState& record, const std::vector<LiveControl>& values) {
    MuteState after = record;
    after.controls.clear();
    for (const MutedControl& m : record.controls) {
        bool set = false;
        for (const LiveControl& v : values) {
            set = set || v.name == m.control;
        }
        if (!set || m.by == "mute" || m.by == "solo") {
            after.controls.push_back(m);
        }
    }
    return after;
}

const char kStatusHelp[] =
    "usage: xolr4 status [SINK]\n"
    "\n"
    "Shows every xolr4 set-up running in your PipeWire: its sink, the file it came\n"
    "from where that is one of your drop-ins, each plugin instance with every\n"
    "control's value in force, and what each output channel feeds; and every\n"
    "installed set-up that cannot run because its plugin is missing, with where\n"
    "PipeWire's LV2 loader looked and how to get out. A set-up whose outputs are\n"
    "not linked to the node its file names (target.object) is said first, as\n"
    "WRONG DEVICE. Exits 1 when a plugin is missing or a device is wrong.\n"
    "Values xolr4 changed for a while (a mute, an identify running now or stopped\n"
    "before it finished) are named, with the command that gives them back.\n"
    "Then each DAC guard `xolr4 install` wrote: on; not in force yet (WirePlumber\n"
    "not restarted since); on with no crossover in front, the DAC silent, with the\n"
    "way out; left behind by a set-up no longer installed; and any installed\n"
    "set-up running without one.\n";

const char kSetUsage[] =
    "usage: xolr4 set [SINK] NAME VALUE [NAME VALUE...]\n"
    "\n"
    "Changes controls of a running set-up; every change glides in the plugin, so\n"
    "nothing clicks. All values are checked before any is sent, and all are sent\n"
    "at once; a control named twice is refused. NAME is one of:\n"
    "  DRIVER.level       left.tweeter.level -3\n"
    "  DRIVER.delay       tweeter.delay 30mm\n"
    "  DRIVER.polarity    tweeter.polarity inverted\n"
    "  cutoff, slope      every crossover of the set-up: cutoff 2200, slope 12\n"
    "  INSTANCE:SYMBOL    filter-chain's own name: xo:highDelay 0.1\n"
    "DRIVER is a name `xolr4 new` recorded (`xolr4 status` lists them), without\n"
    "left./right. for both sides, or a band such as xo:high. A three-way's\n"
    "all-pass follows its crossover (split2:cutoff moves allpass2) and takes no\n"
    "value of its own.\n"
    "\n";

const char kSetAfter[] =
    "\nValues set live last until PipeWire restarts; `xolr4 save` writes them into\n"
    "the installed file.\n";

// The help with the value words of every command, from the one table.
const std::string& setHelp() {
    static const std::string help = kSetUsage + units::valueWordsHelp() + kSetAfter;
    return help;
}

} // namespace

// Installed set-ups that run without a guard: anything may reach their DAC.
std::string unguardedLines(const std::vector<LiveSetup>& running,
                           const std::vector<DacGuard>& guards) {
    std::string lines;
    for (const LiveSetup& s : running) {
        std::string file = findDropInFile(s.name);
        if (file.empty() || file.compare(0, userDropInDir().size() + 1, userDropInDir() + "/")) {
            continue;
        }
        std::string setup = file.substr(userDropInDir().size() + 1);
        setup = setup.substr(0, setup.size() - 5);
        bool guarded = std::any_of(guards.begin(), guards.end(),
                                   [&](const DacGuard& g) { return g.setup == setup; });
        if (!guarded) {
            lines += "DAC guard of " + setup +
                     ": off: anything may play into the DAC full range (`xolr4 install "
                     "--force --target NODE " +
                     file + "` puts it on)\n";
        }
    }
    return lines;
}

int runStatus(int argc, char** argv, std::string& usage) {
    CommandLine commandLine;
    if (int status = parseOperandsOnly(argc, argv, kStatusHelp, commandLine, usage); status >= 0) {
        return status;
    }
    if (argc > 2) {
        std::fputs(kStatusHelp, stderr);
        return 2;
    }
    LiveTarget target;
    const bool picked =
        connectLive(argv[0], target) && (argc < 2 || pickSetup(argv[0], target, argv[1]));
    bool first = true;
    bool wrongDevice = false;
    for (const LiveSetup& s : target.setups) {
        if (!picked || (target.setup != nullptr && target.setup != &s)) {
            continue;
        }
        if (!first) {
            std::printf("\n");
        }
        first = false;
        MuteState muted;
        bool haveMuted = loadMuteState(s, target.client->cookie(), muted);
        const std::string mismatch = targetMismatch(s, *target.client);
        if (!mismatch.empty()) {
            complain(argv[0], "%s: %s", s.name.c_str(), mismatch.c_str());
            wrongDevice = true;
        }
        printSetup(s, haveMuted ? &muted : nullptr, mismatch);
    }
    // Installed set-ups that cannot run say so too, PipeWire running or not.
    const std::string stranded = missingPluginReport(target.client.get(), argc == 2 ? argv[1] : "");
    std::printf("%s%s", first || stranded.empty() ? "" : "\n", stranded.c_str());
    // Then each DAC guard's state: a guarded DAC with no crossover in front
    // is silent, and this is where the user learns why and the way out.
    if (target.client) {
        std::vector<DacGuard> guards = installedGuards();
        std::string unguarded = unguardedLines(target.setups, guards);
        if ((!guards.empty() || !unguarded.empty()) && (!first || !stranded.empty())) {
            std::printf("\n");
        }
        for (const DacGuard& g : guards) {
            printGuard(*target.client, g, target.setups);
        }
        std::fputs(unguarded.c_str(), stdout);
    }
    // A set-up playing on another device than its file names is a problem
    // found, as a missing plugin is: a script sees it in the exit status.
    return picked && stranded.empty() && !wrongDevice ? 0 : 1;
}

int runSet(int argc, char** argv, std::string& usage) {
    CommandLine commandLine;
    if (int status = parseOperandsOnly(argc, argv, setHelp().c_str(), commandLine, usage);
        status >= 0) {
        return status;
    }
    int pairsFrom = (argc - 1) % 2 == 1 ? 2 : 1;
    if (argc < 3) {
        std::fputs(setHelp().c_str(), stderr);
        return 2;
    }
    LiveTarget target;
    if (!connectForChange(argv[0], target)) {
        return 1;
    }
    if (pairsFrom == 2 && !namesSetup(target, argv[1]) &&
        (std::strchr(argv[1], '.') != nullptr || std::strchr(argv[1], ':') != nullptr ||
         std::strcmp(argv[1], "cutoff") == 0 || std::strcmp(argv[1], "slope") == 0)) {
        complain(argv[0], "'%s' has no value: NAME VALUE come in pairs", argv[argc - 1]);
        return 2;
    }
    if (!pickSetup(argv[0], target, pairsFrom == 2 ? argv[1] : "")) {
        return 1;
    }
    const LiveSetup& s = *target.setup;
    std::vector<std::pair<std::string, std::string>> settings;
    for (int i = pairsFrom; i + 1 < argc; i += 2) {
        settings.emplace_back(argv[i], argv[i + 1]);
    }
    std::vector<ControlChange> changes;
    if (std::string error; !resolveSettings(s, settings, changes, error)) {
        return commandError(argv[0], error + "; nothing was changed");
    }
    for (const ControlChange& c : changes) {
        if (!c.warning.empty()) {
            complain(argv[0], "warning: %s", c.warning.c_str());
        }
    }
    std::vector<LiveControl> values;
    for (const ControlChange& c : changes) {
        values.push_back(LiveControl{c.control, c.value});
    }
    // Recorded while it is made, so that a set cut short is undone or
    // undoable; once in force the values are the user's and the record goes.
    MuteState record;
    if (!loadRecordForChange(argv[0], target, record)) {
        return 1;
    }
    MuteState during = withUnfinished(record, s, argv[0], values);
    MuteState after = afterSet(record, values);
    if (int status = applyLiveChange(argv[0], target, record, during, after, values)) {
        return status;
    }
    for (const ControlChange& c : changes) {
        const LiveControl* before = s.control(c.control);
        std::string symbol = symbolOf(c.control);
        std::printf("%s  %-16s %s -> %s%s%s\n", s.name.c_str(), c.control.c_str(),
                    before != nullptr ? describeValue(symbol, before->value, s.rate).c_str() : "?",
                    describeValue(symbol, c.value, s.rate).c_str(), c.note.empty() ? "" : "   ",
                    c.note.c_str());
    }
    std::printf("(values set live last until PipeWire restarts; xolr4 save %s keeps them)\n",
                s.name.c_str());
    return 0;
}

} // namespace xolr4::tool
