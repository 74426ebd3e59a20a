#pragma once

// Delays, levels and polarity of a speaker's drivers from their measured
// impulse responses, each measured alone on the listening axis.
//
// A pair of drivers that meet at a crossover is timed by the cross-correlation
// of their responses, band-limited around that crossover and read below a
// sample; the candidates it offers (the best lag and those half a period
// either side, of the other polarity) are then judged by summation: the
// chosen one makes the two bands sum the loudest across the crossover region.
// A runner-up that sums nearly as well is reported as an ambiguity, not
// chosen silently. Responses are gated per crossover, which keeps a late
// reflection out of a high crossover; at a low one the gate must be long and
// a reflection common to both drivers does not move the phase between them.
//
// The set-up's filters come in as closed forms (ResponseAnalysis.h's bands at
// the set-up's cutoffs and slopes), so that measurements taken through the
// crossover or with it off both give the sum as the plugin will make it.

#include "ImpulseResponseFile.h"

#include <complex>
#include <string>
#include <vector>

namespace xolr4::tool::align {

// One filter on a driver's path through the set-up.
struct Stage {
    enum class Kind { Low, High, AllPass } kind = Kind::Low;
    std::string node; // the plugin instance, which names its crossover
    double cutoffHz = 0.0;
    int order = 4; // 2 (LR2) or 4 (LR4)
};

// A driver as the set-up feeds it, with the values in force.
struct DriverPath {
    std::string name;          // "tweeter", "left.woofer"
    std::vector<Stage> stages; // from the input to the driver
    double gain = 1.0;         // every level and mixer gain on the path, as a factor
    long delaySamples = 0;     // every delay on the path
    bool inverted = false;     // invertHigh on the path (the LR2 high band's own sign is a stage's)
    // The driver's own controls, which align changes.
    double levelDb = 0.0;
    double delayMs = 0.0;
    bool invertHigh = false; // its own polarity control in force
    bool canInvert = false;  // fed by a high band, whose polarity the plugin can reverse
};

struct AlignOptions {
    double rate = 48000.0;        // the set-up's rate
    bool throughCrossover = true; // measured through the set-up as it stands
    bool alignDelays = true;
    bool alignLevels = true;
    bool ignoreTimingReference = false; // delays aligned though an export names none
};

struct Measured {
    std::string driver;
    ImpulseResponse response;
};

struct DriverResult {
    std::string name;
    double arrivalMs = 0.0;  // the band's arrival against the latest one (<= 0)
    double addDelayMs = 0.0; // exact, before rounding to samples
    double delayMs = 0.0;    // the control's value to set, whole samples at the rate
    long delaySamples = 0;
    double levelDb = 0.0; // the control's value to set
    double levelChangeDb = 0.0;
    bool inverted = false;    // the polarity to set
    bool wasInverted = false; // the polarity in force
    bool flipWiring = false;  // reverse the driver's wires: the plugin cannot invert it
    double confidence = 1.0;  // 0 to 1
    std::string reason;       // why the confidence is low
    bool ambiguous = false;
};

struct CrossoverResult {
    std::string lower, upper; // the drivers that meet
    double cutoffHz = 0.0;
    double delayMs = 0.0;  // how much later the upper band arrives than the lower
    bool inverted = false; // the upper band's polarity against the lower one
    double levelDb = 0.0;  // upper's level against lower's
    double sumScore = 0.0; // summed power against in-phase power, 1 is ideal
    double runnerUpScore = 0.0;
    double runnerUpDelayMs = 0.0;
    bool ambiguous = false;
};

struct SumFigure {
    double worstDb = 0.0; // largest deviation from flat in the crossover regions
    double worstHz = 0.0;
};

struct Curve {
    std::string label;
    std::vector<double> db; // on AlignResult::frequencies
};

struct AlignResult {
    std::vector<DriverResult> drivers; // in the order given
    std::vector<CrossoverResult> crossovers;
    // The sum of the fitted bands (level, arrival, polarity) in closed form,
    // before and after the changes, and of the gated measurements, room and
    // all.
    SumFigure before, after;
    SumFigure measuredBefore, measuredAfter;
    std::vector<double> frequencies;
    std::vector<Curve> driverCurves; // after the changes
    Curve sumBefore, sumAfter, ideal;
};

// The closed-form response of a driver's path at one frequency.
std::complex<double> pathResponse(const DriverPath& path, double frequencyHz, double rate);

// Each measurement's complex response at `frequencies`, windowed as align's
// plot windows them: at each frequency a gate from a few of its periods
// before the earliest peak of them all to a few after the latest, so that
// the measurements keep their timing against each other and a late
// reflection stays out of the highs. A frequency at or above a
// measurement's Nyquist frequency gives NaN.
std::vector<std::vector<std::complex<double>>>
gatedSpectra(const std::vector<const ImpulseResponse*>& measured,
             const std::vector<double>& frequencies);

// The time of a measurement's largest sample, against its timing reference.
double peakSeconds(const ImpulseResponse& response);

// Aligns; false with `error` set (one sentence) when the measurements
// cannot be used: rates or lengths that differ, no timing reference, a
// driver unknown or named twice, drivers that share no crossover.
bool alignDrivers(const std::vector<DriverPath>& setup, const std::vector<Measured>& measured,
                  const AlignOptions& options, AlignResult& result, std::string& error);

} // namespace xolr4::tool::align
