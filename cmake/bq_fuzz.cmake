# The libFuzzer build: -DBQ_FUZZ=ON with clang. Every library and program of
# this build is compiled with the fuzzer's coverage instrumentation and the
# address and undefined-behaviour sanitizers, so that a fuzz target sees and
# checks all the code it reaches, whichever library holds it. Only the fuzz
# targets link the libFuzzer driver itself (fuzz/CMakeLists.txt); the other
# programs link the sanitizer runtimes, which also take the coverage calls.
option(BQ_FUZZ "Build the libFuzzer entries (needs clang)" OFF)
if(BQ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "BQ_FUZZ needs clang: CC=clang CXX=clang++ cmake -B build-fuzz -G Ninja -DBQ_FUZZ=ON")
  endif()
  # Undefined behaviour stops the run like a crash, so that the fuzzer keeps
  # the input that shows it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
  # Without a build type the code would be fuzzed unoptimised and its stack
  # traces would have no lines; assertions stay on.
  if(NOT CMAKE_BUILD_TYPE)
    add_compile_options(-O1 -g)
  endif()
endif()
