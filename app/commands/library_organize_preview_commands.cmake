#Sources of this command group(appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES library_organize_preview_commands.cpp)
    list(APPEND BQ_APP_COMMANDS_DEPS bq_library_organize_agent)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES library_organize_preview_commands_test.cpp)
