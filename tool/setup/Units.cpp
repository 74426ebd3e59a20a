/*
 * Turns delay, level, frequency, slope and polarity texts into ms, dB, Hz or a bool, and turns
 * delays and frequencies back into words for messages. The numeric parsers go through splitNumber,
 * which parts the number from its unit; each parser then decides which units it takes and scales
 * the number. A parser that fails returns nullopt and fills error, while one that succeeds leaves
 * error as it was, so test the result and not the string. No upper limit is applied while parsing;
 * delaySamples clamps a delay when it converts it to whole samples.
 */
#include "Units.h"

#include "PluginFacts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace xolr4::tool::units {

namespace {

// The delay control's range, as the plugin clamps it before rounding.
constexpr float kMaxDelayMs = findControl("lowDelay")->maximum;
constexpr double kMsPerSecond = 1000.0;
constexpr double kHzPerKhz = 1000.0;
// A ms in seconds, in single precision, as the plugin turns ms into samples.
constexpr float kSecondsPerMs = 0.001f;

// The result views the caller's characters and copies nothing. The unsigned char cast matters
// because isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A number at the front of text, and the unit after it (spaces between
// allowed). Locale-independent: a file written in any locale reads the same.
bool splitNumber(std::string_view text, double& number, std::string_view& unit) {
    text = trim(text);
    bool negative = false;
    // The sign is taken off by hand since from_chars refuses a leading '+'. A second sign, as in
    // "+-3", then fails the digit-or-point test below.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars would take "inf" and "nan"; a number starts with a digit
    // or a point here.
    if (text.empty() ||
        !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.')) {
        return false;
    }
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::general);
    // A lone "." gets as far as from_chars and fails there; a number too big for a double, such as
    // 1e999, also ends here.
    if (ec != std::errc() || !std::isfinite(number)) {
        return false;
    }
    if (negative) {
        number = -number;
    }
    // end points at the first character after the number, so "30 mm" leaves "mm" and "30" leaves
    // an empty unit. An exponent belongs to the number: "2e3" is 2000 with no unit.
    unit = trim(text.substr(static_cast<std::size_t>(end - text.data())));
    return true;
}

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

} // namespace

std::optional<double> parseDelayMs(std::string_view text, std::optional<double> rateHz,
                                   std::string& error) {
    double n = 0.0;
    std::string_view unit;
    if (!splitNumber(text, n, unit)) {
        error = quoted(text) + " is not a delay: write it in ms (0.087ms or 0.087), mm (30mm) "
                               "or samples (4smp)";
        return std::nullopt;
    }
    if (n < 0.0) {
        error = quoted(text) + ": a delay cannot be negative; delay the other driver instead";
        return std::nullopt;
    }
    if (unit.empty() || equalsIgnoringCase(unit, "ms")) {
        return n;
    }
    if (equalsIgnoringCase(unit, "mm")) {
        return n / kSoundMmPerMs;
    }
    if (equalsIgnoringCase(unit, "smp") || equalsIgnoringCase(unit, "samples") ||
        equalsIgnoringCase(unit, "sample")) {
        // Only samples depend on the rate, so ms and mm parse without one.
        if (!rateHz || *rateHz <= 0.0) {
            error = quoted(text) + ": a delay in samples needs the sample rate; give it in "
                                   "ms or mm instead";
            return std::nullopt;
        }
        // 4smp at 48000 Hz gives 4 * 1000 / 48000 = 0.0833 ms.
        return n * kMsPerSecond / *rateHz;
    }
    error = quoted(text) + ": unknown unit " + quoted(unit) +
            " for a delay: write ms (0.087ms), mm (30mm) or smp (4smp)";
    return std::nullopt;
}

std::optional<double> parseLevelDb(std::string_view text, std::string& error) {
    double n = 0.0;
    std::string_view unit;
    if (!splitNumber(text, n, unit) || !(unit.empty() || equalsIgnoringCase(unit, "db"))) {
        error = quoted(text) + " is not a level: write it in dB, e.g. -3 or -3dB";
        return std::nullopt;
    }
    return n;
}

std::optional<double> parseFrequencyHz(std::string_view text, std::string& error) {
    double n = 0.0;
    std::string_view unit;
    if (!splitNumber(text, n, unit)) {
        error = quoted(text) + " is not a frequency: write it in Hz, e.g. 2000, 2000Hz or 2kHz";
        return std::nullopt;
    }
    // "2k" and "2kHz" both become 2000.
    if (equalsIgnoringCase(unit, "k") || equalsIgnoringCase(unit, "khz")) {
        n *= kHzPerKhz;
    } else if (!(unit.empty() || equalsIgnoringCase(unit, "hz"))) {
        error = quoted(text) + ": unknown unit " + quoted(unit) +
                " for a frequency: write Hz (2000Hz) or kHz (2kHz)";
        return std::nullopt;
    }
    // Zero and negative values are refused here, as splitNumber lets a sign through.
    if (n <= 0.0) {
        error = quoted(text) + ": a frequency must be above 0 Hz";
        return std::nullopt;
    }
    return n;
}

std::optional<bool> parseSlopeLr4(std::string_view text, std::string& error) {
    const std::string_view t = trim(text);
    if (equalsIgnoringCase(t, "lr4")) {
        return true;
    }
    if (equalsIgnoringCase(t, "lr2")) {
        return false;
    }
    // 24 or 12 dB/oct ("24", "24dB", "24 dB"), or the control's own 1 or 0.
    double n = 0.0;
    std::string_view unit;
    // A signed number is no slope: without this test "+24" would pass, and "-0" too, since -0.0
    // equals 0.0. front() needs a non-empty t, which splitNumber's success guarantees.
    if (splitNumber(t, n, unit) && t.front() != '+' && t.front() != '-') {
        const bool dB = unit.empty() || equalsIgnoringCase(unit, "db");
        // The control's own values count only when bare, so "1dB" is refused while "24dB" is
        // taken.
        if ((n == 24.0 && dB) || (n == 1.0 && unit.empty())) {
            return true;
        }
        if ((n == 12.0 && dB) || (n == 0.0 && unit.empty())) {
            return false;
        }
    }
    error = quoted(text) + " is no slope: write 24 (24 dB/oct, LR4) or 12 (12 dB/oct, LR2); "
                           "the control's own values, 0 or 1, also do";
    return std::nullopt;
}

std::optional<bool> parseInverted(std::string_view text, std::string& error) {
    const std::string_view t = trim(text);
    // 0 and 1 are compared as text here, so "0.0" or "+1" is refused, unlike in parseSlopeLr4.
    if (equalsIgnoringCase(t, "normal") || t == "0") {
        return false;
    }
    if (equalsIgnoringCase(t, "inverted") || t == "1") {
        return true;
    }
    error = quoted(text) + " is no polarity: write normal or inverted";
    return std::nullopt;
}

// Returns "" when there is nothing to warn about. The text is split again only to learn whether a
// unit was given; ms must be the value parsed from that same text. The role is matched exactly, so
// one with a side in front, such as "left.tweeter", gets no warning.
std::string bareDelayWarning(std::string_view text, double ms, std::string_view role) {
    double n = 0.0;
    std::string_view unit;
    if (!splitNumber(text, n, unit) || !unit.empty() || ms <= kBareDelayPlausibleMs ||
        !(role == "tweeter" || role == "mid")) {
        return std::string();
    }
    // The number is repeated as typed, so for a bare 30 the advice reads "30mm" and "30smp".
    const std::string number(trim(text));
    char metres[32];
    std::snprintf(metres, sizeof metres, "%.2f m", ms * kSoundMmPerMs / 1000.0);
    return "is taken as " + number + " ms, " + metres + " of sound: a " + std::string(role) +
           " is rarely that far behind; for mm write " + number + "mm, for samples " + number +
           "smp";
}

std::string valueWordsHelp() {
    std::string out = "values, the same in every command:\n";
    for (const ValueWord& w : kValueWords) {
        // Widths pad short columns and don't cut long ones, but snprintf ends the whole line at
        // 159 characters. The std::string copies give %s the terminating null that a string_view
        // need not have.
        char line[160];
        std::snprintf(line, sizeof line, "  %-9s %-52s default %s\n", std::string(w.word).c_str(),
                      std::string(w.units).c_str(), std::string(w.defaultValue).c_str());
        out += line;
    }
    return out;
}

long delaySamples(double ms, double rateHz) {
    // Clamping comes before rounding, and all steps stay in float, because double arithmetic could
    // round the other way near half a sample. At 48000 Hz, 0.087 ms within the maximum gives 48 *
    // 0.087 = 4.176, so 4 samples.
    const float clamped = std::clamp(static_cast<float>(ms), 0.0f, kMaxDelayMs);
    const float perMs = static_cast<float>(rateHz) * kSecondsPerMs;
    return std::lround(perMs * clamped);
}

std::string describeDelay(double ms) {
    std::string out;
    for (const double rate : kCommonRatesHz) {
        const long n = delaySamples(ms, rate);
        char piece[96];
        // The ms shown are those of the rounded sample count, not the ms asked for: 4 samples at
        // 48 kHz read 0.083 ms. Only the first piece carries the word "samples", as out is still
        // empty then.
        std::snprintf(piece, sizeof piece, "%s%ld%s at %s (%.3f ms)", out.empty() ? "" : ", ", n,
                      out.empty() ? (n == 1 ? " sample" : " samples") : "", formatHz(rate).c_str(),
                      static_cast<double>(n) * kMsPerSecond / rate);
        out += piece;
    }
    return out;
}

std::string formatHz(double hz) {
    char buffer[48];
    // %.6g keeps six significant digits and drops trailing zeros: 44100 becomes "44.1 kHz" and
    // 2000 "2 kHz".
    if (hz >= kHzPerKhz) {
        std::snprintf(buffer, sizeof buffer, "%.6g kHz", hz / kHzPerKhz);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.6g Hz", hz);
    }
    return buffer;
}

} // namespace xolr4::tool::units
