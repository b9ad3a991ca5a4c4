# Sources of this command group (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES ai_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES ai_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_ai)
list(APPEND BQ_APP_COMMANDS_TEST_DEPS bq_ai_test_server)
