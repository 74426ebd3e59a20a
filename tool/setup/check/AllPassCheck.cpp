#include "AllPassCheck.h"

#include "ControlCheck.h"
#include "PluginFacts.h"

#include <set>

namespace xolr4::tool::check {

using config::Value;

// A three-way's all-pass that no longer follows its crossover, or has a
// level, delay or polarity of its own: the woofer's band then no longer
// sums flat with the bands above, by as much as 5 dB.
void checkAllPasses(CheckRun& run, const FilterChain& fc) {
    if (fc.feeds.empty()) {
        return; // which instance feeds what is not known
    }
    std::vector<std::string> names;
    std::set<std::string> fed;
    for (const GraphNode& n : fc.nodes) {
        names.push_back(n.name);
    }
    for (const Feed& f : fc.feeds) {
        for (const Feed::Source& s : f.sources) {
            fed.insert(s.instance);
        }
    }
    for (const GraphNode& n : fc.nodes) {
        const std::string split = allPassCrossoverByName(n.name, names);
        const GraphNode* crossover = split.empty() ? nullptr : fc.node(split);
        if (n.plugin != kPluginUri || fed.count(n.name) != 0 || crossover == nullptr ||
            crossover->plugin != kPluginUri || fed.count(split) == 0) {
            continue;
        }
        for (const ControlFact& c : kControls) {
            const std::string symbol(c.symbol);
            const double fallback = static_cast<double>(c.defaultValue);
            const bool follows = symbol == "cutoff" || symbol == "slope";
            const double want = follows ? controlNumber(*crossover, symbol, fallback) : fallback;
            const double got = controlNumber(n, symbol, fallback);
            if (got == want) {
                continue;
            }
            const Value* at = n.controlValue(symbol);
            run.warn(at ? at->line : n.value->line,
                     "'" + n.name + "' is " + split +
                         "'s all-pass, which keeps the woofer's band in "
                         "phase with the bands above: its \"" +
                         symbol + "\" is " + config::formatNumber(got) + ", not " +
                         config::formatNumber(want) +
                         (follows ? " as " + split + "'s" : ", the plugin's default") +
                         ", so the bands do not sum flat; write \"" + symbol +
                         "\" = " + config::formatNumber(want));
        }
    }
}

} // namespace xolr4::tool::check
