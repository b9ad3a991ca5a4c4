# Settings folds, the settings registry pass and the keyed data migrations.
list(APPEND BQ_DB_SOURCES migrations.cpp)
list(APPEND BQ_DB_TEST_SOURCES migrations_test.cpp)
list(APPEND BQ_DB_DEPS bq_domain nlohmann_json::nlohmann_json fmt::fmt)
