// What `xolr4 new` writes, read back: each output channel of the written
// graph, followed through its links as PipeWire's filter-chain runs it,
// carries the response the request asked for that driver (its crossovers,
// level, delay and polarity, from the side it belongs to); what the file
// records of each output names that driver and the bands whose controls are
// its own; and the positions, the DAC and the tweeter floor are the ones
// asked for. The responses are the analog Linkwitz-Riley forms, worked out
// here from the request and from the file separately.

#include "ConfigReader.h"
#include "PipeWireFacts.h"
#include "SetupCheck.h"
#include "SetupFacts.h"
#include "SetupWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace tool = xolr4::tool;
namespace config = xolr4::tool::config;
using Complex = std::complex<double>;
// What reaches one output from each channel of the sink's input.
using Response = std::vector<Complex>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kMuteDb = -60.0; // the plugin's level that silences a band
// The file holds PipeWire's floats; a wrong wiring is off by far more.
constexpr double kTolerance = 1e-5;
// The cutoffs in cases() run from 90 Hz to 3500 Hz, so the lowest probe lies below them and the
// highest above: stop bands are measured as well as pass bands.
const double kProbeHz[] = {30.0, 95.0, 300.0, 1000.0, 2500.0, 7000.0, 15000.0};

// One band of a Linkwitz-Riley crossover at f: LR2 is one second-order
// stage of Q 0.5 with the high band inverted, LR4 two Butterworth stages.
Complex lrBand(bool high, double cutoffHz, bool lr4, double f) {
    // s is normalised to the cutoff, so at f = cutoffHz it is j and s * s is -1. LR4 then gives b
    // * b = -2 and both bands -0.5; LR2 gives b = 2j and both bands -0.5j. Either way the bands
    // are in phase and add up to magnitude 1.
    const Complex s(0.0, f / cutoffHz);
    if (lr4) {
        const Complex b = 1.0 + std::sqrt(2.0) * s + s * s;
        return (high ? s * s * s * s : Complex(1.0)) / (b * b);
    }
    const Complex b = (1.0 + s) * (1.0 + s);
    // The minus sign is the LR2 inversion. Without it the two bands would cancel at the cutoff
    // instead of adding.
    return high ? -s * s / b : 1.0 / b;
}

// The sum of the two bands has magnitude 1 at any frequency and turns only the phase. For LR2 it
// reduces to (1 - s) / (1 + s).
Complex allPass(double cutoffHz, bool lr4, double f) {
    return lrBand(false, cutoffHz, lr4, f) + lrBand(true, cutoffHz, lr4, f);
}

Complex gainDelayPolarity(double levelDb, double delayMs, bool inverted, double f) {
    // A level at or below kMuteDb is exact silence. Converted as plain dB, -60 would leave a gain
    // of 0.001, a hundred times kTolerance.
    const double gain = levelDb <= kMuteDb ? 0.0 : std::pow(10.0, levelDb / 20.0);
    // The delay is a phase lag that grows with frequency: 0.25 ms at 1000 Hz is a quarter turn. It
    // is applied in exact milliseconds, with no rounding to samples, since request and file are
    // both compared in ms.
    return (inverted ? -gain : gain) * std::exp(Complex(0.0, -2.0 * kPi * f * delayMs / 1000.0));
}

// The written filter.graph as PipeWire's filter-chain runs it: the graph
// once per group of input channels (as many copies as the sink's channels
// fill its inputs), each copy's outputs in turn on the playback stream.
class WrittenGraph {
public:
    // Needs a graph with nodes, inputs and outputs, and a type and name on each node, because
    // those lookups are dereferenced directly. Only a node's controls and the graph's links may be
    // absent.
    WrittenGraph(const config::Value& graph, std::size_t captureChannels)
        : captureChannels_(captureChannels) {
        for (const config::Value& node : graph.find("nodes")->children) {
            Node n;
            n.type = node.find("type")->text;
            if (const config::Value* control = node.find("control")) {
                for (const config::Value& c : control->children) {
                    n.controls[c.key] = c.number;
                }
            }
            // Nodes are keyed by name, as the links refer to them; a second node of the same name
            // would replace the first.
            nodes_[node.find("name")->text] = n;
        }
        if (const config::Value* links = graph.find("links")) {
            for (const config::Value& l : links->children) {
                // Keyed by the input end because responses are worked out backwards, from an
                // output towards the sink. Several links into one input collect here and are
                // summed in input().
                links_[l.find("input")->text].push_back(l.find("output")->text);
            }
        }
        // The order of both port lists matters: a port's index is its channel number within one
        // copy of the graph.
        for (const config::Value& p : graph.find("inputs")->children) {
            inputs_.push_back(p.text);
        }
        for (const config::Value& p : graph.find("outputs")->children) {
            outputs_.push_back(p.text);
        }
    }

    // Two capture channels on a graph with one input make 2 copies; with two outputs that is 4
    // playback channels. A graph without inputs counts as no copies, which also avoids dividing by
    // zero.
    std::size_t copies() const { return inputs_.empty() ? 0 : captureChannels_ / inputs_.size(); }
    std::size_t playbackChannels() const { return copies() * outputs_.size(); }
    // Counts the instances written in the file, not those running: a graph that PipeWire runs
    // twice still counts its plugins once.
    std::size_t plugins() const {
        std::size_t n = 0;
        for (const auto& [name, node] : nodes_) {
            n += node.type == "lv2" ? 1 : 0;
        }
        return n;
    }

    // What playback channel k carries at f.
    Response output(std::size_t k, double f) const {
        // Copy 0's outputs come first, then copy 1's. With two outputs, k = 3 is output 1 of copy
        // 1, which for a stereo two-way is the right tweeter.
        return port(outputs_[k % outputs_.size()], k / outputs_.size(), f, 0);
    }

    // Extra dB on a band ("xo:high"), as `set` would change its level.
    std::map<std::string, double> extraDb;

private:
    struct Node {
        std::string type;
        std::map<std::string, double> controls;
        // Stands in for a control the file leaves out. The callers pass 0 for levels, delays and
        // switches, and 1 for mixer gains, so a gain that isn't written passes its signal
        // unchanged.
        double control(const std::string& key, double otherwise) const {
            const auto it = controls.find(key);
            return it == controls.end() ? otherwise : it->second;
        }
    };

    // Silence: one zero for each capture channel. Responses in this class start from it, so they
    // share one length, which add() relies on.
    Response zero() const { return Response(captureChannels_); }

    // Adds complex values, so signals that meet in a mixer reinforce or cancel by phase as well as
    // by level.
    static void add(Response& to, const Response& r, Complex by) {
        for (std::size_t i = 0; i < to.size(); ++i) {
            to[i] += by * r[i];
        }
    }

    // What reaches an input port: what is linked to it, the sink's channel
    // when it is one of the graph's inputs, else silence.
    Response input(const std::string& name, std::size_t copy, double f, int depth) const {
        // One half of a mutual recursion with port(): input() goes back along links, port() goes
        // back through a node. The walk ends at an input with no link.
        Response r = zero();
        const auto linked = links_.find(name);
        if (linked != links_.end()) {
            for (const std::string& from : linked->second) {
                // Depth grows only here, once per link followed; port() hands it on unchanged.
                add(r, port(from, copy, f, depth + 1), 1.0);
            }
            // A linked port returns before the graph's inputs are looked at, so links take
            // precedence over a sink channel of the same port.
            return r;
        }
        for (std::size_t j = 0; j < inputs_.size(); ++j) {
            if (inputs_[j] == name) {
                // Each copy reads its own run of sink channels: in a graph with one input, copy 1
                // reads channel 1. The 1.0 is the unit signal that the nodes on the way then
                // scale.
                r.at(copy * inputs_.size() + j) = 1.0;
            }
        }
        return r;
    }

    // Gives what a named output port ("node:port") carries, by asking input() for the node's
    // inputs and applying the node's own response to them. Nodes in series therefore multiply and
    // mixer inputs add.
    Response port(const std::string& name, std::size_t copy, double f, int depth) const {
        constexpr int kDeepest = 16; // far deeper than any graph `new` writes
        Response r = zero();
        const std::size_t colon = name.find(':');
        const auto it = nodes_.find(name.substr(0, colon));
        // The depth limit is what ends the recursion if the links form a loop. A bad name or a
        // loop is recorded as a test failure and then treated as silence, so the remaining checks
        // still run.
        if (depth > kDeepest || colon == std::string::npos || it == nodes_.end()) {
            ADD_FAILURE() << "no output port " << name << " (or a loop)";
            return r;
        }
        const std::string node = name.substr(0, colon);
        const std::string portName = name.substr(colon + 1);
        const Node& n = it->second;
        if (n.type == "lv2") {
            const bool high = portName == "high";
            // The failure is recorded but not fatal: a port with another name goes on to be
            // computed as the low band.
            EXPECT_TRUE(high || portName == "low") << name;
            // Looked up by port name without the copy, so a raised band rises in each copy of the
            // graph, just as one control of a shared instance moves both sides.
            const auto extra = extraDb.find(name);
            const double level = n.control(high ? "highLevel" : "lowLevel", 0.0) +
                                 (extra == extraDb.end() ? 0.0 : extra->second);
            // The switches are plain numbers in the file, with anything above 0.5 read as on: a
            // slope of 1 is LR4, 0 is LR2. Polarity is tied to the high band, so invertHigh leaves
            // the low output alone.
            const Complex band =
                lrBand(high, n.control("cutoff", 0.0), n.control("slope", 0.0) > 0.5, f) *
                gainDelayPolarity(level, n.control(high ? "highDelay" : "lowDelay", 0.0),
                                  high && n.control("invertHigh", 0.0) > 0.5, f);
            add(r, input(node + ":in", copy, f, depth), band);
            return r;
        }
        // A node that isn't an LV2 plugin is taken to be PipeWire's builtin mixer, with one "Out"
        // and inputs numbered from 1. Inputs that nothing feeds add silence, so going through all
        // eight is harmless.
        EXPECT_EQ(portName, "Out") << name;
        constexpr int kMixerInputs = 8;
        for (int i = 1; i <= kMixerInputs; ++i) {
            const std::string in = "In " + std::to_string(i);
            add(r, input(node + ":" + in, copy, f, depth),
                n.control("Gain " + std::to_string(i), 1.0));
        }
        return r;
    }

    std::size_t captureChannels_;
    std::map<std::string, Node> nodes_;
    std::map<std::string, std::vector<std::string>> links_; // input port: output ports
    std::vector<std::string> inputs_;
    std::vector<std::string> outputs_;
};

// Only level, delay and polarity are set; the other fields keep the defaults of DriverSettings.
tool::DriverSettings settings(double levelDb, double delayMs = 0.0, bool inverted = false) {
    tool::DriverSettings s;
    s.levelDb = levelDb;
    s.delayMs = delayMs;
    s.inverted = inverted;
    return s;
}

// One request together with what its file must show. The position of a name in drivers is the
// playback channel that has to carry it, and positions has one entry for each driver in the same
// order.
struct Case {
    const char* what;
    const char* layout;
    std::vector<double> cutoffHz;
    std::vector<bool> lr4;
    // The drivers in the order of the outputs, as `new`'s help lists them.
    std::vector<std::string> drivers;
    std::map<std::string, tool::DriverSettings> given; // the rest at 0 dB, 0 ms, normal
    std::vector<std::string> channels;                 // empty: the layout's own
    std::vector<std::string> positions;                // the playback stream's
    // The gain of each side's share in the subwoofer's sum. expected() uses it for the "sub" role
    // alone; cases without a subwoofer still have to fill it in.
    double subGain;
    std::string target; // "" for none
    std::optional<double> tweeterMinHz;
    std::size_t plugins; // instances: sides alike share theirs
};

// Turns a case into the request that writeSetup() gets. Each driver receives an entry, default
// settings included, because expected() reads them with at(), which throws on a missing name.
tool::SetupRequest requestFor(const Case& c) {
    tool::SetupRequest r;
    r.layout = c.layout;
    r.cutoffHz = c.cutoffHz;
    r.lr4 = c.lr4;
    for (const std::string& d : c.drivers) {
        const auto given = c.given.find(d);
        r.drivers[d] = given == c.given.end() ? tool::DriverSettings{} : given->second;
    }
    r.channels = c.channels;
    r.subGain = c.subGain;
    // Only a name that isn't empty is passed on, so that "" tests the file written without a
    // target.
    if (!c.target.empty()) {
        r.target = c.target;
    }
    r.tweeterMinHz = c.tweeterMinHz;
    r.commandLine = std::string("xolr4 new ") + c.layout;
    return r;
}

// What driver `d` should get at f, from each of the sink's `inputs`
// channels: its side's channel (both for the subwoofer), through the
// crossovers its role sits between.
Response expected(const Case& c, const tool::SetupRequest& r, const std::string& d,
                  std::size_t inputs, double f) {
    // "left.tweeter" splits into side "left" and role "tweeter". A name without a dot, such as
    // "woofer" or "sub", is all role and has no side.
    const std::size_t dot = d.find('.');
    const std::string side = dot == std::string::npos ? "" : d.substr(0, dot);
    const std::string role = dot == std::string::npos ? d : d.substr(dot + 1);
    const bool threeWay = r.cutoffHz.size() == 2;
    Complex h;
    if (role == "woofer" || role == "sub") {
        h = lrBand(false, r.cutoffHz[0], r.lr4[0], f);
        // The low band takes the upper crossover's all-pass, as mid + tweeter do.
        h *= threeWay ? allPass(r.cutoffHz[1], r.lr4[1], f) : 1.0;
        h *= role == "sub" ? c.subGain : 1.0;
    } else if (role == "mid") {
        // The mid is a band-pass: above the lower crossover, cutoffHz[0], and below the upper one,
        // cutoffHz[1].
        h = lrBand(true, r.cutoffHz[0], r.lr4[0], f) * lrBand(false, r.cutoffHz[1], r.lr4[1], f);
    } else {
        EXPECT_TRUE(role == "tweeter" || role == "satellite") << d;
        // In a three-way the tweeter goes through both high bands, as the upper crossover only
        // splits what the lower one has let through.
        h = lrBand(true, r.cutoffHz[0], r.lr4[0], f);
        h *= threeWay ? lrBand(true, r.cutoffHz[1], r.lr4[1], f) : 1.0;
    }
    const tool::DriverSettings& s = r.drivers.at(d);
    h *= gainDelayPolarity(s.levelDb, s.delayMs, s.inverted, f);
    Response out(inputs);
    for (std::size_t i = 0; i < inputs; ++i) {
        // For a named side exactly one of two inputs counts: "left" matches i == 0, while "right"
        // makes the first comparison false and so matches i == 1. Sideless drivers and the
        // subwoofer take each input.
        const bool fromHere = side.empty() || role == "sub" || (side == "left") == (i == 0);
        out[i] = fromHere ? h : 0.0;
    }
    return out;
}

// The largest error over the input channels, so a signal leaking in from the wrong side counts as
// much as a wrong level. Responses of different length are infinitely far apart and fail any
// tolerance.
double distance(const Response& a, const Response& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        worst = std::max(worst, std::abs(a[i] - b[i]));
    }
    return a.size() == b.size() ? worst : HUGE_VAL;
}

// Spells each source as "instance:band", the same form as the graph's port names, so the result
// can serve directly as keys of WrittenGraph::extraDb.
std::vector<std::string> bandsOf(const tool::Feed& feed) {
    std::vector<std::string> out;
    for (const tool::Feed::Source& s : feed.sources) {
        out.push_back(s.instance + ":" + s.band);
    }
    return out;
}

std::vector<std::string> aux(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.push_back("AUX" + std::to_string(i));
    }
    return out;
}

// The order is part of the expectation: the left side first, each side from low to high, and the
// subwoofer last.
const std::vector<std::string> kStereoDrivers = {"left.woofer", "left.tweeter", "right.woofer",
                                                 "right.tweeter"};
const std::vector<std::string> kSatellites = {"left.satellite", "right.satellite", "sub"};
const std::vector<std::string> kStereoThreeWay = {"left.woofer",  "left.mid",  "left.tweeter",
                                                  "right.woofer", "right.mid", "right.tweeter"};

const std::vector<Case>& cases() {
    static const std::vector<Case> kCases = {
        {"mono, LR4, every setting and a DAC",
         "mono",
         {2300.0},
         {true},
         {"woofer", "tweeter"},
         {{"woofer", settings(-1.5, 0.25)}, {"tweeter", settings(-4.0, 0.0, true)}},
         aux(2),
         aux(2),
         0.5,
         "alsa_output.usb-Test_DAC-00.pro-output-0",
         1800.0,
         1},
        {"mono, LR2, the layout's positions",
         "mono",
         {1500.0},
         {false},
         {"woofer", "tweeter"},
         {{"tweeter", settings(-2.0, 0.087)}},
         {},
         {"FL", "FR"},
         0.5,
         "",
         std::nullopt,
         1},
        {"stereo, sides alike: one instance for both",
         "stereo",
         {2200.0},
         {true},
         kStereoDrivers,
         {{"left.woofer", settings(-1.0)},
          {"right.woofer", settings(-1.0)},
          {"left.tweeter", settings(-3.0, 0.087)},
          {"right.tweeter", settings(-3.0, 0.087)}},
         {},
         {"FL", "FR", "RL", "RR"},
         0.5,
         "",
         std::nullopt,
         1},
        {"stereo, sides that differ: an instance each",
         "stereo",
         {2700.0},
         {false},
         kStereoDrivers,
         {{"left.woofer", settings(-2.0)},
          {"right.woofer", settings(-1.0, 0.1)},
          {"left.tweeter", settings(-3.5, 0.5)},
          {"right.tweeter", settings(0.0, 0.0, true)}},
         aux(4),
         aux(4),
         0.5,
         "alsa_output.usb-Test_DAC-00.analog-surround-40",
         2000.0,
         2},
        {"stereo, only the left tweeter moved back: an instance each",
         "stereo",
         {2000.0},
         {true},
         kStereoDrivers,
         {{"left.tweeter", settings(0.0, 0.087)}},
         {},
         {"FL", "FR", "RL", "RR"},
         0.5,
         "",
         std::nullopt,
         2},
        {"2.1, satellites that differ, a summing gain of its own",
         "2.1",
         {90.0},
         {true},
         kSatellites,
         {{"sub", settings(2.0, 1.0)},
          {"left.satellite", settings(-1.0)},
          {"right.satellite", settings(-2.5, 0.0, true)}},
         {},
         {"FL", "FR", "LFE"},
         0.35,
         "",
         std::nullopt,
         2},
        {"2.1, LR2, on AUX channels",
         "2.1",
         {120.0},
         {false},
         kSatellites,
         {{"sub", settings(-3.0)}},
         aux(3),
         aux(3),
         0.5,
         "dac",
         std::nullopt,
         2},
        {"3way, one slope of each",
         "3way",
         {450.0, 2800.0},
         {true, false},
         {"woofer", "mid", "tweeter"},
         {{"woofer", settings(1.0)},
          {"mid", settings(-2.0, 0.3)},
          {"tweeter", settings(-5.0, 0.0, true)}},
         {},
         {"FL", "FR", "RL"},
         0.5,
         "",
         2500.0,
         3},
        {"3way, LR2 throughout",
         "3way",
         {600.0, 3500.0},
         {false, false},
         {"woofer", "mid", "tweeter"},
         {{"mid", settings(-1.0)}, {"tweeter", settings(-3.0, 0.05)}},
         aux(3),
         aux(3),
         0.5,
         "dac",
         std::nullopt,
         3},
        {"stereo-3way, sides alike",
         "stereo-3way",
         {500.0, 3000.0},
         {true, true},
         kStereoThreeWay,
         {{"left.mid", settings(-1.5)}, {"right.mid", settings(-1.5)}},
         {},
         {"FL", "FR", "RL", "RR", "FC", "LFE"},
         0.5,
         "",
         std::nullopt,
         3},
        {"stereo-3way, sides that differ",
         "stereo-3way",
         {400.0, 2600.0},
         {false, true},
         kStereoThreeWay,
         {{"left.tweeter", settings(-3.0)},
          {"right.tweeter", settings(-4.0, 0.0, true)},
          {"right.mid", settings(0.0, 0.2)},
          {"left.woofer", settings(2.0)}},
         aux(6),
         aux(6),
         0.5,
         "alsa_output.pci-0000_00_1f.3.analog-surround-71",
         2200.0,
         6},
    };
    return kCases;
}

// Each case goes from request to text to parsed document to filter chain. The ASSERT checks guard
// the dereferences and indexing that follow them; when one fails it leaves the whole test, so
// later cases don't run.
TEST(SetupWriter, EachOutputCarriesTheDriverAskedFor) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const tool::SetupRequest r = requestFor(c);
        const config::Document doc = config::parseConfig(tool::writeSetup(r));
        ASSERT_TRUE(doc.ok()) << doc.error->line << ": " << doc.error->message;
        const std::vector<tool::FilterChain> chains = tool::findFilterChains(doc);
        ASSERT_EQ(chains.size(), 1u);
        const tool::FilterChain& chain = chains.front();
        ASSERT_NE(chain.graph, nullptr);
        ASSERT_NE(chain.capture, nullptr);
        ASSERT_NE(chain.playback, nullptr);

        const std::vector<std::string> sinkChannels =
            config::listItems(*chain.capture->find("audio.position"));
        // The first driver decides: 2.1 counts as sided through "left.satellite", although its
        // "sub" has no side.
        const bool sided = c.drivers[0].find('.') != std::string::npos;
        const std::vector<std::string> stereoIn = {"FL", "FR"};
        const std::vector<std::string> monoIn = {"MONO"};
        EXPECT_EQ(sinkChannels, sided ? stereoIn : monoIn);
        const std::vector<std::string> positions =
            config::listItems(*chain.playback->find("audio.position"));
        EXPECT_EQ(positions, c.positions);
        EXPECT_EQ(config::propertyInteger(*chain.playback->find("audio.channels")),
                  static_cast<long>(c.positions.size()));
        // setupChannels() has to give the same positions from the request alone as the written
        // file holds.
        EXPECT_EQ(tool::setupChannels(r), c.positions);

        WrittenGraph graph(*chain.graph, sinkChannels.size());
        EXPECT_EQ(graph.plugins(), c.plugins);
        // Must hold before output() is called, which divides by the number of graph outputs.
        ASSERT_EQ(graph.playbackChannels(), c.drivers.size());
        for (std::size_t k = 0; k < c.drivers.size(); ++k) {
            for (const double f : kProbeHz) {
                EXPECT_LT(distance(graph.output(k, f),
                                   expected(c, r, c.drivers[k], sinkChannels.size(), f)),
                          kTolerance)
                    << "output " << k << " (" << c.drivers[k] << ") at " << f << " Hz";
            }
        }

        // What the file records of each output: its position, its driver,
        // and the bands whose level is that driver's, as `set` and `mute`
        // take them. Raising those bands raises that output, and another
        // only where the two share their bands (sides alike, one instance).
        EXPECT_EQ(chain.layout, c.layout);
        ASSERT_EQ(chain.feeds.size(), c.drivers.size());
        for (std::size_t k = 0; k < c.drivers.size(); ++k) {
            const tool::Feed& feed = chain.feeds[k];
            EXPECT_EQ(feed.position, c.positions[k]);
            EXPECT_EQ(feed.driver, c.drivers[k]);
            ASSERT_FALSE(feed.sources.empty()) << feed.driver;
            constexpr double kRaiseDb = 6.0;
            // A fresh copy for each driver, so that the bands raised for one don't carry over to
            // the next.
            WrittenGraph raised = graph;
            for (const std::string& band : bandsOf(feed)) {
                raised.extraDb[band] = kRaiseDb;
            }
            for (std::size_t j = 0; j < c.drivers.size(); ++j) {
                // Two outputs share when their band lists are equal, as both tweeters of a stereo
                // pair on one instance. Other outputs must stay as they were, so a recorded band
                // that also feeds a different driver, such as one ahead of both mid and tweeter,
                // fails here.
                const bool shared = j == k || bandsOf(chain.feeds[j]) == bandsOf(feed);
                // 6 dB is a factor of about 1.995. It scales the wanted response without touching
                // its phase.
                const double by = shared ? std::pow(10.0, kRaiseDb / 20.0) : 1.0;
                for (const double f : kProbeHz) {
                    Response want = graph.output(j, f);
                    for (Complex& v : want) {
                        v *= by;
                    }
                    EXPECT_LT(distance(raised.output(j, f), want), kTolerance)
                        << feed.driver << "'s bands raised: output " << j << " (" << c.drivers[j]
                        << ") at " << f << " Hz";
                }
            }
        }

        const config::Value* target = chain.playback->find("target.object");
        if (c.target.empty()) {
            EXPECT_EQ(target, nullptr);
        } else {
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(target->text, c.target);
        }
        // Also compares the empty case: a request without a floor must read back as having none.
        EXPECT_EQ(chain.tweeterMinHz, c.tweeterMinHz);

        // And `check` finds nothing wrong with it.
        for (const tool::Diagnostic& d :
             tool::checkSetup(doc, nullptr, tool::pipewire::factsFor({0, 3, 65}))) {
            // Only diagnostics of severity Error fail the test; others are let through.
            EXPECT_NE(d.severity, tool::Severity::Error) << "line " << d.line << ": " << d.message;
        }
    }
}

// The sink's names, given or the layout's, where PipeWire and desktops read them.
TEST(SetupWriter, TheSinkIsNamedAsAsked) {
    // An empty name or description asks for the layout's default, which the want fields then spell
    // out.
    struct Named {
        const char* layout;
        std::vector<bool> lr4;
        std::string name;
        std::string description;
        std::string wantName;
        std::string wantDescription;
    };
    // The three-way's default name follows its slopes: a suffix when both crossovers have the same
    // one, none when they are mixed. The stereo three-way gets no suffix even with LR4 on both.
    const Named named[] = {
        {"mono", {true}, "", "", "xolr4_mono_2way", "xolr4 mono two-way"},
        {"stereo", {true}, "", "", "xolr4_stereo_2way", "xolr4 stereo two-way"},
        {"2.1", {true}, "", "", "xolr4_2_1", "xolr4 2.1"},
        {"3way", {true, true}, "", "", "xolr4_3way_lr4", "xolr4 three-way LR4"},
        {"3way", {false, false}, "", "", "xolr4_3way_lr2", "xolr4 three-way LR2"},
        {"3way", {true, false}, "", "", "xolr4_3way", "xolr4 three-way"},
        {"stereo-3way", {true, true}, "", "", "xolr4_stereo_3way", "xolr4 stereo three-way"},
        {"stereo",
         {true},
         "desk_speakers",
         "Desk \"near\" speakers",
         "desk_speakers",
         "Desk \"near\" speakers"},
    };
    for (const Named& n : named) {
        // The inner parentheses make a std::string first; adding the two C strings directly would
        // not compile.
        SCOPED_TRACE(n.layout + (" " + n.name));
        tool::SetupRequest r;
        r.layout = n.layout;
        r.lr4 = n.lr4;
        r.cutoffHz = tool::findLayout(n.layout)->defaultCutoffHz;
        r.name = n.name;
        r.description = n.description;
        const config::Document doc = config::parseConfig(tool::writeSetup(r));
        ASSERT_TRUE(doc.ok());
        const std::vector<tool::FilterChain> chains = tool::findFilterChains(doc);
        ASSERT_EQ(chains.size(), 1u);
        EXPECT_EQ(chains[0].capture->find("node.name")->text, n.wantName);
        // The playback stream is a node of its own and takes the sink's name with ".output" added,
        // so the two names differ.
        EXPECT_EQ(chains[0].playback->find("node.name")->text, n.wantName + ".output");
        EXPECT_EQ(chains[0].args->find("node.description")->text, n.wantDescription);
        // The name worked out from the request alone must agree with the one in the file.
        EXPECT_EQ(tool::setupNodeName(r), n.wantName);
    }
}

// Text from the command line lands in comments and strings. Whatever it
// holds, it stays there: no line of it becomes configuration.
TEST(SetupWriter, GivenTextCannotBecomeConfiguration) {
    // The quote would end a string, the line break a comment, and the brackets the enclosing
    // blocks, leaving context.exec as a section of its own. The backslash at the end would escape
    // a closing quote placed right after it.
    const std::string injected = "x\"\n}]\ncontext.exec = [ { path = \"/bin/sh\" } ]\n# \\";
    tool::SetupRequest r;
    r.layout = "stereo";
    r.cutoffHz = {2000.0};
    r.lr4 = {true};
    r.description = "Desk " + injected;
    // Adds a carriage return with a line feed, after which stream.props would stand on a line of
    // its own if the break reached the file as it is.
    r.commandLine = "xolr4 new stereo --description '" + injected + "'\r\nstream.props = { }";
    // The delay's own wording is a third way in for text, besides the description and the command
    // line. The number is set separately below.
    r.drivers["left.tweeter"].delayAsGiven = "30mm\ncontext.exec = [ ]";
    r.drivers["left.tweeter"].delayMs = 0.087;
    const config::Document doc = config::parseConfig(tool::writeSetup(r));
    ASSERT_TRUE(doc.ok()) << doc.error->line << ": " << doc.error->message;
    // Text that broke out at the top level would show up as a second key beside context.modules.
    ASSERT_EQ(doc.root.children.size(), 1u);
    EXPECT_EQ(doc.root.children[0].key, "context.modules");
    const std::vector<tool::FilterChain> chains = tool::findFilterChains(doc);
    ASSERT_EQ(chains.size(), 1u);
    // The description has to read back character for character, so quotes, line breaks and
    // backslashes must be escaped, not dropped or replaced.
    EXPECT_EQ(chains[0].args->find("node.description")->text, r.description);
    EXPECT_EQ(chains[0].args->find("media.name")->text, r.description);
}

// Only drivers fed by a high band can be reversed: the plugin's invertHigh.
TEST(SetupWriter, OnlyAHighBandsDriverCanBeReversed) {
    // What counts is the last band before the driver. A mid passes a high band first but leaves
    // through the low band of the upper crossover, so it can't be reversed; a satellite leaves
    // through a high band and can.
    const struct {
        const char* layout;
        const char* driver;
        bool can;
    } cases[] = {
        {"mono", "tweeter", true},
        {"mono", "woofer", false},
        {"stereo", "left.tweeter", true},
        {"stereo", "right.woofer", false},
        {"2.1", "left.satellite", true},
        {"2.1", "sub", false},
        {"3way", "mid", false},
        {"3way", "tweeter", true},
        {"stereo-3way", "right.mid", false},
        {"stereo-3way", "right.tweeter", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tool::driverCanInvert(c.layout, c.driver), c.can) << c.layout << " " << c.driver;
    }
    // An unknown layout gives a null pointer, and names are matched with their case: "stereo"
    // exists, "Stereo" does not.
    EXPECT_EQ(tool::findLayout("4way"), nullptr);
    EXPECT_EQ(tool::findLayout("Stereo"), nullptr);
}

} // namespace
