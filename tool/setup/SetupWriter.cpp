/*
 * Turns a SetupRequest into the text of a PipeWire drop-in, comments included, and into the Setup
 * model that the text records. buildGraph chooses by layout the crossover instances, mixers, links
 * and ports, with a channel table that tells which driver each output feeds. modelOf joins that
 * graph to the channel positions and names, and writeSetup prints the comment header through Text
 * and then the configuration from graph and model. The graph's outputs, its channel table and the
 * positions are matched by index alone, so their order must agree in every layout. The request
 * must name a known layout and carry as many cutoffs and slopes as that layout splits.
 */
#include "SetupWriter.h"

#include "ConfigReader.h"
#include "FactoryPresets.h"
#include "PluginFacts.h"
#include "RecordedProperties.h"
#include "Units.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>

namespace xolr4::tool {

namespace {

// Counted with the leading "#". It binds paragraphs alone: Text::line writes its text unwrapped,
// however long.
constexpr std::size_t kCommentWidth = 78;
constexpr std::size_t kSymbolColumn = 12; // "invertHigh" with its quotes

// The plugin's controls in the order of kControls.
enum Control { kCutoff, kSlope, kLowLevel, kHighLevel, kLowDelay, kHighDelay, kInvertHigh };
// twoWay fills the control values by these indexes and writeInstance prints them beside the symbol
// at the same index. If the two orders drifted apart, a delay could be written under a level's
// name, so a mismatch stops the build here.
static_assert(kControls[kCutoff].symbol == "cutoff" && kControls[kSlope].symbol == "slope" &&
                  kControls[kLowLevel].symbol == "lowLevel" &&
                  kControls[kHighLevel].symbol == "highLevel" &&
                  kControls[kLowDelay].symbol == "lowDelay" &&
                  kControls[kHighDelay].symbol == "highDelay" &&
                  kControls[kInvertHigh].symbol == "invertHigh",
              "the Turtle declares the controls in this order");
using Controls = std::array<double, kControls.size()>;

// One crossover node of the graph. The controls start at zero and are indexed by Control; the
// comment lines are printed inside the node's braces, above its type.
struct Instance {
    std::string name;
    std::vector<std::string> comment;
    Controls controls{};
};

// A builtin mixer node. gains[0] is written as "Gain 1", gains[1] as "Gain 2", so the index is one
// below the number of the input it scales.
struct Mixer {
    std::string name;
    std::vector<std::string> comment;
    std::vector<double> gains; // empty: no control block
};

// Both ends are written NODE:PORT, with the node names that the instances and mixers of the same
// graph carry. Renaming a node means changing its links, inputs, outputs and sources as well.
struct Link {
    std::string output;
    std::string input;
};

// One output channel: where it goes and what feeds it.
struct Channel {
    std::string driver;               // as in xolr4.feeds
    std::vector<std::string> sources; // INSTANCE:BAND whose controls are the driver's
    std::string what;                 // for the channel table: "low band of xo"
};

// What buildGraph hands to the writers. outputs can be shorter than channels: a stereo pair with
// equal sides has one instance with two output ports but four channels, because PipeWire runs two
// copies of the graph.
struct Graph {
    std::vector<Instance> instances;
    std::vector<Mixer> mixers;
    std::vector<Link> links;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<Channel> channels; // one per playback channel, in order
    std::vector<std::string> captureChannels;
};

// Collects the comment block at the top of the file. para is for prose and rewraps it; line is for
// rows whose spacing or wholeness matters, such as the channel table, the command line and the
// presets.
class Text {
public:
    // A paragraph of comment, wrapped. No control character reaches the
    // file: a newline or carriage return would end the comment.
    void para(const std::string& text) {
        // Reading word by word drops the original spacing, so runs of blanks become one. Text
        // aligned in columns would lose its shape here and has to go through line instead.
        std::istringstream words(config::commentText(text));
        std::string word;
        std::string line = "#";
        while (words >> word) {
            // The 1 is the blank before the word: a line of 70 characters and a word of 8 make 79,
            // over the limit of 78, so the word starts the next line. The test against "#" keeps a
            // word too long for any line from leaving an empty comment line before it; such a word
            // is written whole.
            if (line.size() + 1 + word.size() > kCommentWidth && line != "#") {
                out_ += line + "\n";
                line = "#";
            }
            line += " " + word;
        }
        // The loop writes a line only when the next word does not fit, so the last one is still
        // pending here. Text without words gives a single "#".
        out_ += line + "\n";
    }
    void line(const std::string& text) {
        out_ += text.empty() ? "#\n" : "# " + config::commentText(text) + "\n";
    }
    void blank() { out_ += "#\n"; }
    void raw(const std::string& text) { out_ += text + "\n"; }
    const std::string& str() const { return out_; }

private:
    std::string out_;
};

std::string num(double v) {
    return config::formatNumber(v);
}

// For comments only: %g keeps six significant digits, so 2000.0 reads "2000 Hz" but a longer
// number is rounded. Values that PipeWire reads go through num instead.
std::string hz(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g Hz", v);
    return buffer;
}

// The separator goes in front of an item once something has been written, so there is none at
// either end: FL and FR with a blank give "FL FR". An empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const std::string& sep) {
    std::string out;
    for (const std::string& s : items) {
        out += (out.empty() ? "" : sep) + s;
    }
    return out;
}

// Each item gets its own quotes because port names hold a colon, which PipeWire's relaxed JSON
// takes as a separator in a bare word. Without them "xo:low" would be read as two items.
std::string quotedList(const std::vector<std::string>& items) {
    std::vector<std::string> q;
    for (const std::string& s : items) {
        q.push_back(config::quoteString(s));
    }
    return joined(q, " ");
}

// The table runs from 0 to 8, so 8 gives "eight" and 9 gives "many". The largest layout has six
// channels.
const char* countWord(std::size_t n) {
    static const char* const kWords[] = {"zero", "one", "two",   "three", "four",
                                         "five", "six", "seven", "eight"};
    return n < sizeof kWords / sizeof kWords[0] ? kWords[n] : "many";
}

// "left.tweeter" -> "left tweeter"; "mid" -> "midrange".
std::string driverWords(const std::string& driver) {
    // "mid" is lengthened only where it ends the name: "left.mid" becomes "left mid", found at 5,
    // and 5 + 3 is its size of 8, so the result is "left midrange".
    std::string s = driver;
    std::replace(s.begin(), s.end(), '.', ' ');
    const std::size_t mid = s.rfind("mid");
    if (mid != std::string::npos && mid + 3 == s.size()) {
        s += "range";
    }
    return s;
}

// Maps the two drivers on an instance's bands to its seven controls. The plugin has a polarity
// control for the high band alone, so low.inverted has no place here; driverCanInvert tells which
// drivers can be reversed.
Controls twoWay(double cutoff, bool lr4, const DriverSettings& low, const DriverSettings& high) {
    Controls c{};
    c[kCutoff] = cutoff;
    c[kSlope] = lr4 ? 1.0 : 0.0;
    c[kLowLevel] = low.levelDb;
    c[kHighLevel] = high.levelDb;
    c[kLowDelay] = low.delayMs;
    c[kHighDelay] = high.delayMs;
    c[kInvertHigh] = high.inverted ? 1.0 : 0.0;
    return c;
}

// By value: the defaults for a driver the request leaves out, and nothing that
// could outlive the request.
DriverSettings driver(const SetupRequest& r, const std::string& name) {
    const auto it = r.drivers.find(name);
    return it == r.drivers.end() ? DriverSettings{} : it->second;
}

// Compares the numbers exactly and leaves out delayAsGiven, so two delays typed in different units
// count as alike when they come to the same value in milliseconds.
bool sameSettings(const DriverSettings& a, const DriverSettings& b) {
    return a.levelDb == b.levelDb && a.delayMs == b.delayMs && a.inverted == b.inverted;
}

// Sides alike share one instance (PipeWire runs the graph once per input
// channel); sides that differ need their own.
bool sidesDiffer(const SetupRequest& r, const std::vector<std::string>& roles) {
    // Roles come without a side, as "woofer" or "mid". A driver the request leaves out takes part
    // with its defaults, so one value other than the default, given for one side only, is enough
    // to split the sides.
    for (const std::string& role : roles) {
        if (!sameSettings(driver(r, "left." + role), driver(r, "right." + role))) {
            return true;
        }
    }
    return false;
}

// `instance` names the node, while `side` is a driver prefix with its dot, "left." or "" for a
// single speaker. The low port is added before the high one, the order in which twoWayChannels
// lists woofer and tweeter.
void addTwoWay(Graph& g, const SetupRequest& r, const std::string& instance,
               const std::string& side) {
    const std::string woofer = side + "woofer";
    const std::string tweeter = side + "tweeter";
    g.instances.push_back(
        {instance, {}, twoWay(r.cutoffHz[0], r.lr4[0], driver(r, woofer), driver(r, tweeter))});
    g.inputs.push_back(instance + ":" + std::string(kInputPort));
    g.outputs.push_back(instance + ":" + std::string(kLowPort));
    g.outputs.push_back(instance + ":" + std::string(kHighPort));
}

// A three-way made of three instances: split1 at f1, split2 splitting the
// rest at f2, and allpass2 giving the low band split2's all-pass.
void addThreeWay(Graph& g, const SetupRequest& r, const std::string& prefix,
                 const std::string& side, bool commentAllpass) {
    // The defaults go on each band that is not a driver's own. split1's high band feeds both
    // midrange and tweeter, and allpass2's two bands are summed again, so a level or delay on them
    // would shift more than one driver or spoil the sum.
    const DriverSettings none;
    const std::string split1 = prefix + "split1";
    const std::string split2 = prefix + "split2";
    const std::string allpass2 = prefix + "allpass2";
    const std::string lowsum = prefix + "lowsum";
    g.instances.push_back(
        {split1, {}, twoWay(r.cutoffHz[0], r.lr4[0], driver(r, side + "woofer"), none)});
    g.instances.push_back(
        {split2,
         {},
         twoWay(r.cutoffHz[1], r.lr4[1], driver(r, side + "mid"), driver(r, side + "tweeter"))});
    std::vector<std::string> apComment;
    if (commentAllpass) {
        apComment.push_back("Keep cutoff and slope equal to " + split2 + "'s.");
    }
    // Takes f2 and the slope from the same request entries as split2, since the two must match.
    // With L1 and H1 as split1's bands and A2 as split2's all-pass, mid + high is H1 x A2 and the
    // low path is L1 x A2, so the total is (L1 + H1) x A2, which stays flat. Any other cutoff or
    // slope here would break that.
    g.instances.push_back({allpass2, apComment, twoWay(r.cutoffHz[1], r.lr4[1], none, none)});
    g.mixers.push_back({lowsum, {}, {1.0, 1.0}});
    // The low path runs split1, allpass2, lowsum; the high path runs from split1 straight into
    // split2. lowsum takes both bands at gain 1.0, because the all-pass appears only when they are
    // added unscaled.
    g.links.push_back({split1 + ":low", allpass2 + ":in"});
    g.links.push_back({allpass2 + ":low", lowsum + ":In 1"});
    g.links.push_back({allpass2 + ":high", lowsum + ":In 2"});
    g.links.push_back({split1 + ":high", split2 + ":in"});
    g.inputs.push_back(split1 + ":in");
    // Woofer, midrange, tweeter: the order of threeWayChannels and of the layout's default
    // positions. Swapping two of these lines would send a band to the wrong driver, for instance
    // the low band to a tweeter.
    g.outputs.push_back(lowsum + ":Out");
    g.outputs.push_back(split2 + ":low");
    g.outputs.push_back(split2 + ":high");
}

// With equal stereo sides this is called twice for the same instance, first with "left." and then
// with "right.", so both woofers name the one low band as their source.
void twoWayChannels(Graph& g, const std::string& instance, const std::string& side) {
    g.channels.push_back({side + "woofer", {instance + ":low"}, "low band of " + instance});
    g.channels.push_back({side + "tweeter", {instance + ":high"}, "high band of " + instance});
}

void threeWayChannels(Graph& g, const std::string& prefix, const std::string& side) {
    // The sound leaves the graph at lowsum, yet the source named is split1:low, because the
    // woofer's level and delay are split1's lowLevel and lowDelay. A source tells where a driver's
    // controls are, not which port it hangs on.
    g.channels.push_back({side + "woofer",
                          {prefix + "split1:low"},
                          "low band of " + prefix + "split1, through " + prefix + "allpass2"});
    g.channels.push_back(
        {side + "mid", {prefix + "split2:low"}, "low band of " + prefix + "split2"});
    g.channels.push_back(
        {side + "tweeter", {prefix + "split2:high"}, "high band of " + prefix + "split2"});
}

// `differ` is set on every path and tells the header whether the sides got nodes of their own. The
// two-way layouts and 2.1 read the first cutoff and slope, the three-way ones the first two,
// without checking the sizes. A layout name not matched above the last branch is built as
// stereo-3way.
Graph buildGraph(const SetupRequest& r, bool& differ) {
    Graph g;
    differ = false;
    if (r.layout == "mono") {
        addTwoWay(g, r, "xo", "");
        twoWayChannels(g, "xo", "");
        g.captureChannels = {"MONO"};
    } else if (r.layout == "stereo") {
        differ = sidesDiffer(r, {"woofer", "tweeter"});
        if (differ) {
            addTwoWay(g, r, "left", "left.");
            addTwoWay(g, r, "right", "right.");
            twoWayChannels(g, "left", "left.");
            twoWayChannels(g, "right", "right.");
        } else {
            // The sides are equal here, so the left drivers' settings stand for both. PipeWire
            // runs one copy of the graph per input channel, and the four channels below follow the
            // copies: left woofer, left tweeter, right woofer, right tweeter.
            addTwoWay(g, r, "xo", "left.");
            twoWayChannels(g, "xo", "left.");
            twoWayChannels(g, "xo", "right.");
        }
        g.captureChannels = {"FL", "FR"};
    } else if (r.layout == "2.1") {
        differ = sidesDiffer(r, {"satellite"});
        // The subwoofer's settings go on the low band of both instances, so each half of the sum
        // gets the same level and delay before the two are added.
        const DriverSettings sub = driver(r, "sub");
        // 2.1 gets two instances even when the satellites are alike: both low bands have to be
        // inside one copy of the graph to be summed, so the copy per input channel that plain
        // stereo uses will not do here.
        for (const char* side : {"left", "right"}) {
            const std::string s = side;
            g.instances.push_back(
                {s, {}, twoWay(r.cutoffHz[0], r.lr4[0], sub, driver(r, s + ".satellite"))});
        }
        g.mixers.push_back({"sum", {"The two low bands, summed at unity ..."}, {1.0, 1.0}});
        // Keeping the gain in a node of its own leaves one number to change instead of one for
        // each side. Two equal low bands of 1.0 add up to 2.0 in "sum", and a gain of 0.5 brings
        // that back to 1.0.
        g.mixers.push_back({"sub", {"... then scaled once: the summing gain."}, {r.subGain}});
        g.mixers.push_back({"silence",
                            {"Nothing goes in, so silence comes out. It is the",
                             "second input of \"sub\": PipeWire 0.3 copies a",
                             "mixer's only input and ignores its gain."},
                            {}});
        g.links = {{"left:low", "sum:In 1"},
                   {"right:low", "sum:In 2"},
                   {"sum:Out", "sub:In 1"},
                   {"silence:Out", "sub:In 2"}};
        g.inputs = {"left:in", "right:in"};
        // Satellites first and the subwoofer last, matching the channel entries below and the
        // default positions FL FR LFE. A change of order has to be made in all three.
        g.outputs = {"left:high", "right:high", "sub:Out"};
        g.channels.push_back({"left.satellite", {"left:high"}, "high band of left"});
        g.channels.push_back({"right.satellite", {"right:high"}, "high band of right"});
        g.channels.push_back({"sub",
                              {"left:low", "right:low"},
                              "low bands of left and right, summed, times " + num(r.subGain)});
        g.captureChannels = {"FL", "FR"};
    } else if (r.layout == "3way") {
        addThreeWay(g, r, "", "", true);
        threeWayChannels(g, "", "");
        g.captureChannels = {"MONO"};
    } else { // stereo-3way
        differ = sidesDiffer(r, {"woofer", "mid", "tweeter"});
        if (differ) {
            addThreeWay(g, r, "left_", "left.", true);
            addThreeWay(g, r, "right_", "right.", true);
            threeWayChannels(g, "left_", "left.");
            threeWayChannels(g, "right_", "right.");
        } else {
            addThreeWay(g, r, "", "left.", true);
            threeWayChannels(g, "", "left.");
            threeWayChannels(g, "", "right.");
        }
        g.captureChannels = {"FL", "FR"};
    }
    return g;
}

// With one slope of each kind, such as LR4 at f1 and LR2 at f2, both this and allLr2 are false,
// and the default name, description and title then state no slope.
bool allLr4(const SetupRequest& r) {
    return std::all_of(r.lr4.begin(), r.lr4.end(), [](bool b) { return b; });
}
bool allLr2(const SetupRequest& r) {
    return std::none_of(r.lr4.begin(), r.lr4.end(), [](bool b) { return b; });
}

// The sink's node name when the request gives none. It is fixed per layout, except that a
// three-way's name also tells its slopes, so two set-ups of the same layout otherwise need names
// given by the user to differ.
std::string defaultNodeName(const SetupRequest& r) {
    if (r.layout == "mono") {
        return "xolr4_mono_2way";
    }
    if (r.layout == "stereo") {
        return "xolr4_stereo_2way";
    }
    if (r.layout == "2.1") {
        return "xolr4_2_1";
    }
    if (r.layout == "3way") {
        return allLr4(r) ? "xolr4_3way_lr4" : allLr2(r) ? "xolr4_3way_lr2" : "xolr4_3way";
    }
    return "xolr4_stereo_3way";
}

std::string defaultDescription(const SetupRequest& r) {
    if (r.layout == "mono") {
        return "xolr4 mono two-way";
    }
    if (r.layout == "stereo") {
        return "xolr4 stereo two-way";
    }
    if (r.layout == "2.1") {
        return "xolr4 2.1";
    }
    if (r.layout == "3way") {
        return allLr4(r)   ? "xolr4 three-way LR4"
               : allLr2(r) ? "xolr4 three-way LR2"
                           : "xolr4 three-way";
    }
    return "xolr4 stereo three-way";
}

// The DAC example in the commented-out target.object line.
std::string exampleTarget(std::size_t outputs) {
    // Any count but 2, 3 or 4 gets the 7.1 name. That suits the six outputs of the stereo
    // three-way, whose default positions are the first six channels of that profile.
    switch (outputs) {
    case 2:
        return "alsa_output.usb-My_DAC-00.analog-stereo";
    case 3:
        return "alsa_output.usb-My_DAC-00.analog-surround-21";
    case 4:
        return "alsa_output.usb-My_DAC-00.analog-surround-40";
    default:
        return "alsa_output.usb-My_DAC-00.analog-surround-71";
    }
}

// Writes what the set-up is, the command that made it, the sink it adds, the channel table and how
// the channels are named, in that order. positions must not be longer than g.channels, since the
// table reads both by the same index.
void writeHeader(Text& t, const SetupRequest& r, const Graph& g, bool differ,
                 const std::string& description, const std::vector<std::string>& positions,
                 bool defaultPositions) {
    const std::size_t nOut = positions.size();
    // Ends in a colon because each paragraph that uses it closes with it, and the channel table
    // follows directly.
    const std::string outCount = std::string(countWord(nOut)) + "-channel stream:";
    if (r.layout == "mono") {
        t.para("xolr4: one two-way speaker from one mono signal.");
    } else if (r.layout == "stereo") {
        t.para("xolr4: a pair of active two-way speakers from one stereo signal.");
    } else if (r.layout == "2.1") {
        t.para("xolr4: 2.1, a pair of satellites and one subwoofer from one stereo signal.");
    } else if (r.layout == "3way") {
        t.para(std::string("xolr4: one three-way speaker") + (allLr4(r) ? " (LR4)" : "") +
               " from one mono signal, made of three instances of the two-way crossover.");
    } else {
        t.para("xolr4: a pair of active three-way speakers from one stereo signal, for a DAC "
               "with six or eight channels.");
    }
    // Written with line, not para, so that the command stays in one piece and can be copied,
    // however long it is.
    t.line("Written by: " + r.commandLine);
    t.blank();

    const std::string sink = "\"" + description + "\"";
    // The three-way's instances, each side's with its prefix where they differ.
    const std::string threeWay =
        r.cutoffHz.size() < 2
            ? std::string()
            : std::string(r.layout == "stereo-3way" ? "Each side is three instances of the "
                                                      "two-way crossover: "
                                                    : "") +
                  "\"split1\" splits at f1 (" + hz(r.cutoffHz[0]) +
                  "), \"split2\" splits the rest at f2 (" + hz(r.cutoffHz[1]) +
                  "), and \"allpass2\", an instance at f2 whose two bands are summed again "
                  "(\"lowsum\"), passes the low band through the all-pass of f2's crossover.";
    // 2.1 has to be tested before `differ`: its sides may differ too, but it has two instances in
    // either case and one text for both. Past that test only the two stereo layouts are left.
    if (r.layout == "mono") {
        t.para("Adds a sink, " + sink +
               ", that anything can play into (a stereo source is mixed down to mono first). "
               "Its output is a " +
               outCount);
    } else if (r.layout == "3way") {
        t.para("Adds a sink, " + sink + " (a stereo source is mixed down to mono first). " +
               threeWay + " Its output is a " + outCount);
    } else if (r.layout == "2.1") {
        t.para("Adds a stereo sink, " + sink +
               ". Each side has its own crossover instance, \"left\" and \"right\"; the "
               "subwoofer gets both low bands summed. Its output is a " +
               outCount);
    } else if (differ) {
        t.para("Adds a stereo sink, " + sink + ". The two sides differ, so each has its own " +
               (r.layout == "stereo"
                    ? std::string("crossover instance, \"left\" and \"right\".")
                    : std::string("instances, \"left_...\" and \"right_...\". ") + threeWay) +
               " Its output is a " + outCount);
    } else {
        t.para("Adds a stereo sink, " + sink +
               ". PipeWire runs the graph below once per input channel, left first, so both "
               "sides always have the same settings." +
               (r.layout == "stereo-3way" ? " " + threeWay : std::string()) + " Its output is a " +
               outCount);
    }
    t.blank();
    // The widest position and the widest driver name set the two columns. With FL, FR and LFE the
    // first is 3 wide, so FL and FR get one blank more and the arrows line up.
    std::size_t width = 0;
    std::size_t driverWidth = 0;
    for (std::size_t i = 0; i < nOut; ++i) {
        width = std::max(width, positions[i].size());
        driverWidth = std::max(driverWidth, driverWords(g.channels[i].driver).size());
    }
    for (std::size_t i = 0; i < nOut; ++i) {
        char row[256];
        // "%-*s" takes the width as an int argument before the string and pads on the right.
        // snprintf cuts a row at 255 characters, so a very long position name shortens the comment
        // and does not overrun the buffer.
        std::snprintf(row, sizeof row, "  output channel %-*s <- %-*s (%s)",
                      static_cast<int>(width), positions[i].c_str(), static_cast<int>(driverWidth),
                      driverWords(g.channels[i].driver).c_str(), g.channels[i].what.c_str());
        t.line(row);
    }
    t.blank();

    const std::string remix = "Remixing is off on the output: a band is never folded into "
                              "another channel when the DAC's layout differs, it goes to the DAC "
                              "channel of the same name or nowhere.";
    // Pro Audio names count from 0, so four outputs are AUX0 to AUX3 and the last number is nOut -
    // 1. This relies on at least one output: with none, the unsigned subtraction would wrap round.
    std::vector<std::string> aux;
    for (std::size_t i = 0; i < nOut; ++i) {
        aux.push_back("AUX" + std::to_string(i));
    }
    const std::string proAudio =
        "A DAC in the \"Pro Audio\" profile names its channels AUX0 to AUX" +
        std::to_string(nOut - 1) + " instead: then write audio.position = [ " + joined(aux, " ") +
        " ] in playback.props (xolr4 new --channels aux).";
    // The texts further down explain each layout's default names and would be wrong for others.
    // Naming the default channels explicitly lands here as well, because the flag tells whether
    // the request gave a list, not whether it differs.
    if (!defaultPositions) {
        t.para("The output channels are named as asked for (" + joined(positions, " ") +
               "), so each band lands on the DAC channel of that name. " + remix);
    } else if (r.layout == "mono") {
        t.para("so the left output of a stereo DAC drives the woofer and the right one the "
               "tweeter. " +
               remix);
    } else if (r.layout == "stereo") {
        t.para("FL FR RL RR is the layout a four-channel DAC presents in PipeWire's usual "
               "profiles (ALSA's surround40), so the four bands land on its outputs 1 to 4 by "
               "name, with nothing remixed. " +
               proAudio + " " + remix);
    } else if (r.layout == "2.1") {
        t.para("FL FR LFE is the 2.1 layout of PipeWire's channel map, which a DAC with a 2.1 "
               "profile (or a surround one with an LFE channel) matches by name. " +
               remix);
    } else if (r.layout == "3way") {
        t.para("FL FR RL are the first three channels of a four-channel DAC in PipeWire's usual "
               "layout (ALSA's surround40); its fourth output (RR) stays silent. " +
               proAudio + " " + remix);
    } else {
        t.para("FL FR RL RR FC LFE are the first six channels of an eight-channel DAC in "
               "PipeWire's usual layout (ALSA's surround71, FL FR RL RR FC LFE SL SR), so the "
               "six bands land on its outputs 1 to 6 by name and SL and SR stay silent. " +
               proAudio + " " + remix);
    }
    t.blank();
}

// Continues the comment block after writeHeader: the reasons behind the graph, where to change
// what, the ranges, delays and presets. It names nodes and controls in plain text ("sub",
// "split1", "lowDelay"), so a node renamed in buildGraph has to be renamed here too.
void writeExplanations(Text& t, const SetupRequest& r, bool differ) {
    if (r.layout == "2.1") {
        t.para("The summing gain is the one value of \"Gain 1\" in the node \"sub\" below, " +
               num(r.subGain) +
               " here (0.5 is -6 dB). Why not 1: bass is mostly the same on both sides, so the "
               "plain sum of the two low bands reaches twice full scale on a loud mono bass "
               "line and clips in the DAC, a fault nothing downstream can undo. At 0.5 each "
               "side contributes half, the sum never exceeds full scale, and a mono bass comes "
               "out at the level either side had. Unity (1.0) would keep the bass a pair of "
               "full-range speakers makes (6 dB more acoustic sum), as bass management does, "
               "but only if the source leaves 6 dB of headroom; with 0.5, turn the subwoofer "
               "amplifier up by 6 dB instead. Either way each side's high band plus its share "
               "of the subwoofer divided by this gain is flat.");
        t.blank();
    }
    if (r.layout == "3way" || r.layout == "stereo-3way") {
        t.para("Why the all-pass: the mid and high bands together are the rest of split1's high "
               "band passed through split2, which sums to split1's high band times the "
               "all-pass of split2's crossover. Unless the low band gets the same all-pass, low "
               "and mid + high meet with different phases around f1 and the sum is not flat "
               "(-0.32 dB at 660 Hz with LR4 at 500 Hz / 3 kHz, -3.5 dB with 1 kHz / 2 kHz). "
               "With it, low + mid + high is the product of the two all-passes: flat in "
               "magnitude. The cost: a third instance (its CPU time, about the same as either "
               "split's), and a second phase rotation centred at f2 on top of the one at f1; in "
               "group delay that is about 0.15 ms more at 100 Hz with LR4 at 500 Hz / 3 kHz. "
               "Neither is audible as such; it matters only when this speaker is matched in "
               "time to another one.");
        t.blank();
    }
    t.para("Check it with `xolr4 check FILE`, hear what each output carries with `xolr4 try "
           "FILE`, and put it in place with `xolr4 install FILE`; or drop it into "
           "~/.config/pipewire/pipewire.conf.d/ and restart PipeWire.");
    t.blank();
    if (r.layout == "mono") {
        t.para("The crossover's controls are in \"control\" below; change them there and "
               "restart, or while it runs with `xolr4 set`.");
    } else if (r.layout == "stereo" && !differ) {
        t.para("The controls below apply to both sides alike: change them there and restart, or "
               "while it runs with `xolr4 set`. Sides that need different settings need an "
               "instance each, which `xolr4 new stereo` writes when left and right are given "
               "different values (e.g. --delay left.tweeter=30mm).");
    } else if (r.layout == "stereo") {
        t.para("Where to change what (then restart): the left woofer and tweeter are the low "
               "and high band of \"left\", the right ones those of \"right\"; keep the cutoff "
               "and slope of both alike unless the room asks otherwise.");
    } else if (r.layout == "2.1") {
        t.para("Set \"left\" and \"right\" alike (same cutoff and slope) unless the room asks "
               "otherwise; the subwoofer's level and delay are lowLevel and lowDelay of both.");
    } else {
        // Node names carry a side's prefix only when the sides differ; with equal sides there is
        // one split1 for both. The string is merely tested for being empty, to choose the heading.
        const std::string p = (r.layout == "stereo-3way" && differ) ? "left_/right_" : "";
        t.line("Where to change what (then restart" +
               std::string(p.empty() ? "" : "; each side's nodes start with left_ or right_") +
               "):");
        t.line("  f1 and the woofer/midrange slope:   \"cutoff\" and \"slope\" of split1");
        t.line("  f2 and the midrange/tweeter slope:  \"cutoff\" and \"slope\" of split2, and");
        t.line("                                      the same two values in allpass2");
        t.line("  woofer level and delay:      \"lowLevel\" and \"lowDelay\" of split1");
        t.line("  midrange level and delay:    \"lowLevel\" and \"lowDelay\" of split2");
        t.line("  tweeter level and delay:     \"highLevel\" and \"highDelay\" of split2");
        t.line("  tweeter polarity:            \"invertHigh\" of split2");
        t.para("Leave split1's highLevel, highDelay and invertHigh and every other control of "
               "allpass2 at 0: they would act on two bands at once. With slope 0 (LR2) in both "
               "splits the sum is flat too, as each LR2 pair sums to an all-pass.");
    }

    t.blank();
    // The numbers come from the plugin's facts, so the text follows a changed range by itself. One
    // range is printed for both levels and one for both delays, taken from the low band's control,
    // which holds as long as the high band's is the same.
    const ControlFact& cutoff = kControls[kCutoff];
    const ControlFact& level = kControls[kLowLevel];
    const ControlFact& delay = kControls[kLowDelay];
    char ranges[512];
    // At 48 kHz 0.1 ms is 4.8 samples, which is why the text shows a whole number worked out by
    // delaySamples and not the plain product.
    std::snprintf(ranges, sizeof ranges,
                  "Ranges: cutoff %g to %g Hz; slope 0 = 12 dB/oct (LR2), 1 = 24 dB/oct (LR4); "
                  "lowLevel and highLevel %g (mute) to +%g dB; lowDelay and highDelay %g to %g "
                  "ms, in whole samples (at 48 kHz 0.1 ms is %ld samples); invertHigh 1 reverses "
                  "the high band's polarity.",
                  static_cast<double>(cutoff.minimum), static_cast<double>(cutoff.maximum),
                  static_cast<double>(level.minimum), static_cast<double>(level.maximum),
                  static_cast<double>(delay.minimum), static_cast<double>(delay.maximum),
                  units::delaySamples(0.1, 48000.0));
    t.para(std::string(ranges) +
           " The LR2 high band already carries the inversion that LR2 needs: wire the tweeter "
           "normally and leave invertHigh at 0, unless the driver itself is reversed.");

    // Every delay that was asked for, and what it becomes.
    bool anyDelay = false;
    // The heading waits for the first driver with a delay above zero, so a request without delays
    // gets no empty section. Each row gives the milliseconds, then the value as the user typed it
    // if there is one, then what the plugin makes of it.
    for (const auto& [name, d] : r.drivers) {
        if (d.delayMs > 0.0) {
            if (!anyDelay) {
                t.blank();
                t.para("Delays, in the whole samples the plugin applies:");
                anyDelay = true;
            }
            std::string given = d.delayAsGiven.empty() ? "" : " (" + d.delayAsGiven + ")";
            t.line("  " + driverWords(name) + ": " + num(d.delayMs) + " ms" + given + ", " +
                   units::describeDelay(d.delayMs));
        }
    }

    if (r.tweeterMinHz) {
        t.blank();
        t.para("Tweeter floor: " + hz(*r.tweeterMinHz) + ", recorded as " +
               std::string(kTweeterMinKey) +
               " below. `xolr4 new` refused, and `xolr4 check` reports, a tweeter's crossover "
               "below it.");
    }

    t.blank();
    t.para("PipeWire does not read LV2 presets. The plugin's factory presets, ready to paste "
           "over a control block below:");
    t.blank();
    // Each preset's control block goes through line, so it stays on one row that can be pasted
    // once the "#" is gone.
    for (const FactoryPreset& p : kFactoryPresets) {
        t.line("  " + std::string(p.label) + ":");
        t.line("    control = " + std::string(p.control));
    }
    if (r.layout == "3way" || r.layout == "stereo-3way") {
        t.blank();
        t.para("Each is a two-way split, so it fits one split here, e.g. \"Two-way 2 kHz\" for "
               "split2 (and its cutoff and slope for allpass2).");
    }
}

// All controls are written, even those at their defaults, so each has a place in the file that can
// be edited by hand or replaced by `save`. The name needs no quotes: buildGraph makes instance
// names from letters, digits and underscores only.
void writeInstance(std::string& out, const Instance& in) {
    out += "                    {\n";
    for (const std::string& c : in.comment) {
        out += "                        # " + c + "\n";
    }
    out += "                        type   = lv2\n";
    out += "                        name   = " + in.name + "\n";
    out += "                        plugin = " + config::quoteString(kPluginUri) + "\n";
    out += "                        control = {\n";
    for (std::size_t i = 0; i < kControls.size(); ++i) {
        std::string symbol = "\"" + std::string(kControls[i].symbol) + "\"";
        // Pads the quoted symbol so the equals signs line up: "cutoff" is 8 characters with its
        // quotes and gets 4 blanks. The max matters because resize would otherwise cut a symbol
        // longer than the column.
        symbol.resize(std::max(symbol.size(), kSymbolColumn), ' ');
        out += "                            " + symbol + " = " + num(in.controls[i]) + "\n";
    }
    out += "                        }\n";
    out += "                    }\n";
}

// Prints a mixer with a gain for each entry it has. "silence" has none and gets no control block;
// "sub" has one, so its second input, fed with silence, is left at the mixer's own default.
void writeMixer(std::string& out, const Mixer& m) {
    out += "                    {\n";
    for (const std::string& c : m.comment) {
        out += "                        # " + c + "\n";
    }
    out += "                        type  = builtin\n";
    out += "                        name  = " + m.name + "\n";
    out += "                        label = mixer\n";
    if (!m.gains.empty()) {
        out += "                        control = {";
        for (std::size_t i = 0; i < m.gains.size(); ++i) {
            out += " \"Gain " + std::to_string(i + 1) + "\" = " + num(m.gains[i]);
        }
        out += " }\n";
    }
    out += "                    }\n";
}

// The model of the set-up the request and its layout's graph make: what
// the file records, and what reading it back gives.
Setup modelOf(const SetupRequest& r, const Graph& g) {
    // findLayout returns null for an unknown name, and the result is used at once, so the layout
    // must have been checked before. The positions may not outnumber the graph's channels, which
    // the loop below reads by the same index.
    const std::vector<std::string> positions =
        r.channels.empty() ? findLayout(r.layout)->defaultChannels : r.channels;
    Setup s;
    s.name = r.name.empty() ? defaultNodeName(r) : r.name;
    s.description = r.description.empty() ? defaultDescription(r) : r.description;
    // The capture and playback sides are two nodes in PipeWire and need names that tell them
    // apart: "xolr4_2_1" plays through "xolr4_2_1.output".
    s.playbackName = s.name + ".output";
    s.target = r.target;
    for (const Instance& in : g.instances) {
        s.instances.push_back(in.name);
    }
    s.layout = r.layout;
    s.tweeterMinHz = r.tweeterMinHz;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        Feed feed;
        feed.position = positions[i];
        feed.driver = g.channels[i].driver;
        for (const std::string& source : g.channels[i].sources) {
            // Splits "left_split1:low" into "left_split1" and "low". buildGraph puts a colon in
            // every source, so the search succeeds. A subwoofer's feed ends up with two sources,
            // one per side.
            const std::size_t colon = source.rfind(':');
            feed.sources.push_back({source.substr(0, colon), source.substr(colon + 1)});
        }
        s.feeds.push_back(std::move(feed));
    }
    return s;
}

} // namespace

// Built on the first call and kept until the program ends. In each entry the drivers and the
// default positions stand in the order of the channels buildGraph makes, so in 2.1 the third
// driver, "sub", goes with LFE. A new layout needs a branch there, and in the names and texts
// chosen by layout, too.
const std::vector<LayoutInfo>& layouts() {
    static const std::vector<LayoutInfo> kLayouts = {
        {"mono",
         "one two-way speaker: 1 input, 2 outputs (woofer, tweeter)",
         1,
         {"woofer", "tweeter"},
         false,
         {"FL", "FR"},
         {2000.0}},
        {"stereo",
         "two two-way speakers: 2 inputs, 4 outputs",
         1,
         {"left.woofer", "left.tweeter", "right.woofer", "right.tweeter"},
         true,
         {"FL", "FR", "RL", "RR"},
         {2000.0}},
        {"2.1",
         "two satellites and a subwoofer: 2 inputs, 3 outputs (the sub sums both low bands)",
         1,
         {"left.satellite", "right.satellite", "sub"},
         true,
         {"FL", "FR", "LFE"},
         {80.0}},
        {"3way",
         "one three-way speaker: 1 input, 3 outputs (woofer, mid, tweeter)",
         2,
         {"woofer", "mid", "tweeter"},
         false,
         {"FL", "FR", "RL"},
         {500.0, 3000.0}},
        {"stereo-3way",
         "two three-way speakers: 2 inputs, 6 outputs (for 8-channel DACs)",
         2,
         {"left.woofer", "left.mid", "left.tweeter", "right.woofer", "right.mid", "right.tweeter"},
         true,
         {"FL", "FR", "RL", "RR", "FC", "LFE"},
         {500.0, 3000.0}},
    };
    return kLayouts;
}

// Exact, case-sensitive match; null when there is none. The pointer leads into the static table,
// so callers may keep it and must not free it.
const LayoutInfo* findLayout(const std::string& name) {
    for (const LayoutInfo& l : layouts()) {
        if (name == l.name) {
            return &l;
        }
    }
    return nullptr;
}

// Only a driver on an instance's high band can be reversed, as invertHigh is the one polarity
// control. "left.tweeter" is cut to "tweeter"; a name without a dot is taken whole. In 2.1 the
// satellites are on the high bands, while a midrange sits on split2's low band and is refused.
bool driverCanInvert(const std::string& layout, const std::string& driverName) {
    const std::size_t dot = driverName.find('.');
    const std::string role = dot == std::string::npos ? driverName : driverName.substr(dot + 1);
    return role == "tweeter" || (layout == "2.1" && role == "satellite");
}

// The same choice modelOf makes, without building a graph. The two must stay alike, or callers
// would look for a sink under another name than the file gives it.
std::string setupNodeName(const SetupRequest& r) {
    return r.name.empty() ? defaultNodeName(r) : r.name;
}

// Gives the positions modelOf and writeSetup use. With no channels in the request the layout must
// be a known one, as the lookup's result is used unchecked.
std::vector<std::string> setupChannels(const SetupRequest& r) {
    return r.channels.empty() ? findLayout(r.layout)->defaultChannels : r.channels;
}

// Builds the same graph and model as writeSetup but no text; whether the sides differ matters to
// the comments alone and is dropped here.
Setup requestedSetup(const SetupRequest& r) {
    bool differ = false;
    return modelOf(r, buildGraph(r, differ));
}

// Returns the whole file as a string and leaves storing it to the caller. Names, target, layout
// and feeds are taken from the model, so the text and what requestedSetup returns for the same
// request agree.
std::string writeSetup(const SetupRequest& r) {
    bool differ = false;
    const Graph g = buildGraph(r, differ);
    const LayoutInfo& layout = *findLayout(r.layout);
    const bool defaultPositions = r.channels.empty();
    const std::vector<std::string> positions =
        defaultPositions ? layout.defaultChannels : r.channels;
    const Setup model = modelOf(r, g);
    const std::string& nodeName = model.name;
    const std::string& description = model.description;

    Text t;
    writeHeader(t, r, g, differ, description, positions, defaultPositions);
    writeExplanations(t, r, differ);

    std::string out = t.str();
    out += "\n";
    out += "context.modules = [\n";
    out += "    {   name = libpipewire-module-filter-chain\n";
    out += "        # Should the plugin go missing, PipeWire starts without this sink\n";
    out += "        # instead of not at all (xolr4 status then says why it is absent).\n";
    out += "        flags = [ nofail ]\n";
    out += "        args = {\n";
    out += "            node.description = " + config::quoteString(description) + "\n";
    out += "            media.name       = " + config::quoteString(description) + "\n";
    out += "            filter.graph = {\n";
    out += "                nodes = [\n";
    for (const Instance& in : g.instances) {
        writeInstance(out, in);
    }
    for (const Mixer& m : g.mixers) {
        writeMixer(out, m);
    }
    out += "                ]\n";
    // The mono and stereo two-ways have no links, as each instance's ports are the graph's own
    // inputs and outputs, so the section is left out for them.
    if (!g.links.empty()) {
        std::size_t width = 0;
        for (const Link& l : g.links) {
            // Measured with the quotes on, because the padded text is the quoted one. As this is
            // the largest size, the resize below adds blanks and cuts nothing.
            width = std::max(width, config::quoteString(l.output).size());
        }
        out += "                links = [\n";
        for (const Link& l : g.links) {
            std::string o = config::quoteString(l.output);
            o.resize(width, ' ');
            out += "                    { output = " + o +
                   " input = " + config::quoteString(l.input) + " }\n";
        }
        out += "                ]\n";
    }
    out += "                inputs  = [ " + quotedList(g.inputs) + " ]\n";
    out += "                outputs = [ " + quotedList(g.outputs) + " ]\n";
    out += "            }\n";
    out += "            capture.props = {\n";
    out += "                node.name      = " + config::quoteString(nodeName) + "\n";
    out += "                media.class    = Audio/Sink\n";
    // Channels divided by graph inputs gives the number of copies PipeWire runs. Stereo with equal
    // sides has 2 channels and 1 input, so 2 copies with 2 outputs each, which makes the 4
    // playback channels written below. The counts must keep this ratio when a graph changes.
    out += "                audio.channels = " + std::to_string(g.captureChannels.size()) + "\n";
    out += "                audio.position = [ " + joined(g.captureChannels, " ") + " ]\n";
    out += "                # For the xolr4 command; PipeWire keeps them and acts on none.\n";
    // Pads each key to the length of the tweeter-floor key so the equals signs line up; a longer
    // key is kept whole.
    auto recorded = [&out](std::string_view key, const std::string& value) {
        std::string k(key);
        k.resize(std::max(k.size(), kTweeterMinKey.size()), ' ');
        out += "                " + k + " = " + value + "\n";
    };
    recorded(kLayoutKey, config::quoteString(model.layout));
    // Written only when the request sets a floor, so a file without the key means that none was
    // asked for.
    if (model.tweeterMinHz) {
        recorded(kTweeterMinKey, num(*model.tweeterMinHz));
    }
    // Records per output channel which driver it feeds and whose controls are that driver's. The
    // graph alone does not show this: a three-way's woofer leaves at lowsum but is set on split1.
    recorded(kFeedsKey, config::quoteString(formatFeeds(model.feeds)));
    out += "            }\n";
    out += "            playback.props = {\n";
    out += "                node.name        = " + config::quoteString(model.playbackName) + "\n";
    out += "                audio.channels   = " + std::to_string(positions.size()) + "\n";
    out += "                audio.position   = [ " + joined(positions, " ") + " ]\n";
    out += "                stream.dont-remix = true\n";
    // Passive links do not keep the DAC awake, so it can be suspended when nothing plays into the
    // sink.
    out += "                node.passive     = true\n";
    if (!model.target.empty()) {
        out += "                # The DAC this set-up feeds, whatever the default sink is:\n";
        out += "                target.object    = " + config::quoteString(model.target) + "\n";
    } else {
        // Without a target the property is written as a comment, so the session manager picks the
        // output as it does for other streams. The example name follows the number of channels, so
        // it shows a fitting profile.
        out += "                # To feed one DAC whatever the default sink is, name it here\n";
        out += "                # (pw-cli ls Node lists the names):\n";
        out += "                #target.object   = " +
               config::quoteString(exampleTarget(positions.size())) + "\n";
    }
    out += "            }\n";
    out += "        }\n";
    out += "    }\n";
    out += "]\n";
    return out;
}

} // namespace xolr4::tool
