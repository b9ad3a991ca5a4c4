# Remote overview record and the changed-key test of keyed maps.
list(APPEND BQ_DOMAIN_SOURCES sync_state_steps.cpp)
list(APPEND BQ_DOMAIN_TEST_SOURCES sync_state_steps_test.cpp)
list(APPEND BQ_DOMAIN_DEPS bq_json)

# Entity keys and link changes of change records, and the projection steps.
list(APPEND BQ_DOMAIN_SOURCES sync_links.cpp)
list(APPEND BQ_DOMAIN_TEST_SOURCES sync_links_test.cpp)
