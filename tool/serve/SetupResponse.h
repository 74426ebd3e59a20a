#pragma once

// The response a running set-up gives each output channel and the sum of
// each input's outputs, from the plugin's own closed form (the transfer
// function of the coefficients it designs) at the values in force, walked
// through the set-up's filter graph: its links, its mixers and the copies
// PipeWire runs of it, one per group of input channels.

#include "ConfigReader.h"
#include "LiveSetup.h"

#include <complex>
#include <string>
#include <vector>

namespace xolr4::tool {

struct ResponseCurve {
    std::string name;                           // "left.tweeter", "FL" when nothing was recorded
    std::string position;                       // the channel: "FL", "AUX3"
    std::vector<std::complex<double>> response; // one per frequency
};

struct SetupResponse {
    std::vector<double> frequencies; // Hz, log-spaced
    std::vector<ResponseCurve> outputs;
    std::vector<ResponseCurve> inputSums; // per input channel, its outputs summed
    // paths[i][o]: output o driven from input i alone (inputSums' and
    // outputs' order); an output's curve is its paths from its copy's inputs summed.
    std::vector<std::vector<std::vector<std::complex<double>>>> paths;
    std::string unknown; // a graph node whose response is not known, "" when none
};

// `count` frequencies from `lowHz` to `highHz`, evenly spaced on a log scale.
std::vector<double> logFrequencies(double lowHz, double highHz, int count);

// The filter.graph object of the module arguments (the text of one
// filter-chain module's args block) whose capture node is `sinkName`;
// false when none of `moduleArgs` is that set-up's.
bool findGraphArgs(const std::vector<std::string>& moduleArgs, const std::string& sinkName,
                   config::Document& out, const config::Value*& graph);

// The responses of the set-up at `frequencies`, its graph as `graph` holds it
// and its values as `setup` has them in force.
// `mixerCopiesSingleInput`: the daemon's mixer, fed one input (or one whose
// gain is not 0), passes it on at unity whatever its gain (PipeWire before
// 1.3.81; PipeWireFacts.h).
SetupResponse setupResponse(const LiveSetup& setup, const config::Value& graph,
                            const std::vector<double>& frequencies,
                            bool mixerCopiesSingleInput = false);

// Magnitude in dB re unit gain (floored at -300 dB for silence) and phase
// in degrees, -180 to 180.
double responseDb(std::complex<double> h);
double responsePhaseDegrees(std::complex<double> h);

} // namespace xolr4::tool
