# Sources of this command group (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES ask_book_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES ask_book_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_library_ask_book)
