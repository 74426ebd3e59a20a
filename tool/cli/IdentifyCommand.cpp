// xolr4 identify: a quiet burst into each output channel in turn, through
// the set-up itself, so that a user hears each driver alone before any
// music reaches a wrongly wired tweeter.

#include "CommandLine.h"
#include "Commands.h"
#include "LiveChange.h"
#include "LiveTarget.h"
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

struct Step {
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

} // namespace

int runIdentify(int argc, char** argv, std::string& usage) {
    double levelDbfs = kDefaultLevelDbfs;
    double burstSeconds = kDefaultBurstSeconds;
    CommandLine line;
    std::string parseError;
    if (!parseCommandLine(argc, argv, {{"--level", true}, {"--burst", true}}, line, parseError)) {
        return usageError(usage, parseError);
    }
    if (line.help) {
        std::fputs(kIdentifyHelp, stdout);
        return 0;
    }
    for (const auto& [a, text] : line.options) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        char message[160];
        if (text.empty() || *end != '\0' || !std::isfinite(v)) {
            return usageError(usage, a + " takes a number, not '" + text + "'");
        }
        if (a == "--level") {
            if (v > kMaxLevelDbfs || v < kMinLevelDbfs) {
                std::snprintf(message, sizeof message,
                              "--level %g: a burst is never above %g dBFS (nor below %g)", v,
                              kMaxLevelDbfs, kMinLevelDbfs);
                return usageError(usage, message);
            }
            levelDbfs = v;
        } else {
            // A shorter burst has a wider spectrum, which would reach
            // below a high band's cutoff.
            if (!(v >= kMinBurstSeconds && v <= kMaxBurstSeconds)) {
                std::snprintf(message, sizeof message, "--burst %g: between %g and %g s", v,
                              kMinBurstSeconds, kMaxBurstSeconds);
                return usageError(usage, message);
            }
            burstSeconds = v;
        }
    }
    if (line.operands.size() > 1) {
        std::fputs(kIdentifyHelp, stderr);
        return 2;
    }
    const std::string sink = line.operands.empty() ? std::string() : line.operands.front();
    LiveTarget target;
    if (!connectForChange(argv[0], target) || !pickSetup(argv[0], target, sink)) {
        return 1;
    }
    const LiveSetup& s = *target.setup;
    const std::vector<Feed>& feeds = s.feeds;
    if (feeds.empty()) {
        std::fprintf(stderr,
                     "xolr4 %s: %s does not record which driver each output feeds (xolr4.feeds, "
                     "written by `xolr4 new`), so there is nothing to name\n",
                     argv[0], s.name.c_str());
        return 1;
    }
    if (s.inputPositions.empty()) {
        std::fprintf(stderr, "xolr4 %s: %s has no audio.position to play into\n", argv[0],
                     s.name.c_str());
        return 1;
    }
    if (s.state == "running") {
        std::printf("xolr4 %s: note: %s is running, so something may be playing into it; its "
                    "sound mixes with the bursts\n",
                    argv[0], s.name.c_str());
    }
    MuteState muted;
    if (!loadRecordForChange(argv[0], target, muted)) {
        return 1;
    }
    uint32_t rate = s.rate != 0 ? s.rate : kDefaultRate;

    // Every level the bursts touch, and what it is now.
    std::vector<std::string> allLevels;
    for (const Feed& f : feeds) {
        for (const std::string& band : f.bands()) {
            std::string control = bandControl(band, "Level");
            if (std::find(allLevels.begin(), allLevels.end(), control) == allLevels.end()) {
                allLevels.push_back(control);
            }
        }
    }
    std::vector<LiveControl> original;
    for (const std::string& control : allLevels) {
        if (const LiveControl* c = s.control(control)) {
            original.push_back(*c);
        }
    }
    // Gains outside the plugin (a summed subwoofer's mixers) could raise a
    // burst above its bound: the bursts are lowered by the largest product.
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

    std::vector<Step> steps;
    for (const LiveOutput& o : s.outputs) {
        auto feed = std::find_if(feeds.begin(), feeds.end(),
                                 [&](const Feed& f) { return f.position == o.position; });
        if (feed == feeds.end()) {
            continue;
        }
        Step step;
        step.position = o.position;
        step.driver = feed->driver;
        step.bands = feed->bands();
        double low = 0.0;
        double high = 0.0;
        bandEdges(s, feeds, *feed, low, high);
        double top = kHighestOfNyquist * rate / 2.0;
        if (low <= 0.0) {
            step.frequency = high / kLowBandOctaves;
        } else if (!std::isfinite(high)) {
            step.frequency = std::min(low * kHighBandOctaves, top);
        } else {
            step.frequency = std::sqrt(low * high);
        }
        std::string side = sideOf(feed->driver);
        step.inputChannel = (side == "right" && s.inputPositions.size() > 1) ? 1 : 0;
        std::vector<std::string> keep;
        for (const std::string& band : step.bands) {
            keep.push_back(bandControl(band, "Level"));
        }
        float loudest = kMuteLevelDb;
        for (const std::string& control : allLevels) {
            bool kept = std::find(keep.begin(), keep.end(), control) != keep.end();
            float value = kept ? levelOf(s, &muted, control) : kMuteLevelDb;
            loudest = kept ? std::max(loudest, value) : loudest;
            step.levels.push_back(LiveControl{control, value});
        }
        double gain = std::max(1.0, std::pow(10.0, loudest / 20.0)) * std::max(1.0, extraGain);
        step.amplitude = std::pow(10.0, levelDbfs / 20.0) / gain;
        steps.push_back(step);
    }

    // Every level a burst silences, recorded before the first is sent: a
    // kill leaves them for `unmute` to give back, and `save` saves the
    // levels from before.
    std::vector<LiveControl> silenced;
    for (const std::string& control : allLevels) {
        silenced.push_back(LiveControl{control, kMuteLevelDb});
    }
    MuteState during = withUnfinished(muted, s, argv[0], silenced);

    UserGraph& client = *target.client;
    std::string error;
    if (!client.startPlayer(s.name, s.inputPositions, rate, error)) {
        std::fprintf(stderr, "xolr4 %s: %s\n", argv[0], error.c_str());
        return 1;
    }
    double waited = 0.0;
    while (!client.playerStreaming() && waited < kStreamStartSeconds && client.run(kPollSeconds)) {
        waited += kPollSeconds;
    }
    if (!client.playerStreaming()) {
        client.stopPlayer();
        std::fprintf(stderr, "xolr4 %s: %s\n", argv[0],
                     client.interrupted() ? "stopped; nothing was changed"
                                          : "PipeWire did not link the bursts' stream to the "
                                            "set-up within 5 s; nothing was changed");
        return 1;
    }
    std::printf("xolr4 %s: %s, one burst per output channel at %g dBFS; Ctrl-C stops\n", argv[0],
                s.name.c_str(), levelDbfs);
    std::fflush(stdout);
    if (!storeMuteState(s, during, error)) {
        client.stopPlayer();
        std::fprintf(stderr,
                     "xolr4 %s: cannot record the levels before changing them (%s); nothing "
                     "was changed\n",
                     argv[0], error.c_str());
        return 1;
    }
    stopHereForTests("recorded");
    bool ok = true;
    for (const Step& step : steps) {
        if (stopRequested(target)) {
            break;
        }
        if (!client.setControls(s.nodeId, step.levels, error)) {
            std::fprintf(stderr, "xolr4 %s: %s\n", argv[0], error.c_str());
            ok = false;
            break;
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
        std::size_t frames = static_cast<std::size_t>(burstSeconds * rate);
        std::vector<float> burst(frames * s.inputPositions.size(), 0.0f);
        for (std::size_t n = 0; n < frames; ++n) {
            double t = static_cast<double>(n) / rate;
            double window = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(n) /
                                                 static_cast<double>(frames));
            burst[n * s.inputPositions.size() + step.inputChannel] = static_cast<float>(
                step.amplitude * window * std::sin(2.0 * kPi * step.frequency * t));
        }
        client.queueSamples(burst);
        while (client.queuedFrames() > 0 && client.run(kPollSeconds)) {
        }
        if (client.interrupted() || !client.run(kTailSeconds)) {
            break;
        }
    }
    // Stopped first, so the burst ends at once; then every level back in
    // one update.
    client.stopPlayer();
    bool wasInterrupted = stopRequested(target);
    if (!client.setControls(s.nodeId, original, error)) {
        std::fprintf(stderr,
                     "xolr4 %s: could not give back the levels (%s); `xolr4 unmute` gives "
                     "them back\n",
                     argv[0], error.c_str());
        return 1;
    }
    stopHereForTests("restored");
    if (!storeMuteState(s, muted, error)) {
        std::fprintf(stderr, "xolr4 %s: every level is as it was, but %s\n", argv[0],
                     error.c_str());
        return 1;
    }
    if (wasInterrupted) {
        std::printf("xolr4 %s: stopped; every level is as it was\n", argv[0]);
        return 1;
    }
    if (ok) {
        std::printf("xolr4 %s: done; every level is as it was\n", argv[0]);
    }
    return ok ? 0 : 1;
}

} // namespace xolr4::tool
