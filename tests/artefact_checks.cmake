# Checks of what the build ships rather than of how it behaves: the plugin
# library as the dynamic loader sees it, and the Debian package. The same
# checks run in the native and in the cross build, each with the binutils of
# its target (CMake finds aarch64-linux-gnu-readelf and -nm for the cross
# compiler).

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(XOLR4_ELF_MACHINE "AArch64")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
    set(XOLR4_ELF_MACHINE "Advanced Micro Devices X86-64")
else()
    message(FATAL_ERROR "No ELF machine name known for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
if(NOT CMAKE_READELF OR NOT CMAKE_NM)
    message(FATAL_ERROR "readelf and nm for the target are needed by the library checks")
endif()
set(XOLR4_ABI_CHECK ${CMAKE_CURRENT_SOURCE_DIR}/check_library_abi.sh)

add_test(NAME library.exports_and_needs_only_the_c_library
    COMMAND sh ${XOLR4_ABI_CHECK} ${CMAKE_READELF} ${CMAKE_NM}
        $<TARGET_FILE:xolr4> ${XOLR4_ELF_MACHINE})

# The check itself must fail on a library that breaks its rules, with the
# reason for each rule broken; otherwise its passing above proves nothing.
add_library(abi_probe MODULE abi_probe.cpp)
target_link_libraries(abi_probe PRIVATE xolr4_warnings)
add_test(NAME library.check_rejects_a_library_breaking_every_rule
    COMMAND sh ${XOLR4_EXPECT_REJECTIONS}
        "exports must be the function lv2_descriptor alone"
        "needs libstdc\\+\\+" "needs libgcc_s"
        "needs GLIBC_2\\.36, newer than GLIBC_2\\.27" "needs CXXABI_" "needs GLIBCXX_" "needs GCC_"
        -- sh ${XOLR4_ABI_CHECK} ${CMAKE_READELF} ${CMAKE_NM} $<TARGET_FILE:abi_probe>
        ${XOLR4_ELF_MACHINE})

if(NOT CMAKE_STRIP)
    message(FATAL_ERROR "strip for the target is needed by the package check")
endif()
add_test(NAME package.deb_installs_the_bundle_into_usr_lib_lv2
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_package.sh xolr4-lv2 ${CMAKE_CPACK_COMMAND}
        ${CMAKE_STRIP} ${CMAKE_READELF} ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/package
        ${XOLR4_DEB_ARCHITECTURE} ${XOLR4_DEB_VERSION})
set_tests_properties(package.deb_installs_the_bundle_into_usr_lib_lv2 PROPERTIES LABELS package)

if(TARGET xolr4_command)
    # Its own output folder: the two package checks never remove each other's files.
    add_test(NAME package.xolr4_deb_installs_the_command_and_the_setups
        COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_package.sh xolr4 ${CMAKE_CPACK_COMMAND}
            ${CMAKE_STRIP} ${CMAKE_READELF} ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/package-command
            ${XOLR4_DEB_ARCHITECTURE} ${XOLR4_DEB_VERSION})
    set_tests_properties(package.xolr4_deb_installs_the_command_and_the_setups PROPERTIES
        LABELS package)
    # The command as built for the target starts and finds its libraries
    # (in the cross build: under qemu-aarch64, Debian's arm64 libpipewire and
    # the rest from the multiarch folders).
    add_test(NAME tool.starts_and_prints_its_commands COMMAND xolr4_command --help)
    set_tests_properties(tool.starts_and_prints_its_commands PROPERTIES
        PASS_REGULAR_EXPRESSION "usage: xolr4 COMMAND.*check.*try.*install")
endif()
