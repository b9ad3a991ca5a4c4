# Sources of the device, account and reading position commands (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES cloud_device_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES cloud_device_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_cloud_sync_run bq_sync_due_intents bq_sync_local_state)
