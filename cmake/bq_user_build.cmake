# A build configured without the tests (scripts/run.sh) is made once, from
# nothing, to run the program: a thousand files, most of them small, each of
# which spent as long parsing and instantiating the same standard-library,
# fmt and nlohmann/json headers (and the project's own four most included)
# as compiling its own code. Such a build parses them once, into a
# precompiled header that every library reuses, and leaves out line tables,
# which a user does not read. A build with the tests draws on ccache, shared
# between build directories, which a build directory's own precompiled
# header would defeat; it keeps plain compiles. The choice is made when the
# build directory is configured and kept after (-DBQ_USER_BUILD=ON/OFF
# changes it).
if(BQ_BUILD_TESTS)
  set(bq_user_build_default OFF)
else()
  set(bq_user_build_default ON)
endif()
option(BQ_USER_BUILD "Build the libraries over a precompiled header, without line tables" ${bq_user_build_default})

if(BQ_USER_BUILD)
  # -pipe: no assembler files in TMPDIR.
  add_compile_options(-g0 -pipe)
  add_library(bq_precompiled STATIC ${PROJECT_SOURCE_DIR}/cmake/bq_precompiled.cpp)
  target_include_directories(bq_precompiled PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(bq_precompiled PUBLIC fmt::fmt nlohmann_json::nlohmann_json)
  target_precompile_headers(bq_precompiled PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/bq_precompiled.h>")
endif()

# Called by bq_library for each library.
function(bq_user_build_library name)
  if(BQ_USER_BUILD)
    target_precompile_headers(${name} REUSE_FROM bq_precompiled)
  endif()
endfunction()
