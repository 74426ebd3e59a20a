/*
 * Prints a printf-style message to standard error as one line, led by "xolr4" and the command's
 * name.
 */
#include "Messages.h"

#include <cstdarg>
#include <cstdio>

namespace xolr4::tool {

void complain(const char* command, const char* format, ...) {
    std::fprintf(stderr, "xolr4 %s: ", command);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

} // namespace xolr4::tool
