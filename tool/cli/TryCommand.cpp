// xolr4 try FILE: runs a set-up file, unchanged, in a PipeWire of its own,
// plays an impulse into each of its inputs in turn, records every output
// and says what each carries.
//
// Timing: the graph runs at a fixed quantum, and both of this process's
// streams hand over exactly one quantum per cycle, so a recorded sample's
// place within its cycle is the played sample's place plus the band's own
// delay. Each impulse starts a cycle; however many whole cycles the graph
// between player and recorder adds (one per client hop, or a missed
// cycle), the band's delay is the offset of its response within a cycle.
// The quantum is longer than the plugin's longest delay at the rates it
// runs at, so the offset cannot wrap.

#include "CommandLine.h"
#include "Commands.h"
#include "ConfigReader.h"
#include "Lv2Catalogue.h"
#include "PipeWireFacts.h"
#include "PluginFacts.h"
#include "PrivateGraph.h"
#include "PrivateSession.h"
#include "ResponseAnalysis.h"
#include "SetupFacts.h"
#include "SetupScope.h"
#include "StreamIo.h"
#include "Units.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace xolr4::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRate = static_cast<int>(units::kDefaultRateHz);
// Samples per cycle: past the plugin's longest delay (50 ms) up to 163 kHz.
constexpr int kQuantum = 8192;
constexpr double kMaxPluginDelayMs = findControl("lowDelay")->maximum;
// The rates the graph may run at: up to where the longest delay fills the
// quantum.
constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 163840;
constexpr double kImpulseAmplitude = 0.5;
// The signal, in cycles: one of silence, then per input an impulse at the
// start of a cycle followed by silence long enough for a 40 Hz LR4 band to
// die away far below what the analysis reads.
constexpr std::size_t kLeadCycles = 1;
constexpr std::size_t kCyclesPerInput = 3;
// Recorded beyond the signal: the cycles the graph may lag behind it.
constexpr std::size_t kTrailingCycles = 4;
constexpr double kDefaultTimeLimitSeconds = 60.0;
// Any one thing (a daemon, a node, its links, the recording) that has not come
// by then will not: on a loaded machine each takes well under a second.
constexpr int kStepLimitSeconds = 15;
// The backstop after the time limit, should cleaning up itself hang.
constexpr unsigned kHardLimitGraceSeconds = 10;
constexpr int kPollMs = 10;
// The onset of an input's responses: where any output it drives first
// reaches this fraction of that output's largest sample.
constexpr double kOnsetFraction = 1e-3;
// A response further than this from the Linkwitz-Riley band fitted to it
// (relative RMS difference) is named as one; the plugin's bands fit within
// a thousandth.
constexpr double kMisfitNote = 0.05;
constexpr const char* kFilterChainModule = "libpipewire-module-filter-chain";
constexpr const char* kStandInSink = "xolr4_try_dac";
// The measurement's streams: on the data thread, held to the set-up's sink
// and the stand-in DAC with their channels as they are.
const StreamSpec kPlayerStream{"xolr4-try-player", "", "", /*pinned=*/true, /*realtime=*/true};
const StreamSpec kRecorderStream{"xolr4-try-recorder", "", "", /*pinned=*/true,
                                 /*realtime=*/true};

void printHelp(std::FILE* to) {
    std::fprintf(to,
                 "usage: xolr4 try FILE [--timeout SECONDS] [--keep]\n"
                 "\n"
                 "Runs the filter-chain set-up FILE, unchanged, in a private PipeWire (its own\n"
                 "D-Bus session bus, daemon and WirePlumber, every path in a temporary folder;\n"
                 "your own PipeWire is not touched), with a null sink standing in for the DAC.\n"
                 "Plays an impulse into each input in turn, records every output and prints per\n"
                 "output channel: the driver it feeds (when the file records it), the input\n"
                 "that drives it, the band it carries (low, mid, high, summed subwoofer), its\n"
                 "-6 dB frequency and slope, its pass-band level, its delay and its polarity;\n"
                 "and per input whether its bands sum flat, with the levels and delays the\n"
                 "file gives each driver taken out first, as those are the speaker's and not\n"
                 "the crossover's (fitted ones where the file does not record its drivers).\n"
                 "\n"
                 "Polarity is read against what a Linkwitz-Riley band needs to sum flat: an\n"
                 "LR2 high band leaves the crossover inverted by design and reads \"normal\".\n"
                 "\n"
                 "  --timeout SECONDS  give up after this long (default %.0f)\n"
                 "  --keep             keep the temporary folder, with every program's log\n"
                 "\n"
                 "A file that holds more than its filter-chain (context.exec, other modules,\n"
                 "context.objects ...; xolr4 check lists them) is refused: try runs nothing\n"
                 "but the set-up it measures.\n"
                 "The plugin is looked up in LV2_PATH, or where lilv looks by default.\n"
                 "Exit status: 0 every output carries a band, 1 the graph did not run, an output\n"
                 "carries no band or not the one its driver needs, or a tweeter's band reaches\n"
                 "below the floor the file records; 2 a mistake in the command; 130 Ctrl-C.\n",
                 kDefaultTimeLimitSeconds);
}

// The file's first set-up (the model, read as PipeWire reads the file), and
// what try needs besides to run and measure it.
struct TrySetup : Setup {
    std::vector<std::string> inputs;  // capture positions
    std::vector<std::string> outputs; // playback positions
    // Where the private graph sends the output: the file's target.object
    // (a null sink of that name), or the stand-in's name.
    std::string sinkName;
    bool sinkNamedByFile = false;
    int rate = kDefaultRate;
    std::map<std::string, double> delayMs; // output position -> the delay the file gives it
    std::map<std::string, double> levelDb; // and its level, where one band feeds it
    std::size_t otherChains = 0;           // filter-chains after the first, not tried
    std::string text;                      // the file as read and checked: what runs
};

std::vector<std::string> positionsOf(const config::Value& props, std::string& error,
                                     const char* side) {
    std::vector<std::string> positions;
    if (const config::Value* p = props.find("audio.position"); p != nullptr && !p->isNull()) {
        positions = config::listItems(*p); // "FL,FR" as PipeWire reads it too
    }
    int channels = 0;
    if (const config::Value* c = props.find("audio.channels"); c != nullptr && !c->isNull()) {
        // As PipeWire reads it, a whole number in 32 bits, else refused.
        const std::optional<long> n = config::propertyInteger(*c);
        if (!n || *n < 1 || *n > pipewire::kMaxChannels) {
            error = std::string(side) + ": audio.channels " + c->text + " is not 1 to " +
                    std::to_string(pipewire::kMaxChannels) + " channels (xolr4 check tells more)";
            return positions;
        }
        channels = static_cast<int>(*n);
    }
    if (positions.empty() && channels > 0) {
        for (int i = 0; i < channels; ++i) {
            positions.push_back("AUX" + std::to_string(i));
        }
    }
    if (positions.empty()) {
        error = std::string(side) + " has neither audio.position nor audio.channels";
    } else if (channels > 0 && static_cast<std::size_t>(channels) != positions.size()) {
        error = std::string(side) + ": audio.channels is " + std::to_string(channels) +
                " but audio.position names " + std::to_string(positions.size()) +
                " (xolr4 check tells more)";
    }
    return positions;
}

// A band's control as the file sets it ("Delay" of "low" is lowDelay); a
// control left out is the plugin's default, as PipeWire starts it.
std::optional<double> controlInFile(const FilterChain& chain, const Feed::Source& source,
                                    const std::string& what) {
    const std::string symbol = source.band + what;
    const GraphNode* node = chain.node(source.instance);
    const ControlFact* fact = findControl(symbol);
    if (node == nullptr || fact == nullptr) {
        return std::nullopt;
    }
    const config::Value* v = node->controlValue(symbol);
    if (v == nullptr) {
        return static_cast<double>(fact->defaultValue);
    }
    return v->isNumber() ? std::optional<double>(v->number) : std::nullopt;
}

// try runs the set-up's filter-chain and nothing else a file may carry:
// such a file is refused whatever the options, as the private session runs
// with the user's own rights and try measures only the filter-chain.
bool refuseOtherContent(const std::string& file, const config::Document& doc, std::string& error) {
    std::vector<Diagnostic> other;
    findOtherContent(doc, OtherContentUse::Never, other);
    if (other.empty()) {
        return true;
    }
    error = file + " holds more than a filter-chain set-up, and try runs nothing else (take "
                   "these out to try it; install --allow-other installs it as it is):";
    for (const Diagnostic& d : other) {
        error += "\n  " + file + ":" + std::to_string(d.line) + ": " + d.message;
    }
    return false;
}

bool readSetup(const std::string& file, TrySetup& facts, std::string& error) {
    config::Document doc;
    if (!config::readConfigFile(file, doc, error)) {
        return false;
    }
    if (!doc.ok()) {
        error = file + ":" + std::to_string(doc.error->line) + ": " + doc.error->message;
        return false;
    }
    if (!refuseOtherContent(file, doc, error)) {
        return false;
    }
    facts.text = doc.text;
    const std::vector<FilterChain> chains = findFilterChains(doc);
    if (chains.empty() || chains.front().args == nullptr) {
        error = file + ": no " + kFilterChainModule + " with args in context.modules";
        return false;
    }
    const FilterChain& chain = chains.front();
    facts.otherChains = chains.size() - 1;
    const config::Value* capture = chain.capture;
    const config::Value* playback = chain.playback;
    if (capture == nullptr || playback == nullptr || !capture->isObject() ||
        !playback->isObject()) {
        error = file + ": the filter-chain needs capture.props and playback.props";
        return false;
    }
    if (chain.name.empty()) {
        error = file + ":" + std::to_string(capture->line) +
                ": capture.props has no node.name; try finds the set-up's sink by its name";
        return false;
    }
    static_cast<Setup&>(facts) = chain;
    facts.inputs = positionsOf(*capture, error, "capture.props");
    if (!error.empty()) {
        error = file + ": " + error;
        return false;
    }
    facts.outputs = positionsOf(*playback, error, "playback.props");
    if (!error.empty()) {
        error = file + ": " + error;
        return false;
    }
    facts.sinkNamedByFile = !facts.target.empty();
    facts.sinkName = facts.sinkNamedByFile ? facts.target : kStandInSink;
    for (const config::Value* props : {capture, playback}) {
        if (const config::Value* r = props->find("audio.rate"); r != nullptr && r->isNumber()) {
            // Checked as read and only then made an int, which a rate of
            // 1e30 could not become.
            if (!(r->number >= kLowestRate && r->number <= kHighestRate)) {
                error = file + ":" + std::to_string(r->line) + ": audio.rate " + r->text +
                        " is outside the " + std::to_string(kLowestRate) + " to " +
                        std::to_string(kHighestRate) + " Hz try runs a graph at";
                return false;
            }
            facts.rate = static_cast<int>(r->number);
        }
    }
    for (const Feed& feed : chain.feeds) {
        // The delay of the band the feed names, unknown when its sources
        // disagree or a value is not a number; its level where one band
        // alone feeds it (a summed one passes a mixer's gains too).
        std::optional<double> delay;
        bool known = !feed.sources.empty();
        for (const Feed::Source& source : feed.sources) {
            const std::optional<double> ms = controlInFile(chain, source, "Delay");
            known &= ms.has_value() && (!delay || *delay == *ms);
            delay = ms;
        }
        if (known && delay) {
            facts.delayMs[feed.position] = *delay;
        }
        if (feed.sources.size() == 1) {
            if (const auto db = controlInFile(chain, feed.sources.front(), "Level")) {
                facts.levelDb[feed.position] = *db;
            }
        }
    }
    return true;
}

std::string defaultLv2Path() {
    const char* set = std::getenv("LV2_PATH");
    if (set != nullptr) {
        return set;
    }
    // lilv's own default; spelled out because the private session's HOME is
    // not the user's.
    const char* home = std::getenv("HOME");
    return Lv2Catalogue::defaultFolders(home != nullptr ? home : "");
}

// The band a driver must get, by its name's last part.
const char* bandFor(const std::string& driver) {
    const std::string role = driver.substr(driver.find_last_of('.') + 1);
    if (role == "woofer") {
        return "low";
    }
    if (role == "mid") {
        return "mid";
    }
    if (role == "tweeter" || role == "satellite") {
        return "high";
    }
    if (role == "sub") {
        return "sub";
    }
    return nullptr;
}

bool bandMatches(const char* wanted, BandKind kind) {
    const std::string w = wanted;
    if (w == "low") {
        return kind == BandKind::Low;
    }
    if (w == "mid") {
        return kind == BandKind::Mid;
    }
    if (w == "high") {
        return kind == BandKind::High;
    }
    return kind == BandKind::SummedSub || kind == BandKind::Low;
}

std::string formatFrequency(double hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f Hz", hz);
    return text;
}

class TryRun {
public:
    TryRun(const TrySetup& facts, double timeLimitSeconds, bool keep)
        : facts_(facts), session_(facts.rate, kQuantum), keep_(keep), began_(Clock::now()),
          deadline_(began_ + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(timeLimitSeconds))) {
        if (keep_) {
            session_.keepFolder();
        }
    }
    ~TryRun() {
        if (keep_) {
            std::fprintf(stderr, "xolr4 try: kept %s\n", session_.root().c_str());
        }
    }

    // Runs the graph and records it; false with a message when it did not run.
    bool run(const std::string& file, std::string& error);
    double readySeconds() const { return readySeconds_; }
    // responses[input][output], per unit impulse, from the impulse's sample on.
    std::vector<std::vector<std::vector<double>>> responses(std::string& error) const;
    std::size_t irregularCycles() const { return irregular_; }

private:
    bool waitUntil(const std::string& what, const std::function<bool()>& ready, std::string& error);
    std::size_t impulseAt(std::size_t input) const {
        return (kLeadCycles + input * kCyclesPerInput) * kQuantum;
    }

    const TrySetup& facts_;
    PrivateSession session_;
    bool keep_;
    PrivateGraph graph_;
    Clock::time_point began_;
    Clock::time_point deadline_;
    double readySeconds_ = 0.0;
    std::vector<std::vector<double>> recorded_; // per output channel
    std::size_t irregular_ = 0;
};

bool TryRun::waitUntil(const std::string& what, const std::function<bool()>& ready,
                       std::string& error) {
    const auto stepEnd = Clock::now() + std::chrono::seconds(kStepLimitSeconds);
    while (true) {
        if (ready()) {
            return true;
        }
        if (PrivateSession::interrupted()) {
            error = "interrupted while waiting for " + what;
            return false;
        }
        auto explainLog = [](const std::string& log) {
            return log.find("can't load plugin") == std::string::npos
                       ? std::string()
                       : "PipeWire's LV2 loader did not find the plugin in LV2_PATH=" +
                             defaultLv2Path() +
                             ": install it (scripts/install.sh) or set LV2_PATH to its folder\n";
        };
        if (const PrivateSession::Child* gone = session_.firstExited()) {
            const std::string log = session_.errorLines(gone->name);
            error = (gone->name == "filter-chain" ? "the set-up's graph did not run: " : "") +
                    PrivateSession::describeExit(*gone) + " while waiting for " + what +
                    "; its log:\n" + log + explainLog(log);
            return false;
        }
        // Loaded with nofail, a filter-chain that fails leaves its process
        // running without it: PipeWire's note says so at once.
        if (session_.logHas("filter-chain", std::string(pipewire::kSkippedModuleNote))) {
            const std::string log = session_.errorLines("filter-chain");
            error = "the set-up's graph did not run: PipeWire skipped its filter-chain (nofail) "
                    "while waiting for " +
                    what + "; its log:\n" + log + explainLog(log);
            return false;
        }
        if (!graph_.coreError().empty()) {
            error =
                "PipeWire refused a request while waiting for " + what + ": " + graph_.coreError();
            return false;
        }
        const auto now = Clock::now();
        if (now > deadline_ || now > stepEnd) {
            error = (now > deadline_ ? "the time limit ran out while waiting for "
                                     : "gave up after " + std::to_string(kStepLimitSeconds) +
                                           " s waiting for ") +
                    what;
            if (session_.find("filter-chain") != nullptr) {
                error += "; the set-up's log:\n" + session_.errorLines("filter-chain");
            }
            return false;
        }
        if (graph_.core() != nullptr) {
            graph_.iterate(kPollMs);
        } else {
            struct timespec pause {
                0, kPollMs * 1000000L
            };
            nanosleep(&pause, nullptr);
        }
    }
}

bool TryRun::run(const std::string& file, std::string& error) {
    const std::size_t nIn = facts_.inputs.size();
    const std::size_t nOut = facts_.outputs.size();
    if (!session_.create(defaultLv2Path(), error) || !session_.startBus(error) ||
        !waitUntil(
            "the D-Bus session bus", [&] { return session_.busReady(); }, error) ||
        !session_.startDaemon(error) ||
        !waitUntil(
            "the PipeWire daemon's socket", [&] { return session_.daemonSocketReady(); }, error)) {
        return false;
    }
    session_.applyEnvironmentToThisProcess();
    if (!graph_.connect(error) || !session_.startSessionManager(error) ||
        !waitUntil(
            "WirePlumber (its \"default\" metadata)", [&] { return graph_.hasMetadata("default"); },
            error) ||
        !graph_.createNullSink(facts_.sinkName, facts_.outputs, facts_.rate, error) ||
        !waitUntil(
            "the null sink", [&] { return graph_.nodeId(facts_.sinkName) >= 0; }, error) ||
        !session_.startChain(file, facts_.text, error)) {
        return false;
    }
    const int sink = graph_.nodeId(facts_.sinkName);
    // The set-up's output stream is linked once per channel to the sink.
    if (!waitUntil(
            "the set-up's sink \"" + facts_.name + "\" and its output linked to the DAC",
            [&] {
                return graph_.nodeId(facts_.name) >= 0 &&
                       graph_.linksInto(sink) >= static_cast<int>(nOut);
            },
            error)) {
        return false;
    }
    readySeconds_ = std::chrono::duration<double>(Clock::now() - began_).count();

    const std::size_t signalFrames = impulseAt(nIn);
    std::vector<float> signal(signalFrames * nIn, 0.0f);
    for (std::size_t k = 0; k < nIn; ++k) {
        signal[impulseAt(k) * nIn + k] = static_cast<float>(kImpulseAmplitude);
    }
    const std::size_t wanted = signalFrames + kTrailingCycles * kQuantum;
    Player player(kPlayerStream, std::move(signal), static_cast<int>(nIn), kQuantum);
    Recorder recorder(kRecorderStream, wanted, static_cast<int>(nOut), kQuantum, player.started());
    if (!recorder.start(graph_, facts_.sinkName, facts_.outputs, facts_.rate, error) ||
        !waitUntil(
            "the recorder linked to the DAC's monitor",
            [&] {
                return recorder.failed() ||
                       (recorder.nodeId() >= 0 &&
                        graph_.linkCount(sink, recorder.nodeId()) >= static_cast<int>(nOut));
            },
            error)) {
        return false;
    }
    if (!player.start(graph_, facts_.name, facts_.inputs, facts_.rate, error) ||
        !waitUntil(
            "the recording of every output",
            [&] {
                return recorder.failed() || player.failed() || recorder.framesRecorded() >= wanted;
            },
            error)) {
        if (!PrivateSession::interrupted() && recorder.framesRecorded() == 0) {
            error = "the set-up's graph did not run: " +
                    std::string(player.framesPlayed() > 0
                                    ? "nothing reached the DAC while the test signal played"
                                    : "the graph never asked for the test signal") +
                    " (" + error + ")";
        }
        return false;
    }
    if (recorder.failed() || player.failed()) {
        error =
            "a stream failed: " + (recorder.failed() ? recorder.errorText() : player.errorText());
        return false;
    }
    player.disconnect();
    recorder.disconnect();
    irregular_ = player.irregularCycles() + recorder.irregularCycles();
    for (std::size_t c = 0; c < nOut; ++c) {
        recorded_.push_back(recorder.channel(static_cast<int>(c)));
    }
    return true;
}

std::vector<std::vector<std::vector<double>>> TryRun::responses(std::string& error) const {
    const std::size_t nIn = facts_.inputs.size();
    const std::size_t nOut = recorded_.size();
    const std::size_t length = kCyclesPerInput * kQuantum;
    std::vector<double> threshold(nOut, 0.0);
    bool anything = false;
    for (std::size_t c = 0; c < nOut; ++c) {
        double peak = 0.0;
        for (double v : recorded_[c]) {
            peak = std::max(peak, std::fabs(v));
        }
        threshold[c] = peak * kOnsetFraction;
        anything |= peak > 0.0;
    }
    if (!anything) {
        error = "the recording is silent: the set-up's graph did not run";
        return {};
    }
    std::vector<std::vector<std::vector<double>>> out(
        nIn, std::vector<std::vector<double>>(nOut, std::vector<double>(length, 0.0)));
    for (std::size_t k = 0; k < nIn; ++k) {
        const std::size_t from = impulseAt(k);
        std::size_t onset = SIZE_MAX;
        for (std::size_t c = 0; c < nOut; ++c) {
            for (std::size_t i = from; i < recorded_[c].size() && i < onset; ++i) {
                if (threshold[c] > 0.0 && std::fabs(recorded_[c][i]) >= threshold[c]) {
                    onset = i;
                    break;
                }
            }
        }
        if (onset == SIZE_MAX) {
            continue; // this input drives nothing
        }
        const std::size_t start = from + (onset - from) / kQuantum * kQuantum;
        for (std::size_t c = 0; c < nOut; ++c) {
            for (std::size_t i = 0; i < length && start + i < recorded_[c].size(); ++i) {
                out[k][c][i] = recorded_[c][start + i] / kImpulseAmplitude;
            }
        }
    }
    return out;
}

void printReport(const TrySetup& facts, const ResponseAnalysis& a, double rate, int& problems) {
    std::printf("%-6s %-15s %-7s %-16s %-20s %-10s %-10s %-18s %s\n", "output", "driver", "input",
                "band", "-6 dB", "slope", "level", "delay", "polarity");
    for (std::size_t c = 0; c < a.outputs.size(); ++c) {
        const OutputAnalysis& o = a.outputs[c];
        const std::string& position = facts.outputs[c];
        const Feed* feed = facts.feed(position);
        const std::string driverName = feed != nullptr ? feed->driver : "-";
        std::string inputs;
        for (int k : o.inputs) {
            inputs += (inputs.empty() ? "" : "+") + facts.inputs[static_cast<std::size_t>(k)];
        }
        const PathResponse* p = o.main();
        if (p == nullptr || o.kind == BandKind::Silent || o.kind == BandKind::FullRange) {
            std::printf("%-6s %-15s %-7s %s\n", position.c_str(), driverName.c_str(),
                        inputs.empty() ? "-" : inputs.c_str(), bandName(o.kind));
            ++problems;
            continue;
        }
        std::string edges;
        std::string slope;
        if (p->lowEdgeHz > 0.0) {
            edges = formatFrequency(p->lowEdgeHz);
            slope = std::to_string(6 * p->lowEdgeOrder) + " dB/oct";
        }
        if (p->highEdgeHz > 0.0) {
            edges += (edges.empty() ? "" : " / ") + formatFrequency(p->highEdgeHz);
            if (slope.empty() || p->highEdgeOrder != p->lowEdgeOrder) {
                slope += (slope.empty() ? "" : " / ") + std::to_string(6 * p->highEdgeOrder) +
                         (slope.empty() ? " dB/oct" : "");
            }
        }
        std::string level;
        std::string delay;
        for (int k : o.inputs) {
            const PathResponse& q = o.paths[static_cast<std::size_t>(k)];
            char text[64];
            // rounded first, so that a level a hair below 0 does not read "-0.00"
            const double shown = std::round(q.levelDb * 100.0) / 100.0;
            std::snprintf(text, sizeof text, "%+.2f dB", shown == 0.0 ? 0.0 : shown);
            // one value when every input reaches it alike (a summed subwoofer)
            if (level.find(text) == std::string::npos) {
                level += (level.empty() ? "" : " ") + std::string(text);
            }
            std::snprintf(text, sizeof text, "%d smp %.3f ms", q.delaySamples,
                          1000.0 * q.delaySamples / rate);
            if (delay.find(text) == std::string::npos) {
                delay += (delay.empty() ? "" : " ") + std::string(text);
            }
        }
        std::printf("%-6s %-15s %-7s %-16s %-20s %-10s %-10s %-18s %s\n", position.c_str(),
                    driverName.c_str(), inputs.c_str(), bandName(o.kind), edges.c_str(),
                    slope.c_str(), level.c_str(), delay.c_str(),
                    p->inverted ? "inverted" : "normal");
        if (p->misfit > kMisfitNote) {
            std::printf("  note: %s is no Linkwitz-Riley band of that shape (%.0f %% of it "
                        "differs), so its level, delay and polarity are estimates\n",
                        position.c_str(), 100.0 * p->misfit);
        }
        if (feed != nullptr) {
            const char* wanted = bandFor(feed->driver);
            if (wanted != nullptr && !bandMatches(wanted, o.kind)) {
                std::printf("  PROBLEM: %s feeds the %s, which needs the %s band, but carries %s\n",
                            position.c_str(), feed->driver.c_str(), wanted, bandName(o.kind));
                ++problems;
            }
        }
        const double floorHz = facts.tweeterMinHz.value_or(0.0);
        if (floorHz > 0.0 && o.kind == BandKind::High && p->lowEdgeHz < floorHz) {
            std::printf("  PROBLEM: %s's high band reaches down to %s, below the tweeter floor "
                        "of %s the file records\n",
                        position.c_str(), formatFrequency(p->lowEdgeHz).c_str(),
                        formatFrequency(floorHz).c_str());
            ++problems;
        }
    }
    std::printf("\n");
    for (std::size_t k = 0; k < a.inputs.size(); ++k) {
        const InputSum& s = a.inputs[k];
        std::string bands;
        for (int c : s.outputs) {
            bands += (bands.empty() ? "" : " + ") + facts.outputs[static_cast<std::size_t>(c)];
        }
        std::printf("input %-4s ", facts.inputs[k].c_str());
        if (s.outputs.size() < 2) {
            std::printf("drives %s: nothing to sum\n",
                        s.outputs.empty() ? "no output" : "one output");
            continue;
        }
        std::string evened;
        // Says whose numbers were taken out: the file's, or (where it
        // records no feeds, or a band is summed) the fitted ones.
        std::vector<std::string> taken;
        if (s.levelsEvened) {
            taken.push_back(s.levelsFromFile ? "the levels the file sets" : "the levels as fitted");
        }
        if (s.delaysEvened) {
            taken.push_back(s.delaysFromFile ? "the delays the file sets" : "the delays as fitted");
        }
        if (taken.size() == 2 && s.levelsFromFile == s.delaysFromFile) {
            taken = {s.levelsFromFile ? "the levels and delays the file sets"
                                      : "the levels and delays as fitted"};
        }
        if (!taken.empty()) {
            evened = ", with " + taken[0] + (taken.size() > 1 ? " and " + taken[1] : "") +
                     " evened out first";
        }
        if (s.flat) {
            std::printf("%s sum flat within %.3f dB, 20 Hz to 20 kHz%s\n", bands.c_str(),
                        std::fabs(s.worstDb), evened.c_str());
        } else {
            std::printf("%s do NOT sum flat: %+.2f dB at %s%s\n", bands.c_str(), s.worstDb,
                        formatFrequency(s.worstHz).c_str(), evened.c_str());
        }
    }
}

} // namespace

int runTry(int argc, char** argv, std::string& usage) {
    double timeLimit = kDefaultTimeLimitSeconds;
    CommandLine line;
    std::string error;
    if (!parseCommandLine(argc, argv, {{"--timeout", true}, {"--keep", false}}, line, error)) {
        return usageError(usage, error);
    }
    if (line.help) {
        printHelp(stdout);
        return 0;
    }
    const bool keep = line.has("--keep");
    if (line.has("--timeout")) {
        const std::string text = line.last("--timeout");
        char* end = nullptr;
        timeLimit = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(timeLimit > 0.0) || timeLimit > 3600.0) {
            return usageError(usage, "--timeout takes seconds, from 1 to 3600, not '" + text + "'");
        }
    }
    if (line.operands.size() > 1) {
        return usageError(usage, "one file at a time ('" + line.operands[0] + "' and '" +
                                     line.operands[1] + "')");
    }
    if (line.operands.empty()) {
        printHelp(stderr);
        return 2;
    }
    const std::string file = line.operands.front();
    TrySetup facts;
    if (!readSetup(file, facts, error)) {
        std::fprintf(stderr, "xolr4 try: %s\n", error.c_str());
        return 1;
    }
    const auto began = Clock::now();
    PrivateSession::installSignalHandlers(static_cast<unsigned>(timeLimit) +
                                          kHardLimitGraceSeconds);
    std::printf("xolr4 try: %s in a private PipeWire at %d Hz, %d samples per cycle\n",
                file.c_str(), facts.rate, kQuantum);
    std::string ins;
    for (const std::string& p : facts.inputs) {
        ins += " " + p;
    }
    std::string outs;
    for (const std::string& p : facts.outputs) {
        outs += " " + p;
    }
    std::printf("  sink \"%s\" (in:%s), output to %s \"%s\" (out:%s)\n\n", facts.name.c_str(),
                ins.c_str(),
                facts.sinkNamedByFile ? "its target.object, a null sink" : "a null sink",
                facts.sinkName.c_str(), outs.c_str());
    if (facts.otherChains > 0) {
        std::printf("  (the file has %zu more filter-chain%s; try runs the whole file but measures "
                    "the first)\n\n",
                    facts.otherChains, facts.otherChains == 1 ? "" : "s");
    }
    std::fflush(stdout);

    ResponseAnalysis analysis;
    double readySeconds = 0.0;
    std::size_t irregular = 0;
    {
        TryRun run(facts, timeLimit, keep);
        if (!run.run(file, error)) {
            std::fprintf(stderr, "xolr4 try: %s\n", error.c_str());
            return PrivateSession::interrupted() ? 130 : 1;
        }
        readySeconds = run.readySeconds();
        irregular = run.irregularCycles();
        const auto responses = run.responses(error);
        if (responses.empty()) {
            std::fprintf(stderr, "xolr4 try: %s\n", error.c_str());
            return 1;
        }
        const int maxDelay = static_cast<int>(std::lround(kMaxPluginDelayMs * facts.rate / 1000.0));
        std::vector<FileBand> fileBands;
        for (const std::string& position : facts.outputs) {
            FileBand b;
            if (const auto d = facts.delayMs.find(position); d != facts.delayMs.end()) {
                b.delaySamples = static_cast<int>(units::delaySamples(d->second, facts.rate));
            }
            if (const auto l = facts.levelDb.find(position); l != facts.levelDb.end()) {
                b.levelDb = l->second;
            }
            fileBands.push_back(b);
        }
        analysis = analyseResponses(responses, facts.rate, maxDelay, fileBands);
    } // the private session stops here, before the report
    int problems = 0;
    printReport(facts, analysis, facts.rate, problems);
    if (irregular > 0) {
        std::printf("\nnote: %zu cycles were not of %d frames; delays may be off by that\n",
                    irregular, kQuantum);
    }
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("\ntook %.1f s (graph ready after %.1f s)\n", took, readySeconds);
    if (problems > 0) {
        std::printf("%d problem%s: an output without a band or with the wrong one, or a "
                    "tweeter's band below its floor\n",
                    problems, problems == 1 ? "" : "s");
        return 1;
    }
    return 0;
}

} // namespace xolr4::tool
