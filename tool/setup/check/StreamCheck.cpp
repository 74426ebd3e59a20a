/*
 * Works out how many channels the capture and playback streams get and whether they fit the graph,
 * and separately checks the streams' names and target. checkStreamChannels has checkStream settle
 * one count per stream, reporting faults in the properties on the way, and then hands both counts
 * to checkCopies. That last step divides by the graph's inputs and outputs, so it runs only when
 * these are known and above zero. checkStreamNames does not depend on the counts. Messages go
 * through CheckRun, and a fault in one property does not keep the others from being checked.
 */
#include "StreamCheck.h"

#include "Spelling.h"

#include <algorithm>
#include <optional>
#include <set>

namespace xolr4::tool::check {

namespace {

using config::Value;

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

// audio.channels as PipeWire reads it (pw_properties_get_int32): -1 with
// an error when PipeWire would ignore it or it is out of range.
int channelCount(CheckRun& run, const Value& channels) {
    const std::string range = "from 1 to " + std::to_string(pipewire::kMaxChannels);
    // An empty result stands for text that PipeWire would not read as a whole number; the message
    // quotes that text, unlike the one for a number out of range.
    const std::optional<long> n = config::propertyInteger(channels);
    if (!n) {
        run.error(channels.line, "audio.channels must be a whole number of channels " + range +
                                     ", e.g. audio.channels = 2 (PipeWire ignores '" +
                                     channels.text + "': it reads only whole numbers)");
        return -1;
    }
    // This bound also makes the narrowing from long to int at the end lossless.
    if (*n < 1 || *n > pipewire::kMaxChannels) {
        run.error(channels.line, "audio.channels must be a whole number of channels " + range +
                                     ", e.g. audio.channels = 2");
        return -1;
    }
    // The number is usable but not written as plain decimal digits, so this is only a warning and
    // the count is kept.
    if (channels.text != std::to_string(*n)) {
        run.warn(channels.line, "PipeWire reads audio.channels = " + channels.text + " as " +
                                    std::to_string(*n) + ": write " + std::to_string(*n));
    }
    return static_cast<int>(*n);
}

// A stream's name or target written as a list or an object: PipeWire
// keeps its text ("[ a b ]") as the name, which nothing else reads so.
void checkNamesAreWords(CheckRun& run, const FilterChain& fc) {
    for (const Value* props : {fc.capture, fc.playback}) {
        // Either block may be absent; its pointer is then null.
        if (!props) {
            continue;
        }
        for (const Value& m : props->children) {
            if (m.isContainer() &&
                (m.key == "node.name" || m.key == "target.object" || m.key == "node.target")) {
                run.error(m.line, m.key + " is written as a" +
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
bool namesTarget(const Value& playback) {
    // Both keys are tried, so a null target.object does not hide a node.target that is set.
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
int checkStream(CheckRun& run, const FilterChain& fc, const Value* props, const char* which,
                std::size_t graphPorts) {
    const Value* channels = props ? props->find("audio.channels") : nullptr;
    const Value* position = props ? props->find("audio.position") : nullptr;
    // The args are asked only when the stream's own block lacks the key. A null in the block still
    // counts as present here, so it hides the args' value and is dropped further down.
    if (!channels && fc.args) {
        channels = fc.args->find("audio.channels");
    }
    if (!position && fc.args) {
        position = fc.args->find("audio.position");
    }
    if (props) {
        // Only the stream's own block is searched for misspellings; properties taken from the args
        // are not gone through here.
        for (const Value& member : props->children) {
            if (contains(kKnownStreamProperties, member.key) ||
                member.key.rfind("xolr4.", 0) == 0) {
                // rfind with position 0 can match only at the start, so this tests for the
                // "xolr4." prefix. Those keys are this tool's own and are not held against
                // PipeWire's.
                continue;
            }
            const std::string guess = closest(member.key, kKnownStreamProperties);
            // closest allows at most two edits: "audio.chanels" is one edit from "audio.channels"
            // and gets a warning. A key with no near neighbour passes silently, since the list
            // holds only common properties.
            if (!guess.empty() && member.key.size() >= kMinSuggestedLength) {
                run.warn(member.keyLine, "'" + member.key + "' in " + which +
                                             " is no property PipeWire knows; did you mean '" +
                                             guess + "'?");
            }
        }
    }
    // A bare null removes the key from PipeWire's property list.
    if (channels && channels->isNull()) {
        // This has to follow the fallback to the args: done before it, a null in the block would
        // let the args' value back in.
        channels = nullptr;
    }
    if (position && position->isNull()) {
        position = nullptr;
    }
    // -1 means that no count is settled yet. channelCount returns the same after an error, so a
    // bad audio.channels falls back to the positions or to the graph's own count, and later checks
    // can go on.
    int count = -1;
    if (channels) {
        count = channelCount(run, *channels);
    }
    if (position) {
        // As PipeWire reads it: an array, or a string or word holding
        // the names ("FL,FR").
        const std::vector<std::string> names = config::listItems(*position);
        // Only names that PipeWire knows go into seen, so an unknown name written twice is
        // reported as unknown both times and not as a duplicate.
        std::set<std::string> seen;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& p = names[i];
            // In a list each name has its own line, which needs listItems to give one name per
            // element; names within a single string share that string's line.
            const int at = position->isArray() ? position->children[i].line : position->line;
            if (!pipewire::isChannelName(p)) {
                run.error(at, "'" + p +
                                  "' in audio.position is no channel PipeWire "
                                  "knows: write FL, FR, RL, RR, FC, LFE, SL, SR, MONO "
                                  "... or AUX0 to AUX63");
            } else if (!seen.insert(p).second) {
                run.error(at, "'" + p +
                                  "' is named twice in audio.position: each "
                                  "channel needs a position of its own");
            }
        }
        const int named = static_cast<int>(names.size());
        // The test for a positive count leaves out an audio.channels that is absent or was already
        // reported. With audio.channels = 4 and the names FL FR, the error is given and the count
        // goes on as 2.
        if (count > 0 && named != count) {
            run.error(position->line, "audio.position names " + std::to_string(named) +
                                          " channels and audio.channels says " +
                                          std::to_string(count) + ": write " +
                                          std::to_string(named) +
                                          " names or audio.channels = " + std::to_string(named));
        }
        // An empty list gives 0, and checkStreamChannels then leaves out the comparison with the
        // graph.
        count = named; // PipeWire takes the positions' count
    }
    if (count < 0) {
        count = static_cast<int>(graphPorts); // PipeWire's default
    }
    return count;
}

void checkCopies(CheckRun& run, const FilterChain& fc, std::size_t nIn, std::size_t nOut,
                 std::size_t capture, std::size_t playback) {
    // PipeWire runs one copy of the graph per group of channels, so each stream must divide evenly
    // and both must give the same number of copies. With one input and two outputs, 2 capture and
    // 4 playback channels make two copies and pass, while 2 and 2 give two copies against one and
    // fail. nIn and nOut must not be zero.
    const bool whole = capture % nIn == 0 && playback % nOut == 0;
    const std::size_t copies = capture / nIn;
    if (whole && copies == playback / nOut && copies > 0) {
        return;
    }
    // The message goes to the most exact place there is: audio.channels, then audio.position, then
    // the playback block, and the graph when there is no such block.
    const Value* at = fc.playback ? fc.playback->find("audio.channels") : nullptr;
    if (!at && fc.playback) {
        at = fc.playback->find("audio.position");
    }
    const int line = at ? at->line : (fc.playback ? fc.playback->line : fc.graph->line);
    // The advice keeps the capture count and fits the playback to it: two copies of a graph with
    // two outputs need 4. The minimum of one copy matters when capture has fewer channels than the
    // graph has inputs, where the advice would otherwise be 0.
    const std::size_t wantPlayback = std::max<std::size_t>(copies, 1) * nOut;
    run.error(line, "the capture stream has " + std::to_string(capture) +
                        " channels for the graph's " + std::to_string(nIn) +
                        (nIn == 1 ? " input" : " inputs") + " and the playback stream " +
                        std::to_string(playback) + " for its " + std::to_string(nOut) +
                        (nOut == 1 ? " output" : " outputs") +
                        ": that is no whole number of graph copies, and " + run.facts.name() +
                        " fails with only \"" + std::string(run.facts.channelMismatchLog) +
                        "\" in its log; write audio.channels = " + std::to_string(wantPlayback) +
                        " and " + std::to_string(wantPlayback) +
                        " audio.position names in playback.props");
}

} // namespace

void checkStreamChannels(CheckRun& run, const FilterChain& fc, const GraphChannels& graph) {
    // Both streams are checked before the graph is looked at, so faults in their properties are
    // reported even when the graph's channels are not known.
    const int captureChannels = checkStream(run, fc, fc.capture, "capture.props", graph.inputs);
    const int playbackChannels = checkStream(run, fc, fc.playback, "playback.props", graph.outputs);
    // The tests for values above zero guard the divisions in checkCopies and make the conversions
    // to size_t keep their value.
    if (graph.known && graph.inputs > 0 && graph.outputs > 0 && captureChannels > 0 &&
        playbackChannels > 0) {
        checkCopies(run, fc, graph.inputs, graph.outputs, static_cast<std::size_t>(captureChannels),
                    static_cast<std::size_t>(playbackChannels));
    }
    // Reported only when the ports are known: a zero for an unknown graph says nothing about what
    // PipeWire will find.
    if (graph.known && (graph.inputs == 0 || graph.outputs == 0)) {
        run.error(fc.graph->line, std::string("the graph has no ") +
                                      (graph.inputs == 0 ? "inputs" : "outputs") +
                                      ": PipeWire refuses to load it");
    }
}

void checkStreamNames(CheckRun& run, const FilterChain& fc) {
    // Applies only to a playback block that is there but names no sink; a missing block gets its
    // own warning below instead. It is raised through run.safety and not as a plain warning,
    // because sound from elsewhere could reach the tweeters at full range.
    if (fc.playback && !namesTarget(*fc.playback)) {
        run.safety(fc.playback->keyLine,
                   "no target.object: xolr4 cannot know which DAC feeds your drivers, so "
                   "`xolr4 install` cannot keep other sound off it (a player on the DAC puts "
                   "full range on the tweeters), and the set-up plays into whatever the "
                   "default sink is, which may drop or remix the bands; name the DAC: "
                   "target.object = \"alsa_output....\" in playback.props (pw-cli ls Node "
                   "lists the names), or give `xolr4 install --target NODE`");
    }
    if (!fc.playback) {
        // With no playback block to point to, the message goes to the module's args, which must
        // therefore be present.
        run.warn(fc.args->line, "no playback.props: the output stream gets PipeWire's defaults; "
                                "write playback.props = { node.name = ... audio.position = [ "
                                "... ] }");
    }
    checkNamesAreWords(run, fc);
    if (fc.capture && fc.name.empty()) {
        run.warn(fc.capture->keyLine,
                 "capture.props has no node.name, so PipeWire names the sink anew at each "
                 "start: write node.name = \"my_speakers\"");
    }
    // Two empty names are not a clash, so the first test keeps streams without names out.
    if (!fc.name.empty() && fc.name == fc.playbackName) {
        // find is used without a test for null: a playbackName that is not empty must come from
        // node.name in playback.props.
        run.error(fc.playback->find("node.name")->line,
                  "the capture and playback streams are both named '" + fc.name +
                      "': give the playback one a name of its own, e.g. \"" + fc.name +
                      ".output\"");
    }
}

} // namespace xolr4::tool::check
