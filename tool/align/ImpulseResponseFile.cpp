/*
 * Turns a measured impulse response, from a text export or a sound file, into samples with a rate,
 * a start time and a known or unknown level. readImpulseResponse picks the reader by the first
 * four bytes. A text export is read in one pass that gathers header values and samples together;
 * the header is then checked against the samples, and the level is restored last. The output is
 * filled as the reading goes on, so it is to be used only after a return of true.
 */
#include "ImpulseResponseFile.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace xolr4::tool::align {

namespace {

// A rate read from a sample interval is a whole number of Hz to within this.
constexpr double kRateRoundingHz = 0.01;
// No sweep places its t = 0 further than this from its first sample.
constexpr double kLongestStartSeconds = 3600.0;
// A sound file peaking at this fraction of full scale or above was normalised.
constexpr double kNormalisedPeak = 0.999;

// The label is compared with lower-cased text, so it must be written in lower case. The seen flag
// tells a value read as 0, such as a peak index of 0, from a line that never came.
struct HeaderValue {
    const char* label;
    double value = 0.0;
    bool seen = false;
};

// The character is taken as unsigned because std::tolower is undefined for negative values, which
// bytes above 127 would give where char is signed.
std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The carriage return is in the set because files are opened in binary mode, so a line ending in
// CR LF still carries it after std::getline. A blank string must be caught before substr, which
// throws on npos.
std::string trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    std::size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Accepts the text only when strtod consumes all of it: "12 dB" stops at the space and fails.
// errno is cleared first because strtod sets it on a range error but never resets it, and 1e999 is
// refused that way. "nan" and "inf" do read as numbers, so the callers' checks have to catch them.
bool readNumber(const std::string& text, double& out) {
    const std::string t = trimmed(text);
    if (t.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    out = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() && errno == 0;
}

TimingReference referenceOf(const std::string& headerLine) {
    const std::string l = lowered(headerLine);
    if (l.find("timing reference") == std::string::npos &&
        l.find("timing ref") == std::string::npos) {
        return TimingReference::None;
    }
    // The denials are tested before the kinds: "without a loopback timing reference" also contains
    // "loopback" and would otherwise count as one.
    if (l.find("no timing") != std::string::npos || l.find("without") != std::string::npos) {
        return TimingReference::None;
    }
    if (l.find("loopback") != std::string::npos) {
        return TimingReference::Loopback;
    }
    if (l.find("acoustic") != std::string::npos) {
        return TimingReference::Acoustic;
    }
    return TimingReference::None;
}

bool checkRate(double rate, const std::string& what, std::string& error) {
    // The range test is written as a negation so that NaN, for which every comparison is false, is
    // refused too.
    if (!(rate >= kLowestRateHz && rate <= kHighestRateHz) ||
        std::fabs(rate - std::round(rate)) > kRateRoundingHz) {
        error = what + " gives a sample rate of " + std::to_string(rate) +
                " Hz, not one a measurement is made at (a whole number of Hz from 8 kHz to "
                "768 kHz)";
        return false;
    }
    return true;
}

bool checkSamples(const ImpulseResponse& r, std::string& error) {
    double peak = 0.0;
    for (std::size_t i = 0; i < r.samples.size(); ++i) {
        // This has to come before the peak: std::max(peak, NaN) gives back peak, so a NaN would
        // pass unnoticed.
        if (!std::isfinite(r.samples[i])) {
            error = r.path + ": sample " + std::to_string(i) + " is not a finite number";
            return false;
        }
        peak = std::max(peak, std::fabs(r.samples[i]));
    }
    if (peak == 0.0) {
        error = r.path + ": the response is silent (every sample is 0)";
        return false;
    }
    return true;
}

} // namespace

const char* timingReferenceName(TimingReference reference) {
    switch (reference) {
    case TimingReference::None:
        return "none";
    case TimingReference::Loopback:
        return "loopback";
    case TimingReference::Acoustic:
        return "acoustic timing reference";
    case TimingReference::Declared:
        return "t=0 declared";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new enumerator is not handled.
    return "?";
}

namespace {

// The header lines an export of an impulse response carries.
struct RewHeader {
    HeaderValue peak{"peak value before normalisation"};
    HeaderValue peakIndex{"peak index"};
    HeaderValue length{"response length"};
    HeaderValue interval{"sample interval (seconds)"};
    HeaderValue start{"start time (seconds)"};

    // Both the reading of the lines and the check for missing ones go through this array, so a
    // value added to the struct is neither read nor demanded until it is listed here. The pointers
    // are into this object and last only as long as it does.
    std::array<HeaderValue*, 5> values() { return {&peak, &peakIndex, &length, &interval, &start}; }
};

// The header's values, its timing reference and the samples, line by line.
bool readRewLines(const std::string& text, const std::string& path, RewHeader& header,
                  ImpulseResponse& out, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    bool sawHeader = false;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::string t = trimmed(line);
        // Blank lines are counted as well, so the number matches what a text editor shows.
        const std::string at = path + ":" + std::to_string(lineNumber) + ": ";
        if (t.empty()) {
            continue;
        }
        if (t[0] == '*') {
            sawHeader = true;
            const TimingReference r = referenceOf(t);
            // A later comment line that names no reference does not erase one already found; among
            // several that do, the last one holds.
            if (r != TimingReference::None) {
                out.reference = r;
            }
            continue;
        }
        const std::size_t slashes = t.find("//");
        if (slashes != std::string::npos) {
            const std::string label = lowered(trimmed(t.substr(slashes + 2)));
            // A label that is not in the list is skipped without an error, so an export may carry
            // further header lines. If a label comes twice, the later value stands.
            for (HeaderValue* v : header.values()) {
                if (label == v->label) {
                    if (!readNumber(t.substr(0, slashes), v->value)) {
                        error = at + "'" + trimmed(t.substr(0, slashes)) + "' is not a number";
                        return false;
                    }
                    v->seen = true;
                }
            }
            continue;
        }
        double sample = 0.0;
        if (!readNumber(t, sample)) {
            error = at + "'" + t + "' is neither a header line nor a sample";
            return false;
        }
        out.samples.push_back(sample);
    }
    // Without this a bare column of numbers would read as samples and fail later with a less
    // helpful message.
    if (!sawHeader) {
        error = path + ": not a text export of an impulse response (no header lines beginning "
                       "with '*')";
        return false;
    }
    return true;
}

// Every header value given, and a rate, length and start time that go with
// the samples.
bool applyRewHeader(RewHeader& header, const std::string& path, ImpulseResponse& out,
                    std::string& error) {
    for (const HeaderValue* v : header.values()) {
        if (!v->seen) {
            error = path + ": the header has no '" + std::string(v->label) +
                    "' line (export the impulse response again as text)";
            return false;
        }
    }
    // Refuses zero, negative and NaN intervals before the division below.
    if (!(header.interval.value > 0.0)) {
        error = path + ": the sample interval " + std::to_string(header.interval.value) +
                " s is not a time step";
        return false;
    }
    out.rate = 1.0 / header.interval.value;
    if (!checkRate(out.rate, path + ": the sample interval", error)) {
        return false;
    }
    // The interval is printed with limited digits: 2.0833333e-5 s gives about 48000.0008 Hz, which
    // passes the tolerance and becomes exactly 48000, so that rates of different exports can be
    // compared.
    out.rate = std::round(out.rate);
    // Compared as doubles, so that a negative, fractional or huge length in the header simply
    // fails to match and never has to be converted to an integer.
    if (static_cast<double>(out.samples.size()) != header.length.value) {
        char said[32];
        std::snprintf(said, sizeof said, "%.15g", header.length.value);
        error = path + ": the header says " + said + " samples, the file holds " +
                std::to_string(out.samples.size());
        return false;
    }
    if (!(std::fabs(header.start.value) <= kLongestStartSeconds)) {
        error = path + ": the start time is no time a measurement starts at";
        return false;
    }
    out.startSeconds = header.start.value;
    return true;
}

// A normalised export scales its peak to 1; the peak before normalisation
// gives the level back (and changes nothing in one that was not).
// (The index is compared as read, before it becomes one: a huge or
// negative number is no index.)
void restoreLevel(const RewHeader& header, ImpulseResponse& out) {
    const double peak = header.peak.value;
    const double peakIndex = header.peakIndex.value;
    const bool indexInside =
        peakIndex >= 0.0 && peakIndex < static_cast<double>(out.samples.size());
    // The 0 is only a placeholder; the condition below tests indexInside before the sample is
    // read.
    const auto index = indexInside ? static_cast<std::size_t>(peakIndex) : 0;
    if (indexInside && out.samples[index] != 0.0 && std::isfinite(peak) && peak != 0.0) {
        // The magnitude alone is used, so the polarity stays as stored: a peak of 0.25 over a
        // stored -1 gives 0.25, not -0.25. In an export that was not normalised, 0.25 over 0.25
        // gives 1. When no factor can be formed, levelKnown stays false.
        const double scale = std::fabs(peak / out.samples[index]);
        for (double& v : out.samples) {
            v *= scale;
        }
        out.levelKnown = true;
    }
}

} // namespace

bool parseRewText(const std::string& text, const std::string& path, ImpulseResponse& out,
                  std::string& error) {
    RewHeader header;
    out = ImpulseResponse{};
    out.path = path;
    // The order matters: the header check needs the final sample count, and the scaling below runs
    // only on samples found finite and not all zero.
    if (!readRewLines(text, path, header, out, error) ||
        !applyRewHeader(header, path, out, error) || !checkSamples(out, error)) {
        return false;
    }
    restoreLevel(header, out);
    return true;
}

bool readRewText(const std::string& path, ImpulseResponse& out, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream s;
    s << f.rdbuf();
    return parseRewText(s.str(), path, out, error);
}

bool readSoundFile(const std::string& path, double t0Samples, ImpulseResponse& out,
                   std::string& error) {
    out = ImpulseResponse{};
    out.path = path;
    // libsndfile wants the format field to be 0 when a file is opened for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // There is no handle after a failed open, and a null one asks the library for the error of
        // that open.
        error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels != 1) {
        sf_close(file);
        error = path + ": has " + std::to_string(info.channels) +
                " channels; an impulse response has one";
        return false;
    }
    // A negative frame count would become an enormous size in the cast, so it is held at 0.
    std::vector<double> samples(static_cast<std::size_t>(std::max<sf_count_t>(info.frames, 0)));
    const sf_count_t got = sf_readf_double(file, samples.data(), info.frames);
    sf_close(file);
    // After a short read this drops the zeros at the end that were never filled from the file.
    samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
    if (!checkRate(info.samplerate, path, error)) {
        return false;
    }
    out.rate = info.samplerate;
    out.samples = std::move(samples);
    // Puts sample t0Samples at time 0: an index of 480 at 48000 Hz gives a start of -0.01 s. The
    // rate must have passed its check before it is divided by.
    out.startSeconds = -t0Samples / out.rate;
    if (!(std::fabs(out.startSeconds) <= kLongestStartSeconds)) {
        error = path + ": --t0 places t=0 further than any sweep does";
        return false;
    }
    out.reference = TimingReference::Declared;
    if (!checkSamples(out, error)) {
        return false;
    }
    double peak = 0.0;
    for (double v : out.samples) {
        peak = std::max(peak, std::fabs(v));
    }
    // A peak of 0.5 leaves the level known, one of 0.9995 does not. Unlike a text export, nothing
    // here could give the lost factor back, so the samples stay as they are.
    out.levelKnown = peak < kNormalisedPeak;
    return true;
}

bool readImpulseResponse(const std::string& path, std::optional<double> t0Samples,
                         ImpulseResponse& out, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = path + ": cannot be read";
        return false;
    }
    char magic[4] = {};
    f.read(magic, sizeof magic);
    // A file shorter than four bytes gives a shorter string, which matches no sound format and
    // goes on to the text reader.
    const std::string m(magic, static_cast<std::size_t>(f.gcount()));
    if (m == "RIFF" || m == "RF64" || m == "fLaC") {
        if (!t0Samples) {
            error = path + ": a sound file carries no timing; give the sample index of its t=0 "
                           "with --t0 SAMPLES";
            return false;
        }
        return readSoundFile(path, *t0Samples, out, error);
    }
    return readRewText(path, out, error);
}

} // namespace xolr4::tool::align
