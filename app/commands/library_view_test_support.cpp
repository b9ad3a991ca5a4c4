/*
 * Prepares the library fixture and writes its rows straight into the main database, without going
 * through the commands under test. Each builder locks main_db only for its own insert, so the lock
 * is free again when the test calls a command.
 */
#include "app/commands/library_view_test_support.h"

#include "core/library/queries/library_rows_test_support.h"

namespace bq::app::testing {

void LibraryViewTest::SetUp() {
  CommandTest::SetUp();
  manage_states();
  // OR REPLACE lets this work whether or not the key already has a row.
  exec(
      R"(INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_preset', 'webdav'))");
}

namespace rows = library::queries::test_support;

void LibraryViewTest::add_book(std::string_view uuid, std::string_view title, int64_t added_at,
                               std::optional<std::string_view> author, int64_t size, bool pinned) {
  auto guard = state_->main_db.lock();
  // The argument order changes here: the author comes third from last in add_book but last in
  // insert_book.
  rows::insert_book(*guard, uuid, title, added_at, size, pinned, author);
}

void LibraryViewTest::add_read(std::string_view book_uuid, int64_t last_read_at) {
  auto guard = state_->main_db.lock();
  rows::insert_read(*guard, book_uuid, last_read_at);
}

void LibraryViewTest::add_folder(std::string_view uuid, std::string_view name, int64_t created_at) {
  auto guard = state_->main_db.lock();
  rows::insert_folder(*guard, uuid, name, created_at);
}

void LibraryViewTest::file_book(std::string_view book_uuid, std::string_view folder_uuid) {
  auto guard = state_->main_db.lock();
  rows::insert_membership(*guard, book_uuid, folder_uuid);
}

}  // namespace bq::app::testing
