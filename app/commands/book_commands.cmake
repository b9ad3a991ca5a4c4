# Sources of this command group (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES
  book_bookmark_commands.cpp
  book_deletion_commands.cpp
  book_highlight_commands.cpp
  book_local_date.cpp
  book_state_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES
  book_bookmark_commands_test.cpp
  book_deletion_commands_test.cpp
  book_highlight_commands_test.cpp
  book_local_date_test.cpp
  book_state_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_library_books)
