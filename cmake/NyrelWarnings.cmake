# Warning and floating-point flags for the project's own targets.
#
# -ffp-contract=off keeps a * b + c as two roundings on every processor, so the
# game's single-precision timers give the same bits on x86 and aarch64.
add_compile_options(-ffp-contract=off)

if(NYREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(nyrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(NYREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
