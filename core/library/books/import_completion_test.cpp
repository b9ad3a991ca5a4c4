#include "core/library/books/import_completion.h"

#include <gtest/gtest.h>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/row_test_support.h"

namespace bq::library::books {
namespace {

class ImportCompletionTest : public db::test_support::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    exec("INSERT INTO books (uuid, title, path) VALUES ('b', 'Book', 'b.epub')");
  }
  void add_job(std::string_view status) {
    exec(std::string("INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, "
                     "status, last_error, failure_code, queued_at, updated_at) VALUES ('j', "
                     "'b', 'file', '{}', '") +
         std::string(status) + "', 'old', 'code', 1, 1)");
  }
};

TEST_F(ImportCompletionTest, FinishesTheJobTogetherWithItsIndexJob) {
  add_job("ingesting");
  auto st = complete_book_import_job(conn_, "j", "b", "/app", 50);
  ASSERT_TRUE(st) << st.error().chain();
  EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE uuid = 'j'"), "done");
  EXPECT_EQ(integer("SELECT completed_at FROM book_import_jobs WHERE uuid = 'j'"), 50);
  EXPECT_EQ(text("SELECT last_error FROM book_import_jobs WHERE uuid = 'j'"), std::nullopt);
  EXPECT_EQ(text("SELECT failure_code FROM book_import_jobs WHERE uuid = 'j'"), std::nullopt);
  EXPECT_EQ(text("SELECT status FROM book_index_jobs WHERE book_uuid = 'b'"), "queued");
  EXPECT_EQ(text("SELECT app_directory FROM book_index_jobs WHERE book_uuid = 'b'"), "/app");
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(ImportCompletionTest, AJobInAnotherStateFailsAndLeavesNoIndexJob) {
  for (const char* status : {"done", "queued"}) {
    exec("DELETE FROM book_import_jobs");
    add_job(status);
    auto st =
        complete_book_import_job(conn_, "j", "b", "/app", 50, db::TransactionKind::kImmediate);
    ASSERT_FALSE(st) << status;
    EXPECT_NE(st.error().display().find(status), std::string::npos) << st.error().display();
    EXPECT_EQ(integer("SELECT COUNT(*) FROM book_index_jobs"), 0) << status;
    EXPECT_FALSE(conn_.in_transaction());
  }
  exec("DELETE FROM book_import_jobs");
  EXPECT_FALSE(complete_book_import_job(conn_, "j", "b", "/app", 50));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_index_jobs"), 0);
}

TEST_F(ImportCompletionTest, GeneratedCoverIsStoredOnlyWhileTheBookIsUnchanged) {
  exec("UPDATE books SET cover_source_type = 'generated', cover_path = 'old.png' WHERE uuid = 'b'");
  auto book = db::get_book(conn_, "b");
  ASSERT_TRUE(book && *book);
  const auto snapshot = generated_cover_snapshot(**book);

  auto stored = store_generated_cover_if_current(conn_, "b", snapshot, "new.png", "h1", "  ");
  ASSERT_TRUE(stored) << stored.error().chain();
  EXPECT_TRUE(*stored);
  EXPECT_EQ(text("SELECT cover_path FROM books WHERE uuid = 'b'"), "new.png");
  EXPECT_EQ(text("SELECT cover_mime FROM books WHERE uuid = 'b'"), "image/png");

  // The snapshot no longer matches the stored cover path.
  stored = store_generated_cover_if_current(conn_, "b", snapshot, "newer.png", "h2", "image/jpeg");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored);
  EXPECT_EQ(text("SELECT cover_path FROM books WHERE uuid = 'b'"), "new.png");

  stored = store_generated_cover_if_current(conn_, "missing", snapshot, "x.png", "h", "");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored);
  EXPECT_FALSE(conn_.in_transaction());
}

TEST(GeneratedCoverCheck, AnyChangedInputSkipsTheRefresh) {
  db::LibraryBook book;
  book.title = "T";
  book.path = "p";
  book.cover_source_type = "generated";
  const auto snapshot = generated_cover_snapshot(book);
  EXPECT_TRUE(generated_cover_still_current(book, snapshot));
  auto manual = book;
  manual.cover_source_type = "manual";
  EXPECT_FALSE(generated_cover_still_current(manual, snapshot));
  auto authored = book;
  authored.author = "";
  EXPECT_FALSE(generated_cover_still_current(authored, snapshot));
  auto retitled = book;
  retitled.title = "T ";
  EXPECT_FALSE(generated_cover_still_current(retitled, snapshot));
  auto hashed = book;
  hashed.cover_sha256 = "h";
  EXPECT_FALSE(generated_cover_still_current(hashed, snapshot));
  EXPECT_EQ(generated_cover_media_type(" image/webp\n"), "image/webp");
}

TEST(ChangedDevices, NewOrChangedDevicesInTheLaterOrder) {
  auto device = [](std::string uuid, int64_t updated_at) {
    db::CloudDevice d;
    d.device_uuid = std::move(uuid);
    d.device_name = "Pad";
    d.updated_at = updated_at;
    return d;
  };
  std::vector<db::CloudDevice> before = {device("a", 1), device("b", 1), device("c", 1),
                                         device("gone", 1)};
  std::vector<db::CloudDevice> after = {device("new", 1), device("c", 1), device("b", 2),
                                        device("a", 1)};
  after[3].last_seen_at = 99;  // not one of the compared members
  after[1].model = "X";
  EXPECT_EQ(changed_device_uuids(before, after), (std::vector<std::string>{"new", "c", "b"}));
  EXPECT_TRUE(changed_device_uuids(before, before).empty());
  const std::vector<std::string> ids = {"new"};
  EXPECT_EQ(changed_device_entity_keys(ids), (std::vector<std::string>{"cloud_device:new"}));
}

}  // namespace
}  // namespace bq::library::books
