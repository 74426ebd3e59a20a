/*
 * Turns measured impulse responses into curves that follow the filter values in force. The first
 * step makes each response a spectrum and, for a measurement taken through the set-up, divides out
 * the path of that time, keeping the results in Measurements. The second step only reads
 * Measurements, so it can be repeated for new filter values: it multiplies each driver by its
 * current filter and adds up the drivers each input reaches. Both steps rely on one index meaning
 * the same output in `outputs` and in each input's `paths`.
 */
#include "MeasuredDrivers.h"

#include "Alignment.h"

#include <algorithm>
#include <cmath>

namespace xolr4::tool::serve {

namespace {

constexpr double kPi = 3.14159265358979323846;
// -80 dB. Where the set-up's path was this far down when a driver was
// measured through it, the measurement holds noise, not the driver; an
// output this far down from an input (muted, or not fed by it) adds nothing
// to that input's sum.
constexpr double kPathFloor = 1e-4;

using Spectrum = std::vector<std::complex<double>>;

// NaN carries through the later products and sums, so a point marked here stays unknown in each
// curve built from it without another test.
const std::complex<double> kUnknown(std::nan(""), std::nan(""));

// An empty spectrum gives 0 and NaN points are passed over, because std::max keeps `m` when the
// comparison with NaN is false.
double peakMagnitude(const Spectrum& h) {
    double m = 0.0;
    for (const std::complex<double>& v : h) {
        m = std::max(m, std::abs(v));
    }
    return m;
}

} // namespace

// The first bad file ends the call with `out` partly filled, so use `out` only after a true
// return.
bool measureDrivers(const LiveSetup& reference, const config::Value& graph,
                    const std::vector<double>& frequencies, const std::vector<MeasuredFile>& files,
                    bool throughSetup, bool mixerCopiesSingleInput, Measurements& out,
                    std::string& error) {
    out = Measurements{};
    out.sink = reference.name;
    out.throughSetup = throughSetup;
    out.frequencies = frequencies;
    const SetupResponse then = setupResponse(reference, graph, frequencies, mixerCopiesSingleInput);
    std::vector<const align::ImpulseResponse*> responses;
    for (const MeasuredFile& f : files) {
        responses.push_back(&f.response);
    }
    // `responses` was filled in the order of `files`, so spectra[i] belongs to files[i].
    const std::vector<Spectrum> spectra = align::gatedSpectra(responses, frequencies);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const MeasuredFile& f = files[i];
        auto output = std::find_if(then.outputs.begin(), then.outputs.end(),
                                   [&](const ResponseCurve& c) { return c.name == f.driver; });
        if (output == then.outputs.end()) {
            std::string names;
            for (const ResponseCurve& c : then.outputs) {
                names += (names.empty() ? "" : ", ") + c.name;
            }
            error = "the set-up " + reference.name + " has no driver '" + f.driver +
                    "' (its drivers: " + names + ")";
            return false;
        }
        // A repeat must be refused because measuredResponse() keeps one driver per output for its
        // sums.
        for (std::size_t j = 0; j < i; ++j) {
            if (files[j].driver == f.driver) {
                error = "driver '" + f.driver + "' is measured twice";
                return false;
            }
        }
        MeasuredDriver d{f.driver, f.response.path, spectra[i]};
        if (throughSetup) {
            // The sweep played into one input: the first whose path reaches
            // the driver.
            const std::size_t o = static_cast<std::size_t>(output - then.outputs.begin());
            const Spectrum* path = nullptr;
            for (const auto& fromInput : then.paths) {
                if (peakMagnitude(fromInput[o]) > kPathFloor) {
                    path = &fromInput[o];
                    break;
                }
            }
            // With a path of 0.5 and a measured 0.2, the driver alone is 0.4. A path of 0.00005
            // would magnify noise 20000 times, so that point becomes unknown; with no path at all,
            // every point does.
            for (std::size_t k = 0; k < d.alone.size(); ++k) {
                d.alone[k] = path != nullptr && std::abs((*path)[k]) > kPathFloor
                                 ? d.alone[k] / (*path)[k]
                                 : kUnknown;
            }
        }
        out.drivers.push_back(std::move(d));
    }
    // Arrivals at 3.0 and 3.2 ms give 3.0 ms, leaving the later driver 0.2 ms behind. Without
    // files it stays 0.
    if (!responses.empty()) {
        out.flightSeconds = align::peakSeconds(*responses.front());
        for (const align::ImpulseResponse* r : responses) {
            out.flightSeconds = std::min(out.flightSeconds, align::peakSeconds(*r));
        }
    }
    return true;
}

MeasuredResponse measuredResponse(const Measurements& measured, const SetupResponse& now) {
    MeasuredResponse out;
    const std::size_t n = now.frequencies.size();
    // The flight time common to all, taken out so that the phase reads as
    // the model's does; the drivers keep their timing against each other.
    Spectrum early(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Turns the phase forward by what the delay turned it back: 2.5 ms at 100 Hz is a quarter
        // turn.
        early[k] = std::polar(1.0, 2.0 * kPi * now.frequencies[k] * measured.flightSeconds);
    }
    std::vector<const MeasuredDriver*> atOutput(now.outputs.size(), nullptr);
    for (const MeasuredDriver& d : measured.drivers) {
        for (std::size_t o = 0; o < now.outputs.size(); ++o) {
            // A driver on an axis of another length is skipped too, and its output then counts as
            // not measured.
            if (now.outputs[o].name != d.driver || d.alone.size() != n) {
                continue;
            }
            atOutput[o] = &d;
            ResponseCurve c{d.driver, now.outputs[o].position, Spectrum(n)};
            for (std::size_t k = 0; k < n; ++k) {
                c.response[k] = d.alone[k] * now.outputs[o].response[k] * early[k];
            }
            out.drivers.push_back(std::move(c));
        }
    }
    for (std::size_t i = 0; i < now.inputSums.size() && i < now.paths.size(); ++i) {
        ResponseCurve sum{now.inputSums[i].name, now.inputSums[i].position, Spectrum(n, 0.0)};
        bool any = false;
        for (std::size_t o = 0; o < atOutput.size(); ++o) {
            // An output this input reaches, not measured: the sum is not known.
            const bool reached = peakMagnitude(now.paths[i][o]) > kPathFloor;
            if (!reached) {
                continue;
            }
            // Clearing `any` discards what was added so far, since a partial sum would look like a
            // real one. An input that reaches no output gets no sum either.
            if (atOutput[o] == nullptr) {
                any = false;
                break;
            }
            any = true;
            for (std::size_t k = 0; k < n; ++k) {
                sum.response[k] += atOutput[o]->alone[k] * now.paths[i][o][k] * early[k];
            }
        }
        if (any) {
            out.sums.push_back(std::move(sum));
        }
    }
    return out;
}

} // namespace xolr4::tool::serve
