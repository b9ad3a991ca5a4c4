list(APPEND BQ_DB_SOURCES
  schema.cpp
  schema_columns.cpp
  schema_library.cpp
  schema_local_only.cpp
  schema_manual_order.cpp
  schema_notes.cpp
  schema_reading.cpp
  schema_sync.cpp)
list(APPEND BQ_DB_TEST_SOURCES schema_test.cpp)
