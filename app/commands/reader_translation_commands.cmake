# Sources of this command group (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES reader_translation_commands.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_reader_translation)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES reader_translation_commands_test.cpp)
