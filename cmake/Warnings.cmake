# One set of warnings for every target of the project.
function(quillfen_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(QUILLFEN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # When it optimizes, GCC 12 reports -Wrestrict and -Wmaybe-uninitialized falsely inside
    # libstdc++'s std::string and std::expected (GCC bugs 105329, 105562): they stay warnings, so an
    # optimized build with -Werror (the Windows build) still builds.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=restrict -Wno-error=maybe-uninitialized)
    endif()
  endif()
endfunction()
