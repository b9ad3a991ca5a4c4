#Sources of this command group(appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES settings_commands.cpp)
    list(APPEND BQ_APP_COMMANDS_TEST_SOURCES settings_commands_test.cpp)
        list(APPEND BQ_APP_COMMANDS_DEPS bq_settings bq_book_themes)
