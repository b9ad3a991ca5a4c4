# Sources of the Thoughts export commands (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES thought_export_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES thought_export_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_thought_export bq_data_export)
