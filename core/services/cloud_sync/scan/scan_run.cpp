/*
 * Runs one claimed synchronisation from start to end and turns what happened into a single result
 * or error. A ScanRun first lets the claim's reason pick a short run; where none fits, the full
 * pass follows. Errors travel two ways: a check that returns at once ends the run, while an error
 * offered to failures_ lets later steps go on and comes out through finish_scan. Changes applied
 * locally gather in run_changes_, which is copied into the result near the end. A replaced history
 * or unreadable saved view makes the run restart its bookkeeping and do a full pass, at most once.
 */
#include "core/services/cloud_sync/scan/scan_run.h"

#include <array>
#include <utility>

#include "core/services/cloud_sync/scan/book_phases.h"
#include "core/services/cloud_sync/scan/catalog_phase.h"
#include "core/services/cloud_sync/scan/scope_pulls.h"
#include "core/services/cloud_sync/scan/scope_push.h"
#include "core/sync/engine/state_store.h"
#include "core/sync/local_state/account_records.h"
#include "core/sync/log/head_history.h"
#include "core/sync/storage/failure_classes.h"
#include "core/sync/storage/sync_codes.h"
#include "core/utils/log.h"
#include "core/utils/text.h"

namespace bq::cloud_sync {

namespace {

using sync::engine::FileBackedV3Store;
using sync::records::CloudSyncRecoveryReceipt;

// Passed alike to the font upload, the cleanup of deleted font files and the font download, so a
// change here alters all three steps.
constexpr int64_t kFontLimit = 50;
// Added to the current time when uploads are still in progress: with the clock at 1000, the next
// settle is due at 1003.
constexpr int64_t kSettleDelaySeconds = 3;
constexpr std::string_view kProfileTitle = "profile.cloud";
constexpr std::string_view kChangesPending = "changes_pending";
constexpr std::string_view kChangesPendingMessage = sync::storage::kSavedForLaterMessage;

constexpr std::string_view kHistoryReplacedMessage =
    "The sync data on the server was emptied or put back from an older copy. This device sent "
    "what it holds again, so that every device gets it back; nothing needs to be done.";
constexpr std::string_view kViewUnreadableMessage =
    "What this device had saved of the sync data on the server could not be read. It read the "
    "sync data again and sent what it holds again, so that nothing is lost; nothing needs to be "
    "done.";

// The error, or the first of its causes, that carries `code`.
const Error* find_code(const Error& error, std::string_view code) {
  // The outer error may carry another code and hold the telling one as a cause, so a test of the
  // outermost code alone would miss it. The walk ends at the first error without a cause.
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (e->code == code) return e;
  }
  return nullptr;
}

// A run without a reason matches no value.
bool reason_is(const std::optional<std::string>& reason, std::string_view value) {
  return reason && *reason == value;
}

// Takes the source by value, so a caller may move a list in or pass a copy of one it still needs.
// Entries are added as they are, with no check for duplicates.
template <class T>
void append_all(std::vector<T>& into, std::vector<T> from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()),
              std::make_move_iterator(from.end()));
}

// The run's upload counters set the completion, the user's message (naming
// the books that failed, as a deferred run names what stood in its way) and
// the settle time.
void apply_upload_summary(CloudSyncRunResult& result, CloudSyncHost& host,
                          sync::records::CloudUploadSummary upload, bool with_message,
                          const FailedBooks& failed = {}) {
  // Only uploads still in progress count as submitted, and only they set a settle time. With none
  // in progress next_settle_at is left as it was.
  result.submitted_count = upload.in_progress;
  if (upload.in_progress >= 1) {
    result.next_settle_at = saturating_add(host.now_unix_seconds(), kSettleDelaySeconds);
  }
  // One failed upload is enough to make the run partial, however many others went through. A
  // failure with a known class reports that class as its code; one without reports changes_pending
  // and the saved-for-later text.
  if (upload.failed >= 1) {
    result.completion = "partial";
    // A failure the user can act on is named (a full store: freeing space
    // lets the upload, still owed, go through at the next run; a stall).
    const auto& named = failed.failure_class();
    result.user_error_code = named.value_or(std::string(kChangesPending));
    // The default FailedBooks argument lets a caller without book names, such as the settle run,
    // still get the partial completion and the code.
    if (failed.count() > 0) {
      result.failed_books = sync::records::CloudSyncFailedBooks{failed.first(), failed.count()};
    }
    if (with_message) {
      result.user_message_en =
          sync::storage::with_failure_detail(named ? sync::storage::cloud_sync_user_message(*named)
                                                   : std::string(kChangesPendingMessage),
                                             failed.describe("uploaded"));
    }
  }
  // Moved last, since the counters are read from it above.
  result.upload = std::move(upload);
}

// One full or short run: the inputs and what the phases gather.
class ScanRun {
 public:
  // Keeps references to the inputs, the host and the engine, so all of them must outlive the run.
  // The logging choice is fixed here and stays the same for all phases, even if the run later
  // repeats itself as a full pass.
  explicit ScanRun(ScanRunInputs& in)
      : in_(in),
        host_(in.host),
        engine_(in.engine),
        detailed_logging_(is_detailed_logging_reason(in.claim.reason)) {}

  Result<CloudSyncRunResult> run();

 private:
  Status continues() const { return check_run_continues(in_.context); }
  ScopePullInputs pull_inputs() const {
    return {host_, engine_, in_.provider_account_id, in_.account_key, detailed_logging_};
  }
  void merge(domain::CoreDomainChangeBatch changes) {
    domain::merge_change_batch(run_changes_, std::move(changes));
  }
  // For a step whose failure must not end the run: failures_ is handed along for the error, and
  // only changes that were really returned are merged.
  void merge_outcome(Result<domain::CoreDomainChangeBatch> outcome) {
    if (auto changes = take_outcome_changes(failures_, std::move(outcome)))
      merge(std::move(*changes));
  }
  // Returns whether the pull worked. The error is already in failures_ by then, so callers may
  // ignore the answer; full_pass keeps it to decide on a second try after the pushes.
  bool account_pull() {
    auto pulled = pull_account_records(host_, engine_, in_.account_key);
    if (!pulled) {
      failures_.offer(std::move(pulled).error());
      return false;
    }
    merge(std::move(*pulled));
    return true;
  }
  Status pull_phases();
  // The account's history on the server is gone or older than what this
  // device read, or the device's saved view of it is unreadable (so that it
  // cannot tell): the device forgets its view of the log and sends what it
  // holds again, so that the log holds it and every device gets it back.
  Status republish_after_replaced_history();
  // Whether the error is one of the two that call for it; keeps which.
  bool calls_for_republish(const Error& error);

  // An empty optional means that no short run applies, or that preparation is done, and the full
  // pass should follow. A filled one is the run's final outcome, be it a result or an error.
  std::optional<Result<CloudSyncRunResult>> dispatch_reason();
  Result<CloudSyncRunResult> maintenance_run();
  Result<CloudSyncRunResult> submitted_settle_run();
  Result<CloudSyncRunResult> cover_transfer_run();
  Result<CloudSyncRunResult> targeted_repair_run();
  Result<CloudSyncRunResult> targeted_pull_run(const std::string& book_uuid);
  Result<CloudSyncRunResult> account_scope_run();
  Result<CloudSyncRunResult> structured_push_run();
  Result<CloudSyncRunResult> full_pass();
  // A fresh result holding the run's changes and an upload run id.
  CloudSyncRunResult short_result() {
    CloudSyncRunResult result = new_cloud_run_report();
    result.content_changes = run_changes_;
    result.upload.run_id = host_.new_uuid();
    return result;
  }

  ScanRunInputs& in_;
  CloudSyncHost& host_;
  FileBackedV3Store& engine_;
  const bool detailed_logging_;
  FirstFailure failures_;
  domain::CoreDomainChangeBatch run_changes_;
  // Set once the remote state was read or repaired as a whole, and cleared again if the engine has
  // recorded a load problem by the end. It also decides whether the result carries the remote
  // overview.
  bool global_remote_check_completed_ = false;
  // Does two jobs: it stops a second restart within the same run, and it makes full_pass load the
  // remote state whatever the reason is. It is not set back, so a ScanRun serves a single run.
  bool history_replaced_ = false;
  // What made the run send everything again: the code its reply carries.
  std::string_view republish_code_;
  // Filled by the full inventory repair in dispatch_reason and held here until full_pass assembles
  // the result, because the repair and the result are made in different methods.
  std::optional<CloudSyncRecoveryReceipt> recovery_receipt_;
};

Result<CloudSyncRunResult> ScanRun::run() {
  BQ_CHECK(continues());
  const auto& reason = in_.claim.reason;
  // For these book-targeted reasons a local-only book ends the run with an empty report before
  // anything is pulled, repaired or sent. Other reasons go on even when a focus key is given.
  if (reason && in_.focus_entity_key &&
      (*reason == "translation_preflight" || *reason == "targeted_repair" ||
       *reason == "reader_open")) {
    if (BQ_TRY(host_.is_book_local_only(*in_.focus_entity_key))) return new_cloud_run_report();
  }
  run_changes_ = domain::new_change_batch();
  // The lambda gives the short run and the full pass one common outcome, so that the restart below
  // covers both.
  Result<CloudSyncRunResult> outcome = [&]() -> Result<CloudSyncRunResult> {
    if (reason) {
      if (auto result = dispatch_reason()) return std::move(*result);
    }
    return full_pass();
  }();
  // A run of any kind that met a replaced history, or a saved view that no
  // longer reads, sends everything again in a full pass of its own, not
  // only the runs that read the whole log.
  if (!outcome && !history_replaced_ && calls_for_republish(outcome.error())) {
    // Drops the failure gathered by the first attempt, since the repeated pass hands the same
    // failures_ to finish_scan. run_changes_ is kept on purpose: what the first attempt applied
    // locally still has to be reported.
    failures_.take();
    BQ_CHECK(republish_after_replaced_history());
    outcome = full_pass();
  }
  // The notice is added only to a result without a user error code. If an upload failed and set
  // changes_pending, for example, that code and its message stay.
  if (outcome && history_replaced_ && !outcome->user_error_code) {
    outcome->user_error_code = std::string(republish_code_);
    outcome->user_message_en = std::string(republish_code_ == sync::engine::kRemoteViewUnreadable
                                               ? kViewUnreadableMessage
                                               : kHistoryReplacedMessage);
  }
  return outcome;
}

// Looks for the replaced history first, so an error chain that holds both codes is reported as a
// replaced history. Call it only when a restart will follow, as a true answer has already stored
// the code.
bool ScanRun::calls_for_republish(const Error& error) {
  if (find_code(error, sync::log::kRemoteHistoryReplaced) != nullptr) {
    republish_code_ = sync::log::kRemoteHistoryReplaced;
    return true;
  }
  const Error* unreadable = find_code(error, sync::engine::kRemoteViewUnreadable);
  if (unreadable == nullptr) return false;
  // Said once: this run forgets the view and saves a new one.
  log::warn("cloud sync: {}; the device reads the sync data again and sends what it holds again",
            unreadable->chain());
  republish_code_ = sync::engine::kRemoteViewUnreadable;
  return true;
}

Status ScanRun::republish_after_replaced_history() {
  // Set before the steps that can fail, so that an error from one of them is not taken by run() as
  // a cause for another restart.
  history_replaced_ = true;
  // The bookkeeping first: a run that dies between the two steps leaves
  // the view that tells the next run again, never a forgotten view with
  // the records still marked sent.
  BQ_CHECK(
      host_.restart_bookkeeping_for_replaced_history(in_.account_key, host_.now_unix_seconds()));
  BQ_CHECK(engine_.forget_remote_view());
  return continues();
}

// Maps the reason to a run; the caller must have checked that a reason is present. A reason that
// matches nothing here falls through to the full pass, where is_full_scan_reason decides whether
// the remote state is loaded first.
std::optional<Result<CloudSyncRunResult>> ScanRun::dispatch_reason() {
  const std::string& reason = *in_.claim.reason;
  if (sync::storage::is_maintenance_reason(reason)) return maintenance_run();
  if (reason == "submitted_settle") return submitted_settle_run();
  if (reason == "cover_transfer") return cover_transfer_run();
  if (reason == "targeted_repair") return targeted_repair_run();
  // The repair does its work here and then still wants the full pass. This reason is not in the
  // list of is_full_scan_reason, so full_pass normally skips its own load, and the global check is
  // marked complete here instead.
  if (reason == "full_inventory_repair") {
    auto receipt = engine_.targeted_repair(std::nullopt, true);
    if (!receipt) {
      return fail(std::move(receipt).error().context("failed to repair remote inventory"));
    }
    recovery_receipt_ = std::move(*receipt);
    if (auto st = continues(); !st) return fail(std::move(st).error());
    global_remote_check_completed_ = true;
    return std::nullopt;
  }
  if (reason == "reader_open" || reason == "translation_preflight") {
    // The key is trimmed so that a blank one does not start a targeted pull. A reader_open with
    // key " abc " and no required scan pulls "abc"; with a blank key it becomes an account-scope
    // run, while translation_preflight goes on to the full pass.
    const std::string key = trimmed(in_.focus_entity_key.value_or(""));
    if (in_.focus_entity_key && !in_.claim.requires_scan && !key.empty()) {
      return targeted_pull_run(key);
    }
    if (reason == "reader_open") return account_scope_run();
    return std::nullopt;
  }
  if (reason == "reader_progress" || reason == "device-management") return account_scope_run();
  if (reason == "structured_push") return structured_push_run();
  return std::nullopt;
}

Result<CloudSyncRunResult> ScanRun::maintenance_run() {
  BQ_CHECK(engine_.run_maintenance_task(*in_.claim.reason));
  return new_cloud_run_report();
}

// Makes one upload call for up to 20 pending or failed books. The summary is applied without a
// user message, so failures show only in the completion and the code.
Result<CloudSyncRunResult> ScanRun::submitted_settle_run() {
  BookUploadOptions options;
  options.limit = 20;
  options.statuses = std::vector<std::string>{"pending", "failed"};
  options.diagnostics = detailed_logging_;
  auto upload = BQ_TRY(upload_cloud_book_files_once(host_, engine_, in_.object_store,
                                                    in_.provider_account_id, options));
  BQ_CHECK(continues());
  CloudSyncRunResult result = new_cloud_run_report();
  apply_upload_summary(result, host_, std::move(upload), false);
  result.content_changes = run_changes_;
  return finalize_scan_result(std::move(result));
}

// The cover transfer is all this run does, so its failure is the run's failure. In the full pass
// the same error is only offered to failures_.
Result<CloudSyncRunResult> ScanRun::cover_transfer_run() {
  auto changes = host_.transfer_pending_covers(in_.object_store, in_.account_key);
  // Without a cover transfer step there is nothing this run can do.
  if (!changes && changes.error().code == kHostStepNotAvailableCode) return new_cloud_run_report();
  if (!changes) return fail(std::move(changes).error());
  BQ_CHECK(continues());
  CloudSyncRunResult result = new_cloud_run_report();
  result.content_changes = std::move(*changes);
  return result;
}

// Repairs just the focused entity, by passing its key and false; the full inventory repair passes
// no key and true. The receipt goes straight into the result and no full pass follows.
Result<CloudSyncRunResult> ScanRun::targeted_repair_run() {
  auto receipt = engine_.targeted_repair(in_.focus_entity_key, false);
  if (!receipt)
    return fail(std::move(receipt).error().context("failed to repair remote inventory"));
  CloudSyncRunResult result = new_cloud_run_report();
  result.recovery_receipt = std::move(*receipt);
  return result;
}

// The prefetch comes first so that the engine is prepared before targeted_book_pull loads the book
// scope by scope. An error in either step ends the run; nothing is gathered in failures_ here.
Result<CloudSyncRunResult> ScanRun::targeted_pull_run(const std::string& book_uuid) {
  if (auto st = engine_.prefetch_targeted_book(book_uuid); !st) {
    return fail(std::move(st).error().context("failed to prepare targeted reader-open pull"));
  }
  auto pulled = BQ_TRY(targeted_book_pull(host_, engine_, book_uuid));
  BQ_CHECK(continues());
  CloudSyncRunResult result = new_cloud_run_report();
  result.content_changes = std::move(pulled);
  result.upload.run_id = host_.new_uuid();
  return result;
}

// Pulls the account records before pushing its own. A failed step does not stop the next one, but
// a run that may no longer continue ends at the checks in between.
Result<CloudSyncRunResult> ScanRun::account_scope_run() {
  account_pull();
  BQ_CHECK(continues());
  merge_outcome(host_.sync_default_cover(in_.object_store));
  failures_.offer(host_.upload_user_font_file(in_.object_store, kFontLimit));
  BQ_CHECK(continues());
  failures_.offer(push_pending_account_changes(host_, engine_));
  BQ_CHECK(continues());
  failures_.offer(host_.defer_deleted_font_file_cleanup(kFontLimit));
  merge_outcome(host_.sync_default_cover(in_.object_store));
  failures_.offer(host_.download_user_font_file(in_.object_store, kFontLimit));
  // Assembled last, after both cover steps have merged their changes.
  return finish_scan(short_result(), failures_);
}

// Sends before it reads: metadata and the pending scopes go out first, and the account pull
// follows. This is the reverse of account_scope_run.
Result<CloudSyncRunResult> ScanRun::structured_push_run() {
  BookUploadRunState state;
  // The map drops the count, because only success or failure matters to failures_. The same form
  // is used for other counted steps in the full pass.
  failures_.offer(
      upload_book_metadata(host_, engine_, detailed_logging_, state).map([](int64_t) {}));
  BQ_CHECK(continues());
  merge_outcome(host_.sync_default_cover(in_.object_store));
  failures_.offer(host_.upload_user_font_file(in_.object_store, kFontLimit));
  failures_.offer(dispatch_sync_scope(host_, engine_));
  BQ_CHECK(continues());
  failures_.offer(host_.defer_deleted_font_file_cleanup(kFontLimit));
  account_pull();
  BQ_CHECK(continues());
  merge_outcome(host_.sync_default_cover(in_.object_store));
  failures_.offer(host_.download_user_font_file(in_.object_store, kFontLimit));
  if (auto st = engine_.record_checkpoint_debts(); !st) {
    failures_.offer(std::move(st).error().context("failed to schedule file-backed maintenance"));
  }
  CloudSyncRunResult result = short_result();
  // Tells the caller whether the metadata step stopped at the end of its slice, which is known
  // only from the state object passed to that step.
  result.book_upload_slice_yielded = state.slice_yielded;
  return finish_scan(std::move(result), failures_);
}

// Runs the three pulls one after another. An error in one is offered to failures_ and the next
// still runs, so unreadable notes do not hold back the ask-book threads. A cancelled run or a lost
// lease is different: it is returned and ends the scan.
Status ScanRun::pull_phases() {
  const ScopePullInputs inputs = pull_inputs();
  if (auto s = pull_structured_records(inputs); s) {
    merge_structured_summary(run_changes_, std::move(*s));
  } else {
    failures_.offer(std::move(s).error());
  }
  if (host_.should_stop_early()) return fail(std::string(sync::local_state::kSyncCancelled));
  BQ_CHECK(check_run_lease_held(in_.context));
  if (auto s = pull_cloud_notes(inputs); s) {
    merge_notes_summary(run_changes_, std::move(*s));
  } else {
    failures_.offer(std::move(s).error());
  }
  if (auto s = pull_cloud_ask_book(inputs); s) {
    merge_ask_book_summary(run_changes_, std::move(*s));
  } else {
    failures_.offer(std::move(s).error());
  }
  if (host_.should_stop_early()) return fail(std::string(sync::local_state::kSyncCancelled));
  return check_run_lease_held(in_.context);
}

// Goes through the phases in a fixed order, where later ones rely on earlier ones. Steps wrapped
// in a check end the scan with a plain error; steps offered to failures_ let it go on to an
// assembled result.
Result<CloudSyncRunResult> ScanRun::full_pass() {
  const auto& reason = in_.claim.reason;
  // Starts true, so a run that does not load the remote state still carries out remote deletes.
  // Only a load that failed and left a load problem in the engine turns them off.
  bool remote_deletes = true;
  // 5. Remote state.
  if (is_full_scan_reason(reason) || history_replaced_) {
    auto loaded = engine_.load_remote_state();
    // Restarts in place and loads again, so that the pass need not begin anew. Should the second
    // load fail too, it is treated below like any other failed load.
    if (!loaded && !history_replaced_ && calls_for_republish(loaded.error())) {
      BQ_CHECK(republish_after_replaced_history());
      loaded = engine_.load_remote_state();
    }
    if (loaded) {
      // There are three ways out of the load. Success marks the global check; a failure the engine
      // has not recorded as a load problem ends the scan; a recorded one is kept in failures_ and
      // the pass goes on with a degraded remote state.
      global_remote_check_completed_ = true;
    } else if (!engine_.load_problem_error()) {
      return fail(std::move(loaded).error().context("failed to recover file-backed remote index"));
    } else {
      failures_.offer(std::move(loaded).error());
      // Deletes would otherwise act on a remote state that was not fully read.
      remote_deletes = false;
    }
    BQ_CHECK(continues());
    // A transaction document of this device that the server lost or cut
    // short is stored again from the journal; devices that wait for it
    // read it at their next run.
    failures_.offer(
        engine_.restore_own_transactions().map([](const sync::engine::OwnTransactionRestore&) {}));
    BQ_CHECK(continues());
  }
  // 7. Remote deletes.
  if (remote_deletes) {
    BQ_CHECK(run_remote_deletes(host_, engine_, in_.object_store, detailed_logging_));
    BQ_CHECK(continues());
  }
  // 8. Account pull.
  const bool account_pulled = account_pull();
  BQ_CHECK(continues());
  // 9. Local book-file scan.
  if (in_.claim.requires_scan) {
    BQ_CHECK(host_.emit_job_progress("cloud_sync_scan", "Processing", "activity.cloud.scan", "",
                                     kProfileTitle));
    if (auto counts = host_.reconcile_book_files(host_.now_unix_seconds()); !counts) {
      return fail(std::move(counts).error().context("failed to scan cloud sync book files"));
    }
    BQ_CHECK(continues());
    BQ_CHECK(host_.emit_job_progress("cloud_sync_scan", "Success", "activity.cloud.scan_done", "",
                                     kProfileTitle));
  }
  // 10. Pending deletes.
  auto pending = host_.list_pending_book_deletes();
  if (!pending) {
    return fail(std::move(pending).error().context("failed to list pending remote delete books"));
  }
  // 11. Metadata batches.
  BookUploadRunState upload_state;
  failures_.offer(
      upload_book_metadata(host_, engine_, detailed_logging_, upload_state).map([](int64_t) {}));
  BQ_CHECK(continues());
  // 13. Catalog.
  if (auto catalog =
          apply_cloud_catalog_changes(host_, engine_, in_.account_key, detailed_logging_, *pending);
      catalog) {
    append_all(run_changes_.library_book_uuids, std::move(catalog->book_uuids));
    append_all(run_changes_.notes, std::move(catalog->notes));
    append_all(run_changes_.ask_book_threads, std::move(catalog->ask_book_threads));
    merge(std::move(catalog->changes));
    // Done only after a successful catalog apply; when the apply fails, its error is gathered and
    // the receipts are left for another run.
    failures_.offer(host_.backfill_cover_receipts());
  } else {
    failures_.offer(std::move(catalog).error());
  }
  // The covers now due (for as long as the cover step's time lasts), and
  // the catalog records of the covers this device published, so that a
  // first sync needs no cover runs of its own.
  if (auto covers = host_.transfer_pending_covers(in_.object_store, in_.account_key); covers) {
    // Read before the batch is moved away in the next line. When no library book changed, the
    // second metadata upload is skipped.
    const bool published = !covers->library_book_uuids.empty();
    merge(std::move(*covers));
    if (published) {
      failures_.offer(
          upload_book_metadata(host_, engine_, detailed_logging_, upload_state).map([](int64_t) {
          }));
    }
  } else if (covers.error().code != kHostStepNotAvailableCode) {
    failures_.offer(std::move(covers).error());
  }
  BQ_CHECK(continues());
  // Presence check of a full repair. It runs after the catalog apply:
  // the apply marks a local file uploaded whenever the catalog lists its
  // digest, which would undo the re-queue of a file whose object is gone.
  if (reason_is(reason, "full_inventory_repair") && !engine_.load_problem_error()) {
    BQ_CHECK(check_remote_book_presence(host_, engine_, in_.object_store, detailed_logging_)
                 .map([](const PresenceCheckCounts&) {}));
    BQ_CHECK(continues());
  }
  // A book another device found damaged on the server goes again with this
  // run's book upload; like the presence check, after the catalog apply.
  if (!engine_.load_problem_error()) {
    failures_.offer(
        answer_book_repair_requests(host_, in_.object_store, detailed_logging_).map([](int64_t) {
        }));
    BQ_CHECK(continues());
  }
  // 14. Early buffer restore when the remote state is degraded.
  std::vector<std::string> restored;
  // Decided once and kept, because the engine's load problem may change while the later phases
  // run. Testing it again at the late restore could restore twice or not at all.
  const bool early_restore = engine_.load_problem_error().has_value();
  const auto restore = [&] {
    if (auto books =
            restore_cloud_book_buffers(host_, engine_, in_.object_store, detailed_logging_);
        books) {
      restored = std::move(books->restored);
      // Passes a copy, since the same list is needed again for restored_book_uuids in the result.
      append_all(run_changes_.library_book_uuids, restored);
      // A restore can bring back some books and still report a failure, so the restored ones are
      // recorded before the error is gathered.
      if (books->failure) failures_.offer(std::move(*books->failure));
    } else {
      failures_.offer(std::move(books).error());
    }
  };
  if (early_restore) restore();
  BQ_CHECK(continues());
  // 16. to 22. Default cover, fonts, pushes, the second account pull.
  merge_outcome(host_.sync_default_cover(in_.object_store));
  failures_.offer(host_.upload_user_font_file(in_.object_store, kFontLimit));
  // A failed push does not stop the cleanup, the cover and the font download after it; only the
  // check that follows can end the scan.
  failures_.offer(dispatch_sync_scope(host_, engine_));
  BQ_CHECK(continues());
  failures_.offer(host_.defer_deleted_font_file_cleanup(kFontLimit));
  if (!account_pulled) {
    account_pull();
    BQ_CHECK(continues());
  }
  merge_outcome(host_.sync_default_cover(in_.object_store));
  failures_.offer(host_.download_user_font_file(in_.object_store, kFontLimit));
  // 23. The three pulls.
  BQ_CHECK(pull_phases());

  // Reads the flags, changes, restored books and upload state by reference when called, not when
  // defined. Everything that should show in the result must therefore be settled before the call.
  const auto assemble = [&](sync::records::CloudUploadSummary upload) {
    CloudSyncRunResult result = new_cloud_run_report();
    apply_upload_summary(result, host_, std::move(upload), true, upload_state.failed_uploads);
    result.content_changes = run_changes_;
    result.restored_book_uuids = restored;
    result.global_remote_check_completed = global_remote_check_completed_;
    // The server's counts, once the run has read the whole remote state.
    if (global_remote_check_completed_) {
      // A failing overview is left out without an error, as it only adds information to a result
      // that stands without it.
      if (auto overview = engine_.remote_overview(); overview) {
        result.remote_overview = std::move(*overview);
      }
    }
    result.book_upload_slice_yielded = upload_state.slice_yielded;
    if (reason_is(reason, "full_inventory_repair")) result.recovery_receipt = recovery_receipt_;
    return result;
  };

  // 24. Book upload; its failure ends the scan with a result without counters.
  BookUploadOptions options;
  options.diagnostics = detailed_logging_;
  options.activity = true;
  // A retry takes up to 100 books, failed ones only, in one call. Other runs take pending and
  // failed books with a limit of 20 and work in slices, which may end with the slice flag set in
  // upload_state.
  Result<sync::records::CloudUploadSummary> upload = [&] {
    if (reason_is(reason, "retry")) {
      options.limit = 100;
      options.statuses = std::vector<std::string>{"failed"};
      options.retry_failed_only = true;
      return upload_cloud_book_files(host_, engine_, in_.object_store, in_.provider_account_id,
                                     options, upload_state);
    }
    options.limit = 20;
    options.statuses = std::vector<std::string>{"pending", "failed"};
    return upload_cloud_book_files_in_slices(host_, engine_, in_.object_store,
                                             in_.provider_account_id, options, upload_state);
  }();
  if (!upload) {
    // Passes an empty summary because the failed upload gave no counters. Completion, code and
    // message are then set by hand, so that the result carried by the error holds no message about
    // single books; the upload error itself tells what went wrong.
    CloudSyncRunResult result = assemble({});
    result.completion = "completed";
    result.user_error_code.reset();
    result.user_message_en.reset();
    return fail(sync::records::run_sequence_error(finalize_scan_result(std::move(result)),
                                                  std::move(upload).error()));
  }
  BQ_CHECK(continues());
  // 26. Late buffer restore.
  if (!early_restore) restore();
  BQ_CHECK(continues());
  // Reached only when the book upload returned a summary. A failure to schedule maintenance does
  // not undo the work done, so it is gathered.
  if (auto st = engine_.record_checkpoint_debts(); !st) {
    failures_.offer(std::move(st).error().context("failed to schedule file-backed maintenance"));
  }
  // 28. A remote failure recorded during the run.
  if (auto recorded = engine_.load_problem_error()) {
    // Cleared before assemble runs, so that the result neither claims a complete check nor carries
    // server counts from a state with a recorded problem.
    global_remote_check_completed_ = false;
    failures_.offer(std::move(*recorded));
  }
  return finish_scan(assemble(std::move(*upload)), failures_);
}

}  // namespace

bool is_detailed_logging_reason(const std::optional<std::string>& reason) {
  return reason && (*reason == "retry" || *reason == "diagnostics" || *reason == "manual");
}

bool is_full_scan_reason(const std::optional<std::string>& reason) {
  // The array size must match the number of entries: a new reason without a larger size does not
  // compile, and too large a size leaves empty entries behind.
  static constexpr std::array<std::string_view, 12> kReasons = {"retry",
                                                                "manual",
                                                                "startup",
                                                                "enabled",
                                                                "bootstrap",
                                                                "tombstone",
                                                                "foreground",
                                                                "diagnostics",
                                                                "background_scan",
                                                                "network_recovery",
                                                                "background_head_check",
                                                                "translation_preflight"};
  if (!reason) return false;
  for (std::string_view r : kReasons) {
    if (*reason == r) return true;
  }
  return false;
}

// The local tests come first, so that a disabled sync or a local-only book causes no engine load.
// Scopes are then loaded and applied one by one; an error ends the pull at that scope, and the
// scopes before it stay applied.
Result<domain::CoreDomainChangeBatch> targeted_book_pull(CloudSyncHost& host,
                                                         FileBackedV3Store& engine,
                                                         std::string_view book_uuid) {
  const std::string book = trimmed(book_uuid);
  if (book.empty()) return domain::new_change_batch();
  const auto counts = BQ_TRY(host.local_overview_counts());
  if (!counts.enabled) return domain::new_change_batch();
  if (BQ_TRY(host.is_book_local_only(book))) return domain::new_change_batch();

  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
  // Reading state is loaded only when the host does not already hold the current progress; the
  // other three scopes are loaded regardless.
  if (!BQ_TRY(host.is_account_progress_current(book))) {
    const sync::local_state::AccountRecordSet records = sync::local_state::account_record_set(
        BQ_TRY(engine.load_book_reading_state(book, std::nullopt)));
    const int64_t now = host.now_unix_seconds();
    domain::merge_change_batch(changes, BQ_TRY(host.apply_book_account_batch(book, records, now)));
  }
  {
    auto records = BQ_TRY(engine.load_book_structured_records(book, std::nullopt));
    // Taken after the load, so the time handed to the apply is not made stale by a slow read. The
    // other scopes do the same.
    const int64_t now = host.now_unix_seconds();
    merge_structured_summary(changes, BQ_TRY(host.apply_book_structured_batch(book, records, now)));
  }
  {
    auto records = BQ_TRY(engine.load_book_note_records(book, std::nullopt));
    const int64_t now = host.now_unix_seconds();
    merge_notes_summary(changes, BQ_TRY(host.apply_book_note_batch(book, records, now)));
  }
  {
    auto records = BQ_TRY(engine.load_book_ask_book_records(book, std::nullopt));
    const int64_t now = host.now_unix_seconds();
    merge_ask_book_summary(changes, BQ_TRY(host.apply_book_ask_book_batch(book, records, now)));
  }
  return changes;
}

Status push_pending_account_changes(CloudSyncHost& host, FileBackedV3Store& engine) {
  auto batch = BQ_TRY(host.collect_account_changes(kPushLimitPerKind));
  // A single non-empty list is enough to push. With all seven empty there is nothing new to send,
  // and the engine is asked to finish a pending commit instead.
  const bool pending = !batch.user_accounts.empty() || !batch.ai_profiles.empty() ||
                       !batch.fonts.empty() || !batch.settings.empty() || !batch.devices.empty() ||
                       !batch.reading_positions.empty() || !batch.reading_session_slices.empty();
  if (!pending) return engine.resume_pending_commit();
  // Both pushes are tried even if the first fails, so a device error does not hold back the
  // account records. If both fail, the device error is the one returned.
  const Status devices = push_device_changes(host, engine, batch);
  const Status account = push_account_changes(host, engine, batch);
  if (!devices) return devices;
  return account;
}

Result<CloudSyncRunResult> run_cloud_sync_scan(ScanRunInputs& in) {
  ScanRun run(in);
  return run.run();
}

}  // namespace bq::cloud_sync
