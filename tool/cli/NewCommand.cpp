// xolr4 new: a filter-chain set-up for a layout and a speaker, from the
// settings a speaker builder has: cutoffs, slopes, and per driver its level,
// delay (ms, mm or samples) and polarity.

#include "AtomicFile.h"
#include "CommandLine.h"
#include "Commands.h"
#include "ConfigReader.h"
#include "FileSystem.h"
#include "PipeWireFacts.h"
#include "PluginFacts.h"
#include "SetupWriter.h"
#include "Units.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace xolr4::tool {

namespace {

// The mixer's declared range for a gain (PipeWire's built-in mixer).
constexpr double kMaxSubGain = 10.0;
// Turns millimetres into metres for the message about a delay out of range. With the help's
// figures, 50 ms at 343 mm per ms is 17150 mm, or about 17 m.
constexpr double kMmPerM = 1000.0;

// Takes the stream as an argument and fills the layout list from layouts(), so a layout added
// there shows up here by itself. The option and DRIVER texts are written by hand and have to be
// kept in step with kOptions and runNew. The second format string goes through fprintf with one
// %s, so a literal percent sign added to it must be doubled.
void printHelp(std::FILE* to) {
    std::fprintf(to, "usage: xolr4 new LAYOUT [OPTIONS] [-o FILE]\n\n"
                     "Writes a PipeWire filter-chain set-up (a drop-in for\n"
                     "~/.config/pipewire/pipewire.conf.d/) for a layout, with comments naming\n"
                     "what every output channel feeds. Without -o it goes to standard output.\n\n"
                     "layouts:\n");
    for (const LayoutInfo& l : layouts()) {
        std::fprintf(to, "  %-12s %s\n", l.name, l.summary);
    }
    std::fprintf(
        to,
        "\noptions:\n"
        "  --cutoff HZ[,HZ]      crossover frequencies, low to high (two for 3way and\n"
        "                        stereo-3way); 2000, 2000Hz or 2kHz. Defaults: 2 kHz;\n"
        "                        2.1: 80 Hz; three-way: 500 Hz,3 kHz\n"
        "  --slope S[,S]         per crossover: 24 (LR4, the default) or 12 (LR2)\n"
        "  --level DRIVER=DB     a driver's level, -60 (mute) to +12 dB: tweeter=-3\n"
        "  --delay DRIVER=TIME   a driver's delay, 0 to 50 ms: 0.087ms (or 0.087), 30mm\n"
        "                        (sound at 343 m/s) or 4smp (samples at --rate)\n"
        "  --invert DRIVER       reverse a driver's polarity (drivers fed by a high band)\n"
        "  --polarity DRIVER=P   the same as a value word: normal or inverted\n"
        "  --tweeter-min HZ      the tweeter's floor: refuse a tweeter crossover below it,\n"
        "                        and record it for `xolr4 check`\n"
        "  --target NODE         the DAC's node name (target.object; pw-cli ls Node)\n"
        "  --channels P,P,...    the output channels' names, e.g. AUX0,AUX1,AUX2,AUX3;\n"
        "                        'aux' names them AUX0 onwards\n"
        "  --sub-gain G          2.1: the subwoofer's summing gain, 0.5 or -6dB (default 0.5)\n"
        "  --name NODE           the sink's node name\n"
        "  --description TEXT    the sink's name as desktops show it\n"
        "  --rate HZ             the rate samples in --delay count at (default 48000)\n"
        "  -o FILE               write FILE (whole or not at all); without it, or with -o -,\n"
        "                        the set-up goes to standard output. A FILE that exists is\n"
        "                        left alone; only a regular file (or a link to one, written\n"
        "                        through) is ever written\n"
        "  --force               replace an existing FILE, keeping it as FILE.~N~ (N one\n"
        "                        above any kept before)\n"
        "\n"
        "DRIVER is woofer, mid, tweeter, satellite (2.1) or sub (2.1), as the layout has\n"
        "them; in stereo, 2.1 and stereo-3way, left.DRIVER or right.DRIVER sets one\n"
        "side only. Sides set alike share one crossover instance; sides that differ get\n"
        "one each.\n"
        "\n"
        "%s\n"
        "example: xolr4 new stereo --cutoff 2200 --delay tweeter=30mm --level tweeter=-3 \\\n"
        "             --target alsa_output.usb-My_DAC-00.analog-surround-40 -o my-speakers.conf\n",
        units::valueWordsHelp().c_str());
}

// The flag says whether the option takes a value. An option added here also needs a branch in
// runNew's option loop; without one it would be copied into the recorded command line and have no
// other effect.
const std::vector<OptionSpec> kOptions = {
    {"-o", true},       {"--output", true},      {"--cutoff", true},
    {"--slope", true},  {"--level", true},       {"--delay", true},
    {"--invert", true}, {"--polarity", true},    {"--tweeter-min", true},
    {"--target", true}, {"--channels", true},    {"--sub-gain", true},
    {"--name", true},   {"--description", true}, {"--rate", true},
    {"--force", false},
};

// Keeps empty items and trims nothing, so the callers' counts see exactly what was typed:
// "500,3000" gives two items, "500," gives "500" and an empty one, and an empty text gives one
// empty item.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // After the last comma find returns npos, and substr with npos as the length takes the
        // rest of the text.
        items.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

// A word for the file's "Written by:" line, quoted for a shell when needed.
std::string shellWord(const std::string& word) {
    // An empty word has to be quoted as well: written bare it would vanish from the command line,
    // and the option before it would take the next word as its value.
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "0123456789-_.,=:/+@%") == std::string::npos) {
        return word;
    }
    std::string out = "'";
    for (const char c : word) {
        // Nothing can be escaped inside single quotes, so a quote in the word closes the quoting,
        // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Refuses an empty name and anything but the ASCII characters listed, so spaces, quotes and
// accented letters do not get through.
bool validNodeName(const std::string& name) {
    return !name.empty() &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789-_.") == std::string::npos;
}

// One --level, --delay, --polarity or --invert as typed. It is held as text because the name can
// be resolved only once the layout is known, and because runNew applies these options in two
// passes.
struct DriverOption {
    std::string driver;
    std::string value; // empty for --invert
    // The option's own spelling, dashes included. It decides how runNew reads the value and is
    // repeated in error messages.
    std::string option;
};

// The drivers a name given on the command line stands for: "tweeter" is
// both sides' tweeters in a layout with sides.
bool resolveDriver(const LayoutInfo& layout, const std::string& given,
                   std::vector<std::string>& drivers, std::string& error) {
    // In a layout with sides "tweeter" matches left.tweeter and right.tweeter, while
    // "left.tweeter" matches only itself; in a layout without sides only the exact name matches.
    // On failure the list stays empty and the error names what the layout does have.
    drivers.clear();
    for (const std::string& d : layout.drivers) {
        if (d == given || (layout.sided && d == "left." + given) ||
            (layout.sided && d == "right." + given)) {
            drivers.push_back(d);
        }
    }
    if (!drivers.empty()) {
        return true;
    }
    std::string names;
    std::set<std::string> seen;
    for (const std::string& d : layout.drivers) {
        const std::size_t dot = d.find('.');
        // Drops the side, so that left.woofer and right.woofer both come down to "woofer", which
        // the set then lets into the message once, in the layout's order.
        const std::string role = dot == std::string::npos ? d : d.substr(dot + 1);
        if (seen.insert(role).second) {
            names += (names.empty() ? "" : ", ") + role;
        }
    }
    error = "the " + std::string(layout.name) + " layout has no driver '" + given +
            "': its drivers are " + names +
            (layout.sided ? " (left.DRIVER or right.DRIVER for one side)" : "");
    return false;
}

// Both limits are allowed values. A NaN fails both comparisons and so counts as out of range.
bool inRange(double v, const ControlFact& c) {
    return v >= static_cast<double>(c.minimum) && v <= static_cast<double>(c.maximum);
}

} // namespace

// Works in a fixed order: collect the options as text, find the layout, check each value against
// it, build the whole set-up in memory, then write it. Bad arguments return through usageError
// before any output file is touched; a failed write returns 1, and success or a file that needs no
// change returns 0.
int runNew(int argc, char** argv, std::string& usage) {
    std::string layoutName;
    std::string outPath;
    bool force = false;
    std::optional<std::string> cutoffText;
    std::optional<std::string> slopeText;
    std::optional<std::string> tweeterMinText;
    std::optional<std::string> rateText;
    std::optional<std::string> subGainText;
    std::optional<std::string> channelsText;
    std::vector<DriverOption> driverOptions;
    SetupRequest request;
    // Rebuilt rather than copied from argv: the layout is added first and the recorded options
    // follow, so "--cutoff 2200 stereo" is recorded as "stereo --cutoff 2200".
    std::string commandLine = "xolr4 new";

    CommandLine line;
    std::string parseError;
    if (!parseCommandLine(argc, argv, kOptions, line, parseError)) {
        return usageError(usage, parseError);
    }
    if (line.help) {
        printHelp(stdout);
        return 0;
    }
    // A second operand is an error rather than a replacement for the first, and the message shows
    // both.
    for (const std::string& operand : line.operands) {
        if (!layoutName.empty()) {
            return usageError(usage, "one layout only: '" + layoutName + "' and '" + operand + "'");
        }
        layoutName = operand;
        commandLine += " " + shellWord(operand);
    }
    // Values that depend on the layout or on another option are only stored here and read further
    // down, which lets the options come in any order. For the single-valued ones a later value
    // replaces an earlier one; driver options add up in the order given.
    for (const auto& [arg, value] : line.options) {
        if (arg == "--force") {
            force = true;
            continue; // not part of what the file records
        }
        if (arg == "-o" || arg == "--output") {
            // An empty outPath is how the code below recognises standard output. An empty name
            // therefore has to be refused here, or it would be taken for "-".
            if (value.empty()) {
                return usageError(usage, arg + " needs a file name (- for standard output)");
            }
            outPath = value == "-" ? std::string() : value;
            continue; // not part of what the file records
        }
        // The options that get this far all take a value, so name and value are recorded together.
        // Leaving out the file name and --force above keeps the text the same whichever file it
        // goes to, and the comparison with an existing file near the end depends on that.
        commandLine += " " + arg + " " + shellWord(value);
        if (arg == "--cutoff") {
            cutoffText = value;
        } else if (arg == "--slope") {
            slopeText = value;
        } else if (arg == "--level" || arg == "--delay" || arg == "--polarity") {
            // Splits at the first equals sign, and one at the start is refused because it leaves
            // no driver name. "tweeter=" does pass, with an empty value that is left to the
            // value's parser.
            const std::size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0) {
                return usageError(usage, arg + " takes DRIVER=VALUE, e.g. " + arg +
                                             (arg == "--level"   ? " tweeter=-3"
                                              : arg == "--delay" ? " tweeter=30mm"
                                                                 : " tweeter=inverted"));
            }
            driverOptions.push_back({value.substr(0, eq), value.substr(eq + 1), arg});
        } else if (arg == "--invert") {
            driverOptions.push_back({value, "", arg});
        } else if (arg == "--tweeter-min") {
            tweeterMinText = value;
        } else if (arg == "--target") {
            if (value.empty()) {
                return usageError(usage,
                                  "--target needs the DAC's node name (pw-cli ls Node lists them)");
            }
            // A non-empty result is the reason the text cannot be written into the configuration,
            // and it becomes part of the message.
            if (const std::string why = config::unwritableText(value); !why.empty()) {
                return usageError(usage, "--target: " + why + ", which no node name holds");
            }
            request.target = value;
        } else if (arg == "--channels") {
            channelsText = value;
        } else if (arg == "--sub-gain") {
            subGainText = value;
        } else if (arg == "--name") {
            if (!validNodeName(value)) {
                return usageError(usage,
                                  "--name '" + value +
                                      "': a node name is letters, digits, '_', '-' and '.' only");
            }
            request.name = value;
        } else if (arg == "--description") {
            if (const std::string why = config::unwritableText(value); !why.empty()) {
                return usageError(usage,
                                  "--description: " + why + "; write it on one line, in UTF-8");
            }
            request.description = value;
        } else if (arg == "--rate") {
            rateText = value;
        }
    }

    if (layoutName.empty()) {
        return usageError(usage, "which layout? mono, stereo, 2.1, 3way or stereo-3way");
    }
    const LayoutInfo* layout = findLayout(layoutName);
    if (!layout) {
        return usageError(usage, "unknown layout '" + layoutName +
                                     "': write mono, stereo, 2.1, 3way or stereo-3way");
    }
    request.layout = layout->name;
    request.commandLine = commandLine;
    // The number of crossovers in the layout. cutoffHz and lr4 are indexed by crossover from low
    // to high, and the lists given on the command line are measured against this count.
    const std::size_t n = static_cast<std::size_t>(layout->crossovers);
    std::string error;

    // The defaults go in first, so without --cutoff they stay in force and are still held against
    // --tweeter-min below.
    request.cutoffHz = layout->defaultCutoffHz;
    // The result is dereferenced at once, so the name has to be one that findControl knows. The
    // same holds for lowLevel and lowDelay further down.
    const ControlFact& cutoffFact = *findControl("cutoff");
    if (cutoffText) {
        const std::vector<std::string> items = splitList(*cutoffText);
        if (items.size() != n) {
            return usageError(usage,
                              "--cutoff " + *cutoffText + ": the " + layout->name +
                                  " layout takes " + std::to_string(n) +
                                  (n == 1 ? " cutoff" : " cutoffs, low to high, e.g. 500,3000"));
        }
        // The count was checked above, so items[k] exists for each crossover; a wrong count must
        // not reach this loop.
        for (std::size_t k = 0; k < n; ++k) {
            const auto f = units::parseFrequencyHz(items[k], error);
            if (!f) {
                return usageError(usage, "--cutoff: " + error);
            }
            if (!inRange(*f, cutoffFact)) {
                return usageError(
                    usage, "--cutoff " + items[k] + ": the plugin's cutoff goes from " +
                               units::formatHz(static_cast<double>(cutoffFact.minimum)) + " to " +
                               units::formatHz(static_cast<double>(cutoffFact.maximum)));
            }
            request.cutoffHz[k] = *f;
        }
        // Equal cutoffs are refused too: 500,3000 passes, while 3000,500 and 500,500 do not, since
        // the band between them would be reversed or empty.
        if (n == 2 && !(request.cutoffHz[0] < request.cutoffHz[1])) {
            return usageError(usage, "--cutoff " + *cutoffText +
                                         ": the first cutoff (woofer/mid) must be below the second "
                                         "(mid/tweeter)");
        }
    }

    // True stands for the 24 dB slope (LR4), so each crossover has a slope even when --slope is
    // not given.
    request.lr4.assign(n, true);
    if (slopeText) {
        const std::vector<std::string> items = splitList(*slopeText);
        if (items.size() != n && items.size() != 1) {
            return usageError(usage, "--slope " + *slopeText + ": the " + layout->name +
                                         " layout takes one slope or " + std::to_string(n));
        }
        for (std::size_t k = 0; k < n; ++k) {
            // A single slope is used for each crossover: in a three-way layout "12" makes both
            // LR2, while "12,24" makes the lower one LR2 and the upper one LR4.
            const std::string& s = items[items.size() == 1 ? 0 : k];
            const std::optional<bool> lr4 = units::parseSlopeLr4(s, error);
            if (!lr4) {
                return usageError(usage, "--slope " + error);
            }
            request.lr4[k] = *lr4;
        }
    }

    // Has to be settled before the driver options are read, because a delay in samples depends on
    // it: 4smp at 48000 Hz is 4 / 48000 s, or about 0.083 ms.
    std::optional<double> rate = units::kDefaultRateHz;
    if (rateText) {
        rate = units::parseFrequencyHz(*rateText, error);
        if (!rate) {
            return usageError(usage, "--rate: " + error);
        }
    }

    // Gives each driver of the layout an entry with default settings, so those no option mentions
    // are in the request as well.
    for (const std::string& d : layout->drivers) {
        request.drivers[d] = DriverSettings{};
    }
    // Options for both sides first, then those for one side, whatever their
    // order: "--level tweeter=-3 --level left.tweeter=-4" means what it says.
    std::set<std::string> warned; // once per option, not per side it stands for
    for (const bool oneSide : {false, true}) {
        for (const DriverOption& o : driverOptions) {
            // Looks at the name as typed, not at the drivers it resolves to; rfind with position 0
            // matches only at the very start. Within one pass the options keep their order, so of
            // two for the same driver the later one wins.
            const bool named = o.driver.rfind("left.", 0) == 0 || o.driver.rfind("right.", 0) == 0;
            if (named != oneSide) {
                continue;
            }
            std::vector<std::string> drivers;
            if (!resolveDriver(*layout, o.driver, drivers, error)) {
                return usageError(usage, o.option + " " + o.driver + ": " + error);
            }
            for (const std::string& d : drivers) {
                DriverSettings& s = request.drivers[d];
                if (o.option == "--level") {
                    const auto db = units::parseLevelDb(o.value, error);
                    if (!db) {
                        return usageError(usage, "--level " + o.driver + ": " + error);
                    }
                    // The low band's limits serve for each driver, whichever band feeds it. The
                    // message spells the limits out by hand, so it must be changed along with the
                    // control's range.
                    if (!inRange(*db, *findControl("lowLevel"))) {
                        return usageError(usage, "--level " + o.driver + "=" + o.value +
                                                     ": a level goes from -60 dB (mute) to +12 dB");
                    }
                    s.levelDb = *db;
                } else if (o.option == "--delay") {
                    const auto ms = units::parseDelayMs(o.value, rate, error);
                    if (!ms) {
                        return usageError(usage, "--delay " + o.driver + ": " + error);
                    }
                    // As with levels, the low band's control gives the range for each driver. The
                    // check is made in milliseconds, after mm or samples have been converted.
                    if (!inRange(*ms, *findControl("lowDelay"))) {
                        const ControlFact& delay = *findControl("lowDelay");
                        char buffer[160];
                        // The number comes from the user and may be very long; snprintf cuts the
                        // text to the buffer instead of running past its end.
                        std::snprintf(
                            buffer, sizeof buffer,
                            " is %.3f ms: a delay goes from %g to %g ms (%.1f m)", *ms,
                            static_cast<double>(delay.minimum), static_cast<double>(delay.maximum),
                            static_cast<double>(delay.maximum) * units::kSoundMmPerMs / kMmPerM);
                        return usageError(usage, "--delay " + o.driver + "=" + o.value + buffer);
                    }
                    s.delayMs = *ms;
                    // Kept as typed for the report before writing, where an empty text means that
                    // no delay was given for this driver.
                    s.delayAsGiven = o.value;
                    // Drops the side: left.tweeter gives "tweeter". A name without a dot stays
                    // whole, because find returns npos and adding 1 wraps it round to 0.
                    const std::string role = d.substr(d.find('.') + 1);
                    // The order of the two tests matters: the name is entered in the set only when
                    // there is a warning to give. The set holds names as typed, so "tweeter" warns
                    // once although it stands for two drivers.
                    if (const std::string w = units::bareDelayWarning(o.value, *ms, role);
                        !w.empty() && warned.insert(o.driver).second) {
                        std::fprintf(stderr, "xolr4 new: warning: --delay %s=%s %s\n",
                                     o.driver.c_str(), o.value.c_str(), w.c_str());
                    }
                } else {
                    // --invert has no value and keeps this true; --polarity replaces it with the
                    // word given. Both write the same setting, so "--invert tweeter --polarity
                    // tweeter=normal" ends with normal polarity.
                    bool inverted = true;
                    if (o.option == "--polarity") {
                        const std::optional<bool> p = units::parseInverted(o.value, error);
                        if (!p) {
                            return usageError(usage, "--polarity " + o.driver + ": " + error);
                        }
                        inverted = *p;
                    }
                    // Only a reversal is checked, so "normal" is accepted even for a driver whose
                    // polarity the plugin cannot reverse.
                    if (inverted && !driverCanInvert(layout->name, d)) {
                        return usageError(
                            usage,
                            o.option + " " + o.driver +
                                ": the plugin reverses only a high band's polarity (invertHigh); "
                                "reverse this driver's wires at its amplifier instead, or "
                                "invert the driver on the other side of its crossover");
                    }
                    s.inverted = inverted;
                }
            }
        }
    }

    if (subGainText) {
        if (request.layout != "2.1") {
            return usageError(usage, "--sub-gain: only the 2.1 layout sums a subwoofer");
        }
        const std::string& t = *subGainText;
        double gain = 0.0;
        // The size test comes first because size() - 2 would wrap round on a shorter text and make
        // compare throw. It also means a bare "dB" is not taken for a value in decibels.
        if (t.size() > 2 &&
            (t.compare(t.size() - 2, 2, "dB") == 0 || t.compare(t.size() - 2, 2, "db") == 0)) {
            const auto db = units::parseLevelDb(t, error);
            if (!db) {
                return usageError(usage, "--sub-gain: " + error);
            }
            // Turns decibels into an amplitude factor: -6 dB gives 10 to the power -0.3, about
            // 0.501, and +20 dB gives 10, the highest gain allowed.
            gain = std::pow(10.0, *db / 20.0);
        } else {
            // The level parser serves here only to read a number, which is used as the factor
            // itself: 0.5 stays 0.5 and is not converted from decibels.
            const auto g = units::parseLevelDb(t, error); // a plain number
            if (!g) {
                return usageError(usage, "--sub-gain '" + t + "': write a gain (0.5) or dB (-6dB)");
            }
            gain = *g;
        }
        // Zero and negative gains are refused, the maximum itself is allowed. Written as a negated
        // range so that a NaN is refused as well.
        if (!(gain > 0.0 && gain <= kMaxSubGain)) {
            return usageError(usage, "--sub-gain " + t +
                                         ": the mixer takes a gain above 0 and up to 10 (+20 dB)");
        }
        request.subGain = gain;
    }

    if (channelsText) {
        // The layout's default channel list sets how many outputs there are, and with that how
        // many names "aux" makes: four outputs become AUX0 to AUX3.
        const std::size_t outputs = layout->defaultChannels.size();
        if (*channelsText == "aux" || *channelsText == "AUX") {
            for (std::size_t k = 0; k < outputs; ++k) {
                request.channels.push_back("AUX" + std::to_string(k));
            }
        } else {
            request.channels = splitList(*channelsText);
        }
        // Empty items count as names here, so "FL,,FR" is three. In a layout with three outputs it
        // would pass this test and be left to the name check below.
        if (request.channels.size() != outputs) {
            return usageError(usage, "--channels " + *channelsText + ": the " + layout->name +
                                         " layout has " + std::to_string(outputs) +
                                         " outputs, not " +
                                         std::to_string(request.channels.size()));
        }
        std::set<std::string> seen;
        for (const std::string& c : request.channels) {
            if (!pipewire::isChannelName(c)) {
                return usageError(usage,
                                  "--channels: '" + c +
                                      "' is no channel name PipeWire knows: write FL, FR, RL, RR, "
                                      "FC, LFE, SL, SR ... or AUX0 to AUX63");
            }
            // insert reports false when the name is there already. Two outputs must not share a
            // channel, or it would not be clear which driver that channel feeds.
            if (!seen.insert(c).second) {
                return usageError(usage, "--channels: '" + c + "' is named twice");
            }
        }
    }

    if (tweeterMinText) {
        if (request.layout == "2.1") {
            return usageError(usage, "--tweeter-min: the 2.1 layout has no tweeter output; its "
                                     "satellites take the band above the cutoff");
        }
        const auto floor = units::parseFrequencyHz(*tweeterMinText, error);
        if (!floor) {
            return usageError(usage, "--tweeter-min: " + error);
        }
        request.tweeterMinHz = *floor;
        // Cutoffs run from low to high, so the last one is the tweeter's, in two-way and three-way
        // layouts alike. Defaults count too: "stereo --tweeter-min 2500" without --cutoff is
        // refused, because the default is 2 kHz. A cutoff exactly at the floor passes.
        const double tweeterCutoff = request.cutoffHz.back();
        if (tweeterCutoff < *floor) {
            return usageError(usage, "the tweeter's crossover at " +
                                         units::formatHz(tweeterCutoff) +
                                         " lies below its floor of " + units::formatHz(*floor) +
                                         " (--tweeter-min): it would take more power below its "
                                         "floor than it can bear; raise --cutoff" +
                                         (n == 2 ? "'s second value" : "") + " to " +
                                         units::formatHz(*floor) + " or more");
        }
    }

    // What each delay becomes, said before the file is written.
    for (const auto& [name, d] : request.drivers) {
        // These lines go to standard error, as the set-up itself may be going to standard output
        // and must not be mixed with them. In a layout with sides, a delay given for both is
        // reported for each.
        if (!d.delayAsGiven.empty()) {
            std::fprintf(stderr, "xolr4 new: %s delay %s = %s ms: %s\n", name.c_str(),
                         d.delayAsGiven.c_str(), config::formatNumber(d.delayMs).c_str(),
                         units::describeDelay(d.delayMs).c_str());
        }
    }

    // The whole text is made before a destination is chosen, so it can be compared with an
    // existing file and handed over in one piece.
    const std::string text = writeSetup(request);
    if (outPath.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Output is buffered, so a full disk or a closed pipe may show only at the flush; its
        // result decides the exit status.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // The same set-up written again is no change to refuse.
    std::string before;
    struct stat st {};
    // stat follows links, so a link to a regular file counts as one. The type is tested before the
    // file is opened, because reading a pipe or a device could block. If any of the tests fails,
    // the write below decides what happens.
    if (::stat(outPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        readWholeFile(outPath, before, error) && before == text) {
        // Writing the same set-up twice therefore succeeds without --force, and with --force it
        // leaves no needless backup behind.
        std::fprintf(stderr, "xolr4 new: %s holds this set-up already; left as it is\n",
                     outPath.c_str());
        return 0;
    }
    WrittenFile written;
    // Without --force an existing file makes the write fail, and the flags in written then choose
    // the hint that is added to the error.
    if (!writeFileAtomically(outPath, text, force ? ExistingFile::KeepBackup : ExistingFile::Refuse,
                             written, error)) {
        // The joined hint is a temporary string; it lives until the fprintf call has ended, so its
        // c_str() may be passed here but must not be kept in a pointer beforehand.
        std::fprintf(stderr, "xolr4 new: %s%s\n", error.c_str(),
                     written.refusedExisting ? ("; --force replaces it, keeping it as " + outPath +
                                                ".~N~, or name another file")
                                                   .c_str()
                     : written.refusedKind ? "; -o - writes to standard output"
                                           : "");
        return 1;
    }
    if (!written.backup.empty()) {
        std::fprintf(stderr, "xolr4 new: kept the file before as %s\n", written.backup.c_str());
    }
    // Quoted so that the suggested commands can be pasted as they stand: a file called my
    // speakers.conf appears in them as 'my speakers.conf'.
    const std::string shell = shellWord(outPath);
    std::string channels;
    // Asks setupChannels rather than reading request.channels, which is empty when --channels was
    // not given.
    for (const std::string& c : setupChannels(request)) {
        channels += " " + c;
    }
    // written.path differs from outPath when the name given was a link; both are then shown, so
    // the user sees which file really changed.
    std::fprintf(
        stderr,
        "xolr4 new: wrote %s%s: %s layout, sink \"%s\", outputs%s\n"
        "next: xolr4 check %s; xolr4 try %s; xolr4 install %s\n",
        outPath.c_str(),
        written.path == outPath ? "" : (" (the file it links to, " + written.path + ")").c_str(),
        layout->name, setupNodeName(request).c_str(), channels.c_str(), shell.c_str(),
        shell.c_str(), shell.c_str());
    return 0;
}

} // namespace xolr4::tool
