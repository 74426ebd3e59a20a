// xolr4 identify: a quiet burst into each output channel in turn, through
// the set-up itself, so that a user hears each driver alone before any
// music reaches a wrongly wired tweeter.

#include "CommandLine.h"
#include "Commands.h"
#include "LiveChange.h"
#include "LiveTarget.h"
#include "Messages.h"
#include "MuteState.h"
#include "PluginFacts.h"
#include "SetupControls.h"
#include "Units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace xolr4::tool {

namespace {

constexpr double kDefaultLevelDbfs = -30.0;
// No burst louder than this, whatever is asked: loud enough to hear each
// driver in a quiet room, far below what harms one.
constexpr double kMaxLevelDbfs = -12.0;
constexpr double kMinLevelDbfs = -80.0;
constexpr double kDefaultBurstSeconds = 1.0;
constexpr double kMaxBurstSeconds = 10.0;
// After the levels change: the plugin glides a level's gain with a 20 ms
// time constant and lands on exactly 0 once within 1e-7 of it, about 16 time
// constants (0.32 s) after a mute; 0.5 s leaves the silenced bands exactly
// silent before the burst starts.
constexpr double kSettleSeconds = 0.5;
// After a burst: the longest delay (50 ms) and the ring of a 40 Hz filter
// have passed before the next levels change.
constexpr double kTailSeconds = 0.5;
constexpr double kStreamStartSeconds = 5.0;
constexpr double kPollSeconds = 0.02;
constexpr uint32_t kDefaultRate = static_cast<uint32_t>(units::kDefaultRateHz);
// A burst's frequency: two octaves above a high band's cutoff, an octave
// below a low band's (lower would be below what a woofer plays), the middle
// (geometric) of a band with two edges. A high band's burst, Hann-windowed
// and at least half a second long, lies 60 or more of its spectrum's bins
// above a cutoff of 40 Hz or more, where the window's spectrum has fallen
// by more than 100 dB, and the plugin's own high-pass takes off more: so
// nothing below the cutoff is in a tweeter's burst, however it is wired.
constexpr double kHighBandOctaves = 4.0; // two octaves, as a ratio
constexpr double kLowBandOctaves = 2.0;
constexpr double kMinBurstSeconds = 0.5;
// And below the highest frequency the rate carries.
constexpr double kHighestOfNyquist = 0.8;
constexpr double kPi = 3.14159265358979323846;

const char kIdentifyHelp[] =
    "usage: xolr4 identify [SINK] [--level DBFS] [--burst SECONDS]\n"
    "\n"
    "Before any music: plays a quiet tone burst through the set-up into each\n"
    "output channel in turn, every other band silenced, and says which driver\n"
    "should sound now (\"left tweeter: output FR\"). Each burst lies inside its\n"
    "band (two octaves above a high band's cutoff, an octave below a low band's),\n"
    "so nothing below the cutoff reaches a tweeter however it is wired. Ctrl-C\n"
    "stops it at once; every control is left as it was. So do a closed terminal and\n"
    "a closed pipe; after a kill, `xolr4 unmute` gives back the levels.\n"
    "\n"
    "  --level DBFS     the bursts' peak at the outputs, -30 unless given, never\n"
    "                   above -12\n"
    "  --burst SECONDS  how long each burst lasts, 1 unless given, at least 0.5\n";

// One output channel's burst: which driver should sound, at what frequency
// and peak, and the levels in force while it plays.
struct Burst {
    std::string position;
    std::string driver;
    std::vector<std::string> bands;
    double frequency = 0.0;
    std::size_t inputChannel = 0;
    std::vector<LiveControl> levels; // in force while this burst plays
    double amplitude = 0.0;
};

std::string instanceOf(const std::string& band) {
    return band.substr(0, band.rfind(':'));
}

std::string sideOf(const std::string& driver) {
    auto dot = driver.find('.');
    return dot == std::string::npos ? std::string() : driver.substr(0, dot);
}

std::string spoken(std::string driver) {
    std::replace(driver.begin(), driver.end(), '.', ' ');
    return driver;
}

float levelOf(const LiveSetup& s, const MuteState* muted, const std::string& control) {
    if (muted != nullptr) {
        if (const MutedControl* m = muted->find(control)) {
            return m->before;
        }
    }
    const LiveControl* c = s.control(control);
    return c != nullptr ? c->value : 0.0f;
}

// The band a driver's sources pass, [low, high] in Hz: a high band starts at
// its crossover, a low band ends at its; a band fed only from a low band
// (a mid) starts at the highest crossover of its side below that.
void bandEdges(const LiveSetup& s, const std::vector<Feed>& feeds, const Feed& feed, double& low,
               double& high) {
    low = 0.0;
    high = std::numeric_limits<double>::infinity();
    for (const std::string& band : feed.bands()) {
        const LiveControl* cutoff = s.control(instanceOf(band) + ":cutoff");
        if (cutoff == nullptr) {
            continue;
        }
        if (band.compare(band.size() - 5, 5, ":high") == 0) {
            low = std::max(low, static_cast<double>(cutoff->value));
        } else {
            high = std::min(high, static_cast<double>(cutoff->value));
        }
    }
    if (low == 0.0 && std::isfinite(high)) {
        std::string side = sideOf(feed.driver);
        for (const Feed& other : feeds) {
            if (sideOf(other.driver) != side && !side.empty() && !sideOf(other.driver).empty()) {
                continue;
            }
            for (const std::string& band : other.bands()) {
                const LiveControl* cutoff = s.control(instanceOf(band) + ":cutoff");
                if (cutoff != nullptr && cutoff->value < high) {
                    low = std::max(low, static_cast<double>(cutoff->value));
                }
            }
        }
    }
}

struct IdentifyOptions {
    double levelDbfs = kDefaultLevelDbfs;
    double burstSeconds = kDefaultBurstSeconds;
};

std::string readOptions(const CommandLine& line, IdentifyOptions& options) {
    for (const auto& [a, text] : line.options) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        char message[160];
        if (text.empty() || *end != '\0' || !std::isfinite(v)) {
            return a + " takes a number, not '" + text + "'";
        }
        if (a == "--level") {
            if (v > kMaxLevelDbfs || v < kMinLevelDbfs) {
                std::snprintf(message, sizeof message,
                              "--level %g: a burst is never above %g dBFS (nor below %g)", v,
                              kMaxLevelDbfs, kMinLevelDbfs);
                return message;
            }
            options.levelDbfs = v;
        } else {
            // A shorter burst has a wider spectrum, which would reach
            // below a high band's cutoff.
            if (!(v >= kMinBurstSeconds && v <= kMaxBurstSeconds)) {
                std::snprintf(message, sizeof message, "--burst %g: between %g and %g s", v,
                              kMinBurstSeconds, kMaxBurstSeconds);
                return message;
            }
            options.burstSeconds = v;
        }
    }
    return {};
}

// The set-up to identify, which must record its feeds and have inputs to
// play into, and the levels a command took away before (for `unmute`).
bool findSetup(const char* command, const std::string& sink, LiveTarget& target,
               std::vector<Feed>& feeds, MuteState& muted) {
    if (!connectForChange(command, target) || !pickSetup(command, target, sink)) {
        return false;
    }
    const LiveSetup& s = *target.setup;
    feeds = s.feeds;
    if (feeds.empty()) {
        complain(command,
                 "%s does not record which driver each output feeds (xolr4.feeds, "
                 "written by `xolr4 new`), so there is nothing to name",
                 s.name.c_str());
        return false;
    }
    if (s.inputPositions.empty()) {
        complain(command, "%s has no audio.position to play into", s.name.c_str());
        return false;
    }
    if (s.state == "running") {
        std::printf("xolr4 %s: note: %s is running, so something may be playing into it; its "
                    "sound mixes with the bursts\n",
                    command, s.name.c_str());
    }
    return loadRecordForChange(command, target, muted);
}

// Every level the bursts touch, in the order the feeds name them.
std::vector<std::string> levelsTouched(const std::vector<Feed>& feeds) {
    std::vector<std::string> allLevels;
    for (const Feed& f : feeds) {
        for (const std::string& band : f.bands()) {
            std::string control = bandControl(band, "Level");
            if (std::find(allLevels.begin(), allLevels.end(), control) == allLevels.end()) {
                allLevels.push_back(control);
            }
        }
    }
    return allLevels;
}

// Gains outside the plugin (a summed subwoofer's mixers) could raise a
// burst above its bound: the bursts are lowered by the largest product.
double gainOutsidePlugin(const LiveSetup& s) {
    double extraGain = 1.0;
    for (const LiveControl& c : s.controls) {
        auto colon = c.name.rfind(':');
        std::string instance = c.name.substr(0, colon == std::string::npos ? 0 : colon);
        bool ours =
            std::find(s.instances.begin(), s.instances.end(), instance) != s.instances.end();
        if (!ours && std::fabs(c.value) > 1.0f) {
            extraGain *= std::fabs(static_cast<double>(c.value));
        }
    }
    return extraGain;
}

// What plays while a driver is identified.
struct BurstPlan {
    std::vector<std::string> allLevels;
    std::vector<LiveControl> original; // every level touched, as it is now
    std::vector<Burst> bursts;         // in the order of the outputs
};

Burst burstFor(const LiveSetup& s, const std::vector<Feed>& feeds, const Feed& feed,
               const LiveOutput& o, const BurstPlan& plan, const MuteState& muted, double levelDbfs,
               uint32_t rate, double extraGain) {
    Burst step;
    step.position = o.position;
    step.driver = feed.driver;
    step.bands = feed.bands();
    double low = 0.0;
    double high = 0.0;
    bandEdges(s, feeds, feed, low, high);
    double top = kHighestOfNyquist * rate / 2.0;
    if (low <= 0.0) {
        step.frequency = high / kLowBandOctaves;
    } else if (!std::isfinite(high)) {
        step.frequency = std::min(low * kHighBandOctaves, top);
    } else {
        step.frequency = std::sqrt(low * high);
    }
    std::string side = sideOf(feed.driver);
    step.inputChannel = (side == "right" && s.inputPositions.size() > 1) ? 1 : 0;
    std::vector<std::string> keep;
    for (const std::string& band : step.bands) {
        keep.push_back(bandControl(band, "Level"));
    }
    float loudest = kMuteLevelDb;
    for (const std::string& control : plan.allLevels) {
        bool kept = std::find(keep.begin(), keep.end(), control) != keep.end();
        float value = kept ? levelOf(s, &muted, control) : kMuteLevelDb;
        loudest = kept ? std::max(loudest, value) : loudest;
        step.levels.push_back(LiveControl{control, value});
    }
    double gain = std::max(1.0, std::pow(10.0, loudest / 20.0)) * std::max(1.0, extraGain);
    step.amplitude = std::pow(10.0, levelDbfs / 20.0) / gain;
    return step;
}

BurstPlan planBursts(const LiveSetup& s, const std::vector<Feed>& feeds, const MuteState& muted,
                     double levelDbfs, uint32_t rate) {
    BurstPlan plan;
    plan.allLevels = levelsTouched(feeds);
    for (const std::string& control : plan.allLevels) {
        if (const LiveControl* c = s.control(control)) {
            plan.original.push_back(*c);
        }
    }
    const double extraGain = gainOutsidePlugin(s);
    for (const LiveOutput& o : s.outputs) {
        auto feed = std::find_if(feeds.begin(), feeds.end(),
                                 [&](const Feed& f) { return f.position == o.position; });
        if (feed != feeds.end()) {
            plan.bursts.push_back(
                burstFor(s, feeds, *feed, o, plan, muted, levelDbfs, rate, extraGain));
        }
    }
    return plan;
}

// The record while the bursts play: every level a burst silences, as
// taken away by this command, over what was recorded before.
MuteState recordDuring(const char* command, const LiveSetup& s, const MuteState& muted,
                       const BurstPlan& plan) {
    std::vector<LiveControl> silenced;
    for (const std::string& control : plan.allLevels) {
        silenced.push_back(LiveControl{control, kMuteLevelDb});
    }
    return withUnfinished(muted, s, command, silenced);
}

// The player linked to the set-up, and every level a burst silences
// recorded before the first is sent: a kill leaves them for `unmute` to
// give back, and `save` saves the levels from before.
bool startBursts(const char* command, UserGraph& client, const LiveSetup& s, uint32_t rate,
                 double levelDbfs, const MuteState& during) {
    std::string error;
    if (!client.startPlayer(s.name, s.inputPositions, rate, error)) {
        complain(command, "%s", error.c_str());
        return false;
    }
    double waited = 0.0;
    while (!client.playerStreaming() && waited < kStreamStartSeconds && client.run(kPollSeconds)) {
        waited += kPollSeconds;
    }
    if (!client.playerStreaming()) {
        client.stopPlayer();
        complain(command, "%s",
                 client.interrupted() ? "stopped; nothing was changed"
                                      : "PipeWire did not link the bursts' stream to the "
                                        "set-up within 5 s; nothing was changed");
        return false;
    }
    std::printf("xolr4 %s: %s, one burst per output channel at %g dBFS; Ctrl-C stops\n", command,
                s.name.c_str(), levelDbfs);
    std::fflush(stdout);
    if (!storeMuteState(s, during, error)) {
        client.stopPlayer();
        complain(command,
                 "cannot record the levels before changing them (%s); nothing "
                 "was changed",
                 error.c_str());
        return false;
    }
    return true;
}

// A Hann-windowed sine into the burst's input channel.
std::vector<float> burstSamples(const Burst& step, std::size_t channels, double burstSeconds,
                                uint32_t rate) {
    std::size_t frames = static_cast<std::size_t>(burstSeconds * rate);
    std::vector<float> burst(frames * channels, 0.0f);
    for (std::size_t n = 0; n < frames; ++n) {
        double t = static_cast<double>(n) / rate;
        double window =
            0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(n) / static_cast<double>(frames));
        burst[n * channels + step.inputChannel] =
            static_cast<float>(step.amplitude * window * std::sin(2.0 * kPi * step.frequency * t));
    }
    return burst;
}

// Each burst in turn, its levels set first; false when a level could not
// be set. Stops early on Ctrl-C.
bool playBursts(const char* command, const LiveTarget& target, UserGraph& client,
                const LiveSetup& s, const std::vector<Burst>& steps, double burstSeconds,
                uint32_t rate) {
    std::string error;
    for (const Burst& step : steps) {
        if (stopRequested(target)) {
            break;
        }
        if (!client.setControls(s.nodeId, step.levels, error)) {
            complain(command, "%s", error.c_str());
            return false;
        }
        if (&step == &steps.front()) {
            stopHereForTests("changed");
        }
        if (!client.run(kSettleSeconds)) {
            break;
        }
        std::printf("%s: output %s  (%.0f Hz)\n", spoken(step.driver).c_str(),
                    step.position.c_str(), step.frequency);
        std::fflush(stdout);
        client.queueSamples(burstSamples(step, s.inputPositions.size(), burstSeconds, rate));
        while (client.queuedFrames() > 0 && client.run(kPollSeconds)) {
        }
        if (client.interrupted() || !client.run(kTailSeconds)) {
            break;
        }
    }
    return true;
}

// Stopped first, so the burst ends at once; then every level back in one
// update, and the record as it was before.
int giveBackLevels(const char* command, const LiveTarget& target, UserGraph& client,
                   const LiveSetup& s, const BurstPlan& plan, const MuteState& muted, bool ok) {
    std::string error;
    client.stopPlayer();
    bool wasInterrupted = stopRequested(target);
    if (!client.setControls(s.nodeId, plan.original, error)) {
        complain(command,
                 "could not give back the levels (%s); `xolr4 unmute` gives "
                 "them back",
                 error.c_str());
        return 1;
    }
    stopHereForTests("restored");
    if (!storeMuteState(s, muted, error)) {
        complain(command, "every level is as it was, but %s", error.c_str());
        return 1;
    }
    if (wasInterrupted) {
        std::printf("xolr4 %s: stopped; every level is as it was\n", command);
        return 1;
    }
    if (ok) {
        std::printf("xolr4 %s: done; every level is as it was\n", command);
    }
    return ok ? 0 : 1;
}

} // namespace

int runIdentify(int argc, char** argv, std::string& usage) {
    CommandLine line;
    std::string parseError;
    if (!parseCommandLine(argc, argv, {{"--level", true}, {"--burst", true}}, line, parseError)) {
        return usageError(usage, parseError);
    }
    if (line.help) {
        std::fputs(kIdentifyHelp, stdout);
        return 0;
    }
    IdentifyOptions options;
    if (std::string mistake = readOptions(line, options); !mistake.empty()) {
        return usageError(usage, mistake);
    }
    if (line.operands.size() > 1) {
        std::fputs(kIdentifyHelp, stderr);
        return 2;
    }
    const std::string sink = line.operands.empty() ? std::string() : line.operands.front();
    LiveTarget target;
    std::vector<Feed> feeds;
    MuteState muted;
    if (!findSetup(argv[0], sink, target, feeds, muted)) {
        return 1;
    }
    const LiveSetup& s = *target.setup;
    const uint32_t rate = s.rate != 0 ? s.rate : kDefaultRate;
    const BurstPlan plan = planBursts(s, feeds, muted, options.levelDbfs, rate);

    const MuteState during = recordDuring(argv[0], s, muted, plan);
    UserGraph& client = *target.client;
    if (!startBursts(argv[0], client, s, rate, options.levelDbfs, during)) {
        return 1;
    }
    stopHereForTests("recorded");
    const bool ok = playBursts(argv[0], target, client, s, plan.bursts, options.burstSeconds, rate);
    return giveBackLevels(argv[0], target, client, s, plan, muted, ok);
}

} // namespace xolr4::tool
