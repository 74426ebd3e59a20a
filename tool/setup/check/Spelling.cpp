#include "Spelling.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace xolr4::tool::check {

namespace {

// Words longer than this are no misspelling of a key: the distance is not
// worked out, which keeps a check of any file short.
constexpr std::size_t kMaxComparedLength = 64;

} // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
    if (a.size() > kMaxComparedLength || b.size() > kMaxComparedLength) {
        return kMaxComparedLength;
    }
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string num(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

} // namespace xolr4::tool::check
