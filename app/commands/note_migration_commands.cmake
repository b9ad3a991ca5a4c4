# Sources of the thought migration commands (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES note_migration_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES note_migration_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_note_migration)
