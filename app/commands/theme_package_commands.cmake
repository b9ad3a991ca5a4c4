# Sources of the reader theme package commands, appended to the command
# library and its tests.
list(APPEND BQ_APP_COMMANDS_SOURCES theme_package_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES theme_package_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_theme_packages bq_theme_ai)
list(APPEND BQ_APP_COMMANDS_TEST_DEPS bq_theme_packages_testing)
