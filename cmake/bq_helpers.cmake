# bq_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per area. Include paths are from the repository root.
function(bq_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  bq_user_build_library(${name})
endfunction()

# bq_test(<name> SOURCES ... [DEPS ...] [DURABLE])
# One GoogleTest binary per area, registered with ctest as one test. Its main
# (testing/unit_main) gives it a temporary folder of its own and, unless
# DURABLE says that durability is what it tests, databases whose syncs
# return at once.
function(bq_test name)
  if(NOT BQ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "DURABLE" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_DURABLE)
    set(main bq_unit_main_durable)
  else()
    set(main bq_unit_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock ${main})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# bq_script_test(<name> [SCRIPT <file>] TIMEOUT <seconds> [LABELS ...] [ARGS ...])
# A test run by a shell script beside the list that registers it
# (<name>_test.sh unless SCRIPT names another one), given ARGS. A script
# that finds no display, server or tool it needs exits 77: the test is
# skipped.
function(bq_script_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SCRIPT;TIMEOUT" "LABELS;ARGS")
  if(NOT ARG_SCRIPT)
    set(ARG_SCRIPT ${name}_test.sh)
  endif()
  add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SCRIPT} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
