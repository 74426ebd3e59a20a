#pragma once

// The configuration reader against PipeWire's own reading of the same bytes.
//
// PipeWire 0.3.65 does not read a drop-in as one tree: properties.c makes a
// property list of the file's top level (keys in a 1 KiB buffer, the last of
// a key kept, a bare null removing it, every value kept as a C string), conf.c
// walks context.modules in place (keys in 512 bytes, name, args and flags
// decoded over the text itself), and the filter-chain makes property lists of
// its args, capture.props and playback.props and walks filter.graph with
// buffers of 256 bytes. Here that walk is done again with SPA's tokenizer,
// independently of the reader, step for step as those files do it.
//
// A finding is a file the reader reads without a syntax error and `check`
// passes without an error, where PipeWire would see other filter-chains,
// other stream names, channel counts or positions, other nodes, or other
// control values than the tree the command works from (findFilterChains,
// SetupFile, the property readers of ConfigReader.h), or would refuse the
// graph.

#include <cstddef>
#include <cstdint>
#include <string>

namespace xolr4::fuzz {

// "" when both read the bytes alike (or the reader or the check refuses
// them); otherwise what differs.
std::string readingDifference(const std::uint8_t* data, std::size_t size);

} // namespace xolr4::fuzz
