// The pass over the library host and a storage provider held in memory:
// two data directories share one remote log and reach each other's notes
// and settings through normal runs, and the pass's own rules (join, lease,
// disabled sync, failure texts) are checked on one of them.
#include "core/services/cloud_sync/scan/sync_pass.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/domain/library_errors.h"
#include "core/services/cloud_sync/activity/activity_log.h"
#include "core/services/cloud_sync/host/library_sync_host.h"
#include "core/services/cloud_sync/intents/local_preflight.h"
#include "core/services/cloud_sync/scan/scope_push.h"
#include "core/services/cloud_sync/scan/sync_pass_test_support.h"
#include "core/sync/engine/entry_records.h"
#include "core/sync/local_state/due_intents/sync_overview.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/local_state/settlement/run_result_store.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/objects/object_store.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/failure_classes.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/memory_provider.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/error_codes.h"
#include "core/utils/error_record.h"

namespace bq::cloud_sync {
namespace {

namespace fs = std::filesystem;
using sync::local_state::RunLeaseAcquisition;

using testing::Device;
using testing::kAccount;

// Fixture for the tests that need real runs. `a_` and `b_` are devices with their own databases,
// and `provider_` is the one storage between them, so a row can pass from one to the other only
// through a run of the writer followed by a run of the reader. The order of the `run()` calls is
// therefore part of what a test checks.
class SyncPassTest : public testing::TwoDevicesInMemory {
 protected:
  // An upsert by uuid. The first call inserts the note. A later call with the same uuid replaces
  // only the content and the edit time and puts the row back to 'pending', which is what makes the
  // next run push the edit. Uuid and content are formatted between single quotes in the SQL text,
  // so callers pass text without quotes.
  static void write_note(Device& d, std::string_view uuid, std::string_view content,
                         int64_t updated_at) {
    d.exec(
        fmt::format("INSERT INTO notes (uuid, title, content, related_book_uuid, created_at, "
                    "updated_at) VALUES ('{0}', 'Note {0}', '{1}', 'bk-1', 10, {2}) "
                    "ON CONFLICT(uuid) DO UPDATE SET content = excluded.content, "
                    "updated_at = excluded.updated_at, sync_status = 'pending'",
                    uuid, content, updated_at));
  }
};

TEST_F(SyncPassTest, NotesWrittenOnOneDeviceArriveOnTheOtherInOneRunEach) {
  // The notes get the edit times 100, 101 and 102, so no two of them tie.
  for (int i = 0; i < 3; ++i)
    write_note(*a_, fmt::format("n{}", i), fmt::format("text {}", i), 100 + i);

  auto pushed = a_->run();
  // An ASSERT, because the lines below dereference the result; the chain of causes is printed when
  // there is none.
  ASSERT_TRUE(pushed) << pushed.error().chain();
  EXPECT_EQ(pushed->completion, "completed") << pushed->user_message_en.value_or("");
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM notes WHERE sync_status = 'synced'"), 3);
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM cloud_sync_run_leases"), 0) << "lease given back";
  // The returned report names its own run in `upload.run_id`. Finding one row under that id shows
  // that the stored result belongs to this run and was written once.
  EXPECT_EQ(a_->count(fmt::format("SELECT COUNT(*) FROM cloud_sync_run_results WHERE run_id = "
                                  "'{}'",
                                  pushed->upload.run_id)),
            1);

  auto pulled = b_->run();
  ASSERT_TRUE(pulled) << pulled.error().chain();
  EXPECT_EQ(pulled->completion, "completed");
  // The inner query sorts by uuid before the texts are joined, so the expected string does not
  // depend on the order in which the pull wrote the rows.
  EXPECT_EQ(b_->text("SELECT group_concat(uuid || '=' || content, ',') FROM (SELECT * FROM notes "
                     "ORDER BY uuid)"),
            "n0=text 0,n1=text 1,n2=text 2");
  // The size is asserted and not just expected, because the next line indexes the list.
  ASSERT_EQ(pulled->content_changes.notes.size(), 3u);
  EXPECT_EQ(pulled->content_changes.notes[0].entity_uuid, "n0");
}

// Both devices first reach the same state, then diverge: b edits n1 at time 200 while a deletes n2
// at time 150. The three closing runs carry each change across, and both devices have to agree at
// the end.
TEST_F(SyncPassTest, TheLaterEditWinsOnBothDevicesAndADeletionReachesTheOther) {
  write_note(*a_, "n1", "from a", 100);
  write_note(*a_, "n2", "doomed", 100);
  ASSERT_TRUE(a_->run());
  ASSERT_TRUE(b_->run());
  write_note(*b_, "n1", "from b", 200);
  // A deletion is an update that leaves the row in place with `deleted_at` set and the status
  // pending. Removing the row would leave nothing for the push to carry to the other device.
  a_->exec(
      "UPDATE notes SET deleted_at = 150, updated_at = 150, sync_status = 'pending' "
      "WHERE uuid = 'n2'");
  // The first of these runs publishes a's deletion, the second lets b pull it and publish its edit
  // of n1, and the third brings that edit back to a. Without the third run a would still hold
  // "from a".
  ASSERT_TRUE(a_->run());
  ASSERT_TRUE(b_->run());
  ASSERT_TRUE(a_->run());
  for (Device* d : {a_.get(), b_.get()}) {
    EXPECT_EQ(d->text("SELECT content FROM notes WHERE uuid = 'n1'"), "from b");
    // Only live rows are counted, so the check holds whether a device keeps the deleted note as a
    // marked row or drops it.
    EXPECT_EQ(d->count("SELECT COUNT(*) FROM notes WHERE uuid = 'n2' AND deleted_at IS NULL"), 0);
  }
}

TEST_F(SyncPassTest, ARunPushesAtMostFiftyNotesAndTheNextRunTheRest) {
  // 51 notes, one above the limit of a run. The two-digit names make uuid order and edit-time
  // order the same, so n50 (time 150) is last by both and is the note expected to be left over.
  for (int i = 0; i < 51; ++i) write_note(*a_, fmt::format("n{:02}", i), "x", 100 + i);
  ASSERT_TRUE(a_->run());
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM notes WHERE sync_status = 'synced'"), 50);
  EXPECT_EQ(a_->text("SELECT uuid FROM notes WHERE sync_status != 'synced'"), "n50");
  // No new write happens in between: the note left pending is enough for the next run to pick it
  // up, and 50 becomes 51.
  ASSERT_TRUE(a_->run());
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM notes WHERE sync_status = 'synced'"), 51);
}

TEST_F(SyncPassTest, ARunWithNothingToDoCommitsNothingNew) {
  write_note(*a_, "n1", "once", 100);
  ASSERT_TRUE(a_->run());
  // The first run's catalog step queues the library's book for its catalog
  // record, which the next run commits.
  ASSERT_TRUE(a_->run());
  // The paths are taken after the second run, when the queued catalog record has been committed
  // too. A snapshot after the first run would differ from the later one for that reason alone.
  const auto objects = provider_->object_paths();
  auto again = a_->run();
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(again->completion, "completed");
  // Comparing the lists of paths shows that no object was added or removed. It would not show an
  // object rewritten under the same path.
  EXPECT_EQ(provider_->object_paths(), objects);
}

TEST_F(SyncPassTest, APushShowsItsGroupsInTheLiveListOnlyWhileItsCommitRuns) {
  write_note(*a_, "n1", "x", 100);
  // Events from the set-up are dropped, so that the count below covers this run alone.
  a_->events.clear();
  ASSERT_TRUE(a_->run(std::nullopt));
  // Checked after the run: the live list holds work in progress, so a group still listed here
  // would be shown as running for good.
  EXPECT_TRUE(a_->activity.items().empty());
  int changed = 0;
  for (const auto& e : a_->events) {
    // Events are matched as serialized text, so the pattern depends on the exact spelling of the
    // JSON, with no space after the colon.
    if (e.find("\"kind\":\"cloud_sync_activity\"") != std::string::npos) ++changed;
  }
  EXPECT_EQ(changed, 2) << "one notice when the note group appears, one when it leaves";
}

TEST_F(SyncPassTest, OnlyARunThatAsksForTheBookFileScanAnnouncesIt) {
  // Reduces the device's events to the statuses of the scan notices, in the order they were sent.
  // A notice with neither known status becomes "other", so an unexpected one breaks the comparison
  // instead of passing unseen.
  const auto scan_events = [](const Device& d) {
    std::vector<std::string> statuses;
    for (const auto& e : d.events) {
      if (e.find("\"kind\":\"cloud_sync_scan\"") == std::string::npos) continue;
      statuses.push_back(e.find("\"status\":\"Processing\"") != std::string::npos ? "Processing"
                                                                                  : "other");
      // Checked after "Processing" and overriding it, so a text that holds both markers counts as
      // "Success".
      if (e.find("\"status\":\"Success\"") != std::string::npos) statuses.back() = "Success";
    }
    return statuses;
  };
  // The third argument asks for the book file scan; the reason is the same in both runs, so only
  // the flag can explain the difference.
  ASSERT_TRUE(a_->run("manual", {}, false));
  EXPECT_TRUE(scan_events(*a_).empty());
  ASSERT_TRUE(a_->run("manual", {}, true));
  // The events are not cleared between the runs. The exact list still holds because the first run
  // was just shown to have sent none.
  EXPECT_EQ(scan_events(*a_), (std::vector<std::string>{"Processing", "Success"}));
}

TEST_F(SyncPassTest, PullPhasesLogOnlyForDetailedReasonsButAlwaysAnnounceTheirProgress) {
  // Counts the events of one kind by their serialized text, over everything the device has sent so
  // far.
  const auto kinds = [](const Device& d, std::string_view kind) {
    int n = 0;
    for (const auto& e : d.events) {
      if (e.find(fmt::format("\"kind\":\"{}\"", kind)) != std::string::npos) ++n;
    }
    return n;
  };
  // A run without a reason writes no pull rows to the log, yet still sends two events for the
  // structured pull and two for the note pull. These counts are taken before the second run, which
  // would add its own.
  ASSERT_TRUE(a_->run(std::nullopt));
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM cloud_sync_logs WHERE stage LIKE '%pull%'"), 0);
  EXPECT_EQ(kinds(*a_, "cloud_structured_sync"), 2);
  EXPECT_EQ(kinds(*a_, "cloud_note_sync"), 2);

  ASSERT_TRUE(a_->run("manual"));
  // Sorted by time and then by rowid, because a start row and its done row can fall on the same
  // time; rowid then keeps the order of writing.
  EXPECT_EQ(a_->text("SELECT group_concat(stage, ',') FROM (SELECT stage FROM cloud_sync_logs "
                     "WHERE stage LIKE '%pull%' ORDER BY created_at, rowid)"),
            "structured_pull_start,structured_pull_done,note_pull_start,note_pull_done,"
            "ask_book_pull_start,ask_book_pull_done");
  // Six rows with three distinct ids: each of the three pulls has its own id, which its two rows
  // share.
  EXPECT_EQ(a_->count("SELECT COUNT(DISTINCT run_id) FROM cloud_sync_logs WHERE stage LIKE "
                      "'%pull%'"),
            3)
      << "the start and done rows of one pull share a run id";
}

// A switched-off sync is not an error: the caller gets "completed" even though the note is
// waiting. The absent result row and the note that is still unsynced show that no pass was really
// run.
TEST_F(SyncPassTest, ADisabledSyncAnswersAtOnceWithoutTakingTheLease) {
  a_->exec("UPDATE settings SET value = '0' WHERE key = 'cloud.sync.enabled'");
  write_note(*a_, "n1", "x", 100);
  auto result = a_->run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->completion, "completed");
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM cloud_sync_run_results"), 0);
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM notes WHERE sync_status = 'synced'"), 0);
}

TEST_F(SyncPassTest, ABlankAccountKeyIsRefusedBeforeAnyLeaseStep) {
  // The inputs are built by hand to put two spaces in place of the account key. That string is not
  // empty, so the refusal has to come from a check that also treats whitespace as blank.
  CloudSyncPassInputs in{*a_->host,   *a_->engine, *a_->objects, "reader",
                         ScanClaim{}, "  ",        std::nullopt, std::nullopt};
  auto result = run_cloud_sync_pass(in);
  ASSERT_FALSE(result);
  // This refusal comes back as an error, not as a partial result, and the lease table below is
  // still empty.
  EXPECT_EQ(result.error().display(), "cloud sync account key is required");
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM cloud_sync_run_leases"), 0);
}

// Covers both answers a pass can give while another run holds the account: "joined" with the
// holder's id while the holder has stored nothing, and the holder's own result once there is one.
TEST_F(SyncPassTest, ASecondPassJoinsTheHolderAndReadsItsResultOnceStored) {
  auto held = a_->host->acquire_run_lease(kAccount, "holder", a_->host->now_unix_seconds());
  // Two checks in one: the call itself must succeed, and it must report that the lease was
  // obtained. A call can succeed and still find the lease taken.
  ASSERT_TRUE(held && held->acquired());
  // An intent already claimed by this pass: it is running and carries the run id 'mine'. This is
  // the state a joining pass has to undo, since it will not do the work itself.
  a_->exec(
      "INSERT INTO cloud_sync_intents (id, account_key, earliest_at, coalesce_key, reason, "
      "status, run_id, created_at, updated_at) VALUES ('i1', 'webdav:reader', 1, 'manual', "
      "'manual', 'running', 'mine', 1, 1)");

  // The run id has spaces around it while the intent row says 'mine'. The intent is still expected
  // to be given back below.
  CloudSyncPassInputs in{*a_->host,
                         *a_->engine,
                         *a_->objects,
                         "reader",
                         ScanClaim{{"i1"}, "manual", false},
                         std::string(kAccount),
                         " mine ",
                         std::nullopt};
  auto joined = run_cloud_sync_pass(in);
  ASSERT_TRUE(joined) << joined.error().chain();
  // Joining is a successful answer, not a failure: the caller learns which run to wait for from
  // `joined_run_id`.
  EXPECT_EQ(joined->completion, "joined");
  EXPECT_EQ(joined->joined_run_id, "holder");
  // The claimed intent is pending again with no run id, so a later run can claim it. IFNULL is
  // needed because joining a text with NULL gives NULL in SQLite, which would hide the status as
  // well.
  EXPECT_EQ(a_->text("SELECT status || '|' || IFNULL(run_id, '-') FROM cloud_sync_intents"),
            "pending|-");

  // Plays the holder's part by storing a result under its run id. "partial" is chosen because this
  // pass could not have produced it by joining, so seeing it proves that the stored record was
  // read.
  CloudSyncRunResult holder = sync::records::default_cloud_sync_run_result();
  holder.completion = "partial";
  holder.upload.run_id = "holder";
  ASSERT_TRUE(a_->host->store_run_result(kAccount, "holder",
                                         sync::records::encode_cloud_sync_run_result(holder), 5));
  // The same inputs as before; only the stored result has changed, and it alone turns "joined"
  // into the holder's "partial".
  auto again = run_cloud_sync_pass(in);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->completion, "partial");
  EXPECT_EQ(again->upload.run_id, "holder");
  // A generation still at 1 shows that the second pass neither took the lease over nor renewed it
  // as its own, although the holder already has a result.
  EXPECT_EQ(a_->count("SELECT generation FROM cloud_sync_run_leases WHERE run_id = 'holder'"), 1)
      << "the holder's lease is left alone";
}

// Losing the lease at the very end does not make the pass return an error. It returns a partial
// result, and the run still leaves its one row in the result table.
TEST_F(SyncPassTest, ALeaseLostAtTheFinalHeartbeatTurnsTheRunPartialAndIsStillRecorded) {
  write_note(*a_, "n1", "x", 100);
  a_->host->lose_lease_at_final_heartbeat = true;
  // The scan checks the lease through the heartbeat thread's flag, so the
  // only heartbeat the host sees is the pass's last one.
  a_->host->heartbeats_to_pass = 0;
  auto result = a_->run();
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->completion, "partial");
  EXPECT_EQ(result->user_error_code, "sync_deferred");
  // The report is one made for the failure: one failed item and no content changes, in place of
  // what the scan had gathered.
  EXPECT_EQ(result->upload.failed, 1);
  EXPECT_TRUE(result->content_changes.notes.empty()) << "the scan's result is dropped";
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM cloud_sync_run_results"), 1);
}

TEST_F(SyncPassTest, ACancelledRunStopsAtThePhaseBoundaryAndPushesNothing) {
  write_note(*a_, "n1", "x", 100);
  // Makes the host ask for a stop. The run still returns a result, marked partial, and the note
  // stays unsynced so that a later run can push it.
  a_->host->stop_early = true;
  auto result = a_->run();
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(result->completion, "partial");
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM notes WHERE sync_status = 'synced'"), 0);
  // The early way out has to give the lease back as well; otherwise the next run would find the
  // account taken.
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM cloud_sync_run_leases"), 0);
}

TEST_F(SyncPassTest, ASizeRejectionLeavesThatEntityBlockedWithItsText) {
  // The highlight is put in as 'running', the state of a row whose push is under way, so the test
  // sees the rejection move it on to 'blocked'.
  a_->exec(
      "INSERT INTO book_highlights (uuid, book_uuid, cfi_range, text, color, created_at, "
      "updated_at, sync_status) VALUES ('h1', 'bk-1', 'epubcfi(/6/2)', 'a', 'yellow', 1, 2, "
      "'running')");
  // In order: the entity type, its uuid, the error code, the actual size of 900 bytes and the
  // limit of 512. The text stored on the row is put together from these five values.
  sync::engine::CloudSyncPushRejection rejection{"highlight", "h1",
                                                 "cloud_sync_entity_payload_too_large", 900, 512};
  ASSERT_TRUE(record_push_rejection(*a_->host, rejection));
  EXPECT_EQ(a_->text("SELECT sync_status || '|' || last_sync_error FROM book_highlights"),
            "blocked|cloud_sync_entity_payload_too_large entity_type=highlight entity_uuid=h1 "
            "actual_bytes=900 max_bytes=512");
  // Only the type changes, so the error below is due to the type alone. A type without a place to
  // record the rejection is reported instead of being passed over.
  rejection.entity_type = "book";
  auto unsupported = record_push_rejection(*a_->host, rejection);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().display(),
            "unsupported cloud sync push rejection entity type: book");
}

TEST_F(SyncPassTest, SettingsDevicesAndTheAccountNameArriveOnTheOtherDeviceInOneRun) {
  // The device's profile as the device commands store it.
  a_->exec(
      "INSERT INTO cloud_sync_state (key, value) VALUES ('cloud.sync.device_name', 'Desk'), "
      "('cloud.sync.device_platform', 'linux')");
  a_->exec(
      "INSERT INTO user_accounts (account_uuid, username, updated_at) VALUES ('default', "
      "'Reader', 33)");
  // A setting takes two rows here: the value in `settings`, and its key in `synced_settings` with
  // the same time, 34.
  a_->exec(
      "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES "
      "('library.exclude_from_ai_profile', '1', 34); INSERT INTO synced_settings (key, "
      "updated_at) VALUES ('library.exclude_from_ai_profile', 34)");
  auto pushed = a_->run();
  ASSERT_TRUE(pushed) << pushed.error().chain();
  // Covers every row of the table, so this device's own profile has been pushed and nothing is
  // left waiting.
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM cloud_devices WHERE sync_status != 'synced'"), 0);

  auto pulled = b_->run();
  ASSERT_TRUE(pulled) << pulled.error().chain();
  // The test wrote none of these values on b, so they can only have come through the shared
  // storage. The profile is found there under a's device id.
  EXPECT_EQ(b_->text("SELECT device_name || '|' || platform FROM cloud_devices WHERE "
                     "device_uuid = 'device-a'"),
            "Desk|linux");
  EXPECT_EQ(b_->text("SELECT username FROM user_accounts WHERE account_uuid = 'default'"),
            "Reader");
  EXPECT_EQ(b_->text("SELECT value FROM settings WHERE key = 'library.exclude_from_ai_profile'"),
            "1");
}

// What a claim's reason lets a run do: push the pending note of this
// device, and pull the note the other device published.
TEST_F(SyncPassTest, TheReasonDecidesWhetherTheRunPushesAndPullsRecords) {
  // One row of the table: the reason given to the run, and whether that run is expected to push
  // the local note and to pull the remote one.
  struct Case {
    std::optional<std::string> reason;
    bool pushes;
    bool pulls;
  };
  // The table covers all three outcomes in use: both directions, push only, and neither. The two
  // spellings of device management differ by one character and fall on opposite sides, so the
  // reason is not normalised before it is compared.
  const std::vector<Case> cases = {
      {std::nullopt, true, true},        {"manual", true, true},
      {"device_management", true, true},  // underscore: not a short form
      {"structured_push", true, false},  {"device-management", false, false},
      {"reader_progress", false, false}, {"maintenance_gc", false, false},
  };
  // Published once, before the loop, so that each case's device finds the same remote note.
  write_note(*b_, "remote", "from b", 100);
  ASSERT_TRUE(b_->run());
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason.value_or("(none)"));
    // Each case gets a new device with its own directory and name, because a device that had
    // already pulled or pushed would pass or fail by its history and not by its reason. All of
    // them use the shared storage.
    auto device =
        std::make_unique<Device>(root_ / fmt::format("c{}", i), fmt::format("c{}", i), provider_);
    ++i;
    // Each device writes the same uuid, content and time, so a 'local' note published by an
    // earlier case agrees with the one a later case holds.
    write_note(*device, "local", "mine", 100);
    auto result = device->run(c.reason);
    ASSERT_TRUE(result) << result.error().chain();
    // A reason that moves no records still completes: leaving them out is the expected outcome,
    // not a failure.
    EXPECT_EQ(result->completion, "completed") << result->user_message_en.value_or("");
    EXPECT_EQ(device->count("SELECT COUNT(*) FROM notes WHERE uuid = 'local' AND sync_status = "
                            "'synced'"),
              c.pushes ? 1 : 0);
    EXPECT_EQ(device->count("SELECT COUNT(*) FROM notes WHERE uuid = 'remote'"), c.pulls ? 1 : 0);
  }
}

// A host whose catalog apply and structured collect fail.
class FailingPhasesHost : public testing::ForwardingSyncHost {
 public:
  using ForwardingSyncHost::ForwardingSyncHost;
  // Fails for any page, whatever it holds. The other calls go on to the wrapped host, which is how
  // the pulled note ends up in a's database.
  Result<sync::apply::CatalogPullSummary> apply_catalog_pull_page(
      std::string_view, const sync::apply::CatalogPullPage&, int64_t) override {
    return fail("catalog broke");
  }
  // The second failure of the same scan. Its text must not take the place of the catalog's.
  Result<sync::local_state::StructuredPushBatch> collect_structured_changes(int64_t) override {
    return fail("push broke");
  }
};

TEST_F(SyncPassTest, AScanKeepsItsFirstFailureAndStillPullsTheOtherScopes) {
  write_note(*b_, "remote", "from b", 100);
  ASSERT_TRUE(b_->run());
  FailingPhasesHost host(*a_->host);
  // The scan is called directly and not through the pass, because the pass turns a failure into a
  // result, while this test looks at the error itself and at the result it carries.
  ScanRunInputs in{host,
                   *a_->engine,
                   *a_->objects,
                   "reader",
                   ScanClaim{{}, "manual", false},
                   std::string(kAccount),
                   std::nullopt,
                   CloudSyncRunContext{host, std::string(kAccount), "run-1", 1, nullptr}};
  // The scan is given a run context and does not take the lease here, so the test takes it first,
  // under the same run id as the context.
  ASSERT_TRUE(host.acquire_run_lease(kAccount, "run-1", host.now_unix_seconds()));
  auto scanned = run_cloud_sync_scan(in);
  ASSERT_FALSE(scanned);
  // Two phases fail, and the error shown is the catalog's, the one that came first.
  EXPECT_EQ(scanned.error().display(), "catalog broke");
  // A failed scan hands over what it had done by attaching the result to the error. The pointer is
  // null when nothing is attached, hence the ASSERT before it is used.
  const CloudSyncRunResult* carried = sync::records::carried_run_result(scanned.error());
  ASSERT_NE(carried, nullptr);
  ASSERT_EQ(carried->content_changes.notes.size(), 1u);
  EXPECT_EQ(carried->content_changes.notes[0].entity_uuid, "remote");
  // Both failures are local, in applying and in collecting, so the check of the remote side still
  // counts as complete.
  EXPECT_TRUE(carried->global_remote_check_completed);
  // The carried result and the database agree: the note listed as changed was really written
  // before the scan returned its error.
  EXPECT_EQ(a_->text("SELECT content FROM notes WHERE uuid = 'remote'"), "from b");
}

// Two other writers whose transactions are damaged: the run reports both
// references it could not read, the first as its recovery failure and the
// other beside it, and does not count the remote check as complete.
TEST_F(SyncPassTest, EveryReferenceARunCouldNotReadIsReported) {
  // A third writer beside the two of the fixture, on the same storage, so that two independent
  // references can be damaged.
  Device c(root_ / "c", "c", provider_);
  write_note(*b_, "from-b", "b", 100);
  write_note(c, "from-c", "c", 100);
  ASSERT_TRUE(b_->run());
  ASSERT_TRUE(c.run());
  std::set<std::string> damaged;
  for (const std::string& path : provider_->object_paths()) {
    // Other kinds of objects stay intact, so the heads can still lead the reader to the
    // transactions that it then fails to read.
    if (!path.starts_with(sync::log::kTransactionsPrefix)) continue;
    if (path.find("writer-b") == std::string::npos && path.find("writer-c") == std::string::npos) {
      continue;
    }
    auto object = provider_->object(path).value();
    // Flips the lowest bit of the middle byte. The object keeps its length and path, so the change
    // can be found only by checking the content.
    object.bytes[object.bytes.size() / 2] ^= 0x01;
    // The memory provider accepts a write over an existing path here, which is what lets a test
    // replace a stored object.
    ASSERT_TRUE(provider_->put_immutable(path, object.bytes));
    damaged.insert(path);
  }
  // Guards the test itself: if the prefix or the writer names in the paths changed, nothing would
  // be damaged and the checks below would fail for a misleading reason.
  ASSERT_FALSE(damaged.empty());

  // Device a has not run before, so it has to read the transactions of both writers. Unreadable
  // references still give a result and not an error.
  auto result = a_->run();
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_FALSE(result->global_remote_check_completed);
  ASSERT_TRUE(result->recovery_failure);
  // Gathers the failures from the two places a result keeps them: the first in `recovery_failure`,
  // the others in the additional list.
  std::vector<std::string> reported{result->recovery_failure->target_reference};
  for (const auto& failure : result->additional_recovery_failures) {
    reported.push_back(failure.target_reference);
  }
  // The set drops repeats, so equal sizes mean that no reference was listed twice, neither within
  // the list nor between the list and the first failure.
  const std::set<std::string> distinct(reported.begin(), reported.end());
  EXPECT_EQ(distinct.size(), reported.size()) << "a failure is listed once";
  bool of_b = false;
  bool of_c = false;
  for (const std::string& path : reported) {
    of_b = of_b || path.find("writer-b") != std::string::npos;
    of_c = of_c || path.find("writer-c") != std::string::npos;
  }
  EXPECT_TRUE(of_b && of_c) << fmt::format("{}", fmt::join(reported, ", "));
}

// A reader of another device's transaction that is damaged or gone on the
// server is told what is wrong in words, not the path the storage keeps
// the transaction under: the path goes to the log.
TEST_F(SyncPassTest, AReaderOfADamagedTransactionIsToldWhatIsWrongWithoutItsStoragePath) {
  // One way of spoiling a transaction, and the words the reader's message has to use for it.
  struct Case {
    const char* name;
    std::function<void(sync::storage::MemoryStorageProvider&, const std::string&)> damage;
    const char* said;
  };
  const Case cases[] = {
      {"a byte changed",
       [](sync::storage::MemoryStorageProvider& provider, const std::string& path) {
         auto object = provider.object(path).value();
         object.bytes[object.bytes.size() / 2] ^= 0x01;
         // The lambda returns void, which ASSERT needs. A failure here leaves only the lambda and
         // not the test around it.
         ASSERT_TRUE(provider.put_immutable(path, object.bytes));
       },
       "a transaction of the sync data on the server is damaged"},
      {"gone",
       [](sync::storage::MemoryStorageProvider& provider, const std::string& path) {
         ASSERT_TRUE(provider.delete_object(path));
       },
       "a record of the sync data on the server is missing"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A storage of its own for each case, which the other case's damage
    // does not reach.
    auto storage = std::make_shared<sync::storage::MemoryStorageProvider>();
    Device writer(root_ / fmt::format("w{}", n), "w", storage);
    Device reader(root_ / fmt::format("r{}", n), "r", storage);
    ++n;
    write_note(writer, "note", "text", 100);
    ASSERT_TRUE(writer.run());
    std::vector<std::string> damaged;
    for (const std::string& path : storage->object_paths()) {
      if (path.starts_with(sync::log::kTransactionsPrefix)) damaged.push_back(path);
    }
    ASSERT_FALSE(damaged.empty());
    // Every transaction is spoiled, so the reader cannot find an intact one to go by.
    for (const std::string& path : damaged) c.damage(*storage, path);

    ::testing::internal::CaptureStderr();
    // Stderr is captured around the reader's run only, so the writer's output cannot satisfy the
    // path check. The capture is ended before the next ASSERT, which could otherwise leave the
    // test with stderr still redirected.
    auto result = reader.run();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_NE(result->completion, "completed");
    const std::string message = result->user_message_en.value_or("");
    // The search includes the lead-in and the closing full stop, so the sentence must hold these
    // words and nothing more, such as an added path.
    EXPECT_NE(message.find(std::string("What failed: ") + c.said + "."), std::string::npos)
        << message;
    EXPECT_EQ(message.find("Brindlequay/"), std::string::npos) << message;
    // One damaged path in the log is enough, since the run need not reach each of them.
    EXPECT_TRUE(std::any_of(damaged.begin(), damaged.end(), [&](const std::string& path) {
      return log.find(path) != std::string::npos;
    })) << log;
  }
}

// The observation report merged into a result: the first listed problem
// fills an empty recovery failure, one already reported is not repeated,
// and a report of another kind changes nothing.
TEST(RemoteObservationReport, ListedProblemsAreMergedOnceEach) {
  namespace re = domain::reference_error;
  // A reported problem of writer "w": an object that is referred to but missing. Its path serves
  // as the target the checks compare.
  const auto problem = [](std::string path) {
    return sync::engine::LoadProblem{domain::CloudFileBackedV3ReferenceError{
                                         re::ReferencedObjectMissing{std::move(path), false}},
                                     "w", std::nullopt};
  };
  // Wraps twice: the list becomes an error, and that error is marked as an incomplete observation.
  // The merge acts on the outer mark, as the last case shows by passing the inner error alone.
  const auto report = [&](std::vector<sync::engine::LoadProblem> problems) {
    auto list = std::make_shared<const std::vector<sync::engine::LoadProblem>>(std::move(problems));
    return domain::remote_observation_incomplete(sync::engine::problem_error(list));
  };
  // Flattens a result into one list with the recovery failure first, so that the expected values
  // check the order as well as the set.
  const auto targets = [](const CloudSyncRunResult& r) {
    std::vector<std::string> out;
    if (r.recovery_failure) out.push_back(r.recovery_failure->target_reference);
    for (const auto& f : r.additional_recovery_failures) out.push_back(f.target_reference);
    return out;
  };
  struct Case {
    std::string name;
    std::optional<std::string> already;
    std::optional<Error> report;
    std::vector<std::string> want;
    bool complete;
  };
  // In the third case the run already failed on t2 and the report lists t1, t2, t1. The own
  // failure keeps its place, t1 is added once, t2 is not repeated, and the outcome is t2, t1. The
  // fourth case has the words of a report but not its record, so it changes nothing.
  const std::vector<Case> cases = {
      {"no report", std::nullopt, std::nullopt, {}, true},
      {"two problems", std::nullopt, report({problem("t1"), problem("t2")}), {"t1", "t2"}, false},
      {"the run's own failure first",
       "t2",
       report({problem("t1"), problem("t2"), problem("t1")}),
       {"t2", "t1"},
       false},
      {"another error", std::nullopt, Error("v3 remote observation is incomplete"), {}, true},
      {"a problem list under other words",
       std::nullopt,
       sync::engine::problem_error(std::make_shared<const std::vector<sync::engine::LoadProblem>>(
           std::vector<sync::engine::LoadProblem>{problem("t1")})),
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloudSyncRunResult result = new_cloud_run_report();
    // Set to true beforehand, so a false at the end can only come from the merge.
    result.global_remote_check_completed = true;
    if (c.already)
      result.recovery_failure = sync::records::recovery_failure_of(problem(*c.already).error);
    merge_remote_observation_report(c.report, result);
    EXPECT_EQ(targets(result), c.want);
    EXPECT_EQ(result.global_remote_check_completed, c.complete);
  }
}

// A first sync of books with their annotations, places and covers, made as
// the library records them (an intent per change): the runs the back end
// asks for settle everything, and then it only waits.
// A record on the server that cannot be applied here (a live highlight whose
// colour is no colour) holds back none of the others; every run says which
// record waits and why instead of saying it completed.
TEST_F(SyncPassTest, ARecordThatCannotApplyIsNamedByEveryRunWhileTheOthersLand) {
  domain::StructuredScopeEntries entries;
  domain::CloudHighlightEntry bad;
  bad.uuid = "h-bad";
  bad.book_uuid = "bk-1";
  bad.source_type = "reader";
  bad.cfi_range = "epubcfi(/6/4!/4/2,/1:0,/1:3)";
  bad.text = "odd";
  bad.color = "navy";
  bad.created_at = 1;
  bad.updated_at = 100;
  bad.device_id = "device-b";
  // A copy of the bad highlight with its own uuid, place and colour. All other fields are equal,
  // so the colour is what separates the record that is refused from the one that lands.
  domain::CloudHighlightEntry good = bad;
  good.uuid = "h-good";
  good.cfi_range = "epubcfi(/6/6!/4/2,/1:0,/1:3)";
  good.color = "green";
  domain::CloudBookmarkEntry bookmark;
  bookmark.uuid = "bm-1";
  bookmark.book_uuid = "bk-1";
  bookmark.cfi = "epubcfi(/6/8)";
  bookmark.updated_at = 100;
  bookmark.device_id = "device-b";
  entries.highlights = {bad, good};
  entries.bookmarks = {bookmark};
  // Committed through b's engine without rows in b's database, so the record with the odd colour
  // reaches the shared log as it stands. The call on `value()` relies on the entries having been
  // turned into records without an error.
  ASSERT_TRUE(b_->engine->commit_scope_records(
      sync::engine::structured_records_for_commit(entries).value()));
  write_note(*b_, "n1", "from b", 100);
  ASSERT_TRUE(b_->run());

  // The order matters. The manual run pulls the records and meets the one it cannot apply. A
  // "structured_push" run pulls no notes, as the table of reasons above shows, yet it must still
  // name the waiting record instead of reporting completion.
  for (const char* reason : {"manual", "structured_push"}) {
    SCOPED_TRACE(reason);
    auto ran = a_->run(reason);
    ASSERT_TRUE(ran) << ran.error().chain();
    EXPECT_EQ(ran->completion, "partial");
    EXPECT_EQ(ran->user_error_code, "sync_deferred");
    EXPECT_THAT(ran->user_message_en.value_or(""),
                ::testing::HasSubstr("What failed: 1 synced item could not be applied and was "
                                     "set aside, highlight h-bad (invalid highlight RGB color)."));
  }
  // The query joins the uuids of the whole table, so it also proves that h-bad left no row behind.
  EXPECT_EQ(a_->text("SELECT group_concat(uuid) FROM book_highlights"), "h-good");
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM book_bookmarks WHERE uuid = 'bm-1'"), 1);
  EXPECT_EQ(a_->text("SELECT content FROM notes WHERE uuid = 'n1'"), "from b");
}

TEST_F(SyncPassTest, AFirstSyncOfAnnotatedBooksSettlesInOneRun) {
  constexpr int kBooks = 12;
  testing::add_annotated_books(*a_, kBooks, kBooks);
  std::string log;
  const int runs = testing::runs_to_settle(*a_, 12, &log);
  // Books, annotations and covers must settle together. A second run would mean that one step left
  // work which only the next run could see.
  EXPECT_EQ(runs, 1) << log;
  // The last claim asks to be woken at a time and not to run again at once, which is how the back
  // end says that nothing is due.
  EXPECT_EQ(a_->last_claim.next_action.kind, "wake_at") << log;
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM cloud_book_files WHERE status = 'uploaded'"), kBooks);
  EXPECT_EQ(a_->count(fmt::format("SELECT COUNT(*) FROM cloud_sync_intents WHERE {}",
                                  testing::kUnsettledIntents)),
            0)
      << log;
  // Each book has a cover receipt that is no longer pending, counted apart from the book files
  // because covers are recorded in a table of their own.
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM cloud_book_cover_receipts WHERE pending = 0"), kBooks);
}

// The code and message of a failed pass, from the records in the error's
// chain of causes.
TEST(PassFailureReport, TheTypedCauseDecidesTheCodeWhateverTheOutermostText) {
  // A provider failure with only its kind filled in. Having no operation and no status is what
  // gives "(unnamed)" and "no response" in the expected message of the conflict case.
  const auto remote = [](domain::CloudRemoteErrorKind kind) {
    domain::CloudRemoteError e;
    e.provider = "webdav";
    e.kind = kind;
    return domain::to_error(domain::FileBackedStoreError{domain::file_backed::RemoteFailure{e}});
  };
  // The same failure with the request's name and the HTTP status, both of which the message of a
  // deferral repeats.
  const auto answered = [](domain::CloudRemoteErrorKind kind, std::string operation,
                           uint16_t status) {
    domain::CloudRemoteError e;
    e.provider = "webdav";
    e.kind = kind;
    e.operation = std::move(operation);
    e.http_status = status;
    return domain::to_error(domain::FileBackedStoreError{domain::file_backed::RemoteFailure{e}});
  };
  const Error unrecoverable = domain::to_error(
      domain::CloudFileBackedV3ReferenceError{domain::reference_error::RepairUnrecoverable{
          "Brindlequay/v3/heads/w.json", domain::RepairUnrecoverableReason::MissingTransaction}});
  const Error missing = domain::to_error(domain::CloudFileBackedV3ReferenceError{
      domain::reference_error::ReferencedObjectMissing{"Brindlequay/v3/t.json", true}});
  // The cause is set by hand to build a chain with two typed records, the unrecoverable data
  // outside and an authentication failure beneath it. It tests which of them decides the code.
  Error unrecoverable_over_remote = unrecoverable;
  unrecoverable_over_remote.cause =
      std::make_shared<const Error>(remote(domain::CloudRemoteErrorKind::Authentication));

  struct Case {
    std::string name;
    Error error;
    std::string code;
    std::string message;
  };
  // Each case gives an error with the code and message expected for it. An error without a record
  // that decides otherwise becomes "sync_deferred", with its own text after "What failed:". In the
  // last case a text of 500 characters is cut to 400, followed by an ellipsis and the closing full
  // stop.
  const std::vector<Case> cases = {
      {"rate limit deep in the chain",
       remote(domain::CloudRemoteErrorKind::RateLimited).context("upload").context("commit notes"),
       "request_limited",
       "The cloud provider is limiting requests. Sync will retry automatically."},
      {"authentication", remote(domain::CloudRemoteErrorKind::Authentication),
       "authentication_failed", "Authentication failed. Re-authorize the cloud provider."},
      {"server gone", remote(domain::CloudRemoteErrorKind::TemporarilyUnavailable),
       "temporarily_unavailable", "Cloud sync is temporarily unavailable. Try again later."},
      // A deferral says what stood in the way: the request and the
      // server's answer, or the error's own text.
      {"conflict", answered(domain::CloudRemoteErrorKind::Conflict, "put_conditional", 409),
       "sync_deferred",
       "Some changes are saved locally and will sync later. What failed: the webdav request "
       "put_conditional was answered HTTP 409."},
      // A conditional write refused on every attempt is said as the
      // server's refusal, once, not as changes left for later.
      {"a write refused",
       answered(domain::CloudRemoteErrorKind::PreconditionFailed, "put_conditional", 412),
       "remote_write_refused", std::string(sync::storage::kRemoteWriteRefusedMessage)},
      // A server that refuses the condition itself is said as that, also
      // when the 412 it answered rides along.
      {"a condition refused with nothing in its way",
       Error(error_code::kConditionalWriteRefused, "the server refused every write of the head")
           .context("commit notes"),
       "conditional_write_refused",
       sync::storage::cloud_sync_user_message("conditional_write_refused")},
      {"a condition refused over the server's 412",
       [&] {
         // Puts the typed refusal on top of a 412. The 412 alone gives "remote_write_refused" in
         // the case above, so this one shows that the refusal's own code takes precedence over its
         // cause.
         Error refused(error_code::kConditionalWriteRefused, "a new transaction refused");
         refused.cause = std::make_shared<const Error>(
             answered(domain::CloudRemoteErrorKind::PreconditionFailed, "put", 412));
         return refused;
       }(),
       "conditional_write_refused",
       sync::storage::cloud_sync_user_message("conditional_write_refused")},
      {"conflict without an answer", remote(domain::CloudRemoteErrorKind::Conflict),
       "sync_deferred",
       "Some changes are saved locally and will sync later. What failed: the webdav request "
       "(unnamed) failed without an answer (no response)."},
      {"unrecoverable wins over a provider error", unrecoverable_over_remote,
       "remote_data_unrecoverable",
       sync::storage::remote_data_unrecoverable_message()},
      // A record of the server's sync data is said in words, without the
      // path the storage keeps it under.
      {"other recovery error", missing.context("load"), "sync_deferred",
       sync::storage::cloud_sync_user_message("sync_deferred") +
           " What failed: a record of the sync data on the server is missing."},
      {"lost lease", Error("cloud sync run lease was lost"), "sync_deferred",
       "Some changes are saved locally and will sync later. What failed: cloud sync run lease "
       "was lost."},
      // Texts are never searched: the markers earlier versions wrote
      // mean nothing without a record.
      {"marker texts without a record",
       Error("cloud_local_preflight=credentialunavailable cloud_error_class=storage_full "
             "v3_repair_unrecoverable_empty_inventory"),
       "sync_deferred",
       "Some changes are saved locally and will sync later. What failed: "
       "cloud_local_preflight=credentialunavailable cloud_error_class=storage_full "
       "v3_repair_unrecoverable_empty_inventory."},
      {
          "a long text is cut",
          Error(std::string(500, 'x')),
          "sync_deferred",
          "Some changes are saved locally and will sync later. What failed: " +
              std::string(400, 'x') + "….",
      },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PassFailureReport report = describe_pass_failure(c.error);
    EXPECT_EQ(report.user_error_code, c.code);
    EXPECT_EQ(report.user_message_en, c.message);
    // A refused condition is no provider failure: the settlement would
    // take the 412 for a race and say only that changes wait.
    if (c.code == "conditional_write_refused") EXPECT_FALSE(report.provider_error);
  }
  // The code names one cause, but the report keeps both records: the recovery failure that decided
  // it and the authentication failure beneath, for callers that act on the provider's answer.
  const auto report = describe_pass_failure(unrecoverable_over_remote);
  ASSERT_TRUE(report.recovery_failure && report.provider_error);
  EXPECT_EQ(report.provider_error->kind, domain::CloudRemoteErrorKind::Authentication);
}

// Each failed check of the preflight is reported under its class, with the
// class's sentence, from the record alone: the error's text says otherwise.
TEST(PassFailureReport, APreflightFailureIsReportedByItsRecord) {
  using services::cloud_sync::LocalPreflightFailureKind;
  for (LocalPreflightFailureKind kind :
       {LocalPreflightFailureKind::NetworkUnavailable,
        LocalPreflightFailureKind::NetworkPolicyRestricted,
        LocalPreflightFailureKind::LocalNetworkPermissionRequired,
        LocalPreflightFailureKind::CredentialUnavailable,
        LocalPreflightFailureKind::CredentialTemporarilyUnavailable,
        LocalPreflightFailureKind::PrivateStagingUnavailable,
        LocalPreflightFailureKind::OAuthScopeMissing}) {
    // The expected code is taken from the kind through the same function that names the classes,
    // so the test holds no second list of names.
    const std::string error_class(services::cloud_sync::local_preflight_error_class(kind));
    SCOPED_TRACE(error_class);
    // The class must also be one the storage layer knows, because the user's sentence is looked up
    // by it below.
    ASSERT_TRUE(sync::storage::is_failure_class(error_class));
    // The text names storage_full, which is none of these classes. A report that read the text
    // would give the same wrong code for each kind.
    const Error error =
        with_error_record(Error("cloud_error_class=storage_full").context("run"),
                          services::cloud_sync::LocalPreflightFailure{error_class, kind});
    const PassFailureReport report = describe_pass_failure(error);
    EXPECT_EQ(report.user_error_code, error_class);
    EXPECT_EQ(report.user_message_en, sync::storage::cloud_sync_user_message(error_class));
  }
}

// A run the request governor refused (an earlier failure blocks the
// account) reports the class the block stored, wherever the refusal sits
// among the causes; an error that only reads the same carries no record
// and is a deferral.
TEST_F(SyncPassTest, ARunRefusedForABlockReportsTheClassOfTheBlock) {
  struct Case {
    std::string name;
    Error refusal;
    std::string code;
  };
  // Both errors meet the same stored block. Only the first carries the governor's record, so only
  // it may report the stored class.
  const std::vector<Case> cases = {
      {"the governor's refusal", sync::storage::provider_blocked_error().context("read the head"),
       "storage_full"},
      {"the same words without the record", Error("cloud_provider_blocked"), "sync_deferred"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts without faults, so the device can be set up over it undisturbed; the fault is added
    // just before the run.
    auto faulty = std::make_shared<sync::storage::FaultInjectingProvider>(
        provider_, std::vector<sync::storage::StorageFault>{});
    Device d(root_ / fmt::format("blocked-{}", n), fmt::format("blocked-{}", n), faulty);
    ++n;
    const int64_t now = d.library_host->now_unix_seconds();
    {
      // The lock is held for this block only. It has to be released before the run, which works on
      // the same database.
      auto guard = d.database->lock();
      sync::local_state::ProviderFailure full;
      // Ten minutes ahead of the host's clock, so the block is still in force when the run starts
      // a moment later.
      full.blocked_until = now + 600;
      full.error_class = "storage_full";
      ASSERT_TRUE(sync::local_state::save_provider_runtime_state(*guard, kAccount, full, now));
    }
    // Faults are placed by call number, and `calls() + 1` is the next call. If the set-up had made
    // 4 calls, the fault would hit the 5th, the first one of the run.
    faulty->add_fault(
        {std::nullopt, faulty->calls() + 1, sync::storage::FaultAction::Fail, c.refusal});
    auto result = d.run();
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(result->completion, "partial");
    // In the second case storage_full is stored for the account as well, yet the code is
    // "sync_deferred": the stored class is used only when the error carries the refusal's record.
    EXPECT_EQ(result->user_error_code, c.code);
  }
}

}  // namespace
}  // namespace bq::cloud_sync
