#include "ControlCheck.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace xolr4::tool::check {

namespace {

using config::Value;

// The plugin's switches ("slope", "invertHigh"): on above this, off at or
// below it, exactly 0.5 included.
constexpr double kSwitchThreshold = 0.5;

// PipeWire reads a control key "NODE:SYMBOL" as the control of that
// node when the node comes earlier in the graph (a node is looked up
// among those already made), and sets it after that node's own block:
// the value is in force there, where save, status and set never look.
// A later node, or the node's own name, is no node yet: ignored.
bool controlOfNamedNode(CheckRun& run, const CheckedChain& chain, const GraphNode& n,
                        const Value& member) {
    const std::size_t colon = member.key.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::string node = member.key.substr(0, colon);
    const std::string symbol = member.key.substr(colon + 1);
    for (const GraphNode& earlier : chain.fc.nodes) {
        if (&earlier == &n) {
            return false;
        }
        if (earlier.name == node) {
            run.error(member.keyLine,
                      "PipeWire sets '" + node + "''s \"" + symbol + "\" from this block, after '" +
                          node +
                          "''s own, so this value is in force there, where save, status "
                          "and set would not see it: write \"" +
                          symbol + "\" in '" + node + "''s control block");
            return true;
        }
    }
    return false;
}

// LR2's high band carries the inversion LR2 needs already; a second one
// digs a notch at the cutoff.
void checkLr2Inversion(CheckRun& run, const GraphNode& n) {
    const Value* slope = n.controlValue("slope");
    const Value* invert = n.controlValue("invertHigh");
    const bool lr2 = slope && slope->isNumber() && slope->number <= kSwitchThreshold;
    if (lr2 && invert && invert->isNumber() && invert->number > kSwitchThreshold) {
        run.warn(invert->line,
                 "'" + n.name +
                     "' is LR2 (slope 0) with invertHigh 1: the LR2 high band "
                     "already carries the inversion LR2 needs, so this inverts it twice and "
                     "digs a notch at the cutoff; write \"invertHigh\" = 0.0 unless the tweeter "
                     "itself is wired reversed");
    }
}

} // namespace

void checkControls(CheckRun& run, const CheckedChain& chain, const GraphNode& n,
                   const NodePorts& p) {
    std::vector<std::string> names;
    for (const ControlRange& c : p.controls) {
        names.push_back(c.name);
    }
    for (const Value& member : n.control->children) {
        const ControlRange* range = nullptr;
        for (const ControlRange& c : p.controls) {
            if (c.name == member.key) {
                range = &c;
            }
        }
        std::size_t index = 0;
        if (!range && p.known && portIndex(names, member.key, index)) {
            range = &p.controls[index];
        }
        if (!range && p.known && controlOfNamedNode(run, chain, n, member)) {
            continue;
        }
        if (!range && p.known) {
            const std::string guess = closest(member.key, names);
            run.error(member.keyLine, "'" + n.name + "' has no control '" + member.key +
                                          "', so PipeWire ignores it: " +
                                          (guess.empty() ? "its controls are " + listed(names)
                                                         : "write \"" + guess + "\""));
            continue;
        }
        if (!member.isNumber()) {
            std::string advice =
                "write a plain number, e.g. \"" + member.key + "\" = " +
                (range && std::isfinite(range->minimum) ? config::formatNumber(range->minimum)
                                                        : std::string("1.0"));
            if (member.isString()) {
                advice = "write it without quotes";
            }
            run.error(member.line, "\"" + member.key +
                                       "\" = " + run.doc.text.substr(member.offset, member.length) +
                                       " is not a number, so PipeWire ignores it: " + advice);
            continue;
        }
        if (!range) {
            continue;
        }
        const double v = member.number;
        if ((std::isfinite(range->minimum) && v < range->minimum) ||
            (std::isfinite(range->maximum) && v > range->maximum)) {
            const double clamped = std::clamp(v, range->minimum, range->maximum);
            const std::string outside = "\"" + member.key + "\" = " + num(v) + " is outside " +
                                        num(range->minimum) + " to " + num(range->maximum);
            if (range->undeclared) {
                run.warn(member.line, "'" + n.name + "' declares no range for \"" + member.key +
                                          "\", and " + run.facts.name() +
                                          " clamps every value of it to 0 (\"" + member.key +
                                          "\" = " + num(v) + " acts as 0)");
            } else if (run.facts.clampsControls) {
                // Runs, but not at the value written.
                run.warn(member.line, outside + ", and " + run.facts.name() + " clamps it to " +
                                          num(clamped) + ": write " +
                                          config::formatNumber(clamped) + " or a value in between");
            } else {
                run.error(member.line, outside + ", and " + run.facts.name() +
                                           " passes it on unclamped: write " +
                                           config::formatNumber(clamped) +
                                           " or a value in between");
            }
            continue;
        }
        if (range->isSwitch && v != 0.0 && v != 1.0) {
            run.warn(member.line, "\"" + member.key + "\" is a switch: " + num(v) + " acts as " +
                                      (v > kSwitchThreshold ? "1" : "0") + "; write " +
                                      (v > kSwitchThreshold ? "1.0" : "0.0"));
        }
    }
    if (p.thisPlugin) {
        checkLr2Inversion(run, n);
    }
}

// PipeWire finds a control by its symbol or by its number ("0" is the
// first control), and sets it from each key that names it: two keys for
// one port leave the last in force, which is not the one save rewrites.
// (The same key twice is said where every duplicate is.)
void checkControlsNameOnePortOnce(CheckRun& run, const GraphNode& n, const NodePorts& p) {
    if (!p.known) {
        return;
    }
    std::vector<std::string> names;
    for (const ControlRange& c : p.controls) {
        names.push_back(c.name);
    }
    std::map<std::size_t, const Value*> last;
    for (const Value& member : n.control->children) {
        std::size_t index = 0;
        if (portIndex(names, member.key, index)) {
            last[index] = &member;
        }
    }
    for (const Value& member : n.control->children) {
        std::size_t index = 0;
        if (!portIndex(names, member.key, index)) {
            continue;
        }
        const Value* kept = last[index];
        if (kept != &member && kept->key != member.key) {
            run.error(member.keyLine, "\"" + member.key + "\" and \"" + kept->key + "\" (line " +
                                          std::to_string(kept->keyLine) + ") are both '" +
                                          names[index] + "': PipeWire uses the last, \"" +
                                          kept->key + "\"; write each control once, by its name");
        }
    }
}

// The mixer sums the inputs that are fed and whose gain is not 0; before
// 1.4, when that leaves one, it copies it and ignores its gain.
void checkMixerGains(CheckRun& run, const GraphNode& n, const NodePorts& p,
                     const std::vector<std::size_t>& fed) {
    if (!p.mixer || !run.facts.mixerCopiesSingleInput) {
        return;
    }
    std::vector<std::size_t> summed;
    for (const std::size_t port : fed) {
        if (controlNumber(n, "Gain " + std::to_string(port + 1), 1.0) != 0.0) {
            summed.push_back(port);
        }
    }
    if (summed.size() != 1) {
        return;
    }
    const std::string gainName = "Gain " + std::to_string(summed[0] + 1);
    const double gain = controlNumber(n, gainName, 1.0);
    if (gain == 1.0) {
        return; // the copy is what unity would give
    }
    run.warn(
        n.value->line,
        "the mixer '" + n.name + "' sums a single input, and " + run.facts.name() +
            " copies a mixer's "
            "only input and ignores its gain (\"" +
            gainName + "\" = " + num(gain) +
            "); give it a second input from a mixer with no inputs (silence), as xolr4 new 2.1 "
            "writes");
}

double controlNumber(const GraphNode& n, std::string_view symbol, double fallback) {
    const Value* v = n.controlValue(symbol);
    return v && v->isNumber() ? v->number : fallback;
}

} // namespace xolr4::tool::check
