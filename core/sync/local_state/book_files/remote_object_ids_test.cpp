/*
 * Checks first which id forms survive normalizing, then how ids from file rows and delete requests
 * are merged for one book. The fixture's helpers insert rows for book "b1" directly, so a test can
 * choose any status or payload.
 */
#include "core/sync/local_state/book_files/remote_object_ids.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

TEST(NormalizeRemoteObjectId, KeepsOnlyRemovableForms) {
  const std::pair<std::optional<std::string_view>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"cloud://", "cloud://"},  // eight characters
      {"cloud:/", std::nullopt},
      {"  Brindlequay/books/b1/a.epub?sig=1  ", "Brindlequay/books/b1/a.epub"},
      {"Brindlequay/books/b1/a.epub#part", "Brindlequay/books/b1/a.epub"},
      {"Documents/Brindlequay/books/x", "Documents/Brindlequay/books/x"},
      {"Brindlequay/v3/objects/covers/ab", "Brindlequay/v3/objects/covers/ab"},
      {"Documents/Brindlequay/covers/c.jpg", "Documents/Brindlequay/covers/c.jpg"},
      // Book content objects go only through the log's garbage collection.
      {"Brindlequay/v3/objects/books/ab", std::nullopt},
      {"other/books/x", std::nullopt},
      {"?Brindlequay/books/x", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(normalize_remote_object_id(in), out) << in.value_or("<none>");
  }
}

class RemoteObjectIdsTest : public test_support::LocalStateTest {
 protected:
  // file_id and cloud_path go into the statement as SQL expressions, so callers supply the quotes
  // themselves.
  void file(std::string_view uuid, std::string_view status, std::string_view file_id,
            std::string_view cloud_path) {
    exec(fmt::format(
        "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, file_id, cloud_path, status, "
        "updated_at) VALUES ('{}', 'b1', 'p', {}, {}, '{}', 1)",
        uuid, file_id, cloud_path, status));
  }
  // The payload is placed between single quotes and therefore must not contain one.
  void delete_request(std::string_view uuid, std::string_view status, std::string_view payload) {
    exec(fmt::format(
        "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
        "status, payload_json, created_at, updated_at) VALUES ('{}', 'cloud_book', 'b1', "
        "'delete_book', 'remote_delete', '{}', '{}', 1, 1)",
        uuid, status, payload));
  }
};

TEST_F(RemoteObjectIdsTest, CollectsFilesAndPendingDeletesOnce) {
  // Supplies the first two ids, the second of them without its query.
  file("f1", "uploaded", "'cloud://obj/1'", "'Brindlequay/books/b1/a.epub?x=1'");
  delete_request("q1", "queued",
                 R"({"cloud_object_ids":[" cloud://obj/1 ","Brindlequay/v3/objects/books/z",)"
                 R"(7,"cloud://obj/2"],"cloudObjectIds":["cloud://ignored"]})");
  // Has only the camel-case member, so that one is read.
  delete_request("q2", "failed", R"({"cloudObjectIds":["Documents/Brindlequay/covers/c"]})");
  // A finished request adds nothing, although its id has a removable form.
  delete_request("q3", "done", R"({"cloud_object_ids":["cloud://finished"]})");
  // Must be passed over without making the whole call fail.
  delete_request("q4", "failed", "not json");

  auto ids = collect_remote_object_ids(conn_, "b1");
  ASSERT_TRUE(ids) << ids.error().display();
  EXPECT_EQ(ids->cloud_object_ids,
            (std::vector<std::string>{"cloud://obj/1", "Brindlequay/books/b1/a.epub",
                                      "cloud://obj/2", "Documents/Brindlequay/covers/c"}));
  ASSERT_EQ(ids->collections.size(), 10u);
  EXPECT_EQ(ids->collections.front(), std::make_pair(std::string("cloud_book_files"),
                                                     std::string("b1")));
  EXPECT_EQ(ids->collections.back().first, "cloud_book_tags");
}

TEST_F(RemoteObjectIdsTest, FilesNotUploadedAreNotCollected) {
  // The path itself would be accepted, so only the status 'pending' keeps it out.
  exec("INSERT INTO cloud_book_files(uuid, book_uuid, local_path, cloud_path, status, updated_at) "
       "VALUES ('f1', 'b1', 'p', 'cloud://pending', 'pending', 1)");
  auto ids = collect_remote_object_ids(conn_, "b1");
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->cloud_object_ids.empty());
  EXPECT_EQ(ids->collections.size(), 10u);
  // An empty uuid is no error: the ten pairs are still built, each with an empty second part.
  auto empty = collect_remote_object_ids(conn_, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->collections[3], std::make_pair(std::string("cloud_reading_session_slices"),
                                                  std::string()));
}

}  // namespace
}  // namespace bq::sync::local_state
