# Row operations and row mappings: books, highlights, reading-session slices.
list(APPEND BQ_DB_SOURCES
  book_excerpt_payload.cpp
  book_rows.cpp
  highlight_rows.cpp
  library_book.cpp
  reading_slice_rows.cpp)
list(APPEND BQ_DB_TEST_SOURCES
  book_rows_test.cpp
  highlight_rows_test.cpp
  reading_slice_rows_test.cpp)
list(APPEND BQ_DB_DEPS bq_domain bq_json nlohmann_json::nlohmann_json)
