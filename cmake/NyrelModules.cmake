# nyrel_module_includes(<target> <folder>): the library of src/<folder>
# exports an include folder of its own that holds only that module, so that
# "<folder>/name.hpp" resolves in its sources and in whatever links it, and a
# module sees the headers of the modules it links and of no other. The folder
# is made in the build tree, with a link back to the module's sources.
function(nyrel_module_includes target folder)
  set(root "${PROJECT_BINARY_DIR}/include/${folder}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
endfunction()
