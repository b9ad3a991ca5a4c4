# Sources of this command group (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES ai_generation_commands.cpp ai_answer_stream_callbacks.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES ai_generation_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_ai_generation_store)
