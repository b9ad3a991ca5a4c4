/*
 * Applies pulled notes and blocks to a test database and compares the stored rows, the summary's
 * counters and the recorded conflicts. Small builders make remote records with fixed fields, so a
 * case differs mainly in time, content or deletion. The fixture seeds one local note written at
 * 50, which makes a remote time of 40 older, 50 a tie and 60 newer. Later tests cover repeated
 * ties, tombstones without a matching row and a block that moves between notes.
 */
#include "core/sync/apply/note_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::apply {
namespace {

using domain::CloudNoteBlockEntry;
using domain::CloudNoteEntry;

// Type and creation time equal those local_note stores, so they add no difference of their own.
// The default content matters too: a local note with the same words at the same time is the equal
// case.
CloudNoteEntry note(std::string uuid, int64_t updated_at, std::string content = "remote words") {
  CloudNoteEntry n;
  n.uuid = std::move(uuid);
  n.content = std::move(content);
  n.note_type = "note";
  n.created_at = 1;
  n.updated_at = updated_at;
  n.device_id = "other-device";
  return n;
}

CloudNoteBlockEntry block(std::string uuid, std::string note_uuid, int64_t updated_at) {
  CloudNoteBlockEntry b;
  b.block_uuid = std::move(uuid);
  b.note_uuid = std::move(note_uuid);
  b.block_type = "paragraph";
  b.payload_json = "{}";
  b.created_at = 1;
  b.updated_at = updated_at;
  b.device_id = "other-device";
  return b;
}

class NoteRecordsTest : public local_state::test_support::LocalStateTest {
 protected:
  // A local note 'n1' written at 50 with the given content and deletion.
  void local_note(std::string_view content, std::string_view deleted_at = "NULL") {
    // The deletion is spliced in unquoted, so "NULL" becomes SQL NULL and "50" a number. The
    // content sits inside single quotes and must not contain one. Starting as 'synced' makes a
    // change to 'pending' visible.
    exec(
        fmt::format("INSERT INTO notes (uuid, content, type, created_at, updated_at, deleted_at, "
                    "sync_status) VALUES ('n1', '{}', 'note', 1, 50, {}, 'synced')",
                    content, deleted_at));
  }
  // The default time is far from the record times, so a row stamped with the apply's own time
  // would show 1000 in row().
  Result<NotePullSummary> apply(std::vector<CloudNoteEntry> notes,
                                std::vector<CloudNoteBlockEntry> blocks = {}, int64_t now = 1000) {
    return apply_note_records(conn_, notes, blocks, now);
  }
  // Joining NULL with || gives NULL for the whole text, so a live note's missing deletion is read
  // as "-". The note n1 must exist here.
  std::string row() {
    return *text(
        "SELECT content || '/' || updated_at || '/' || COALESCE(deleted_at, '-') || '/' "
        "|| sync_status FROM notes WHERE uuid = 'n1'");
  }
};

TEST_F(NoteRecordsTest, ConflictRuleAgainstALocalNote) {
  // The local deletion is SQL text for local_note, and the expected row has the form row() builds.
  // A conflict is counted beside the win of either side, not instead of it.
  struct Case {
    const char* name;
    const char* local_content;
    const char* local_deleted_at;
    CloudNoteEntry remote;
    const char* expected_row;
    int64_t applied;
    int64_t local_newer;
    int64_t conflicts;
  };
  // Content and time equal the local note's, so the deletion alone decides this case and no
  // conflict is expected.
  auto remote_deleted = note("n1", 50, "local words");
  remote_deleted.deleted_at = 50;
  // Ties between live notes go by content: "remote words" beats "local words" because r sorts
  // after l, and loses to "zebra words". Since arrival order plays no part, the same two versions
  // give the same winner whichever side is local.
  const std::vector<Case> cases = {
      {"remote newer overwrites", "local words", "NULL", note("n1", 60), "remote words/60/-/synced",
       1, 0, 0},
      {"remote older keeps the local row pending", "local words", "NULL", note("n1", 40),
       "local words/50/-/pending", 0, 1, 0},
      {"same second, local deleted, remote live: the deletion stands", "local words", "50",
       note("n1", 50), "local words/50/50/pending", 0, 1, 0},
      {"same second, remote deleted, local live: the tombstone is written", "local words", "NULL",
       remote_deleted, "local words/50/50/synced", 1, 0, 0},
      {"same second, other content: the greater content stays, here the remote", "local words",
       "NULL", note("n1", 50), "remote words/50/-/synced", 1, 0, 1},
      {"same second, other content: the greater content stays, here the local", "zebra words",
       "NULL", note("n1", 50), "zebra words/50/-/pending", 0, 1, 1},
      {"only the device differs: equal", "remote words", "NULL", note("n1", 50),
       "remote words/50/-/synced", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database and reuse n1, so rows left by the previous case would mix with
    // this one's.
    exec("DELETE FROM notes");
    exec("DELETE FROM cloud_sync_conflicts");
    exec("DELETE FROM cloud_sync_received_versions");
    local_note(c.local_content, c.local_deleted_at);
    auto summary = apply({c.remote});
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(row(), c.expected_row);
    EXPECT_EQ(summary->applied_notes, c.applied);
    EXPECT_EQ(summary->skipped_local_newer, c.local_newer);
    EXPECT_EQ(summary->conflicts, c.conflicts);
    // The key is the entity kind, a colon and the uuid. It is listed only when the local side
    // wins, so the equal case leaves the list empty.
    EXPECT_EQ(summary->local_newer_keys,
              c.local_newer ? std::vector<std::string>{"note:n1"} : std::vector<std::string>{});
    EXPECT_EQ(summary->changed_notes.size(), static_cast<size_t>(c.applied));
    // The version that did not stay is kept whole beside the one kept.
    if (c.conflicts) {
      const std::string kept = c.applied ? "remote words" : c.local_content;
      const std::string lost = c.applied ? c.local_content : "remote words";
      // Snapshots are stored by side, not by outcome: local first, remote second. With the remote
      // winning the pair reads "local words|remote words", with the local winning "zebra
      // words|remote words".
      EXPECT_EQ(text("SELECT json_extract(local_snapshot_json, '$.content') || '|' || "
                     "json_extract(remote_snapshot_json, '$.content') FROM cloud_sync_conflicts "
                     "WHERE status = 'open' AND entity_uuid = 'n1'"),
                c.applied ? lost + "|" + kept : kept + "|" + lost);
    }
  }
}

TEST_F(NoteRecordsTest, ARepeatedSameSecondDifferenceKeepsOneOpenConflict) {
  // These words win the tie, so the row stays at 50 and the second pull meets the same difference
  // again.
  local_note("zebra words");
  for (int pull = 0; pull < 2; ++pull) {
    auto summary = apply({note("n1", 50)}, {}, 1000 + pull);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->conflicts, 1);
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_conflicts WHERE entity_type = 'note' AND "
                    "entity_uuid = 'n1' AND status = 'open' AND policy = "
                    "'same_timestamp_content_mismatch'"),
            1);
  // The second pull ran at 1001, so the repeat renews the open conflict's time instead of being
  // ignored.
  EXPECT_EQ(integer("SELECT updated_at FROM cloud_sync_conflicts"), 1001);
}

TEST_F(NoteRecordsTest, EachSameSecondTieOfOneNoteKeepsTheVersionThatDidNotStay) {
  local_note("zebra words");
  ASSERT_TRUE(apply({note("n1", 50)}, {}, 1000));
  // The note is edited here again, and another device wrote it in the same
  // second once more; its words win this time.
  exec("UPDATE notes SET content = 'apple words', updated_at = 60 WHERE uuid = 'n1'");
  // "yak words" sorts after "apple words", so this tie at 60 goes to the remote side, while the
  // one at 50 went to the local side.
  auto second = apply({note("n1", 60, "yak words")}, {}, 1001);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->conflicts, 1);
  EXPECT_EQ(row(), "yak words/60/-/synced");
  // Both versions that did not stay are still kept.
  EXPECT_EQ(text("SELECT group_concat(json_extract(local_snapshot_json, '$.content') || '|' || "
                 "json_extract(remote_snapshot_json, '$.content'), ' ') FROM (SELECT * FROM "
                 "cloud_sync_conflicts WHERE status = 'open' AND entity_uuid = 'n1' ORDER BY "
                 "created_at)"),
            "zebra words|remote words apple words|yak words");
}

TEST_F(NoteRecordsTest, TombstonesOfUnknownRowsWriteNothingAndAnOrphanBlockTombstoneIsKept) {
  auto gone = note("unknown", 70);
  gone.deleted_at = 70;
  auto gone_block = block("blk-unknown", "unknown", 70);
  gone_block.deleted_at = 70;
  auto summary = apply({gone}, {gone_block});
  ASSERT_TRUE(summary);
  // The sum includes skipped_missing_notes: a tombstone for an unknown block does not count as
  // waiting for its note, and the empty deferred table shows it is not parked either.
  EXPECT_EQ(summary->applied_notes + summary->applied_blocks + summary->skipped_missing_notes, 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM notes") + integer("SELECT COUNT(*) FROM note_blocks") +
                integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records"),
            0);

  // A block row whose note is gone takes a pulled tombstone.
  exec(
      "INSERT INTO note_blocks (block_uuid, note_uuid, block_type, payload_json, created_at, "
      "updated_at, sync_status) VALUES ('blk-orphan', 'missing-note', 'paragraph', '{}', 1, 5, "
      "'pending')");
  // The tombstone at 80 is newer than the block's 5, so it is written although no note row exists
  // for it.
  auto orphan = block("blk-orphan", "missing-note", 80);
  orphan.deleted_at = 80;
  auto written = apply({}, {orphan});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->applied_blocks, 1);
  EXPECT_EQ(text("SELECT deleted_at || '/' || sync_status FROM note_blocks"), "80/synced");
}

TEST_F(NoteRecordsTest, AMovedBlockNamesBothNotesWithTheirBooks) {
  exec(
      "INSERT INTO notes (uuid, content, type, related_book_uuid, created_at, updated_at, "
      "sync_status) VALUES ('n1', 'a', 'note', 'book-a', 1, 1, 'synced'), ('n2', 'b', 'note', "
      "'book-b', 1, 1, 'synced')");
  exec(
      "INSERT INTO note_blocks (block_uuid, note_uuid, block_type, payload_json, created_at, "
      "updated_at, sync_status) VALUES ('blk', 'n1', 'paragraph', '{}', 1, 5, 'synced')");
  auto summary = apply({}, {block("blk", "n2", 9)});
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary->applied_blocks, 1);
  // The move at 9 beats the stored 5. It takes the block from n1 and gives it to n2, so both notes
  // count as changed, each with its own book.
  ASSERT_EQ(summary->changed_notes.size(), 2u);
  EXPECT_EQ(summary->changed_notes[0].entity_uuid, "n1");
  EXPECT_EQ(summary->changed_notes[0].owner_book_uuids, std::vector<std::string>{"book-a"});
  EXPECT_EQ(summary->changed_notes[1].entity_uuid, "n2");
  EXPECT_EQ(summary->changed_notes[1].owner_book_uuids, std::vector<std::string>{"book-b"});
}

}  // namespace
}  // namespace bq::sync::apply
