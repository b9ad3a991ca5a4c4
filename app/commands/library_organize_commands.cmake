# Sources of this command group (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES library_organize_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES library_organize_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_library_organize bq_search_services)
