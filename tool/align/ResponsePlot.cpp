/*
 * Draws the outcome of an alignment as one self-contained SVG document, returned as a string. Grid
 * and axis labels are written first, then the curves, then the legend, since later SVG elements
 * cover earlier ones. Grid lines and curves take their positions from the same Axes mapping,
 * logarithmic in frequency and linear in dB, which keeps them in register.
 */
#include "ResponsePlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace xolr4::tool::align {

namespace {

// Sizes are in SVG user units. The margins leave a plot area of 900 - 60 - 160 = 680 by 520 - 40 -
// 50 = 430.
constexpr double kWidth = 900.0;
constexpr double kHeight = 520.0;
constexpr double kLeft = 60.0;
constexpr double kRight = 160.0; // room for the legend
constexpr double kTop = 40.0;
constexpr double kBottom = 50.0;
// The 50 dB between these limits fill the 430 units of height, 8.6 units to the dB.
constexpr double kTopDb = 10.0;
constexpr double kBottomDb = -40.0;
// The colours of the sum curves are not in this list, so a driver cannot be taken for a sum.
constexpr const char* kDriverColours[] = {"#1f77b4", "#2ca02c", "#9467bd",
                                          "#8c564b", "#e377c2", "#17becf"};

// For text between tags; quotes pass through unchanged, so the result does not suit an attribute
// value.
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Needs 0 < lowHz < highHz, or the logarithms and the division by them fail. From 20 Hz to 20 kHz,
// 200 Hz is one decade of three and lands at 60 + 680 / 3 = 286.7.
struct Axes {
    double lowHz, highHz;
    double x(double hz) const {
        return kLeft + (kWidth - kLeft - kRight) * std::log(hz / lowHz) / std::log(highHz / lowHz);
    }
    // SVG's y grows downwards, so the level is taken from the top limit: 0 dB lands at 40 + 430 *
    // 10 / 50 = 126. A level beyond the limits runs along the edge, -60 dB at y = 470, and stays
    // out of the margins.
    static double y(double db) {
        const double clamped = std::clamp(db, kBottomDb, kTopDb);
        return kTop + (kHeight - kTop - kBottom) * (kTopDb - clamped) / (kTopDb - kBottomDb);
    }
};

std::string polyline(const Axes& axes, const std::vector<double>& hz, const Curve& c,
                     const char* colour, double width, const char* dash) {
    std::string points;
    char buf[64];
    // Stops at the shorter of the two lists, so a curve with fewer values than frequencies is
    // drawn as far as it goes.
    for (std::size_t i = 0; i < hz.size() && i < c.db.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%.1f,%.1f ", axes.x(hz[i]), Axes::y(c.db[i]));
        points += buf;
    }
    char head[200];
    // Only the head goes through the fixed buffer; the points grow with the number of frequencies
    // and are appended as a string. An empty dash leaves the attribute out, for a solid line.
    std::snprintf(head, sizeof head,
                  "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"%.1f\"%s%s%s points=\"",
                  colour, width, *dash ? " stroke-dasharray=\"" : "", dash, *dash ? "\"" : "");
    return std::string(head) + points + "\"/>\n";
}

} // namespace

std::string plotSvg(const AlignResult& result, const std::string& title) {
    if (result.frequencies.empty()) {
        return "";
    }
    // The ends are taken as the limits without a search, so the frequencies must be in ascending
    // order.
    const Axes axes{result.frequencies.front(), result.frequencies.back()};
    std::string svg;
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                  "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n"
                  "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                  kWidth, kHeight, kWidth, kHeight);
    svg += buf;
    std::snprintf(buf, sizeof buf, "<text x=\"%.0f\" y=\"22\" font-size=\"15\">%s</text>\n", kLeft,
                  escaped(title).c_str());
    svg += buf;
    // Steps of 5 are exact in a double, so the sum reaches the top limit exactly and its line is
    // drawn: eleven lines from -40 to 10.
    for (double db = kBottomDb; db <= kTopDb; db += 5.0) {
        std::snprintf(buf, sizeof buf,
                      "<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>"
                      "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n",
                      kLeft, kWidth - kRight, Axes::y(db), Axes::y(db), kLeft - 6.0,
                      Axes::y(db) + 4.0, db);
        svg += buf;
    }
    for (double decade = 10.0; decade <= axes.highHz; decade *= 10.0) {
        for (int m = 1; m <= 9; ++m) {
            const double hz = decade * m;
            // The first and last decades are usually partial: with limits of 20 Hz and 20 kHz this
            // skips the line at 10 Hz and those from 30 kHz up.
            if (hz < axes.lowHz || hz > axes.highHz) {
                continue;
            }
            std::snprintf(buf, sizeof buf,
                          "<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n",
                          axes.x(hz), axes.x(hz), kTop, kHeight - kBottom,
                          m == 1 ? "#bbb" : "#eee");
            svg += buf;
            // Labels at 1, 2 and 5 only, as the lines crowd together towards the end of each
            // decade. 2000 Hz is written as 2k.
            if (m == 1 || m == 2 || m == 5) {
                std::snprintf(buf, sizeof buf,
                              "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%g%s</text>\n",
                              axes.x(hz), kHeight - kBottom + 16.0, hz >= 1000.0 ? hz / 1000.0 : hz,
                              hz >= 1000.0 ? "k" : "");
                svg += buf;
            }
        }
    }
    // The dB label turns about its own anchor point, so it stays in place while it reads upwards.
    std::snprintf(buf, sizeof buf,
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">Hz</text>"
                  "<text x=\"16\" y=\"%.1f\" transform=\"rotate(-90 16 %.1f)\" "
                  "text-anchor=\"middle\">dB</text>\n",
                  0.5 * (kLeft + kWidth - kRight), kHeight - 12.0, 0.5 * kHeight, 0.5 * kHeight);
    svg += buf;

    // The pointers refer to string literals and the static colour table, so nothing here owns or
    // frees them. Colour and dash must repeat those given to the curve.
    struct Entry {
        std::string label;
        const char* colour;
        const char* dash;
    };
    std::vector<Entry> legend;
    for (std::size_t i = 0; i < result.driverCurves.size(); ++i) {
        // The colours start again after the last: a seventh driver gets the first one's.
        const char* colour = kDriverColours[i % (sizeof kDriverColours / sizeof *kDriverColours)];
        svg += polyline(axes, result.frequencies, result.driverCurves[i], colour, 1.2, "");
        legend.push_back({result.driverCurves[i].label + " (after)", colour, ""});
    }
    // The sums come after the drivers so as to lie over them, with the result after the changes
    // last and widest.
    svg += polyline(axes, result.frequencies, result.ideal, "#888", 1.5, "6,4");
    legend.push_back({"ideal sum", "#888", "6,4"});
    svg += polyline(axes, result.frequencies, result.sumBefore, "#ff7f0e", 1.5, "2,3");
    legend.push_back({"sum before", "#ff7f0e", "2,3"});
    svg += polyline(axes, result.frequencies, result.sumAfter, "#d62728", 2.2, "");
    legend.push_back({"sum after", "#d62728", ""});
    // Rows are 18 units apart from y = 50, and start at x = 752, just right of the plot's edge at
    // 740.
    for (std::size_t i = 0; i < legend.size(); ++i) {
        const double y = kTop + 10.0 + 18.0 * static_cast<double>(i);
        const double x = kWidth - kRight + 12.0;
        std::snprintf(buf, sizeof buf,
                      "<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                      "stroke-width=\"2\"%s%s%s/><text x=\"%.1f\" y=\"%.1f\">%s</text>\n",
                      x, x + 22.0, y, y, legend[i].colour,
                      *legend[i].dash ? " stroke-dasharray=\"" : "", legend[i].dash,
                      *legend[i].dash ? "\"" : "", x + 28.0, y + 4.0,
                      escaped(legend[i].label).c_str());
        svg += buf;
    }
    svg += "</svg>\n";
    return svg;
}

} // namespace xolr4::tool::align
