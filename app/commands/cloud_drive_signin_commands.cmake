# Sources of this command group (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES cloud_drive_signin_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES cloud_drive_signin_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_oauth_loopback bq_drive_signin bq_drive_signin_backends)
