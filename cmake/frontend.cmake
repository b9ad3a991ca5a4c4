# The web front end: npm ci and the Vite build of web/, the page shells of
# assets/, and the packing of the output into bq_frontend_assets (Brotli streams in one
# blob taken in by the assembler, with a sorted table beside it).
#
# Included from app/CMakeLists.txt after bq_frontend_assets is defined. The same file
# runs as a script (cmake -P) for the two npm steps, so that a missing npm or
# an unreachable registry stops the build with a clear message.

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT BQ_NPM)
    message(FATAL_ERROR "frontend: npm was not found; install Node.js and npm (scripts/install-deps.sh) to build the user interface")
  endif()
  if(BQ_STEP STREQUAL "ci")
    set(BQ_NPM_DIR ${BQ_WEB_DIR})
    set(BQ_NPM_WHAT frontend)
    set(BQ_NPM_FOR "the user interface")
    set(BQ_NPM_WITHOUT "the program is not built without its user interface")
    include(${CMAKE_CURRENT_LIST_DIR}/npm_ci.cmake)
  elseif(BQ_STEP STREQUAL "build")
    file(REMOVE_RECURSE ${BQ_OUT_DIR})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env BQ_FRONTEND_OUT_DIR=${BQ_OUT_DIR}
      ${BQ_NPM} run --silent build WORKING_DIRECTORY ${BQ_WEB_DIR} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "frontend: the front-end build failed (see above)")
    endif()
    if(NOT EXISTS ${BQ_OUT_DIR}/index.html)
      message(FATAL_ERROR "frontend: the front-end build produced no index.html")
    endif()
  endif()
  return()
endif()

enable_language(ASM)
find_program(BQ_NPM npm)
find_program(BQ_NODE node)

set(BQ_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(BQ_FRONTEND_BIN ${CMAKE_CURRENT_BINARY_DIR}/frontend)
set(BQ_FRONTEND_DIST ${BQ_FRONTEND_BIN}/dist)
file(GLOB_RECURSE BQ_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${BQ_WEB_DIR}/src/* ${BQ_WEB_DIR}/build/* ${PROJECT_SOURCE_DIR}/assets/*
  ${PROJECT_SOURCE_DIR}/tools/fonts/*)
list(APPEND BQ_FRONTEND_SOURCES ${BQ_WEB_DIR}/vite.config.ts ${BQ_WEB_DIR}/tsconfig.json
  ${PROJECT_SOURCE_DIR}/VERSION)

add_custom_command(OUTPUT ${BQ_FRONTEND_BIN}/npm-ci.stamp
  COMMAND ${CMAKE_COMMAND} -DBQ_STEP=ci -DBQ_NPM=${BQ_NPM} -DBQ_WEB_DIR=${BQ_WEB_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/frontend.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${BQ_FRONTEND_BIN}/npm-ci.stamp
  DEPENDS ${BQ_WEB_DIR}/package.json ${BQ_WEB_DIR}/package-lock.json
  COMMENT "Installing the front end's npm packages"
  VERBATIM)

add_custom_command(OUTPUT ${BQ_FRONTEND_BIN}/build.stamp
  COMMAND ${CMAKE_COMMAND} -DBQ_STEP=build -DBQ_NPM=${BQ_NPM} -DBQ_WEB_DIR=${BQ_WEB_DIR}
          -DBQ_OUT_DIR=${BQ_FRONTEND_DIST} -P ${PROJECT_SOURCE_DIR}/cmake/frontend.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${BQ_FRONTEND_BIN}/build.stamp
  DEPENDS ${BQ_FRONTEND_BIN}/npm-ci.stamp ${BQ_FRONTEND_SOURCES}
  COMMENT "Building the front end"
  VERBATIM)

set(BQ_FRONTEND_GENERATED
  ${BQ_FRONTEND_BIN}/frontend_assets.bin
  ${BQ_FRONTEND_BIN}/frontend_assets.S
  ${BQ_FRONTEND_BIN}/frontend_asset_table.cpp)
add_custom_command(OUTPUT ${BQ_FRONTEND_GENERATED}
  COMMAND bq-asset-pack ${BQ_FRONTEND_DIST} ${BQ_FRONTEND_BIN}
  DEPENDS ${BQ_FRONTEND_BIN}/build.stamp bq-asset-pack
  COMMENT "Packing the front end into the program"
  VERBATIM)
# .incbin is invisible to dependency scanning.
set_source_files_properties(${BQ_FRONTEND_BIN}/frontend_assets.S PROPERTIES
  OBJECT_DEPENDS ${BQ_FRONTEND_BIN}/frontend_assets.bin)

target_sources(bq_frontend_assets PRIVATE ${BQ_FRONTEND_BIN}/frontend_assets.S
  ${BQ_FRONTEND_BIN}/frontend_asset_table.cpp)
target_link_libraries(bq_frontend_assets PUBLIC PkgConfig::BROTLI)
# Tests that read the built front end (build/app/frontend/dist) wait for it.
add_custom_target(bq_frontend_build DEPENDS ${BQ_FRONTEND_BIN}/build.stamp)

if(BQ_BUILD_TESTS)
  target_sources(bq_shell_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/shell/embedded_assets_test.cpp)
  target_link_libraries(bq_shell_tests PRIVATE OpenSSL::Crypto)

  # The front end's unit tests; skipped (not failed) where node is missing.
  if(BQ_NODE AND BQ_NPM)
    add_test(NAME frontend_unit_tests
      COMMAND ${BQ_NPM} exec --no -- vitest run --reporter=dot
      WORKING_DIRECTORY ${BQ_WEB_DIR})
    set_tests_properties(frontend_unit_tests PROPERTIES TIMEOUT 300)
  else()
    add_test(NAME frontend_unit_tests
      COMMAND ${CMAKE_COMMAND} -E echo "node is not installed: front-end unit tests skipped")
    set_tests_properties(frontend_unit_tests PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
  endif()

endif()
