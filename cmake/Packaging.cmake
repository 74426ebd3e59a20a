# The Debian packages, made with CPack from one build folder, one package per
# group of install components:
#
#   xolr4-lv2_<version>_<architecture>.deb  the bundle in /usr/lib/lv2/xolr4.lv2/,
#                                           where every LV2 host looks
#   xolr4_<version>_<architecture>.deb      the xolr4 command, its manual page
#                                           and the PipeWire set-ups in
#                                           /usr/share/xolr4/pipewire/
#
#   cpack --config build/CPackConfig.cmake -B build/package          # amd64
#   cpack --config build-arm/CPackConfig.cmake -B build-arm/package  # arm64
#
# The architecture is the one the code was built for, not the build
# machine's, so the cross build packages for arm64. The plugin package stays
# free of the command's libraries: a host that loads the plugin needs libc
# alone.

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(XOLR4_DEB_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
    set(XOLR4_DEB_ARCHITECTURE amd64)
elseif(NOT CMAKE_CROSSCOMPILING)
    execute_process(COMMAND dpkg --print-architecture
        OUTPUT_VARIABLE XOLR4_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT XOLR4_DEB_ARCHITECTURE)
    message(FATAL_ERROR "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
endif()

# The Debian release the packages are made for, in their version and so in
# their file names: 0.1.0~deb12 for Debian 12, 0.1.0~deb13 for Debian 13
# (the ~ sorts a release's package before the plain version, and Debian 13's
# after Debian 12's, so an upgraded system takes the newer release's). From
# the machine's /etc/os-release: the cross build makes the arm64 packages of
# the machine's release, from that release's arm64 libraries.
cmake_host_system_information(RESULT XOLR4_DEBIAN_VERSION_ID QUERY DISTRIB_VERSION_ID)
cmake_host_system_information(RESULT XOLR4_DEBIAN_CODENAME QUERY DISTRIB_VERSION_CODENAME)
if(XOLR4_DEBIAN_VERSION_ID MATCHES "^[0-9]+$")
    set(XOLR4_DEB_VERSION "${PROJECT_VERSION}~deb${XOLR4_DEBIAN_VERSION_ID}")
else()
    set(XOLR4_DEB_VERSION "${PROJECT_VERSION}")
endif()
if(NOT XOLR4_DEBIAN_CODENAME)
    set(XOLR4_DEBIAN_CODENAME unstable)
endif()
# The command links the release's libpipewire and is built for its PipeWire
# and WirePlumber; on another release it would install and then describe a
# PipeWire it is not talking to. Below the next libc, which every release
# moves on from, apt keeps it to its own release and says why (a newer
# release's package needs a newer libc anyway).
execute_process(COMMAND dpkg-query -W "-f=\${Version}" "libc6:${XOLR4_DEB_ARCHITECTURE}"
    OUTPUT_VARIABLE XOLR4_LIBC_VERSION ERROR_QUIET)
if(XOLR4_LIBC_VERSION MATCHES "^([0-9]+)\\.([0-9]+)")
    math(EXPR XOLR4_NEXT_LIBC_MINOR "${CMAKE_MATCH_2} + 1")
    set(XOLR4_COMMAND_LIBC_BOUND ", libc6 (<< ${CMAKE_MATCH_1}.${XOLR4_NEXT_LIBC_MINOR})")
else()
    message(WARNING "libc6:${XOLR4_DEB_ARCHITECTURE} is not installed: the xolr4 package "
        "will not be bound to this release's libc")
    set(XOLR4_COMMAND_LIBC_BOUND "")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME xolr4)
set(CPACK_PACKAGE_VERSION "${XOLR4_DEB_VERSION}")
set(CPACK_PACKAGE_VENDOR "The xolr4 developers")
set(CPACK_PACKAGE_CONTACT "The xolr4 developers <maintainers@xolr4.dev>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${XOLR4_DEB_ARCHITECTURE}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# xolr4-lv2, the plugin.
set(CPACK_DEBIAN_LV2_PACKAGE_NAME xolr4-lv2)
set(CPACK_DEBIAN_LV2_PACKAGE_SECTION sound)
string(JOIN "\n" CPACK_DEBIAN_LV2_DESCRIPTION
    "two-way Linkwitz-Riley crossover LV2 plugin"
    "xolr4 splits one mono signal into a low and a high band, 12 dB/oct (LR2)"
    "or 24 dB/oct (LR4), with a level and a delay per band and a polarity"
    "switch for the high band. Every control change glides, so nothing clicks."
    "The bundle installs into /usr/lib/lv2, where every LV2 host finds it.")
# The library needs libc and libm only, at symbol versions up to GLIBC_2.27
# (tests/machine-code/check_library_abi.sh enforces it), and both come with
# libc6. Written out rather than computed by dpkg-shlibdeps, which would ask
# for the build machine's libc version rather than the oldest the library
# runs on.
set(CPACK_DEBIAN_LV2_PACKAGE_DEPENDS "libc6 (>= 2.27)")
set(CPACK_DEBIAN_LV2_PACKAGE_SHLIBDEPS OFF)

# xolr4, the command and the set-ups. Its libraries (libpipewire, the C++
# runtime and whatever else it links) are what dpkg-shlibdeps reads off the
# binary; the set-ups it writes and ships run the plugin of the same version,
# whose ports it knows. A PipeWire with its session manager runs them, but
# `new` and `check` work without one, so those are recommended.
set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME xolr4)
set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION sound)
string(JOIN "\n" CPACK_DEBIAN_COMMAND_DESCRIPTION
    "PipeWire set-ups of the xolr4 crossover, written, checked and tried"
    "The xolr4 command writes filter-chain set-ups for PipeWire that run the"
    "xolr4 crossover plugin for a speaker's layout, cutoffs, levels, delays and"
    "polarities; checks any set-up file and reports every problem with its"
    "line; runs one in a private PipeWire and measures every output; installs"
    "one for the user's session; and tunes the controls of one while it runs."
    "The ready-made set-ups are in /usr/share/xolr4/pipewire.")
set(CPACK_DEBIAN_COMMAND_PACKAGE_DEPENDS "xolr4-lv2 (= ${XOLR4_DEB_VERSION})${XOLR4_COMMAND_LIBC_BOUND}")
set(CPACK_DEBIAN_COMMAND_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMMAND_PACKAGE_RECOMMENDS "pipewire, wireplumber")
# dpkg-shlibdeps looks for the libraries of the architecture it is told is
# the host's (Debian's multiarch folders): the cross build's package is read
# against the arm64 packages installed beside the build machine's.
set(XOLR4_CPACK_PROJECT_CONFIG "${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake")
file(WRITE "${XOLR4_CPACK_PROJECT_CONFIG}"
    "set(ENV{DEB_HOST_ARCH} \"${XOLR4_DEB_ARCHITECTURE}\")\n")
set(CPACK_PROJECT_CONFIG_FILE "${XOLR4_CPACK_PROJECT_CONFIG}")

# Stripped, as Debian ships libraries; the dynamic symbols lv2_descriptor
# needs stay. The built library keeps its symbols for debugging.
set(CPACK_STRIP_FILES ON)

# Debian's policy documents of each package: the licence in the
# machine-readable format and the package's changelog, compressed as dpkg
# expects. Only the packages install them (components *debian_docs, not part
# of a plain cmake --install), since a user's ~/.lv2 has no use for them.
set(XOLR4_DEBIAN_DIR "${CMAKE_CURRENT_LIST_DIR}/debian")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/debian")
# PACKAGE CHANGELOG COMPONENT: the changelog must begin with PACKAGE at this version.
function(xolr4_debian_docs package changelog component)
    file(STRINGS "${XOLR4_DEBIAN_DIR}/${changelog}" head LIMIT_COUNT 1)
    if(NOT head MATCHES "^${package} \\(${PROJECT_VERSION}\\) ")
        message(FATAL_ERROR "cmake/debian/${changelog} begins with '${head}': "
            "its first entry must be for ${package} ${PROJECT_VERSION}")
    endif()
    # The first entry as this release's build: its version and codename.
    file(READ "${XOLR4_DEBIAN_DIR}/${changelog}" text)
    string(REGEX REPLACE "^([^ ]+) \\([^)]*\\) [^;]+;" "\\1 (${XOLR4_DEB_VERSION}) ${XOLR4_DEBIAN_CODENAME};"
        text "${text}")
    set(released "${CMAKE_BINARY_DIR}/debian/${package}/changelog")
    file(WRITE "${released}" "${text}")
    set(gz "${released}.gz")
    xolr4_gzip("${released}" "${gz}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${XOLR4_DEBIAN_DIR}/${changelog}")
    install(FILES "${XOLR4_DEBIAN_DIR}/copyright" "${gz}"
        DESTINATION share/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()
xolr4_debian_docs(xolr4-lv2 changelog debian_docs)

# The bundle as the package ships it, always under /usr/lib/lv2: a component
# of its own with a fixed relative destination, which only CPack installs.
# The plain install's XOLR4_LV2_DIR is often absolute (~/.lv2 or
# /usr/local/lib/lv2, as scripts/install.sh caches it), and an absolute
# destination would put its own path into the package.
install(TARGETS xolr4 LIBRARY DESTINATION lib/lv2/xolr4.lv2 COMPONENT lv2_package EXCLUDE_FROM_ALL)
install(FILES ${XOLR4_BUNDLE_TURTLE} DESTINATION lib/lv2/xolr4.lv2
    COMPONENT lv2_package EXCLUDE_FROM_ALL)

# One package per group: the plugin's, and the command's when it is built
# (component tool, tool/CMakeLists.txt).
set(CPACK_COMPONENTS_ALL lv2_package debian_docs)
if(TARGET xolr4_command)
    xolr4_debian_docs(xolr4 xolr4.changelog tool_debian_docs)
    list(APPEND CPACK_COMPONENTS_ALL tool tool_debian_docs)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)

include(CPack)
cpack_add_component_group(lv2)
cpack_add_component(lv2_package GROUP lv2)
cpack_add_component(debian_docs GROUP lv2)
if(TARGET xolr4_command)
    cpack_add_component_group(command)
    cpack_add_component(tool GROUP command)
    cpack_add_component(tool_debian_docs GROUP command)
endif()
