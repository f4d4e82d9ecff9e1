# Prepares, in the build tree, the Objective-C runtime headers that GNUstep's AppKit headers include
# when the compile check runs clang against them on Linux:
# - GCC's objc/ headers (Debian ships them with gobjc), copied, with the inline object_getClass of
#   runtime.h turned into a declaration: as an inline function it reads a member that clang's
#   GNUstep runtime mode does not give `id`;
# - objc/blocks_runtime.h, which GNUstep includes for blocks and Debian does not ship: the two
#   functions that clang's blocks need.
# Usage: cmake -DGCC=<gcc> -DOUT=<directory> -P prepare.cmake
if(NOT OUT OR NOT GCC)
  message(FATAL_ERROR "usage: cmake -DGCC=<gcc> -DOUT=<directory> -P prepare.cmake")
endif()

execute_process(COMMAND ${GCC} -print-file-name=include OUTPUT_VARIABLE gcc_include
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${gcc_include}/objc/runtime.h)
  message(FATAL_ERROR "GCC's Objective-C runtime headers were not found (${gcc_include}/objc); "
                      "install gobjc (bash scripts/setup.sh)")
endif()

file(REMOVE_RECURSE ${OUT}/objc)
file(MAKE_DIRECTORY ${OUT}/objc)
file(GLOB headers ${gcc_include}/objc/*.h)
file(COPY ${headers} DESTINATION ${OUT}/objc)

file(READ ${OUT}/objc/runtime.h runtime)
string(REGEX REPLACE
  "static inline Class\nobject_getClass \\(id object\\)\n{[^}]*}"
  "objc_EXPORT Class object_getClass (id object);" fixed "${runtime}")
if(fixed STREQUAL runtime)
  message(FATAL_ERROR "objc/runtime.h: the inline object_getClass was not found; the fix-up needs "
                      "a look at this GCC's header")
endif()
file(WRITE ${OUT}/objc/runtime.h "${fixed}")

file(WRITE ${OUT}/objc/blocks_runtime.h
  "/* The blocks runtime functions clang's blocks call (prepared for the compile check). */\n"
  "#pragma once\n"
  "#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
  "void *_Block_copy(const void *);\n"
  "void _Block_release(const void *);\n"
  "#ifdef __cplusplus\n}\n#endif\n")
file(WRITE ${OUT}/prepared.stamp "")
