# Writes a C++ header with the plugin's factory presets as bundle/presets.ttl
# declares them, so that the preset blocks `xolr4 new` writes into a set-up
# are the bundle's and cannot drift from it.
#   cmake -DTTL=bundle/presets.ttl -DOUTPUT=FactoryPresets.h -P FactoryPresetsHeader.cmake
# Each preset is a subject with an rdfs:label and seven
# [ lv2:symbol "S" ; pset:value V ] ports; the values are kept as written.
file(READ "${TTL}" ttl)
# Semicolons separate CMake list items; the Turtle's become '|'.
string(REPLACE ";" "|" ttl "${ttl}")
# One chunk per preset, from its label to the next one's: the ports follow
# the label in each.
set(chunks "")
set(rest "${ttl}")
string(FIND "${rest}" "rdfs:label \"" at)
while(at GREATER -1)
    string(SUBSTRING "${rest}" ${at} -1 rest)
    string(SUBSTRING "${rest}" 1 -1 after)
    string(FIND "${after}" "rdfs:label \"" next)
    if(next GREATER -1)
        math(EXPR len "${next} + 1")
        string(SUBSTRING "${rest}" 0 ${len} chunk)
    else()
        set(chunk "${rest}")
    endif()
    list(APPEND chunks "${chunk}")
    set(at ${next})
    if(next GREATER -1)
        math(EXPR at "${next} + 1")
    endif()
endwhile()
set(entries "")
set(count 0)
foreach(chunk IN LISTS chunks)
    string(REGEX MATCH "rdfs:label \"([^\"]+)\"" found "${chunk}")
    set(label "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "lv2:symbol \"[A-Za-z_]+\" [|] pset:value [-+0-9.eE]+" ports "${chunk}")
    set(control "")
    foreach(port IN LISTS ports)
        string(REGEX REPLACE "lv2:symbol \"([A-Za-z_]+)\" [|] pset:value ([-+0-9.eE]+)"
            "\\\\\"\\1\\\\\" = \\2" pair "${port}")
        string(APPEND control " ${pair}")
    endforeach()
    list(LENGTH ports n)
    if(NOT n EQUAL 7)
        message(FATAL_ERROR "preset '${label}' in ${TTL} sets ${n} controls, not 7")
    endif()
    string(APPEND entries "    {\"${label}\", \"{${control} }\"},\n")
    math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
    message(FATAL_ERROR "no presets found in ${TTL}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/GeneratedHeader.cmake)
write_generated_header("${OUTPUT}" "bundle/presets.ttl by cmake/FactoryPresetsHeader.cmake"
    xolr4::tool "\
struct FactoryPreset {
    std::string_view label;   // rdfs:label
    std::string_view control; // a filter-chain control block: { \"cutoff\" = 80.0 ... }
};

inline constexpr std::array<FactoryPreset, ${count}> kFactoryPresets{{
${entries}}};
")
