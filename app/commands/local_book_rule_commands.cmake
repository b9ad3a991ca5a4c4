#Sources of this command group(appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES local_book_rule_commands.cpp)
    list(APPEND BQ_APP_COMMANDS_TEST_SOURCES local_book_rule_commands_test.cpp)
