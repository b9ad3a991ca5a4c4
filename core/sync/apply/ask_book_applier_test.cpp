/*
 * Runs apply_ask_book_records against a test database and checks both the summary it returns and
 * the rows it leaves behind. A test writes the local side with SQL, builds remote records with
 * thread() and message(), and passes them through the fixture's apply(). Threads, messages,
 * conflicts, received versions and parked records stay in the database between calls of one test.
 * The table-driven tests therefore clear what an earlier case left, while the tests of repeated
 * pulls depend on it.
 */
#include "core/sync/apply/ask_book_applier.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json/record.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/received_versions.h"

namespace bq::sync::apply {
namespace {

using domain::CloudAskBookMessageEntry;
using domain::CloudAskBookThreadEntry;

// The title, context and creation time match the row local_thread() writes, so a case differs from
// the local thread only in what it passes, and in the device.
CloudAskBookThreadEntry thread(std::string uuid, std::optional<std::string> book,
                               std::string summary, int64_t updated_at,
                               std::optional<int64_t> deleted_at = std::nullopt) {
  CloudAskBookThreadEntry t;
  t.uuid = std::move(uuid);
  t.title = "Title";
  t.summary = std::move(summary);
  t.related_book_uuid = std::move(book);
  t.context_json = "{}";
  t.created_at = 10;
  t.updated_at = updated_at;
  t.deleted_at = deleted_at;
  t.device_id = "device-b";
  return t;
}

// The content is the same for any message built here, so a test that needs two versions of one
// second changes the local row instead.
CloudAskBookMessageEntry message(std::string uuid, std::string thread_uuid,
                                 std::optional<std::string> book, int64_t updated_at,
                                 std::optional<int64_t> deleted_at = std::nullopt) {
  CloudAskBookMessageEntry m;
  m.message_uuid = std::move(uuid);
  m.thread_uuid = std::move(thread_uuid);
  m.related_book_uuid = std::move(book);
  m.role = "user";
  m.content = "Why?";
  m.payload_json = "{}";
  m.created_at = 10;
  m.updated_at = updated_at;
  m.deleted_at = deleted_at;
  m.device_id = "device-b";
  return m;
}

class AskBookApplierTest : public local_state::test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    // The one book present from the start. Records naming b1 pass the book test, while b9 is never
    // inserted and serves as the missing book.
    exec("INSERT INTO books(uuid, title) VALUES ('b1', 'One')");
  }
  // The local thread as this device last wrote it, already synced.
  void local_thread(std::string_view summary, int64_t updated_at,
                    std::optional<int64_t> deleted_at = std::nullopt) {
    // Writes the row alone and no received version. A test in which the local version must count
    // as the one on the account has to record that itself.
    auto stmt = conn_.prepare(
        "INSERT INTO ask_book_threads(uuid, title, summary, related_book_uuid, context_json, "
        "created_at, updated_at, deleted_at, sync_status) VALUES ('t1', 'Title', ?1, 'b1', "
        "'{}', 10, ?2, ?3, 'synced')");
    // A failed ASSERT leaves only this helper, not the test that called it, which then runs on
    // without the row.
    ASSERT_TRUE(stmt);
    stmt->bind_all(summary, updated_at, deleted_at);
    ASSERT_TRUE(stmt->run());
  }
  // The value of now becomes the created or updated time of a conflict, so tests that pull several
  // times pass rising values to tell the pulls apart.
  AskBookPullSummary apply(std::vector<CloudAskBookThreadEntry> threads,
                           std::vector<CloudAskBookMessageEntry> messages = {},
                           int64_t now = 1000) {
    auto summary = apply_ask_book_records(conn_, threads, messages, now);
    // The streamed part is evaluated only when the check fails, so error() is not asked of a
    // successful result.
    EXPECT_TRUE(summary) << summary.error().chain();
    return summary ? *summary : AskBookPullSummary{};
  }
  std::string thread_row() {
    // Joining with NULL gives NULL in SQL, so a live thread's empty deleted_at is turned into '-';
    // without that the whole row would read as missing. A missing row gives "".
    return text(
               "SELECT summary || '|' || updated_at || '|' || ifnull(deleted_at, '-') || '|' || "
               "sync_status FROM ask_book_threads WHERE uuid = 't1'")
        .value_or("");
  }
  int64_t open_conflicts() {
    return integer("SELECT COUNT(*) FROM cloud_sync_conflicts WHERE status = 'open'");
  }
};

TEST_F(AskBookApplierTest, TheConflictRuleDecidesByChangeTimeAndKeepsTheSameSecondLoser) {
  configure_sync_provider();
  struct Case {
    const char* name;
    int64_t local_updated;
    std::optional<int64_t> local_deleted;
    int64_t remote_updated;
    std::optional<int64_t> remote_deleted;
    const char* remote_summary;
    const char* expected_row;
    int64_t applied, local_newer, conflicts;
  };
  // The change time is the later of the update and the deletion: a local row updated at 90 and
  // deleted at 100 ties with a remote one updated at 100. On a tie a deletion beats a live version
  // without a conflict. Two live versions that differ open one and keep the greater text, so
  // "remote" beats "local" and "local" beats "kept". A local row that wins turns pending, and a
  // remote one that wins is stored as synced.
  const Case cases[] = {
      {"remote newer overwrites", 100, {}, 200, {}, "remote", "remote|200|-|synced", 1, 0, 0},
      {"remote older keeps the local row",
       100,
       {},
       50,
       {},
       "remote",
       "local|100|-|pending",
       0,
       1,
       0},
      {"same second, other content: the greater stays, here the remote",
       100,
       {},
       100,
       {},
       "remote",
       "remote|100|-|synced",
       1,
       0,
       1},
      {"same second, other content: the greater stays, here the local",
       100,
       {},
       100,
       {},
       "kept",
       "local|100|-|pending",
       0,
       1,
       1},
      {"same second, local deleted", 90, 100, 100, {}, "remote", "local|90|100|pending", 0, 1, 0},
      {"same second, remote deleted", 100, {}, 90, 100, "remote", "remote|90|100|synced", 1, 0, 0},
      {"only the device differs", 100, {}, 100, {}, "local", "local|100|-|synced", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Received versions must go too: one left by an earlier case could make the local version
    // count as the account's, and a tie would then go to the record and not to the greater text.
    exec(
        "DELETE FROM ask_book_threads; DELETE FROM cloud_sync_conflicts; "
        "DELETE FROM cloud_sync_intents; DELETE FROM cloud_sync_received_versions");
    // The row says synced but no received version exists, and that status alone does not hand a
    // tie to the record: against "kept" the local text still stays.
    local_thread("local", c.local_updated, c.local_deleted);
    const AskBookPullSummary summary =
        apply({thread("t1", "b1", c.remote_summary, c.remote_updated, c.remote_deleted)});
    EXPECT_EQ(thread_row(), c.expected_row);
    EXPECT_EQ(summary.applied_threads, c.applied);
    EXPECT_EQ(summary.skipped_local_newer, c.local_newer);
    EXPECT_EQ(summary.conflicts, c.conflicts);
    // The table was emptied for this case, so the open rows must equal the conflicts this one pull
    // reported.
    EXPECT_EQ(open_conflicts(), c.conflicts);
    // The applier only returns the keys of the local rows that won; scheduling their upload is
    // this separate call, which leaves no intent when the list is empty.
    ASSERT_TRUE(local_state::record_remote_republish_intent(conn_, "ask_book",
                                                            summary.local_newer_keys, 1000));
    if (c.local_newer > 0) {
      EXPECT_EQ(summary.local_newer_keys, std::vector<std::string>{"ask_book_thread:t1"});
      EXPECT_EQ(text("SELECT reason || ' ' || scopes_json || ' ' || entity_keys_json FROM "
                     "cloud_sync_intents"),
                R"(remote_republish ["ask_book"] ["ask_book_thread:t1"])");
    } else {
      EXPECT_TRUE(summary.local_newer_keys.empty());
      EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents"), 0);
    }
  }
}

// As every record: a version this device made is told from one it received,
// and of two versions of one second the record, as the log kept it, stays
// wherever the local version is the one last known on the account.
TEST_F(AskBookApplierTest, ThreadsAndMessagesOrderByTheVersionOnTheAccount) {
  configure_sync_provider();
  struct Case {
    const char* name;
    const char* local_status;
    std::optional<int64_t> received;
    int64_t remote_updated;
    // The version the remote change was made on. With the local version at 100, a base of 100
    // means the other device had seen it, and a base of 50 means it had not. The newer record is
    // taken either way, but the second leaves a conflict.
    std::optional<int64_t> remote_base;
    const char* expected_row;
    const char* conflict;  // the open conflict's policy, or ""
  };
  // The local summary "mine" is greater than the record's "another".
  const Case cases[] = {
      {"one second, the local version on the account: the log's stays",
       "synced",
       100,
       100,
       {},
       "another|100|-|synced",
       "same_timestamp_content_mismatch"},
      {"one second, the local version not sent: the greater stays",
       "pending",
       90,
       100,
       {},
       "mine|100|-|pending",
       "same_timestamp_content_mismatch"},
      {"newer, made on the local version", "synced", 100, 200, 100, "another|200|-|synced", ""},
      {"newer, made without the local version", "synced", 100, 200, 50, "another|200|-|synced",
       "concurrent_change"},
      {"newer than the version the unsent change was made on",
       "pending",
       90,
       200,
       {},
       "another|200|-|synced",
       "concurrent_change"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(
        "DELETE FROM ask_book_messages; DELETE FROM ask_book_threads; "
        "DELETE FROM cloud_sync_conflicts; DELETE FROM cloud_sync_received_versions");
    local_thread("mine", 100);
    // local_thread() writes synced, so the status of the case is set afterwards; t1 is the only
    // thread in the table.
    exec(fmt::format("UPDATE ask_book_threads SET sync_status = '{}'", c.local_status));
    if (c.received) {
      ASSERT_TRUE(
          local_state::record_received_version(conn_, "ask_book_thread", "t1", *c.received));
    }
    CloudAskBookThreadEntry remote = thread("t1", "b1", "another", c.remote_updated);
    remote.base_change_time = c.remote_base;
    apply({remote});
    EXPECT_EQ(thread_row(), c.expected_row);
    // group_concat over no rows gives NULL, which becomes "" to match a case without a conflict. A
    // second open conflict would show as a longer list and fail the comparison.
    EXPECT_EQ(text("SELECT COALESCE(group_concat(policy), '') FROM cloud_sync_conflicts WHERE "
                   "status = 'open'"),
              c.conflict);
    // Taking a record also moves the received version to its time, so that the next pull can
    // recognise the local row as the account's version.
    if (std::string_view(c.expected_row).starts_with("another")) {
      EXPECT_EQ(*local_state::received_version(conn_, "ask_book_thread", "t1"), c.remote_updated);
    }
  }

  // A message keeps the version it received in the same way: its next
  // record of that second is the log's choice.
  apply({}, {message("m1", "t1", "b1", 300)});
  // The message is applied and not parked because the last case of the loop left t1 in place.
  EXPECT_EQ(*local_state::received_version(conn_, "ask_book_message", "m1"), 300);
  // The edit leaves updated_at at 300, so both sides stay in one second. "Zzz" is greater than
  // "Why?" and would win by text; the record wins below only because the received version is also
  // 300.
  exec("UPDATE ask_book_messages SET content = 'Zzz' WHERE message_uuid = 'm1'");
  apply({}, {message("m1", "t1", "b1", 300)});
  EXPECT_EQ(text("SELECT content || '|' || sync_status FROM ask_book_messages"), "Why?|synced");
}

TEST_F(AskBookApplierTest, ASameSecondDifferenceKeepsEachVersionAcrossPulls) {
  // No received version is recorded here, so the first pull is decided by text: "remote" is
  // greater than "local", is taken, and opens the conflict.
  local_thread("local", 100);
  apply({thread("t1", "b1", "remote", 100)}, {}, 1000);
  const std::string uuid = *text("SELECT uuid FROM cloud_sync_conflicts");
  // The same pair met again (the thread put back, the record pulled once
  // more) refreshes its conflict.
  exec("UPDATE ask_book_threads SET summary = 'local'");
  apply({thread("t1", "b1", "remote", 100)}, {}, 1500);
  // The same uuid and a creation time of 1000 with an update time of 1500 show that the second
  // pull renewed the first conflict and added none.
  EXPECT_EQ(*text("SELECT uuid || ' ' || policy || ' ' || status || ' ' || created_at || ' ' || "
                  "updated_at || ' ' || json_extract(remote_snapshot_json, '$.summary') || ' ' "
                  "|| book_uuid FROM cloud_sync_conflicts"),
            uuid + " same_timestamp_content_mismatch open 1000 1500 remote b1");

  // Another version of the same second is kept beside it: the thread now
  // holds "remote", which loses to "remote again".
  apply({thread("t1", "b1", "remote again", 100)}, {}, 2000);
  // The refresh at 1500 left the first conflict's creation time at 1000, so ordering by it puts
  // that one before the conflict of 2000.
  EXPECT_EQ(*text("SELECT group_concat(json_extract(local_snapshot_json, '$.summary') || '>' || "
                  "json_extract(remote_snapshot_json, '$.summary'), ' ') FROM (SELECT * FROM "
                  "cloud_sync_conflicts WHERE status = 'open' ORDER BY created_at)"),
            "local>remote remote>remote again");

  // Once both sides agree, the pull settles the conflicts whose own
  // snapshots agree; these still record the old differences.
  apply({thread("t1", "b1", "remote again", 100)}, {}, 3000);
  // The last pull brings what the thread already holds, so it opens no third conflict either.
  EXPECT_EQ(open_conflicts(), 2);
}

TEST_F(AskBookApplierTest, ThreadsOfMissingBooksAreParkedAndTheirBookListedOnce) {
  local_thread("local", 100);
  exec("UPDATE ask_book_threads SET related_book_uuid = 'b9'");
  const AskBookPullSummary summary = apply({
      thread("t1", "b9", "remote", 200),
      thread("t2", "b9", "remote", 200),
      thread("t3", std::nullopt, "no book", 200),
      thread("t4", "b9", "tombstone", 200, 200),
  });
  // Only t1 and t2 count. The tombstone t4 has no local row to delete, so it is neither parked nor
  // applied, and its book adds nothing to the count.
  EXPECT_EQ(summary.skipped_missing_books, 2);
  EXPECT_EQ(summary.missing_book_uuids, std::vector<std::string>{"b9"});
  EXPECT_EQ(summary.applied_threads, 1) << "only the thread without a book";
  EXPECT_EQ(thread_row(), "local|100|-|synced") << "a parked thread leaves the local row alone";
  // A thread waits for its book alone, so no parent is stored with it, unlike a parked message,
  // which names its thread.
  EXPECT_EQ(*text("SELECT group_concat(entity_uuid || ':' || book_uuid || ':' || "
                  "ifnull(parent_entity_type, '-'), ' ') FROM (SELECT * FROM "
                  "cloud_sync_deferred_remote_records ORDER BY entity_uuid)"),
            "t1:b9:- t2:b9:-");
  EXPECT_EQ(summary.changed_threads.size(), 1u);
}

TEST_F(AskBookApplierTest, MessagesWaitForTheirThreadAndCountWhatTheyWaitFor) {
  // The row m-old belongs to tx, which has no thread row, so its tombstone can show that a
  // deletion does not wait for the thread.
  exec(
      "INSERT INTO ask_book_threads(uuid, related_book_uuid, context_json, created_at, "
      "updated_at) VALUES ('t1', 'b1', '{}', 1, 1);"
      "INSERT INTO ask_book_messages(message_uuid, thread_uuid, role, content, created_at, "
      "updated_at) VALUES ('m-old', 'tx', 'user', '', 1, 1)");
  const AskBookPullSummary summary =
      apply({}, {
                    message("m1", "t1", "b9", 20),          // thread here: applied, book not tested
                    message("m2", "tx", std::nullopt, 20),  // no thread, no book
                    message("m3", "tx", "b1", 20),          // no thread, book here
                    message("m4", "tx", "b9", 20),          // no thread, book missing
                    message("m-old", "tx", std::nullopt, 30, 30),   // tombstone of a stray row
                    message("m-none", "tx", std::nullopt, 30, 30),  // tombstone of nothing
                });
  // The two applied are m1 and the tombstone m-old. A parked message is counted once, by what it
  // lacks: m2 and m3 under threads, m4 under books because b9 is missing as well. The tombstone
  // m-none finds no row and is counted nowhere.
  EXPECT_EQ(summary.applied_messages, 2);
  EXPECT_EQ(summary.skipped_missing_threads, 2);
  EXPECT_EQ(summary.skipped_missing_books, 1);
  EXPECT_EQ(summary.missing_book_uuids, std::vector<std::string>{"b9"});
  EXPECT_EQ(*text("SELECT group_concat(entity_uuid || ':' || parent_entity_type || ':' || "
                  "parent_entity_uuid, ' ') FROM (SELECT * FROM "
                  "cloud_sync_deferred_remote_records ORDER BY entity_uuid)"),
            "m2:ask_book_thread:tx m3:ask_book_thread:tx m4:ask_book_thread:tx");
  EXPECT_EQ(*text("SELECT deleted_at || ' ' || sync_status FROM ask_book_messages WHERE "
                  "message_uuid = 'm-old'"),
            "30 synced");
  ASSERT_EQ(summary.changed_threads.size(), 2u);
  EXPECT_EQ(summary.changed_threads[0].entity_uuid, "t1");
  // The owner is the book of the local thread, b1, and not b9, which the message itself names.
  EXPECT_EQ(summary.changed_threads[0].owner_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_EQ(summary.changed_threads[1].entity_uuid, "tx");
}

TEST_F(AskBookApplierTest, LocalOnlyThreadsAndTheirMessagesAreSkipped) {
  // The book bx is present in books, so what is skipped below is skipped for being local-only and
  // not for a missing book.
  exec(
      "INSERT INTO books(uuid, title) VALUES ('bx', 'Kept');"
      "INSERT INTO local_only_books(book_uuid) VALUES ('bx');"
      "INSERT INTO ask_book_threads(uuid, related_book_uuid, context_json, created_at, "
      "updated_at) VALUES ('tk', 'bx', '{}', 1, 1)");
  // The local-only book is reached in four ways: tnew names it, tk names no book but its local row
  // has it, mk belongs to tk, and mb names it while its thread t9 is not here.
  const AskBookPullSummary summary =
      apply({thread("tnew", "bx", "remote", 5), thread("tk", std::nullopt, "remote", 5)},
            {message("mk", "tk", std::nullopt, 5), message("mb", "t9", "bx", 5)});
  // Equality with an untouched summary shows that these skips raise no counter, not even those for
  // missing books or threads.
  EXPECT_EQ(json::write(summary), json::write(AskBookPullSummary{}));
  EXPECT_TRUE(summary.local_newer_keys.empty());
  EXPECT_EQ(integer("SELECT COUNT(*) FROM ask_book_messages"), 0);
  // Without the local-only rule mb would be parked here, since its thread is absent.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records"), 0);
  EXPECT_EQ(*text("SELECT summary FROM ask_book_threads WHERE uuid = 'tk'"), "");
}

}  // namespace
}  // namespace bq::sync::apply
