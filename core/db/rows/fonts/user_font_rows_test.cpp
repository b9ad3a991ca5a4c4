/*
 * These tests pin down how user font rows are named, synced, read, deleted and given metadata.
 * Most insert rows with raw SQL through the fixture's `add`, call the row functions on the
 * fixture's connection, then check the outcome through those functions or by reading columns back
 * as text. Times are small made-up integers, so a result can be worked out by hand from the
 * inserted values.
 */
#include "core/db/rows/fonts/user_font_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

using test_support::LibraryTest;

TEST(UserFontFilename, AcceptsPlainFontNamesOnly) {
  // "Serif.TTF" shows that the extension check ignores case, and "a.b.otf" that dots inside the
  // name are allowed.
  for (const char* ok : {"Serif.TTF", "a.b.otf", "Fonts.ttc", "x.ttf"}) {
    EXPECT_TRUE(is_valid_user_font_filename(ok)) << ok;
  }
  // Both slash directions are refused, and ".ttf" fails because nothing stands before the
  // extension.
  for (const char* bad :
       {"", "a/b.ttf", "a\\b.ttf", ".ttf", "font.woff2", "font", "..", ".", "../x.ttf"}) {
    EXPECT_FALSE(is_valid_user_font_filename(bad)) << bad;
  }
  UserFontRecord font;
  font.stored_filename = "a.ttf";
  EXPECT_EQ(resolve_user_font_path("/data", font).value(),
            std::filesystem::path("/data/UserFonts/a.ttf"));
  // The extension is acceptable here, so the directory parts alone must cause the refusal.
  font.stored_filename = "../../etc/passwd.ttf";
  auto bad = resolve_user_font_path("/data", font);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid user font filename");
}

class UserFontRowsTest : public LibraryTest {
 protected:
  // `extra_columns` and `extra` are pasted into the SQL as they are, so each must start with a
  // comma and both must list the same number of items. The digest is "sha" plus the uuid, so row
  // "a" gets "shaa".
  void add(std::string_view uuid, std::string_view status, std::string_view file_status,
           int64_t updated_at, std::string_view extra_columns = "", std::string_view extra = "") {
    exec(fmt::format(
        "INSERT INTO user_fonts (uuid, original_filename, stored_filename, display_name, "
        "file_extension, imported_at, sha256, created_at, updated_at, sync_status, "
        "file_sync_status{}) VALUES ('{}', 'o.ttf', '{}.ttf', 'Name {}', 'ttf', 1, 'sha{}', 1, "
        "{}, '{}', '{}'{})",
        extra_columns, uuid, uuid, uuid, uuid, updated_at, status, file_status, extra));
  }
  std::vector<std::string> due(int64_t limit, int64_t now) {
    std::vector<std::string> out;
    const auto entries = list_user_fonts_due_for_sync(conn_, limit, now).value();
    for (const auto& e : entries) {
      out.push_back(e.uuid);
    }
    return out;
  }
};

TEST_F(UserFontRowsTest, DueListHonoursStateRetryAndLimits) {
  // A pending row is due even though its next attempt (9999) lies after now (100); the wait holds
  // back failed rows such as "b".
  add("a", "pending", "uploaded", 3, ", next_sync_attempt_at", ", 9999");
  add("b", "failed", "uploaded", 1, ", next_sync_attempt_at", ", 9999");  // waits
  add("c", "failed", "uploaded", 2, ", next_sync_attempt_at", ", 50");
  add("d", "pending", "pending", 1);                         // file not up
  add("e", "pending", "pending", 4, ", deleted_at", ", 4");  // deletion travels
  add("f", "synced", "uploaded", 1);
  // The order follows `updated_at`: c has 2, a has 3 and e has 4.
  EXPECT_EQ(due(100, 100), (std::vector<std::string>{"c", "a", "e"}));
  // A limit of 0 still yields one row.
  EXPECT_EQ(due(0, 100), (std::vector<std::string>{"c"}));

  exec("BEGIN");
  for (int i = 0; i < 600; ++i) add(fmt::format("z{:03}", i), "pending", "uploaded", 10);
  exec("COMMIT");
  // With 603 rows due and 10000 asked for, the list stops at 500.
  EXPECT_EQ(due(10000, 100).size(), 500u);

  auto entries = list_user_fonts_due_for_sync(conn_, 3, 100).value();
  ASSERT_TRUE(mark_user_fonts_sync_running(conn_, entries, 100));
  // Marking at 100 moves the next attempt to 400, which is 300 later.
  EXPECT_EQ(text("SELECT sync_status || next_sync_attempt_at FROM user_fonts WHERE uuid = 'c'"),
            "running400");
  // The three running rows are no longer due at 100, so the first of the z rows leads.
  EXPECT_EQ(due(100, 100).front(), "z000");
}

TEST_F(UserFontRowsTest, RowsReadMalformedNamesAsEmpty) {
  add("a", "pending", "pending", 1, ", post_script_names_json", ", '[\"A-Bold\",\"A\"]'");
  // Text after a valid array spoils the whole value, and the next row holds an object instead of
  // an array. Both must read as an empty list without failing the listing.
  add("b", "pending", "pending", 1, ", post_script_names_json", ", '[\"x\"] trailing'");
  add("c", "pending", "pending", 1, ", post_script_names_json", ", '{\"a\":1}'");
  auto fonts = list_user_fonts_rows(conn_, false);
  ASSERT_TRUE(fonts) << fonts.error().chain();
  ASSERT_EQ(fonts->size(), 3u);
  EXPECT_EQ((*fonts)[0].post_script_names, (std::vector<std::string>{"A-Bold", "A"}));
  EXPECT_TRUE((*fonts)[1].post_script_names.empty());
  EXPECT_TRUE((*fonts)[2].post_script_names.empty());
  const auto entry = user_font_row_to_record((*fonts)[0]);
  EXPECT_EQ(entry.uuid, "a");
  EXPECT_EQ(entry.post_script_names, (*fonts)[0].post_script_names);
  EXPECT_EQ(entry.sha256, "shaa");
}

TEST_F(UserFontRowsTest, UploadAndSoftDelete) {
  add("never", "synced", "pending", 1);
  add("remote", "failed", "pending", 1, ", last_sync_error, sync_attempt_count", ", 'e', 3");
  ASSERT_TRUE(mark_user_font_file_uploaded(conn_, "remote", "fid", "fonts/remote.ttf"));
  // COALESCE is needed because joining a NULL with || would turn the whole string into NULL. The
  // expected text shows the error cleared and the attempt count back at 0.
  EXPECT_EQ(text("SELECT file_sync_status || sync_status || COALESCE(last_sync_error, '-') || "
                 "sync_attempt_count || file_id FROM user_fonts WHERE uuid = 'remote'"),
            "uploadedsynced-0fid");
  // Both fonts get a metadata row so that the count of 0 below proves that deletion removes them.
  ASSERT_TRUE(upsert_user_font_metadata(conn_, "never", "shanever", FontMetadata{}));
  ASSERT_TRUE(upsert_user_font_metadata(conn_, "remote", "sharemote", FontMetadata{}));

  ASSERT_TRUE(soft_delete_user_font(conn_, "never", 70));
  ASSERT_TRUE(soft_delete_user_font(conn_, "remote", 70));
  // Both deletions become pending, but only "remote", which has a stored file, gets its file
  // status set back to pending; "never" ends as uploaded.
  EXPECT_EQ(text("SELECT group_concat(uuid || file_sync_status || sync_status || deleted_at || "
                 "updated_at, ';') FROM user_fonts"),
            "neveruploadedpending7070;remotependingpending7070");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_font_metadata"), 0);
  auto gone = get_user_font(conn_, "never");
  // The first test is for a successful call, the second for a row being present: a deleted font is
  // still found by uuid.
  ASSERT_TRUE(gone && *gone);
  EXPECT_EQ((*gone)->deleted_at, 70);
  EXPECT_EQ(list_user_fonts_rows(conn_, false).value().size(), 0u);
  EXPECT_EQ(list_user_fonts_rows(conn_, true).value().size(), 2u);
}

TEST_F(UserFontRowsTest, MetadataIsKeyedByDigestAndVersion) {
  add("a", "pending", "pending", 1);
  FontMetadata meta;
  // The language id 0x409 is written to the JSON in decimal, as 1033.
  meta.names.push_back({1, 4, 3, 1, 0x409, "en-US", "Serif Bold"});
  ASSERT_TRUE(upsert_user_font_metadata(conn_, "a", "sha1", meta));
  EXPECT_EQ(text("SELECT metadata_json FROM user_font_metadata"),
            "{\"names\":[{\"face_index\":1,\"name_id\":4,\"platform_id\":3,\"encoding_id\":1,"
            "\"language_id\":1033,\"language\":\"en-US\",\"value\":\"Serif Bold\"}]}");
  EXPECT_EQ(read_user_font_metadata(conn_, "a", "sha1").value(), meta);
  // Another digest gives an empty result, not an error.
  EXPECT_EQ(read_user_font_metadata(conn_, "a", "sha2").value(), std::nullopt);

  exec("UPDATE user_font_metadata SET parser_version = 2");
  EXPECT_EQ(read_user_font_metadata(conn_, "a", "sha1").value(), std::nullopt);
  // The version goes back to 1 so that the incomplete name entry is the only reason left for the
  // empty result.
  exec("UPDATE user_font_metadata SET parser_version = 1, metadata_json = '{\"names\":[{}]}'");
  EXPECT_EQ(read_user_font_metadata(conn_, "a", "sha1").value(), std::nullopt);
}

}  // namespace
}  // namespace bq::db
