# Job queues, account and profile rows, catalogue sources and the row
# mappings of synchronisation, feature and restore queries.
list(APPEND BQ_DB_SOURCES
  account_rows.cpp
  import_job_rows.cpp
  index_job_rows.cpp
  online_library_source_rows.cpp
  restore_row_mappings.cpp
  sync_entity_mappings.cpp)
list(APPEND BQ_DB_TEST_SOURCES
  import_job_rows_test.cpp
  index_job_rows_test.cpp
  account_rows_test.cpp
  restore_row_mappings_test.cpp
  sync_entity_mappings_test.cpp)
list(APPEND BQ_DB_DEPS bq_domain bq_json nlohmann_json::nlohmann_json fmt::fmt)
