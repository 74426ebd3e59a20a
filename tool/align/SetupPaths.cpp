/*
 * Walks a set-up's graph backwards, from an output port towards the graph's input, and builds up
 * on the return the bands, gain, delay and polarity the signal meets. traceDriverPaths runs one
 * Tracer per recorded feed; its into steps over a link and its trace handles the node behind it,
 * each calling the other until the input is reached. A nullopt means either silence, with the
 * tracer's error empty, or a graph that cannot be followed, with the reason in it. Every control
 * value goes through controlOf, so live values, file values and defaults are ranked in one place.
 */
#include "SetupPaths.h"

#include "PluginFacts.h"
#include "Units.h"

#include <cmath>
#include <optional>

namespace xolr4::tool {

namespace {

using align::DriverPath;
using align::Stage;

// A graph deeper than this loops.
constexpr int kMaxDepth = 32;
// The mixer's ports are tried by name, "In 1" to "In 8", so this is also the highest input number
// looked at.
constexpr int kMaxMixerInputs = 8;

// A built-in mixer's gains are 1 unless written.
constexpr double kMixerDefaultGain = 1.0;

// A value in force wins over the file's, and the file's over the default. A written value that is
// not a number counts as unwritten. A symbol findControl does not know, such as a mixer's "Gain
// 3", ends at 1.
double controlOf(const GraphNode& node, const ControlValues& inForce, std::string_view symbol) {
    if (auto it = inForce.find(node.name + ":" + std::string(symbol)); it != inForce.end()) {
        return it->second;
    }
    if (const config::Value* v = node.controlValue(symbol); v != nullptr && v->isNumber()) {
        return v->number;
    }
    const ControlFact* fact = findControl(symbol);
    return fact != nullptr ? fact->defaultValue : kMixerDefaultGain;
}

// Compares the first `stages` bands, but the delay and polarity of the whole paths. Gains and node
// names are left out, so the same band of two instances counts as alike and the caller decides
// what to do with the gains.
bool sameShape(const DriverPath& a, const DriverPath& b, std::size_t stages) {
    if (a.stages.size() < stages || b.stages.size() < stages) {
        return false;
    }
    for (std::size_t i = 0; i < stages; ++i) {
        const Stage& x = a.stages[i];
        const Stage& y = b.stages[i];
        if (x.kind != y.kind || x.order != y.order || x.cutoffHz != y.cutoffHz) {
            return false;
        }
    }
    return a.delaySamples == b.delaySamples && a.inverted == b.inverted;
}

// Holds references only, so the chain and the control values must outlive it. Once error is set
// the whole trace is given up.
struct Tracer {
    const FilterChain& chain;
    double rate;
    const ControlValues& inForce;
    std::string error;

    // The output port at the other end of the first link into `port`, or an empty string when
    // there is none; callers take the empty string as "not linked".
    std::string linkInto(const std::string& port) const {
        const config::Value* links = chain.graph ? chain.graph->find("links") : nullptr;
        if (links == nullptr || !links->isArray()) {
            return "";
        }
        for (const config::Value& l : links->children) {
            const config::Value* in = l.find("input");
            const config::Value* out = l.find("output");
            if (in != nullptr && out != nullptr && in->text == port) {
                return out->text;
            }
        }
        return "";
    }

    bool isGraphInput(const std::string& port) const {
        const config::Value* inputs = chain.graph ? chain.graph->find("inputs") : nullptr;
        if (inputs == nullptr || !inputs->isArray()) {
            return false;
        }
        for (const config::Value& v : inputs->children) {
            if (v.text == port) {
                return true;
            }
        }
        return false;
    }

    // The path into an input port: from another node's output, or the
    // graph's input itself.
    std::optional<DriverPath> into(const std::string& port, int depth) {
        const std::string from = linkInto(port);
        if (!from.empty()) {
            // Depth grows by one per link crossed and a mixer's branches all start from the same
            // depth, so kMaxDepth limits the length of one path and not the number of nodes.
            return trace(from, depth + 1);
        }
        if (isGraphInput(port)) {
            // The end of the walk: a path with no bands yet, to which the nodes passed on the way
            // add theirs as the calls return.
            return DriverPath{};
        }
        return std::nullopt; // nothing comes in
    }

    std::optional<DriverPath> trace(const std::string& port, int depth) {
        if (depth > kMaxDepth) {
            error = "the graph loops at " + port;
            return std::nullopt;
        }
        // Split at the last colon, so "a:b:Out" is port Out of node a:b. With no colon the whole
        // text is the node name and the port name is empty.
        const std::size_t colon = port.rfind(':');
        const std::string nodeName = port.substr(0, colon);
        const std::string portName = colon == std::string::npos ? "" : port.substr(colon + 1);
        const GraphNode* node = chain.node(nodeName);
        if (node == nullptr) {
            error = "the graph has no node '" + nodeName + "'";
            return std::nullopt;
        }
        if (node->type == "lv2" && node->plugin == kPluginUri &&
            (portName == kLowPort || portName == kHighPort)) {
            // What lies upstream is traced first and this band added after it, so stages run from
            // input to driver and the last one belongs to the nearest node. The mixer's all-pass
            // test below depends on that order.
            std::optional<DriverPath> p = into(nodeName + ":" + std::string(kInputPort), depth);
            if (!p) {
                return p;
            }
            const bool low = portName == kLowPort;
            // The slope control acts as a switch: below 0.5 the band is of order 2, from 0.5 up of
            // order 4.
            p->stages.push_back(Stage{low ? Stage::Kind::Low : Stage::Kind::High, nodeName,
                                      controlOf(*node, inForce, "cutoff"),
                                      controlOf(*node, inForce, "slope") >= 0.5 ? 4 : 2});
            // Levels in series multiply once turned from dB into a factor: -6 dB gives 10^(-0.3),
            // about 0.501.
            p->gain *=
                std::pow(10.0, controlOf(*node, inForce, low ? "lowLevel" : "highLevel") / 20.0);
            p->delaySamples += units::delaySamples(
                controlOf(*node, inForce, low ? "lowDelay" : "highDelay"), rate);
            // Exclusive or, so two inverted high bands in series cancel out. A low band leaves the
            // polarity as it was.
            p->inverted ^= !low && controlOf(*node, inForce, "invertHigh") >= 0.5;
            return p;
        }
        if (node->type == "builtin" && node->label == "mixer") {
            std::vector<DriverPath> parts;
            for (int i = 1; i <= kMaxMixerInputs; ++i) {
                const std::string in = nodeName + ":In " + std::to_string(i);
                if (linkInto(in).empty() && !isGraphInput(in)) {
                    continue;
                }
                std::optional<DriverPath> p = into(in, depth);
                if (!p) {
                    // With an error the whole trace ends; without one this branch is merely silent
                    // and adds nothing to the sum.
                    if (!error.empty()) {
                        return std::nullopt;
                    }
                    continue;
                }
                p->gain *= controlOf(*node, inForce, "Gain " + std::to_string(i));
                // An input turned down to 0 is dropped before shapes are compared, so a mixer fed
                // low and high with gains 1 and 0 traces as the low band alone.
                if (p->gain != 0.0) {
                    parts.push_back(*p);
                }
            }
            if (parts.empty()) {
                return std::nullopt; // silence, as an unlinked port gives
            }
            DriverPath sum = parts.front();
            bool alike = true;
            for (std::size_t i = 1; i < parts.size(); ++i) {
                // sameShape looks only at as many stages as the first path has, so the counts are
                // compared too; otherwise a longer path with the same beginning would pass.
                alike &= sameShape(sum, parts[i], sum.stages.size()) &&
                         parts[i].stages.size() == sum.stages.size();
            }
            if (alike) {
                // Both sides' bands of one mono signal, say: the gains add.
                for (std::size_t i = 1; i < parts.size(); ++i) {
                    // Like paths differ in gain only, so two inputs of 0.5 make one path of gain
                    // 1.
                    sum.gain += parts[i].gain;
                }
                return sum;
            }
            // A band's low and high summed again: the all-pass of its crossover.
            if (parts.size() == 2 && parts[0].stages.size() == parts[1].stages.size() &&
                !parts[0].stages.empty() && parts[0].gain == parts[1].gain &&
                sameShape(parts[0], parts[1], parts[0].stages.size() - 1)) {
                // The gain is not added up here: low and high of gain 0.5 each make an all-pass of
                // gain 0.5. Only the last band differs, so it alone is replaced.
                Stage& a = sum.stages.back();
                const Stage& b = parts[1].stages.back();
                // Both bands must come from one node, which is why their cutoff and order need no
                // comparing. Two lows, or a stage that is an all-pass already, do not qualify.
                if (a.node == b.node && a.kind != b.kind && a.kind != Stage::Kind::AllPass &&
                    b.kind != Stage::Kind::AllPass) {
                    a.kind = Stage::Kind::AllPass;
                    return sum;
                }
            }
            error = "mixer '" + nodeName +
                    "' sums paths of different shapes, which align "
                    "cannot follow";
            return std::nullopt;
        }
        error = "align cannot follow the graph through node '" + nodeName + "'";
        return std::nullopt;
    }
};

} // namespace

// On success `out` has one path per feed, in the feeds' order. On failure it may still hold the
// drivers traced before the one that failed.
bool traceDriverPaths(const FilterChain& chain, double rate, std::vector<DriverPath>& out,
                      std::string& error, const ControlValues& inForce) {
    out.clear();
    if (chain.feeds.empty()) {
        error = "the set-up records no drivers (xolr4.feeds); write it with `xolr4 new`";
        return false;
    }
    const config::Value* outputs = chain.graph ? chain.graph->find("outputs") : nullptr;
    // filter-chain copies a graph with fewer ports than channels once per
    // channel group, so a feed beyond the outputs is a copy's.
    if (outputs == nullptr || !outputs->isArray() || outputs->children.empty() ||
        chain.feeds.size() % outputs->children.size() != 0) {
        error = "xolr4.feeds records drivers that are no whole number of copies of the graph's "
                "outputs";
        return false;
    }
    // Feed i takes output i modulo the number of outputs: with four feeds on two outputs, feeds 0
    // and 2 both trace the first output.
    for (std::size_t i = 0; i < chain.feeds.size(); ++i) {
        const Feed& feed = chain.feeds[i];
        Tracer tracer{chain, rate, inForce, {}};
        std::optional<DriverPath> p =
            tracer.trace(outputs->children[i % outputs->children.size()].text, 0);
        if (!p) {
            error =
                feed.driver + ": " + (tracer.error.empty() ? "no input reaches it" : tracer.error);
            return false;
        }
        p->name = feed.driver;
        if (!feed.sources.empty()) {
            // These are the driver's own settings, the ones a result is written to, while gain,
            // delaySamples and inverted cover the whole path. They keep their defaults when the
            // feed names no source or a node that is not in the graph.
            const Feed::Source& s = feed.sources.front();
            if (const GraphNode* node = chain.node(s.instance)) {
                const bool low = s.band == kLowPort;
                p->levelDb = controlOf(*node, inForce, low ? "lowLevel" : "highLevel");
                p->delayMs = controlOf(*node, inForce, low ? "lowDelay" : "highDelay");
                p->canInvert = !low;
                p->invertHigh = !low && controlOf(*node, inForce, "invertHigh") >= 0.5;
            }
        }
        out.push_back(std::move(*p));
    }
    return true;
}

} // namespace xolr4::tool
