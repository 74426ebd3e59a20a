#pragma once

// How a command reports what went wrong: one line on standard error,
// "xolr4 COMMAND: what happened", so every failure reads alike and names the
// command that met it.

namespace xolr4::tool {

// Prints "xolr4 COMMAND: " and the formatted message, then a newline.
void complain(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace xolr4::tool
