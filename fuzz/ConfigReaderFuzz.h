#pragma once

// The configuration reader and the check under any bytes: reading must end,
// read nothing past the input, and give a tree whose every place lies within
// it; the check must end on whatever tree it gets.

#include <cstddef>
#include <cstdint>

namespace xolr4::fuzz {

// Reads and checks one input; aborts with a message when an invariant fails.
void readAndCheckConfig(const std::uint8_t* data, std::size_t size);

} // namespace xolr4::fuzz
