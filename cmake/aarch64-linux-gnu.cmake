# Cross-builds for the handheld (64-bit ARM Linux) with Debian 12's
# g++-aarch64-linux-gnu against the arm64 sysroot that
# tools/handheld/aarch64_deps.sh unpacks from Debian 11's arm64 packages
# (glibc 2.31):
#
#   cmake -S . -B build-handheld -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# NYREL_AARCH64 is the prefix of that script (default .deps/aarch64): the
# sysroot is its sysroot/, the cross-built GoogleTest, GLFW and raylib are in
# the prefix itself. Programs built here run on this machine under
# qemu-aarch64 through tools/handheld/aarch64_run.sh (the tests, and their
# discovery).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

get_filename_component(_nyrel_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(NYREL_AARCH64 "${_nyrel_root}/.deps/aarch64" CACHE PATH "Prefix of the aarch64 sysroot and libraries")
# try_compile projects see the toolchain file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NYREL_AARCH64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT "${NYREL_AARCH64}/sysroot")

# The programs load on systems with glibc 2.30 and a libstdc++ older than
# this compiler's: they link glibc, its start files and libgcc_s from the
# sysroot (the compiler's own directories, searched first otherwise, hold
# Debian 12's glibc 2.36), and carry the compiler's libstdc++ inside
# themselves. cmake/glibc_compat.c fills the one gap that libstdc++ leaves
# (NyrelDeps.cmake links it into every program).
set(_nyrel_sysroot_libs "-B${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu/ -L${CMAKE_SYSROOT}/lib/aarch64-linux-gnu -L${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_nyrel_sysroot_libs} -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_nyrel_sysroot_libs} -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_nyrel_sysroot_libs} -static-libstdc++")
set(NYREL_STATIC_LIBSTDCXX ON)

# Libraries, headers and packages come from the sysroot and the prefix only;
# programs the build runs (python3, npm, the host tools) from this machine.
set(CMAKE_FIND_ROOT_PATH "${NYREL_AARCH64}")
set(CMAKE_PREFIX_PATH "${NYREL_AARCH64}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")

set(CMAKE_CROSSCOMPILING_EMULATOR env "NYREL_AARCH64=${NYREL_AARCH64}" "${_nyrel_root}/tools/handheld/aarch64_run.sh")
