# Sources of this command group (appended to the command library and its tests).
list(APPEND BQ_APP_COMMANDS_SOURCES
  library_view_author_commands.cpp
  library_view_folder_commands.cpp
  library_view_order_commands.cpp
  library_view_page_commands.cpp
  library_view_selection_commands.cpp
  library_view_sort.cpp
  library_view_tag_commands.cpp)
list(APPEND BQ_APP_COMMANDS_TEST_SOURCES
  library_view_test_support.cpp
  library_view_page_commands_test.cpp
  library_view_change_commands_test.cpp)
list(APPEND BQ_APP_COMMANDS_DEPS bq_library_queries bq_library_mutations bq_library_books)
