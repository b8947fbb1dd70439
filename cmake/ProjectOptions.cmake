# Compiler flags shared by every target.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# Everything is built position independent (the ASIO driver and the host clients are shared
# objects), but no function of ours is ever replaced at link or load time by another object's
# definition of the same name, so calls within a library stay inlinable. The ThreadSanitizer
# build, which is about races and not speed, leaves it out: there GCC 12 takes a class's own
# operator delete, reached through its local alias, for a mismatched one and stops the build.
if(NOT TSAN)
  add_compile_options(-fno-semantic-interposition)
endif()
if(WERROR)
  add_compile_options(-Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports false buffer overreads inside the standard library's vector code at -O3;
    # they stay visible as warnings but do not fail an optimised build.
    add_compile_options(-Wno-error=stringop-overread -Wno-error=stringop-overflow)
  endif()
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Lock annotations (GUARDED_BY and friends) are checked where the compiler can.
  add_compile_options(-Wthread-safety)
endif()

if(SANITIZE)
  # vptr checks need RTTI, which driver code is built without.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()
if(TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(FUZZ_ONLY)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FUZZ_ONLY needs Clang (libFuzzer)")
  endif()
  # As for the tests: undefined behaviour stops the target, so the fuzzer reports it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()
