/*
 * Computes complex frequency responses by walking a filter graph backwards, from each graph output
 * towards the graph inputs. setupResponse sets one input to 1 and the others to 0 and asks
 * GraphWalk for each output; outOfPort handles the node that owns a port, intoPort sums what is
 * linked to an input, and the two call each other until a graph input or a dead end is reached.
 * Spectra stay complex throughout, so that delays and polarity count when paths are added. The
 * results are then laid out per copy of the graph, and responseDb and responsePhaseDegrees turn
 * single values into what can be drawn.
 */
#include "SetupResponse.h"

#include "PluginFacts.h"
#include "SetupControls.h"
#include "dsp/Conversions.h"
#include "dsp/LinkwitzRileySection.h"

#include <cmath>
#include <functional>
#include <map>

namespace xolr4::tool {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSilenceDb = -300.0;
// A graph deeper than this is a loop, which filter-chain refuses anyway.
constexpr int kMaxDepth = 64;
constexpr int kMixerInputs = 8; // the builtin mixer's "In 1" to "In 8"

using Spectrum = std::vector<std::complex<double>>;

// A null or non-scalar value gives "", so the result of a find can be passed in without a test of
// its own.
std::string scalarOf(const config::Value* v) {
    return v != nullptr && v->isScalar() ? v->text : std::string();
}

std::vector<std::string> wordsOf(const config::Value* list) {
    std::vector<std::string> words;
    if (list != nullptr && list->isArray()) {
        for (const config::Value& v : list->children) {
            // An entry that is not a scalar still takes its place as "", because the position in
            // the list is used as the index of the graph input or output.
            words.push_back(v.isScalar() ? v.text : std::string());
        }
    }
    return words;
}

// Holds references only, so it must not outlive the arguments it was built from. One walk serves
// all inputs and outputs of a set-up, which is why unknown keeps the first node met across all of
// them.
struct GraphWalk {
    const LiveSetup& setup;
    const config::Value& graph;
    const std::vector<double>& frequencies;
    bool mixerCopiesSingleInput;
    std::string unknown;

    bool linked(const std::string& port) const {
        const config::Value* links = graph.find("links");
        if (links != nullptr && links->isArray()) {
            for (const config::Value& l : links->children) {
                if (scalarOf(l.find("input")) == port) {
                    return true;
                }
            }
        }
        return false;
    }

    const config::Value* nodeNamed(const std::string& name) const {
        const config::Value* nodes = graph.find("nodes");
        if (nodes == nullptr || !nodes->isArray()) {
            return nullptr;
        }
        for (const config::Value& n : nodes->children) {
            if (scalarOf(n.find("name")) == name) {
                return &n;
            }
        }
        return nullptr;
    }

    // The live value of a control, or the file's, or `fallback`.
    float controlOf(const std::string& node, const std::string& symbol, float fallback) const {
        if (const LiveControl* c = setup.control(node + ":" + symbol)) {
            return c->value;
        }
        if (const config::Value* n = nodeNamed(node)) {
            const config::Value* control = n->find("control");
            const config::Value* v = control != nullptr ? control->find(symbol) : nullptr;
            if (v != nullptr && v->isNumber()) {
                return static_cast<float>(v->number);
            }
        }
        return fallback;
    }

    // What drives the input port "node:port": a graph input (its index), a
    // node's output, or nothing.
    Spectrum intoPort(const std::string& port, int input, int depth) {
        std::vector<std::string> inputs = wordsOf(graph.find("inputs"));
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (inputs[i] == port) {
                // A graph input ends the walk with a flat spectrum: 1 at every frequency for the
                // input being driven, 0 for the others. Its links, if it has any, are not
                // followed.
                return Spectrum(frequencies.size(), static_cast<int>(i) == input ? 1.0 : 0.0);
            }
        }
        // Several links into one port add up, and a port with no link stays at zero.
        Spectrum sum(frequencies.size(), 0.0);
        const config::Value* links = graph.find("links");
        if (links != nullptr && links->isArray()) {
            for (const config::Value& l : links->children) {
                if (scalarOf(l.find("input")) == port) {
                    // Depth grows only here, by one for each link followed. A loop therefore ends
                    // in outOfPort once kMaxDepth is passed, instead of recursing without end.
                    Spectrum from = outOfPort(scalarOf(l.find("output")), input, depth + 1);
                    for (std::size_t k = 0; k < sum.size(); ++k) {
                        sum[k] += from[k];
                    }
                }
            }
        }
        return sum;
    }

    Spectrum xolr4Band(const std::string& node, const std::string& band, int input, int depth) {
        Spectrum in = intoPort(node + ":" + std::string(kInputPort), input, depth);
        // Any port name other than the high one is treated as the low band.
        const bool high = band == kHighPort;
        // A rate of 0 means it is not known; the default then stands in, so that the divisions by
        // the rate below stay defined.
        const float rate = setup.rate != 0 ? static_cast<float>(setup.rate) : kDefaultSampleRate;
        LinkwitzRileySection section(controlOf(node, "slope", 1.0f) >= 0.5f
                                         ? LinkwitzRileyOrder::LR4
                                         : LinkwitzRileyOrder::LR2);
        section.setSampleRate(rate);
        section.setFrequency(controlOf(node, "cutoff", 500.0f));
        const float gain = dbToGain(controlOf(node, high ? "highLevel" : "lowLevel", 0.0f));
        const double delay = static_cast<double>(
            msToSamples(controlOf(node, high ? "highDelay" : "lowDelay", 0.0f), rate));
        // Only the high band can be inverted; the low band keeps +1 whatever the control says.
        const double sign = high && controlOf(node, "invertHigh", 0.0f) >= 0.5f ? -1.0 : 1.0;
        for (std::size_t k = 0; k < in.size(); ++k) {
            const BandResponse r = section.response(static_cast<float>(frequencies[k]));
            const double w = 2.0 * kPi * frequencies[k] / static_cast<double>(rate);
            // A delay only turns the phase, by -w times its samples. With 48 samples at 48000 Hz,
            // a 500 Hz tone has w = 2 pi * 500 / 48000, so it turns by exactly pi and changes
            // sign.
            in[k] *= (high ? r.high : r.low) * static_cast<double>(gain) * sign *
                     std::polar(1.0, -w * delay);
        }
        return in;
    }

    // The output port "node:port" driven from graph input `input`.
    Spectrum outOfPort(const std::string& port, int input, int depth) {
        Spectrum silent(frequencies.size(), 0.0);
        auto colon = port.find(':');
        // Both a port name without a node part and a walk that has gone too deep count as silence,
        // so the other paths of the same sum are still computed.
        if (colon == std::string::npos || depth > kMaxDepth) {
            return silent;
        }
        const std::string name = port.substr(0, colon);
        const std::string out = port.substr(colon + 1);
        const config::Value* node = nodeNamed(name);
        if (node == nullptr) {
            return silent;
        }
        const std::string type = scalarOf(node->find("type"));
        if (type == "lv2" && scalarOf(node->find("plugin")) == kPluginUri) {
            return xolr4Band(name, out, input, depth);
        }
        const std::string label = scalarOf(node->find("label"));
        if (type == "builtin" && label == "mixer") {
            // The mixer's inputs "In 1" to "In 8", each with its "Gain N".
            int fed = 0;
            for (int i = 1; i <= kMixerInputs; ++i) {
                const std::string n = std::to_string(i);
                fed += linked(name + ":In " + n) && controlOf(name, "Gain " + n, 1.0f) != 0.0f;
            }
            Spectrum sum = silent;
            for (int i = 1; i <= kMixerInputs; ++i) {
                const std::string n = std::to_string(i);
                Spectrum in = intoPort(name + ":In " + n, input, depth);
                double gain = static_cast<double>(controlOf(name, "Gain " + n, 1.0f));
                // An input whose gain is 0 was not counted and must stay muted, so it is left out
                // of the change to unity.
                if (mixerCopiesSingleInput && fed == 1 && gain != 0.0) {
                    gain = 1.0;
                }
                for (std::size_t k = 0; k < sum.size(); ++k) {
                    sum[k] += gain * in[k];
                }
            }
            return sum;
        }
        if (type == "builtin" && label == "copy") {
            return intoPort(name + ":In", input, depth);
        }
        // The node adds silence to the curves, and its name is recorded so that the caller can
        // tell they are incomplete.
        if (unknown.empty()) {
            unknown = name;
        }
        return silent;
    }
};

} // namespace

std::vector<double> logFrequencies(double lowHz, double highHz, int count) {
    std::vector<double> f;
    for (int i = 0; i < count; ++i) {
        // A single frequency would divide 0 by 0, so it gets t = 0 and is lowHz itself. With 20 to
        // 20000 and a count of 3, the middle has t = 0.5 and comes to about 632 Hz.
        const double t = count > 1 ? static_cast<double>(i) / (count - 1) : 0.0;
        f.push_back(lowHz * std::pow(highHz / lowHz, t));
    }
    return f;
}

bool findGraphArgs(const std::vector<std::string>& moduleArgs, const std::string& sinkName,
                   config::Document& out, const config::Value*& graph) {
    for (const std::string& args : moduleArgs) {
        config::Document doc = config::parseConfig(args);
        if (!doc.ok()) {
            continue;
        }
        const config::Value* capture = doc.root.find("capture.props");
        if (capture == nullptr || scalarOf(capture->find("node.name")) != sinkName) {
            continue;
        }
        // The document is moved before the graph is looked up, so that the pointer leads into the
        // caller's copy and not into the local one. It is valid only as long as that document is
        // kept unchanged.
        out = std::move(doc);
        graph = out.root.find("filter.graph");
        // The first block with this capture node decides: if it holds no graph object the search
        // ends with false, although out has already been replaced.
        return graph != nullptr && graph->isObject();
    }
    return false;
}

SetupResponse setupResponse(const LiveSetup& setup, const config::Value& graph,
                            const std::vector<double>& frequencies, bool mixerCopiesSingleInput) {
    SetupResponse result;
    result.frequencies = frequencies;
    GraphWalk walk{setup, graph, frequencies, mixerCopiesSingleInput, {}};
    const std::vector<std::string> graphInputs = wordsOf(graph.find("inputs"));
    const std::vector<std::string> graphOutputs = wordsOf(graph.find("outputs"));
    // Only the frequencies are filled in then. Leaving here also keeps the division by the number
    // of graph inputs below from being one by zero.
    if (graphInputs.empty() || graphOutputs.empty()) {
        return result;
    }
    const std::vector<Feed>& feeds = setup.feeds;
    const std::size_t inputs = std::max<std::size_t>(setup.inputPositions.size(), 1);
    // PipeWire runs one copy of the graph per group of input channels.
    const std::size_t copies = std::max<std::size_t>(inputs / graphInputs.size(), 1);
    result.paths.assign(
        copies * graphInputs.size(),
        std::vector<Spectrum>(copies * graphOutputs.size(), Spectrum(frequencies.size(), 0.0)));
    for (std::size_t copy = 0; copy < copies; ++copy) {
        for (std::size_t gi = 0; gi < graphInputs.size(); ++gi) {
            const std::size_t channel = copy * graphInputs.size() + gi;
            ResponseCurve sum;
            sum.position = channel < setup.inputPositions.size() ? setup.inputPositions[channel]
                                                                 : std::to_string(channel);
            sum.name = sum.position;
            sum.response.assign(frequencies.size(), 0.0);
            for (std::size_t go = 0; go < graphOutputs.size(); ++go) {
                Spectrum h = walk.outOfPort(graphOutputs[go], static_cast<int>(gi), 0);
                for (std::size_t k = 0; k < h.size(); ++k) {
                    sum.response[k] += h[k];
                }
                // Stored as a copy, because the first input of each copy moves h into its output
                // curve further down.
                result.paths[channel][copy * graphOutputs.size() + go] = h;
                if (gi != 0) {
                    continue;
                }
                // Each output once, from the first input of its copy; the
                // others add in below.
                ResponseCurve curve;
                const std::size_t index = copy * graphOutputs.size() + go;
                curve.position = index < setup.outputs.size() ? setup.outputs[index].position
                                                              : std::to_string(index);
                curve.name = curve.position;
                // The channel's own name stays when no feed matches it; when several do, the last
                // one names the curve.
                for (const Feed& f : feeds) {
                    if (f.position == curve.position) {
                        curve.name = f.driver;
                    }
                }
                curve.response = std::move(h);
                result.outputs.push_back(std::move(curve));
            }
            // The curves added to here already exist, since the first input of this copy has
            // pushed them in the same order as the table's columns. The loop over inputs must
            // therefore run upwards from 0.
            if (gi != 0) {
                for (std::size_t go = 0; go < graphOutputs.size(); ++go) {
                    const Spectrum& h = result.paths[channel][copy * graphOutputs.size() + go];
                    ResponseCurve& curve = result.outputs[copy * graphOutputs.size() + go];
                    for (std::size_t k = 0; k < h.size(); ++k) {
                        curve.response[k] += h[k];
                    }
                }
            }
            result.inputSums.push_back(std::move(sum));
        }
    }
    result.unknown = walk.unknown;
    return result;
}

double responseDb(std::complex<double> h) {
    const double m = std::abs(h);
    // The logarithm of 0 is minus infinity, so silence is caught before it is taken. The floor
    // also holds back tiny values: a magnitude of 1e-15 is exactly -300 dB.
    return m > 0.0 ? std::max(20.0 * std::log10(m), kSilenceDb) : kSilenceDb;
}

double responsePhaseDegrees(std::complex<double> h) {
    return std::arg(h) * 180.0 / kPi;
}

} // namespace xolr4::tool
