# The update commands (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_update_commands.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_linux_updates)
