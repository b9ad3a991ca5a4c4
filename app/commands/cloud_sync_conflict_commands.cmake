# Sources of the sync conflict commands (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES cloud_sync_conflict_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES cloud_sync_conflict_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_cloud_sync_conflicts)
