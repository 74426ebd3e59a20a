/*
 * Compares the properties recorded in capture.props with the graph and the playback stream.
 * checkRecorded is the way in: it stops without capture.props, then checks that the floor is a
 * number, then the feeds, and last the crossovers against the floor. The feeds check parses the
 * recorded text again to obtain the reason for a failure, while the floor check uses the feeds
 * already held in fc. The floor check reads fc.tweeterMinHz without a test, so it may run only
 * after checkRecorded has found it set.
 */
#include "RecordedCheck.h"

#include "ControlCheck.h"
#include "PluginFacts.h"
#include "RecordedProperties.h"
#include "Units.h"

#include <set>

namespace xolr4::tool::check {

namespace {

using config::Value;

// xolr4.feeds: parsed as `new` writes it, naming nodes the graph has, one
// entry per output channel in audio.position's order.
void checkFeeds(CheckRun& run, const FilterChain& fc) {
    std::vector<Feed> feeds;
    std::string why;
    // A failed parse is reported but does not end the check; whatever entries feeds holds are
    // still compared.
    if (!parseFeeds(fc.feedsValue->text, feeds, why)) {
        run.error(fc.feedsValue->line, std::string(kFeedsKey) + ": " + why);
    }
    for (const Feed& f : feeds) {
        for (const Feed::Source& s : f.sources) {
            if (!fc.node(s.instance)) {
                run.error(fc.feedsValue->line, std::string(kFeedsKey) + " names '" + s.instance +
                                                   "' for " + f.position +
                                                   ", and the graph has no node of that "
                                                   "name: write the instance that feeds " +
                                                   f.driver);
            }
        }
    }
    // Both comparisons below need audio.position as a list in playback.props; without one the
    // order and number of entries go unchecked.
    const Value* position = fc.playback ? fc.playback->find("audio.position") : nullptr;
    if (position && position->isArray() && !feeds.empty() &&
        feeds.size() != position->children.size()) {
        run.error(fc.feedsValue->line, std::string(kFeedsKey) + " has " +
                                           std::to_string(feeds.size()) + " entries for " +
                                           std::to_string(position->children.size()) +
                                           " output channels: one per channel, in order");
    } else if (position && position->isArray()) {
        // At this point feeds is either empty or as long as the list, so children[i] is in range.
        for (std::size_t i = 0; i < feeds.size(); ++i) {
            if (feeds[i].position != position->children[i].text) {
                run.error(fc.feedsValue->line,
                          std::string(kFeedsKey) + " gives output channel " +
                              std::to_string(i + 1) + " as " + feeds[i].position +
                              " where audio.position has " + position->children[i].text +
                              ": keep both in the same order, as xolr4 new --channels "
                              "writes them");
                // Only the first difference is reported: two swapped channels, FL FR against FR
                // FL, would otherwise give two errors for one mistake.
                break;
            }
        }
    }
}

// The tweeter's crossovers at or above its floor.
void checkTweeterFloor(CheckRun& run, const FilterChain& fc) {
    // The bands that reach a tweeter: as recorded, or else every high
    // band of this plugin that leaves the graph.
    std::set<std::string> instances;
    for (const Feed& f : fc.feeds) {
        // The role is what follows the last dot, so "left.tweeter" and plain "tweeter" both count.
        const std::size_t dot = f.driver.rfind('.');
        const std::string role = dot == std::string::npos ? f.driver : f.driver.substr(dot + 1);
        if (role != "tweeter") {
            continue;
        }
        for (const Feed::Source& s : f.sources) {
            // A set, so an instance that feeds several tweeters is reported once.
            if (s.band == "high") {
                instances.insert(s.instance);
            }
        }
    }
    if (fc.feeds.empty()) {
        const Value* outputs = fc.graph ? fc.graph->find("outputs") : nullptr;
        if (outputs && outputs->isArray()) {
            for (const Value& o : outputs->children) {
                // Split at the last colon. An output written without a node name is skipped, as
                // there is no instance to look up.
                const std::size_t colon = o.text.rfind(':');
                if (colon != std::string::npos && o.text.substr(colon + 1) == kHighPort) {
                    instances.insert(o.text.substr(0, colon));
                }
            }
        }
    }
    for (const std::string& name : instances) {
        const GraphNode* n = fc.node(name);
        // A name with no node has no cutoff to read, and another plugin's "cutoff" need not mean
        // the same, so both are passed over.
        if (!n || n->plugin != kPluginUri) {
            continue;
        }
        // A node that does not set cutoff runs at the plugin's default, so that default is what is
        // held against the floor.
        const double cutoff =
            controlNumber(*n, "cutoff", static_cast<double>(findControl("cutoff")->defaultValue));
        // A cutoff equal to the floor passes: with a floor of 1500, 1500 is accepted and 1499 is
        // an error.
        if (cutoff < *fc.tweeterMinHz) {
            // A cutoff left at its default has no line of its own, so the message then points to
            // the node.
            const Value* at = n->controlValue("cutoff");
            run.error(at ? at->line : n->value->line,
                      "'" + name + "' feeds a tweeter from " + units::formatHz(cutoff) +
                          ", below its floor of " + units::formatHz(*fc.tweeterMinHz) + " (" +
                          std::string(kTweeterMinKey) + "): write \"cutoff\" = " +
                          config::formatNumber(*fc.tweeterMinHz) + " or more");
        }
    }
}

} // namespace

void checkRecorded(CheckRun& run, const FilterChain& fc) {
    if (!fc.capture) {
        return;
    }
    // A floor that is not a number is reported and the feeds are still checked, since they do not
    // depend on it.
    const Value* floor = fc.capture->find(kTweeterMinKey);
    if (floor && !floor->isNumber()) {
        run.error(floor->line, std::string(kTweeterMinKey) + " must be a number of Hz: " +
                                   std::string(kTweeterMinKey) + " = 1500");
    }
    if (fc.feedsValue) {
        checkFeeds(run, fc);
    }
    // Tested after the feeds, so that a set-up without a usable floor still has its feeds checked.
    if (!fc.tweeterMinHz) {
        return;
    }
    checkTweeterFloor(run, fc);
}

} // namespace xolr4::tool::check
