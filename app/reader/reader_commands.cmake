# The reader commands (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/prepare_reader_book.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prepared_reader_book.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_media_overlays.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_pdf_drawings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_pdf_release.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_book_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_source_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_source_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_epub_upgrade_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/prepare_reader_book_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prepared_reader_book_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_book_format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_pdf_drawings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader_source_commands_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_epub_upgrade_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_app_reader_resource_transport bq_reader_resource_publications
  bq_reader_source bq_thought_export bq_data_export bq_epub bq_pdf_helper)
