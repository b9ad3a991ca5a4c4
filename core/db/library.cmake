# Folders, tags, the manual shelf order, the shelf's book query, the
# in-memory book order and keyset cursors.
list(APPEND BQ_DB_SOURCES
  book_ordering.cpp
  cursor_codec.cpp
  folder_rows.cpp
  library_cursor.cpp
  library_order.cpp
  library_query.cpp
  tag_rows.cpp)
list(APPEND BQ_DB_TEST_SOURCES
  book_ordering_test.cpp
  folder_rows_test.cpp
  library_cursor_test.cpp
  library_order_test.cpp
  library_query_test.cpp
  tag_rows_test.cpp)
list(APPEND BQ_DB_DEPS bq_domain PkgConfig::ICU nlohmann_json::nlohmann_json fmt::fmt)
