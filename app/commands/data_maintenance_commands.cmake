# Sources of the data export and cache clearing commands (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES data_maintenance_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES data_maintenance_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_data_export_archive bq_data_export bq_cache_clearing)
