#pragma once

// A measured impulse response as `align` reads it: REW's text export (header
// lines beginning with `*`, then `value // label` lines, then the samples),
// or a WAV or FLAC file (through libsndfile) whose t = 0 the user declares.
// Each sample's time is start + n / rate against the sweep's timing
// reference, so that responses of one session can be compared in time to a
// fraction of a sample.

#include <optional>
#include <string>
#include <vector>

namespace xolr4::tool::align {

// What the export says its sweep's timing was taken against.
enum class TimingReference { None, Loopback, Acoustic, Declared };
const char* timingReferenceName(TimingReference reference);

struct ImpulseResponse {
    std::string path;
    double rate = 0.0;           // Hz
    double startSeconds = 0.0;   // the time of the first sample
    std::vector<double> samples; // at their true level when levelKnown
    bool levelKnown = false;     // false for a normalised export that says not by what
    TimingReference reference = TimingReference::None;
};

// The lowest and highest sample rates a measurement may have.
inline constexpr double kLowestRateHz = 8000.0;
inline constexpr double kHighestRateHz = 768000.0;

// REW's text export. False with `error` set (PATH:LINE: and what is wrong)
// when a header line is missing, a number does not read, the rate is not
// one, the length differs from the header's, or a sample is not finite.
bool parseRewText(const std::string& text, const std::string& path, ImpulseResponse& out,
                  std::string& error);
bool readRewText(const std::string& path, ImpulseResponse& out, std::string& error);

// A WAV or FLAC impulse response whose t = 0 lies at sample index t0. A file
// that peaks at full scale was normalised: its level is unknown.
bool readSoundFile(const std::string& path, double t0Samples, ImpulseResponse& out,
                   std::string& error);

// Reads either, by the file's first bytes: a sound file needs t0.
bool readImpulseResponse(const std::string& path, std::optional<double> t0Samples,
                         ImpulseResponse& out, std::string& error);

} // namespace xolr4::tool::align
