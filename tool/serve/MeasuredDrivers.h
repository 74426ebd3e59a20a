#pragma once

// The drivers of one running set-up as measured (impulse responses read as
// `align` reads them, when serve starts: no request names a file), drawn
// through the set-up's filters at the values in force. Each measurement is
// kept as the driver alone: one taken through the set-up has the set-up's
// path at the values of that moment divided out, so that moving a cutoff or
// a level later moves the measured curve as it moves the driver.

#include "ImpulseResponseFile.h"
#include "SetupResponse.h"

#include <complex>
#include <string>
#include <vector>

namespace xolr4::tool::serve {

struct MeasuredDriver {
    std::string driver; // the name the set-up recorded
    std::string file;
    std::vector<std::complex<double>> alone; // on Measurements::frequencies; NaN: not known there
};

struct Measurements {
    std::string sink;                // the set-up they were taken of
    bool throughSetup = true;        // measured through the set-up, not with the crossover off
    double flightSeconds = 0.0;      // the earliest arrival, left out of the drawn phase
    std::vector<double> frequencies; // the page's axis
    std::vector<MeasuredDriver> drivers;
};

struct MeasuredFile {
    std::string driver;
    align::ImpulseResponse response;
};

// The measurements as the driver alone at `frequencies`. `reference` is the
// set-up with the values in force when they were taken (for a measurement
// through it), `graph` its filter graph. False with `error` (one sentence)
// for a driver the set-up does not record or names twice.
bool measureDrivers(const LiveSetup& reference, const config::Value& graph,
                    const std::vector<double>& frequencies, const std::vector<MeasuredFile>& files,
                    bool throughSetup, bool mixerCopiesSingleInput, Measurements& out,
                    std::string& error);

// The measured drivers through the set-up as `now` gives its response (on
// the same frequencies): each driver at its output, and per input the sum
// of the drivers it reaches. NaN where a measurement says nothing.
struct MeasuredResponse {
    std::vector<ResponseCurve> drivers;
    std::vector<ResponseCurve> sums;
};
MeasuredResponse measuredResponse(const Measurements& measured, const SetupResponse& now);

} // namespace xolr4::tool::serve
