# Compiles a file into the program as a byte array (g++ 12 has no #embed).
#
#   nyrel_embed(<target> <symbol> <file>)
#
# defines, in namespace nyrel::embedded,
#   extern const unsigned char <symbol>[];      // the bytes, then one 0 byte
#   extern const std::size_t <symbol>_size;     // the number of file bytes
# which the target's own code declares where it uses them.
#
# The helper nyrel-embed runs during the build, so it is built for the build
# machine: in a native build as a target of this tree, in a cross-build as a
# separate project (tools/embed) with the machine's own compiler.
if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(NYREL_HOST_CXX "c++" CACHE STRING "C++ compiler for the tools the build runs")
  set(_nyrel_host_dir "${CMAKE_BINARY_DIR}/host-tools")
  set(NYREL_EMBED "${_nyrel_host_dir}/nyrel-embed")
  ExternalProject_Add(nyrel_host_tools
    SOURCE_DIR "${CMAKE_SOURCE_DIR}/tools/embed"
    BINARY_DIR "${_nyrel_host_dir}"
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${NYREL_HOST_CXX} -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${NYREL_EMBED}")
  set(_nyrel_embed_depends nyrel_host_tools "${NYREL_EMBED}")
else()
  add_executable(nyrel-embed "${CMAKE_SOURCE_DIR}/tools/embed/embed.cpp")
  set(NYREL_EMBED nyrel-embed)
  set(_nyrel_embed_depends nyrel-embed)
endif()

function(nyrel_embed target symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${NYREL_EMBED}" "${symbol}" "${file}" "${out}"
    DEPENDS ${_nyrel_embed_depends} "${file}"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
