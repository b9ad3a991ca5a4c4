# Row mappings of synchronisation bookkeeping and feature queries, and the
# import completion and related steps that need the database.
list(APPEND BQ_DB_SOURCES feature_row_mappings.cpp import_completion.cpp translation_block_rows.cpp
     sync_bookkeeping_mappings.cpp)
list(APPEND BQ_DB_TEST_SOURCES feature_row_mappings_test.cpp import_completion_test.cpp
     translation_block_rows_test.cpp
     sync_bookkeeping_mappings_test.cpp)
list(APPEND BQ_DB_DEPS bq_domain bq_json fmt::fmt)
