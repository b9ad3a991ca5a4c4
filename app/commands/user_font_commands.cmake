#Sources of the user font commands, appended to the command library and its
#tests.
list(APPEND BQ_APP_COMMANDS_SOURCES user_font_commands.cpp)
    list(APPEND BQ_APP_COMMANDS_TEST_SOURCES user_font_commands_test.cpp)
        list(APPEND BQ_APP_COMMANDS_DEPS bq_user_fonts)
            list(APPEND BQ_APP_COMMANDS_TEST_DEPS bq_user_fonts_test_support)
