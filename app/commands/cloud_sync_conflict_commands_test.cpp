/*
 * Puts conflict rows straight into the database, then lists and settles them through the commands
 * and checks both the conflict and the record it is about. The helpers give a folder a known
 * resting state, synced and last updated at 50, so a test can tell a written record from an
 * untouched one. The change notices tell the same from outside, and have to be emptied after the
 * setup and before the call under test.
 */
#include "app/commands/cloud_sync_conflict_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/command_test_support.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;

// Conflict rows as the appliers leave them: this computer's version as the
// local snapshot (the shape of the row), the other device's as its record.
class CloudSyncConflictCommands : public app::testing::CommandTest {
 protected:
  // The one other device known by name. Conflicts from dev-b can show "Kitchen tablet", while
  // other device ids have no name to show.
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    exec(
        "INSERT INTO cloud_devices(device_uuid, device_name, created_at, updated_at, "
        "last_seen_at, sync_status) VALUES('dev-b', 'Kitchen tablet', 1, 1, 1, 'synced')");
  }

  // The snapshots are pasted into the SQL text as JSON, so their values must hold no single quote.
  // `at` fills both times and so sets the place in the list, which runs from the newest.
  void add_conflict(const std::string& uuid, const std::string& type, const std::string& entity,
                    const json& local, const json& remote, int64_t at = 100) {
    exec(
        "INSERT INTO cloud_sync_conflicts(uuid, entity_type, entity_uuid, local_snapshot_json, "
        "remote_snapshot_json, policy, status, created_at, updated_at) VALUES('" +
        uuid + "', '" + type + "', '" + entity + "', '" + local.dump() + "', '" + remote.dump() +
        "', 'concurrent_change', 'open', " + std::to_string(at) + ", " + std::to_string(at) + ")");
  }

  // A folder made here, renamed to `name` as if the sync had left it so,
  // with nothing waiting to be sent.
  std::string folder(const std::string& name) {
    const std::string uuid = ok("create_book_folder", {{"name", name}})["uuid"];
    // The fixed time 50 is the baseline: a later updated_at means that settling wrote the folder,
    // and 50 means that it did not.
    exec("UPDATE book_folders SET sync_status = 'synced', updated_at = 50 WHERE uuid = '" + uuid +
         "'");
    // Clears the intents of records made earlier in the test too, not just this folder's.
    exec("DELETE FROM cloud_sync_intents");
    return uuid;
  }

  // Asks the command first and the table second. A conflict that is still open but left out of the
  // list comes back as "missing", the same as an unknown uuid.
  std::string status_of(const std::string& uuid) {
    json list = ok("list_cloud_sync_conflicts");
    for (const json& c : list["conflicts"]) {
      if (c["uuid"] == uuid) return "open";
    }
    return count("SELECT count(*) FROM cloud_sync_conflicts WHERE uuid = '" + uuid +
                 "' AND status = 'resolved'") == 1
               ? "resolved"
               : "missing";
  }
};

TEST_F(CloudSyncConflictCommands, ListTellsTheRecordBothVersionsWhereAndWhichIsCurrent) {
  const std::string shelf = folder("Harbour");
  // Beyond the name, the sides differ in updated_at, in device_id and in a null colour that the
  // other side lacks. None of these may show up as a difference.
  add_conflict("c-folder", "book_folder", shelf,
               {{"uuid", shelf}, {"name", "Harbour"}, {"color", nullptr}, {"updated_at", 40}},
               {{"uuid", shelf}, {"name", "Quay"}, {"updated_at", 45}, {"device_id", "dev-b"}},
               200);
  // Saved through the command so that the note really exists and can be compared with the
  // snapshots.
  const std::string note =
      ok("save_note_document", {{"input",
                                 {{"title", "Tide table"},
                                  {"content", "<div>high water at <b>six</b></div>"},
                                  {"note_type", "note_v2_rich_blocks"},
                                  {"replace_blocks", true},
                                  {"blocks", json::array()}}}})["note"]["uuid"];
  add_conflict("c-note", "note", note,
               {{"title", "Tide table"},
                {"content", "<div>high water at <b>six</b></div>"},
                {"updated_at", 30}},
               {{"title", "Tide table"},
                {"content", "<div>high water at seven</div>"},
                {"updated_at", 31},
                {"deleted_at", nullptr},
                {"device_id", "dev-gone"}},
               100);
  // Listed although it cannot be settled here; its time of 50 puts it last.
  add_conflict("c-pos", "reading_position", "book-1:dev-b", {{"updated_at", 3}},
               {{"updated_at", 4}}, 50);
  // At 300 this is the newest conflict, so if it were listed it would come first and shift the
  // indexes used below.
  add_conflict("c-dev", "cloud_device", "dev-b", {{"device_name", "PC"}, {"last_seen_at", 9}},
               {{"device_name", "PC"}, {"last_seen_at", 8}}, 300);

  json list = ok("list_cloud_sync_conflicts")["conflicts"];
  // The device entry is left out.
  ASSERT_EQ(list.size(), 3u);
  // The newest first.
  const json& f = list[0];
  EXPECT_EQ(f["uuid"], "c-folder");
  EXPECT_EQ(f["label"], "Harbour");
  // The times 40 and 45 are reported as changed_at and not as a difference.
  EXPECT_EQ(f["differing"], json::array({"name"}));
  EXPECT_TRUE(f["resolvable"]);
  EXPECT_EQ(f["this_device"]["content"]["name"], "Harbour");
  // Current means that the version matches the record as it stands: the folder is still named
  // Harbour.
  EXPECT_TRUE(f["this_device"]["current"]);
  EXPECT_EQ(f["this_device"]["changed_at"], 40);
  EXPECT_TRUE(f["this_device"]["device_name"].is_null());
  EXPECT_EQ(f["other_device"]["content"]["name"], "Quay");
  EXPECT_FALSE(f["other_device"]["current"]);
  EXPECT_EQ(f["other_device"]["device_uuid"], "dev-b");
  EXPECT_EQ(f["other_device"]["device_name"], "Kitchen tablet");

  const json& n = list[1];
  EXPECT_EQ(n["label"], "Tide table");
  // The snapshots hold markup under content, but the reply compares and shows plain text:
  // "<div>high water at <b>six</b></div>" becomes "high water at six".
  EXPECT_EQ(n["differing"], json::array({"text"}));
  EXPECT_EQ(n["this_device"]["content"]["text"], "high water at six");
  EXPECT_EQ(n["other_device"]["content"]["text"], "high water at seven");
  // A device this computer does not know is named by its id alone.
  EXPECT_EQ(n["other_device"]["device_uuid"], "dev-gone");
  EXPECT_TRUE(n["other_device"]["device_name"].is_null());

  EXPECT_EQ(list[2]["entity_type"], "reading_position");
  // The interface can show this conflict but must not offer a choice; the command refuses one for
  // this kind.
  EXPECT_FALSE(list[2]["resolvable"]);
}

TEST_F(CloudSyncConflictCommands, KeepingTheOtherVersionWritesItAsAChangeToSend) {
  const std::string shelf = folder("Harbour");
  add_conflict("c-1", "book_folder", shelf, {{"name", "Harbour"}, {"updated_at", 40}},
               {{"name", "Quay"}, {"updated_at", 45}, {"device_id", "dev-b"}});
  // Drops the notices from creating the folder, so that the count after settling covers that call
  // alone.
  take_change_notices();

  json reply =
      ok("resolve_cloud_sync_conflict", {{"conflictUuid", "c-1"}, {"keep", "other_device"}});
  EXPECT_EQ(reply["written"], true);
  EXPECT_EQ(status_of("c-1"), "resolved");
  // The kept version becomes an ordinary local edit: pending, so that it is sent, and stamped
  // later than the baseline of 50.
  EXPECT_EQ(count("SELECT count(*) FROM book_folders WHERE name = 'Quay' AND sync_status = "
                  "'pending' AND updated_at > 50"),
            1);
  EXPECT_EQ(take_change_notices().size(), 1u);

  // Settled conflicts and unknown ones are refused by name.
  EXPECT_EQ(
      error("resolve_cloud_sync_conflict", {{"conflictUuid", "c-1"}, {"keep", "this_device"}}),
      "sync conflict is already resolved");
  EXPECT_EQ(
      error("resolve_cloud_sync_conflict", {{"conflictUuid", "nope"}, {"keep", "this_device"}}),
      "sync conflict not found");
  // The refused second call asked for the opposite side; the name from the first choice must still
  // stand.
  EXPECT_EQ(count("SELECT count(*) FROM book_folders WHERE name = 'Quay'"), 1);
}

// The folder already has the chosen name, so there is nothing to write or send, and written is
// false although the call succeeds.
TEST_F(CloudSyncConflictCommands, KeepingTheCurrentVersionOnlyClosesTheConflict) {
  const std::string shelf = folder("Harbour");
  add_conflict("c-1", "book_folder", shelf, {{"name", "Harbour"}, {"updated_at", 40}},
               {{"name", "Quay"}, {"updated_at", 45}, {"device_id", "dev-b"}});
  take_change_notices();
  json reply =
      ok("resolve_cloud_sync_conflict", {{"conflictUuid", "c-1"}, {"keep", "this_device"}});
  EXPECT_EQ(reply["written"], false);
  EXPECT_EQ(status_of("c-1"), "resolved");
  // Still synced and still at 50: the record was not even stamped again, which would have made it
  // look like a new edit.
  EXPECT_EQ(count("SELECT count(*) FROM book_folders WHERE name = 'Harbour' AND sync_status = "
                  "'synced' AND updated_at = 50"),
            1);
  EXPECT_TRUE(take_change_notices().empty());
}

// Settles a note, a tag and a highlight in turn, since each kind is written to a table and columns
// of its own.
TEST_F(CloudSyncConflictCommands, EachKindKeepsTheChosenVersion) {
  exec(
      "INSERT INTO books(uuid, title, path, size, is_pinned, added_at, updated_at) "
      "VALUES('bk', 'Sea Charts', 'books/bk.epub', 1, 0, 1, 1)");
  const std::string note =
      ok("save_note_document", {{"input",
                                 {{"title", "Tide"},
                                  {"content", "<div>six</div>"},
                                  {"note_type", "note_v2_rich_blocks"},
                                  {"replace_blocks", true},
                                  {"blocks", json::array()}}}})["note"]["uuid"];
  ok("add_book_tag", {{"bookUuid", "bk"}, {"name", "Poetry"}});
  const int64_t tags = count("SELECT count(*) FROM book_tags");
  // The update that renames the tag's uuid below has no WHERE clause and relies on there being
  // exactly one tag.
  ASSERT_EQ(tags, 1);
  exec(
      "INSERT INTO book_highlights(uuid, book_uuid, source_type, cfi_range, text, color, style, "
      "created_at, updated_at, sync_status) VALUES('hl', 'bk', 'reader', "
      "'epubcfi(/6/2!/4/2,/1:0,/1:9)', "
      "'Low water', '#F6D768', 'highlight', 1, 1, 'synced')");
  // Gives the tag made by the command a fixed uuid, so that the conflict can name it.
  exec("UPDATE book_tags SET uuid = 'tag' ");
  add_conflict("c-note", "note", note, {{"title", "Tide"}, {"content", "<div>six</div>"}},
               {{"title", "Tides"}, {"content", "<div>seven</div>"}, {"device_id", "dev-b"}});
  add_conflict("c-tag", "book_tag", "tag", {{"name", "Poetry"}},
               {{"name", "Poems"}, {"book_uuid", "bk"}, {"device_id", "dev-b"}});
  add_conflict("c-hl", "highlight", "hl",
               {{"text", "Low water"}, {"color", "#F6D768"}, {"style", "highlight"}},
               {{"text", "Low water"},
                {"color", "#8FD3FE"},
                {"style", "underline"},
                {"book_uuid", "bk"},
                {"device_id", "dev-b"}});

  json list = ok("list_cloud_sync_conflicts")["conflicts"];
  ASSERT_EQ(list.size(), 3u);
  for (const json& c : list) {
    EXPECT_TRUE(c["this_device"]["current"]) << c.dump();
    // The note was saved without a book, so there is no title to expect for it.
    if (c["entity_type"] != "note") {
      EXPECT_EQ(c["book_title"], "Sea Charts") << c.dump();
    }
  }

  for (const char* uuid : {"c-note", "c-tag", "c-hl"}) {
    EXPECT_EQ(ok("resolve_cloud_sync_conflict",
                 {{"conflictUuid", uuid}, {"keep", "other_device"}})["written"],
              true)
        << uuid;
  }
  EXPECT_EQ(count("SELECT count(*) FROM notes WHERE title = 'Tides' AND content = "
                  "'<div>seven</div>' AND sync_status = 'pending'"),
            1);
  // The normalised name has to follow the new name, "Poems" to "poems", because clashes between
  // the tags of a book are found by it.
  EXPECT_EQ(count("SELECT count(*) FROM book_tags WHERE uuid = 'tag' AND name = 'Poems' AND "
                  "normalized_name = 'poems' AND sync_status = 'pending'"),
            1);
  // Colour and style both differ here, and keeping the other version has to take over the two
  // together.
  EXPECT_EQ(count("SELECT count(*) FROM book_highlights WHERE uuid = 'hl' AND color = '#8FD3FE' "
                  "AND style = 'underline' AND sync_status = 'pending'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_conflicts WHERE status = 'open'"), 0);
  EXPECT_TRUE(ok("list_cloud_sync_conflicts")["conflicts"].empty());
}

TEST_F(CloudSyncConflictCommands, BadArgumentsAndUnwritableKindsAreRefusedAndLeaveTheConflict) {
  add_conflict("c-pos", "reading_position", "book-1:dev-b", {{"updated_at", 3}},
               {{"updated_at", 4}, {"percentage", 0.5}});
  const std::string shelf = folder("Harbour");
  add_conflict("c-gone", "book_folder", shelf, {{"name", "Harbour"}},
               {{"name", "Quay"}, {"device_id", "dev-b"}});
  // Takes the record away but leaves its conflict, which then has nothing to be written to.
  exec("DELETE FROM book_folders");
  // The other device's name for a tag is one another tag of the book holds.
  exec(
      "INSERT INTO books(uuid, title, path, size, is_pinned, added_at, updated_at) "
      "VALUES('bk', 'Sea Charts', 'books/bk.epub', 1, 0, 1, 1)");
  exec(
      "INSERT INTO book_tags(uuid, book_uuid, name, normalized_name, created_at, updated_at, "
      "sync_status) VALUES('t1', 'bk', 'Poetry', 'poetry', 1, 1, 'synced'), ('t2', 'bk', "
      "'Poems', 'poems', 1, 1, 'synced')");
  // The tag t1 would become "poems", which t2 already holds as "Poems"; the two are the same once
  // normalised.
  add_conflict("c-tag", "book_tag", "t1", {{"name", "Poetry"}},
               {{"name", "poems"}, {"book_uuid", "bk"}, {"device_id", "dev-b"}});
  // Two records under one key leave no version of this computer to keep.
  add_conflict("c-key", "book_tag", "t2", json::object(),
               {{"name", "Poems"}, {"book_uuid", "bk"}, {"device_id", "dev-b"}});
  for (const json& c : ok("list_cloud_sync_conflicts")["conflicts"]) {
    // The tag conflict counts as resolvable even though one of its sides will be refused: the name
    // clash comes out when that side is chosen.
    EXPECT_EQ(c["resolvable"], c["uuid"] == "c-tag") << c.dump();
  }
  // An unknown side and a missing uuid fail on the arguments; the other refusals come from the
  // conflict or its record.
  expect_errors_containing({
      {"resolve_cloud_sync_conflict",
       {{"conflictUuid", "c-key"}, {"keep", "other_device"}},
       "a conflict of a book_tag cannot be resolved here"},
      {"resolve_cloud_sync_conflict",
       {{"conflictUuid", "c-tag"}, {"keep", "other_device"}},
       "the book already has a tag named Poems"},
      {"resolve_cloud_sync_conflict",
       {{"conflictUuid", "c-pos"}, {"keep", "sideways"}},
       "unknown conflict side: sideways"},
      {"resolve_cloud_sync_conflict", {{"keep", "this_device"}}, "conflictUuid"},
      {"resolve_cloud_sync_conflict",
       {{"conflictUuid", "c-pos"}, {"keep", "other_device"}},
       "a conflict of a reading_position cannot be resolved here"},
      {"resolve_cloud_sync_conflict",
       {{"conflictUuid", "c-gone"}, {"keep", "other_device"}},
       "the record is no longer on this computer"},
  });
  // A refusal must not close the conflict, or the user would lose the chance to choose again.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_conflicts WHERE status = 'open'"), 4);
  // Both tags are still synced, so the refused rename left no half-done write to be sent.
  EXPECT_EQ(count("SELECT count(*) FROM book_tags WHERE sync_status = 'synced'"), 2);
}

}  // namespace
}  // namespace bq::app::commands
