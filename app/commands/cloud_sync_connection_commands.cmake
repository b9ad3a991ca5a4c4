# Sources of this command group (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES cloud_sync_connection_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES cloud_sync_connection_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_cloud_sync_connection)
list(APPEND BQ_APP_COMMANDS_TEST_DEPS bq_webdav_test_servers)
