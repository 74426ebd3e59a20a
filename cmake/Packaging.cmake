# A Debian package of the bundle, xolr4-lv2_<version>_<architecture>.deb, that
# installs /usr/lib/lv2/xolr4.lv2/, where every LV2 host looks:
#
#   cpack --config build/CPackConfig.cmake -B build/package          # amd64
#   cpack --config build-arm/CPackConfig.cmake -B build-arm/package  # arm64
#
# The architecture is the one the library was built for, not the build
# machine's, so the cross build packages for arm64.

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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME xolr4-lv2)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The xolr4 developers")
set(CPACK_PACKAGE_CONTACT "The xolr4 developers <maintainers@xolr4.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-way Linkwitz-Riley crossover LV2 plugin")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "xolr4 splits one mono signal into a low and a high band, 12 dB/oct (LR2)"
    "or 24 dB/oct (LR4), with a level and a delay per band and a polarity"
    "switch for the high band. Every control change glides, so nothing clicks."
    "The bundle installs into /usr/lib/lv2, where every LV2 host finds it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${XOLR4_DEB_ARCHITECTURE}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library needs libc and libm only, at symbol versions up to GLIBC_2.27
# (tests/check_library_abi.sh enforces it), and both come with libc6. Written
# out rather than computed by dpkg-shlibdeps, which cannot read the arm64
# library on an amd64 build machine without arm64 packages installed.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.27)")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

# Stripped, as Debian ships libraries; the dynamic symbols lv2_descriptor
# needs stay. The built library keeps its symbols for debugging.
set(CPACK_STRIP_FILES ON)

# Debian's policy documents: the licence in the machine-readable format and
# the changelog, compressed as dpkg expects. Only the package installs them
# (component debian_docs, not part of a plain cmake --install), since a user's
# ~/.lv2 has no use for them.
set(XOLR4_DEBIAN_DIR "${CMAKE_CURRENT_LIST_DIR}/debian")
file(STRINGS "${XOLR4_DEBIAN_DIR}/changelog" XOLR4_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT XOLR4_CHANGELOG_HEAD MATCHES "^xolr4-lv2 \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog begins with '${XOLR4_CHANGELOG_HEAD}': "
        "its first entry must be for version ${PROJECT_VERSION}")
endif()
set(XOLR4_CHANGELOG_GZ "${CMAKE_BINARY_DIR}/debian/changelog.gz")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/debian")
# -n: no name or time stamp inside, so the package is the same from every build.
execute_process(COMMAND gzip -9 -n -c "${XOLR4_DEBIAN_DIR}/changelog"
    OUTPUT_FILE "${XOLR4_CHANGELOG_GZ}" RESULT_VARIABLE XOLR4_GZIP_STATUS)
if(NOT XOLR4_GZIP_STATUS EQUAL 0)
    message(FATAL_ERROR "gzip failed on cmake/debian/changelog")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${XOLR4_DEBIAN_DIR}/changelog")
install(FILES "${XOLR4_DEBIAN_DIR}/copyright" "${XOLR4_CHANGELOG_GZ}"
    DESTINATION share/doc/xolr4-lv2 COMPONENT debian_docs EXCLUDE_FROM_ALL)

# The bundle as the package ships it, always under /usr/lib/lv2: a component
# of its own with a fixed relative destination, which only CPack installs.
# The plain install's XOLR4_LV2_DIR is often absolute (~/.lv2 or
# /usr/local/lib/lv2, as scripts/install.sh caches it), and an absolute
# destination would put its own path into the package.
install(TARGETS xolr4 LIBRARY DESTINATION lib/lv2/xolr4.lv2 COMPONENT lv2_package EXCLUDE_FROM_ALL)
install(FILES ${XOLR4_BUNDLE_TURTLE} DESTINATION lib/lv2/xolr4.lv2
    COMPONENT lv2_package EXCLUDE_FROM_ALL)

# One package made of both components.
set(CPACK_COMPONENTS_ALL lv2_package debian_docs)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

include(CPack)
