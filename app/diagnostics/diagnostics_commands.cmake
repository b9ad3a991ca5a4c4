# The crash report and diagnostics commands (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostics_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostics_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_diagnostics)
