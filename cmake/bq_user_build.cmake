# A build configured without the tests (scripts/run.sh) is made once, from
# nothing, to run the program: a thousand files, most of them small, each of
# which spent as long parsing and instantiating the same standard-library,
# fmt and nlohmann/json headers (and the project's own four most included)
# as compiling its own code. Such a build parses them once, into a
# precompiled header that every library reuses, joins each library's files
# into units of eight, and leaves out line tables, which a user does not read. A build with the tests draws on ccache, shared
# between build directories, which a build directory's own precompiled
# header would defeat; it keeps plain compiles, and so does the fuzz build,
# whose sanitizer and optimisation flags the shared header is not made with.
# The choice is made when the build directory is configured and kept after
# (-DBQ_USER_BUILD=ON/OFF changes it).
if(BQ_BUILD_TESTS OR BQ_FUZZ)
  set(bq_user_build_default OFF)
else()
  set(bq_user_build_default ON)
endif()
option(BQ_USER_BUILD "Build the libraries over a precompiled header, without line tables" ${bq_user_build_default})

if(BQ_USER_BUILD)
  # -pipe: no assembler files in TMPDIR. -pthread for every file: GTK's
  # flags bring it (it defines _REENTRANT), and a file compiled with a macro
  # the precompiled header was not made with cannot use that header. Each
  # function and datum in a section of its own, which the program's link
  # orders and drops one by one (bq_user_build_program).
  add_compile_options(-g0 -pipe -pthread -ffunction-sections -fdata-sections)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=gold" BQ_HAVE_GOLD)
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
    # Without the tests, each library compiles its files eight at a time as
    # one unit, so what their headers instantiate (json, fmt, the
    # containers) is parsed and generated once per eight files instead of
    # once per file: half the processor time of plain compiles. The tests'
    # own files, which reuse file-local names freely, are never so joined.
    if(NOT BQ_BUILD_TESTS)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  endif()
endfunction()

# Called for the program itself. A start to the library's covers, a PDF and
# an EPUB opened and turned run about 3,600 of its 33,000 functions (2.9 MB
# of 19 MB of code), spread over the whole of it by the order of the files;
# code is mapped in blocks of 64 KB, so the window process held 11-15 MB of
# the program's code, where it holds about 3 MB with those functions side
# by side. gold lays out the functions app/startup_order.txt names together,
# in its order, and leaves out the sections nothing refers to. A function
# the list does not name still links and runs, apart from them;
# tools/startup_order.py writes the list again from runs of the program.
# Without gold the program links as before.
function(bq_user_build_program name)
  if(BQ_USER_BUILD AND BQ_HAVE_GOLD)
    set(order ${PROJECT_SOURCE_DIR}/app/startup_order.txt)
    target_link_options(${name} PRIVATE -fuse-ld=gold LINKER:--gc-sections
      LINKER:--section-ordering-file=${order})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${order})
  endif()
endfunction()

# Files compiled on their own in a unity build: each has a file-local name
# (in an anonymous namespace, or a namespace alias) that another file of its
# library also defines. A new file that clashes so fails only the unity
# build; the test user_build_units_parse finds it.
set(BQ_UNITY_APART
  app/commands/book_theme_commands.cpp
  app/commands/cloud_drive_signin_commands.cpp
  app/commands/user_font_commands.cpp
  app/online_library/online_library_commands.cpp
  app/shell/asset_protocol.cpp
  app/shell/pdf_turn_layer.cpp
  app/shell/user_input_witness.cpp
  app/tts/list_tts_catalog_command.cpp
  app/tts/synthesize_tts_sentence_command.cpp
  app/tts/tts_config_commands.cpp
  core/ai/question_suggestions.cpp
  core/db/rows/fonts/user_font_rows.cpp
  core/library/profile/profile_keys.cpp
  core/library/profile/profile_weighing.cpp
  core/library/queries/library_page_cursor.cpp
  core/library/queries/shelf_listing.cpp
  core/library/reading/home_reading_stats.cpp
  core/services/ai_generation/note_ai_block_generations.cpp
  core/services/clippings/clippings_files.cpp
  core/services/cloud_sync/conflicts/conflict_resolution.cpp
  core/services/cloud_sync/scan/book_upload.cpp
  core/services/cloud_sync/scan/sync_pass.cpp
  core/services/covers/default_cover.cpp
  core/services/covers/default_cover_images.cpp
  core/services/library_organize/preview_check.cpp
  core/services/online_library/staging.cpp
  core/services/publication/resource_materialize.cpp
  core/services/reader_resource/resource_response.cpp
  core/services/reader_translation/section_run.cpp
  core/services/text_epub/heading_selection.cpp
  core/services/text_epub/plain_text_sections.cpp
  core/sync/engine/checkpoint_debts.cpp
  core/sync/engine/commit_phases.cpp
  core/sync/engine/remote_state_load.cpp
  core/sync/engine/state_store_debt.cpp
  core/sync/local_state/progress_pull.cpp
  core/sync/local_state/row_sync_status.cpp
  core/sync/local_state/settlement/run_settlement.cpp
  core/sync/providers/s3/s3_provider.cpp
  core/sync/providers/webdav/multistatus.cpp
  formats/epub/epub_metadata.cpp
  formats/epub/media_overlay.cpp
)

# Called once at the end of the top-level list: marks the files above in
# every target that compiles them (a source file's properties belong to the
# directory of the target, hence the walk).
function(bq_user_build_apart dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
      if(relative IN_LIST BQ_UNITY_APART)
        set_source_files_properties(${path} TARGET_DIRECTORY ${target}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    bq_user_build_apart(${subdir})
  endforeach()
endfunction()
