#Sources of this command group(appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES book_source_export_commands.cpp)
    list(APPEND BQ_APP_COMMANDS_TEST_SOURCES book_source_export_commands_test.cpp)
