#pragma once

// What a measured crossover does, from its impulse responses alone: for
// every output, which inputs drive it and which band it carries, found from
// the magnitude (its -6 dB points, the Linkwitz-Riley crossover point, and
// the slope past them), and its level, delay and polarity, found by fitting
// the Linkwitz-Riley band of that shape (the closed form of the bilinear
// design) to the response, shifted by whole samples. Per input, whether its
// bands sum flat, the way a crossover's bands must.
//
// Polarity is read against what a Linkwitz-Riley band of its order needs to
// sum flat with the others: an LR2 high band leaves the crossover inverted
// by design, so "normal" there is the inverted band, and "inverted" always
// means the one wiring that digs a hole at the crossover point.

#include <complex>
#include <optional>
#include <string>
#include <vector>

namespace xolr4::tool {

enum class BandKind { Silent, Low, Mid, High, FullRange, SummedSub };
const char* bandName(BandKind kind);

// One input's path to one output.
struct PathResponse {
    bool driven = false;     // anything above the silence floor
    double peakDb = -300.0;  // largest magnitude, dB re unit gain
    double lowEdgeHz = 0.0;  // the -6 dB point below the pass band, 0 when none
    double highEdgeHz = 0.0; // the -6 dB point above it, 0 when none
    int lowEdgeOrder = 0;    // 2 (12 dB/oct) or 4 (24 dB/oct) past each edge
    int highEdgeOrder = 0;
    double levelDb = 0.0;  // the fitted band's gain
    int delaySamples = 0;  // the fitted whole-sample delay
    bool inverted = false; // against the band a flat sum needs
    double misfit = 0.0;   // residual of the fit, relative to the response
};

struct OutputAnalysis {
    BandKind kind = BandKind::Silent;
    std::vector<int> inputs;         // the inputs that drive it
    std::vector<PathResponse> paths; // per input
    // The path whose numbers describe the output (the first driving input).
    const PathResponse* main() const;
};

struct InputSum {
    std::vector<int> outputs;    // the outputs this input drives
    bool levelsEvened = false;   // levels differed and were divided out first
    bool delaysEvened = false;   // delays differed and were taken out first
    bool delaysFromFile = false; // those taken out were the file's, not fitted ones
    bool levelsFromFile = false; // likewise the levels
    double worstDb = 0.0;        // largest deviation from 0 dB, 20 Hz to 20 kHz
    double worstHz = 0.0;
    bool flat = false;
};

struct ResponseAnalysis {
    std::vector<OutputAnalysis> outputs;
    std::vector<InputSum> inputs;
};

// A sum is flat within this; single precision keeps a correct set-up
// within 0.07 dB, a lost band, gain or polarity is off by several dB.
inline constexpr double kFlatToleranceDb = 0.1;

// responses[input][output] is the output's response to a unit impulse on the
// input, from the impulse's own sample on, all of one length.
//
// What the set-up file itself gives an output's band: the delay and level of
// the plugin band its driver is fed from.
struct FileBand {
    int delaySamples = -1;         // -1 where not known
    std::optional<double> levelDb; // none where not known (a summed band)
};

// fileBands[output], where given, is what the file sets. A sum is judged
// with those taken out, never with fitted ones: a fit takes a band that lost
// its phase (an all-pass off its crossover) for a delayed or quieter one,
// and evening that out would call a sum flat that is not.
ResponseAnalysis analyseResponses(const std::vector<std::vector<std::vector<double>>>& responses,
                                  double rate, int maxDelaySamples,
                                  const std::vector<FileBand>& fileBands = {});

// A Linkwitz-Riley band of order 2 or 4 as the plugin designs it (bilinear,
// pre-warped; the LR2 high band inverted), in closed form at one frequency.
std::complex<double> bandResponse(bool lowPass, double cutoffHz, int order, double rate,
                                  double frequencyHz);

// A response's transfer function at one frequency, its first sample at t = 0.
std::complex<double> transferAt(const std::vector<double>& response, double frequencyHz,
                                double rate);

// The magnitude of a response at one frequency, in dB re unit gain.
double magnitudeDb(const std::vector<double>& response, double frequencyHz, double rate);

} // namespace xolr4::tool
