#pragma once

// Closed-form references, computed in double precision, that the single-
// precision code is checked against.

#include <cmath>

namespace xolr4::reference {

constexpr double kPi = 3.14159265358979323846;

struct Coefficients {
    double b0;
    double a1;
    double a2;
};

// Bilinear-transform biquad with tangent pre-warp at frequency f (already
// limited) and rate r.
inline Coefficients biquad(double f, double r, double q, bool highPass) {
    const double k = std::tan(kPi * f / r);
    const double n = 1.0 / (1.0 + k / q + k * k);
    return {highPass ? n : k * k * n, 2.0 * (k * k - 1.0) * n, (1.0 - k / q + k * k) * n};
}

inline bool nearRelative(double actual, double expected, double tolerance) {
    return std::fabs(actual - expected) <= tolerance * std::fabs(expected);
}

} // namespace xolr4::reference
