#Sources of the batch reader - theme commands, appended to the command library
#and its tests.
list(APPEND BQ_APP_COMMANDS_SOURCES book_theme_commands.cpp)
    list(APPEND BQ_APP_COMMANDS_TEST_SOURCES book_theme_commands_test.cpp)
        list(APPEND BQ_APP_COMMANDS_DEPS bq_book_themes)
