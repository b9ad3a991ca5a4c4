# Sources of the cover commands (app/covers), appended to the command library
# and its tests.
list(APPEND BQ_APP_COMMANDS_SOURCES ../covers/cover_services.cpp ../covers/cover_thumbnails.cpp
  ../covers/cover_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES ../covers/cover_thumbnails_test.cpp
  ../covers/cover_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_covers)
list(APPEND BQ_APP_COMMANDS_TEST_DEPS bq_covers_test_support)
