# Text manifest entries and PDF page locators.
list(APPEND BQ_DOMAIN_SOURCES section_manifest.cpp)
list(APPEND BQ_DOMAIN_TEST_SOURCES section_manifest_test.cpp)
list(APPEND BQ_DOMAIN_DEPS bq_json nlohmann_json::nlohmann_json)
