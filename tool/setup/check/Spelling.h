#pragma once

// What a misspelt word most likely meant: the known word a few edits away,
// and the known words listed for a message when none is that close.

#include <cstddef>
#include <string>
#include <string_view>

namespace xolr4::tool::check {

// A misspelling is a key this close to a known one (edits), and no shorter
// than this, so that short keys are not "corrected" into one another.
constexpr std::size_t kMaxSuggestionEdits = 2;
constexpr std::size_t kMinSuggestedLength = 4;

// Edits from a to b; a word longer than any key counts as far from all.
std::size_t editDistance(std::string_view a, std::string_view b);

// The nearest of names within kMaxSuggestionEdits, "" when none is.
template <typename Names>
std::string closest(std::string_view word, const Names& names) {
    std::string best;
    std::size_t bestDistance = kMaxSuggestionEdits + 1;
    for (const auto& n : names) {
        const std::string_view name(n);
        if (name.empty()) {
            continue;
        }
        const std::size_t d = editDistance(word, name);
        if (d < bestDistance) {
            bestDistance = d;
            best = std::string(name);
        }
    }
    return best;
}

template <typename Names>
std::string listed(const Names& names) {
    std::string out;
    for (const auto& n : names) {
        const std::string_view name(n);
        if (!name.empty()) {
            out += (out.empty() ? "" : ", ") + std::string(name);
        }
    }
    return out;
}

template <typename Names>
bool contains(const Names& names, std::string_view word) {
    for (const auto& n : names) {
        if (std::string_view(n) == word) {
            return true;
        }
    }
    return false;
}

// A number as a message shows it ("%g").
std::string num(double v);

} // namespace xolr4::tool::check
