# Synchronised entity records.
list(APPEND BQ_DOMAIN_SOURCES sync_entities.cpp)
list(APPEND BQ_DOMAIN_TEST_SOURCES sync_entities_test.cpp)
list(APPEND BQ_DOMAIN_DEPS bq_json)
