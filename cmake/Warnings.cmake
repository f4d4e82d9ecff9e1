# Warnings are errors on our own code only; third-party headers come in as system includes.
function(shell_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor
                                           -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 reports impossible overlapping memcpy sizes inside std::string at -O3 (GCC bug 105329);
    # the warning is fixed in 13 and would otherwise fail our Release builds on library code.
    target_compile_options(${target} PRIVATE -Wno-restrict)
    # It also takes the storage of a std::variant's other alternative for a read of uninitialized
    # memory at -O2 (in library code we only copy), a false report fixed in later releases; clang
    # builds of the same code keep their uninitialized-use checks.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()
