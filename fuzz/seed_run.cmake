# Runs a fuzz target once over each seed of a folder, and checks that the
# libraries of its parsers carry the coverage instrumentation: among the
# functions the run covered there must be some from each library given.
#   cmake -DFUZZER=<program> -DSEEDS=<folder>
#         -DLIBRARIES=<library>:<source>,<source>...|<library>:... -P seed_run.cmake
execute_process(COMMAND ${FUZZER} -runs=0 -print_coverage=1 ${SEEDS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed on a seed of ${SEEDS} (exit ${rc}):\n${out}")
endif()
string(REPLACE "|" ";" libraries "${LIBRARIES}")
foreach(library IN LISTS libraries)
  string(REGEX MATCH "^[^:]+" name "${library}")
  string(REGEX REPLACE "^[^:]+:" "" sources "${library}")
  string(REPLACE "." "\\." sources "${sources}")
  string(REPLACE "," "|" sources "${sources}")
  # libFuzzer names each covered function with the file it was compiled in
  # (a bare name, or a path when the build has line tables).
  if(NOT out MATCHES "COVERED_FUNC: [^\n]*[ /](${sources}):[0-9]+")
    message(FATAL_ERROR "${FUZZER}: no code of ${name} was covered over the seeds: it was built "
      "without -fsanitize=fuzzer-no-link, or llvm-symbolizer is missing")
  endif()
endforeach()
