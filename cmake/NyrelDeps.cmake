# Finds the libraries the game is built on. raylib 6 comes from the system
# when it has one (pkg-config raylib >= 6.0), otherwise from the project-local
# prefix that tools/deps/setup.sh builds (.deps), found again at run time
# through the executable's RPATH. A cross-build always takes the raylib that
# tools/handheld/aarch64_deps.sh built.

find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)

# A cross-build for the handheld takes raylib from the prefix of its sysroot
# (cmake/aarch64-linux-gnu.cmake).
if(CMAKE_CROSSCOMPILING AND NYREL_AARCH64)
  set(NYREL_DEPS "${NYREL_AARCH64}" CACHE PATH "Prefix of the locally built raylib")
else()
  set(NYREL_DEPS "${CMAKE_SOURCE_DIR}/.deps" CACHE PATH "Prefix of the locally built raylib")
endif()
# Where the installed program looks for raylib; the handheld package sets
# $ORIGIN/lib, so the program finds the raylib it carries.
set(NYREL_INSTALL_RPATH "${NYREL_DEPS}/lib" CACHE STRING "RPATH of the installed program")

# A cross-build that carries libstdc++ inside each program gives them what
# that libstdc++ needs of a newer glibc (cmake/aarch64-linux-gnu.cmake).
if(NYREL_STATIC_LIBSTDCXX)
  add_library(nyrel_glibc_compat OBJECT "${CMAKE_CURRENT_LIST_DIR}/glibc_compat.c")
  link_libraries(nyrel_glibc_compat)
endif()

find_package(PkgConfig QUIET)
set(_nyrel_raylib_found FALSE)
if(PkgConfig_FOUND AND NOT CMAKE_CROSSCOMPILING)
  pkg_check_modules(NYREL_SYSTEM_RAYLIB QUIET IMPORTED_TARGET raylib>=6.0)
  if(NYREL_SYSTEM_RAYLIB_FOUND)
    add_library(nyrel_raylib INTERFACE)
    target_link_libraries(nyrel_raylib INTERFACE PkgConfig::NYREL_SYSTEM_RAYLIB)
    message(STATUS "raylib: system ${NYREL_SYSTEM_RAYLIB_VERSION}")
    set(_nyrel_raylib_found TRUE)
  endif()
endif()

if(NOT _nyrel_raylib_found)
  find_path(NYREL_RAYLIB_INCLUDE raylib.h PATHS "${NYREL_DEPS}/include" NO_DEFAULT_PATH)
  find_library(NYREL_RAYLIB_LIB NAMES libraylib.so.600 raylib PATHS "${NYREL_DEPS}/lib" NO_DEFAULT_PATH)
  if(NOT NYREL_RAYLIB_INCLUDE OR NOT NYREL_RAYLIB_LIB)
    message(FATAL_ERROR "raylib 6 not found: run tools/deps/setup.sh first")
  endif()
  add_library(nyrel_raylib INTERFACE)
  # raylib's header is a dependency's: keep its warnings out of ours.
  target_include_directories(nyrel_raylib SYSTEM INTERFACE "${NYREL_RAYLIB_INCLUDE}")
  target_link_libraries(nyrel_raylib INTERFACE "${NYREL_RAYLIB_LIB}" Threads::Threads m dl)
  set(CMAKE_BUILD_RPATH "${NYREL_DEPS}/lib")
  set(CMAKE_INSTALL_RPATH "${NYREL_INSTALL_RPATH}")
  message(STATUS "raylib: ${NYREL_RAYLIB_LIB}")
endif()
