# Sources of the sync host commands (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES cloud_sync_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES cloud_sync_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_cloud_sync_run bq_sync_request_budget bq_cloud_sync_scan bq_cloud_sync_host bq_sync_activity bq_sync_due_intents)
