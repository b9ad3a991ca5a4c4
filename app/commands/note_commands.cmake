# Sources of this command group (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES note_read_commands.cpp note_write_commands.cpp
     note_search_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES note_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_note_services bq_library_notes)
