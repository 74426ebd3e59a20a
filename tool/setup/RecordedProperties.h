#pragma once

// What `xolr4 new` records in a set-up for the command's later use, as
// properties of the capture node (the sink). PipeWire keeps unknown stream
// properties as they are and acts on none of them, so they cost nothing, and
// a running set-up shows them on its node, where `status`, `set` and the
// others find them without reading the file.
//
//   xolr4.layout      = "stereo"       the layout `new` was given
//   xolr4.tweeter-min = 1500           the tweeter floor in Hz, when one was given
//   xolr4.feeds       = "FL=left.woofer@xo:low FR=left.tweeter@xo:high ..."
//
// xolr4.feeds has one entry per output channel, in the order of the
// playback stream's audio.position: POSITION=DRIVER@SOURCES, where DRIVER is
// the driver's name (woofer, mid, tweeter, sub, satellite, with "left." or
// "right." in front in the layouts with two sides) and SOURCES is a
// comma-separated list of INSTANCE:BAND, the plugin instances and bands
// (low or high) whose level, delay and polarity controls are that driver's.
// A shared instance (both sides alike) appears in the entries of both sides.

#include <string_view>

namespace xolr4::tool {

inline constexpr std::string_view kLayoutKey = "xolr4.layout";
inline constexpr std::string_view kTweeterMinKey = "xolr4.tweeter-min";
inline constexpr std::string_view kFeedsKey = "xolr4.feeds";

} // namespace xolr4::tool
