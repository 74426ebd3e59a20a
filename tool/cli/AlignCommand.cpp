// xolr4 align: delays, levels and polarity from each driver's measured
// impulse response; the maths is in align/, this reads the set-up and the
// files, prints the report and writes the plot.

#include "Alignment.h"
#include "AtomicFile.h"
#include "CommandLine.h"
#include "Commands.h"
#include "ConfigReader.h"
#include "ImpulseResponseFile.h"
#include "LiveTarget.h"
#include "Messages.h"
#include "MuteState.h"
#include "PluginFacts.h"
#include "ResponsePlot.h"
#include "SetupFacts.h"
#include "SetupFile.h"
#include "SetupPaths.h"
#include "Units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace xolr4::tool {

namespace {

// parseRequest prints this for --help. The options described here have to match the list it hands
// to parseCommandLine, and the exit statuses those runAlign returns.
const char kAlignHelp[] =
    "usage: xolr4 align [--setup FILE | --sink NAME] DRIVER=MEASUREMENT... [options]\n"
    "\n"
    "Reads one impulse response per driver, each measured alone on the listening\n"
    "axis, and prints per driver the delay to set (ms, mm and samples at the\n"
    "set-up's rate; the latest-arriving band gets none), the level to set so that\n"
    "the bands meet as a Linkwitz-Riley sum needs, the polarity, and a confidence\n"
    "with its reason; then the predicted sum's largest deviation from flat in the\n"
    "crossover regions, before and after. DRIVER is a name the set-up recorded\n"
    "(woofer, mid, tweeter, sub, left.tweeter, ...). MEASUREMENT is REW's text\n"
    "export of an impulse response, or a WAV or FLAC file with --t0.\n"
    "\n"
    "options:\n"
    "  --setup FILE        the set-up the drivers were measured through\n"
    "  --sink NAME         ... or the running one (its installed file, the values\n"
    "                      in force, its rate); without either, the one running\n"
    "  --apply             write the result: into FILE as `xolr4 save` writes (the\n"
    "                      file before kept as FILE.~N~), or into the running\n"
    "                      set-up as `xolr4 set` sets (then `xolr4 save` keeps it)\n"
    "  --rate HZ           the rate the set-up runs at (48000)\n"
    "  --crossover-off     the drivers were measured with the crossover off\n"
    "  --t0 SAMPLES        the sample index of t=0 in the sound files\n"
    "  --keep-delays       leave delays and polarity as they are (measurements\n"
    "                      without a common timing reference)\n"
    "  --keep-levels       leave levels as they are (normalised measurements)\n"
    "  --no-timing-reference  align delays though the exports name no timing\n"
    "                      reference (only when they share one nonetheless)\n"
    "  --plot FILE.svg     draw each driver, the sum before and after, the ideal\n"
    "\n"
    "Without --apply nothing is changed. Cutoffs are never moved, so a tweeter's\n"
    "band stays above the set-up's recorded floor. A band the plugin cannot\n"
    "invert (a low band) is turned round by inverting the others, or said to need\n"
    "its wires reversed.\n"
    "Exit status: 0 when aligned, 1 when the measurements cannot be used (or, with\n"
    "--apply, when a delay is ambiguous: nothing is applied then), 2 for a mistake\n"
    "in the command line.\n";

// Both limits belong to the better word: 0.8 is high and 0.5 is medium. The report rounds the
// number beside it, so 0.796 reads "medium (0.80)".
const char* confidenceWord(double c) {
    return c >= 0.8 ? "high" : c >= 0.5 ? "medium" : "low";
}

// The controls that carry a driver's result: every band its feed names.
std::vector<ControlSetting> settingsOf(const FilterChain& chain,
                                       const std::vector<align::DriverResult>& results,
                                       const align::AlignOptions& options) {
    // One result can give several settings, since a driver name may occur in more than one feed
    // and a feed may name more than one source; all of them get the same values. Used for writing
    // into a file, while applyLive builds its own words.
    std::vector<ControlSetting> out;
    for (const align::DriverResult& r : results) {
        for (const Feed& feed : chain.feeds) {
            if (feed.driver != r.name) {
                continue;
            }
            for (const Feed::Source& src : feed.sources) {
                // The control's name is put together from the band's name, as INSTANCE:BAND with
                // Level or Delay added, so the band names recorded in the feeds must stay the
                // beginnings of the control names.
                const std::string band = src.instance + ":" + src.band;
                if (options.alignLevels) {
                    out.push_back({band + "Level", static_cast<float>(r.levelDb)});
                }
                if (options.alignDelays) {
                    out.push_back({band + "Delay", static_cast<float>(r.delayMs)});
                    // Only a high band has a polarity control. It is written as 0 as well as 1, so
                    // that an inversion from an earlier run is taken back when the new result
                    // needs none.
                    if (src.band == kHighPort) {
                        out.push_back({src.instance + ":invertHigh", r.inverted ? 1.0f : 0.0f});
                    }
                }
            }
        }
    }
    return out;
}

// Returns an exit status. The file is read again, now as a SetupFile, because controlEdits needs
// that form to produce the new text. Nothing is written until every step before has succeeded.
int applyToFile(const char* command, const std::string& path, const FilterChain& chain,
                const std::vector<ControlSetting>& settings) {
    SetupFile file;
    std::string error;
    if (!readSetupFile(path, file, error)) {
        complain(command, "%s; nothing was written", error.c_str());
        return 1;
    }
    // A file with one set-up is taken whatever that set-up is called; only among several does the
    // name decide.
    const FileSetup* fs = file.setups.size() == 1 ? &file.setups.front() : file.setup(chain.name);
    if (fs == nullptr) {
        complain(command, "%s does not define %s; nothing was written", path.c_str(),
                 chain.name.c_str());
        return 1;
    }
    const SetupEdits edits = controlEdits(file, *fs, settings, fs->instances);
    // With nothing to change the file is left alone, so running the same alignment twice does not
    // pile up backups, and the status is still 0.
    if (edits.changed.empty()) {
        std::printf("%s holds these values already; nothing was written\n", path.c_str());
        return 0;
    }
    WrittenFile written;
    // The whole new text goes in at once and the file before is kept; the name of that copy comes
    // back in written.backup for the message below.
    if (!writeFileAtomically(path, edits.text, ExistingFile::KeepBackup, written, error)) {
        complain(command, "%s", error.c_str());
        return 1;
    }
    std::printf("wrote into %s (the file before kept as %s):\n", written.path.c_str(),
                written.backup.c_str());
    for (const std::string& line : edits.changed) {
        std::printf("  %s\n", line.c_str());
    }
    return 0;
}

// Into the running set-up by `set`'s own path: its checks, its one message.
int applyLive(const std::string& sink, const std::vector<align::DriverResult>& results,
              const align::AlignOptions& options) {
    // Builds the command line a user would type and hands it to runSet, for example: set SINK
    // tweeter.level -2.5dB tweeter.delay 12smp. Here drivers are addressed by name, not by
    // instance and band as in settingsOf.
    std::vector<std::string> words = {"set", sink};
    for (const align::DriverResult& r : results) {
        if (options.alignLevels) {
            words.push_back(r.name + ".level");
            words.push_back(config::formatNumber(r.levelDb) + "dB");
        }
        if (options.alignDelays) {
            words.push_back(r.name + ".delay");
            // Given as the whole number of samples the report shows, with the unit attached, so
            // `set` receives exactly that count.
            words.push_back(std::to_string(r.delaySamples) + "smp");
            // Polarity is mentioned only when it changes, so a driver that stays as it was gets no
            // polarity word at all.
            if (r.inverted != r.wasInverted) {
                words.push_back(r.name + ".polarity");
                words.push_back(r.inverted ? "inverted" : "normal");
            }
        }
    }
    // The pointers lead into the strings of `words`, so that vector must not grow or change from
    // here until runSet returns. The closing null pointer is not counted in the size passed on.
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    // A separate usage text, printed under the name "set", since a mistake found there is about
    // the words built here and not about what the user typed to align.
    std::string usage;
    const int status = runSet(static_cast<int>(words.size()), argv.data(), usage);
    if (!usage.empty()) {
        printUsageError("set", usage);
    }
    return status;
}

// What the command line asks.
struct AlignRequest {
    // Given by --setup, or filled in by findRunningSetup with the installed file of the running
    // set-up; from then on both cases read the same way.
    std::string setupPath;
    // May be empty until findRunningSetup has picked a set-up and put its name here, which
    // applyLive then uses.
    std::string sink;
    bool live = false; // the running set-up: --sink, or neither option
    bool apply = false;
    std::string plotPath;
    // Stays unset without --t0, so the reader of the files can tell "not given" from a true index
    // of 0.
    std::optional<double> t0;
    align::AlignOptions options;
    std::vector<std::pair<std::string, std::string>> pairs; // DRIVER, MEASUREMENT
};

// The whole text must be one finite number: "48000Hz" is refused because reading stops at the H,
// and so are an empty text, "inf" and "nan". `out` is overwritten even on failure, so look at it
// only after true.
bool parseNumber(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(out);
}

// The exit status of a mistake or of --help, or nullopt to go on.
std::optional<int> parseRequest(int argc, char** argv, AlignRequest& r, std::string& usage) {
    CommandLine line;
    // The flag beside each option says whether it takes a value.
    if (!parseCommandLine(argc, argv,
                          {{"--setup", true},
                           {"--sink", true},
                           {"--apply", false},
                           {"--plot", true},
                           {"--rate", true},
                           {"--t0", true},
                           {"--crossover-off", false},
                           {"--keep-delays", false},
                           {"--keep-levels", false},
                           {"--no-timing-reference", false}},
                          line, usage)) {
        return 2;
    }
    // Looked at before any value is checked, so --help answers even beside a bad --rate or with no
    // drivers given.
    if (line.help) {
        std::fputs(kAlignHelp, stdout);
        return 0;
    }
    // The default comes first and --rate may replace it. For a running set-up findRunningSetup
    // later puts the rate in force over both: --rate 96000 on a set-up running at 48000 ends as
    // 48000.
    r.options.rate = units::kDefaultRateHz;
    r.setupPath = line.last("--setup");
    r.sink = line.last("--sink");
    r.apply = line.has("--apply");
    r.plotPath = line.last("--plot");
    r.options.throughCrossover = !line.has("--crossover-off");
    r.options.alignDelays = !line.has("--keep-delays");
    r.options.alignLevels = !line.has("--keep-levels");
    r.options.ignoreTimingReference = line.has("--no-timing-reference");
    double x = 0.0;
    if (line.has("--rate")) {
        // The message spells the limits out as digits, so it has to be changed together with the
        // two constants.
        if (!parseNumber(line.last("--rate"), x) || x < align::kLowestRateHz ||
            x > align::kHighestRateHz) {
            return usageError(usage, "--rate needs a rate in Hz, from 8000 to 768000");
        }
        r.options.rate = x;
    }
    if (line.has("--t0")) {
        // Only the lower bound can be checked here, as no sound file has been opened yet.
        // Fractions of a sample are accepted.
        if (!parseNumber(line.last("--t0"), x) || x < 0.0) {
            return usageError(usage, "--t0 needs the sample index of t=0 (0 or more)");
        }
        r.t0 = x;
    }
    for (const std::string& arg : line.operands) {
        // Split at the first equals sign, so a file name may contain more of them:
        // "woofer=a=b.wav" is driver woofer and file a=b.wav. An empty driver or an empty file
        // name is refused.
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size()) {
            return usageError(usage, "'" + arg + "' is not DRIVER=MEASUREMENT");
        }
        r.pairs.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    }
    if (!r.setupPath.empty() && !r.sink.empty()) {
        return usageError(usage, "give --setup FILE or --sink NAME, not both");
    }
    // Neither: the running set-up, when only one runs.
    r.live = r.setupPath.empty();
    // Delays and levels are found between drivers, so a single one has nothing to be aligned with.
    if (r.pairs.size() < 2) {
        return usageError(usage, "give two or more DRIVER=MEASUREMENT, one per driver");
    }
    return std::nullopt;
}

// A running set-up: its installed file for the graph, the values and the
// rate in force. False after saying why.
bool findRunningSetup(const char* command, AlignRequest& r, ControlValues& inForce) {
    // Fills in setupPath, sink and the rate of the request, and the control values that
    // traceDriverPaths prefers to the file's. It must therefore run before readSetup.
    LiveTarget target;
    if (!connectLive(command, target) || !pickSetup(command, target, r.sink)) {
        return false;
    }
    // The running set-up supplies its values and rate, but the graph and the recorded drivers are
    // read from a file, so without one there is nothing to trace.
    r.setupPath = findDropInFile(target.setup->name);
    if (r.setupPath.empty()) {
        complain(command,
                 "%s does not come from an installed drop-in; give its file "
                 "with --setup FILE",
                 target.setup->name.c_str());
        return false;
    }
    // A mute or solo standing in for a level is not the user's: the result
    // builds on the value from before it, as save keeps.
    MuteState muted;
    // When no mute state is loaded, the values in force are taken just as they are.
    const bool haveMuted = loadMuteState(*target.setup, target.client->cookie(), muted);
    for (const LiveControl& c : target.setup->controls) {
        inForce[c.name] = haveMuted ? userValue(muted, c.name, c.value) : c.value;
    }
    // A rate of 0 counts as not known, and then --rate or the default stands.
    if (target.setup->rate != 0) {
        r.options.rate = target.setup->rate;
    }
    // From here on the name is that of the set-up actually picked, so --apply reaches the same one
    // whose values were read and does not choose again.
    r.sink = target.setup->name;
    return true;
}

// The set-up's one filter-chain and its drivers' paths; false with `error`.
bool readSetup(const AlignRequest& r, const ControlValues& inForce, config::Document& doc,
               std::vector<FilterChain>& chains, std::vector<align::DriverPath>& paths,
               std::string& error) {
    // A file that cannot be read and a file with a syntax error fail separately: the second is
    // read, then reported through doc.ok() with its line as FILE:LINE.
    if (!readConfigFile(r.setupPath, doc, error)) {
        return false;
    }
    if (!doc.ok()) {
        error = r.setupPath + ":" + std::to_string(doc.error->line) + ": " + doc.error->message;
        return false;
    }
    chains = findFilterChains(doc);
    // The driver names on the command line are looked up in one chain's feeds, and runAlign later
    // passes chains.front() on as the one to edit, so exactly one is required.
    if (chains.size() != 1) {
        error = r.setupPath + " holds " + std::to_string(chains.size()) +
                " filter-chain set-ups; align takes one";
        return false;
    }
    // The rate turns the delays on each path into samples here, so it must be final by now.
    if (!traceDriverPaths(chains.front(), r.options.rate, paths, error, inForce)) {
        error = r.setupPath + ": " + error;
        return false;
    }
    return true;
}

// Goes from the crossovers to the drivers to the predicted sum. What --keep-delays or
// --keep-levels leaves alone is missing from the driver part, so no value is shown there that
// would not be applied.
void printReport(const AlignRequest& r, const align::AlignResult& result) {
    const align::AlignOptions& options = r.options;
    std::printf("%s: %zu drivers measured %s, the set-up at %.0f Hz\n\n", r.setupPath.c_str(),
                r.pairs.size(),
                options.throughCrossover ? "through the set-up" : "with the crossover off",
                options.rate);
    for (const align::CrossoverResult& x : result.crossovers) {
        // The word carries the sign and the number is its size: a delayMs of -0.25 prints as the
        // upper driver being "earlier by 0.250 ms".
        std::printf("%s / %s at %s: %s %s by %.3f ms, %+.2f dB, %s; sums to %.3f of in-phase",
                    x.lower.c_str(), x.upper.c_str(), units::formatHz(x.cutoffHz).c_str(),
                    x.upper.c_str(), x.delayMs >= 0.0 ? "later" : "earlier", std::fabs(x.delayMs),
                    x.levelDb, x.inverted ? "reversed" : "in phase", x.sumScore);
        // The runner-up and the ambiguity concern the choice of delay, so they are shown only when
        // delays are being aligned.
        if (options.alignDelays) {
            std::printf(" (next best %.3f at %+.3f ms)%s", x.runnerUpScore, x.runnerUpDelayMs,
                        x.ambiguous ? ": AMBIGUOUS" : "");
        }
        std::printf("\n");
    }
    std::printf("\n");
    for (const align::DriverResult& d : result.drivers) {
        std::printf("%s:\n", d.name.c_str());
        if (options.alignDelays) {
            // The first three figures give one setting in three units, the delay to set. The last
            // is the amount added to what is there now, with a digit more.
            std::printf("  delay     %.3f ms (%.1f mm, %ld samples at %.0f Hz; exactly %.4f ms "
                        "added)\n",
                        d.delayMs, d.delayMs * units::kSoundMmPerMs, d.delaySamples, options.rate,
                        d.addDelayMs);
        }
        if (options.alignLevels) {
            // First the level to set, then the change in brackets: a driver now at -2 dB that
            // needs 1.5 dB less prints -3.50 dB (-1.50 dB).
            std::printf("  level     %+.2f dB (%+.2f dB)\n", d.levelDb, d.levelChangeDb);
        }
        if (options.alignDelays) {
            // Tested before `inverted`, because here no control can do it and the user has to act
            // on the wires.
            if (d.flipWiring) {
                std::printf("  polarity  reverse the driver's wires (its band cannot invert)\n");
            } else {
                std::printf("  polarity  %s\n", d.inverted ? "inverted (invertHigh 1)" : "normal");
            }
        }
        std::printf("  confidence %s (%.2f)%s%s\n", confidenceWord(d.confidence), d.confidence,
                    d.reason.empty() ? "" : ": ", d.reason.c_str());
    }
    std::printf(
        "\npredicted sum, largest deviation from flat within an octave of each "
        "crossover:\n"
        "  the bands as fitted:      before %+.2f dB at %s, after %+.2f dB at %s\n"
        "  as measured (room too):   before %+.2f dB at %s, after %+.2f dB at %s\n",
        result.before.worstDb, units::formatHz(result.before.worstHz).c_str(), result.after.worstDb,
        units::formatHz(result.after.worstHz).c_str(), result.measuredBefore.worstDb,
        units::formatHz(result.measuredBefore.worstHz).c_str(), result.measuredAfter.worstDb,
        units::formatHz(result.measuredAfter.worstHz).c_str());
}

} // namespace

// parse, find the set-up, read the measurements, align, report, apply.
int runAlign(int argc, char** argv, std::string& usage) {
    const char* command = argv[0];
    AlignRequest r;
    // Tests whether there is a status, not its value, so the 0 of --help also ends the run here.
    if (const std::optional<int> status = parseRequest(argc, argv, r, usage)) {
        return *status;
    }
    ControlValues inForce;
    // With --setup this is skipped and inForce stays empty, so the file's own values count.
    if (r.live && !findRunningSetup(command, r, inForce)) {
        return 1;
    }
    config::Document doc;
    std::vector<FilterChain> chains;
    std::vector<align::DriverPath> paths;
    std::string error;
    if (!readSetup(r, inForce, doc, chains, paths, error)) {
        complain(command, "%s", error.c_str());
        return 1;
    }
    std::vector<align::Measured> measured;
    // Every file is read before anything is computed, so one unreadable measurement ends the run
    // with nothing printed as a result and nothing changed.
    for (const auto& [driver, file] : r.pairs) {
        align::Measured m;
        m.driver = driver;
        if (!align::readImpulseResponse(file, r.t0, m.response, error)) {
            complain(command, "%s", error.c_str());
            return 1;
        }
        measured.push_back(std::move(m));
    }
    align::AlignResult result;
    if (!align::alignDrivers(paths, measured, r.options, result, error)) {
        complain(command, "%s", error.c_str());
        return 1;
    }

    // Printed before the plot and the ambiguity test, so the figures are there to look at even
    // when one of those ends the run with 1.
    printReport(r, result);
    if (!r.plotPath.empty()) {
        std::ofstream out(r.plotPath, std::ios::binary | std::ios::trunc);
        out << align::plotSvg(result, "xolr4 align: " + r.setupPath);
        // A file that could not be opened shows up here too, since the stream then refuses the
        // write. Returning now also means that a failed plot keeps --apply from changing anything.
        if (!out) {
            complain(command, "cannot write the plot %s", r.plotPath.c_str());
            return 1;
        }
        std::printf("plot: %s\n", r.plotPath.c_str());
    }
    const bool anyAmbiguous = std::any_of(result.drivers.begin(), result.drivers.end(),
                                          [](const align::DriverResult& d) { return d.ambiguous; });
    if (anyAmbiguous) {
        std::printf("\nAmbiguous: a delay a period away sums nearly as well; gate the "
                    "measurements closer or measure again before trusting these delays.\n");
        // One ambiguous driver holds back all of them, because the delays only make sense
        // together. Without --apply the warning is all, and the status stays 0.
        if (r.apply) {
            complain(command, "the delays are ambiguous, so nothing was applied");
            return 1;
        }
    }
    if (!r.apply) {
        return 0;
    }
    std::printf("\n");
    // Pushes the report out before the changes begin, so it comes ahead of whatever the steps
    // below print, even when stdout is a buffered pipe.
    std::fflush(stdout);
    // The running set-up takes the result in its controls; its installed file, which setupPath
    // names by now, is not written.
    if (r.live) {
        return applyLive(r.sink, result.drivers, r.options);
    }
    return applyToFile(command, r.setupPath, chains.front(),
                       settingsOf(chains.front(), result.drivers, r.options));
}

} // namespace xolr4::tool
