#pragma once

// The set-ups `xolr4 new` writes: a layout and a speaker's settings in, the
// text of a filter-chain drop-in out. Kept apart from the command line so
// that the layouts' graphs are one thing, and the options that fill them
// another.

#include "Setup.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace xolr4::tool {

// What one driver gets: its band's level, delay and polarity.
struct DriverSettings {
    double levelDb = 0.0;
    double delayMs = 0.0;
    bool inverted = false;
    std::string delayAsGiven; // "30mm", for the file's comments; "" when not given
};

// What `new` is asked to write: the parts of the model (Setup.h) its options
// give, and the options that are no part of it. Of the model, `layout` is
// mono, stereo, 2.1, 3way or stereo-3way; `name` and `description` are ""
// for the layout's defaults; `target` is "" for none, `tweeterMinHz` nullopt
// for no floor. Its feeds, instances and playback stream are the layout's:
// requestedSetup() gives the whole model.
struct SetupRequest : Setup {
    std::vector<double> cutoffHz; // one per crossover, in order from low to high
    std::vector<bool> lr4;        // slope per crossover: true 24 dB/oct, false 12 dB/oct
    // Per driver, by the names the layout's feeds use ("woofer",
    // "left.tweeter", "sub", ...): every driver of the layout has an entry.
    std::map<std::string, DriverSettings> drivers;
    std::vector<std::string> channels; // output positions; empty: the layout's own
    double subGain = 0.5;              // 2.1: the summing gain
    std::string commandLine;           // what was run, for the file's first lines
};

struct LayoutInfo {
    const char* name;
    const char* summary;
    int crossovers;                   // cutoffs it takes
    std::vector<std::string> drivers; // as named in --level etc., sides included
    bool sided;                       // has left and right
    std::vector<std::string> defaultChannels;
    std::vector<double> defaultCutoffHz;
};

// The layouts `new` knows, in the order its help lists them.
const std::vector<LayoutInfo>& layouts();
const LayoutInfo* findLayout(const std::string& name);

// The drivers of a layout whose polarity the graph can reverse: those fed
// by a high band, which the plugin's invertHigh reverses.
bool driverCanInvert(const std::string& layout, const std::string& driver);

// The set-up's text. The request must be complete and in range (the
// command line checks it first).
std::string writeSetup(const SetupRequest& request);

// The set-up the request writes, as the model: what reading the written
// file gives back.
Setup requestedSetup(const SetupRequest& request);

// The sink's node name and the output channels the set-up will have.
std::string setupNodeName(const SetupRequest& request);
std::vector<std::string> setupChannels(const SetupRequest& request);

} // namespace xolr4::tool
