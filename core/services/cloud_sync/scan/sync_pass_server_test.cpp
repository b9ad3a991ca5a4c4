// Two data directories synchronised by normal passes through one lighttpd
// WebDAV server: what one writes, the other reads after one run each, and a
// further run of the writer publishes nothing new. The same through s3rver
// as shipped, whose listings differ from S3's.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/sync/providers/s3/s3_client.h"
#include "core/sync/records/entity_codecs.h"
#include "core/utils/sha256.h"
#include "core/utils/unix_clock.h"
#include "testing/sync/lighttpd_devices.h"
#include "testing/sync/s3_servers.h"

namespace bq::cloud_sync {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using SyncPassOnServer = testing::LighttpdDevicesTest;

TEST_F(SyncPassOnServer, NotesReachTheOtherDeviceThroughLighttpd) {
  Device& a = *a_;
  Device& b = *b_;
  for (int i = 0; i < 3; ++i) {
    a.exec(
        fmt::format("INSERT INTO notes (uuid, title, content, related_book_uuid, created_at, "
                    "updated_at) VALUES ('n{0}', 'Note', 'text {0}', 'bk-1', 10, {1})",
                    i, 100 + i));
  }
  auto pushed = a.run();
  ASSERT_TRUE(pushed) << pushed.error().chain();
  EXPECT_EQ(pushed->completion, "completed") << pushed->user_message_en.value_or("");
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM notes WHERE sync_status = 'synced'"), 3);

  auto pulled = b.run();
  ASSERT_TRUE(pulled) << pulled.error().chain();
  EXPECT_EQ(pulled->completion, "completed");
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM notes"), 3);

  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(server_->document_root())) {
      if (e.is_regular_file() && e.path().string().find("transaction") != std::string::npos) {
        names.push_back(e.path().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  // A's first run queued the library book's catalog record; this run
  // commits it.
  ASSERT_TRUE(a.run());
  const auto before = files();
  EXPECT_FALSE(before.empty());
  auto again = a.run();
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(files(), before) << "a run with nothing to do commits nothing";
}

// The structured rows of one book as the library writes them: pending, so
// that the next run publishes them.
void highlight(Device& d, std::string_view uuid, std::string_view range, int64_t at) {
  d.exec(fmt::format(
      "INSERT INTO book_highlights (uuid, book_uuid, source_type, cfi_range, text, color, "
      "created_at, updated_at, sync_status) VALUES ('{0}', 'bk-1', 'reader', '{1}', 'words of "
      "{0}', 'yellow', {2}, {2}, 'pending')",
      uuid, range, at));
}
void delete_highlight(Device& d, std::string_view uuid, int64_t at) {
  d.exec(fmt::format(
      "UPDATE book_highlights SET deleted_at = {1}, updated_at = {1}, sync_status = 'pending' "
      "WHERE uuid = '{0}'",
      uuid, at));
}
void annotate(Device& d, std::string_view suffix, int64_t at) {
  d.exec(fmt::format(
      "INSERT INTO book_bookmarks (uuid, book_uuid, cfi, chapter_label, created_at, updated_at, "
      "sync_status) VALUES ('bm-{0}', 'bk-1', 'epubcfi(/6/{1})', 'mark {0}', {1}, {1}, 'pending')",
      suffix, at));
  d.exec(fmt::format(
      "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, created_at, updated_at, "
      "sync_status) VALUES ('tag-{0}', 'bk-1', 'Tag {0}', 'tag {0}', {1}, {1}, 'pending')",
      suffix, at));
  d.exec(fmt::format(
      "INSERT INTO book_folders (uuid, name, created_at, updated_at, sync_status) VALUES "
      "('folder-{0}', 'Folder {0}', {1}, {1}, 'pending')",
      suffix, at));
}
// What a device holds of the book's annotations, live ones only.
std::string annotations(Device& d) {
  return d.text(
      "SELECT (SELECT COALESCE(group_concat(uuid), '-') FROM (SELECT uuid FROM book_highlights "
      "WHERE deleted_at IS NULL ORDER BY uuid)) || ' | ' || (SELECT COALESCE(group_concat(uuid), "
      "'-') FROM (SELECT uuid FROM book_bookmarks WHERE deleted_at IS NULL ORDER BY uuid)) || ' | "
      "' || (SELECT COALESCE(group_concat(uuid), '-') FROM (SELECT uuid FROM book_tags WHERE "
      "deleted_at IS NULL ORDER BY uuid)) || ' | ' || (SELECT COALESCE(group_concat(name), '-') "
      "FROM (SELECT name FROM book_folders WHERE deleted_at IS NULL ORDER BY uuid))");
}
// A run that must end completed, with nothing left over on the device.
void run_completed(Device& d, std::string_view who) {
  SCOPED_TRACE(who);
  auto ran = d.run();
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_EQ(ran->completion, "completed") << ran->user_message_en.value_or("");
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM cloud_sync_conflicts"), 0);
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records"), 0);
}

TEST_F(SyncPassOnServer, AHighlightDeletedOnOneDeviceLeavesTheOtherAndAnnotationsFlowOn) {
  Device& a = *a_;
  Device& b = *b_;
  const int64_t t = static_cast<int64_t>(unix_now_secs());
  highlight(a, "h1", "epubcfi(/6/4!/4/2,/1:0,/1:9)", t - 100);
  annotate(a, "a1", t - 100);
  run_completed(a, "A publishes");
  run_completed(b, "B pulls");
  ASSERT_EQ(annotations(b), "h1 | bm-a1 | tag-a1 | Folder a1");

  // B deletes the highlight; both run.
  delete_highlight(b, "h1", t - 50);
  run_completed(b, "B publishes the deletion");
  run_completed(a, "A pulls the deletion");
  EXPECT_EQ(annotations(a), "- | bm-a1 | tag-a1 | Folder a1");
  EXPECT_EQ(a.text("SELECT deleted_at || '/' || color FROM book_highlights WHERE uuid = 'h1'"),
            fmt::format("{}/yellow", t - 50));

  // Highlights, bookmarks, tags and folders go on in both directions.
  highlight(a, "h2", "epubcfi(/6/6!/4/2,/1:0,/1:5)", t - 40);
  annotate(a, "a2", t - 40);
  run_completed(a, "A publishes more");
  highlight(b, "h3", "epubcfi(/6/8!/4/2,/1:0,/1:5)", t - 30);
  annotate(b, "b1", t - 30);
  b.exec(fmt::format(
      "UPDATE book_folders SET name = 'Renamed', updated_at = {}, sync_status = 'pending' "
      "WHERE uuid = 'folder-a1'",
      t - 30));
  run_completed(b, "B pulls and publishes");
  run_completed(a, "A pulls");
  const std::string all =
      "h2,h3 | bm-a1,bm-a2,bm-b1 | tag-a1,tag-a2,tag-b1 | Renamed,Folder a2,Folder b1";
  EXPECT_EQ(annotations(a), all);
  EXPECT_EQ(annotations(b), all);
}

// The log already holds a highlight tombstone emptied of its colour, as an
// earlier writer made it: the next run of every device applies it.
TEST_F(SyncPassOnServer, ALogHoldingATombstoneWithoutItsColourHealsOnTheNextRun) {
  Device& a = *a_;
  Device& b = *b_;
  const int64_t t = static_cast<int64_t>(unix_now_secs());
  highlight(a, "h1", "epubcfi(/6/4!/4/2,/1:0,/1:9)", t - 100);
  highlight(a, "h2", "epubcfi(/6/6!/4/2,/1:0,/1:5)", t - 100);
  run_completed(a, "A publishes");
  run_completed(b, "B pulls");

  sync::records::CloudFileBackedChangeRecord tombstone;
  tombstone.scope = sync::records::CloudSyncScope::Structured;
  tombstone.entity_type = "highlight";
  tombstone.entity_uuid = "h1";
  tombstone.book_uuid = "bk-1";
  tombstone.updated_at = t - 50;
  tombstone.deleted_at = t - 50;
  tombstone.payload.value = nlohmann::json::parse(
      fmt::format(R"j({{"uuid":"h1","book_uuid":"bk-1","source_type":"reader","source_id":null,)j"
                  R"j("locator_json":null,"cfi_range":"epubcfi(/6/4!/4/2,/1:0,/1:9)","text":"",)j"
                  R"j("color":"","style":"","href":null,"chapter_label":null,"created_at":{0},)j"
                  R"j("updated_at":{1},"deleted_at":{1},"device_id":""}})j",
                  t - 100, t - 50));
  ASSERT_TRUE(b.engine->commit_scope_records({tombstone}));
  // Written after the tombstone, in the same scope.
  annotate(b, "b1", t - 40);

  run_completed(b, "B heals and publishes");
  run_completed(a, "A heals");
  EXPECT_EQ(annotations(a), "h2 | bm-b1 | tag-b1 | Folder b1");
  EXPECT_EQ(annotations(b), "h2 | bm-b1 | tag-b1 | Folder b1");
  // A device joining the account afterwards gets all of it.
  Device c(root_ / "c", "c", provider());
  run_completed(c, "C joins");
  EXPECT_EQ(annotations(c), "h2 | bm-b1 | tag-b1 | Folder b1");
  // Its Sync page counts the one live highlight on the server.
  EXPECT_EQ(c.count("SELECT json_extract(overview_json, '$.highlight_count') FROM "
                    "cloud_sync_remote_overview_cache"),
            1);
}

// A run that must end "partial" with a sentence holding each of `parts`.
void run_partial_naming(Device& d, std::string_view who, const std::vector<std::string>& parts) {
  SCOPED_TRACE(who);
  auto ran = d.run();
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_EQ(ran->completion, "partial");
  const std::string message = ran->user_message_en.value_or("");
  for (const std::string& part : parts) {
    EXPECT_NE(message.find(part), std::string::npos) << message;
  }
}

// Records on the account that no reader takes: a highlight whose payload
// is no highlight and a note whose payload is JSON text cut short, written
// beside a good bookmark. Each is set aside with its reason; the rest of
// their batches and every later batch apply, and the runs name them.
TEST_F(SyncPassOnServer, AnUnreadablePayloadIsSetAsideAndTheRestOfItsScopeApplies) {
  Device& a = *a_;
  Device& b = *b_;
  const int64_t t = static_cast<int64_t>(unix_now_secs());
  highlight(a, "h1", "epubcfi(/6/4!/4/2,/1:0,/1:9)", t - 100);
  run_completed(a, "A publishes");
  run_completed(b, "B pulls");

  using sync::records::CloudFileBackedChangeRecord;
  using sync::records::CloudSyncScope;
  const auto hostile = [&](CloudSyncScope scope, std::string type, std::string uuid,
                           nlohmann::json payload) {
    CloudFileBackedChangeRecord r;
    r.scope = scope;
    r.entity_type = std::move(type);
    r.entity_uuid = std::move(uuid);
    r.book_uuid = "bk-1";
    r.updated_at = t - 60;
    r.payload.value = std::move(payload);
    return r;
  };
  domain::CloudBookmarkEntry bookmark;
  bookmark.uuid = "bm-good";
  bookmark.book_uuid = "bk-1";
  bookmark.cfi = "epubcfi(/6/12)";
  bookmark.chapter_label = "beside the bad ones";
  bookmark.created_at = t - 60;
  bookmark.updated_at = t - 60;
  ASSERT_TRUE(a.engine->commit_scope_records(
      {hostile(CloudSyncScope::Structured, "highlight", "h-bad", "no highlight"),
       hostile(CloudSyncScope::Structured, "bookmark", "bm-good",
               sync::records::entry_to_value(bookmark)),
       hostile(CloudSyncScope::Notes, "note", "n-bad", R"({"uuid":"n-bad","title":)")}));

  const std::string highlight_reason =
      "invalid highlight payload of h-bad: invalid type: string \"no highlight\", expected "
      "struct CloudHighlightEntry";
  const auto partial_naming_both = [&](Device& d, std::string_view who) {
    run_partial_naming(d, who,
                       {"2 synced items could not be applied and were set aside",
                        "highlight h-bad (" + highlight_reason + ")",
                        "note n-bad (invalid note payload of n-bad: "});
  };
  partial_naming_both(b, "B pulls the hostile batch");
  EXPECT_EQ(annotations(b), "h1 | bm-good | - | -");
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records WHERE "
                    "last_error IS NOT NULL"),
            2);

  // A later batch applies too.
  highlight(a, "h2", "epubcfi(/6/6!/4/2,/1:0,/1:5)", t - 40);
  annotate(a, "a2", t - 40);
  a.exec(fmt::format(
      "INSERT INTO notes (uuid, title, content, related_book_uuid, created_at, updated_at) "
      "VALUES ('n-good', 'Note', 'after the bad one', 'bk-1', {0}, {0})",
      t - 40));
  partial_naming_both(a, "A sets them aside too and publishes more");
  // Their retry, once due, keeps them aside for the same reasons.
  b.exec("UPDATE cloud_sync_deferred_remote_records SET next_attempt_at = 0");
  partial_naming_both(b, "B pulls the later batch and retries the hostile records");
  EXPECT_EQ(annotations(b), "h1,h2 | bm-a2,bm-good | tag-a2 | Folder a2");
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM notes WHERE uuid = 'n-good'"), 1);
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM notes WHERE uuid = 'n-bad'"), 0);
}

// Where book bk-1 stands on a device: its live folder's name, or "-".
std::string placement(Device& d) {
  return d.text(
      "SELECT COALESCE((SELECT f.name FROM book_folder_memberships m JOIN book_folders f ON "
      "f.uuid = m.folder_uuid WHERE m.book_uuid = 'bk-1' AND m.deleted_at IS NULL AND "
      "f.deleted_at IS NULL), (SELECT 'in a deleted folder' FROM book_folder_memberships m WHERE "
      "m.book_uuid = 'bk-1' AND m.deleted_at IS NULL), '-')");
}
void move_into(Device& d, std::string_view folder, int64_t at) {
  d.exec(fmt::format(
      "INSERT INTO book_folder_memberships (book_uuid, folder_uuid, updated_at, sync_status) "
      "VALUES ('bk-1', '{0}', {1}, 'pending') ON CONFLICT(book_uuid) DO UPDATE SET "
      "folder_uuid = '{0}', updated_at = {1}, deleted_at = NULL, sync_status = 'pending'",
      folder, at));
}
// A folder deleted as the library deletes one: its placements leave it.
void delete_folder(Device& d, std::string_view folder, int64_t at) {
  d.exec(fmt::format(
      "UPDATE book_folders SET deleted_at = {1}, updated_at = {1}, sync_status = 'pending' "
      "WHERE uuid = '{0}'; UPDATE book_folder_memberships SET folder_uuid = NULL, "
      "updated_at = {1}, deleted_at = {1}, sync_status = 'pending' WHERE folder_uuid = '{0}' "
      "AND deleted_at IS NULL",
      folder, at));
}

// C moves the book into a folder that B has just deleted, before C hears of
// it. The placement can never be applied as it was made: every device
// settles it as the deletion settles placements (the book leaves the
// folder), so all three end alike with nothing left waiting, and every run
// completes. Before, A and B kept it waiting for the folder for good, A and
// B kept the book in its old folder and C had it in none.
TEST_F(SyncPassOnServer, APlacementIntoAFolderDeletedElsewhereSettlesAlikeOnEveryDevice) {
  Device& a = *a_;
  Device& b = *b_;
  Device c(root_ / "c", "c", provider());
  const int64_t t = static_cast<int64_t>(unix_now_secs());
  a.exec(fmt::format(
      "INSERT INTO book_folders (uuid, name, created_at, updated_at, sync_status) VALUES "
      "('f-old', 'Old shelf', {0}, {0}, 'pending'), ('f-new', 'New shelf', {0}, {0}, 'pending')",
      t - 100));
  move_into(a, "f-old", t - 100);
  run_completed(a, "A publishes the folders");
  run_completed(b, "B pulls");
  run_completed(c, "C pulls");
  ASSERT_EQ(placement(c), "Old shelf");

  delete_folder(b, "f-new", t - 50);
  move_into(c, "f-new", t - 40);
  run_completed(c, "C publishes its move");
  run_completed(b, "B publishes the deletion and meets the move");
  run_completed(c, "C meets the deletion");
  run_completed(a, "A meets both");
  for (Device* d : {&b, &c, &a}) run_completed(*d, "each takes the others' settling");
  for (Device* d : {&a, &b, &c}) {
    EXPECT_EQ(placement(*d), "-");
    EXPECT_EQ(d->text("SELECT group_concat(name) FROM book_folders WHERE deleted_at IS NULL"),
              "Old shelf");
  }
  // A later move reaches everyone as usual.
  move_into(a, "f-old", t - 10);
  run_completed(a, "A moves the book back");
  for (Device* d : {&b, &c}) {
    run_completed(*d, "the others pull it");
    EXPECT_EQ(placement(*d), "Old shelf");
  }
}

// One note edited on two devices in the same second, each with other
// words: every device ends with the same version (by its content, the same
// choice wherever it is made), and the words of the other stay on the
// devices that held or met them, as an open conflict. Before, A and B each
// kept their own words for good and C the first that reached it, while
// every run said "completed".
TEST_F(SyncPassOnServer, ANoteEditedOnTwoDevicesInOneSecondEndsAsOneVersionEverywhere) {
  Device& a = *a_;
  Device& b = *b_;
  Device c(root_ / "c", "c", provider());
  const int64_t t = static_cast<int64_t>(unix_now_secs());
  a.exec(fmt::format(
      "INSERT INTO notes (uuid, title, content, related_book_uuid, created_at, updated_at) "
      "VALUES ('n1', 'Harbour', 'first words', 'bk-1', {0}, {0})",
      t - 100));
  run_completed(a, "A publishes the note");
  run_completed(b, "B pulls it");
  run_completed(c, "C pulls it");

  const auto edit = [&](Device& d, std::string_view words) {
    d.exec(fmt::format(
        "UPDATE notes SET content = '{}', updated_at = {}, sync_status = 'pending' WHERE uuid "
        "= 'n1'",
        words, t - 50));
  };
  edit(a, "tide words typed on A");
  edit(b, "keel words typed on B");
  const auto completes = [](Device& d, std::string_view who) {
    SCOPED_TRACE(who);
    auto ran = d.run();
    ASSERT_TRUE(ran) << ran.error().chain();
    EXPECT_EQ(ran->completion, "completed") << ran->user_message_en.value_or("");
  };
  completes(b, "B publishes its edit");
  completes(c, "C takes B's edit");
  completes(a, "A publishes its edit and meets B's");
  for (Device* d : {&b, &c, &a, &b, &c}) completes(*d, "each takes the others' versions");
  for (Device* d : {&a, &b, &c}) {
    EXPECT_EQ(d->text("SELECT content || ' ' || sync_status FROM notes WHERE uuid = 'n1'"),
              "tide words typed on A synced");
  }
  // Nothing typed is lost: B, whose words did not stay, keeps them.
  EXPECT_EQ(b.text("SELECT json_extract(local_snapshot_json, '$.content') FROM "
                   "cloud_sync_conflicts WHERE entity_type = 'note' AND entity_uuid = 'n1' AND "
                   "status = 'open'"),
            "keel words typed on B");
  // A further round changes nothing and publishes nothing.
  for (Device* d : {&a, &b, &c}) completes(*d, "a quiet round");
  for (Device* d : {&a, &b, &c}) {
    EXPECT_EQ(d->text("SELECT content FROM notes WHERE uuid = 'n1'"), "tide words typed on A");
  }
}

// A catalog record that no reader takes, written beside a good one: it is
// set aside with its reason through the same path as the other scopes', the
// good record and later catalog changes apply, and the runs name it. Before,
// the whole catalog pull failed on it, run after run.
TEST_F(SyncPassOnServer, AnUnreadableCatalogRecordIsSetAsideAndTheRestOfTheCatalogApplies) {
  Device& a = *a_;
  Device& b = *b_;
  run_completed(a, "A publishes its book");
  run_completed(b, "B pulls");
  const int64_t t = static_cast<int64_t>(unix_now_secs());
  const auto record = [&](std::string type, std::string uuid, nlohmann::json payload) {
    sync::records::CloudFileBackedChangeRecord r;
    r.scope = sync::records::CloudSyncScope::Catalog;
    r.entity_type = std::move(type);
    r.entity_uuid = uuid;
    r.book_uuid = uuid;
    r.updated_at = t + 100;
    r.payload.value = std::move(payload);
    return r;
  };
  // Later than A's own entry of the book.
  sync::records::CloudBookCatalogEntry renamed;
  renamed.book_uuid = "bk-1";
  renamed.title = "One, renamed";
  renamed.source_type = "local";
  renamed.source_updated_at = t + 100;
  renamed.last_uploaded_at = t + 100;
  ASSERT_TRUE(a.engine->commit_scope_records(
      {record("book", "bk-bad", "no catalog entry"),
       record("book", "bk-1", sync::records::entry_to_value(renamed)),
       record("book_file", "bk-bad:00", R"({"uuid":"bk-bad:00","book_uuid":)")}));

  const auto partial_naming_both = [&](Device& d, std::string_view who) {
    run_partial_naming(d, who,
                       {"2 synced items could not be applied and were set aside",
                        "book bk-bad (invalid book payload of bk-bad: ",
                        "book file bk-bad:00 (invalid book_file payload of bk-bad:00: "});
  };
  partial_naming_both(b, "B pulls the hostile catalog batch");
  EXPECT_EQ(b.text("SELECT title FROM books WHERE uuid = 'bk-1'"), "One, renamed");
  EXPECT_EQ(b.count("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records WHERE scope = "
                    "'catalog' AND last_error IS NOT NULL"),
            2);

  // A later catalog change applies too, and the retry of the set-aside
  // records, once due, keeps them aside for the same reasons.
  renamed.title = "One, renamed again";
  renamed.source_updated_at = t + 200;
  ASSERT_TRUE(a.engine->commit_scope_records(
      {record("book", "bk-1", sync::records::entry_to_value(renamed))}));
  b.exec("UPDATE cloud_sync_deferred_remote_records SET next_attempt_at = 0");
  partial_naming_both(b, "B pulls the later change and retries the hostile records");
  EXPECT_EQ(b.text("SELECT title FROM books WHERE uuid = 'bk-1'"), "One, renamed again");
}

TEST_F(SyncPassOnServer, ABookFileReachesTheOtherDeviceThroughLighttpdWithItsDigest) {
  Device& a = *a_;
  Device& b = *b_;
  fs::create_directories(a.dir / "books");
  {
    std::ofstream out(a.dir / "books" / "one.epub", std::ios::binary);
    for (int i = 0; i < 20000; ++i) out << "line " << i << " of the book\n";
  }
  const std::string digest = sha256_file(a.dir / "books" / "one.epub").value();

  auto uploaded = a.run("manual", {}, true);
  ASSERT_TRUE(uploaded) << uploaded.error().chain();
  EXPECT_EQ(uploaded->upload.uploaded, 1);
  EXPECT_TRUE(fs::exists(server_->document_root() / "Brindlequay/v3/objects/books" / digest));

  auto restored = b.run("manual", {}, true);
  ASSERT_TRUE(restored) << restored.error().chain();
  EXPECT_EQ(b.queued_imports, std::vector<std::string>{"bk-1"});
  EXPECT_EQ(sha256_file(b.text("SELECT staging_path FROM cloud_book_buffer_files")).value(),
            digest);
}

// Another device deletes the book (its records tombstoned, its object
// removed), while this device, before hearing of it, publishes a later
// change of the book (a metadata edit, an import of the same file): the
// book outlives its deletion here. Its file must be on the account again, or
// the other devices see a book they can never fetch, and its annotations
// wait for it for good: this device sends the file again, and the other
// device fetches it.
TEST_F(SyncPassOnServer, ABookKeptByALaterChangeThanItsDeletionIsFetchableAgainEverywhere) {
  Device& a = *a_;
  Device& b = *b_;
  fs::create_directories(a.dir / "books");
  std::ofstream(a.dir / "books" / "one.epub", std::ios::binary) << "PK\x03\x04 the kept book";
  const std::string digest = sha256_file(a.dir / "books" / "one.epub").value();
  const fs::path object = server_->document_root() / "Brindlequay/v3/objects/books" / digest;
  auto uploaded = a.run("manual", {}, true);
  ASSERT_TRUE(uploaded) << uploaded.error().chain();
  ASSERT_TRUE(fs::exists(object));
  const int64_t t = static_cast<int64_t>(unix_now_secs());

  // B deletes the book: its records tombstoned, its object removed.
  b.exec("DELETE FROM books WHERE uuid = 'bk-1'");
  ASSERT_TRUE(b.engine->commit_book_row_deletions(
      {{"cloud_books", "bk-1"}, {"cloud_book_files", "bk-1"}}, t + 1));
  ASSERT_TRUE(fs::remove(object));
  // A's later edit of the book, published before A pulls the deletion.
  auto entry = a.library_host->build_book_catalog_entry("bk-1", t + 2);
  ASSERT_TRUE(entry) << entry.error().chain();
  entry->title = "One, edited";
  entry->source_updated_at = t + 2;
  ASSERT_TRUE(a.engine->commit_book_catalog_entry(*entry));
  // The file sent again must be later than the deletion.
  while (static_cast<int64_t>(unix_now_secs()) <= t + 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  for (int i = 0; i < 2; ++i) {
    auto kept = a.run("manual", {}, true);
    ASSERT_TRUE(kept) << kept.error().chain();
  }
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM books WHERE uuid = 'bk-1'"), 1);
  ASSERT_TRUE(fs::exists(object)) << "the kept book's file was not sent again";
  EXPECT_EQ(sha256_file(object).value(), digest);
  EXPECT_EQ(a.text("SELECT group_concat(status) FROM cloud_book_files"), "uploaded");

  auto restored = b.run("manual", {}, true);
  ASSERT_TRUE(restored) << restored.error().chain();
  EXPECT_EQ(b.queued_imports, std::vector<std::string>{"bk-1"});
  EXPECT_EQ(sha256_file(b.text("SELECT staging_path FROM cloud_book_buffer_files")).value(),
            digest);
}

TEST_F(SyncPassOnServer, ABookObjectRemovedFromTheServerIsUploadedAgainByARepairRun) {
  Device& a = *a_;
  fs::create_directories(a.dir / "books");
  std::ofstream(a.dir / "books" / "one.epub", std::ios::binary) << "PK\x03\x04 the book";
  const std::string digest = sha256_file(a.dir / "books" / "one.epub").value();
  const fs::path object = server_->document_root() / "Brindlequay/v3/objects/books" / digest;

  auto uploaded = a.run("manual", {}, true);
  ASSERT_TRUE(uploaded) << uploaded.error().chain();
  ASSERT_TRUE(fs::exists(object));
  ASSERT_TRUE(fs::remove(object));

  // The catalogue still lists the file, so an ordinary run notices nothing;
  // the repair run checks every object and sends the missing one again.
  auto repaired = a.run("full_inventory_repair", {}, true);
  ASSERT_TRUE(repaired) << repaired.error().chain();
  EXPECT_EQ(repaired->upload.uploaded, 1);
  ASSERT_TRUE(fs::exists(object));
  EXPECT_EQ(sha256_file(object).value(), digest);
  EXPECT_EQ(a.text("SELECT group_concat(status) FROM cloud_book_files"), "uploaded");

  // Once it is back, the next repair run finds nothing missing.
  auto checked = a.run("full_inventory_repair", {}, true);
  ASSERT_TRUE(checked) << checked.error().chain();
  EXPECT_EQ(checked->upload.attempted, 0);
  EXPECT_EQ(a.text("SELECT group_concat(status) FROM cloud_book_files"), "uploaded");
}

// Two devices on one s3rver as it ships: no conditional writes, and
// delimited listings that name a folder only when an object lies directly
// in it.
class SyncPassOnPlainS3 : public testing::ServerDevicesTest {
 protected:
  Status start_server(const fs::path& dir) override {
    sync::testing::S3ServerOptions options;
    options.as_shipped = true;
    server_ = BQ_TRY(sync::testing::S3TestServer::start(dir, options));
    return {};
  }
  void stop_server() override { server_.reset(); }
  std::shared_ptr<sync::storage::FileBackedStorageProvider> provider() override {
    auto client = sync::providers::s3::new_s3_client(server_->connection("library"),
                                                     sync::storage::unrestricted_request_governor(),
                                                     server_->http_options());
    EXPECT_TRUE(client) << client.error().chain();
    return std::shared_ptr<sync::storage::FileBackedStorageProvider>(std::move(*client));
  }

  std::unique_ptr<sync::testing::S3TestServer> server_;
};

TEST_F(SyncPassOnPlainS3, NotesWrittenOnEachDeviceReachTheOther) {
  Device& a = *a_;
  Device& b = *b_;
  a.exec(
      "INSERT INTO notes (uuid, title, content, related_book_uuid, created_at, updated_at) "
      "VALUES ('na', 'From A', 'written on A', 'bk-1', 10, 100)");
  for (Device* device : {&a, &a, &b}) {
    auto run = device->run();
    ASSERT_TRUE(run) << run.error().chain();
    EXPECT_EQ(run->completion, "completed") << run->user_message_en.value_or("");
  }
  EXPECT_EQ(b.text("SELECT content FROM notes WHERE uuid = 'na'"), "written on A");

  b.exec(
      "INSERT INTO notes (uuid, title, content, related_book_uuid, created_at, updated_at) "
      "VALUES ('nb', 'From B', 'written on B', 'bk-1', 10, 200)");
  for (Device* device : {&b, &b, &a}) {
    auto run = device->run();
    ASSERT_TRUE(run) << run.error().chain();
    EXPECT_EQ(run->completion, "completed") << run->user_message_en.value_or("");
  }
  EXPECT_EQ(a.text("SELECT content FROM notes WHERE uuid = 'nb'"), "written on B");
}

}  // namespace
}  // namespace bq::cloud_sync
