/*
 * These tests drive one account's sync state store over a real SQLite file and check the rows it
 * leaves behind. The fixture opens the store on the test database; a test then calls the store
 * with explicit times, so no clock is involved, and compares whole columns, joined into one string
 * by SQL, with literal text. They cover the journal of frozen commits, maintenance debt with the
 * intents that announce it, publication claims, and the remote snapshot with its listing cursors.
 * Later calls in a test often build on the rows of earlier ones, so their order matters. The last
 * two tests need no database and check only the JSON form of a commit.
 */
#include "core/sync/engine/state_store.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <limits>

#include "core/sync/local_state/local_state_test_support.h"
#include "core/utils/sha256.h"

namespace bq::sync::engine {
namespace {

using local_state::test_support::FileDatabaseTest;

// Several SQL literals below spell out 'webdav:alice' instead of binding this constant, so the two
// must change together.
constexpr const char* kAccount = "webdav:alice";
// As long as a SHA-256 digest in hex. It also serves as the last segment of the content object
// paths further down.
const std::string kDigest(64, 'a');

// Only the id and the sequence vary, and the path follows the sequence: 2 gives ".../w1/2.json".
// The journal test spells out the other values in its expected JSON, so a change here must be made
// there too.
records::CloudFileBackedV3TransactionRef transaction_ref(std::string id, int64_t sequence) {
  records::CloudFileBackedV3TransactionRef ref;
  ref.transaction_id = std::move(id);
  ref.commit_id = "c1";
  ref.path = "Brindlequay/v3/transactions/w1/" + std::to_string(sequence) + ".json";
  ref.sequence = sequence;
  ref.scopes = {CloudSyncScope::Notes};
  ref.sha256 = kDigest;
  ref.size_bytes = 10;
  ref.created_at = 5;
  return ref;
}

// The writer "w1" and epoch "e1" are set both on the commit and on its head. Transactions, counts
// and the previous head stay at their defaults until a test fills them in.
CloudFileBackedV3FrozenCommit commit(std::string id, std::string phase, int64_t created_at,
                                     int64_t updated_at) {
  CloudFileBackedV3FrozenCommit c;
  c.commit_id = std::move(id);
  c.writer_id = "w1";
  c.writer_epoch = "e1";
  c.head.format = "brindlequay.writer_head.v3";
  c.head.schema_version = 3;
  c.head.writer_id = "w1";
  c.head.writer_epoch = "e1";
  c.phase = std::move(phase);
  c.created_at = created_at;
  c.updated_at = updated_at;
  return c;
}

class StateStoreTest : public FileDatabaseTest {
 protected:
  // Set-up and tear-down mirror each other: the base is ready before the store opens its database,
  // and the store is gone before the base tears down.
  void SetUp() override {
    FileDatabaseTest::SetUp();
    store_ = std::move(FileBackedV3StateStore::open(database_path(), kAccount).value());
  }
  void TearDown() override {
    // One test has already released the store by now; resetting an empty pointer does nothing.
    store_.reset();
    FileDatabaseTest::TearDown();
  }
  int64_t count(std::string_view sql) { return integer(sql); }
  // The account's pending intent of a coalesce key, as "reason|scopes|keys|evidence|earliest".
  std::optional<std::string> intent(std::string_view coalesce_key) {
    // The string has a sixth part, requires_scan, after the earliest time, which is why the
    // expected texts end in "|0".
    auto stmt = conn_.prepare(
        "SELECT reason || '|' || scopes_json || '|' || entity_keys_json || '|' || evidence_json || "
        "'|' || earliest_at || '|' || requires_scan FROM cloud_sync_intents WHERE account_key = ?1 "
        "AND coalesce_key = ?2 AND status = 'pending'");
    stmt->bind_all(kAccount, coalesce_key);
    // An intent in a status other than pending counts as none too. The checkpoint test uses this
    // to show that parked debt is not announced.
    if (!*stmt->step()) return std::nullopt;
    return *stmt->text(0);
  }

  // Held by pointer so that a test can close the store before its end and read the file from
  // outside.
  std::unique_ptr<FileBackedV3StateStore> store_;
};

// The columns beside the payload repeat parts of the commit for SQL to read. All transaction ids
// are listed, but receipts exist only for the transactions already stored.
TEST_F(StateStoreTest, TheJournalRowHoldsTheCommitAndTheReceiptsOfItsStoredTransactions) {
  auto c = commit("c1", "transaction_uploading", 100, 200);
  c.transactions = {{{}, transaction_ref("t1", 1)}, {{}, transaction_ref("t2", 2)}};
  // One of two is stored, so the receipts hold t1 alone while the id column lists both.
  c.stored_transaction_count = 1;
  c.inflight_transaction_index = 1;
  // The etag's own quotes are part of its value and come back escaped in the JSON. The empty last
  // member becomes "updated_at":null.
  c.previous_head_metadata =
      records::CloudFileBackedObjectMetadata{"Brindlequay/v3/heads/w1.json", "\"e7\"", 42, {}};
  ASSERT_TRUE(store_->save_frozen_commit(c));

  // Members that were left at their defaults are written as well, in this fixed order, so a
  // reordered or omitted member fails the comparison.
  const std::string ref1 =
      R"({"transaction_id":"t1","commit_id":"c1","path":"Brindlequay/v3/transactions/w1/1.json",)"
      R"("sequence":1,"scopes":["notes"],"sha256":")" +
      kDigest +
      R"(","size_bytes":10,"created_at":5,"book_filter":"","entity_filter":"",)"
      R"("book_projection":null})";
  // In SQL a NULL operand makes the whole joined string NULL, so a column that may be NULL goes
  // through coalesce.
  EXPECT_EQ(text("SELECT account_key || '|' || writer_id || '|' || transaction_ids_json || '|' || "
                 "content_receipts_json || '|' || expected_previous_head_json || '|' || phase || "
                 "'|' || coalesce(last_error, 'NULL') || '|' || created_at || '|' || updated_at "
                 "FROM cloud_sync_remote_commits WHERE commit_id = 'c1'"),
            std::string(kAccount) + R"(|w1|["t1","t2"]|[)" + ref1 +
                R"(]|{"path":"Brindlequay/v3/heads/w1.json","etag":"\"e7\"","size_bytes":42,)"
                R"("updated_at":null}|transaction_uploading|NULL|100|200)");
  const std::string payload = *text("SELECT payload_json FROM cloud_sync_remote_commits");
  // The column is exactly what the encoder returns, so the encoding tests at the end of the file
  // describe it as well.
  EXPECT_EQ(payload, frozen_commit_to_json(c));
  // The start and the end of the payload are pinned literally; comparing with the encoder alone
  // would not notice a changed member order.
  EXPECT_TRUE(payload.starts_with(R"({"commit_id":"c1","writer_id":"w1","writer_epoch":"e1",)"
                                  R"("source_records":[],"transactions":[{"transaction":)"));
  EXPECT_NE(payload.find(R"(,"stored_transaction_count":1,"inflight_transaction_index":1,)"
                         R"("phase":"transaction_uploading","created_at":100,"updated_at":200})"),
            std::string::npos);

  // Saved again: the row keeps its creation time, the error is cleared, the
  // payload is the new one. Without a previous head the column is NULL.
  exec("UPDATE cloud_sync_remote_commits SET last_error = 'boom'");
  // The same commit id with a later creation time, 150 against 100, to show which of the two the
  // row keeps.
  auto again = commit("c1", "transactions_stored", 150, 300);
  again.transactions = c.transactions;
  // The payload stores the 9 as given, while the receipts are bounded by the two transactions
  // there are.
  again.stored_transaction_count = 9;
  ASSERT_TRUE(store_->save_frozen_commit(again));
  EXPECT_EQ(text("SELECT created_at || '|' || updated_at || '|' || coalesce(last_error, 'NULL') || "
                 "'|' || coalesce(expected_previous_head_json, 'NULL') || '|' || phase FROM "
                 "cloud_sync_remote_commits"),
            "100|300|NULL|NULL|transactions_stored");
  // The payload carries the new creation time 150 although the row's column still says 100.
  EXPECT_EQ(*text("SELECT payload_json FROM cloud_sync_remote_commits"),
            frozen_commit_to_json(again));
  // More stored than there are transactions: a receipt for each of them.
  const std::string receipts = *text("SELECT content_receipts_json FROM cloud_sync_remote_commits");
  EXPECT_EQ(
      json::read_text<std::vector<records::CloudFileBackedV3TransactionRef>>(receipts)->size(), 2u);

  // With nothing stored the receipts are an empty array, not NULL.
  again.stored_transaction_count = 0;
  ASSERT_TRUE(store_->save_frozen_commit(again));
  EXPECT_EQ(text("SELECT content_receipts_json FROM cloud_sync_remote_commits"), "[]");
}

// Among the rows that are not completed, the latest update wins, then the latest creation, then
// the greatest id. The result is empty, without an error, when no row qualifies.
TEST_F(StateStoreTest, TheNewestUnfinishedCommitOfTheWriterIsLoaded) {
  struct Row {
    const char* id;
    const char* phase;
    int64_t created_at;
    int64_t updated_at;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::optional<std::string> loaded;
  };
  // Each case lets one key decide. In "then greater creation" both rows were updated at 20, so
  // creation at 6 beats 5; in "then greater id" both times are equal and b is saved first, so
  // being saved last is not what wins.
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"only completed", {{"a", "completed", 1, 9}}, std::nullopt},
      {"greater update", {{"a", "head_publishing", 5, 20}, {"b", "head_publishing", 9, 10}}, "a"},
      {"then greater creation",
       {{"a", "head_publishing", 5, 20}, {"b", "head_publishing", 6, 20}},
       "b"},
      {"then greater id", {{"b", "head_publishing", 5, 20}, {"a", "head_publishing", 5, 20}}, "b"},
      {"completed newest", {{"a", "head_publishing", 5, 20}, {"b", "completed", 5, 30}}, "a"},
  };
  for (const Case& c : cases) {
    // The cases reuse the ids a and b, and saving over an existing row would keep its old creation
    // time, which is one of the sort keys.
    exec("DELETE FROM cloud_sync_remote_commits");
    for (const Row& row : c.rows) {
      ASSERT_TRUE(
          store_->save_frozen_commit(commit(row.id, row.phase, row.created_at, row.updated_at)));
    }
    // The padding checks that both arguments are trimmed before they are compared.
    const auto loaded = store_->load_frozen_commits(" w1\t", " e1 ").value();
    EXPECT_EQ(loaded ? std::optional<std::string>(loaded->commit_id) : std::nullopt, c.loaded)
        << c.name;
  }

  // A row of another account, and an emptied payload, are never loaded.
  exec("DELETE FROM cloud_sync_remote_commits");
  ASSERT_TRUE(store_->save_frozen_commit(commit("a", "head_publishing", 1, 10)));
  // Updated at 99 against 10 for 'a', this row would come first by time, but it has no payload to
  // decode.
  exec(
      "INSERT INTO cloud_sync_remote_commits(commit_id, account_key, writer_id, phase, created_at, "
      "updated_at) VALUES('b', 'webdav:alice', 'w1', 'head_publishing', 1, 99)");
  exec(
      "INSERT INTO cloud_sync_remote_commits(commit_id, account_key, writer_id, payload_json, "
      "phase, created_at, updated_at) SELECT 'c', 's3:bob', writer_id, payload_json, phase, 1, 99 "
      "FROM cloud_sync_remote_commits WHERE commit_id = 'a'");
  EXPECT_EQ(store_->load_frozen_commits("w1", "e1").value()->commit_id, "a");

  // An unfinished commit of another epoch is an error rather than an empty result, so the caller
  // can tell a conflict from having nothing to resume.
  auto other_epoch = store_->load_frozen_commits("w1", "e2");
  ASSERT_FALSE(other_epoch);
  EXPECT_EQ(other_epoch.error().display(), "writer_epoch_conflict");

  // Only the argument is trimmed: a stored epoch with white space never matches.
  auto spaced = commit("d", "head_publishing", 1, 500);
  spaced.writer_epoch = " e1";
  ASSERT_TRUE(store_->save_frozen_commit(spaced));
  // Updated at 500, this row is the newest, so its epoch is the one compared: the argument becomes
  // "e1", the stored value remains " e1".
  EXPECT_FALSE(store_->load_frozen_commits("w1", " e1"));

  // The payload is still valid JSON, but a member has the wrong type, so decoding the commit is
  // what fails.
  exec(
      "UPDATE cloud_sync_remote_commits SET payload_json = '{\"commit_id\":1}' WHERE commit_id = "
      "'d'");
  auto broken = store_->load_frozen_commits("w1", "e1");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "decode frozen cloud commit journal");
  ASSERT_NE(broken.error().cause, nullptr);
  // The outer error names the step and its cause holds the parser's message. Column 14 is the
  // digit: one brace, eleven characters of quoted name and a colon come before it.
  EXPECT_EQ(broken.error().cause->display(),
            "invalid type: integer `1`, expected a string at line 1 column 14");
}

// The time of the commit being saved acts as the current time. Completed rows of the account whose
// last update lies before that time minus 86400 are deleted by the same call.
TEST_F(StateStoreTest, CompletedRowsGoWithTheFirstWriteOfTheAccountMoreThanADayLater) {
  struct Case {
    int64_t completed_at;
    int64_t next_write_at;
    bool kept;
  };
  // With a write at 100000 the cut-off is 13600: a row of 13599 goes, one of exactly 13600 stays.
  // In the last case the cut-off stops at the lowest integer, and the row's time is not below it,
  // so the row is kept.
  const Case cases[] = {
      {13599, 100000, false},
      {13600, 100000, true},
      {1000, 1000 + 86400, true},
      {1000, 1000 + 86401, false},
      // The cut-off saturates instead of wrapping round to a huge time.
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() + 5, true},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM cloud_sync_remote_commits");
    // Creation time is 0 in every case, yet some rows are kept, so age is measured from the last
    // update.
    ASSERT_TRUE(store_->complete_frozen_commit(commit("done", "completed", 0, c.completed_at)));
    // As old as the completed row but unfinished: age alone must not remove a commit that still
    // has to be resumed.
    ASSERT_TRUE(
        store_->save_frozen_commit(commit("open", "transaction_uploading", 0, c.completed_at)));
    // A completed row of another account is not this store's to purge.
    exec(
        "INSERT INTO cloud_sync_remote_commits(commit_id, account_key, writer_id, phase, "
        "created_at, updated_at) VALUES('theirs', 's3:bob', 'w9', 'completed', 0, 0)");
    // This is the write that purges; its update time sets the cut-off.
    ASSERT_TRUE(store_->save_frozen_commit(commit("next", "head_publishing", 0, c.next_write_at)));
    EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_remote_commits WHERE commit_id = 'done'"),
              c.kept ? 1 : 0)
        << c.completed_at << " then " << c.next_write_at;
    // These three survive in every case, whether or not the completed row goes.
    EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_remote_commits WHERE commit_id IN ('open', "
                    "'theirs', 'next')"),
              3);
  }
}

// The documents of the transactions the head still refers to stay in the
// journal, however old, so that one the server loses can be stored again.
TEST_F(StateStoreTest, CompletedRowsStayWhileTheHeadRefersToTheirTransactions) {
  // The next write at 87401 puts the cut-off at 1001, so by age alone this row of 1000 would be
  // deleted.
  auto done = commit("done", "completed", 0, 1000);
  records::CloudFileBackedV3FrozenTransaction frozen;
  frozen.reference.transaction_id = "t1";
  done.transactions = {frozen};
  ASSERT_TRUE(store_->complete_frozen_commit(done));
  records::CloudFileBackedV3TransactionRef ref;
  ref.transaction_id = "t1";
  auto next = commit("next", "head_publishing", 0, 1000 + 86401);
  // The head of the commit being saved names t1 in the tail of a scope. Only the id is filled in
  // on both sides, so the id is what ties the reference to the journalled transaction.
  next.head.scopes.entries[CloudSyncScope::Notes].tail = {ref};
  ASSERT_TRUE(store_->save_frozen_commit(next));
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_remote_commits WHERE commit_id = 'done'"), 1);
  // The outer result reports failure; the value inside tells whether the transaction was found.
  ASSERT_TRUE(store_->load_journalled_transaction("w1", "t1").value());

  // Once the head moved past it (into a checkpoint), the row goes.
  next.head.scopes.entries.clear();
  // Saved again with the same times, so the emptied head is the only reason the row can go now.
  ASSERT_TRUE(store_->save_frozen_commit(next));
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_remote_commits WHERE commit_id = 'done'"), 0);
  // After the purge the lookup still succeeds and simply finds nothing.
  EXPECT_FALSE(store_->load_journalled_transaction("w1", "t1").value());
}

// Each writer has one debt row whose cursor is the sorted set of paths to collect. Recording
// merges into that set, and removing the last path deletes the row.
TEST_F(StateStoreTest, CollectionDebtOfAWriterKeepsItsPathsSortedAndItsTimesEarly) {
  // Nothing kept: no writer check and no write.
  ASSERT_TRUE(store_->record_gc_paths(" ", {"Brindlequay/books/a", "Brindlequay/v3/a/../b"}, 1));
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_maintenance_debt"), 0);
  // The same blank writer now fails because one path is kept, so paths are filtered before the
  // writer is checked.
  auto no_writer = store_->record_gc_paths(" ", {"Brindlequay/v3/a"}, 1);
  ASSERT_FALSE(no_writer);
  EXPECT_EQ(no_writer.error().display(), "writer_id is required for v3 gc debt");

  // Of seven paths three are kept. The padded duplicate is trimmed and merged, a ".." segment is
  // refused in the middle or at the end, and a leading slash is refused as well. "..y" is an
  // ordinary name and stays.
  ASSERT_TRUE(store_->record_gc_paths(
      " w1 ",
      {"Brindlequay/v3/transactions/w1/2.json", " Brindlequay/v3/transactions/w1/2.json\n",
       "Brindlequay/v3/x/../heads", "Brindlequay/v3/x/..", "Brindlequay/v3/x/..y",
       "Brindlequay/v3/transactions/w1/1.json", "/Brindlequay/v3/lead-slash"},
      1000));
  const char* kRow =
      "SELECT cursor_json || '|' || debt_units || '|' || target_at || '|' || deadline_at || '|' || "
      "updated_at FROM cloud_sync_maintenance_debt WHERE account_key = 'webdav:alice' AND "
      "debt_kind = 'file_backed_v3_gc:w1'";
  // The paths come out sorted, not in the order given. The target is 1000 + 3600 and the deadline
  // 1000 + 86400.
  EXPECT_EQ(text(kRow), R"(["Brindlequay/v3/transactions/w1/1.json",)"
                        R"("Brindlequay/v3/transactions/w1/2.json","Brindlequay/v3/x/..y"]|3|)"
                        "4600|87400|1000");
  // Recording the debt also leaves an intent, due 60 after the call: 1000 + 60.
  EXPECT_EQ(intent("maintenance-gc:w1"),
            R"(maintenance_gc|["maintenance"]|[]|{"debt_units":3}|1060|0)");

  // More paths later never postpone the debt.
  ASSERT_TRUE(store_->record_gc_paths("w1", {"Brindlequay/v3/a"}, 2000));
  // Cutting at the first bar drops the cursor, as no path contains one. A call at 2000 alone would
  // give 5600 and 88400; the earlier times are kept and only the count and the update time move.
  EXPECT_EQ(text(kRow).value().substr(text(kRow)->find('|')), "|4|4600|87400|2000");
  // The pending intent is updated in place: its evidence now says 4, and its time stays 1060
  // instead of moving to 2060.
  EXPECT_EQ(intent("maintenance-gc:w1"),
            R"(maintenance_gc|["maintenance"]|[]|{"debt_units":4}|1060|0)");

  // A limit of 0 still returns one path, the first in sorted order.
  EXPECT_EQ(store_->list_gc_paths("w1", 0).value(), std::vector<std::string>{"Brindlequay/v3/a"});
  EXPECT_EQ(store_->list_gc_paths("w1", 10)->size(), 4u);
  EXPECT_TRUE(store_->list_gc_paths("w2", 10)->empty());

  // Removing a path that is not there still rewrites the row.
  ASSERT_TRUE(store_->remove_gc_path("w1", "Brindlequay/v3/absent", 2500));
  EXPECT_EQ(text(kRow).value().substr(text(kRow)->find('|')), "|4|4600|87400|2500");
  const std::vector<std::string> all = store_->list_gc_paths("w1", 10).value();
  // The list is a copy taken beforehand, so removing entries does not disturb the loop. The final
  // removal deletes the row instead of leaving an empty array.
  for (const std::string& path : all) {
    ASSERT_TRUE(store_->remove_gc_path("w1", path, 3000));
  }
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_maintenance_debt"), 0);

  // An array of the wrong element type is reported as an error; reading it as an empty list would
  // hide the debt.
  exec(
      "INSERT INTO cloud_sync_maintenance_debt(account_key, debt_kind, cursor_json, target_at, "
      "deadline_at, updated_at) VALUES('webdav:alice', 'file_backed_v3_gc:w3', '[1]', 0, 0, 0)");
  auto broken = store_->list_gc_paths("w3", 1);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "decode v3 gc maintenance cursor");
}

// Scheduling with no debt row succeeds and writes nothing, so a caller may schedule without
// looking first.
TEST_F(StateStoreTest, SchedulingAnnouncesOnlyDebtThatExists) {
  ASSERT_TRUE(store_->schedule_gc_maintenance("w1", 10));
  ASSERT_TRUE(store_->schedule_content_gc_maintenance(10));
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_intents"), 0);
  ASSERT_TRUE(store_->record_gc_paths("w1", {"Brindlequay/v3/a"}, 0));
  // Recording has just left an intent of its own, due at 60. Without this delete the next check
  // could not tell it from the one that scheduling writes at 10 + 60 = 70.
  exec("DELETE FROM cloud_sync_intents");
  ASSERT_TRUE(store_->schedule_gc_maintenance(" w1", 10));
  EXPECT_EQ(intent("maintenance-gc:w1"),
            R"(maintenance_gc|["maintenance"]|[]|{"debt_units":1}|70|0)");
  EXPECT_FALSE(store_->schedule_gc_maintenance("", 10));
}

// Content candidates of the account share one row, a JSON object keyed by path. Marking a path
// again must not change when it becomes eligible.
TEST_F(StateStoreTest, ContentCandidatesKeepTheirFirstMarking) {
  // The etag, size and missing update time are the same for each candidate, so one expected tail
  // fits them all.
  const auto candidate = [](std::string path, int64_t eligible_at) {
    return CloudFileBackedV3ContentGcCandidate{std::move(path), eligible_at, "\"etag\"", 12,
                                               std::nullopt};
  };
  const std::string book = "Brindlequay/v3/objects/books/" + kDigest;
  const std::string cover = "Brindlequay/v3/objects/covers/b1/" + kDigest;
  // Neither path names a content object: one is a transaction, the other the books folder itself.
  // With nothing kept no row is written.
  ASSERT_TRUE(store_->record_content_gc_candidates(
      {candidate("Brindlequay/v3/transactions/t", 1), candidate("Brindlequay/v3/objects/books", 1)},
      5));
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_maintenance_debt"), 0);

  // The book comes twice and its first time, 500, counts; the transaction path is skipped. That
  // leaves two units.
  ASSERT_TRUE(store_->record_content_gc_candidates(
      {candidate(book, 500), candidate("Brindlequay/v3/transactions/t", 1), candidate(cover, 100),
       candidate(book, 900)},
      50));
  const char* kRow =
      "SELECT cursor_json || '|' || debt_units || '|' || target_at || '|' || deadline_at || '|' || "
      "updated_at FROM cloud_sync_maintenance_debt WHERE account_key = 'webdav:alice' AND "
      "debt_kind = 'file_backed_v3_content_gc'";
  const std::string marked = R"(,"marked_etag":"\"etag\"","marked_size_bytes":12,)"
                             R"("marked_updated_at":null})";
  // Entries are in path order. The target 100 is the earliest eligible time, and the deadline
  // 605300 is 500 + 604800, seven days past the book's time.
  EXPECT_EQ(text(kRow), "{\"" + book + "\":{\"path\":\"" + book + "\",\"eligible_at\":500" +
                            marked + ",\"" + cover + "\":{\"path\":\"" + cover +
                            "\",\"eligible_at\":100" + marked + "}|2|100|605300|50");
  // The intent is due when the first candidate becomes eligible, at 100, and lists the paths as
  // its entity keys.
  EXPECT_EQ(intent("maintenance-content-gc"), "content_gc|[\"maintenance\"]|[\"" + book + "\",\"" +
                                                  cover + "\"]|{\"debt_units\":2}|100|0");

  // Marked again later: the first marking stays, the times are recomputed.
  ASSERT_TRUE(store_->record_content_gc_candidates({candidate(book, 50)}, 60));
  // The last "}|" ends the cursor, so only the numbers are compared. Had the new time 50 been
  // accepted, the target would have dropped from 100 to 50.
  EXPECT_EQ(text(kRow).value().substr(text(kRow)->rfind("}|")), "}|2|100|605300|60");

  EXPECT_TRUE(store_->list_due_content_gc_candidates(10, 99)->empty());
  // Both are due, since an eligible time equal to the current one counts. The cover has been
  // eligible since 100, but that does not put it first.
  const auto due = store_->list_due_content_gc_candidates(0, 500).value();
  ASSERT_EQ(due.size(), 1u);  // at most one for a limit of 0, in path order
  // The whole candidate is compared: the time is still 500, replaced neither by the 900 of the
  // same call nor by the later 50.
  EXPECT_EQ(due[0], candidate(book, 500));
  EXPECT_EQ(store_->list_due_content_gc_candidates(10, 500)->size(), 2u);

  // A removal recomputes the target only.
  ASSERT_TRUE(store_->remove_content_gc_candidate(cover, 70));
  // With the cover gone the book's 500 is the earliest time left, so the target moves from 100 to
  // 500 while the deadline stays.
  EXPECT_EQ(text(kRow).value().substr(text(kRow)->rfind("}|")), "}|1|500|605300|70");
  ASSERT_TRUE(store_->remove_content_gc_candidate(book, 80));
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_maintenance_debt"), 0);

  // The object itself is valid; a wrong type inside one entry is enough to refuse the whole
  // cursor.
  exec(
      "INSERT INTO cloud_sync_maintenance_debt(account_key, debt_kind, cursor_json, target_at, "
      "deadline_at, updated_at) VALUES('webdav:alice', 'file_backed_v3_content_gc', "
      "'{\"p\":{\"path\":1}}', 0, 0, 0)");
  auto broken = store_->list_due_content_gc_candidates(1, 0);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "decode v3 content gc maintenance cursor");
}

// A debt has one row per writer and scope and carries a fingerprint. Resolving with a reason parks
// the debt for that fingerprint; resolving without one pays it and removes the row.
TEST_F(StateStoreTest, CheckpointDebtIsOwedParkedOrPaid) {
  const char* kRow =
      "SELECT cursor_json || '|' || target_at || '|' || deadline_at FROM "
      "cloud_sync_maintenance_debt WHERE debt_kind = 'checkpoint:w1:notes'";
  // There is no debt to park yet, so the call succeeds without creating a row.
  ASSERT_TRUE(store_->resolve_checkpoint_debt("w1", CloudSyncScope::Notes, "too_large", 5));
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_maintenance_debt"), 0);
  EXPECT_FALSE(store_->checkpoint_debt_blocked("w1", CloudSyncScope::Notes, "f1").value());

  ASSERT_TRUE(store_->record_checkpoint_debt("w1", CloudSyncScope::Notes, "f1", 100));
  // This debt is due at once: the target is the time of the call, the deadline 100 + 86400.
  EXPECT_EQ(text(kRow), R"({"fingerprint":"f1"}|100|86500)");
  EXPECT_EQ(intent("checkpoint:w1:notes"), R"(checkpoint|["maintenance"]|[]|{}|160|0)");
  ASSERT_TRUE(store_->resolve_checkpoint_debt("w1", CloudSyncScope::Notes, "too_large", 110));
  // Both times become the greatest 64-bit integer, so a parked debt never falls due, yet its row
  // stays to remember the reason.
  EXPECT_EQ(text(kRow), R"({"fingerprint":"f1","blocked_reason":"too_large"}|)"
                        "9223372036854775807|9223372036854775807");
  EXPECT_TRUE(store_->checkpoint_debt_blocked("w1", CloudSyncScope::Notes, "f1").value());
  // The block holds for the parked fingerprint only.
  EXPECT_FALSE(store_->checkpoint_debt_blocked("w1", CloudSyncScope::Notes, "f2").value());

  // Clears the intent of the first recording, so that any intent found next must come from the
  // repeated one.
  exec("DELETE FROM cloud_sync_intents");
  ASSERT_TRUE(store_->record_checkpoint_debt("w1", CloudSyncScope::Notes, "f1", 120));
  EXPECT_TRUE(store_->checkpoint_debt_blocked("w1", CloudSyncScope::Notes, "f1").value());
  // Recording the parked fingerprint again neither lifts the block nor announces work that would
  // be refused again.
  EXPECT_EQ(intent("checkpoint:w1:notes"), std::nullopt);
  ASSERT_TRUE(store_->record_checkpoint_debt("w1", CloudSyncScope::Notes, "f2", 130));
  // A new fingerprint replaces the parked one: the reason is gone and the times are ordinary
  // again, 130 and 130 + 86400.
  EXPECT_EQ(text(kRow), R"({"fingerprint":"f2"}|130|86530)");

  ASSERT_TRUE(store_->resolve_checkpoint_debt("w1", CloudSyncScope::Notes, std::nullopt, 140));
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_maintenance_debt"), 0);
}

// A claim ties a path to a publication of a writer. A call is checked as a whole before anything
// is written, and several publications may claim the same path.
TEST_F(StateStoreTest, PublicationClaimsAreCheckedStoredOnceAndListedOnce) {
  struct Refusal {
    std::string writer;
    std::string publication;
    std::vector<std::string> paths;
    std::string message;
  };
  // Blank identities and one of 257 characters are refused. A path must lie below the v3 folder,
  // not be the folder itself. In two cases a valid path comes first, so one bad path refuses them
  // all.
  const Refusal refusals[] = {
      {" \t", "p1", {"Brindlequay/v3/a"}, "invalid v3 publication claim identity"},
      {"w1", " ", {"Brindlequay/v3/a"}, "invalid v3 publication claim identity"},
      {"w1", std::string(257, 'p'), {"Brindlequay/v3/a"}, "invalid v3 publication claim identity"},
      {"w1", "p1", {"Brindlequay/v3/a", "Brindlequay/v3"}, "invalid v3 publication claim path"},
      {"w1", "p1", {"Brindlequay/v2/a"}, "invalid v3 publication claim path"},
      {"w1",
       "p1",
       {"Brindlequay/v3/a", "Other/v3/a"},
       "cloud path must be under Brindlequay: "
       "Other/v3/a"},
  };
  for (const Refusal& r : refusals) {
    auto result = store_->add_publication_claim(r.writer, r.publication, r.paths, 1);
    ASSERT_FALSE(result) << r.message;
    EXPECT_EQ(result.error().display(), r.message);
  }
  // No row exists after the refusals, not even for the valid paths beside a bad one.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_publication_claims"), 0);

  // With its spaces the publication id has 258 characters, so the limit of 256 applies after
  // trimming. The first two paths normalise to the same one; unlike the collection debt, claims
  // accept a leading slash.
  ASSERT_TRUE(store_->add_publication_claim(
      " w1 ", " " + std::string(256, 'p') + " ",
      {"/Brindlequay/v3/b", "Brindlequay/./v3/b", "Brindlequay/v3/a"}, 500));
  ASSERT_TRUE(store_->add_publication_claim("w1", "p2", {"Brindlequay/v3/b"}, 600));
  // Claiming again changes neither time: the row stays at 600, as the next query shows. The empty
  // list after it is accepted and does nothing.
  ASSERT_TRUE(store_->add_publication_claim("w1", "p2", {"Brindlequay/v3/b"}, 550));
  ASSERT_TRUE(store_->add_publication_claim("w1", "p2", {}, 700));
  // The length stands for the long publication id. The inner query sorts first so that the joined
  // text has a fixed order; "p2" comes before "pp...".
  EXPECT_EQ(text("SELECT group_concat(writer_id || ':' || length(publication_id) || ':' || path || "
                 "':' || created_at || ':' || updated_at, ' ') FROM (SELECT * FROM "
                 "cloud_sync_publication_claims WHERE account_key = 'webdav:alice' ORDER BY "
                 "publication_id, path)"),
            "w1:2:Brindlequay/v3/b:600:600 w1:256:Brindlequay/v3/a:500:500 "
            "w1:256:Brindlequay/v3/b:500:500");
  // Path b is claimed by two publications but listed once.
  EXPECT_EQ(store_->list_claimed_paths(" w1").value(),
            (std::vector<std::string>{"Brindlequay/v3/a", "Brindlequay/v3/b"}));
  ASSERT_TRUE(store_->remove_publication_claims("w1 ", " " + std::string(256, 'p')));
  // Removing one publication's claims must not release b, which p2 still claims.
  EXPECT_EQ(store_->list_claimed_paths("w1").value(), std::vector<std::string>{"Brindlequay/v3/b"});
  EXPECT_TRUE(store_->list_claimed_paths("w2")->empty());
}

// Every stored snapshot raises the generation by one. A listing cursor is returned only if it has
// the generation of the current snapshot, so a cursor never skips changes that the stored snapshot
// lacks.
TEST_F(StateStoreTest, ListingCursorsBelongToTheSnapshotGenerationTheyWereStoredWith) {
  const char* kHeads = "Brindlequay/v3/heads";
  const char* kGenerations = "Brindlequay/v3/head-generations";
  const char* kSnapshot =
      "SELECT schema_version || '|' || payload_json || '|' || snapshot_generation || '|' || "
      "updated_at FROM cloud_sync_remote_snapshots WHERE account_key = 'webdav:alice'";
  // A cursor stored before any snapshot has generation 0 and stays unseen.
  ASSERT_TRUE(store_->update_provider_delta_cursor(kGenerations, "g0", 1));
  EXPECT_EQ(store_->load_provider_delta_cursor(kGenerations).value(), std::nullopt);
  // A cursor with a prefix outside the listing folders shares the table; replacing the snapshot
  // must leave it alone.
  exec(
      "INSERT INTO cloud_sync_provider_delta_cursors(account_key, prefix, cursor, updated_at) "
      "VALUES('webdav:alice', 'pull/v1/notes', 'pull-cursor', 1)");

  ASSERT_TRUE(store_->replace_remote_snapshot(R"({"first":true})", 10));
  EXPECT_EQ(text(kSnapshot), R"(3|{"first":true}|1|10)");
  // Replacing a snapshot deletes the stored listing cursor g0 but not the pull cursor.
  EXPECT_EQ(text("SELECT group_concat(prefix) FROM cloud_sync_provider_delta_cursors"),
            "pull/v1/notes");

  // The snapshot and its cursor are stored together, both with generation 2. The prefix loses its
  // outer slashes and the cursor its white space.
  ASSERT_TRUE(store_->save_remote_snapshot("2", "/Brindlequay/v3/heads/", " h1 ", 20));
  EXPECT_EQ(text(kSnapshot), "3|2|2|20");
  EXPECT_EQ(text("SELECT cursor || '|' || snapshot_generation FROM "
                 "cloud_sync_provider_delta_cursors WHERE prefix = 'Brindlequay/v3/heads'"),
            "h1|2");
  EXPECT_EQ(store_->load_provider_delta_cursor(kHeads).value(), "h1");
  // Moved forward within its generation it stays visible.
  ASSERT_TRUE(store_->update_provider_delta_cursor(kHeads, "h2", 21));
  EXPECT_EQ(store_->load_provider_delta_cursor(kHeads).value(), "h2");
  // The replacement removed this prefix's row, so the update creates a new one, which does not
  // join generation 2 and stays hidden. Only a cursor saved with a snapshot gets its generation.
  ASSERT_TRUE(store_->update_provider_delta_cursor(kGenerations, "g1", 22));
  EXPECT_EQ(store_->load_provider_delta_cursor(kGenerations).value(), std::nullopt);

  // A new snapshot without the heads cursor leaves it behind in its old generation.
  ASSERT_TRUE(store_->save_remote_snapshot("[]", kGenerations, "g2", 30));
  EXPECT_EQ(store_->load_provider_delta_cursor(kHeads).value(), std::nullopt);
  EXPECT_EQ(store_->load_provider_delta_cursor(kGenerations).value(), "g2");
  // The heads row is still there with generation 2 against the snapshot's 3: it is hidden, not
  // deleted.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_provider_delta_cursors WHERE prefix = "
                  "'Brindlequay/v3/heads'"),
            1);
  // A blank cursor removes the stored one for the prefix, while the snapshot is still saved and
  // moves to generation 4.
  ASSERT_TRUE(store_->save_remote_snapshot("[]", kGenerations, " ", 40));
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_provider_delta_cursors WHERE prefix = "
                  "'Brindlequay/v3/head-generations'"),
            0);
  EXPECT_EQ(text(kSnapshot), "3|[]|4|40");

  // An unfinished object, text after the end and a repeated key all count as invalid. Both ways of
  // storing check the text before writing, as the unchanged row below confirms.
  for (const char* not_json : {"", "{", "{\"a\":1}x", "{\"a\":1,\"a\":2}"}) {
    auto replaced = store_->replace_remote_snapshot(not_json, 50);
    ASSERT_FALSE(replaced) << not_json;
    EXPECT_EQ(replaced.error().display(), "validate v3 remote snapshot json");
    EXPECT_NE(replaced.error().cause, nullptr);
    EXPECT_FALSE(store_->save_remote_snapshot(not_json, kHeads, "h", 50));
  }
  EXPECT_EQ(text(kSnapshot), "3|[]|4|40");
  EXPECT_EQ(store_->load_remote_snapshot().value(), "[]");
  // A prefix with ".." is an error, unlike an unknown prefix, which gives an empty result.
  EXPECT_FALSE(store_->load_provider_delta_cursor("Brindlequay/../x"));

  // A snapshot of another schema is not this store's to load.
  exec("UPDATE cloud_sync_remote_snapshots SET schema_version = 2");
  EXPECT_EQ(store_->load_remote_snapshot().value(), std::nullopt);

  ASSERT_TRUE(store_->delete_remote_snapshot());
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_remote_snapshots"), 0);
  // Deleting the snapshot clears the account's cursors altogether, the pull cursor included, which
  // a replacement would have kept.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_provider_delta_cursors"), 0);
  ASSERT_TRUE(store_->replace_remote_snapshot("{}", 60));
  // With no row left to count from, the generation starts again at 1.
  EXPECT_EQ(text(kSnapshot), "3|{}|1|60");
}

// A stand-in for the snapshot reader: the text is the payload's digest, a
// space and the payload.
Result<std::string> read_digested(std::string_view text) {
  // The digest in hex has no space, so the first space is the separator even if the payload
  // contains more.
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return fail("no digest");
  const std::string_view payload = text.substr(space + 1);
  if (sha256_hex(payload) != text.substr(0, space)) return fail("digest mismatch");
  // Copied because the view points into the caller's decoded string, which ends with the reader.
  return std::string(payload);
}

// Wrapped in quotes because the store accepts only valid JSON. Nothing is escaped, so the payload
// must not contain quotes, backslashes or control characters.
std::string digested(std::string_view payload) {
  return "\"" + sha256_hex(payload) + " " + std::string(payload) + "\"";
}

// The loader hands the stored text to the reader and passes on what it returns. A refusal deletes
// nothing; dropping the snapshot is a separate step for the caller.
TEST_F(StateStoreTest, AStoredSnapshotWithOneByteChangedIsRefusedUntilItIsDropped) {
  // Undoes both layers in turn, first the JSON string, then the digest check, and passes on the
  // error of whichever fails.
  const std::function<Result<std::string>(std::string_view)> reader =
      [](std::string_view text) -> Result<std::string> {
    auto quoted = json::read_text<std::string>(text);
    if (!quoted) return fail(quoted.error());
    return read_digested(*quoted);
  };
  EXPECT_EQ(load_trusted_remote_snapshot(*store_, reader).value(), std::nullopt);

  ASSERT_TRUE(store_->save_remote_snapshot(digested("state"), "Brindlequay/v3/heads", "h1", 10));
  // With the heads cursor saved above this makes three cursors, one of them another account's.
  // Loading must leave all three.
  exec(
      "INSERT INTO cloud_sync_provider_delta_cursors(account_key, prefix, cursor, updated_at) "
      "VALUES('webdav:alice', 'pull/v1/notes', 'pull-cursor', 1), ('s3:bob', 'pull/v1/notes', "
      "'theirs', 1)");
  EXPECT_EQ(load_trusted_remote_snapshot(*store_, reader).value(), "state");
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_provider_delta_cursors"), 3);

  // The text remains valid JSON, so only the digest can reveal the change. "state" cannot match
  // inside the digest, since s and t are not hex digits.
  exec(
      "UPDATE cloud_sync_remote_snapshots SET payload_json = replace(payload_json, 'state', "
      "'statf')");
  // Refused with the reader's reason, and kept until the caller, having
  // queued what the device holds again, drops it with its cursors.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second attempt must fail just like the first, with the row still in place.
    const auto refused = load_trusted_remote_snapshot(*store_, reader);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, kRemoteViewUnreadable);
    ASSERT_NE(refused.error().cause, nullptr);
    EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_remote_snapshots"), 1);
  }
  ASSERT_TRUE(store_->delete_remote_snapshot());
  EXPECT_EQ(load_trusted_remote_snapshot(*store_, reader).value(), std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_sync_remote_snapshots"), 0);
  // Both of this account's cursors are gone; the other account's is untouched.
  EXPECT_EQ(text("SELECT group_concat(account_key) FROM cloud_sync_provider_delta_cursors"),
            "s3:bob");
}

// What another program reading data.db sees of the rows the store wrote.
std::string sqlite3_cli(const std::filesystem::path& database, const std::string& sql) {
  const std::string command =
      "sqlite3 -batch -noheader '" + database.string() + "' \"" + sql + "\" 2>&1";
  // Error output is merged into the result, so a shell error or a missing program shows up in the
  // failed comparison.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "<no sqlite3>";
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // Waits for the command to end and frees the stream.
  pclose(pipe);
  return out;
}

TEST_F(StateStoreTest, TheRowsReadTheSameFromTheSqliteShell) {
  auto c = commit("c1", "completed", 7, 8);
  c.transactions = {{{}, transaction_ref("t1", 1)}};
  c.stored_transaction_count = 1;
  ASSERT_TRUE(store_->complete_frozen_commit(c));
  ASSERT_TRUE(store_->record_gc_paths("w1", {"Brindlequay/v3/transactions/w1/1.json"}, 1000));
  ASSERT_TRUE(store_->add_publication_claim("w1", "pub", {"Brindlequay/v3/heads/w1.json"}, 9));
  ASSERT_TRUE(store_->save_remote_snapshot("{\"s\":1}", "Brindlequay/v3/heads", "cur", 11));
  ASSERT_TRUE(store_->record_checkpoint_debt("w1", CloudSyncScope::AskBook, "fp", 12));
  store_.reset();  // nothing held open: the shell reads what reached the file

  const std::filesystem::path db = database_path();
  EXPECT_EQ(sqlite3_cli(db,
                        "SELECT commit_id, account_key, writer_id, transaction_ids_json, "
                        "phase, last_error IS NULL, created_at, updated_at FROM "
                        "cloud_sync_remote_commits"),
            "c1|webdav:alice|w1|[\"t1\"]|completed|1|7|8\n");
  // An absent index is written as an explicit JSON null: json_type then returns the text "null",
  // whereas a missing member would give an SQL NULL and print as nothing.
  EXPECT_EQ(sqlite3_cli(db,
                        "SELECT json_extract(content_receipts_json, '$[0].transaction_id'), "
                        "json_extract(payload_json, '$.stored_transaction_count'), "
                        "json_type(payload_json, '$.inflight_transaction_index') FROM "
                        "cloud_sync_remote_commits"),
            "t1|1|null\n");
  // The scope appears in the kind as "ask_book". The checkpoint recorded at 12 is due at 12 with
  // deadline 86412; the paths recorded at 1000 follow at 4600 and 87400.
  EXPECT_EQ(sqlite3_cli(db,
                        "SELECT debt_kind, cursor_json, debt_units, target_at, deadline_at "
                        "FROM cloud_sync_maintenance_debt ORDER BY debt_kind"),
            "checkpoint:w1:ask_book|{\"fingerprint\":\"fp\"}|1|12|86412\n"
            "file_backed_v3_gc:w1|[\"Brindlequay/v3/transactions/w1/1.json\"]|1|4600|87400\n");
  // Selecting every column here and below also pins their number and order, which other readers of
  // the table may depend on.
  EXPECT_EQ(sqlite3_cli(db, "SELECT * FROM cloud_sync_publication_claims"),
            "webdav:alice|w1|pub|Brindlequay/v3/heads/w1.json|9|9\n");
  // The cursor has generation 1, the same as the snapshot in the next query, which is what makes
  // it visible.
  EXPECT_EQ(sqlite3_cli(db, "SELECT * FROM cloud_sync_provider_delta_cursors"),
            "webdav:alice|Brindlequay/v3/heads|cur|1|11\n");
  EXPECT_EQ(sqlite3_cli(db, "SELECT * FROM cloud_sync_remote_snapshots"),
            "webdav:alice|3|{\"s\":1}|1|11\n");
}

// Leaving out an optional member reads as absent, but leaving out the stored count must fail: a
// default of 0 would look as if nothing had been stored.
TEST(FrozenCommit, OptionalMembersMayBeMissingRequiredOnesMayNot) {
  auto full = commit("c1", "completed", 1, 2);
  full.stored_transaction_count = 3;
  full.inflight_transaction_index = 0;
  const std::string text = frozen_commit_to_json(full);
  // The text with one member and its value (a scalar or null) taken out.
  auto without = [&](std::string_view member) {
    std::string out = text;
    const size_t at = out.find("\"" + std::string(member) + "\":");
    // Erases from the opening quote of the name through the next comma. It therefore needs a
    // member that is not the last and whose value contains no comma.
    out.erase(at, out.find(',', at) - at + 1);
    return out;
  };
  const auto optional = frozen_commit_from_json(without("previous_head_metadata"));
  ASSERT_TRUE(optional) << optional.error().display();
  EXPECT_FALSE(optional->previous_head_metadata);
  // An index of 0 is a real value and must not be mistaken for an absent one.
  EXPECT_EQ(optional->inflight_transaction_index, 0u);
  const auto no_index = frozen_commit_from_json(without("inflight_transaction_index"));
  ASSERT_TRUE(no_index) << no_index.error().display();
  EXPECT_FALSE(no_index->inflight_transaction_index);
  EXPECT_EQ(no_index->stored_transaction_count, 3u);

  auto missing = frozen_commit_from_json(without("stored_transaction_count"));
  ASSERT_FALSE(missing);
  // Only the start is compared, because more text may follow the field's name.
  EXPECT_TRUE(missing.error().display().starts_with("missing field `stored_transaction_count`"))
      << missing.error().display();
  std::string negative = text;
  // 28 is the length of the old text: 24 letters and underscores, two quotes, a colon and the
  // digit.
  negative.replace(negative.find("\"stored_transaction_count\":3"), 28,
                   "\"stored_transaction_count\":-3");
  // The count is unsigned, so a negative number is refused rather than converted to a huge one.
  EXPECT_FALSE(frozen_commit_from_json(negative));
  // White space around the document is accepted, any other trailing character is not.
  EXPECT_TRUE(frozen_commit_from_json(" " + text + "\n"));
  EXPECT_FALSE(frozen_commit_from_json(text + "x"));
}

// Decoding and encoding again must return the very same bytes, so member order, number format and
// escapes are all fixed.
TEST(FrozenCommit, AHandWrittenPayloadEncodesByteForByte) {
  // Edge numbers, escapes, non-ASCII text and absent optionals.
  const std::string text =
      R"({"commit_id":"c\"1","writer_id":"w1","writer_epoch":"e\u00011",)"
      R"("source_records":[{"scope":"notes","entity_type":"note","entity_uuid":"n1",)"
      R"("book_uuid":null,"updated_at":-9223372036854775808,"deleted_at":9223372036854775807,)"
      "\"payload\":{\"title\":\"Caf\xC3\xA9 \\\\ \\n\"}}],"
      R"("transactions":[],"head":{"format":"brindlequay.writer_head.v3","schema_version":3,)"
      R"("writer_id":"w1","writer_epoch":"e1","generation":0,"parent_generation_sha256s":[],)"
      R"("updated_at":0,"last_commit_id":null,"next_sequence":1,"content_sha256":"","scopes":{}},)"
      R"("previous_head_metadata":null,"stored_transaction_count":18446744073709551615,)"
      R"("inflight_transaction_index":null,"phase":"generation_publishing","created_at":-1,)"
      R"("updated_at":9223372036854775807})";
  const auto commit = frozen_commit_from_json(text);
  ASSERT_TRUE(commit) << commit.error().display();
  // This value exceeds the signed 64-bit range and cannot be held exactly by a double, so it shows
  // that the count is read as an unsigned integer.
  EXPECT_EQ(commit->stored_transaction_count, std::numeric_limits<uint64_t>::max());
  // The literal is split because a hex escape takes every hex digit that follows: "\x011" would be
  // one character, not the control character and a 1.
  EXPECT_EQ(commit->writer_epoch,
            "e\x01"
            "1");
  EXPECT_EQ(frozen_commit_to_json(*commit), text);
}

}  // namespace
}  // namespace bq::sync::engine
