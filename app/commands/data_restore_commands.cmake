# Sources of this command group (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES data_restore_commands.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_data_restore)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES data_restore_commands_test.cpp)
