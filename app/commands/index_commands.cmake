# Sources of this command group (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES index_maintenance_commands.cpp index_worker_task.cpp
     search_text_command.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES index_commands_test.cpp search_text_command_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_book_index)
