#include "core/sync/apply/structured_records.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/sync/apply/conflict_rule.h"
#include "core/sync/apply/deferred_replay.h"
#include "core/sync/apply/scope_apply_entries.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/received_versions.h"
#include "core/sync/records/entity_codecs.h"
#include "core/sync/records/tombstones.h"

namespace bq::sync::apply {
namespace {

using namespace domain;

class StructuredRecordsTest : public local_state::test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    exec("INSERT INTO books (uuid, title) VALUES ('b1', 'One'), ('b2', 'Two')");
  }
  Result<StructuredPullSummary> apply(const domain::StructuredScopeEntries& page,
                                      int64_t now = 1000) {
    return apply_structured_records(conn_, page, now);
  }
};

CloudBookTagEntry tag(std::string uuid, std::string name, std::string normalized,
                      int64_t updated_at) {
  CloudBookTagEntry t;
  t.uuid = std::move(uuid);
  t.book_uuid = "b1";
  t.name = std::move(name);
  t.normalized_name = std::move(normalized);
  t.created_at = 1;
  t.updated_at = updated_at;
  t.device_id = "dev-a";
  return t;
}

// A folder's deletion as the deleting device publishes it.
CloudBookFolderEntry deleted_folder(std::string uuid, std::string name, int64_t at) {
  CloudBookFolderEntry f;
  f.uuid = std::move(uuid);
  f.name = std::move(name);
  f.created_at = 1;
  f.updated_at = at;
  f.deleted_at = at;
  return f;
}

CloudBookTtsProgressEntry tts(std::string book, int64_t updated_at, std::string locator) {
  CloudBookTtsProgressEntry p;
  p.uuid = book;
  p.book_uuid = std::move(book);
  p.section_index = 2;
  p.locator = std::move(locator);
  p.updated_at = updated_at;
  p.device_id = "dev-a";
  return p;
}

TEST_F(StructuredRecordsTest, BookmarksOfAMissingBookAreParkedAndTheBookListedOnce) {
  domain::StructuredScopeEntries page;
  for (const char* uuid : {"bm1", "bm2"}) {
    CloudBookmarkEntry b;
    b.uuid = uuid;
    b.book_uuid = "absent";
    b.cfi = std::string("cfi-") + uuid;
    b.updated_at = 10;
    page.bookmarks.push_back(b);
  }
  auto summary = apply(page);
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary->skipped_missing_books, 2);
  EXPECT_EQ(summary->missing_book_uuids, std::vector<std::string>{"absent"});
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records WHERE scope = "
                    "'structured' AND entity_type = 'bookmark' AND book_uuid = 'absent' AND "
                    "parent_entity_type IS NULL AND remote_version = 10"),
            2);
}

TEST_F(StructuredRecordsTest, TagsFollowTheirNormalisedNameAndTakeOverANaturalKey) {
  exec(
      "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, created_at, updated_at, "
      "sync_status) VALUES ('local-tag', 'b1', 'Sea', 'sea', 1, 5, 'synced')");
  domain::StructuredScopeEntries mismatch;
  mismatch.tags = {tag("t-bad", "Ocean", "sea", 50)};
  for (int pull = 0; pull < 2; ++pull) {
    auto summary = apply(mismatch);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(summary->conflicts, 1);
    EXPECT_EQ(summary->applied_book_tags, 0);
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_conflicts WHERE entity_type = 'book_tag' "
                    "AND policy = 'normalized_name_mismatch' AND status = 'open' AND "
                    "local_snapshot_json = '{}' AND book_uuid IS NULL"),
            1);

  // Same book and normalised name under another uuid, newer: the row takes
  // the remote uuid.
  domain::StructuredScopeEntries newer;
  newer.tags = {tag("remote-tag", "Sea", "sea", 60)};
  auto summary = apply(newer);
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary->applied_book_tags, 1);
  EXPECT_EQ(summary->library_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_EQ(text("SELECT uuid || '/' || updated_at || '/' || sync_status FROM book_tags"),
            "remote-tag/60/synced");
}

// A tag renamed on two devices in the same second: the log kept the other
// device's name, and this device, whose name is on the account, receives
// it at every pull. It takes that name and keeps its own as an open
// conflict; keeping its own would send it again, and the log would keep
// the other name again, on every run.
TEST_F(StructuredRecordsTest, ATagRenamedInTheSameSecondTakesTheVersionTheLogKept) {
  exec(
      "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, created_at, updated_at, "
      "sync_status) VALUES ('t1', 'b1', 'zeta', 'zeta', 1, 100, 'synced');"
      "INSERT INTO cloud_sync_received_versions (entity_type, entity_uuid, change_time) "
      "VALUES ('book_tag', 't1', 100)");
  domain::StructuredScopeEntries page;
  page.tags = {tag("t1", "alpha", "alpha", 100)};
  page.tags[0].device_id = "dev-b";
  for (int pull = 0; pull < 2; ++pull) {
    SCOPED_TRACE(pull);
    auto summary = apply(page);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(summary->skipped_local_newer, 0);
    EXPECT_EQ(text("SELECT name || '/' || updated_at || '/' || sync_status FROM book_tags"),
              "alpha/100/synced");
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_conflicts WHERE entity_type = 'book_tag' "
                    "AND policy = 'same_timestamp_content_mismatch' AND status = 'open' AND "
                    "json_extract(local_snapshot_json, '$.name') = 'zeta'"),
            1);
}

// Two tags of one book given one name on two devices, one of them removed
// since: each device receives the other's record of that name while its own
// row holds it (one as a removal). Both keep the same one of the two, by
// its time, a removal first within one second, and neither record is set
// aside. A live tag that did not stay is removed and published, so that a
// device that never saw the two under one name drops it too.
TEST_F(StructuredRecordsTest, TwoTagsGivenOneNameLeaveTheSameOneOnBothDevices) {
  struct Case {
    int64_t renamed_at;  // t1 renamed to "night" (on Y)
    int64_t removed_at;  // t2, named "night", removed (on X)
    std::string live;
    std::string removed;
    int64_t published;  // removals each device publishes
  };
  for (const Case& c : {Case{103, 104, "", "t1 t2", 1}, Case{104, 104, "", "t1 t2", 1},
                        Case{105, 104, "t1/night/105", "t2", 0}}) {
    SCOPED_TRACE(c.renamed_at);
    CloudBookTagEntry renamed = tag("t1", "night", "night", c.renamed_at);
    CloudBookTagEntry removed = tag("t2", "night", "night", c.removed_at);
    removed.deleted_at = c.removed_at;
    const auto device = [&](const char* rows, const CloudBookTagEntry& received) {
      exec("DELETE FROM book_tags; DELETE FROM cloud_sync_deferred_remote_records");
      exec(
          fmt::format("INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, created_at, "
                      "updated_at, deleted_at, sync_status) VALUES {}",
                      rows));
      domain::StructuredScopeEntries page;
      page.tags = {received};
      for (int pull = 0; pull < 2; ++pull) {
        auto summary = apply(page);
        ASSERT_TRUE(summary) << summary.error().display();
      }
      EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records"), 0);
      EXPECT_EQ(text("SELECT coalesce(group_concat(uuid || '/' || name || '/' || updated_at, ' '), "
                     "'') FROM book_tags WHERE deleted_at IS NULL"),
                c.live);
      EXPECT_EQ(text("SELECT group_concat(uuid, ' ') FROM (SELECT uuid FROM book_tags WHERE "
                     "deleted_at IS NOT NULL ORDER BY uuid)"),
                c.removed);
      EXPECT_EQ(integer("SELECT COUNT(*) FROM book_tags WHERE sync_status = 'pending' AND "
                        "deleted_at = 1000"),
                c.published);
    };
    // X: t1 still "Sea", t2 renamed "night" and removed.
    device(fmt::format("('t1', 'b1', 'Sea', 'sea', 1, 99, NULL, 'synced'), "
                       "('t2', 'b1', 'night', 'night', 1, {0}, {0}, 'synced')",
                       c.removed_at)
               .c_str(),
           renamed);
    // Y: t1 renamed "night", t2 removed under its old name.
    device(fmt::format("('t1', 'b1', 'night', 'night', 1, {}, NULL, 'synced'), "
                       "('t2', 'b1', 'gull', 'gull', 1, 89, 89, 'synced')",
                       c.renamed_at)
               .c_str(),
           removed);
  }
}

// A tag that lost its name to another on one device is removed everywhere,
// also on a device that never sees the two under one name: here the other
// is renamed before it is published again.
TEST_F(StructuredRecordsTest, ATagThatLostItsNameIsRemovedWhereTheOtherNeverHadIt) {
  exec(
      "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, created_at, updated_at, "
      "sync_status) VALUES ('p', 'b1', 'night', 'night', 1, 784, 'synced')");
  domain::StructuredScopeEntries page;
  page.tags = {tag("q", "night", "night", 783)};
  ASSERT_TRUE(apply(page));
  EXPECT_EQ(text("SELECT group_concat(uuid, ' ') FROM book_tags WHERE deleted_at IS NULL"), "p");
  // The removal of q as this device publishes it.
  CloudBookTagEntry published = tag("q", "night", "", 1000);
  published.normalized_name = *text(
      "SELECT normalized_name FROM book_tags WHERE uuid = 'q' AND deleted_at = 1000 AND "
      "sync_status = 'pending'");
  published.deleted_at = 1000;

  // Another device holds q under that name and p under another.
  exec(
      "DELETE FROM book_tags; INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, "
      "created_at, updated_at, sync_status) VALUES ('q', 'b1', 'night', 'night', 1, 783, "
      "'synced'), ('p', 'b1', 'Sea', 'sea', 1, 812, 'synced')");
  page.tags = {published};
  ASSERT_TRUE(apply(page));
  EXPECT_EQ(text("SELECT group_concat(uuid || '/' || name, ' ') FROM book_tags WHERE deleted_at "
                 "IS NULL"),
            "p/Sea");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records"), 0);
}

// A folder's deletion takes the placements still in it out, as the deleting
// device took out its own, and publishes them: a device that never saw that
// version of the folder holds them in it otherwise.
TEST_F(StructuredRecordsTest, AFolderDeletedRemotelyTakesItsPlacementsOutAndPublishesThem) {
  exec(
      "INSERT INTO book_folders (uuid, name, created_at, updated_at, sync_status) VALUES "
      "('f1', 'Shelf', 1, 10, 'synced')");
  exec(
      "INSERT INTO book_folder_memberships (book_uuid, folder_uuid, updated_at, sync_status) "
      "VALUES ('b1', 'f1', 20, 'synced'), ('b2', 'f1', 80, 'pending')");
  CloudBookFolderEntry folder = deleted_folder("f1", "Shelf", 50);
  domain::StructuredScopeEntries page;
  page.folders = {folder};
  auto summary = apply(page);
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary->applied_book_folders, 1);
  EXPECT_TRUE(summary->library_structure_changed);
  const auto placement = [&](std::string_view book) {
    return text(fmt::format(
        "SELECT COALESCE(folder_uuid, '-') || '/' || updated_at || '/' || deleted_at || '/' || "
        "sync_status FROM book_folder_memberships WHERE book_uuid = '{}'",
        book));
  };
  EXPECT_EQ(placement("b1"), "-/50/50/pending");
  EXPECT_EQ(placement("b2"), "-/80/50/pending");
  EXPECT_EQ(summary->local_newer_keys,
            (std::vector<std::string>{"book_folder_membership:b1", "book_folder_membership:b2"}));

  // The deleting device's own settling of b1 arrives in the same batch as
  // the deletion: equal, so b1 is synced and not published again.
  folder.uuid = "f2";
  exec(
      "INSERT INTO book_folders (uuid, name, created_at, updated_at, sync_status) VALUES "
      "('f2', 'Other', 1, 10, 'synced')");
  exec("UPDATE book_folder_memberships SET folder_uuid = 'f2', deleted_at = NULL, updated_at = 60");
  CloudBookFolderMembershipEntry own;
  own.book_uuid = "b1";
  own.updated_at = 70;
  own.deleted_at = 70;
  folder.updated_at = 70;
  folder.deleted_at = 70;
  domain::StructuredScopeEntries with_own;
  with_own.folders = {folder};
  with_own.folder_memberships = {own};
  auto both = apply(with_own);
  ASSERT_TRUE(both) << both.error().display();
  EXPECT_EQ(placement("b1"), "-/70/70/synced");
  EXPECT_EQ(placement("b2"), "-/70/70/pending");
  EXPECT_EQ(both->local_newer_keys, std::vector<std::string>{"book_folder_membership:b2"});
}

// A placement into a folder this device holds as deleted is settled the way
// the deletion settled the others and published, whether or not the device
// held a placement of that book, and even when it learnt of the folder only
// by its deletion; one into a folder that has not arrived waits for it.
TEST_F(StructuredRecordsTest, APlacementIntoADeletedFolderIsSettledAndOneIntoAMissingFolderWaits) {
  const CloudBookFolderEntry gone = deleted_folder("f-gone", "", 50);
  domain::StructuredScopeEntries deletion;
  deletion.folders = {gone};
  ASSERT_TRUE(apply(deletion));
  EXPECT_EQ(text("SELECT deleted_at || '/' || sync_status FROM book_folders WHERE uuid = "
                 "'f-gone'"),
            "50/synced");

  const auto into = [](std::string book, std::string folder, int64_t at) {
    CloudBookFolderMembershipEntry m;
    m.book_uuid = std::move(book);
    m.folder_uuid = std::move(folder);
    m.updated_at = at;
    m.device_id = "dev-c";
    return m;
  };
  exec(
      "INSERT INTO book_folder_memberships (book_uuid, folder_uuid, updated_at, deleted_at, "
      "sync_status) VALUES ('b2', NULL, 10, 10, 'synced')");
  domain::StructuredScopeEntries page;
  page.folder_memberships = {into("b1", "f-gone", 40), into("b2", "f-gone", 90),
                             into("b3", "f-gone", 90)};
  auto summary = apply(page);
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(text("SELECT group_concat(book_uuid || ':' || COALESCE(folder_uuid, '-') || '/' || "
                 "updated_at || '/' || deleted_at || '/' || sync_status, ' ') FROM (SELECT * "
                 "FROM book_folder_memberships ORDER BY book_uuid)"),
            "b1:-/50/50/pending b2:-/90/50/pending");
  EXPECT_EQ(summary->local_newer_keys,
            (std::vector<std::string>{"book_folder_membership:b1", "book_folder_membership:b2"}));
  // b3's book is not here: it waits for its book, as any record does.
  EXPECT_EQ(summary->missing_book_uuids, std::vector<std::string>{"b3"});

  // Into a folder that has not arrived: it waits for the folder.
  domain::StructuredScopeEntries early;
  early.folder_memberships = {into("b1", "f-later", 95)};
  auto parked = apply(early);
  ASSERT_TRUE(parked) << parked.error().display();
  EXPECT_EQ(parked->missing_book_uuids, std::vector<std::string>{"f-later"});
  EXPECT_EQ(text("SELECT group_concat(COALESCE(parent_entity_type, '-') || ':' || "
                 "COALESCE(parent_entity_uuid, '-') || ':' || entity_uuid, ' ') FROM (SELECT * "
                 "FROM cloud_sync_deferred_remote_records ORDER BY entity_uuid)"),
            "book_folder:f-later:b1 -:-:b3");
  EXPECT_EQ(text("SELECT COALESCE(folder_uuid, '-') FROM book_folder_memberships WHERE "
                 "book_uuid = 'b1'"),
            "-");
}

TEST_F(StructuredRecordsTest, ReadAloudProgressKeepsTheGreaterVersionAndChecksItsIdentity) {
  struct Case {
    const char* name;
    const char* local;  // SQL values of (locator, cleared, updated_at, sync_status), or null
    // The version last known on the account.
    std::optional<int64_t> received;
    CloudBookTtsProgressEntry remote;
    const char* expected;  // locator/cleared/updated_at/sync_status
    int64_t applied;
    int64_t local_newer;
  };
  auto tombstone = tts("b1", 40, "x");
  tombstone.deleted_at = 45;
  const std::vector<Case> cases = {
      {"tombstone without a row is written cleared", nullptr, {}, tombstone, "x/1/45/synced", 1, 0},
      {"remote newer",
       "('loc-a', 0, 30, 'synced')",
       {},
       tts("b1", 40, "loc-b"),
       "loc-b/0/40/synced",
       1,
       0},
      {"remote older",
       "('loc-a', 0, 30, 'synced')",
       {},
       tts("b1", 20, "loc-b"),
       "loc-a/0/30/pending",
       0,
       1},
      {"tie, remote greater",
       "('loc-a', 0, 30, 'synced')",
       {},
       tts("b1", 30, "loc-b"),
       "loc-b/0/30/synced",
       1,
       0},
      {"tie, local greater",
       "('loc-c', 0, 30, 'synced')",
       {},
       tts("b1", 30, "loc-b"),
       "loc-c/0/30/pending",
       0,
       1},
      {"tie, same content",
       "('loc-b', 0, 30, 'synced')",
       {},
       tts("b1", 30, "loc-b"),
       "loc-b/0/30/synced",
       0,
       0},
      // The local place is the one on the account: the record of its second
      // is the log's choice between the two and stays, whichever is greater.
      {"tie, local greater but on the account", "('loc-c', 0, 30, 'synced')", 30,
       tts("b1", 30, "loc-b"), "loc-b/0/30/synced", 1, 0},
      {"tie, local greater and not sent", "('loc-c', 0, 30, 'pending')", 30, tts("b1", 30, "loc-b"),
       "loc-c/0/30/pending", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM book_tts_progress");
    exec("DELETE FROM cloud_sync_queue");
    exec("DELETE FROM cloud_sync_received_versions");
    if (c.local) {
      exec(std::string("INSERT INTO book_tts_progress (book_uuid, section_index, locator, cleared, "
                       "updated_at, sync_status) SELECT 'b1', 2, column1, column2, column3, "
                       "column4 FROM (VALUES ") +
           c.local + ")");
    }
    if (c.received) {
      ASSERT_TRUE(
          local_state::record_received_version(conn_, "book_tts_progress", "b1", *c.received));
    }
    domain::StructuredScopeEntries page;
    page.tts_progress = {c.remote};
    auto summary = apply(page);
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(text("SELECT locator || '/' || cleared || '/' || updated_at || '/' || sync_status "
                   "FROM book_tts_progress"),
              c.expected);
    EXPECT_EQ(summary->applied_tts_progress, c.applied);
    EXPECT_EQ(summary->skipped_local_newer, c.local_newer);
    if (c.local_newer) {
      EXPECT_EQ(summary->local_newer_keys, std::vector<std::string>{"book_tts_progress:b1"});
    }
    if (c.applied) {
      EXPECT_EQ(*local_state::received_version(conn_, "book_tts_progress", "b1"),
                change_time(c.remote.updated_at, c.remote.deleted_at));
    }
  }

  domain::StructuredScopeEntries bad;
  bad.tts_progress = {tts("b1", 10, "a")};
  bad.tts_progress[0].uuid = "other";
  auto refused = apply(bad);
  ASSERT_TRUE(refused) << refused.error().display();
  EXPECT_EQ(refused->set_aside, (std::vector<SetAsideRecord>{{"book_tts_progress", "other",
                                                              "invalid TTS progress identity"}}));
}

TEST_F(StructuredRecordsTest, ATranslationBlockUnderANewUuidTakesOverItsNaturalKeyWhenNewer) {
  exec(
      "INSERT INTO book_translation_blocks (uuid, book_uuid, source_revision, target_locale, "
      "section_index, chunk_index, block_index, source_text_hash, source_text, "
      "translated_text, status, created_at, updated_at, sync_status) VALUES ('local-block', "
      "'b1', 'rev1', 'fr', 1, 0, 2, 'hash', 'Hello', 'Salut', 'done', 1, 10, 'synced')");
  CloudTranslationBlockEntry remote;
  remote.uuid = "remote-block";
  remote.book_uuid = "b1";
  remote.source_revision = "rev1";
  remote.target_locale = "fr";
  remote.section_index = 1;
  remote.block_index = 2;
  remote.source_text_hash = "hash";
  remote.source_text = "Hello";
  remote.translated_text = "Bonjour";
  remote.status = "done";
  remote.prompt_version = 1;
  remote.created_at = 1;

  // Older: the local row wins under its own uuid.
  remote.updated_at = 5;
  domain::StructuredScopeEntries older;
  older.translation_blocks = {remote};
  auto kept = apply(older);
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->local_newer_keys, std::vector<std::string>{"translation_block:local-block"});
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_type = "
                    "'translation_block' AND entity_uuid = 'b1:local-block'"),
            1);

  remote.updated_at = 20;
  domain::StructuredScopeEntries newer;
  newer.translation_blocks = {remote};
  auto taken = apply(newer);
  ASSERT_TRUE(taken) << taken.error().display();
  EXPECT_EQ(taken->applied_translation_blocks, 1);
  EXPECT_EQ(taken->translation_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_EQ(text("SELECT uuid || '/' || translated_text || '/' || sync_status FROM "
                 "book_translation_blocks"),
            "remote-block/Bonjour/synced");
}

TEST_F(StructuredRecordsTest, HighlightsFollowTheConflictRule) {
  exec(
      "INSERT INTO book_highlights (uuid, book_uuid, source_type, cfi_range, text, color, "
      "created_at, updated_at, sync_status) VALUES ('h1', 'b1', 'reader', 'cfi-1', 'words', "
      "'yellow', 1, 50, 'synced')");
  CloudHighlightEntry base;
  base.uuid = "h1";
  base.book_uuid = "b1";
  base.source_type = "reader";
  base.cfi_range = "cfi-1";
  base.text = "words";
  base.color = "yellow";
  base.created_at = 1;
  base.updated_at = 50;
  base.device_id = "other-device";

  // Equal apart from the device: nothing is applied and nothing conflicts.
  domain::StructuredScopeEntries same;
  same.highlights = {base};
  auto equal = apply(same);
  ASSERT_TRUE(equal);
  EXPECT_EQ(equal->applied_highlights + equal->conflicts + equal->skipped_local_newer, 0);

  auto other = base;
  other.text = "other words";
  domain::StructuredScopeEntries tie;
  tie.highlights = {other};
  for (int pull = 0; pull < 2; ++pull) {
    auto summary = apply(tie, 1000 + pull);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->conflicts, 1);
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_conflicts WHERE entity_type = 'highlight' "
                    "AND policy = 'same_timestamp_content_mismatch' AND status = 'open' AND "
                    "book_uuid = 'b1'"),
            1);
  EXPECT_EQ(text("SELECT text FROM book_highlights WHERE uuid = 'h1'"), "words");

  // Same second, remote deleted and local live: the tombstone is written.
  auto deleted = base;
  deleted.deleted_at = 50;
  domain::StructuredScopeEntries deletion;
  deletion.highlights = {deleted};
  auto summary = apply(deletion);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->applied_highlights, 1);
  EXPECT_EQ(summary->highlight_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_EQ(integer("SELECT deleted_at FROM book_highlights WHERE uuid = 'h1'"), 50);

  // A live highlight whose colour is no colour is set aside with its reason.
  auto bad = base;
  bad.uuid = "h2";
  bad.cfi_range = "cfi-2";
  bad.color = "not a colour";
  domain::StructuredScopeEntries refused;
  refused.highlights = {bad};
  auto set_aside = apply(refused);
  ASSERT_TRUE(set_aside) << set_aside.error().display();
  EXPECT_EQ(set_aside->set_aside,
            (std::vector<SetAsideRecord>{{"highlight", "h2", "invalid highlight RGB color"}}));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_highlights WHERE uuid = 'h2'"), 0);
}

// A version of a highlight at the spot "cfi-x" or of a bookmark at the
// place "cfi-x" of book b1, by its uuid.
struct SpotVersion {
  std::string uuid;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
};

// Two devices that made a highlight (or a bookmark) at one spot under their
// own uuids: each device holds its own and pulls the other's. Every device
// ends with the same one, whichever it held, and a deletion of the one kept
// applies on every device.
TEST_F(StructuredRecordsTest, TwoHighlightsOrBookmarksAtOneSpotLeaveTheSameOneOnEveryDevice) {
  struct Case {
    const char* name;
    SpotVersion a;
    SpotVersion c;
    // The uuid that stays, and whether it is deleted.
    const char* kept;
    bool deleted;
  };
  const Case cases[] = {
      {"the later one", {"h-a", 100, {}}, {"h-c", 90, {}}, "h-a", false},
      {"made in the same second", {"h-a", 100, {}}, {"h-c", 100, {}}, "h-c", false},
      {"a deletion after the other was made", {"h-a", 100, {}}, {"h-c", 90, 110}, "h-c", true},
      {"made after the other's deletion", {"h-a", 120, {}}, {"h-c", 90, 110}, "h-a", false},
  };
  for (const bool bookmark : {false, true}) {
    const std::string table = bookmark ? "book_bookmarks" : "book_highlights";
    const auto hold = [&](const SpotVersion& v) {
      exec("DELETE FROM " + table);
      exec("DELETE FROM cloud_sync_queue");
      const std::string deleted = v.deleted_at ? std::to_string(*v.deleted_at) : "NULL";
      exec(bookmark
               ? fmt::format("INSERT INTO book_bookmarks (uuid, book_uuid, cfi, chapter_label, "
                             "created_at, updated_at, deleted_at, sync_status) VALUES ('{0}', "
                             "'b1', 'cfi-x', 'by {0}', 1, {1}, {2}, 'synced')",
                             v.uuid, v.updated_at, deleted)
               : fmt::format("INSERT INTO book_highlights (uuid, book_uuid, source_type, "
                             "cfi_range, text, color, created_at, updated_at, deleted_at, "
                             "sync_status) VALUES ('{0}', 'b1', 'reader', 'cfi-x', 'by {0}', "
                             "'yellow', 1, {1}, {2}, 'synced')",
                             v.uuid, v.updated_at, deleted));
    };
    const auto pull = [&](const SpotVersion& v) {
      domain::StructuredScopeEntries page;
      if (bookmark) {
        CloudBookmarkEntry e;
        e.uuid = v.uuid;
        e.book_uuid = "b1";
        e.cfi = "cfi-x";
        e.chapter_label = "by " + v.uuid;
        e.created_at = 1;
        e.updated_at = v.updated_at;
        e.deleted_at = v.deleted_at;
        page.bookmarks = {e};
      } else {
        CloudHighlightEntry e;
        e.uuid = v.uuid;
        e.book_uuid = "b1";
        e.source_type = "reader";
        e.cfi_range = "cfi-x";
        e.text = "by " + v.uuid;
        e.color = "yellow";
        e.created_at = 1;
        e.updated_at = v.updated_at;
        e.deleted_at = v.deleted_at;
        page.highlights = {e};
      }
      return apply(page);
    };
    for (const Case& k : cases) {
      for (const bool a_holds : {true, false}) {
        SCOPED_TRACE(fmt::format("{}, {}, {} holds its own", table, k.name, a_holds ? "A" : "C"));
        const SpotVersion& held = a_holds ? k.a : k.c;
        const SpotVersion& pulled = a_holds ? k.c : k.a;
        hold(held);
        auto summary = pull(pulled);
        ASSERT_TRUE(summary) << summary.error().display();
        EXPECT_EQ(summary->conflicts, 0);
        EXPECT_TRUE(summary->set_aside.empty());
        EXPECT_EQ(
            text("SELECT group_concat(uuid || '/' || (deleted_at IS NOT NULL)) FROM " + table),
            fmt::format("{}/{}", k.kept, k.deleted ? 1 : 0));
        // The device whose own one stayed publishes it again, for the
        // devices that hold the other.
        const bool own_kept = held.uuid == k.kept;
        EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_uuid = 'b1:" +
                          held.uuid + "'"),
                  own_kept ? 1 : 0);
        EXPECT_EQ(text("SELECT sync_status FROM " + table), own_kept ? "pending" : "synced");
      }
    }
    // The one kept is deleted on another device: the deletion applies.
    hold({"h-a", 100, {}});
    ASSERT_TRUE(pull({"h-c", 110, {}}));
    auto deletion = pull({"h-c", 120, 120});
    ASSERT_TRUE(deletion) << deletion.error().display();
    EXPECT_EQ(integer("SELECT COUNT(*) FROM " + table + " WHERE deleted_at IS NULL"), 0) << table;
  }
}

// The live record of every structured kind, on book b1 at time `at`.
domain::StructuredScopeEntries live_records(int64_t at) {
  domain::StructuredScopeEntries page;
  CloudBookmarkEntry bookmark;
  bookmark.uuid = "bm1";
  bookmark.book_uuid = "b1";
  bookmark.cfi = "epubcfi(/6/4)";
  bookmark.chapter_label = "One";
  bookmark.text_snapshot = "It was";
  bookmark.percentage = 0.2;
  page.bookmarks = {bookmark};
  CloudHighlightEntry highlight;
  highlight.uuid = "h1";
  highlight.book_uuid = "b1";
  highlight.source_type = "reader";
  highlight.cfi_range = "epubcfi(/6/4!/4/2,/1:0,/1:9)";
  highlight.text = "It was the";
  highlight.color = "yellow";
  highlight.style = "underline";
  highlight.chapter_label = "One";
  page.highlights = {highlight};
  CloudTranslationBlockEntry block;
  block.uuid = "tb1";
  block.book_uuid = "b1";
  block.source_revision = "rev1";
  block.target_locale = "fr";
  block.source_text_hash = "hash";
  block.source_text = "Hello";
  block.translated_text = "Bonjour";
  block.status = "done";
  block.prompt_version = 1;
  page.translation_blocks = {block};
  page.tts_progress = {tts("b1", at, "loc")};
  CloudBookFolderEntry folder;
  folder.uuid = "f1";
  folder.name = "Shelf";
  folder.color = "#112233";
  page.folders = {folder};
  CloudBookFolderMembershipEntry membership;
  membership.book_uuid = "b1";
  membership.folder_uuid = "f1";
  page.folder_memberships = {membership};
  page.tags = {tag("t1", "Sea", "sea", at)};
  const auto stamp = [at](auto& list) {
    for (auto& e : list) {
      if constexpr (requires { e.created_at; }) e.created_at = 1;
      e.updated_at = at;
      e.device_id = "dev-a";
    }
  };
  stamp(page.bookmarks);
  stamp(page.highlights);
  stamp(page.translation_blocks);
  stamp(page.tts_progress);
  stamp(page.folders);
  stamp(page.folder_memberships);
  stamp(page.tags);
  return page;
}

// How a tombstone's payload left its writer: emptied of every content
// field, or (the writer now) keeping what its kind's reader checks.
enum class Scrub { kEverything, kWriter };

// The records of `page` as tombstones at `at`, read back from their log
// form.
domain::StructuredScopeEntries tombstones_of(domain::StructuredScopeEntries page, int64_t at,
                                             Scrub scrub) {
  const auto each = [&](auto& list) {
    for (auto& e : list) {
      using Entry = std::decay_t<decltype(e)>;
      e.updated_at = at;
      e.deleted_at = at;
      nlohmann::json value = records::entry_to_value(e);
      if (scrub == Scrub::kWriter) {
        records::scrub_entity_tombstone(records::kEntityKind<Entry>.entity_type, value);
      } else {
        records::scrub_tombstone_payload(value, std::nullopt);
      }
      auto back = records::entry_from_value<Entry>(value);
      ASSERT_TRUE(back) << back.error().display();
      e = std::move(*back);
    }
  };
  each(page.bookmarks);
  each(page.highlights);
  each(page.translation_blocks);
  each(page.tts_progress);
  each(page.folders);
  each(page.folder_memberships);
  each(page.tags);
  return page;
}

TEST_F(StructuredRecordsTest, TheTombstoneOfEveryKindAppliesItsDeletionAsOftenAsItComes) {
  struct Kind {
    const char* table;
    const char* key;  // the row's WHERE clause
  };
  const Kind kinds[] = {
      {"book_bookmarks", "uuid = 'bm1'"},
      {"book_highlights", "uuid = 'h1'"},
      {"book_translation_blocks", "uuid = 'tb1'"},
      {"book_tts_progress", "book_uuid = 'b1'"},
      {"book_folders", "uuid = 'f1'"},
      {"book_folder_memberships", "book_uuid = 'b1'"},
      {"book_tags", "uuid = 't1'"},
  };
  for (Scrub scrub : {Scrub::kEverything, Scrub::kWriter}) {
    SCOPED_TRACE(scrub == Scrub::kEverything ? "emptied by an earlier writer" : "this writer");
    for (const Kind& k : kinds) exec(fmt::format("DELETE FROM {}", k.table));
    exec("DELETE FROM cloud_sync_conflicts");
    auto live = apply(live_records(10));
    ASSERT_TRUE(live) << live.error().display();
    ASSERT_TRUE(live->set_aside.empty()) << live->set_aside[0].reason;
    const domain::StructuredScopeEntries tombstones = tombstones_of(live_records(10), 20, scrub);
    ASSERT_EQ(tombstones.highlights[0].color, scrub == Scrub::kWriter ? "yellow" : "");
    // The same tombstones pulled again (the deleting device pulls its own)
    // agree with the deletion they made.
    for (int pull = 0; pull < 2; ++pull) {
      SCOPED_TRACE(pull);
      auto summary = apply(tombstones, 1000 + pull);
      ASSERT_TRUE(summary) << summary.error().display();
      EXPECT_TRUE(summary->set_aside.empty()) << summary->set_aside[0].reason;
      EXPECT_EQ(summary->conflicts, 0);
      EXPECT_EQ(summary->skipped_missing_books, 0);
      for (const Kind& k : kinds) {
        SCOPED_TRACE(k.table);
        EXPECT_EQ(text(fmt::format("SELECT deleted_at || '/' || sync_status FROM {} WHERE {}",
                                   k.table, k.key)),
                  "20/synced");
      }
    }
    EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_conflicts"), 0);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records"), 0);
    // A deleted highlight keeps the colour and words it had.
    EXPECT_EQ(text("SELECT color || '/' || text FROM book_highlights WHERE uuid = 'h1'"),
              "yellow/It was the");
  }
}

// A highlight, a bookmark, a translated block and the read-aloud progress
// of a book not in the library (deleted here, kept by another device that
// sends them back) wait parked for the book; a deletion of them that comes
// meanwhile finds nothing here to delete, and waits for nothing itself. A
// later deletion ends the parked versions, so that the book comes back
// without them, where the highlight came back live on this device alone;
// an older one leaves them waiting.
TEST_F(StructuredRecordsTest, ADeletionSupersedesTheOlderVersionParkedForItsBook) {
  domain::StructuredScopeEntries live;
  const domain::StructuredScopeEntries all = live_records(10);
  live.highlights = all.highlights;
  live.bookmarks = all.bookmarks;
  live.translation_blocks = all.translation_blocks;
  live.tts_progress = {tts("gone", 10, "loc")};
  live.highlights[0].book_uuid = live.bookmarks[0].book_uuid =
      live.translation_blocks[0].book_uuid = "gone";
  for (const int64_t deleted_at : {20, 5}) {
    SCOPED_TRACE(fmt::format("deleted at {}", deleted_at));
    exec(
        "DELETE FROM cloud_sync_deferred_remote_records; DELETE FROM book_highlights; DELETE FROM "
        "book_bookmarks; DELETE FROM book_translation_blocks; DELETE FROM book_tts_progress; "
        "DELETE FROM books WHERE uuid = 'gone'");
    auto parked = apply(live);
    ASSERT_TRUE(parked) << parked.error().display();
    ASSERT_EQ(parked->missing_book_uuids, std::vector<std::string>{"gone"});
    auto deleted = apply(tombstones_of(live, deleted_at, Scrub::kWriter));
    ASSERT_TRUE(deleted) << deleted.error().display();
    const bool superseded = deleted_at > 10;
    EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records WHERE "
                      "remote_version = 10"),
              superseded ? 0 : 4);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records WHERE "
                      "remote_version != 10"),
              0);
    exec("INSERT INTO books (uuid, title) VALUES ('gone', 'Back')");
    ASSERT_TRUE(retry_deferred_after_book_import(conn_, 2000));
    EXPECT_EQ(integer("SELECT COUNT(*) FROM book_highlights WHERE deleted_at IS NULL") +
                  integer("SELECT COUNT(*) FROM book_bookmarks WHERE deleted_at IS NULL") +
                  integer("SELECT COUNT(*) FROM book_translation_blocks WHERE deleted_at IS NULL") +
                  integer("SELECT COUNT(*) FROM book_tts_progress WHERE deleted_at IS NULL"),
              superseded ? 0 : 4);
  }
}

TEST_F(StructuredRecordsTest, ARecordThatCannotApplyIsSetAsideAndTheRestOfItsBatchLands) {
  domain::StructuredScopeEntries page = live_records(10);
  CloudHighlightEntry bad = page.highlights[0];
  bad.uuid = "h-bad";
  bad.cfi_range = "epubcfi(/6/8!/4/2,/1:0,/1:3)";
  bad.color = "navy";
  page.highlights.insert(page.highlights.begin(), bad);
  CloudBookTtsProgressEntry stray = tts("b2", 10, "loc");
  stray.uuid = "not-b2";
  page.tts_progress.insert(page.tts_progress.begin(), stray);
  auto summary = apply(page, 1000);
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary->set_aside,
            (std::vector<SetAsideRecord>{
                {"highlight", "h-bad", "invalid highlight RGB color"},
                {"book_tts_progress", "not-b2", "invalid TTS progress identity"}}));
  EXPECT_EQ(summary->applied_bookmarks, 1);
  EXPECT_EQ(summary->applied_highlights, 1);
  EXPECT_EQ(summary->applied_translation_blocks, 1);
  EXPECT_EQ(summary->applied_tts_progress, 1);
  EXPECT_EQ(summary->applied_book_folders, 1);
  EXPECT_EQ(summary->applied_book_folder_memberships, 1);
  EXPECT_EQ(summary->applied_book_tags, 1);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_highlights WHERE uuid = 'h-bad'"), 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_tts_progress WHERE book_uuid = 'b2'"), 0);
  // Each waits among the parked records with its reason, as a failed
  // replay whose next attempt is after the back-off.
  EXPECT_EQ(text("SELECT group_concat(entity_type || ':' || entity_uuid || ':' || attempt_count "
                 "|| ':' || (next_attempt_at - 1000) || ':' || last_error, ' | ') FROM (SELECT * "
                 "FROM cloud_sync_deferred_remote_records ORDER BY entity_type)"),
            "book_tts_progress:not-b2:1:5:invalid TTS progress identity | "
            "highlight:h-bad:1:5:invalid highlight RGB color");
  EXPECT_EQ(local_state::describe_set_aside_records(summary->set_aside),
            "2 synced items could not be applied and were set aside, highlight h-bad (invalid "
            "highlight RGB color); read-aloud place not-b2 (invalid TTS progress identity)");

  // The retry takes them again once due; they fail again and wait longer,
  // still listed with their reasons.
  auto later = apply_structured_scope(conn_, domain::StructuredScopeEntries{}, false, 1005);
  ASSERT_TRUE(later) << later.error().display();
  EXPECT_EQ(text("SELECT group_concat(attempt_count || ':' || (next_attempt_at - 1005), ',') "
                 "FROM cloud_sync_deferred_remote_records"),
            "2:15,2:15");
  auto listed = local_state::list_set_aside_records(conn_, 10);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(*listed, (std::vector<SetAsideRecord>{summary->set_aside[1], summary->set_aside[0]}));
}

}  // namespace
}  // namespace bq::sync::apply
