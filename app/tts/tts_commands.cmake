# The read-aloud and read-aloud progress commands (app/tts), appended to the
# command library and its tests.
list(APPEND BQ_APP_COMMANDS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/tts_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/tts_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_tts_session bq_tts_progress)
