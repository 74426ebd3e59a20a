#pragma once

// Sample-exact comparison of two renderings, shared by the tests and the
// fuzz harness.

#include <cstddef>
#include <cstring>

namespace xolr4::test {

// The first sample whose bits differ, or the common length when none does.
// Every number compares by its pattern (so -0 differs from +0), but any two
// NaNs count as the same: which of two NaN operands an operation returns, and
// so a NaN's sign and payload, depends on the operand order the compiler
// picks for a commutative operation and on the processor (an emulator may
// pick by another rule than the hardware), none of which C++ defines.
inline std::size_t firstDifferentBits(const float* a, const float* b, std::size_t n) {
    if (n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0) {
        return n;
    }
    for (std::size_t j = 0; j < n; ++j) {
        const bool bothNan = a[j] != a[j] && b[j] != b[j];
        if (!bothNan && std::memcmp(a + j, b + j, sizeof(float)) != 0) {
            return j;
        }
    }
    return n;
}

} // namespace xolr4::test
