# The online catalogue commands (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/online_library_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/online_library_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_online_library)
