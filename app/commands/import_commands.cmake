# Sources of this command group (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES import_activity.cpp import_drain_task.cpp
  import_book_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES import_activity_test.cpp import_book_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_book_import)
