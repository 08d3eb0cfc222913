# One set of warnings for every target of the project.
function(quillfen_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(QUILLFEN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
