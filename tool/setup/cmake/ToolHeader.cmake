# What the header scripts share: a C++ header in the tool's namespace,
# rewritten only when its text changes, so that a reconfigure rebuilds
# nothing.
function(write_tool_header output origin declarations)
    set(content "// Generated from ${origin}.
#pragma once

#include <array>
#include <string_view>

namespace xolr4::tool {

${declarations}
} // namespace xolr4::tool
")
    if(EXISTS "${output}")
        file(READ "${output}" old)
    endif()
    if(NOT old STREQUAL content)
        file(WRITE "${output}" "${content}")
    endif()
endfunction()
