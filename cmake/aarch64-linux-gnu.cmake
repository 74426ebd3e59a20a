# Cross build for 64-bit Arm Linux with Debian's aarch64-linux-gnu compilers
# (g++-aarch64-linux-gnu):
#
#   cmake -S . -B build-arm -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake
#
# Test executables run through qemu-aarch64 (qemu-user), which loads the Arm
# C library from the cross sysroot; CTest and gtest_discover_tests prefix
# every test command with CMAKE_CROSSCOMPILING_EMULATOR.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Where Debian's libc6-arm64-cross puts the Arm C library and its loader.
set(XOLR4_AARCH64_SYSROOT "/usr/aarch64-linux-gnu" CACHE PATH
    "Arm libraries that qemu-aarch64 loads the tests against")

# Debian's multiarch folder of arm64 packages (dpkg --add-architecture arm64):
# libpipewire-0.3-dev:arm64 and the other libraries the xolr4 command links.
set(XOLR4_AARCH64_MULTIARCH_DIR "/usr/lib/aarch64-linux-gnu" CACHE PATH
    "Arm libraries of Debian's arm64 packages, installed beside the build machine's")

# Libraries and headers come from the Arm sysroot and the multiarch folder
# only (a path pkg-config gives inside either is taken as it is); programs (the cross
# binutils, qemu) from the build machine. The compiler also searches
# /usr/include after its own folders, which is where the architecture-free
# LV2 headers of lv2-dev are found.
set(CMAKE_FIND_ROOT_PATH "${XOLR4_AARCH64_SYSROOT}" "${XOLR4_AARCH64_MULTIARCH_DIR}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes come from the sysroot, whose loader they were built
# with: LD_LIBRARY_PATH=/lib is the sysroot's lib folder as the emulated
# program sees it (-L). Without it the loader would take libc and libstdc++
# from Debian's arm64 packages in the multiarch folder first, another build of
# glibc than the loader's, under which threaded programs hang. Libraries only
# those packages have (libpipewire, lilv) are still found there.
find_program(XOLR4_QEMU_AARCH64 qemu-aarch64)
if(XOLR4_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        "${XOLR4_QEMU_AARCH64};-L;${XOLR4_AARCH64_SYSROOT};-E;LD_LIBRARY_PATH=/lib")
else()
    message(WARNING "qemu-aarch64 (package qemu-user) not found: the bundle builds, "
        "but the Arm tests cannot run on this machine")
endif()

# pkg-config must describe Arm libraries, not the build machine's: only the
# multiarch arm64 folders are searched, so a library that is not installed for
# arm64 (dpkg --add-architecture arm64) is reported missing instead of being
# found as its x86-64 build and failing at link time.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
