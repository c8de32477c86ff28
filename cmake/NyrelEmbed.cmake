# Compiles a file into the program as a byte array (g++ 12 has no #embed).
#
#   nyrel_embed(<target> <symbol> <file>)
#
# defines, in namespace nyrel::embedded,
#   extern const unsigned char <symbol>[];      // the bytes, then one 0 byte
#   extern const std::size_t <symbol>_size;     // the number of file bytes
# which the target's own code declares where it uses them.
add_executable(nyrel-embed "${CMAKE_SOURCE_DIR}/tools/embed.cpp")

function(nyrel_embed target symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND nyrel-embed "${symbol}" "${file}" "${out}"
    DEPENDS nyrel-embed "${file}"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
