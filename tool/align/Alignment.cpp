#include "Alignment.h"

#include "PluginFacts.h"
#include "ResponseAnalysis.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace xolr4::tool::align {

namespace {

constexpr double kPi = 3.14159265358979323846;
using Complex = std::complex<double>;

// The gate around a crossover: from before the earlier band's peak to after
// the later one's, some periods of the crossover long, and never shorter
// than these.
constexpr double kGateBeforePeriods = 2.0;
constexpr double kGateAfterPeriods = 5.0;
constexpr double kGateBeforeMinMs = 1.0;
constexpr double kGateAfterMinMs = 1.5;
// The correlation's band: a Gaussian in octaves around the crossover.
constexpr double kBandSigmaOctaves = 0.5;
constexpr double kBandReachOctaves = 2.0;
// The correlation is read on a grid this much finer than a sample.
constexpr int kLagUpsampling = 16;
// Peaks of the correlation this many periods apart lie in different lobes;
// lobes down to this fraction of the strongest are judged too.
constexpr double kLobeSpacingPeriods = 1.5;
constexpr int kMaxLobes = 3;
constexpr double kLobeFloor = 0.5;
// The crossover region the sum is judged and reported over, either side.
constexpr double kRegionOctaves = 1.0;
// Levels are compared over this much either side of the crossover.
constexpr double kLevelOctaves = 0.5;
constexpr int kPointsPerOctave = 24;
// A runner-up summing within this fraction of the best makes the choice
// ambiguous; a best below the floor sums poorly.
constexpr double kAmbiguityMargin = 0.05;
constexpr double kGoodSumScore = 0.95;
// Confidence runs from 0 at this score to 1 at a perfect sum; an ambiguous
// choice has at most the second.
constexpr double kNoConfidenceScore = 0.8;
constexpr double kAmbiguousConfidence = 0.3;
constexpr double kPlotLowestHz = 20.0;
constexpr double kPlotHighestHz = 20000.0;
constexpr double kHighestOfRate = 0.45;
// The plugin's delay and level ranges (its mute at the bottom).
const double kMaxControlDelayMs = findControl("lowDelay")->maximum;
const double kMuteLevelDbOfPlugin = kMuteLevelDb;
const double kMaxLevelDb = findControl("lowLevel")->maximum;
// Arrival differences looked for, either way: as far as the plugin can delay.
const double kMaxLagMs = kMaxControlDelayMs;

double toDb(double magnitude) {
    return 20.0 * std::log10(std::max(magnitude, 1e-15));
}

std::vector<double> logGrid(double from, double to) {
    std::vector<double> f;
    for (double x = from; x <= to * (1.0 + 1e-9); x *= std::pow(2.0, 1.0 / kPointsPerOctave)) {
        f.push_back(x);
    }
    return f;
}

struct Gate {
    double fromSeconds = 0.0;
    double toSeconds = 0.0;
};

// One driver's effective response: what it adds to the sum with the values
// in force, windowed by a gate, as a segment starting at a known time.
struct Segment {
    std::vector<double> samples;
    double startSeconds = 0.0;
};

double halfHann(double x) {
    return 0.5 - 0.5 * std::cos(kPi * std::clamp(x, 0.0, 1.0));
}

Gate gateAround(double earliestPeak, double latestPeak, double hz) {
    return {earliestPeak - std::max(kGateBeforeMinMs * 1e-3, kGateBeforePeriods / hz),
            latestPeak + std::max(kGateAfterMinMs * 1e-3, kGateAfterPeriods / hz)};
}

Segment gated(const std::vector<double>& h, double startSeconds, double rate, const Gate& g) {
    Segment s;
    const double length = g.toSeconds - g.fromSeconds;
    const double rise = 0.25 * length;
    const double fall = 0.25 * length;
    // Sample indices worked out in double and kept to the response before
    // they become integers.
    const double size = static_cast<double>(h.size());
    const long first =
        static_cast<long>(std::clamp(std::ceil((g.fromSeconds - startSeconds) * rate), 0.0, size));
    const long last = static_cast<long>(
        std::clamp(std::floor((g.toSeconds - startSeconds) * rate), -1.0, size - 1.0));
    s.startSeconds = startSeconds + static_cast<double>(first) / rate;
    for (long n = first; n <= last; ++n) {
        const double t = startSeconds + static_cast<double>(n) / rate;
        const double w = halfHann((t - g.fromSeconds) / rise) * halfHann((g.toSeconds - t) / fall);
        s.samples.push_back(h[static_cast<std::size_t>(n)] * w);
    }
    return s;
}

Complex spectrumAt(const Segment& s, double f, double rate) {
    return transferAt(s.samples, f, rate) * std::polar(1.0, -2.0 * kPi * f * s.startSeconds);
}

struct Driver {
    const DriverPath* path = nullptr;
    const ImpulseResponse* response = nullptr;
    std::vector<double> effective; // the raw response, or it through the path in force
    double peakSeconds = 0.0;
    // From the tree of crossovers, against the root.
    double arrivalSeconds = 0.0;
    double levelDb = 0.0;
    bool flip = false;
    bool placed = false;
    double confidence = 1.0;
    std::string reason;
    bool ambiguous = false;
};

Complex shapeAt(const DriverPath& p, double f, double rate) {
    Complex c(1.0, 0.0);
    for (const Stage& s : p.stages) {
        switch (s.kind) {
        case Stage::Kind::Low:
            c *= bandResponse(true, s.cutoffHz, s.order, rate, f);
            break;
        case Stage::Kind::High:
            c *= bandResponse(false, s.cutoffHz, s.order, rate, f);
            break;
        case Stage::Kind::AllPass:
            c *= bandResponse(true, s.cutoffHz, s.order, rate, f) +
                 bandResponse(false, s.cutoffHz, s.order, rate, f);
            break;
        }
    }
    return c;
}

// The response a driver had with the crossover off, run through its path
// in force: the plugin's bands are applied in the frequency domain.
std::vector<double> throughPath(const std::vector<double>& h, const DriverPath& p, double rate) {
    std::size_t n = 1;
    while (n < 2 * h.size()) {
        n *= 2;
    }
    const int nfft = static_cast<int>(n);
    kiss_fftr_cfg forward = kiss_fftr_alloc(nfft, 0, nullptr, nullptr);
    kiss_fftr_cfg inverse = kiss_fftr_alloc(nfft, 1, nullptr, nullptr);
    std::vector<float> time(n, 0.0f);
    std::copy(h.begin(), h.end(), time.begin());
    std::vector<kiss_fft_cpx> bins(n / 2 + 1);
    kiss_fftr(forward, time.data(), bins.data());
    const double sign = p.inverted ? -1.0 : 1.0;
    for (std::size_t k = 0; k < bins.size(); ++k) {
        const double f = static_cast<double>(k) * rate / static_cast<double>(n);
        const Complex c =
            Complex(bins[k].r, bins[k].i) * shapeAt(p, f, rate) * p.gain * sign *
            std::polar(1.0, -2.0 * kPi * f * static_cast<double>(p.delaySamples) / rate);
        bins[k].r = static_cast<float>(c.real());
        bins[k].i = static_cast<float>(c.imag());
    }
    kiss_fftri(inverse, bins.data(), time.data());
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
    std::vector<double> out(h.size());
    for (std::size_t i = 0; i < h.size(); ++i) {
        out[i] = time[i] / static_cast<double>(n);
    }
    return out;
}

double peakTime(const std::vector<double>& h, double startSeconds, double rate) {
    std::size_t best = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        if (std::fabs(h[i]) > std::fabs(h[best])) {
            best = i;
        }
    }
    return startSeconds + static_cast<double>(best) / rate;
}

struct Pair {
    std::size_t lower, upper;
    double cutoffHz;
};

// Summed power of the two bands, the upper one advanced by tau and signed,
// against the power of the two in phase: 1 when they sum perfectly.
double sumScore(const std::vector<Complex>& lo, const std::vector<Complex>& up,
                const std::vector<double>& freqs, double tau, double sign) {
    double summed = 0.0;
    double inPhase = 0.0;
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        const Complex u = sign * up[i] * std::polar(1.0, 2.0 * kPi * freqs[i] * tau);
        summed += std::norm(lo[i] + u);
        inPhase += std::pow(std::abs(lo[i]) + std::abs(up[i]), 2.0);
    }
    return inPhase > 0.0 ? summed / inPhase : 0.0;
}

// The best tau within +-reach of a start, by golden section (the score is
// smooth there).
double refineTau(const std::vector<Complex>& lo, const std::vector<Complex>& up,
                 const std::vector<double>& freqs, double start, double reach, double sign) {
    const double g = 0.5 * (std::sqrt(5.0) - 1.0);
    double a = start - reach;
    double b = start + reach;
    for (int i = 0; i < 60; ++i) {
        const double c = b - g * (b - a);
        const double d = a + g * (b - a);
        if (sumScore(lo, up, freqs, c, sign) > sumScore(lo, up, freqs, d, sign)) {
            b = d;
        } else {
            a = c;
        }
    }
    return 0.5 * (a + b);
}

// The band-limited cross-correlation of two segments: the lags (upper minus
// lower arrival) of its largest magnitudes, the largest first, with the
// sign of the correlation there.
std::vector<std::pair<double, double>> correlate(const Segment& lo, const Segment& up,
                                                 const DriverPath& pl, const DriverPath& pu,
                                                 double cutoffHz, double measureRate,
                                                 double setupRate) {
    std::size_t n = 1;
    while (n < 2 * std::max(lo.samples.size(), up.samples.size())) {
        n *= 2;
    }
    const std::size_t nUp = n * kLagUpsampling;
    kiss_fftr_cfg forward = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
    kiss_fftr_cfg inverse = kiss_fftr_alloc(static_cast<int>(nUp), 1, nullptr, nullptr);
    auto spectrum = [&](const Segment& s) {
        std::vector<float> time(n, 0.0f);
        std::copy(s.samples.begin(), s.samples.end(), time.begin());
        std::vector<kiss_fft_cpx> bins(n / 2 + 1);
        kiss_fftr(forward, time.data(), bins.data());
        return bins;
    };
    const std::vector<kiss_fft_cpx> a = spectrum(lo);
    const std::vector<kiss_fft_cpx> b = spectrum(up);
    std::vector<kiss_fft_cpx> x(nUp / 2 + 1, kiss_fft_cpx{0.0f, 0.0f});
    for (std::size_t k = 1; k < a.size(); ++k) {
        const double f = static_cast<double>(k) * measureRate / static_cast<double>(n);
        const double octaves = std::log2(f / cutoffHz);
        if (std::fabs(octaves) > kBandReachOctaves) {
            continue;
        }
        const double weight =
            std::exp(-0.5 * octaves * octaves / (kBandSigmaOctaves * kBandSigmaOctaves));
        // Each segment's own start time, and the phase its path's bands give
        // it by design, taken out.
        const Complex sl =
            Complex(a[k].r, a[k].i) * std::polar(1.0, -2.0 * kPi * f * lo.startSeconds);
        const Complex su =
            Complex(b[k].r, b[k].i) * std::polar(1.0, -2.0 * kPi * f * up.startSeconds);
        const Complex design = shapeAt(pu, f, setupRate) * std::conj(shapeAt(pl, f, setupRate));
        const Complex c =
            su * std::conj(sl) * weight * std::conj(design) / std::max(std::abs(design), 1e-12);
        x[k].r = static_cast<float>(c.real());
        x[k].i = static_cast<float>(c.imag());
    }
    std::vector<float> r(nUp);
    kiss_fftri(inverse, x.data(), r.data());
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
    const double step = 1.0 / (measureRate * kLagUpsampling);
    const long reach =
        std::min(static_cast<long>(kMaxLagMs * 1e-3 / step), static_cast<long>(nUp / 2 - 2));
    auto at = [&](long m) {
        return static_cast<double>(
            r[static_cast<std::size_t>((m + static_cast<long>(nUp)) % static_cast<long>(nUp))]);
    };
    // The correlation's strongest peaks, each in a lobe of its own: a
    // driver heard again later (a reflection inside the gate) gives a lobe
    // of its own, and both must be judged.
    const long lobe = static_cast<long>(kLobeSpacingPeriods / (cutoffHz * step));
    std::vector<long> peaks;
    for (int k = 0; k < kMaxLobes; ++k) {
        long best = reach + 1;
        for (long m = -reach; m <= reach; ++m) {
            bool apart = true;
            for (long p : peaks) {
                apart &= std::labs(m - p) > lobe;
            }
            if (apart && (best > reach || std::fabs(at(m)) > std::fabs(at(best)))) {
                best = m;
            }
        }
        if (best > reach ||
            (!peaks.empty() && std::fabs(at(best)) < kLobeFloor * std::fabs(at(peaks.front())))) {
            break;
        }
        peaks.push_back(best);
    }
    std::vector<std::pair<double, double>> out;
    for (long best : peaks) {
        // A parabola through the peak and its neighbours places it between them.
        const double y0 = at(best - 1), y1 = at(best), y2 = at(best + 1);
        const double denom = y0 - 2.0 * y1 + y2;
        const double offset = denom != 0.0 ? 0.5 * (y0 - y2) / denom : 0.0;
        // The segments' start times are already in the phase, so the lag is
        // of arrival times: upper minus lower.
        out.emplace_back((static_cast<double>(best) + offset) * step, y1 < 0.0 ? -1.0 : 1.0);
    }
    return out;
}

// The drivers' values from their places in the tree, and the sums before
// and after.
bool finish(std::vector<Driver>& drivers, const AlignOptions& options, double rate,
            const std::vector<double>& cutoffs, AlignResult& result, std::string& error) {
    const double setupRate = options.rate;
    double latest = -1e9;
    double quietest = 1e9;
    for (const Driver& d : drivers) {
        latest = std::max(latest, d.arrivalSeconds);
        quietest = std::min(quietest, d.levelDb);
    }
    // The plugin only delays: the latest band gets none, and a delay all
    // bands share is taken out.
    std::vector<double> wanted;
    for (const Driver& d : drivers) {
        wanted.push_back(options.alignDelays ? d.path->delayMs + (latest - d.arrivalSeconds) * 1e3
                                             : d.path->delayMs);
    }
    const double common =
        options.alignDelays ? *std::min_element(wanted.begin(), wanted.end()) : 0.0;
    bool anyFlipCannot = false;
    for (const Driver& d : drivers) {
        anyFlipCannot |= d.flip && !d.path->canInvert;
    }
    std::vector<double> gains, signs, shifts;
    for (std::size_t i = 0; i < drivers.size(); ++i) {
        const Driver& d = drivers[i];
        DriverResult r;
        r.name = d.path->name;
        r.arrivalMs = (d.arrivalSeconds - latest) * 1e3;
        r.addDelayMs = (latest - d.arrivalSeconds) * 1e3;
        const double ms = wanted[i] - common;
        r.delaySamples = std::lround(ms * setupRate / 1000.0);
        r.delayMs = static_cast<double>(r.delaySamples) * 1000.0 / setupRate;
        if (r.delayMs > kMaxControlDelayMs) {
            error = "driver '" + r.name + "' would need a delay of " + std::to_string(r.delayMs) +
                    " ms, more than the plugin's 50 ms: are these measurements of one speaker?";
            return false;
        }
        r.levelChangeDb = options.alignLevels ? quietest - d.levelDb : 0.0;
        r.levelDb = d.path->levelDb + r.levelChangeDb;
        if (r.levelDb <= kMuteLevelDbOfPlugin || r.levelDb > kMaxLevelDb) {
            error = "driver '" + r.name + "' would need a level of " + std::to_string(r.levelDb) +
                    " dB, outside the plugin's range: is it measured at its level?";
            return false;
        }
        // A flip a low band cannot take is done by flipping every other band.
        const bool flip = anyFlipCannot ? !d.flip : d.flip;
        r.inverted = flip && d.path->canInvert ? !d.path->invertHigh : d.path->invertHigh;
        r.flipWiring = flip && !d.path->canInvert;
        r.wasInverted = d.path->invertHigh;
        r.confidence = d.confidence;
        r.reason = d.reason;
        r.ambiguous = d.ambiguous;
        gains.push_back(std::pow(10.0, r.levelChangeDb / 20.0));
        signs.push_back(flip ? -1.0 : 1.0);
        const long before = std::lround(d.path->delayMs * setupRate / 1000.0);
        shifts.push_back(static_cast<double>(r.delaySamples - before) / setupRate);
        result.drivers.push_back(r);
    }

    result.frequencies = logGrid(kPlotLowestHz, std::min(kPlotHighestHz, kHighestOfRate * rate));
    double earliestPeak = drivers.front().peakSeconds;
    double latestPeak = earliestPeak;
    for (const Driver& d : drivers) {
        earliestPeak = std::min(earliestPeak, d.peakSeconds);
        latestPeak = std::max(latestPeak, d.peakSeconds);
    }
    // The sums as the measurements give them (the room included), for the
    // plot, and as the fitted bands give them in closed form (each at its
    // level, arrival and polarity), for the figures.
    std::vector<double> before, after, modelBefore, modelAfter;
    std::vector<std::vector<double>> each(drivers.size());
    std::vector<bool> inRegion;
    for (double f : result.frequencies) {
        bool region = false;
        for (double fc : cutoffs) {
            region |= std::fabs(std::log2(f / fc)) <= kRegionOctaves;
        }
        // Each frequency through a gate as many of its periods long as a
        // crossover's is of the crossover's: the same gate there, a longer
        // one below, a shorter one (keeping reflections out) above.
        const Gate gate = gateAround(earliestPeak, latestPeak, f);
        Complex sb(0.0, 0.0), sa(0.0, 0.0), mb(0.0, 0.0), ma(0.0, 0.0), ideal(0.0, 0.0);
        for (std::size_t i = 0; i < drivers.size(); ++i) {
            const Driver& d = drivers[i];
            const Complex change =
                gains[i] * signs[i] * std::polar(1.0, -2.0 * kPi * f * shifts[i]);
            const Complex e = spectrumAt(
                gated(drivers[i].effective, drivers[i].response->startSeconds, rate, gate), f,
                rate);
            sb += e;
            sa += e * change;
            each[i].push_back(toDb(std::abs(e * change)));
            const Complex shape = shapeAt(*d.path, f, setupRate);
            const Complex fitted = std::pow(10.0, d.levelDb / 20.0) * (d.flip ? -1.0 : 1.0) *
                                   shape * std::polar(1.0, -2.0 * kPi * f * d.arrivalSeconds);
            mb += fitted;
            ma += fitted * change;
            ideal += shape;
        }
        before.push_back(toDb(std::abs(sb)));
        after.push_back(toDb(std::abs(sa)));
        modelBefore.push_back(toDb(std::abs(mb)));
        modelAfter.push_back(toDb(std::abs(ma)));
        result.ideal.db.push_back(toDb(std::abs(ideal)));
        inRegion.push_back(region);
    }
    auto meanInRegion = [&](const std::vector<double>& db) {
        double sum = 0.0;
        int n = 0;
        for (std::size_t i = 0; i < db.size(); ++i) {
            if (inRegion[i]) {
                sum += db[i];
                ++n;
            }
        }
        return n > 0 ? sum / n : 0.0;
    };
    auto worst = [&](const std::vector<double>& db) {
        const double mean = meanInRegion(db);
        SumFigure w;
        for (std::size_t i = 0; i < db.size(); ++i) {
            if (inRegion[i] && std::fabs(db[i] - mean) > std::fabs(w.worstDb)) {
                w.worstDb = db[i] - mean;
                w.worstHz = result.frequencies[i];
            }
        }
        return w;
    };
    const double reference = meanInRegion(after);
    result.before = worst(modelBefore);
    result.after = worst(modelAfter);
    result.measuredBefore = worst(before);
    result.measuredAfter = worst(after);
    result.sumBefore.label = "sum before";
    result.sumAfter.label = "sum after";
    result.ideal.label = "ideal";
    for (double v : before) {
        result.sumBefore.db.push_back(v - reference);
    }
    for (double v : after) {
        result.sumAfter.db.push_back(v - reference);
    }
    for (std::size_t i = 0; i < drivers.size(); ++i) {
        Curve c{drivers[i].path->name, {}};
        for (double v : each[i]) {
            c.db.push_back(v - reference);
        }
        result.driverCurves.push_back(c);
    }
    return true;
}

// The measured drivers, each with its path, checked to go together; false
// with `error` set when they do not.
bool prepareDrivers(const std::vector<DriverPath>& setup, const std::vector<Measured>& measured,
                    const AlignOptions& options, std::vector<Driver>& drivers, std::string& error) {
    for (const Measured& m : measured) {
        const auto path = std::find_if(setup.begin(), setup.end(),
                                       [&](const DriverPath& p) { return p.name == m.driver; });
        if (path == setup.end()) {
            std::string names;
            for (const DriverPath& p : setup) {
                names += (names.empty() ? "" : ", ") + p.name;
            }
            error = "the set-up has no driver '" + m.driver + "' (its drivers: " + names + ")";
            return false;
        }
        for (const Driver& d : drivers) {
            if (d.path == &*path) {
                error = "driver '" + m.driver + "' is named twice (" + d.response->path + " and " +
                        m.response.path + ")";
                return false;
            }
        }
        const ImpulseResponse& first = drivers.empty() ? m.response : *drivers.front().response;
        if (m.response.rate != first.rate) {
            error = m.response.path + " is at " +
                    std::to_string(static_cast<long>(m.response.rate)) + " Hz and " + first.path +
                    " at " + std::to_string(static_cast<long>(first.rate)) +
                    " Hz: measure every driver at one rate";
            return false;
        }
        if (m.response.samples.size() != first.samples.size()) {
            error = m.response.path + " holds " + std::to_string(m.response.samples.size()) +
                    " samples and " + first.path + " " + std::to_string(first.samples.size()) +
                    ": export every measurement of one session alike";
            return false;
        }
        if (options.alignDelays && !options.ignoreTimingReference &&
            m.response.reference == TimingReference::None) {
            error = m.response.path + " names no timing reference (loopback or acoustic), so its "
                                      "arrival time is not comparable with the others'; measure "
                                      "with one, or give --keep-delays";
            return false;
        }
        if (options.alignLevels && !m.response.levelKnown) {
            error = m.response.path + " was normalised and does not say by how much, so its "
                                      "level is unknown; export it with its level, or give "
                                      "--keep-levels";
            return false;
        }
        Driver d;
        d.path = &*path;
        d.response = &m.response;
        d.effective = options.throughCrossover
                          ? m.response.samples
                          : throughPath(m.response.samples, *path, m.response.rate);
        d.peakSeconds = peakTime(d.effective, m.response.startSeconds, m.response.rate);
        drivers.push_back(std::move(d));
    }
    return true;
}

// Which drivers meet where: a low band and the high band of the same
// cutoff that is loudest there (the mid, not the tweeter, meets the woofer).
std::vector<Pair> findPairs(const std::vector<Driver>& drivers, double setupRate) {
    std::vector<Pair> pairs;
    for (std::size_t l = 0; l < drivers.size(); ++l) {
        for (const Stage& s : drivers[l].path->stages) {
            if (s.kind != Stage::Kind::Low) {
                continue;
            }
            std::size_t best = drivers.size();
            double bestMagnitude = 0.0;
            for (std::size_t u = 0; u < drivers.size(); ++u) {
                for (const Stage& t : drivers[u].path->stages) {
                    if (t.kind == Stage::Kind::High && t.order == s.order &&
                        std::fabs(t.cutoffHz - s.cutoffHz) <= 1e-3 * s.cutoffHz) {
                        const double m = std::abs(shapeAt(*drivers[u].path, s.cutoffHz, setupRate));
                        if (m > bestMagnitude) {
                            bestMagnitude = m;
                            best = u;
                        }
                    }
                }
            }
            if (best < drivers.size()) {
                pairs.push_back(Pair{l, best, s.cutoffHz});
            }
        }
    }

    return pairs;
}

// One crossover: the upper band's level, arrival and polarity against the
// lower one's, from the correlation's candidates judged by summation.
CrossoverResult alignPair(const Driver& lo, const Driver& up, double cutoffHz,
                          const AlignOptions& options, double rate) {
    const double setupRate = options.rate;
    const double period = 1.0 / cutoffHz;
    const Gate gate = gateAround(std::min(lo.peakSeconds, up.peakSeconds),
                                 std::max(lo.peakSeconds, up.peakSeconds), cutoffHz);
    const Segment sl = gated(lo.effective, lo.response->startSeconds, rate, gate);
    const Segment su = gated(up.effective, up.response->startSeconds, rate, gate);

    CrossoverResult x;
    x.lower = lo.path->name;
    x.upper = up.path->name;
    x.cutoffHz = cutoffHz;
    // Levels against the bands' designed shapes, over the same
    // frequencies for both, so that what the room adds to both cancels.
    double levelSum = 0.0;
    const std::vector<double> levelFreqs =
        logGrid(cutoffHz * std::pow(2.0, -kLevelOctaves), cutoffHz * std::pow(2.0, kLevelOctaves));
    for (double f : levelFreqs) {
        levelSum +=
            toDb(std::abs(spectrumAt(su, f, rate)) / std::abs(shapeAt(*up.path, f, setupRate))) -
            toDb(std::abs(spectrumAt(sl, f, rate)) / std::abs(shapeAt(*lo.path, f, setupRate)));
    }
    x.levelDb = levelSum / static_cast<double>(levelFreqs.size());

    const std::vector<double> freqs =
        logGrid(cutoffHz * std::pow(2.0, -kRegionOctaves),
                std::min(cutoffHz * std::pow(2.0, kRegionOctaves), kHighestOfRate * rate));
    std::vector<Complex> a, b;
    const double levelScale = std::pow(10.0, -x.levelDb / 20.0);
    for (double f : freqs) {
        a.push_back(spectrumAt(sl, f, rate));
        b.push_back(spectrumAt(su, f, rate) * levelScale);
    }
    double tau = 0.0;
    double sign = 1.0;
    if (options.alignDelays) {
        const auto lags = correlate(sl, su, *lo.path, *up.path, cutoffHz, rate, setupRate);
        struct Candidate {
            double tau, sign, score;
        };
        std::vector<Candidate> candidates;
        for (const auto& [lag, lagSign] : lags) {
            for (int k = -2; k <= 2; ++k) {
                const double s = (k % 2 == 0) ? lagSign : -lagSign;
                const double t = refineTau(a, b, freqs, lag + 0.5 * k * period, 0.2 * period, s);
                candidates.push_back({t, s, sumScore(a, b, freqs, t, s)});
            }
        }
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& c, const Candidate& d) { return c.score > d.score; });
        tau = candidates[0].tau;
        sign = candidates[0].sign;
        x.sumScore = candidates[0].score;
        // The runner-up is another delay, not the best one found twice.
        for (std::size_t k = 1; k < candidates.size(); ++k) {
            if (std::fabs(candidates[k].tau - tau) > 0.25 * period) {
                x.runnerUpScore = candidates[k].score;
                x.runnerUpDelayMs = candidates[k].tau * 1e3;
                break;
            }
        }
        x.ambiguous = x.runnerUpScore >= x.sumScore * (1.0 - kAmbiguityMargin);
    } else {
        sign = sumScore(a, b, freqs, 0.0, 1.0) >= sumScore(a, b, freqs, 0.0, -1.0) ? 1.0 : -1.0;
        x.sumScore = sumScore(a, b, freqs, 0.0, sign);
    }
    x.delayMs = tau * 1e3;
    x.inverted = sign < 0.0;

    return x;
}

// How sure a crossover's result is, and why not when it is not.
double confidenceOf(const CrossoverResult& x, std::string& reason) {
    double confidence =
        std::clamp((x.sumScore - kNoConfidenceScore) / (1.0 - kNoConfidenceScore), 0.0, 1.0);
    if (x.ambiguous) {
        confidence = std::min(confidence, kAmbiguousConfidence);
        char text[200];
        std::snprintf(text, sizeof text,
                      "ambiguous at %.0f Hz: a delay %.3f ms %s sums nearly as well "
                      "(%.3f against %.3f); check the measurements' gating and timing",
                      x.cutoffHz, std::fabs(x.runnerUpDelayMs - x.delayMs),
                      x.runnerUpDelayMs > x.delayMs ? "later" : "earlier", x.runnerUpScore,
                      x.sumScore);
        reason = text;
    } else if (x.sumScore < kGoodSumScore) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the bands at %.0f Hz sum to only %.0f%% of their in-phase power "
                      "(noise, reflections, or a driver that does not reach the crossover)",
                      x.cutoffHz, 100.0 * x.sumScore);
        reason = text;
    }
    return confidence;
}

} // namespace

std::complex<double> pathResponse(const DriverPath& path, double frequencyHz, double rate) {
    return shapeAt(path, frequencyHz, rate) * path.gain * (path.inverted ? -1.0 : 1.0) *
           std::polar(1.0,
                      -2.0 * kPi * frequencyHz * static_cast<double>(path.delaySamples) / rate);
}

std::vector<std::vector<Complex>> gatedSpectra(const std::vector<const ImpulseResponse*>& measured,
                                               const std::vector<double>& frequencies) {
    std::vector<std::vector<Complex>> out(measured.size());
    if (measured.empty()) {
        return out;
    }
    double earliestPeak = peakSeconds(*measured.front());
    double latestPeak = earliestPeak;
    for (const ImpulseResponse* m : measured) {
        earliestPeak = std::min(earliestPeak, peakSeconds(*m));
        latestPeak = std::max(latestPeak, peakSeconds(*m));
    }
    const Complex unknown(std::nan(""), std::nan(""));
    for (double f : frequencies) {
        const Gate gate = gateAround(earliestPeak, latestPeak, f);
        for (std::size_t i = 0; i < measured.size(); ++i) {
            const ImpulseResponse& m = *measured[i];
            out[i].push_back(
                f < 0.5 * m.rate
                    ? spectrumAt(gated(m.samples, m.startSeconds, m.rate, gate), f, m.rate)
                    : unknown);
        }
    }
    return out;
}

double peakSeconds(const ImpulseResponse& response) {
    return peakTime(response.samples, response.startSeconds, response.rate);
}

bool alignDrivers(const std::vector<DriverPath>& setup, const std::vector<Measured>& measured,
                  const AlignOptions& options, AlignResult& result, std::string& error) {
    result = AlignResult{};
    if (measured.size() < 2) {
        error = "align needs the measurements of at least two drivers that meet at a crossover";
        return false;
    }
    std::vector<Driver> drivers;
    if (!prepareDrivers(setup, measured, options, drivers, error)) {
        return false;
    }
    const double rate = drivers.front().response->rate;
    const std::vector<Pair> pairs = findPairs(drivers, options.rate);

    // Walk the crossovers from the first driver, each pair placing the
    // driver not yet placed against the one that is.
    drivers.front().placed = true;
    std::vector<double> cutoffs;
    for (bool progress = true; progress;) {
        progress = false;
        for (const Pair& p : pairs) {
            Driver& lo = drivers[p.lower];
            Driver& up = drivers[p.upper];
            if (lo.placed == up.placed) {
                continue;
            }
            progress = true;
            cutoffs.push_back(p.cutoffHz);
            const CrossoverResult x = alignPair(lo, up, p.cutoffHz, options, rate);
            Driver& placed = lo.placed ? lo : up;
            Driver& other = lo.placed ? up : lo;
            const double direction = lo.placed ? 1.0 : -1.0;
            other.arrivalSeconds = placed.arrivalSeconds + direction * x.delayMs * 1e-3;
            other.levelDb = placed.levelDb + direction * x.levelDb;
            other.flip = placed.flip != x.inverted;
            other.placed = true;
            std::string reason;
            const double confidence = confidenceOf(x, reason);
            for (Driver* d : {&lo, &up}) {
                if (confidence < d->confidence) {
                    d->confidence = confidence;
                    d->reason = reason;
                }
                d->ambiguous |= x.ambiguous;
            }
            result.crossovers.push_back(x);
        }
    }
    for (const Driver& d : drivers) {
        if (!d.placed) {
            error = "driver '" + d.path->name + "' shares no crossover with " +
                    drivers.front().path->name + " (measure the drivers of one speaker)";
            return false;
        }
    }
    return finish(drivers, options, rate, cutoffs, result, error);
}

} // namespace xolr4::tool::align
