/*
 * Judges a parsed set-up by how PipeWire would load it, and reports what would fail, be ignored or
 * sound wrong, with a line and advice. checkFiles and checkText hand a document to checkDocument,
 * which runs a Checker over it, adds clashes of node names between files, prints the findings and
 * turns errors into status 1. The Checker goes from the module entries to each filter-chain. For a
 * chain it first works out the rate and the nodes' ports, because the checks of controls, links
 * and channel counts read them. Findings gather in one list that is sorted by line at the end.
 */
#include "SetupCheck.h"

#include "PipeWireFacts.h"
#include "PluginFacts.h"
#include "RecordedProperties.h"
#include "SetupFacts.h"
#include "SetupScope.h"
#include "Units.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

namespace xolr4::tool {

namespace {

using config::Value;

// A misspelling is a key this close to a known one (edits), and no shorter
// than this, so that short keys are not "corrected" into one another.
constexpr std::size_t kMaxSuggestionEdits = 2;
// checkStream compares this with the length of the key as written in the file, before it offers a
// known stream property in its place.
constexpr std::size_t kMinSuggestedLength = 4;
// The plugin's switches ("slope", "invertHigh"): on above this, off at or
// below it, exactly 0.5 included.
constexpr double kSwitchThreshold = 0.5;

// Stream properties a set-up commonly sets; a key close to one of these and
// not itself one is most likely a misspelling of it.
constexpr std::string_view kKnownStreamProperties[] = {
    "node.name",
    "node.nick",
    "node.description",
    "media.class",
    "media.name",
    "media.role",
    "media.type",
    "media.category",
    "audio.channels",
    "audio.position",
    "audio.rate",
    "audio.format",
    "audio.allowed-rates",
    "target.object",
    "node.target",
    "node.passive",
    "stream.dont-remix",
    "node.latency",
    "node.rate",
    "node.quantum",
    "node.force-rate",
    "node.force-quantum",
    "node.lock-rate",
    "node.lock-quantum",
    "node.autoconnect",
    "node.exclusive",
    "node.virtual",
    "node.want-driver",
    "priority.session",
    "priority.driver",
    "node.group",
    "node.link-group",
    "node.dont-reconnect",
    "stream.capture.sink",
    "resample.quality",
    "resample.prefill",
    "channelmix.upmix",
    "channelmix.normalize",
    "node.always-process",
    "node.pause-on-idle",
    "node.suspend-on-idle",
    "monitor.channel-volumes",
    "session.suspend-timeout-seconds",
    "device.api",
    "device.class",
    "application.name",
};

// Words longer than this are no misspelling of a key: the distance is not
// worked out, which keeps a check of any file short.
constexpr std::size_t kMaxComparedLength = 64;

// Levenshtein distance: the fewest single-character insertions, deletions and replacements that
// turn a into b. Two swapped neighbours cost 2, so "cutfof" is 2 from "cutoff" and still within
// kMaxSuggestionEdits. For an overlong word the result is 64, which is above the limits the
// callers compare with (2, 3 and 4), so such a word counts as unlike anything.
std::size_t editDistance(std::string_view a, std::string_view b) {
    if (a.size() > kMaxComparedLength || b.size() > kMaxComparedLength) {
        return kMaxComparedLength;
    }
    std::vector<std::size_t> row(b.size() + 1);
    // One row of the usual table is enough. It starts as the cost of building the first j
    // characters of b from nothing, which is j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is saved before it is overwritten, since the next column needs it as
            // its diagonal cell. Without the copy the replacement cost would be added to a value
            // of the current row.
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Gives the known name nearest to a word, or "" when none is within kMaxSuggestionEdits; callers
// take the empty result as the sign to list the known names or to stay silent. On a tie the
// earlier name wins, because a later one must be strictly nearer, so the order of a table can
// change the advice. Empty entries are passed over, as an empty name is no advice.
template <typename Names>
std::string closest(std::string_view word, const Names& names) {
    std::string best;
    std::size_t bestDistance = kMaxSuggestionEdits + 1;
    for (const auto& n : names) {
        const std::string_view name(n);
        if (name.empty()) {
            continue;
        }
        const std::size_t d = editDistance(word, name);
        if (d < bestDistance) {
            bestDistance = d;
            best = std::string(name);
        }
    }
    return best;
}

// Joins names for a message. Empty entries are left out here as they are in closest(), so a table
// with blank slots does not print stray commas.
template <typename Names>
std::string listed(const Names& names) {
    std::string out;
    for (const auto& n : names) {
        const std::string_view name(n);
        if (!name.empty()) {
            out += (out.empty() ? "" : ", ") + std::string(name);
        }
    }
    return out;
}

template <typename Names>
bool contains(const Names& names, std::string_view word) {
    for (const auto& n : names) {
        if (std::string_view(n) == word) {
            return true;
        }
    }
    return false;
}

// For values quoted back in a message: %g keeps six significant digits, so 1234567 shows as
// 1.23457e+06. Values the user is told to write mostly go through config::formatNumber instead.
// The longest %g text of a double is well under 32 characters.
std::string num(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// The ports of a node as far as they are known.
struct ControlRange {
    std::string name;
    // NAN stands for a bound that is not known. checkControls tests each bound with isfinite
    // before comparing, so a control without a range accepts any number.
    double minimum = NAN;
    double maximum = NAN;
    bool isSwitch = false;
    bool undeclared = false; // a builtin port with no range of its own
};

// What is known of one node's ports. While known is false the port lists mean nothing, and
// resolve() and checkControls() stay silent about names instead of calling them wrong. The order
// of the lists matters: a port's place is the number by which a reference such as "xo:0" can name
// it, and mixerInputs relies on it for the gain names.
struct NodePorts {
    bool known = false;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<ControlRange> controls;
    bool thisPlugin = false;
    bool mixer = false;
};

// A resolved reference. node indexes both the chain's nodes and ports_, and port indexes that
// node's inputs or outputs, according to the direction resolve() was asked for; the struct itself
// does not say which.
struct PortRef {
    std::size_t node = 0;
    std::size_t port = 0;
};

// Checks one document once: run() moves the findings out, so a Checker is not run again. The
// document and the facts are held by reference and must outlive it. A null catalogue is allowed
// and means that LV2 plugins other than this one have unknown ports and are not reported as
// missing.
class Checker {
public:
    Checker(const config::Document& doc, Lv2Catalogue* catalogue, const pipewire::Facts& facts,
            const CheckOptions& options)
        : doc_(doc), catalogue_(catalogue), facts_(facts), options_(options) {}

    std::vector<Diagnostic> run() {
        // After a syntax error the tree may be incomplete, and checking it would add messages
        // about parts that are merely unread. The syntax error is therefore the single finding.
        if (doc_.error) {
            error(doc_.error->line, "syntax error: " + doc_.error->message);
            return finish();
        }
        findOtherContent(
            doc_, options_.allowOther ? OtherContentUse::Allowed : OtherContentUse::Refused, out_);
        findReadingDifferences(doc_, out_);
        const Value* modules = doc_.root.find("context.modules");
        if (modules && !modules->isArray()) {
            error(modules->keyLine, "context.modules must be an array: context.modules = [ { "
                                    "name = libpipewire-module-filter-chain args = { ... } } ]");
            return finish();
        }
        if (modules) {
            for (const Value& entry : modules->children) {
                checkModuleEntry(entry);
            }
        }
        const std::vector<FilterChain> chains = findFilterChains(doc_);
        if (chains.empty()) {
            error(modules ? modules->line : 1,
                  "no libpipewire-module-filter-chain in context.modules: this is not a "
                  "filter-chain set-up (xolr4 new LAYOUT writes one)");
        }
        // Chains are checked one after another with the same Checker. checkChain resets the rate,
        // the ports and the current chain for each, while the findings and the plugin URIs already
        // reported carry over.
        for (const FilterChain& fc : chains) {
            checkChain(fc);
        }
        return finish();
    }

private:
    void error(int line, std::string message) {
        out_.push_back({Severity::Error, line, std::move(message)});
    }
    void warn(int line, std::string message) {
        out_.push_back({Severity::Warning, line, std::move(message)});
    }
    void safety(int line, std::string message) {
        out_.push_back({Severity::Safety, line, std::move(message)});
    }

    // The sort is stable so that several findings on one line keep the order in which the checks
    // made them. out_ is moved from, so this must be the last step of a run.
    std::vector<Diagnostic> finish() {
        std::stable_sort(out_.begin(), out_.end(),
                         [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
        return std::move(out_);
    }

    // Where a later release reads the name: "; PipeWire reads it from
    // 0.3.81 on", else "".
    template <typename Table>
    std::string laterRelease(const Table& table, std::string_view name) const {
        // A name gives text here only when the facts' version is older than the entry's. A name
        // this release already reads, or one in no table, gives "", and the caller goes on to look
        // for a misspelling.
        for (const auto& entry : table) {
            if (entry.name == name && facts_.version < entry.since) {
                return "; PipeWire reads it from " + entry.since.text() + " on";
            }
        }
        return "";
    }

    // Reports the members of an object that PipeWire would pass over. `known` holds what the
    // release at hand reads, `later` optionally the names with the release each came in, and
    // `extra` is added only when the known names are listed. A key gets at most one message here.
    template <typename Names>
    void unknownKeys(const Value& object, const Names& known, const std::string& what,
                     const std::string& extra = "",
                     const std::vector<pipewire::Known>& later = {}) {
        for (const Value& member : object.children) {
            if (contains(known, member.key)) {
                continue;
            }
            // The later releases are asked before closest(): a key that a newer PipeWire reads is
            // spelled correctly, and a guess would tell the user to replace it with a different
            // key.
            const std::string since = laterRelease(later, member.key);
            if (!since.empty()) {
                error(member.keyLine, "'" + member.key + "' is not " + what + " " + facts_.name() +
                                          " reads, so it would be ignored" + since);
                continue;
            }
            const std::string guess = closest(member.key, known);
            error(member.keyLine, "'" + member.key + "' is not " + what +
                                      " PipeWire reads, so it would be "
                                      "ignored: " +
                                      (guess.empty() ? "the known ones are " + listed(known) + extra
                                                     : "write '" + guess + "'"));
        }
    }

    void checkModuleEntry(const Value& entry) {
        if (!entry.isObject()) {
            error(entry.line, "a module is an object: { name = libpipewire-module-... args = { "
                              "... } }");
            return;
        }
        // Unknown keys are reported whatever the module's name is; only the nofail check further
        // down is reserved for filter-chains.
        unknownKeys(entry, pipewire::kModuleEntryKeys, "a module entry key");
        const Value* name = entry.find("name");
        if (!name) {
            error(entry.line, "this module has no name, so PipeWire loads nothing: write name = "
                              "libpipewire-module-filter-chain");
        } else if (name->isScalar() && name->text != pipewire::kFilterChainModule &&
                   editDistance(name->text, pipewire::kFilterChainModule) <= 3) {
            error(name->line, "no module '" + name->text + "': write " +
                                  std::string(pipewire::kFilterChainModule));
        } else if (name->isScalar() && name->text == pipewire::kFilterChainModule) {
            checkNofail(entry, *name);
        }
    }

    // Without nofail, a filter-chain that cannot load (its plugin removed,
    // LV2_PATH changed) stops the whole PipeWire daemon at start.
    void checkNofail(const Value& entry, const Value& name) {
        if (loadsWithNofail(entry)) {
            return;
        }
        const Value* flags = entry.find("flags");
        // flags may be an array or a single word. Both are brought into one list of pointers into
        // the document, so the misspelling test below is written once. Any other form leaves the
        // list empty and ends in the general warning.
        std::vector<const Value*> words;
        if (flags && flags->isArray()) {
            for (const Value& w : flags->children) {
                words.push_back(&w);
            }
        } else if (flags && flags->isScalar()) {
            words.push_back(flags);
        }
        for (const Value* w : words) {
            // A word within two edits of nofail, such as "nofial", is reported by name. The other
            // known flag is left out first, so that it is not called unknown. Returning here keeps
            // the general warning from repeating the same problem on the same entry.
            if (w->isScalar() && w->text != pipewire::kIfExistsFlag &&
                editDistance(w->text, pipewire::kNofailFlag) <= kMaxSuggestionEdits) {
                warn(w->line, "'" + w->text +
                                  "' is no module flag PipeWire knows, so this "
                                  "filter-chain is mandatory: write nofail");
                return;
            }
        }
        warn(flags ? flags->line : name.line,
             "this filter-chain is loaded without flags = [ nofail ]: should its plugin go "
             "missing (package removed, LV2_PATH changed), PipeWire stops at start with "
             "\"could not load mandatory module\" and every sound of the desktop with it; write "
             "flags = [ nofail ] in this module entry, beside its name");
    }

    // -- ports --------------------------------------------------------------

    NodePorts portsOf(const GraphNode& n) {
        // Builds the port list from the facts for a builtin, from the constants for this plugin,
        // and from the catalogue for other LV2 plugins. Any other type, and any plugin not found,
        // comes back with known false. rate_ must already be that of the chain, because some
        // builtin ranges are scaled by it.
        NodePorts p;
        if (n.type == "builtin") {
            const pipewire::BuiltinPlugin* b = facts_.findBuiltin(n.label);
            if (!b) {
                return p;
            }
            p.known = true;
            p.mixer = n.label == "mixer";
            for (const std::string_view in : b->inputs) {
                if (!in.empty()) {
                    p.inputs.emplace_back(in);
                }
            }
            for (const std::string_view out : b->outputs) {
                if (!out.empty()) {
                    p.outputs.emplace_back(out);
                }
            }
            for (const pipewire::BuiltinControl& c : facts_.controlsOf(*b)) {
                // Some ranges are given as fractions of the sample rate. A maximum of 0.5, for
                // instance, becomes 24000 at a rate of 48000, which is then comparable with the Hz
                // value in the file.
                const double scale = c.perRate ? rate_ : 1.0;
                if (c.minimum == c.maximum) {
                    // No range declared: unchecked, unless this release
                    // clamps to the 0 to 0 that stands for none.
                    p.controls.push_back({std::string(c.name), facts_.clampsControls ? 0.0 : NAN,
                                          facts_.clampsControls ? 0.0 : NAN, false, true});
                    continue;
                }
                p.controls.push_back(
                    {std::string(c.name), c.minimum * scale, c.maximum * scale, false});
            }
            return p;
        }
        if (n.type != "lv2") {
            return p;
        }
        // Checked before the catalogue, so a set-up can be checked in full against this plugin's
        // ports where the plugin is not installed or no catalogue was given.
        if (n.plugin == kPluginUri) {
            p.known = true;
            p.thisPlugin = true;
            p.inputs = {std::string(kInputPort)};
            p.outputs = {std::string(kLowPort), std::string(kHighPort)};
            for (const ControlFact& c : kControls) {
                // A control without a unit is taken for a switch, so values other than 0 and 1 get
                // a warning. A new control in kControls that has no unit but takes values in
                // between would need another way to be told apart here.
                p.controls.push_back({std::string(c.symbol), static_cast<double>(c.minimum),
                                      static_cast<double>(c.maximum), c.unit.empty()});
            }
            return p;
        }
        if (catalogue_) {
            // When the catalogue lacks the plugin, known stays false. checkPluginFound reports the
            // plugin itself, and no port or control of it is then called wrong as a consequence.
            const auto found = catalogue_->find(n.plugin);
            if (found) {
                p.known = true;
                for (const Lv2Port& in : found->audioInputs) {
                    p.inputs.push_back(in.symbol);
                }
                for (const Lv2Port& out : found->audioOutputs) {
                    p.outputs.push_back(out.symbol);
                }
                for (const Lv2Port& c : found->controlInputs) {
                    p.controls.push_back({c.symbol, static_cast<double>(c.minimum),
                                          static_cast<double>(c.maximum), false});
                }
            }
        }
        return p;
    }

    static bool portIndex(const std::vector<std::string>& ports, const std::string& name,
                          std::size_t& index) {
        // Names are tried before numbers, so a port whose symbol happens to be a number is found
        // by that symbol. The index is written only on success.
        for (std::size_t i = 0; i < ports.size(); ++i) {
            if (ports[i] == name) {
                index = i;
                return true;
            }
        }
        // PipeWire also takes a port's number, as spa_atou32 reads it: the
        // whole text in C's base 0 ("1", "0x1", "+1"), in 32 bits.
        if (name.empty()) {
            // strtoull would read nothing from an empty text, leave end on its terminating zero
            // and return 0, and the test below would take that for port 0.
            return false;
        }
        // strtoull sets errno on failure but does not clear it on success, so an old value would
        // make a good number fail. Base 0 makes "010" port 8. "-1" wraps to the largest unsigned
        // value and falls to the 32-bit limit, and text after the digits leaves *end non-zero.
        errno = 0;
        char* end = nullptr;
        const unsigned long long n = std::strtoull(name.c_str(), &end, 0);
        if (errno != 0 || *end != '\0' || n > UINT32_MAX || n >= ports.size()) {
            return false;
        }
        index = static_cast<std::size_t>(n);
        return true;
    }

    // A port reference as PipeWire resolves it: "node:port", or a port of
    // the default node (the first for inputs, the last for outputs) when
    // the part before ':' names no node. False with a message when it
    // names nothing; true with ref unset when the node's ports are unknown.
    bool resolve(const FilterChain& fc, const std::string& ref, bool output,
                 std::size_t defaultNode, std::optional<PortRef>& found, std::string& why) {
        found.reset();
        std::size_t node = defaultNode;
        std::string port = ref;
        const std::size_t colon = ref.find(':');
        bool namedNode = false;
        // A reference without a colon keeps the default node and is a port name as a whole. With
        // one, the text before the first colon is compared with the node names, and the first node
        // of that name is taken, in line with the error checkChain gives for a second one.
        if (colon != std::string::npos) {
            for (std::size_t i = 0; i < fc.nodes.size(); ++i) {
                if (fc.nodes[i].name == ref.substr(0, colon)) {
                    node = i;
                    port = ref.substr(colon + 1);
                    namedNode = true;
                    break;
                }
            }
            // A reference with a colon has to name a node here; the default node serves those
            // without one. The suggestion keeps the rest of the reference, colon included: with a
            // node "xo", "x0:low" gives "write 'xo:low'".
            if (!namedNode) {
                std::vector<std::string> names;
                for (const GraphNode& n : fc.nodes) {
                    names.push_back(n.name);
                }
                const std::string guess = closest(ref.substr(0, colon), names);
                why = "no node named '" + ref.substr(0, colon) + "' in the graph: " +
                      (guess.empty() ? "its nodes are " + listed(names)
                                     : "write '" + guess + ref.substr(colon) + "'");
                return false;
            }
        }
        const NodePorts& p = ports_[node];
        // Success without a port. Callers test the optional before counting a use, so a node with
        // unknown ports causes neither errors nor false clashes.
        if (!p.known) {
            return true;
        }
        const std::vector<std::string>& list = output ? p.outputs : p.inputs;
        std::size_t index = 0;
        if (!portIndex(list, port, index)) {
            const std::vector<std::string>& other = output ? p.inputs : p.outputs;
            std::size_t ignored = 0;
            const std::string nodeName = fc.nodes[node].name;
            // The other direction is tried before a spelling guess: a correctly spelled input used
            // as an output is a matter of direction, and a guess among the outputs would mislead.
            if (portIndex(other, port, ignored)) {
                why = "'" + port + "' of '" + nodeName + "' is an " +
                      (output ? "input" : "output") + ", not an " + (output ? "output" : "input") +
                      ": its " + (output ? "outputs" : "inputs") + " are " + listed(list);
            } else {
                const std::string guess = closest(port, list);
                why = "'" + nodeName + "' has no " + (output ? "output" : "input") + " '" + port +
                      "': " +
                      (guess.empty() ? "its " + std::string(output ? "outputs" : "inputs") +
                                           " are " + listed(list)
                                     : "write '" + nodeName + ":" + guess + "'");
            }
            return false;
        }
        found = PortRef{node, index};
        return true;
    }

    // -- the graph ----------------------------------------------------------

    void checkNode(const FilterChain& fc, std::size_t index) {
        // Checks the node's own fields first and its controls last. `index` is its place in the
        // chain, which also selects its entry in ports_, so the ports of the chain must have been
        // gathered before this runs.
        const GraphNode& n = fc.nodes[index];
        const Value& v = *n.value;
        unknownKeys(v, pipewire::kNodeKeys, "a node field");
        const Value* type = v.find("type");
        if (!type) {
            error(v.line, "this node has no type: write type = lv2 (or builtin, ladspa)");
        } else if (!contains(facts_.nodeTypes, n.type)) {
            // As in unknownKeys, a type that a later release has is reported with that release,
            // and only otherwise is a replacement suggested.
            const std::string since = laterRelease(pipewire::kNodeTypes, n.type);
            const std::string guess = closest(n.type, facts_.nodeTypes);
            error(type->line,
                  "no node type '" + n.type + "' in " + facts_.name() +
                      (since.empty()
                           ? ": write " + (guess.empty() ? "lv2, builtin or ladspa" : guess)
                           : since));
        }
        if (!v.find("name")) {
            // A warning, not an error, because a node without a name can still be reached as the
            // default node of a reference that has no colon.
            warn(v.line, "this node has no name, so no link, input, output or control can name "
                         "it: write name = NAME");
        }
        if (n.type == "lv2") {
            const Value* plugin = v.find("plugin");
            if (!plugin) {
                error(v.line, "this LV2 node has no plugin: write plugin = \"" +
                                  std::string(kPluginUri) + "\"");
            } else {
                checkPluginFound(n, *plugin);
            }
        } else if (n.type == "builtin") {
            const Value* label = v.find("label");
            std::vector<std::string_view> labels;
            for (const pipewire::BuiltinPlugin* b : facts_.builtins) {
                labels.push_back(b->label);
            }
            if (!label) {
                error(v.line, "this builtin node has no label: write label = mixer (or " +
                                  listed(labels) + ")");
            } else if (!facts_.findBuiltin(n.label)) {
                std::string since;
                // facts_.builtins holds what this release offers, while kBuiltins is searched for
                // those with a later version. Looking in both separates a builtin that is too new
                // from a misspelled one.
                for (const pipewire::BuiltinPlugin& b : pipewire::kBuiltins) {
                    if (b.label == n.label && facts_.version < b.since) {
                        since = "; PipeWire has it from " + b.since.text() + " on";
                    }
                }
                const std::string guess = closest(n.label, labels);
                error(label->line,
                      "no builtin '" + n.label + "' in " + facts_.name() +
                          (since.empty()
                               ? ": write " + (guess.empty() ? "one of " + listed(labels) : guess)
                               : since));
            }
        }
        const Value* control = v.find("control");
        if (control && !control->isObject()) {
            error(control->keyLine, "control must be an object: control = { \"cutoff\" = 2000.0 }");
        }
        // The two passes answer different questions: the first whether each key and value is
        // usable, the second whether two different keys set the same port.
        if (n.control) {
            checkControls(n, ports_[index]);
            checkControlsNameOnePortOnce(n, ports_[index]);
        }
    }

    void checkPluginFound(const GraphNode& n, const Value& plugin) {
        // Without a catalogue nothing can be said about what is installed. reportedUris_ lasts for
        // the whole document, so a plugin used by several nodes, even in different chains, is
        // reported once, at its first use.
        if (!catalogue_ || reportedUris_.count(n.plugin)) {
            return;
        }
        if (catalogue_->find(n.plugin)) {
            return;
        }
        reportedUris_.insert(n.plugin);
        std::string advice;
        // The exact URI is tested first, since it has distance 0 and would otherwise be told to
        // write what is already there. URIs get a limit of 4 edits, wider than the 2 used for
        // keys.
        if (n.plugin == kPluginUri) {
            advice = "install the plugin (./scripts/install.sh, or the xolr4-lv2 package) where "
                     "the loader looks";
        } else if (editDistance(n.plugin, kPluginUri) <= 4) {
            advice = "write plugin = \"" + std::string(kPluginUri) + "\"";
        } else {
            advice = "install the plugin that declares it, or correct the URI (lv2ls lists the "
                     "installed ones)";
        }
        error(plugin.line, "no LV2 plugin <" + n.plugin + "> where PipeWire's LV2 loader looks (" +
                               Lv2Catalogue::searchPath() + "): " + advice);
    }

    // PipeWire finds a control by its symbol or by its number ("0" is the
    // first control), and sets it from each key that names it: two keys for
    // one port leave the last in force, which is not the one save rewrites.
    // (The same key twice is said where every duplicate is.)
    void checkControlsNameOnePortOnce(const GraphNode& n, const NodePorts& p) {
        if (!p.known) {
            return;
        }
        std::vector<std::string> names;
        for (const ControlRange& c : p.controls) {
            names.push_back(c.name);
        }
        // The first pass leaves for each port the last member that names it, and the second
        // reports the members before it. With "cutoff" as the first control, the keys "cutoff" and
        // then "0" both give index 0; last[0] is "0", so the error goes to "cutoff" and points at
        // the line of "0".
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
            // Two members with the same key text are skipped, as duplicates are reported
            // elsewhere. Comparing addresses first keeps the last member from being reported
            // against itself.
            if (kept != &member && kept->key != member.key) {
                error(member.keyLine, "\"" + member.key + "\" and \"" + kept->key + "\" (line " +
                                          std::to_string(kept->keyLine) + ") are both '" +
                                          names[index] + "': PipeWire uses the last, \"" +
                                          kept->key + "\"; write each control once, by its name");
            }
        }
    }

    // PipeWire reads a control key "NODE:SYMBOL" as the control of that
    // node when the node comes earlier in the graph (a node is looked up
    // among those already made), and sets it after that node's own block:
    // the value is in force there, where save, status and set never look.
    // A later node, or the node's own name, is no node yet: ignored.
    bool controlOfNamedNode(const GraphNode& n, const Value& member) {
        const std::size_t colon = member.key.find(':');
        // chain_ is needed because the caller passes only the node, while the answer depends on
        // the nodes before it.
        if (colon == std::string::npos || chain_ == nullptr) {
            return false;
        }
        const std::string node = member.key.substr(0, colon);
        const std::string symbol = member.key.substr(colon + 1);
        for (const GraphNode& earlier : chain_->nodes) {
            // The walk ends at the node itself, recognised by address, which gives the "earlier
            // nodes only" rule. n must therefore be an element of chain_->nodes; a copy would not
            // be recognised, and later nodes would be searched too.
            if (&earlier == &n) {
                return false;
            }
            if (earlier.name == node) {
                error(member.keyLine,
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

    // Takes each written control through a series of tests: known by symbol, by number or as
    // another node's control, then a number, then in range, then a proper switch value. A test
    // that reports something goes on to the next control, so each gets at most one message from
    // the loop. The LR2 test after it looks at two controls together.
    void checkControls(const GraphNode& n, const NodePorts& p) {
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
            // The number form is tried only when no symbol matched. names is built in the order of
            // p.controls, so the index found in one is valid in the other.
            if (!range && p.known && portIndex(names, member.key, index)) {
                range = &p.controls[index];
            }
            if (!range && p.known && controlOfNamedNode(n, member)) {
                continue;
            }
            if (!range && p.known) {
                const std::string guess = closest(member.key, names);
                error(member.keyLine, "'" + n.name + "' has no control '" + member.key +
                                          "', so PipeWire ignores it: " +
                                          (guess.empty() ? "its controls are " + listed(names)
                                                         : "write \"" + guess + "\""));
                continue;
            }
            // This test also applies to nodes whose ports are unknown, because a control must be a
            // number whatever the plugin. The range test after it needs a known control, so those
            // nodes stop there.
            if (!member.isNumber()) {
                std::string advice =
                    "write a plain number, e.g. \"" + member.key + "\" = " +
                    (range && std::isfinite(range->minimum) ? config::formatNumber(range->minimum)
                                                            : std::string("1.0"));
                if (member.isString()) {
                    advice = "write it without quotes";
                }
                // The value is quoted from the document's own text by offset and length, so the
                // message shows it as the user wrote it, quotes included.
                error(member.line, "\"" + member.key +
                                       "\" = " + doc_.text.substr(member.offset, member.length) +
                                       " is not a number, so PipeWire ignores it: " + advice);
                continue;
            }
            if (!range) {
                continue;
            }
            const double v = member.number;
            // Each bound is tested on its own, so a control with just one known bound is still
            // checked against that one. The bounds themselves are allowed values.
            if ((std::isfinite(range->minimum) && v < range->minimum) ||
                (std::isfinite(range->maximum) && v > range->maximum)) {
                const double clamped = std::clamp(v, range->minimum, range->maximum);
                const std::string outside = "\"" + member.key + "\" = " + num(v) + " is outside " +
                                            num(range->minimum) + " to " + num(range->maximum);
                // A builtin port without a declared range has 0 to 0 here when the release clamps,
                // so any value but 0 ends up in this warning. When the release does not clamp,
                // portsOf gave it NAN bounds and this point is not reached.
                if (range->undeclared) {
                    warn(member.line, "'" + n.name + "' declares no range for \"" + member.key +
                                          "\", and " + facts_.name() +
                                          " clamps every value of it to 0 (\"" + member.key +
                                          "\" = " + num(v) + " acts as 0)");
                } else if (facts_.clampsControls) {
                    // Runs, but not at the value written.
                    warn(member.line, outside + ", and " + facts_.name() + " clamps it to " +
                                          num(clamped) + ": write " +
                                          config::formatNumber(clamped) + " or a value in between");
                } else {
                    // The same out-of-range value is an error here and a warning above. Without
                    // clamping the plugin receives the number as written, while with clamping the
                    // set-up runs at the nearest bound. With a range of 20 to 20000, a value of 5
                    // leads to the advice to write 20 in both cases.
                    error(member.line,
                          outside + ", and " + facts_.name() + " passes it on unclamped: write " +
                              config::formatNumber(clamped) + " or a value in between");
                }
                continue;
            }
            // Values between 0 and 1 work but hide what they do: 0.5 acts as 0, since on means
            // above the threshold, and 0.7 acts as 1. The advice gives the value that keeps the
            // present behaviour.
            if (range->isSwitch && v != 0.0 && v != 1.0) {
                warn(member.line, "\"" + member.key + "\" is a switch: " + num(v) + " acts as " +
                                      (v > kSwitchThreshold ? "1" : "0") + "; write " +
                                      (v > kSwitchThreshold ? "1.0" : "0.0"));
            }
        }
        if (p.thisPlugin) {
            const Value* slope = n.controlValue("slope");
            const Value* invert = n.controlValue("invertHigh");
            // Both controls must be written as numbers for this warning. A slope that is absent is
            // not judged, and a slope of exactly 0.5 counts as LR2, as the switch rule has it.
            const bool lr2 = slope && slope->isNumber() && slope->number <= kSwitchThreshold;
            if (lr2 && invert && invert->isNumber() && invert->number > kSwitchThreshold) {
                warn(
                    invert->line,
                    "'" + n.name +
                        "' is LR2 (slope 0) with invertHigh 1: the LR2 high band "
                        "already carries the inversion LR2 needs, so this inverts it twice and "
                        "digs a notch at the cutoff; write \"invertHigh\" = 0.0 unless the tweeter "
                        "itself is wired reversed");
            }
        }
    }

    // The mixer sums the inputs that are fed and whose gain is not 0; before
    // 1.4, when that leaves one, it copies it and ignores its gain.
    void checkMixerGains(const GraphNode& n, const NodePorts& p,
                         const std::vector<std::size_t>& fed) {
        if (!p.mixer || !facts_.mixerCopiesSingleInput) {
            return;
        }
        std::vector<std::size_t> summed;
        for (const std::size_t port : fed) {
            // Ports count from 0 and gain names from 1, so port 0 has "Gain 1". A gain that is not
            // written counts as 1.0. With ports 0 and 1 fed, "Gain 1" = 0.5 and "Gain 2" = 0, just
            // port 0 remains, and its 0.5 would be ignored.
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
        warn(
            n.value->line,
            "the mixer '" + n.name + "' sums a single input, and " + facts_.name() +
                " copies a mixer's "
                "only input and ignores its gain (\"" +
                gainName + "\" = " + num(gain) +
                "); give it a second input from a mixer with no inputs (silence), as xolr4 new 2.1 "
                "writes");
    }

    // The value in force for a control: the written one when it is a number, else the fallback. A
    // written value that is no number is one PipeWire ignores, as checkControls reports, so the
    // fallback applies to it too.
    double controlNumber(const GraphNode& n, std::string_view symbol, double fallback) {
        const Value* v = n.controlValue(symbol);
        return v && v->isNumber() ? v->number : fallback;
    }

    void checkChain(const FilterChain& fc) {
        // Set before anything else because controlOfNamedNode reads it. From here the checks go
        // from the outside in: args, graph and nodes must have the right form before their
        // contents are looked at, and each failure there returns, since nothing further in could
        // be read.
        chain_ = &fc;
        const Value& module = *fc.module;
        const Value* args = module.find("args");
        if (!args) {
            error(module.line, "the filter-chain has no args, so it has no graph: xolr4 new "
                               "LAYOUT writes a whole set-up");
            return;
        }
        if (!fc.args) {
            // PipeWire reads the string as the object it holds, but nothing
            // in it can be checked, and save, status and set find none of it.
            error(args->line, "args written as a string: PipeWire reads what it holds, but "
                              "check cannot see into it, nor can save, status or set; write "
                              "args = { ... }");
            return;
        }
        // The release's own list decides what is known. The full table goes in beside it so that
        // an argument of a later release can be named as such.
        unknownKeys(*fc.args, facts_.filterChainArgs, "a filter-chain argument",
                    " (stream properties go in capture.props or playback.props)",
                    {pipewire::kFilterChainArgs.begin(), pipewire::kFilterChainArgs.end()});
        const Value* graph = fc.args->find("filter.graph");
        if (!graph) {
            error(fc.args->line, "no filter.graph in args: the module would fail to load");
            return;
        }
        if (!fc.graph) {
            error(graph->keyLine, "filter.graph must be an object: filter.graph = { nodes = [ "
                                  "... ] }");
            return;
        }
        unknownKeys(*fc.graph, facts_.graphKeys, "a filter.graph key", "",
                    {pipewire::kGraphKeys.begin(), pipewire::kGraphKeys.end()});
        const Value* nodes = fc.graph->find("nodes");
        if (!nodes || !nodes->isArray()) {
            error(nodes ? nodes->keyLine : fc.graph->line,
                  "filter.graph needs a nodes array: nodes = [ { type = lv2 ... } ]");
            return;
        }
        for (const Value& n : nodes->children) {
            if (!n.isObject()) {
                error(n.line, "a node is an object: { type = lv2 name = xo plugin = \"...\" }");
            }
        }
        // Returning here also protects what follows: the index of the last node is size() - 1,
        // which would wrap around for an empty list.
        if (fc.nodes.empty()) {
            error(nodes->line, "the graph has no nodes");
            return;
        }

        // The rate is set anew for each chain, so that one chain's rate does not scale the ranges
        // of the next. The args are asked before capture.props, and the first positive number
        // wins; a zero or a text is passed over and leaves the default.
        rate_ = pipewire::kDefaultRate;
        for (const Value* props : {fc.args, fc.capture}) {
            const Value* rate = props ? props->find("audio.rate") : nullptr;
            if (rate && rate->isNumber() && rate->number > 0.0) {
                rate_ = rate->number;
                break;
            }
        }
        // ports_ runs parallel to fc.nodes and is filled completely before the first reference is
        // resolved, because a link may name a node that comes later in the list. rate_ has to be
        // settled by now, as portsOf scales ranges by it.
        ports_.clear();
        for (const GraphNode& n : fc.nodes) {
            ports_.push_back(portsOf(n));
        }
        std::map<std::string, int> firstLine;
        for (std::size_t i = 0; i < fc.nodes.size(); ++i) {
            checkNode(fc, i);
            const GraphNode& n = fc.nodes[i];
            if (n.name.empty()) {
                continue;
            }
            // emplace leaves an existing entry alone, so firstLine keeps the line of the first
            // node of a name, and a third node is also reported against the first. Unnamed nodes
            // are skipped above, as they do not clash.
            const auto [it, fresh] = firstLine.emplace(n.name, n.value->line);
            if (!fresh) {
                const Value* name = n.value->find("name");
                error(name ? name->line : n.value->line,
                      "a second node named '" + n.name + "' (the first is on line " +
                          std::to_string(it->second) +
                          "): PipeWire links and sets controls on the first only; give each "
                          "node a name of its own");
            }
        }

        // Links, inputs and outputs: every port must exist, and an input
        // takes one source.
        std::map<std::pair<std::size_t, std::size_t>, int> inputUse;
        // Uses are counted by node and port index, not by the text of the reference, so a port
        // named once by symbol and once by number is still seen as the same port.
        std::map<std::pair<std::size_t, std::size_t>, int> outputUse;
        // Per mixer, the inputs that are fed (port indices).
        std::vector<std::vector<std::size_t>> mixerInputs(fc.nodes.size());
        const std::size_t first = 0;
        const std::size_t last = fc.nodes.size() - 1;
        const Value* links = fc.graph->find("links");
        if (links && !links->isArray()) {
            error(links->keyLine, "links must be an array: links = [ { output = \"a:low\" input "
                                  "= \"b:in\" } ]");
        } else if (links) {
            for (const Value& link : links->children) {
                if (!link.isObject()) {
                    error(link.line,
                          "a link is an object: { output = \"a:low\" input = \"b:in\" }");
                    continue;
                }
                unknownKeys(link, pipewire::kLinkKeys, "a link field");
                const Value* from = link.find("output");
                const Value* to = link.find("input");
                if (!from || !to) {
                    error(link.line,
                          std::string("this link has no ") + (from ? "input" : "output") +
                              ": write { output = \"NODE:PORT\" input = \"NODE:PORT\" }");
                    continue;
                }
                // The two ends are resolved independently, so one link can give an error for each.
                // Without a node name, a link's output is looked for on the first node and its
                // input on the last; for the graph's own inputs and outputs the defaults are the
                // other way round.
                std::optional<PortRef> a;
                std::optional<PortRef> b;
                std::string why;
                if (!resolve(fc, from->text, true, first, a, why)) {
                    error(from->line, "link output \"" + from->text + "\": " + why);
                }
                if (!resolve(fc, to->text, false, last, b, why)) {
                    error(to->line, "link input \"" + to->text + "\": " + why);
                }
                if (b) {
                    if (++inputUse[{b->node, b->port}] > 1) {
                        error(to->line, "\"" + to->text +
                                            "\" already has a link: an input takes "
                                            "one; sum two outputs with a builtin mixer");
                    }
                    // Remembered for checkMixerGains, which needs the fed inputs from both the
                    // links and the graph's inputs. A port fed twice is entered twice, but that
                    // has been reported as an error just above.
                    if (ports_[b->node].mixer) {
                        mixerInputs[b->node].push_back(b->port);
                    }
                }
                if (a) {
                    // Several links from one output are not an error, so here the use is just
                    // recorded. It matters below, where a graph output may not be a port that is
                    // already linked.
                    ++outputUse[{a->node, a->port}];
                }
            }
        }

        std::size_t nInputs = 0;
        std::size_t nOutputs = 0;
        // Turns false when a channel count would have to come from a node with unknown ports. The
        // checks that compare counts are then left out, as a count of 0 would mean "not known"
        // there and not "none".
        bool countsKnown = true;
        const Value* inputs = fc.graph->find("inputs");
        if (inputs && inputs->isArray()) {
            // The count includes "null" entries, since such an entry still takes up a place in the
            // list, although it names no port and is skipped by the loop.
            nInputs = inputs->children.size();
            for (const Value& in : inputs->children) {
                if (in.text == "null") {
                    continue;
                }
                std::optional<PortRef> r;
                std::string why;
                if (!resolve(fc, in.text, false, first, r, why)) {
                    error(in.line, "graph input \"" + in.text + "\": " + why);
                } else if (r) {
                    // inputUse already holds the links, so this catches a port that is both linked
                    // and a graph input, as well as one listed twice.
                    if (++inputUse[{r->node, r->port}] > 1) {
                        error(in.line, "graph input \"" + in.text +
                                           "\" is already fed (by a link "
                                           "or an earlier input): name each input port once");
                    }
                    if (ports_[r->node].mixer) {
                        mixerInputs[r->node].push_back(r->port);
                    }
                }
            }
        } else if (inputs) {
            error(inputs->keyLine, "inputs must be an array: inputs = [ \"xo:in\" ]");
        } else if (ports_[first].known) {
            // Without a list, the graph's inputs are those of the first node, and further down its
            // outputs are those of the last node, which is why only their number is needed here.
            nInputs = ports_[first].inputs.size();
        } else {
            countsKnown = false;
        }
        const Value* outputs = fc.graph->find("outputs");
        if (outputs && outputs->isArray()) {
            nOutputs = outputs->children.size();
            for (const Value& out : outputs->children) {
                if (out.text == "null") {
                    continue;
                }
                std::optional<PortRef> r;
                std::string why;
                if (!resolve(fc, out.text, true, last, r, why)) {
                    error(out.line, "graph output \"" + out.text + "\": " + why);
                } else if (r) {
                    // Links and earlier outputs are both in outputUse by now, which is why the
                    // links had to be read first. The use is counted after the test, so an output
                    // does not clash with itself.
                    if (outputUse.count({r->node, r->port})) {
                        error(out.line,
                              "graph output \"" + out.text +
                                  "\" is also linked or "
                                  "named before: PipeWire refuses it; feed a builtin copy "
                                  "to use a band twice");
                    }
                    ++outputUse[{r->node, r->port}];
                }
            }
        } else if (outputs) {
            error(outputs->keyLine,
                  "outputs must be an array: outputs = [ \"xo:low\" \"xo:high\" ]");
        } else if (ports_[last].known) {
            nOutputs = ports_[last].outputs.size();
        } else {
            countsKnown = false;
        }

        // Runs after links and graph inputs have both been read, because a mixer may be fed by
        // either. Judged earlier, a mixer with two sources could look like one with a single
        // input.
        for (std::size_t i = 0; i < fc.nodes.size(); ++i) {
            checkMixerGains(fc.nodes[i], ports_[i], mixerInputs[i]);
        }

        // Both streams are checked even when the graph's counts are unknown, since names and
        // positions can be judged without them. The counts are compared only when all four are
        // above 0; checkCopies divides by the first two.
        const int captureChannels = checkStream(fc, fc.capture, "capture.props", nInputs);
        const int playbackChannels = checkStream(fc, fc.playback, "playback.props", nOutputs);
        if (countsKnown && nInputs > 0 && nOutputs > 0 && captureChannels > 0 &&
            playbackChannels > 0) {
            checkCopies(fc, nInputs, nOutputs, static_cast<std::size_t>(captureChannels),
                        static_cast<std::size_t>(playbackChannels));
        }
        if (countsKnown && (nInputs == 0 || nOutputs == 0)) {
            error(fc.graph->line, std::string("the graph has no ") +
                                      (nInputs == 0 ? "inputs" : "outputs") +
                                      ": PipeWire refuses to load it");
        }

        // Reported as Safety, a severity of its own, because the set-up loads and plays.
        // checkDocument prints it as a safety warning and counts it among the warnings, so it does
        // not change the exit status.
        if (fc.playback && !namesTarget(*fc.playback)) {
            safety(fc.playback->keyLine,
                   "no target.object: xolr4 cannot know which DAC feeds your drivers, so "
                   "`xolr4 install` cannot keep other sound off it (a player on the DAC puts "
                   "full range on the tweeters), and the set-up plays into whatever the "
                   "default sink is, which may drop or remix the bands; name the DAC: "
                   "target.object = \"alsa_output....\" in playback.props (pw-cli ls Node "
                   "lists the names), or give `xolr4 install --target NODE`");
        }
        if (!fc.playback) {
            warn(fc.args->line, "no playback.props: the output stream gets PipeWire's defaults; "
                                "write playback.props = { node.name = ... audio.position = [ "
                                "... ] }");
        }
        checkNamesAreWords(fc);
        if (fc.capture && fc.name.empty()) {
            warn(fc.capture->keyLine,
                 "capture.props has no node.name, so PipeWire names the sink anew at each "
                 "start: write node.name = \"my_speakers\"");
        }
        // The test for an empty name keeps two unnamed streams from counting as alike. The error
        // line reads the playback stream's node.name without a null test, and so relies on a
        // non-empty playbackName having been taken from that very key.
        if (!fc.name.empty() && fc.name == fc.playbackName) {
            error(fc.playback->find("node.name")->line,
                  "the capture and playback streams are both named '" + fc.name +
                      "': give the playback one a name of its own, e.g. \"" + fc.name +
                      ".output\"");
        }
        checkRecorded(fc);
        checkAllPasses(fc);
    }

    // audio.channels as PipeWire reads it (pw_properties_get_int32): -1 with
    // an error when PipeWire would ignore it or it is out of range.
    int channelCount(const Value& channels) {
        // Returns -1 after an error, which checkStream treats as "no count given": it goes on with
        // the positions or the graph's own count, so a bad number does not also cause a message
        // about graph copies.
        const std::string range = "from 1 to " + std::to_string(pipewire::kMaxChannels);
        const std::optional<long> n = config::propertyInteger(channels);
        if (!n) {
            error(channels.line, "audio.channels must be a whole number of channels " + range +
                                     ", e.g. audio.channels = 2 (PipeWire ignores '" +
                                     channels.text + "': it reads only whole numbers)");
            return -1;
        }
        if (*n < 1 || *n > pipewire::kMaxChannels) {
            error(channels.line, "audio.channels must be a whole number of channels " + range +
                                     ", e.g. audio.channels = 2");
            return -1;
        }
        // The number is valid but not written as its plain decimal form, so a reader could take it
        // for something else. It is kept, with a warning that shows how PipeWire reads it.
        if (channels.text != std::to_string(*n)) {
            warn(channels.line, "PipeWire reads audio.channels = " + channels.text + " as " +
                                    std::to_string(*n) + ": write " + std::to_string(*n));
        }
        return static_cast<int>(*n);
    }

    // A stream's name or target written as a list or an object: PipeWire
    // keeps its text ("[ a b ]") as the name, which nothing else reads so.
    void checkNamesAreWords(const FilterChain& fc) {
        for (const Value* props : {fc.capture, fc.playback}) {
            if (!props) {
                continue;
            }
            for (const Value& m : props->children) {
                if (m.isContainer() &&
                    (m.key == "node.name" || m.key == "target.object" || m.key == "node.target")) {
                    error(m.line, m.key + " is written as a" +
                                      (m.isArray() ? " list" : "n object") +
                                      ", whose text PipeWire takes for the name: write one "
                                      "name, e.g. " +
                                      m.key + " = \"my_speakers\"");
                }
            }
        }
    }

    // Whether the playback stream names its sink; a bare null removes the
    // key, as PipeWire reads a property list.
    static bool namesTarget(const Value& playback) {
        for (const char* key : {"target.object", "node.target"}) {
            const Value* v = playback.find(key);
            if (v && !v->isNull()) {
                return true;
            }
        }
        return false;
    }

    // The channels a stream gets, as PipeWire counts them: audio.position's
    // names, else audio.channels, else those the module's args give, else
    // the graph's own count. Checks the two agree.
    int checkStream(const FilterChain& fc, const Value* props, const char* which,
                    std::size_t graphPorts) {
        // The two keys are looked up separately, so a stream can take its positions from its own
        // properties and its channel count from the args. The count that results is returned for
        // checkCopies.
        const Value* channels = props ? props->find("audio.channels") : nullptr;
        const Value* position = props ? props->find("audio.position") : nullptr;
        if (!channels && fc.args) {
            channels = fc.args->find("audio.channels");
        }
        if (!position && fc.args) {
            position = fc.args->find("audio.position");
        }
        if (props) {
            for (const Value& member : props->children) {
                // Streams may carry properties of any name, so an unknown key alone is no finding;
                // it gets a warning when it is close to a known one. Keys that begin with "xolr4."
                // are this tool's own records and are left out before the comparison.
                if (contains(kKnownStreamProperties, member.key) ||
                    member.key.rfind("xolr4.", 0) == 0) {
                    continue;
                }
                const std::string guess = closest(member.key, kKnownStreamProperties);
                if (!guess.empty() && member.key.size() >= kMinSuggestedLength) {
                    warn(member.keyLine, "'" + member.key + "' in " + which +
                                             " is no property PipeWire knows; did you mean '" +
                                             guess + "'?");
                }
            }
        }
        // A bare null removes the key from PipeWire's property list.
        if (channels && channels->isNull()) {
            // The args were consulted above only when the stream had no such key at all. A null in
            // the stream's own properties therefore hides the value in the args and does not fall
            // back to it.
            channels = nullptr;
        }
        if (position && position->isNull()) {
            position = nullptr;
        }
        int count = -1;
        if (channels) {
            count = channelCount(*channels);
        }
        if (position) {
            // As PipeWire reads it: an array, or a string or word holding
            // the names ("FL,FR").
            const std::vector<std::string> names = config::listItems(*position);
            std::set<std::string> seen;
            for (std::size_t i = 0; i < names.size(); ++i) {
                const std::string& p = names[i];
                // For an array the line is taken from the child with the same index as the name,
                // so listItems must give one name per child, in order. For a string that holds
                // several names they share the line of the string.
                const int at = position->isArray() ? position->children[i].line : position->line;
                if (!pipewire::isChannelName(p)) {
                    error(at, "'" + p +
                                  "' in audio.position is no channel PipeWire "
                                  "knows: write FL, FR, RL, RR, FC, LFE, SL, SR, MONO "
                                  "... or AUX0 to AUX63");
                } else if (!seen.insert(p).second) {
                    error(at, "'" + p +
                                  "' is named twice in audio.position: each "
                                  "channel needs a position of its own");
                }
            }
            const int named = static_cast<int>(names.size());
            // A count that is absent or was reported as wrong is not above 0 and is not compared.
            // With four names and audio.channels = 2 the error asks for two to be made consistent,
            // and four is what the later checks go by.
            if (count > 0 && named != count) {
                error(position->line, "audio.position names " + std::to_string(named) +
                                          " channels and audio.channels says " +
                                          std::to_string(count) + ": write " +
                                          std::to_string(named) +
                                          " names or audio.channels = " + std::to_string(named));
            }
            count = named; // PipeWire takes the positions' count
        }
        // Reached without a usable count when neither key gave one. graphPorts may be 0 for a
        // graph of unknown size, which the caller leaves out by its test for counts above 0.
        if (count < 0) {
            count = static_cast<int>(graphPorts); // PipeWire's default
        }
        return count;
    }

    // PipeWire runs one copy of the graph per group of channels, so both streams must hold the
    // same whole number of groups. With 1 input and 2 outputs, capture 2 and playback 4 make two
    // copies each and pass. Playback 2 gives one copy against two, and the advice becomes 2 * 2 =
    // 4 channels. nIn and nOut must not be 0.
    void checkCopies(const FilterChain& fc, std::size_t nIn, std::size_t nOut, std::size_t capture,
                     std::size_t playback) {
        const bool whole = capture % nIn == 0 && playback % nOut == 0;
        const std::size_t copies = capture / nIn;
        if (whole && copies == playback / nOut && copies > 0) {
            return;
        }
        // The error goes to the most specific line there is: the playback channel count, else its
        // positions, else playback.props, else the graph.
        const Value* at = fc.playback ? fc.playback->find("audio.channels") : nullptr;
        if (!at && fc.playback) {
            at = fc.playback->find("audio.position");
        }
        const int line = at ? at->line : (fc.playback ? fc.playback->line : fc.graph->line);
        // With fewer capture channels than graph inputs the division gives 0 copies; the advice
        // then assumes one copy, so that it does not ask for 0 channels.
        const std::size_t wantPlayback = std::max<std::size_t>(copies, 1) * nOut;
        error(line, "the capture stream has " + std::to_string(capture) +
                        " channels for the graph's " + std::to_string(nIn) +
                        (nIn == 1 ? " input" : " inputs") + " and the playback stream " +
                        std::to_string(playback) + " for its " + std::to_string(nOut) +
                        (nOut == 1 ? " output" : " outputs") +
                        ": that is no whole number of graph copies, and " + facts_.name() +
                        " fails with only \"" + std::string(facts_.channelMismatchLog) +
                        "\" in its log; write audio.channels = " + std::to_string(wantPlayback) +
                        " and " + std::to_string(wantPlayback) +
                        " audio.position names in playback.props");
    }

    // Compares what was recorded at creation with the file as it stands now, since both can be
    // edited by hand: first the form of the records, then the feeds against nodes and channels,
    // and last the tweeter floor against the cutoffs in force.
    void checkRecorded(const FilterChain& fc) {
        if (!fc.capture) {
            return;
        }
        const Value* floor = fc.capture->find(kTweeterMinKey);
        if (floor && !floor->isNumber()) {
            error(floor->line, std::string(kTweeterMinKey) + " must be a number of Hz: " +
                                   std::string(kTweeterMinKey) + " = 1500");
        }
        if (fc.feedsValue) {
            std::vector<Feed> feeds;
            std::string why;
            // On failure parseFeeds leaves the list empty, so the loop below does nothing and the
            // comparison of counts is skipped by its test for an empty list. A malformed record
            // thus gives this one message.
            if (!parseFeeds(fc.feedsValue->text, feeds, why)) {
                error(fc.feedsValue->line, std::string(kFeedsKey) + ": " + why);
            }
            for (const Feed& f : feeds) {
                for (const Feed::Source& s : f.sources) {
                    if (!fc.node(s.instance)) {
                        error(fc.feedsValue->line, std::string(kFeedsKey) + " names '" +
                                                       s.instance + "' for " + f.position +
                                                       ", and the graph has no node of that "
                                                       "name: write the instance that feeds " +
                                                       f.driver);
                    }
                }
            }
            const Value* position = fc.playback ? fc.playback->find("audio.position") : nullptr;
            if (position && position->isArray() && !feeds.empty() &&
                feeds.size() != position->children.size()) {
                error(fc.feedsValue->line, std::string(kFeedsKey) + " has " +
                                               std::to_string(feeds.size()) + " entries for " +
                                               std::to_string(position->children.size()) +
                                               " output channels: one per channel, in order");
            } else if (position && position->isArray()) {
                // Indexing the positions by the feeds' index is sound here: the branch above took
                // the case of differing sizes, so the list is now either empty or as long as the
                // array.
                for (std::size_t i = 0; i < feeds.size(); ++i) {
                    if (feeds[i].position != position->children[i].text) {
                        error(fc.feedsValue->line,
                              std::string(kFeedsKey) + " gives output channel " +
                                  std::to_string(i + 1) + " as " + feeds[i].position +
                                  " where audio.position has " + position->children[i].text +
                                  ": keep both in the same order, as xolr4 new --channels "
                                  "writes them");
                        // One shifted entry makes those after it differ as well, so the first
                        // difference is enough.
                        break;
                    }
                }
            }
        }
        if (!fc.tweeterMinHz) {
            return;
        }
        // The bands that reach a tweeter: as recorded, or else every high
        // band of this plugin that leaves the graph.
        std::set<std::string> instances;
        for (const Feed& f : fc.feeds) {
            // The role is what follows the last dot, so "left.tweeter" and "tweeter" both count.
            // Of such a feed only the high bands are taken, because their lower limit is the
            // cutoff that the floor is compared with.
            const std::size_t dot = f.driver.rfind('.');
            const std::string role = dot == std::string::npos ? f.driver : f.driver.substr(dot + 1);
            if (role != "tweeter") {
                continue;
            }
            for (const Feed::Source& s : f.sources) {
                if (s.band == "high") {
                    instances.insert(s.instance);
                }
            }
        }
        // Used when no feeds are recorded. It goes by the port name in the graph's outputs alone,
        // so an instance of another plugin can get into the set too; the loop below drops it by
        // its URI. The set also reduces an instance shared by both sides to one message.
        if (fc.feeds.empty()) {
            const Value* outputs = fc.graph ? fc.graph->find("outputs") : nullptr;
            if (outputs && outputs->isArray()) {
                for (const Value& o : outputs->children) {
                    const std::size_t colon = o.text.rfind(':');
                    if (colon != std::string::npos && o.text.substr(colon + 1) == kHighPort) {
                        instances.insert(o.text.substr(0, colon));
                    }
                }
            }
        }
        for (const std::string& name : instances) {
            const GraphNode* n = fc.node(name);
            if (!n || n->plugin != kPluginUri) {
                continue;
            }
            // A cutoff that is not written stands at the plugin's default, so that is what is
            // compared. findControl's result is used without a null test, so the table of controls
            // must keep an entry named "cutoff".
            const double cutoff = controlNumber(
                *n, "cutoff", static_cast<double>(findControl("cutoff")->defaultValue));
            // The floor itself is allowed: with 1500 recorded, a cutoff of 1500 passes and 1200 is
            // reported with the advice to write 1500 or more.
            if (cutoff < *fc.tweeterMinHz) {
                const Value* at = n->controlValue("cutoff");
                error(at ? at->line : n->value->line,
                      "'" + name + "' feeds a tweeter from " + units::formatHz(cutoff) +
                          ", below its floor of " + units::formatHz(*fc.tweeterMinHz) + " (" +
                          std::string(kTweeterMinKey) + "): write \"cutoff\" = " +
                          config::formatNumber(*fc.tweeterMinHz) + " or more");
            }
        }
    }

    // A three-way's all-pass that no longer follows its crossover, or has a
    // level, delay or polarity of its own: the woofer's band then no longer
    // sums flat with the bands above, by as much as 5 dB.
    void checkAllPasses(const FilterChain& fc) {
        if (fc.feeds.empty()) {
            return; // which instance feeds what is not known
        }
        // Gathers the node names, by which an all-pass is tied to its crossover, and the instances
        // that feed a driver. Both must be complete before the loop, as a node can belong to one
        // that comes later.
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
            // An instance counts as an all-pass when its name ties it to a crossover, it feeds no
            // driver itself, and that crossover does feed one. Both must be this plugin, as the
            // comparison below goes through this plugin's controls.
            if (n.plugin != kPluginUri || fed.count(n.name) != 0 || crossover == nullptr ||
                crossover->plugin != kPluginUri || fed.count(split) == 0) {
                continue;
            }
            for (const ControlFact& c : kControls) {
                const std::string symbol(c.symbol);
                const double fallback = static_cast<double>(c.defaultValue);
                // Cutoff and slope shape the phase, so they must equal the crossover's values in
                // force. The remaining controls have no counterpart to follow and must stand at
                // the plugin's defaults, so that the all-pass adds no level, delay or inversion of
                // its own.
                const bool follows = symbol == "cutoff" || symbol == "slope";
                const double want =
                    follows ? controlNumber(*crossover, symbol, fallback) : fallback;
                const double got = controlNumber(n, symbol, fallback);
                // Exact comparison is intended: a control left out on both sides gives the same
                // default, and equal numbers in the file give equal values. Each control that
                // differs gets its own warning.
                if (got == want) {
                    continue;
                }
                const Value* at = n.controlValue(symbol);
                warn(at ? at->line : n.value->line,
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

    // Held by reference: the chains' values are used through pointers, and messages quote parts of
    // the document's text by offset.
    const config::Document& doc_;
    // May be null, in which case installed plugins are not looked up.
    Lv2Catalogue* catalogue_;
    const pipewire::Facts& facts_;
    // The graph's rate, for the ranges PipeWire gives as fractions of it.
    double rate_ = pipewire::kDefaultRate;
    CheckOptions options_;
    const FilterChain* chain_ = nullptr; // the chain being checked
    std::vector<Diagnostic> out_;
    // One entry per node of the chain being checked, at the node's index; filled again by
    // checkChain for each chain.
    std::vector<NodePorts> ports_;
    // Plugin URIs already reported as missing, kept across the chains of the document.
    std::set<std::string> reportedUris_;
};

} // namespace

// Each call has a Checker of its own, so nothing found in one document influences the next.
// Clashes between files are therefore looked for by checkDocument and not here.
std::vector<Diagnostic> checkSetup(const config::Document& doc, Lv2Catalogue* catalogue,
                                   const pipewire::Facts& facts, const CheckOptions& options) {
    return Checker(doc, catalogue, facts, options).run();
}

namespace {

// Where a node name was first met, so that a clash in a later file can point back to it.
struct NamedAt {
    std::string file;
    int line;
};

// Checks one file's document and prints what was found; node names are
// gathered across files, for clashes.
int checkDocument(const std::string& path, const config::Document& doc, Lv2Catalogue* catalogue,
                  const pipewire::Facts& facts, std::FILE* out, const CheckOptions& options,
                  std::map<std::string, NamedAt>& nodeNames) {
    std::vector<Diagnostic> found = checkSetup(doc, catalogue, facts, options);
    // A document with a syntax error has already been reported, and its tree is not searched for
    // names, so it neither causes a clash nor takes up a name for the files after it.
    if (doc.ok()) {
        for (const FilterChain& fc : findFilterChains(doc)) {
            for (const config::Value* props : {fc.capture, fc.playback}) {
                const config::Value* name = props ? props->find("node.name") : nullptr;
                if (!name || !name->isScalar() || name->isNull()) {
                    continue;
                }
                // emplace keeps the first owner of a name. If a.conf and b.conf both use
                // "speakers", a.conf holds the entry and the error goes to b.conf. The same name
                // met again under one path is not reported here, which leaves a chain with two
                // equal stream names to checkChain.
                const auto [it, fresh] = nodeNames.emplace(name->text, NamedAt{path, name->line});
                if (!fresh && it->second.file != path) {
                    found.push_back({Severity::Error, name->line,
                                     "the node name '" + name->text + "' is also used by " +
                                         it->second.file + ":" + std::to_string(it->second.line) +
                                         ": with both installed one sink goes missing; give "
                                         "this one a name of its own (xolr4 new --name)"});
                }
            }
        }
        // The clashes were appended after checkSetup had sorted its findings, so the list is
        // sorted again to print in line order.
        std::stable_sort(found.begin(), found.end(),
                         [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
    }
    int errors = 0;
    int warnings = 0;
    // Severity has three values but two counters: a safety finding keeps its own label in the
    // output and is counted as a warning.
    for (const Diagnostic& d : found) {
        const bool isError = d.severity == Severity::Error;
        (isError ? errors : warnings) += 1;
        std::fprintf(out, "%s:%d: %s: %s\n", path.c_str(), d.line,
                     isError                          ? "error"
                     : d.severity == Severity::Safety ? "safety warning"
                                                      : "warning",
                     d.message.c_str());
    }
    if (errors == 0 && warnings == 0) {
        std::fprintf(out, "%s: no problems found\n", path.c_str());
    } else {
        std::fprintf(out, "%s: %d error%s, %d warning%s\n", path.c_str(), errors,
                     errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
    }
    // Warnings alone leave the status at 0, so a script that tests it goes on unless there is a
    // real error.
    return errors > 0 ? 1 : 0;
}

} // namespace

// Returns 1 when any file could not be read or has an error, and 0 otherwise. The files share one
// map of node names, so which of two clashing files gets the error depends on their order in
// paths.
int checkFiles(const std::vector<std::string>& paths, Lv2Catalogue* catalogue,
               const pipewire::Facts& facts, std::FILE* out, const CheckOptions& options) {
    int status = 0;
    std::map<std::string, NamedAt> nodeNames; // across the files, for clashes
    for (const std::string& path : paths) {
        config::Document doc;
        std::string error;
        if (!config::readConfigFile(path, doc, error)) {
            std::fprintf(out, "%s\n", error.c_str());
            // An unreadable file makes the result 1, but the remaining files are still checked, so
            // one run shows the problems of them all.
            status = 1;
            continue;
        }
        // The results are 0 or 1, so combining them by OR keeps an earlier failure when a later
        // file passes.
        status |= checkDocument(path, doc, catalogue, facts, out, options, nodeNames);
    }
    return status;
}

// Checks text already in memory; path appears in the messages and is not opened here. The map of
// names starts empty, so clashes with other files are not found this way.
int checkText(const std::string& path, const std::string& text, Lv2Catalogue* catalogue,
              const pipewire::Facts& facts, std::FILE* out, const CheckOptions& options) {
    std::map<std::string, NamedAt> nodeNames;
    return checkDocument(path, config::parseConfig(text), catalogue, facts, out, options,
                         nodeNames);
}

} // namespace xolr4::tool
