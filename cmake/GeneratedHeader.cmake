# What the header scripts share: a C++ header of constants in a namespace,
# rewritten only when its text changes, so that a reconfigure rebuilds
# nothing.
function(write_generated_header output origin namespace declarations)
    set(content "// Generated from ${origin}.
#pragma once

#include <array>
#include <string_view>

namespace ${namespace} {

${declarations}
} // namespace ${namespace}
")
    if(EXISTS "${output}")
        file(READ "${output}" old)
    endif()
    if(NOT old STREQUAL content)
        file(WRITE "${output}" "${content}")
    endif()
endfunction()
