# Writes a C++ header with the plugin's URI and ports as bundle/xolr4.ttl
# declares them, for the code that knows the plugin only as a host does (the
# command, the host-call fuzz harness): the ranges and defaults it uses are
# the ones hosts read and cannot drift from them.
#   cmake -DTTL=bundle/xolr4.ttl -DOUTPUT=BundlePorts.h -P BundlePortsHeader.cmake
# Each port is one [ ... ] of the plugin's lv2:port list, in index order; a
# layout this script does not know stops the build rather than guess.
cmake_minimum_required(VERSION 3.25)
file(READ "${TTL}" ttl)
# Semicolons separate CMake list items; the Turtle's become '|'. Comment
# lines go, as they may hold brackets.
string(REPLACE ";" "|" ttl "${ttl}")
string(REGEX REPLACE "\n[ \t]*#[^\n]*" "\n" ttl "${ttl}")

function(fail what)
    message(FATAL_ERROR "${TTL}: ${what}")
endfunction()

string(REGEX MATCH "<([^>]+)>[ \t\r\n]+a lv2:Plugin" found "${ttl}")
if(NOT found)
    fail("no subject that is an lv2:Plugin")
endif()
set(uri "${CMAKE_MATCH_1}")

string(REGEX MATCH "lv2:port[ \t\r\n]+\\[" list_start "${ttl}")
if(NOT list_start)
    fail("no lv2:port [ ... ] list")
endif()
string(FIND "${ttl}" "${list_start}" at)
string(SUBSTRING "${ttl}" ${at} -1 rest)

# The top-level blank nodes of the port list, by bracket depth (a port's
# scale points are blank nodes inside it). After each, a ',' means another
# port follows.
set(blocks "")
while(TRUE)
    string(FIND "${rest}" "[" open)
    if(open EQUAL -1)
        fail("an lv2:port list that ends without its ports")
    endif()
    math(EXPR pos "${open} + 1")
    set(depth 1)
    while(depth GREATER 0)
        string(SUBSTRING "${rest}" ${pos} -1 tail)
        string(REGEX MATCH "^[^][]*" plain "${tail}")
        string(LENGTH "${plain}" skip)
        math(EXPR pos "${pos} + ${skip}")
        string(SUBSTRING "${rest}" ${pos} 1 bracket)
        if(bracket STREQUAL "[")
            math(EXPR depth "${depth} + 1")
        elseif(bracket STREQUAL "]")
            math(EXPR depth "${depth} - 1")
        else()
            fail("a port whose brackets do not close")
        endif()
        math(EXPR pos "${pos} + 1")
    endwhile()
    math(EXPR len "${pos} - ${open}")
    string(SUBSTRING "${rest}" ${open} ${len} block)
    list(APPEND blocks "${block}")
    string(SUBSTRING "${rest}" ${pos} -1 rest)
    string(REGEX MATCH "^[ \t\r\n]*," more "${rest}")
    if(NOT more)
        break()
    endif()
endwhile()

# A number as a C++ float literal: "500" becomes 500.0f, "-60.0" -60.0f.
function(float_literal value out)
    if(NOT value MATCHES "[.eE]")
        string(APPEND value ".0")
    endif()
    set(${out} "${value}f" PARENT_SCOPE)
endfunction()

set(inputs "")
set(outputs "")
set(controls "")
set(count 0)
set(expected_index 0)
foreach(block IN LISTS blocks)
    if(NOT block MATCHES "lv2:index ([0-9]+)")
        fail("a port without lv2:index")
    endif()
    set(index "${CMAKE_MATCH_1}")
    if(NOT index EQUAL expected_index)
        fail("port ${index} where port ${expected_index} should come: list the ports in index order")
    endif()
    math(EXPR expected_index "${expected_index} + 1")
    if(NOT block MATCHES "lv2:symbol \"([A-Za-z_][A-Za-z0-9_]*)\"")
        fail("port ${index} has no lv2:symbol")
    endif()
    set(symbol "${CMAKE_MATCH_1}")
    if(block MATCHES "lv2:AudioPort" AND block MATCHES "lv2:InputPort")
        list(APPEND inputs "\"${symbol}\"")
    elseif(block MATCHES "lv2:AudioPort" AND block MATCHES "lv2:OutputPort")
        list(APPEND outputs "\"${symbol}\"")
    elseif(block MATCHES "lv2:ControlPort" AND block MATCHES "lv2:InputPort")
        set(row "")
        foreach(field default minimum maximum)
            if(NOT block MATCHES "lv2:${field} ([-+0-9.eE]+)")
                fail("control '${symbol}' has no lv2:${field}")
            endif()
            float_literal("${CMAKE_MATCH_1}" ${field})
        endforeach()
        # The unit as a person reads it; a switch or a choice has none.
        set(unit "")
        if(block MATCHES "units:unit units:([a-z]+)")
            if(CMAKE_MATCH_1 STREQUAL "hz")
                set(unit "Hz")
            elseif(CMAKE_MATCH_1 STREQUAL "db")
                set(unit "dB")
            elseif(CMAKE_MATCH_1 STREQUAL "ms")
                set(unit "ms")
            else()
                fail("control '${symbol}' has units:${CMAKE_MATCH_1}, which has no symbol here yet")
            endif()
        endif()
        string(APPEND controls
            "    {\"${symbol}\", ${minimum}, ${maximum}, ${default}, \"${unit}\"},\n")
        math(EXPR count "${count} + 1")
    else()
        fail("port ${index} ('${symbol}') is neither an audio port nor a control input")
    endif()
endforeach()
if(count EQUAL 0)
    fail("no control input ports")
endif()
list(LENGTH inputs input_count)
list(LENGTH outputs output_count)
list(JOIN inputs ", " inputs)
list(JOIN outputs ", " outputs)

include(${CMAKE_CURRENT_LIST_DIR}/GeneratedHeader.cmake)
write_generated_header("${OUTPUT}" "bundle/xolr4.ttl by cmake/BundlePortsHeader.cmake"
    xolr4::bundle "\
inline constexpr std::string_view kPluginUri = \"${uri}\";

// The audio ports' symbols, in index order.
inline constexpr std::array<std::string_view, ${input_count}> kAudioInputs{${inputs}};
inline constexpr std::array<std::string_view, ${output_count}> kAudioOutputs{${outputs}};

struct ControlFact {
    std::string_view symbol;
    float minimum;
    float maximum;
    float defaultValue;
    std::string_view unit; // as a person reads it: \"Hz\", \"dB\", \"ms\", \"\" for switches
};

// The control inputs in index order.
inline constexpr std::array<ControlFact, ${count}> kControls{{
${controls}}};
")
