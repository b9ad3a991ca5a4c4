# Settings, devices, notes and note blocks, ask-book conversations, user
# fonts, read-aloud progress, per-book themes, text-EPUB revisions, per-device
# reading time.
list(APPEND BQ_DB_SOURCES
  ask_book_rows.cpp
  book_reader_theme_rows.cpp
  device_reading_time_rows.cpp
  device_rows.cpp
  note_block_rows.cpp
  note_rows.cpp
  settings_rows.cpp
  text_epub_revision_rows.cpp
  tts_progress_rows.cpp
  user_font_rows.cpp)
list(APPEND BQ_DB_TEST_SOURCES
  ask_book_rows_test.cpp
  device_rows_test.cpp
  note_block_rows_test.cpp
  note_rows_test.cpp
  settings_rows_test.cpp
  book_reader_theme_rows_test.cpp
  device_reading_time_rows_test.cpp
  text_epub_revision_rows_test.cpp
  tts_progress_rows_test.cpp
  user_font_rows_test.cpp)
list(APPEND BQ_DB_DEPS bq_domain bq_json fmt::fmt)
