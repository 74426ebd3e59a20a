#pragma once

// The one model of a crossover set-up that every command works with: its
// sink, where its output goes, and what `xolr4 new` recorded of it (the
// layout, the driver each output feeds, the tweeter floor). It is filled from
// three places, each adding only what that place genuinely has:
//
//   a file          FilterChain (SetupFacts.h): each value's line and place in
//                   the parsed tree, for messages; FileSetup (SetupFile.h): the
//                   offsets `save` rewrites numbers at
//   a running graph LiveSetup (LiveSetup.h): node ids, the values in force,
//                   the rate and the links, as the user's PipeWire reports them
//   `new`'s options SetupRequest (SetupWriter.h): the options it writes, and
//                   requestedSetup() for the set-up they become
//
// The recorded properties are read by the one parser here (parseFeeds), so a
// file and the running set-up it became give the same model.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xolr4::tool {

// One output channel as xolr4.feeds records it (RecordedProperties.h).
struct Feed {
    std::string position; // FL, AUX0 ...
    std::string driver;   // woofer, left.tweeter, sub ...
    struct Source {
        std::string instance;
        std::string band; // low or high

        // "xo:high", as the live commands name a band.
        std::string name() const { return instance + ":" + band; }
    };
    std::vector<Source> sources;

    // Its sources' names ("xo:high", ...), in order.
    std::vector<std::string> bands() const;
    // Whether the band "INSTANCE:low"/"INSTANCE:high" is one of its sources.
    bool carries(const std::string& band) const;
    // Whether any band of `instance` is one of its sources.
    bool fedBy(const std::string& instance) const;
    // Whether `name` names its driver: the driver itself ("left.tweeter"),
    // or its role on both sides ("tweeter").
    bool isNamed(const std::string& name) const;
};

struct Setup {
    std::string name;         // the sink's node.name (capture.props), "" when not set
    std::string description;  // its node.description, "" when not set
    std::string playbackName; // the playback stream's node.name, "" when none
    std::string target;       // its target.object (or node.target): the DAC, "" when none
    // The plugin's instances in the graph, in order.
    std::vector<std::string> instances;
    // Recorded by `new` (empty / nullopt when absent; a malformed
    // xolr4.feeds records no feeds).
    std::string layout;
    std::optional<double> tweeterMinHz;
    std::vector<Feed> feeds;

    // The feed of an output position, nullptr when none is recorded; the
    // last one of a position written twice, as `status` and `try` show it.
    const Feed* feed(const std::string& position) const;
};

// "FL=left.woofer@xo:low FR=sub@left:low,right:low ..." into feeds.
bool parseFeeds(std::string_view text, std::vector<Feed>& out, std::string& error);

// The feeds as xolr4.feeds records them: what parseFeeds reads back.
std::string formatFeeds(const std::vector<Feed>& feeds);

} // namespace xolr4::tool
