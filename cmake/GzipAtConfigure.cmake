# xolr4_gzip(SOURCE OUTPUT): SOURCE compressed into OUTPUT when CMake
# configures, as Debian wants its changelogs and manual pages, and again
# whenever SOURCE changes. -n: no name or time stamp inside, so that a
# package is the same from every build.
function(xolr4_gzip source output)
    get_filename_component(dir "${output}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    execute_process(COMMAND gzip -9 -n -c "${source}"
        OUTPUT_FILE "${output}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${source}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
endfunction()
