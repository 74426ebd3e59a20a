#include "ResponseAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace xolr4::tool {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A path below this peak magnitude carries nothing: the plugin's mute
// (-60 dB and below) is exact silence, crosstalk between inputs is none.
constexpr double kSilenceFloorDb = -80.0;
// Magnitude grid the edges are searched on, then refined by bisection.
// It runs from DC to half the rate, where a low and a high band of the
// bilinear design reach their full level exactly.
constexpr double kGridLowestHz = 1.0;
constexpr double kGridHighestOfRate = 0.49;
constexpr int kGridPointsPerOctave = 24;
// Rounds of adjusting a band's two cutoffs until its shape's -6 dB points
// (re its peak, which lies below its level when the cutoffs are near)
// match the measured ones.
constexpr int kCutoffRounds = 6;
// The Linkwitz-Riley crossover point: each band is at half its gain.
const double kEdgeDb = 20.0 * std::log10(0.5);
// One octave past an edge an LR4 band is 24.6 dB down, an LR2 band 14 dB.
constexpr double kOrderSplitDb = -19.0;
// Cutoffs of one input's bands closer than this ratio are one crossover.
constexpr double kSameCutoffRatio = 1.03;
// Band levels and delays the sum is read at unchanged when within these.
constexpr double kSameLevelDb = 0.05;
// Responses are cut where they have decayed to this fraction of their peak.
constexpr double kTailFraction = 1e-9;
// The onset of a response: where it first reaches this fraction of its peak.
constexpr double kOnsetFraction = 1e-3;
// How far from the onset estimate the fit looks for the best delay.
constexpr int kFitSearchSamples = 24;
constexpr double kSumLowestHz = 20.0;
constexpr double kSumHighestHz = 20000.0;
constexpr double kButterworthQ = 0.70710678118654752;
constexpr double kLr2Q = 0.5;

std::complex<double> transfer(const std::vector<double>& h, double frequencyHz, double rate) {
    const double w = 2.0 * kPi * frequencyHz / rate;
    const std::complex<double> step(std::cos(w), -std::sin(w));
    std::complex<double> phasor(1.0, 0.0);
    std::complex<double> sum(0.0, 0.0);
    for (std::size_t n = 0; n < h.size(); ++n) {
        sum += h[n] * phasor;
        phasor *= step;
        if ((n & 1023) == 1023) {
            phasor /= std::abs(phasor); // keeps rounding from growing over long responses
        }
    }
    return sum;
}

double toDb(double magnitude) {
    return 20.0 * std::log10(std::max(magnitude, 1e-15));
}

std::vector<double> trimmed(const std::vector<double>& h) {
    double peak = 0.0;
    for (double v : h) {
        peak = std::max(peak, std::fabs(v));
    }
    std::size_t end = h.size();
    while (end > 0 && std::fabs(h[end - 1]) <= peak * kTailFraction) {
        --end;
    }
    std::vector<double> out = h;
    out.resize(end);
    return out;
}

struct SectionCoefficients {
    double b0, b1, b2, a1, a2;
};

// One second-order section of the bilinear design with pre-warping.
SectionCoefficients designSection(bool lowPass, double cutoff, double rate, double q) {
    const double k = std::tan(kPi * cutoff / rate);
    const double n = 1.0 / (1.0 + k / q + k * k);
    const double b0 = lowPass ? k * k * n : n;
    return {b0, lowPass ? 2.0 * b0 : -2.0 * b0, b0, 2.0 * (k * k - 1.0) * n,
            (1.0 - k / q + k * k) * n};
}

// The section run over a signal in place.
void runSection(std::vector<double>& x, bool lowPass, double cutoff, double rate, double q) {
    const auto [b0, b1, b2, a1, a2] = designSection(lowPass, cutoff, rate, q);
    double s1 = 0.0;
    double s2 = 0.0;
    for (double& v : x) {
        const double y = b0 * v + s1;
        s1 = b1 * v - a1 * y + s2;
        s2 = b2 * v - a2 * y;
        v = y;
    }
}

// The section's transfer function at one frequency.
std::complex<double> sectionAt(bool lowPass, double cutoff, double rate, double q,
                               double frequencyHz) {
    const auto [b0, b1, b2, a1, a2] = designSection(lowPass, cutoff, rate, q);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * frequencyHz / rate);
    const std::complex<double> z2 = z1 * z1;
    return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
}

// A Linkwitz-Riley band of order 2 or 4 as a flat sum needs it: LR4 is two
// Butterworth sections, LR2 one section of Q 0.5 with the high band inverted.
void runBand(std::vector<double>& x, bool lowPass, double cutoff, int order, double rate) {
    if (order == 4) {
        runSection(x, lowPass, cutoff, rate, kButterworthQ);
        runSection(x, lowPass, cutoff, rate, kButterworthQ);
    } else {
        runSection(x, lowPass, cutoff, rate, kLr2Q);
        if (!lowPass) {
            for (double& v : x) {
                v = -v;
            }
        }
    }
}

// The all-pass a band below a crossover needs to stay in phase with the
// bands above it: low plus high of that crossover.
void runAllPass(std::vector<double>& x, double cutoff, int order, double rate) {
    std::vector<double> high = x;
    runBand(x, true, cutoff, order, rate);
    runBand(high, false, cutoff, order, rate);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] += high[i];
    }
}

struct Crossover {
    double hz;
    int order;
};

std::size_t onset(const std::vector<double>& h) {
    double peak = 0.0;
    for (double v : h) {
        peak = std::max(peak, std::fabs(v));
    }
    for (std::size_t i = 0; i < h.size(); ++i) {
        if (std::fabs(h[i]) >= peak * kOnsetFraction) {
            return i;
        }
    }
    return 0;
}

// Finds the -6 dB point between two grid frequencies by bisection.
double refineEdge(const std::vector<double>& h, double below, double above, double thresholdDb,
                  double rate, bool risingWithFrequency) {
    for (int i = 0; i < 40; ++i) {
        const double mid = std::sqrt(below * above);
        const double db = toDb(std::abs(transfer(h, mid, rate)));
        if ((db < thresholdDb) == risingWithFrequency) {
            below = mid;
        } else {
            above = mid;
        }
    }
    return std::sqrt(below * above);
}

PathResponse measureShape(const std::vector<double>& h, double rate) {
    PathResponse p;
    std::vector<double> freqs{0.0};
    for (double f = kGridLowestHz; f <= kGridHighestOfRate * rate;
         f *= std::pow(2.0, 1.0 / kGridPointsPerOctave)) {
        freqs.push_back(f);
    }
    freqs.push_back(0.5 * rate);
    std::vector<double> mags;
    for (double f : freqs) {
        mags.push_back(toDb(std::abs(transfer(h, f, rate))));
    }
    const auto peakIt = std::max_element(mags.begin(), mags.end());
    p.peakDb = *peakIt;
    p.driven = p.peakDb > kSilenceFloorDb;
    if (!p.driven) {
        return p;
    }
    const std::size_t ip = static_cast<std::size_t>(peakIt - mags.begin());
    const double threshold = p.peakDb + kEdgeDb;
    for (std::size_t i = ip; i-- > 1;) {
        if (mags[i] < threshold) {
            p.lowEdgeHz = refineEdge(h, freqs[i], freqs[i + 1], threshold, rate, true);
            const double octaveBelow = p.lowEdgeHz / 2.0;
            const double drop = toDb(std::abs(transfer(h, octaveBelow, rate))) - p.peakDb;
            p.lowEdgeOrder = drop < kOrderSplitDb ? 4 : 2;
            break;
        }
    }
    for (std::size_t i = ip + 1; i < mags.size(); ++i) {
        if (mags[i] < threshold) {
            p.highEdgeHz = refineEdge(h, freqs[i - 1], freqs[i], threshold, rate, false);
            const double octaveAbove = p.highEdgeHz * 2.0;
            const double drop = octaveAbove < 0.5 * rate
                                    ? toDb(std::abs(transfer(h, octaveAbove, rate))) - p.peakDb
                                    : -100.0;
            p.highEdgeOrder = drop < kOrderSplitDb ? 4 : 2;
            break;
        }
    }
    return p;
}

// The band a path's shape names, with the all-passes of the input's other
// crossovers above it, as a response of h's length; fitted to h by delay,
// gain and sign.
std::vector<double> bandModel(const PathResponse& p, double lowCutoff, double highCutoff,
                              const std::vector<Crossover>& others, double rate,
                              std::size_t length) {
    std::vector<double> model(length, 0.0);
    model[0] = 1.0;
    if (lowCutoff > 0.0) {
        runBand(model, false, lowCutoff, p.lowEdgeOrder, rate);
    }
    if (highCutoff > 0.0) {
        runBand(model, true, highCutoff, p.highEdgeOrder, rate);
    }
    for (const Crossover& c : others) {
        if (highCutoff > 0.0 && c.hz > highCutoff * kSameCutoffRatio) {
            runAllPass(model, c.hz, c.order, rate);
        } else if (lowCutoff > 0.0 && c.hz * kSameCutoffRatio < lowCutoff) {
            runBand(model, false, c.hz, c.order, rate);
        }
    }
    return model;
}

// A band with one edge reaches its level at DC or at half the rate, so its
// -6 dB point is its cutoff. Between two cutoffs the peak lies below the
// level and the measured points lie outside the cutoffs: the cutoffs are
// moved until the band's shape has the measured points.
void fitCutoffs(PathResponse& p, std::size_t length, double rate) {
    double lowCutoff = p.lowEdgeHz;
    double highCutoff = p.highEdgeHz;
    for (int round = 0; round < kCutoffRounds && lowCutoff > 0.0 && highCutoff > 0.0; ++round) {
        const PathResponse shapeOfModel =
            measureShape(trimmed(bandModel(p, lowCutoff, highCutoff, {}, rate, length)), rate);
        if (shapeOfModel.lowEdgeHz <= 0.0 || shapeOfModel.highEdgeHz <= 0.0) {
            break;
        }
        lowCutoff *= p.lowEdgeHz / shapeOfModel.lowEdgeHz;
        highCutoff *= p.highEdgeHz / shapeOfModel.highEdgeHz;
    }
    p.lowEdgeHz = lowCutoff;
    p.highEdgeHz = highCutoff;
}

void fitBand(PathResponse& p, const std::vector<double>& h, const std::vector<Crossover>& others,
             double rate, int maxDelay) {
    if (h.empty()) {
        return;
    }
    const std::vector<double> shape =
        trimmed(bandModel(p, p.lowEdgeHz, p.highEdgeHz, others, rate, h.size()));
    const int guess = static_cast<int>(onset(h)) - static_cast<int>(onset(shape));
    double best = -1.0;
    int bestShift = 0;
    double bestDot = 0.0;
    double bestNorm = 1.0;
    for (int shift = std::max(0, guess - kFitSearchSamples);
         shift <= std::min(maxDelay, guess + kFitSearchSamples); ++shift) {
        double dot = 0.0;
        double norm = 0.0;
        const std::size_t s = static_cast<std::size_t>(shift);
        for (std::size_t i = 0; i < shape.size() && i + s < h.size(); ++i) {
            dot += h[i + s] * shape[i];
            norm += shape[i] * shape[i];
        }
        if (norm > 0.0 && std::fabs(dot) / std::sqrt(norm) > best) {
            best = std::fabs(dot) / std::sqrt(norm);
            bestShift = shift;
            bestDot = dot;
            bestNorm = norm;
        }
    }
    const double gain = bestDot / bestNorm;
    p.delaySamples = bestShift;
    p.levelDb = toDb(std::fabs(gain));
    p.inverted = gain < 0.0;
    double residual = 0.0;
    double energy = 0.0;
    const std::size_t s = static_cast<std::size_t>(bestShift);
    for (std::size_t i = 0; i < h.size(); ++i) {
        const double m = i >= s && i - s < shape.size() ? gain * shape[i - s] : 0.0;
        residual += (h[i] - m) * (h[i] - m);
        energy += h[i] * h[i];
    }
    p.misfit = energy > 0.0 ? std::sqrt(residual / energy) : 0.0;
}

BandKind kindOf(const PathResponse& p, std::size_t drivingInputs) {
    if (!p.driven) {
        return BandKind::Silent;
    }
    const bool below = p.lowEdgeHz > 0.0;
    const bool above = p.highEdgeHz > 0.0;
    if (below && above) {
        return BandKind::Mid;
    }
    if (above) {
        return drivingInputs > 1 ? BandKind::SummedSub : BandKind::Low;
    }
    if (below) {
        return BandKind::High;
    }
    return BandKind::FullRange;
}

InputSum sumOf(const std::vector<std::vector<double>>& responses,
               const std::vector<OutputAnalysis>& outputs, int input, double rate,
               const std::vector<FileBand>& fileBands) {
    InputSum sum;
    std::vector<const PathResponse*> paths;
    for (std::size_t c = 0; c < outputs.size(); ++c) {
        const PathResponse& p = outputs[c].paths[static_cast<std::size_t>(input)];
        if (p.driven) {
            sum.outputs.push_back(static_cast<int>(c));
            paths.push_back(&p);
        }
    }
    if (paths.size() < 2) {
        return sum;
    }
    // The file's delays, when it gives every band's; each band's level from
    // the file where it gives one (a summed subwoofer's gain is the mixer's,
    // which the file records nowhere, so that one is fitted).
    std::vector<int> delays;
    std::vector<double> levels;
    sum.delaysFromFile = true;
    sum.levelsFromFile = true;
    auto fileBand = [&](std::size_t j) -> const FileBand* {
        const std::size_t c = static_cast<std::size_t>(sum.outputs[j]);
        return c < fileBands.size() ? &fileBands[c] : nullptr;
    };
    for (std::size_t j = 0; j < paths.size(); ++j) {
        const FileBand* b = fileBand(j);
        sum.delaysFromFile &= b != nullptr && b->delaySamples >= 0;
        sum.levelsFromFile &= b != nullptr && b->levelDb.has_value();
    }
    for (std::size_t j = 0; j < paths.size(); ++j) {
        const FileBand* b = fileBand(j);
        delays.push_back(sum.delaysFromFile ? b->delaySamples : paths[j]->delaySamples);
        levels.push_back(b != nullptr && b->levelDb ? *b->levelDb : paths[j]->levelDb);
    }
    const int firstDelay = delays[0];
    int earliest = firstDelay;
    for (std::size_t j = 0; j < paths.size(); ++j) {
        sum.levelsEvened |= std::fabs(levels[j] - levels[0]) > kSameLevelDb;
        sum.delaysEvened |= delays[j] != firstDelay;
        earliest = std::min(earliest, delays[j]);
    }
    const std::size_t length = responses[0].size();
    std::vector<double> total(length, 0.0);
    for (std::size_t j = 0; j < paths.size(); ++j) {
        const std::vector<double>& h = responses[static_cast<std::size_t>(sum.outputs[j])];
        const double scale = sum.levelsEvened ? std::pow(10.0, -levels[j] / 20.0) : 1.0;
        const std::size_t shift =
            sum.delaysEvened ? static_cast<std::size_t>(delays[j] - earliest) : 0;
        for (std::size_t i = 0; i + shift < length; ++i) {
            total[i] += scale * h[i + shift];
        }
    }
    // The reference is the common level, when the levels are alike.
    const double reference = sum.levelsEvened ? 0.0 : levels[0];
    const std::vector<double> t = trimmed(total);
    for (double f = kSumLowestHz; f <= std::min(kSumHighestHz, kGridHighestOfRate * rate);
         f *= std::pow(2.0, 1.0 / kGridPointsPerOctave)) {
        const double deviation = toDb(std::abs(transfer(t, f, rate))) - reference;
        if (std::fabs(deviation) > std::fabs(sum.worstDb)) {
            sum.worstDb = deviation;
            sum.worstHz = f;
        }
    }
    sum.flat = std::fabs(sum.worstDb) <= kFlatToleranceDb;
    return sum;
}

} // namespace

const char* bandName(BandKind kind) {
    switch (kind) {
    case BandKind::Silent:
        return "none (silent)";
    case BandKind::Low:
        return "low";
    case BandKind::Mid:
        return "mid";
    case BandKind::High:
        return "high";
    case BandKind::FullRange:
        return "none (full range)";
    case BandKind::SummedSub:
        return "summed subwoofer";
    }
    return "?";
}

const PathResponse* OutputAnalysis::main() const {
    return inputs.empty() ? nullptr : &paths[static_cast<std::size_t>(inputs.front())];
}

std::complex<double> bandResponse(bool lowPass, double cutoffHz, int order, double rate,
                                  double frequencyHz) {
    if (order == 4) {
        const std::complex<double> s =
            sectionAt(lowPass, cutoffHz, rate, kButterworthQ, frequencyHz);
        return s * s;
    }
    const std::complex<double> s = sectionAt(lowPass, cutoffHz, rate, kLr2Q, frequencyHz);
    return lowPass ? s : -s;
}

std::complex<double> transferAt(const std::vector<double>& response, double frequencyHz,
                                double rate) {
    return transfer(response, frequencyHz, rate);
}

double magnitudeDb(const std::vector<double>& response, double frequencyHz, double rate) {
    return toDb(std::abs(transfer(response, frequencyHz, rate)));
}

ResponseAnalysis analyseResponses(const std::vector<std::vector<std::vector<double>>>& responses,
                                  double rate, int maxDelaySamples,
                                  const std::vector<FileBand>& fileBands) {
    ResponseAnalysis result;
    const std::size_t inputs = responses.size();
    const std::size_t outputs = inputs == 0 ? 0 : responses[0].size();
    result.outputs.resize(outputs);
    std::vector<std::vector<std::vector<double>>> cut(inputs);
    for (std::size_t k = 0; k < inputs; ++k) {
        for (std::size_t c = 0; c < outputs; ++c) {
            cut[k].push_back(trimmed(responses[k][c]));
            result.outputs[c].paths.push_back(measureShape(cut[k][c], rate));
            fitCutoffs(result.outputs[c].paths.back(), cut[k][c].size(), rate);
            if (result.outputs[c].paths.back().driven) {
                result.outputs[c].inputs.push_back(static_cast<int>(k));
            }
        }
    }
    for (std::size_t k = 0; k < inputs; ++k) {
        // The crossovers this input meets: every edge of its bands.
        std::vector<Crossover> crossovers;
        for (const OutputAnalysis& o : result.outputs) {
            const PathResponse& p = o.paths[k];
            if (!p.driven) {
                continue;
            }
            for (const Crossover& c : {Crossover{p.lowEdgeHz, p.lowEdgeOrder},
                                       Crossover{p.highEdgeHz, p.highEdgeOrder}}) {
                const bool known = std::any_of(crossovers.begin(), crossovers.end(), [&](auto& x) {
                    return std::max(x.hz, c.hz) < std::min(x.hz, c.hz) * kSameCutoffRatio;
                });
                if (c.hz > 0.0 && !known) {
                    crossovers.push_back(c);
                }
            }
        }
        for (std::size_t c = 0; c < outputs; ++c) {
            PathResponse& p = result.outputs[c].paths[k];
            if (p.driven) {
                fitBand(p, responses[k][c], crossovers, rate, maxDelaySamples);
            }
        }
    }
    for (OutputAnalysis& o : result.outputs) {
        o.kind = o.inputs.empty() ? BandKind::Silent : kindOf(*o.main(), o.inputs.size());
    }
    for (std::size_t k = 0; k < inputs; ++k) {
        result.inputs.push_back(
            sumOf(responses[k], result.outputs, static_cast<int>(k), rate, fileBands));
    }
    return result;
}

} // namespace xolr4::tool
