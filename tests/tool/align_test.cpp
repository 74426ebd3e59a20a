// align against synthetic drivers whose truth is known: band-pass models of
// woofers, mids, tweeters and subwoofers with delays (fractions of a sample
// included), levels and polarities, noise and a late reflection, written as
// REW's text export and as WAV files, and read back through the files.

#include "Alignment.h"
#include "ImpulseResponseFile.h"
#include "Reference.h"
#include "ResponsePlot.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace xolr4::tool::align;
using Complex = std::complex<double>;
namespace ref = xolr4::reference;

constexpr double kRate = 48000.0;
// A power of two, as fft() requires. At 48 kHz the 32768 samples last about 0.68 s and the
// frequency bins lie about 1.46 Hz apart.
constexpr std::size_t kLength = 1 << 15;
// Where t = 0 lies in every file: not on a sample, as REW's start time has it.
constexpr double kStartSeconds = -0.0213217;
// A driver's own roll-offs lie this far outside the crossovers it takes part in.
constexpr double kNaturalRatio = 16.0;

// The set-up's Linkwitz-Riley band from the reference biquads, at one frequency.
Complex lrBand(bool low, double fc, int order, double f) {
    // A q of 0.7071 is for the stage that is squared into LR4, 0.5 for the single LR2 stage. The
    // biquad is evaluated at the digital frequency, so the bilinear warping of a real filter at
    // kRate is part of the model.
    const ref::Coefficients c = ref::biquad(fc, kRate, order == 4 ? M_SQRT1_2 : 0.5, !low);
    const Complex z1 = std::polar(1.0, -2.0 * ref::kPi * f / kRate);
    // The reference returns b0 alone because b2 equals it and b1 is twice it, negative for the
    // high-pass.
    const double b1 = low ? 2.0 * c.b0 : -2.0 * c.b0;
    const Complex s = (c.b0 + b1 * z1 + c.b0 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
    // The LR2 high band is negated so that low plus high is an all-pass, which chainAt() relies on
    // for its AllPass stages.
    return order == 4 ? s * s : (low ? s : -s);
}

// Multiplies the stages along a driver's path; an empty path gives 1. An all-pass stage is formed
// as the sum of the two bands of one crossover, so it has the phase that a split and re-summed
// signal would have.
Complex chainAt(const std::vector<Stage>& stages, double f) {
    Complex c(1.0, 0.0);
    for (const Stage& s : stages) {
        if (s.kind == Stage::Kind::AllPass) {
            c *= lrBand(true, s.cutoffHz, s.order, f) + lrBand(false, s.cutoffHz, s.order, f);
        } else {
            c *= lrBand(s.kind == Stage::Kind::Low, s.cutoffHz, s.order, f);
        }
    }
    return c;
}

// Second-order Butterworth roll-offs of the driver itself (analog).
Complex naturalAt(double lowHz, double highHz, double f) {
    // A corner of 0 means no roll-off on that side. At a corner itself s = j, so the magnitude is
    // 1/sqrt(2), or -3 dB, with a quarter cycle of phase.
    Complex h(1.0, 0.0);
    const Complex j(0.0, 1.0);
    if (lowHz > 0.0) {
        const Complex s = j * (f / lowHz);
        h *= s * s / (s * s + M_SQRT2 * s + 1.0);
    }
    if (highHz > 0.0) {
        const Complex s = j * (f / highHz);
        h *= 1.0 / (s * s + M_SQRT2 * s + 1.0);
    }
    return h;
}

// Radix-2 transform in place. The size must be a power of two; the inverse divides by n, so a
// forward and an inverse transform give the input back.
void fft(std::vector<Complex>& a, bool inverse) {
    const std::size_t n = a.size();
    // Puts the elements in bit-reversed order. j counts with its carry running from the top bit
    // down: for n = 8 it takes 4, 2, 6, 1, 5, 3, 7. Swapping only when i < j keeps a pair from
    // being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    // Merges transforms of half the length into ones of length len, doubling until the whole array
    // is one. v steps through the twiddle factors by repeated multiplication, which is accurate
    // enough in double precision for this length.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const Complex w =
            std::polar(1.0, (inverse ? 2.0 : -2.0) * ref::kPi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            Complex v(1.0, 0.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const Complex x = a[i + k];
                const Complex y = a[i + k + len / 2] * v;
                a[i + k] = x + y;
                a[i + k + len / 2] = x - y;
                v *= w;
            }
        }
    }
    if (inverse) {
        for (Complex& x : a) {
            x /= static_cast<double>(n);
        }
    }
}

// The true properties of one driver, from which both the measurement and the expected answer are
// computed. A natural corner of 0 leaves that side open, and the default echo of -200 dB is a
// factor of 1e-10, in effect none.
struct Synthetic {
    std::string name;
    std::vector<Stage> stages; // the set-up's bands on its path
    bool canInvert;
    double naturalLowHz, naturalHighHz;
    double arrivalMs; // acoustic arrival after t = 0
    double levelDb;
    bool reversed; // wired the wrong way round
    // A second arrival of this driver alone (a cabinet edge, a near wall).
    double echoDb = -200.0;
    double echoMs = 0.0;
};

// What the room adds to a measurement. The reflection is shared by the drivers of a case, unlike
// the echo in Synthetic, so it does not shift one driver against another.
struct Room {
    double reflectionDb = -200.0;
    double reflectionMs = 0.0;
    double noiseDb = -200.0; // re the response's peak
};

// The driver without crossover or room: level, wiring sign, own roll-offs, the phase of its
// arrival time, and its echo relative to the direct sound. worstAfterDb() uses the same function,
// so the true sum includes the echo but not the room's reflection.
Complex acousticAt(const Synthetic& d, double f) {
    return std::pow(10.0, d.levelDb / 20.0) * (d.reversed ? -1.0 : 1.0) *
           naturalAt(d.naturalLowHz, d.naturalHighHz, f) *
           std::polar(1.0, -2.0 * ref::kPi * f * d.arrivalMs * 1e-3) *
           (1.0 + std::pow(10.0, d.echoDb / 20.0) *
                      std::polar(1.0, -2.0 * ref::kPi * f * d.echoMs * 1e-3));
}

// The driver's impulse response as measured from t = kStartSeconds on,
// through its crossover path or without it.
std::vector<double> measure(const Synthetic& d, const Room& room, bool throughCrossover,
                            unsigned seed) {
    std::vector<Complex> spectrum(kLength);
    const double r = std::pow(10.0, room.reflectionDb / 20.0);
    // Fills the lower half of the spectrum and mirrors it as complex conjugates, which is what
    // makes the inverse transform real.
    for (std::size_t k = 0; k <= kLength / 2; ++k) {
        const double f = static_cast<double>(k) * kRate / static_cast<double>(kLength);
        // The last factor moves t = 0 into the file: a start of -21.3217 ms puts it at sample
        // 1023.44. A woofer arriving at 3.2371 ms, 155.38 samples later, therefore starts near
        // sample 1178.82. Delays made as phase need no rounding to whole samples.
        Complex h = acousticAt(d, f) *
                    (1.0 + r * std::polar(1.0, -2.0 * ref::kPi * f * room.reflectionMs * 1e-3)) *
                    std::polar(1.0, 2.0 * ref::kPi * f * kStartSeconds);
        if (throughCrossover) {
            h *= chainAt(d.stages, f);
        }
        // The bin at half the rate is its own mirror image, so it has to be real. Bin 0 is already
        // real, as each phase term is 1 there.
        if (k == kLength / 2) {
            h = h.real();
        }
        spectrum[k] = h;
        if (k > 0 && k < kLength / 2) {
            spectrum[kLength - k] = std::conj(h);
        }
    }
    fft(spectrum, true);
    std::vector<double> out;
    double peak = 0.0;
    for (const Complex& c : spectrum) {
        out.push_back(c.real());
        peak = std::max(peak, std::fabs(c.real()));
    }
    std::mt19937 rng(seed);
    // The noise is set against this response's own peak: -80 dB gives a standard deviation of one
    // ten-thousandth of it. A fixed seed repeats the same noise on each run.
    std::normal_distribution<double> noise(0.0, peak * std::pow(10.0, room.noiseDb / 20.0));
    for (double& v : out) {
        v += noise(rng);
    }
    return out;
}

// A folder of this process's own for the fixtures: ctest runs each test as
// a process of its own, several at once, and they write files of one name.
class FixtureFolder {
public:
    // mkdtemp replaces the trailing X characters in the string itself, so pattern then holds the
    // real name. On failure path_ stays empty, and the destructor has nothing to remove.
    FixtureFolder() {
        std::string pattern = ::testing::TempDir() + "xolr4-align-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern + "/";
        }
    }
    ~FixtureFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            // The overload with an error code does not throw for a file it cannot delete, which
            // matters in a destructor.
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string tempPath(std::string name) {
    // Created on first use and removed when the process exits, so files written by one test remain
    // readable until then.
    static const FixtureFolder folder;
    for (char& c : name) {
        // Case names hold spaces, commas and slashes, which become underscores: "2-way LR4 2
        // kHz_woofer.txt" turns into "2_way_LR4_2_kHz_woofer.txt". Names that differ in
        // punctuation alone would share a file. The cast is needed because isalnum is undefined
        // for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') {
            c = '_';
        }
    }
    return folder.path() + "align_" + name;
}

// REW's text export, normalised to its peak as REW writes it by default.
std::string writeRew(const std::string& name, const std::vector<double>& h, const char* timing) {
    std::size_t peakIndex = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        if (std::fabs(h[i]) > std::fabs(h[peakIndex])) {
            peakIndex = i;
        }
    }
    // Dividing by the magnitude keeps the sign of the peak, so a reversed driver still reads as
    // reversed. The response must not be silent, or the division below has no meaning.
    const double peak = std::fabs(h[peakIndex]);
    const std::string path = tempPath(name + ".txt");
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        ADD_FAILURE() << "cannot write " << path;
        return path;
    }
    std::fprintf(f, "* Impulse Response data saved by REW\n* IR is normalised\n");
    std::fprintf(f, "* Measurement: %s\n", name.c_str());
    // The timing text goes on the excitation line, where the reader looks for the reference. An
    // empty string gives a measurement without one.
    std::fprintf(f, "* Excitation: 512k Log Swept Sine, 1 sweep at -12.0 dBFS%s\n", timing);
    std::fprintf(f, "%.9g // Peak value before normalisation\n", peak);
    std::fprintf(f, "%zu // Peak index\n%zu // Response length\n", peakIndex, h.size());
    // Seventeen digits bring a double back exactly, so the rate computed from the interval is
    // still a whole 48000 Hz.
    std::fprintf(f, "%.17g // Sample interval (seconds)\n%.12g // Start time (seconds)\n",
                 1.0 / kRate, kStartSeconds);
    std::fprintf(f, "* Data start\n");
    for (double v : h) {
        std::fprintf(f, "%.9g\n", v / peak);
    }
    std::fclose(f);
    return path;
}

// A mono WAV, 32-bit float or 16-bit integer, written by hand.
std::string writeWav(const std::string& name, const std::vector<double>& h, bool integer = false) {
    const std::string path = tempPath(name + ".wav");
    std::ofstream f(path, std::ios::binary);
    // Values are written in the host's byte order, which fits the little-endian fields of a WAV on
    // a little-endian machine.
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint16_t width = integer ? 2 : 4;
    const auto bytes = static_cast<std::uint32_t>(h.size() * width);
    f.write("RIFF", 4);
    // The RIFF size counts everything after its own eight bytes: 36 bytes of remaining header plus
    // the data. For 32768 float samples that is 36 + 131072 = 131108.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    // Format 1 is integer PCM and 3 is IEEE float; the next field is the single channel.
    u16(integer ? 1 : 3);
    u16(1);
    u32(static_cast<std::uint32_t>(kRate));
    u32(static_cast<std::uint32_t>(kRate) * width);
    u16(width);
    u16(static_cast<std::uint16_t>(8 * width));
    f.write("data", 4);
    u32(bytes);
    for (double v : h) {
        if (integer) {
            // Maps 1.0 to 32767, so samples must lie within [-1, 1]. Going through a signed 16-bit
            // value first keeps the two's complement bits of negative samples.
            u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0))));
        } else {
            const float s = static_cast<float>(v);
            f.write(reinterpret_cast<const char*>(&s), 4);
        }
    }
    return path;
}

constexpr const char* kLoopback = " using loopback as timing reference";

// Keeps the drivers in order, because the tests compare result i with driver i.
std::vector<DriverPath> pathsOf(const std::vector<Synthetic>& drivers) {
    std::vector<DriverPath> paths;
    for (const Synthetic& d : drivers) {
        DriverPath p;
        p.name = d.name;
        p.stages = d.stages;
        p.canInvert = d.canInvert;
        paths.push_back(p);
    }
    return paths;
}

// The sum on axis after the changes, from the true drivers in closed form:
// its largest deviation from its own mean within an octave of a crossover.
double worstAfterDb(const std::vector<Synthetic>& drivers, const AlignResult& r,
                    const std::vector<double>& crossovers) {
    std::vector<double> db;
    for (double fc : crossovers) {
        // Steps of 1/48 octave over the two octaves around a crossover, close to a hundred points
        // for each.
        for (double f = fc / 2.0; f <= fc * 2.0; f *= std::pow(2.0, 1.0 / 48.0)) {
            Complex sum(0.0, 0.0);
            for (std::size_t i = 0; i < drivers.size(); ++i) {
                const DriverResult& d = r.drivers[i];
                // A polarity switched in the crossover and a swap of the wires have the same
                // effect on the sum, so either one counts as a flip.
                const bool flipped = d.inverted || d.flipWiring;
                // Uses the delay in whole samples, the one that can really be set, so its rounding
                // error shows up in the result.
                sum += acousticAt(drivers[i], f) * chainAt(drivers[i].stages, f) *
                       std::pow(10.0, d.levelDb / 20.0) * (flipped ? -1.0 : 1.0) *
                       std::polar(1.0, -2.0 * ref::kPi * f * static_cast<double>(d.delaySamples) /
                                           kRate);
            }
            db.push_back(20.0 * std::log10(std::abs(sum)));
        }
    }
    // The deviation is taken from the mean of the decibel values over all crossovers together. A
    // common level shift costs nothing, while a step between two crossovers does.
    double mean = 0.0;
    for (double v : db) {
        mean += v / static_cast<double>(db.size());
    }
    double worst = 0.0;
    for (double v : db) {
        worst = std::max(worst, std::fabs(v - mean));
    }
    return worst;
}

// The truth: the delay each driver needs is the latest arrival less its own,
// where each arrival is read as the phase of its own roll-offs at the
// crossover that places it puts it (a few microseconds off the bare delay).
std::vector<double> trueAddedMs(const std::vector<Synthetic>& drivers,
                                const std::vector<std::pair<int, double>>& placedAt) {
    std::vector<double> arrival;
    // A driver is placed relative to one earlier in the list, whose arrival must already be
    // stored, so the order of placedAt matters. An index of -1 marks the anchor, which uses its
    // bare arrival.
    for (std::size_t i = 0; i < drivers.size(); ++i) {
        const double fc = placedAt[i].second;
        const int by = placedAt[i].first;
        // The phase of the roll-offs at the crossover, expressed as a delay. In the first case, at
        // 2 kHz, the woofer's is about +0.0054 ms and the tweeter's about -0.0070 ms, so the
        // tweeter needs about 0.2495 ms and not the bare 3.2371 - 3.0 = 0.2371 ms.
        auto phaseMs = [&](const Synthetic& d) {
            return -std::arg(naturalAt(d.naturalLowHz, d.naturalHighHz, fc)) /
                   (2.0 * ref::kPi * fc) * 1e3;
        };
        if (by < 0) {
            arrival.push_back(drivers[i].arrivalMs);
        } else {
            const Synthetic& other = drivers[static_cast<std::size_t>(by)];
            arrival.push_back(arrival[static_cast<std::size_t>(by)] +
                              (drivers[i].arrivalMs + phaseMs(drivers[i])) -
                              (other.arrivalMs + phaseMs(other)));
        }
    }
    // Delays can only be added, so the latest driver gets 0 and the others wait for it.
    double latest = -1e9;
    for (double a : arrival) {
        latest = std::max(latest, a);
    }
    std::vector<double> added;
    for (double a : arrival) {
        added.push_back(latest - a);
    }
    return added;
}

// One set-up with its truth: placedAt feeds trueAddedMs() and crossovers feeds worstAfterDb(). wav
// picks the file format, and throughCrossover decides both how the drivers are measured and what
// align is told.
struct Case {
    const char* name;
    std::vector<Synthetic> drivers;
    std::vector<std::pair<int, double>> placedAt; // by which driver, at which crossover
    std::vector<double> crossovers;
    Room room;
    bool throughCrossover;
    bool wav;
};

Stage low(const char* node, double fc, int order = 4) {
    return Stage{Stage::Kind::Low, node, fc, order};
}
Stage high(const char* node, double fc, int order = 4) {
    return Stage{Stage::Kind::High, node, fc, order};
}
Stage allPass(const char* node, double fc, int order = 4) {
    return Stage{Stage::Kind::AllPass, node, fc, order};
}

// The driver corners follow the crossover: for 2 kHz the woofer reaches from 30 Hz to 32 kHz and
// the tweeter starts at 125 Hz. The woofer arrives at 3.2371 ms, so the tweeter is the one to
// delay when tweeterMs is less. Only the tweeter's path can invert.
std::vector<Synthetic> twoWay(double fc, int order, double tweeterMs, double tweeterDb,
                              bool tweeterReversed) {
    return {{"woofer", {low("xo", fc, order)}, false, 30.0, fc * kNaturalRatio, 3.2371, 0.0, false},
            {"tweeter",
             {high("xo", fc, order)},
             true,
             fc / kNaturalRatio,
             0.0,
             tweeterMs,
             tweeterDb,
             tweeterReversed}};
}

// The mid and tweeter both pass through split2, and their sum turns phase like an all-pass at 3
// kHz. The woofer's all-pass gives it the same turn; without it the bands would not sum flat even
// with perfect delays. The mid cannot invert on its path, so correcting a reversed one calls for a
// wiring flip or for turning the others.
std::vector<Synthetic> threeWay(bool midReversed) {
    return {{"woofer",
             {low("split1", 500), allPass("allpass2", 3000)},
             false,
             30.0,
             500 * kNaturalRatio,
             3.5117,
             0.0,
             false},
            {"mid",
             {high("split1", 500), low("split2", 3000)},
             false,
             500 / kNaturalRatio,
             3000 * kNaturalRatio,
             3.3089,
             2.1,
             midReversed},
            {"tweeter",
             {high("split1", 500), high("split2", 3000)},
             true,
             3000 / kNaturalRatio,
             0.0,
             3.0523,
             4.3,
             false}};
}

// The subwoofer is the late one here: the satellite needs roughly 6.3021 - 3.1047 = 3.1974 ms,
// about 153 samples, before the small phase correction.
std::vector<Synthetic> twoPointOne(bool satelliteReversed) {
    return {{"sub",
             {low("left", 80)},
             false,
             80 / kNaturalRatio,
             80 * kNaturalRatio,
             6.3021,
             5.5,
             false},
            {"left.satellite",
             {high("left", 80)},
             true,
             80 / kNaturalRatio,
             0.0,
             3.1047,
             0.0,
             satelliteReversed}};
}

const Room kQuiet{};
// The fields are reflection level, reflection delay and noise level: a reflection at half the
// amplitude, with noise 80 dB below the peak.
const Room kRoom2ms{-6.0, 2.0, -80.0};
const Room kRoom3ms{-6.0, 3.0, -80.0};
const Room kRoom4ms{-6.0, 4.0, -80.0};

std::vector<Case> cases() {
    return {
        {"2-way LR4 2 kHz",
         twoWay(2000, 4, 3.0, 3.4, false),
         {{-1, 0}, {0, 2000}},
         {2000},
         kRoom2ms,
         true,
         false},
        {"2-way LR4 2 kHz, WAV",
         twoWay(2000, 4, 3.0, 3.4, false),
         {{-1, 0}, {0, 2000}},
         {2000},
         kRoom3ms,
         true,
         true},
        {"2-way LR2 3 kHz, tweeter reversed",
         twoWay(3000, 2, 3.0917, -1.7, true),
         {{-1, 0}, {0, 3000}},
         {3000},
         kRoom4ms,
         true,
         false},
        {"2-way LR4, tweeter later",
         twoWay(1800, 4, 3.4003, 2.0, false),
         {{-1, 0}, {0, 1800}},
         {1800},
         kRoom3ms,
         true,
         false},
        {"3-way LR4 500 Hz / 3 kHz",
         threeWay(false),
         {{-1, 0}, {0, 500}, {1, 3000}},
         {500, 3000},
         kRoom3ms,
         true,
         false},
        {"3-way, mid reversed",
         threeWay(true),
         {{-1, 0}, {0, 500}, {1, 3000}},
         {500, 3000},
         kRoom2ms,
         true,
         false},
        {"3-way, crossover off",
         threeWay(false),
         {{-1, 0}, {0, 500}, {1, 3000}},
         {500, 3000},
         kRoom4ms,
         false,
         false},
        {"2.1 at 80 Hz", twoPointOne(false), {{-1, 0}, {0, 80}}, {80}, kRoom3ms, true, false},
        {"2.1, satellite reversed, WAV",
         twoPointOne(true),
         {{-1, 0}, {0, 80}},
         {80},
         kRoom2ms,
         true,
         true},
    };
}

// Writes each driver to a file, reads it back and aligns the result. The checks in here do not
// stop the test, as a function returning a value cannot use ASSERT; callers therefore check the
// number of drivers before indexing.
AlignResult run(const Case& c, double* seconds = nullptr) {
    std::vector<Measured> measured;
    unsigned seed = 1;
    for (const Synthetic& d : c.drivers) {
        const std::vector<double> h = measure(d, c.room, c.throughCrossover, seed++);
        Measured m;
        m.driver = d.name;
        std::string error;
        const std::string file = std::string(c.name) + "_" + d.name;
        // A WAV carries no start time, so t = 0 is passed in as a sample position, about 1023.44.
        // The text export states its own start and timing reference, so it gets none.
        const bool read = c.wav ? readImpulseResponse(writeWav(file, h), -kStartSeconds * kRate,
                                                      m.response, error)
                                : readImpulseResponse(writeRew(file, h, kLoopback), std::nullopt,
                                                      m.response, error);
        EXPECT_TRUE(read) << error;
        measured.push_back(std::move(m));
    }
    AlignOptions options;
    options.throughCrossover = c.throughCrossover;
    AlignResult result;
    std::string error;
    // The clock starts after the files are written and read, so the time covers the alignment
    // alone.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(alignDrivers(pathsOf(c.drivers), measured, options, result, error)) << error;
    if (seconds != nullptr) {
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return result;
}

TEST(Align, RecoversDelayLevelAndPolarityOfSyntheticDrivers) {
    std::printf("%-36s %-15s %9s %9s %7s %7s %5s %5s %6s\n", "case", "driver", "delay", "found",
                "level", "found", "pol", "found", "conf");
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        double seconds = 0.0;
        const AlignResult r = run(c, &seconds);
        ASSERT_EQ(r.drivers.size(), c.drivers.size());
        const std::vector<double> added = trueAddedMs(c.drivers, c.placedAt);
        // Levels are matched by turning the louder drivers down to the quietest. With a woofer at
        // 0 dB and a tweeter at 3.4 dB, the expected changes are 0 and -3.4.
        double quietest = 1e9;
        for (const Synthetic& d : c.drivers) {
            quietest = std::min(quietest, d.levelDb);
        }
        // Turning every driver round sums just as well as turning none, so the first driver's
        // final polarity serves as the yardstick for the rest. If it is kept normal, a reversed
        // tweeter must be flipped.
        const bool firstFlipped =
            c.drivers[0].reversed != (r.drivers[0].inverted || r.drivers[0].flipWiring);
        for (std::size_t i = 0; i < c.drivers.size(); ++i) {
            const Synthetic& d = c.drivers[i];
            const DriverResult& got = r.drivers[i];
            const bool flipped = got.inverted || got.flipWiring;
            std::printf("%-36s %-15s %9.4f %9.4f %7.2f %7.2f %5s %5s %6.2f\n", c.name,
                        d.name.c_str(), added[i], got.addDelayMs, quietest - d.levelDb,
                        got.levelChangeDb, d.reversed ? "rev" : "norm", flipped ? "flip" : "keep",
                        got.confidence);
            // 0.02 ms is just under one sample at 48 kHz, which leaves room for rounding to a
            // whole sample, at most about 0.0104 ms.
            EXPECT_NEAR(got.addDelayMs, added[i], 0.02) << d.name;
            EXPECT_NEAR(got.levelChangeDb, quietest - d.levelDb, 0.2) << d.name;
            // Polarity is relative: every driver ends up the same way round.
            EXPECT_EQ(d.reversed != flipped, firstFlipped) << d.name;
            EXPECT_FALSE(got.ambiguous) << d.name;
        }
        for (const CrossoverResult& x : r.crossovers) {
            std::printf("%-36s %s/%s: sums %.3f, runner-up %.3f at %+.3f ms\n", c.name,
                        x.lower.c_str(), x.upper.c_str(), x.sumScore, x.runnerUpScore,
                        x.runnerUpDelayMs - x.delayMs);
        }
        const double worst = worstAfterDb(c.drivers, r, c.crossovers);
        std::printf("%-36s sum after, true drivers: %.3f dB; reported before %+.2f, after %+.2f; "
                    "%.3f s\n",
                    c.name, worst, r.before.worstDb, r.after.worstDb, seconds);
        // This sum comes from the closed-form drivers with align's corrections applied, so it does
        // not depend on align's own report, which the next check covers.
        EXPECT_LT(worst, 0.5);
        EXPECT_LT(std::fabs(r.after.worstDb), 0.5);
    }
}

// A driver heard twice, a period of the crossover apart and nearly as loud:
// either arrival sums about as well, and align must say so rather than pick.
TEST(Align, ReportsTwoArrivalsAPeriodApartAsAmbiguous) {
    struct Echo {
        const char* name;
        std::vector<Synthetic> drivers;
        std::size_t echoed;
        double fc;
    };
    std::vector<Echo> echoes = {
        {"2-way, tweeter echo", twoWay(2000, 4, 3.0, 3.4, false), 1, 2000},
        {"3-way, tweeter echo", threeWay(false), 2, 3000},
        {"2-way LR2, woofer echo", twoWay(2500, 2, 3.0, 1.0, false), 0, 2500},
    };
    for (Echo& e : echoes) {
        SCOPED_TRACE(e.name);
        e.drivers[e.echoed].echoDb = -0.5;
        // One period of the crossover frequency: 0.5 ms at 2 kHz. At -0.5 dB the echo has 94% of
        // the direct sound's amplitude, so shifting by a whole period lines up almost as well.
        e.drivers[e.echoed].echoMs = 1000.0 / e.fc;
        // The truth lists stay empty because neither trueAddedMs() nor worstAfterDb() is called
        // for these cases.
        Case c{e.name, e.drivers, {}, {}, kRoom3ms, true, false};
        const AlignResult r = run(c);
        ASSERT_EQ(r.drivers.size(), e.drivers.size());
        EXPECT_TRUE(r.drivers[e.echoed].ambiguous);
        EXPECT_LT(r.drivers[e.echoed].confidence, 0.5);
        EXPECT_NE(r.drivers[e.echoed].reason.find("ambiguous"), std::string::npos)
            << r.drivers[e.echoed].reason;
        for (const CrossoverResult& x : r.crossovers) {
            std::printf("%-28s %s/%s: best %.3f ms (%.3f), runner-up %.3f ms (%.3f)%s\n", e.name,
                        x.lower.c_str(), x.upper.c_str(), x.delayMs, x.sumScore, x.runnerUpDelayMs,
                        x.runnerUpScore, x.ambiguous ? " ambiguous" : "");
        }
    }
}

// What the text export must hold, and what becomes of a normalised one.
TEST(AlignInput, ReadsTheTextExportAndRefusesWhatItLacks) {
    const std::string header = "* Impulse Response data saved by REW\n"
                               "* Excitation: sweep using acoustic timing reference\n";
    const std::string values = "0.5 // Peak value before normalisation\n"
                               "1 // Peak index\n"
                               "3 // Response length\n"
                               "2.0833333333333333E-5 // Sample interval (seconds)\n"
                               "-0.0001 // Start time (seconds)\n";
    ImpulseResponse r;
    std::string error;
    ASSERT_TRUE(parseRewText(header + values + "0.25\n-1.0\n0.5\n", "ir.txt", r, error)) << error;
    EXPECT_EQ(r.rate, 48000.0);
    EXPECT_DOUBLE_EQ(r.startSeconds, -0.0001);
    EXPECT_EQ(r.reference, TimingReference::Acoustic);
    EXPECT_TRUE(r.levelKnown);
    ASSERT_EQ(r.samples.size(), 3u);
    // The file's samples are relative to the peak of 0.5, so -1.0 becomes -0.5 and 0.25 becomes
    // 0.125.
    EXPECT_DOUBLE_EQ(r.samples[1], -0.5); // the peak's level given back, its sign kept
    EXPECT_DOUBLE_EQ(r.samples[0], 0.125);

    struct Bad {
        const char* name;
        std::string text;
        const char* says;
    };
    // Cuts out the whole line that holds the label, from just after the previous newline through
    // its own. The first line has no newline before it, hence the case that starts at 0.
    auto without = [&](const char* label) {
        std::string v = values;
        const std::size_t at = v.find(label);
        const std::size_t start =
            v.rfind('\n', at) == std::string::npos ? 0 : v.rfind('\n', at) + 1;
        v.erase(start, v.find('\n', at) + 1 - start);
        return header + v + "0.25\n-1.0\n0.5\n";
    };
    // Replaces the number in front of a label. The label follows "// ", so at - 3 is the first
    // slash, and the replacement takes the number together with the space behind it: "3 //
    // Response length" becomes "4// Response length". The search for the line start begins at that
    // space.
    auto withValue = [&](const char* label, const char* value) {
        std::string v = values;
        const std::size_t at = v.find(label);
        const std::size_t start =
            v.rfind('\n', at - 4) == std::string::npos ? 0 : v.rfind('\n', at - 4) + 1;
        v.replace(start, at - 3 - start, value);
        return header + v + "0.25\n-1.0\n0.5\n";
    };
    const std::vector<Bad> bad = {
        {"no header at all", values + "0.25\n-1.0\n0.5\n", "no header lines"},
        {"no start time", without("Start time"), "'start time (seconds)'"},
        {"no sample interval", without("Sample interval"), "'sample interval (seconds)'"},
        {"no peak value", without("Peak value"), "'peak value before normalisation'"},
        {"no response length", without("Response length"), "'response length'"},
        {"a rate that is none", withValue("Sample interval", "1.0E-3"), "sample rate of 1000"},
        {"a fractional rate", withValue("Sample interval", "2.08E-5"), "whole number of Hz"},
        {"fewer samples than said", withValue("Response length", "4"), "says 4 samples"},
        {"silence", header + values + "0\n0\n0\n", "silent"},
        {"NaN", header + values + "0.25\nnan\n0.5\n", "sample 1 is not a finite number"},
        {"a word among the samples", header + values + "0.25\nhello\n0.5\n", "ir.txt:9:"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        // The string is reused, so it is cleared to keep an earlier row's message from satisfying
        // this one.
        error.clear();
        EXPECT_FALSE(parseRewText(b.text, "ir.txt", r, error));
        EXPECT_NE(error.find(b.says), std::string::npos) << error;
    }
}

// Any prefix of an export, and any bytes changed in it, end in a result or
// in a message (under the sanitizers of the hardening build, without a fault).
TEST(AlignInput, AnyPrefixOrChangedBytesEndInAResultOrAMessage) {
    const std::string text = "* REW\n* using loopback as timing reference\n"
                             "0.5 // Peak value before normalisation\n1 // Peak index\n"
                             "3 // Response length\n2.0833333333333333E-5 // Sample interval "
                             "(seconds)\n-0.0001 // Start time (seconds)\n0.25\n-1.0\n0.5\n";
    ImpulseResponse r;
    std::string error;
    // Runs from the empty text up to and including the complete one. A prefix may be accepted or
    // refused, but a refusal must say why.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        error.clear();
        if (!parseRewText(text.substr(0, n), "ir.txt", r, error)) {
            EXPECT_FALSE(error.empty()) << n;
        }
    }
    std::mt19937 rng(7);
    // Digits, signs, separators and line breaks hit the number parsing, the letters can form
    // pieces of nan, inf and hex numbers, and 0xff is a byte outside ASCII.
    const std::string alphabet = "0123456789.-+eE*/ \n\tnaifx\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string t = text;
        // Changes one to four bytes, in turn from round to round; two changes may fall on the same
        // byte.
        for (int k = 0; k < 1 + round % 4; ++k) {
            t[rng() % t.size()] = alphabet[rng() % alphabet.size()];
        }
        error.clear();
        if (!parseRewText(t, "ir.txt", r, error)) {
            EXPECT_FALSE(error.empty()) << t;
        } else {
            // Accepted text must still give a usable response: a rate within the limits and no
            // infinite or NaN sample.
            EXPECT_TRUE(r.rate >= kLowestRateHz && r.rate <= kHighestRateHz);
            for (double v : r.samples) {
                EXPECT_TRUE(std::isfinite(v));
            }
        }
    }
}

// Measurements that cannot be aligned together: each refused with its reason.
TEST(AlignInput, RefusesMeasurementsThatDoNotGoTogether) {
    const Case c = cases()[0];
    std::vector<double> h0 = measure(c.drivers[0], kQuiet, true, 1);
    std::vector<double> h1 = measure(c.drivers[1], kQuiet, true, 2);
    auto read = [](const std::string& path) {
        ImpulseResponse r;
        std::string error;
        EXPECT_TRUE(readImpulseResponse(path, std::nullopt, r, error)) << error;
        return r;
    };
    const ImpulseResponse woofer = read(writeRew("bad_woofer", h0, kLoopback));
    const ImpulseResponse tweeter = read(writeRew("bad_tweeter", h1, kLoopback));
    ImpulseResponse untimed = read(writeRew("bad_untimed", h1, ""));
    // 100 samples fewer than 32768 leaves the 32668 that the message is expected to name.
    ImpulseResponse shorter =
        read(writeRew("bad_short", std::vector<double>(h1.begin(), h1.end() - 100), kLoopback));
    // The next two are copies of a good response with one field changed, so a refusal can come
    // from that field alone.
    ImpulseResponse otherRate = tweeter;
    otherRate.rate = 44100.0;
    ImpulseResponse unknownLevel = tweeter;
    unknownLevel.levelKnown = false;
    struct Bad {
        const char* name;
        std::vector<Measured> measured;
        AlignOptions options;
        const char* says;
    };
    AlignOptions keepDelays;
    keepDelays.alignDelays = false;
    const std::vector<Bad> bad = {
        {"different rates", {{"woofer", woofer}, {"tweeter", otherRate}}, {}, "at one rate"},
        {"different lengths",
         {{"woofer", woofer}, {"tweeter", shorter}},
         {},
         "holds 32668 samples"},
        {"no timing reference",
         {{"woofer", woofer}, {"tweeter", untimed}},
         {},
         "names no timing reference"},
        {"a driver named twice", {{"woofer", woofer}, {"woofer", tweeter}}, {}, "named twice"},
        {"an unknown driver",
         {{"woofer", woofer}, {"mid", tweeter}},
         {},
         "no driver 'mid' (its drivers: woofer, tweeter)"},
        {"one driver", {{"woofer", woofer}}, {}, "at least two drivers"},
        {"a level unknown", {{"woofer", woofer}, {"tweeter", unknownLevel}}, {}, "--keep-levels"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        AlignResult result;
        std::string error;
        EXPECT_FALSE(alignDrivers(pathsOf(c.drivers), b.measured, b.options, result, error));
        EXPECT_NE(error.find(b.says), std::string::npos) << error;
    }
    // Told that the delays stay, a measurement without timing still gives levels.
    AlignResult result;
    std::string error;
    ASSERT_TRUE(alignDrivers(pathsOf(c.drivers), {{"woofer", woofer}, {"tweeter", untimed}},
                             keepDelays, result, error))
        << error;
    // The tweeter is 3.4 dB louder than the woofer, so it is turned down by that much, while its
    // delay stays at 0.
    EXPECT_NEAR(result.drivers[1].levelChangeDb, -3.4, 0.2);
    EXPECT_EQ(result.drivers[1].delaySamples, 0);
}

// A WAV peaking at full scale was normalised: its level is unknown.
TEST(AlignInput, KnowsANormalisedWavHasNoLevel) {
    std::vector<double> h = measure(cases()[0].drivers[1], kQuiet, true, 3);
    ImpulseResponse r;
    std::string error;
    // Here t = 0 is given as sample 1000, which makes the start -1000/48000 s. The unscaled
    // response does not peak at full scale, so its level counts as known.
    ASSERT_TRUE(readImpulseResponse(writeWav("level", h), 1000.0, r, error)) << error;
    EXPECT_TRUE(r.levelKnown);
    EXPECT_DOUBLE_EQ(r.startSeconds, -1000.0 / kRate);
    double peak = 0.0;
    for (double v : h) {
        peak = std::max(peak, std::fabs(v));
    }
    // Scales the largest sample to exactly 1 or -1, the sign of a file that was normalised on
    // export.
    for (double& v : h) {
        v /= peak;
    }
    ASSERT_TRUE(readImpulseResponse(writeWav("normalised", h), 1000.0, r, error)) << error;
    EXPECT_FALSE(r.levelKnown);
    // A 16-bit one peaking at full scale, read to within its quantisation.
    ASSERT_TRUE(readImpulseResponse(writeWav("normalised16", h, true), 1000.0, r, error)) << error;
    EXPECT_FALSE(r.levelKnown);
    ASSERT_EQ(r.samples.size(), h.size());
    // A stride of 997 compares 33 samples spread over the response, each to within one 16-bit
    // step.
    for (std::size_t i = 0; i < h.size(); i += 997) {
        EXPECT_NEAR(r.samples[i], h[i], 1.0 / 32767.0);
    }
    // Without a position for t = 0 a WAV cannot be timed, so it is refused and the message names
    // the option that supplies it.
    EXPECT_FALSE(readImpulseResponse(writeWav("no_t0", h), std::nullopt, r, error));
    EXPECT_NE(error.find("--t0"), std::string::npos) << error;
}

// Reflections of one driver alone, strong and late, which fool onset and
// peak picking and a summation search without a guard: align is either
// right or says it is unsure, never wrong without a word.
TEST(Align, IsRightOrSaysSoUnderOneDriversReflections) {
    int right = 0, flagged = 0, total = 0;
    // Six delays, three levels and two drivers make 36 combinations, each a full run through files
    // and alignment.
    for (const double echoMs : {0.9, 1.4, 2.0, 2.6, 3.3, 4.0}) {
        for (const double echoDb : {-6.0, -3.0, -1.0}) {
            for (std::size_t echoed : {0u, 1u}) {
                Case c = cases()[0];
                c.drivers[echoed].echoDb = echoDb;
                c.drivers[echoed].echoMs = echoMs;
                const AlignResult r = run(c);
                ASSERT_EQ(r.drivers.size(), c.drivers.size());
                const std::vector<double> added = trueAddedMs(c.drivers, c.placedAt);
                // Adds the errors of both drivers, so a delay given to the wrong one counts as
                // well.
                const double error = std::fabs(r.drivers[1].addDelayMs - added[1]) +
                                     std::fabs(r.drivers[0].addDelayMs - added[0]);
                // Doubt is read from the tweeter, the driver placed against the woofer, even when
                // the echo is on the woofer.
                const bool unsure = r.drivers[1].ambiguous || r.drivers[1].confidence < 0.5;
                ++total;
                right += error <= 0.02;
                flagged += unsure;
                if (error > 0.02) {
                    std::printf(
                        "echo %.1f ms %+.0f dB on %s: off by %.3f ms, confidence %.2f%s %s\n",
                        echoMs, echoDb, c.drivers[echoed].name.c_str(), error,
                        r.drivers[1].confidence, r.drivers[1].ambiguous ? " ambiguous" : "",
                        r.drivers[1].reason.c_str());
                }
                // A wrong delay passes if it is flagged, and a right one passes with or without a
                // flag. The counts printed at the end show how often each happened, which the
                // check itself does not limit.
                EXPECT_TRUE(error <= 0.02 || unsure)
                    << "echo " << echoMs << " ms " << echoDb << " dB on " << c.drivers[echoed].name
                    << ": off by " << error << " ms with confidence " << r.drivers[1].confidence;
            }
        }
    }
    std::printf("%d of %d right within 0.02 ms, %d flagged unsure\n", right, total, flagged);
}

// At a subwoofer's crossover a reflection a few ms late is part of the sub's
// response there, not a second arrival to tell apart: the delay that counts
// is the one the true sum is flattest at, found here by a sweep of closed-form
// sums, and align's must be as good.
TEST(Align, TimesASubwooferByItsSumNotItsArrival) {
    for (const double echoMs : {0.9, 2.0, 4.0}) {
        for (const double echoDb : {-6.0, -1.0}) {
            // The 2.1 set-up with the subwoofer as driver 0 and the satellite as driver 1.
            Case c = cases()[7];
            c.drivers[0].echoDb = echoDb;
            c.drivers[0].echoMs = echoMs;
            const AlignResult r = run(c);
            ASSERT_EQ(r.drivers.size(), c.drivers.size());
            const double got = worstAfterDb(c.drivers, r, c.crossovers);
            double best = 1e9;
            // 400 samples are about 8.3 ms, well past the 153 or so that the arrivals alone
            // suggest. The sweep keeps align's levels, polarities and subwoofer delay and moves
            // the satellite, so it judges the timing by itself.
            for (long samples = 0; samples <= 400; ++samples) {
                AlignResult swept = r;
                swept.drivers[1].delaySamples = samples;
                best = std::min(best, worstAfterDb(c.drivers, swept, c.crossovers));
            }
            std::printf("sub echo %.1f ms %+.0f dB: align's sum within %.3f dB of flat, the best "
                        "delay's %.3f dB\n",
                        echoMs, echoDb, got, best);
            // Align may be at most 0.05 dB less flat than the best delay of the sweep. The best
            // itself need not be flat, since the echo colours the subwoofer whatever the delay.
            EXPECT_LE(got, best + 0.05) << echoMs << " ms " << echoDb << " dB";
        }
    }
}

// A 24-bit FLAC at 96 kHz reads as the samples it holds, t = 0 where --t0 says.
TEST(AlignInput, ReadsFlac) {
    const std::string path = tempPath("ir.flac");
    SF_INFO info{};
    info.samplerate = 96000;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<double> h(4000, 0.0);
    // Two neighbouring samples of different size and sign would reveal a shift, a swap or a lost
    // polarity.
    h[1500] = 0.5;
    h[1501] = -0.25;
    ASSERT_EQ(sf_writef_double(f, h.data(), static_cast<sf_count_t>(h.size())), 4000);
    // Closing finishes the file, so it has to come before the file is read back.
    sf_close(f);
    ImpulseResponse r;
    std::string error;
    // A position of 1500.5 lies halfway between the two pulses, which checks that fractions of a
    // sample survive into the start time.
    ASSERT_TRUE(readImpulseResponse(path, 1500.5, r, error)) << error;
    EXPECT_EQ(r.rate, 96000.0);
    EXPECT_DOUBLE_EQ(r.startSeconds, -1500.5 / 96000.0);
    EXPECT_EQ(r.reference, TimingReference::Declared);
    EXPECT_TRUE(r.levelKnown);
    ASSERT_EQ(r.samples.size(), h.size());
    // One step of a 24-bit sample is about 1.2e-7, so 1e-6 allows for quantisation and little
    // else.
    EXPECT_NEAR(r.samples[1500], 0.5, 1e-6);
    EXPECT_NEAR(r.samples[1501], -0.25, 1e-6);
}

// Writes the three-way plot to a folder that the build supplies as a string macro, and checks that
// the drawing names its curves. The picture itself is left for a person to look at.
TEST(Align, DrawsTheThreeWayPlot) {
    const AlignResult r = run(cases()[4]);
    const std::string svg = plotSvg(r, "3-way LR4 500 Hz / 3 kHz");
    const std::string path = std::string(XOLR4_ALIGN_PLOT_DIR) + "/align-3way.svg";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // checks run.
    std::ofstream(path) << svg;
    for (const char* label : {"woofer (after)", "mid (after)", "tweeter (after)", "sum before",
                              "sum after", "ideal sum"}) {
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    }
    // The summed curve must have one value per frequency, or it would be drawn against the wrong
    // axis points.
    EXPECT_EQ(r.sumAfter.db.size(), r.frequencies.size());
}

} // namespace
