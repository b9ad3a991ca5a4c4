// The book upload of a scan run: due book-file rows claimed in slices, each
// file written as a content object, the stored files committed to the
// catalog in one batch per slice, and uploads the store accepted without
// confirming settled by a later run.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/services/cloud_sync/scan/book_phase_support.h"
#include "core/services/cloud_sync/scan/book_phases.h"
#include "core/sync/log/objects/object_store.h"
#include "core/utils/log.h"
#include "core/utils/work_lanes.h"

namespace bq::cloud_sync {

namespace {

using sync::records::CloudUploadSummary;

constexpr std::string_view kUploadKind = "cloud_book_file_upload";
constexpr std::string_view kProfileTitle = "profile.cloud";
// The number of rows one claim takes when the options set no limit. It also sizes the catalog
// batch, since a slice commits at most the rows it claimed.
constexpr int64_t kDefaultSliceLimit = 20;
// Bounds the loop over slices. At the default limit of 20 rows, 50 slices send at most 1000 files
// in one run.
constexpr int64_t kMaxSlices = 50;
constexpr int64_t kSettleLimit = 20;
// Seconds a submitted upload may stay invisible in the store before it is failed, measured from
// the row's `updated_at`; 1800 is half an hour.
constexpr int64_t kConfirmationTimeoutSeconds = 1800;

// An absent value becomes a JSON null, so the key still appears in the log entry.
nlohmann::json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}
template <class T>
nlohmann::json optional_list(const std::optional<std::vector<T>>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

// Emits one event for the whole run, and the worst outcome picks it: a failure hides files in
// progress, and those hide successes. The total takes the larger of the two sums because settled
// uploads add to the outcomes without being attempted. With 2 attempted and uploaded, 1 settled
// and 1 still unconfirmed, the outcomes sum to 4, so the event says 1 in progress of 4.
Status emit_closing_progress(CloudSyncHost& host, const CloudUploadSummary& s) {
  const int64_t total = std::max(s.attempted, s.uploaded + s.in_progress + s.failed);
  if (s.failed > 0) {
    return host.emit_job_counts(kUploadKind, "Failed", "activity.cloud.upload_failed", s.failed,
                                total, kProfileTitle);
  }
  if (s.in_progress > 0) {
    return host.emit_job_counts(kUploadKind, "Processing", "activity.cloud.uploading",
                                s.in_progress, total, kProfileTitle);
  }
  return host.emit_job_counts(kUploadKind, "Success", "activity.cloud.upload_done", s.uploaded,
                              total, kProfileTitle);
}

Status emit_opening_progress(CloudSyncHost& host) {
  return host.emit_job_progress(kUploadKind, "Processing", "activity.cloud.uploading", "",
                                kProfileTitle);
}

// Picks the row statuses a claim may take. Explicit statuses win over `retry_failed_only`, which
// wins over a list of files; an empty list of files counts as none given.
std::vector<std::string> claim_statuses(const BookUploadOptions& options) {
  std::vector<std::string> statuses;
  if (options.statuses) {
    statuses = *options.statuses;
  } else if (options.retry_failed_only) {
    statuses = {"failed"};
  } else if (options.file_uuids && !options.file_uuids->empty()) {
    statuses = {"pending", "failed"};
  } else {
    statuses = {"pending"};
  }
  // Rows whose content is stored but not yet in the catalog are claimed whatever the caller asked
  // for, so a retry of failed files claims "failed" and "catalog_pending". The search keeps the
  // status from being listed twice.
  if (std::find(statuses.begin(), statuses.end(), "catalog_pending") == statuses.end()) {
    statuses.emplace_back("catalog_pending");
  }
  return statuses;
}

std::string stored_receipt_json(const StoredBookFileObject& stored, int64_t now) {
  return nlohmann::json{{"file_id", stored.file_id},
                        {"cloud_path", stored.cloud_path},
                        {"sha256", stored.sha256},
                        {"size_bytes", stored.size_bytes},
                        {"stored_at", now}}
      .dump();
}

// Builds the record in two steps, because the receipt text is made from the other fields and needs
// them in place first.
StoredBookFileObject stored_object(std::string file_id, std::string cloud_path, std::string sha256,
                                   int64_t size, int64_t now) {
  StoredBookFileObject stored{std::move(file_id), std::move(cloud_path), std::move(sha256), size,
                              ""};
  stored.receipt_json = stored_receipt_json(stored, now);
  return stored;
}

// One claimed row on its way through a slice: `send` is set when its file
// goes to the store, with the source and the catalog entry read for it, and
// `receipt` holds what the store answered.
struct RowUpload {
  CloudBookFileRecord row;
  // Index of the row in the claimed list. Sends finish in any order, and this is what puts the
  // batch back in the rows' order.
  size_t position = 0;
  // Stays empty until the catalog entry of the book is built, so a failure before that is noted
  // without a title.
  std::string title;
  bool send = false;
  CloudBookFileUploadSource source;
  sync::records::CloudBookCatalogEntry book;
  std::optional<Result<sync::log::objects::CloudObjectReceipt>> receipt;
  // Held while the file is being sent and dropped before the answer is recorded. It stays empty
  // when no activity could be started.
  std::optional<CloudSyncActivityGuard> activity;
};

// A catalog entry with the place of its row in the slice.
using PlacedCommitEntry = std::pair<size_t, BookFileCommitEntry>;

// The work of one slice on its claimed rows. The database steps of every
// row run on the slice's thread; only the sends run on the transfer lanes,
// several at once.
class UploadSlice {
 public:
  // Keeps references to the host, the store and the list of failed books, so these must outlive
  // the slice. The list belongs to the run's state and gathers failures across slices.
  UploadSlice(CloudSyncHost& host, ContentObjectStore& store, std::string_view account_id,
              std::string run_id, bool diagnostics, FailedBooks& failed)
      : host_(host),
        store_(store),
        account_id_(account_id),
        run_id_(std::move(run_id)),
        log_{host, diagnostics},
        failed_(failed) {}

  // Starts one claimed row: its send goes to a lane, or a row with nothing
  // to send is finished at once. A host failure that must end the slice
  // comes back as an error, a failure of the file itself is recorded and
  // counted.
  Status start(CloudBookFileRecord row, size_t position, CloudUploadSummary& summary,
               std::vector<PlacedCommitEntry>& batch, WorkLanes<RowUpload>& lanes) {
    RowUpload upload;
    upload.row = std::move(row);
    upload.position = position;
    // A failed preparation does not return from here: it goes to `settle`, which decides whether
    // it costs one file or the slice.
    Status prepared = prepare(upload, batch);
    if (prepared && upload.send) {
      // The row moves into the task and comes back as its result, so the slice's thread and the
      // lane never hold it at once. The task touches the store and not the host, and a refused
      // send travels back inside `receipt`. It captures `this`, so the slice must outlive the
      // lanes.
      lanes.start([this, upload = std::make_shared<RowUpload>(std::move(upload))] {
        upload->receipt.emplace(store_.put_book_object(sync::log::objects::CloudObjectUpload{
            upload->source.source.path, upload->source.source.sha256,
            upload->source.source.size_bytes}));
        return std::move(*upload);
      });
      return {};
    }
    // Reached by rows that failed to prepare and by rows already stored, whose entry is in the
    // batch; for the latter the outcome is a success and nothing is recorded here.
    return settle(upload, std::move(prepared), summary);
  }

  // Records what the store answered for a row that a lane sent.
  Status finish(RowUpload& upload, CloudUploadSummary& summary,
                std::vector<PlacedCommitEntry>& batch) {
    upload.activity.reset();
    return settle(upload, complete(upload, summary, batch), summary);
  }

 private:
  // Marks an error as one that ends the slice by wrapping it under a code that `settle` looks for.
  // The original error is kept as the cause and is what the caller finally sees.
  static Error fatal(Error error) {
    Error wrapper("bq_slice_fatal", "");
    wrapper.cause = std::make_shared<const Error>(std::move(error));
    return wrapper;
  }

  // Turns the outcome of a row into the slice's outcome. Success passes through, a marked error is
  // unwrapped and returned, and any other error is charged to the row, after which the slice goes
  // on. Reporting can still end the slice: an error from the failure event or the log write is
  // returned.
  Status settle(const RowUpload& upload, Status outcome, CloudUploadSummary& summary) {
    if (outcome) return {};
    if (outcome.error().code == "bq_slice_fatal") {
      Error cause = outcome.error().cause ? *outcome.error().cause : outcome.error();
      return fail(std::move(cause));
    }
    const CloudBookFileRecord& row = upload.row;
    const std::string text = host_.error_display_text(outcome.error());
    (void)host_.fail_book_file_upload(row.uuid, book_file_failure(outcome.error(), text),
                                      host_.now_unix_seconds());
    summary.failed += 1;
    failed_.note(upload.title, row.book_uuid);
    // Some errors have a class of their own that the run can report; it is noted beside the book,
    // so the run can give the cause as well as the title.
    if (auto named = named_transfer_failure(outcome.error())) failed_.note_failure_class(*named);
    BQ_CHECK(host_.emit_job_failure(kUploadKind, outcome.error(), row.book_uuid, upload.title));
    return log_.write(run_id_, book_file_key(row), "mark_failed", "error", text,
                      {{"file_key", book_file_key(row)}, {"book_uuid", row.book_uuid}});
  }

  // Brings a claimed row either to the point of sending or straight into the batch. None of its
  // errors is wrapped as fatal, so a missing file or a failed host step here fails this row alone.
  Status prepare(RowUpload& upload, std::vector<PlacedCommitEntry>& batch) {
    CloudBookFileRecord& row = upload.row;
    BQ_CHECK(log_.write(run_id_, book_file_key(row), "read_file", "info",
                        "Reading local book file.",
                        {{"file_key", book_file_key(row)},
                         {"book_uuid", row.book_uuid},
                         {"local_path", row.local_path},
                         {"status", row.status},
                         {"size_bytes", row.size_bytes},
                         {"mime", row.mime},
                         {"sha256", optional_json(row.sha256)},
                         {"cloud_path", optional_json(row.cloud_path)},
                         {"file_id", optional_json(row.file_id)},
                         {"updated_at", row.updated_at}}));
    const int64_t now = host_.now_unix_seconds();
    // Both statuses mean that the bytes are already in the store and that the catalog step is what
    // remains.
    const bool stored = row.status == "content_stored" || row.status == "catalog_pending";
    // Blank identifiers count as missing. The test also guarantees that both optionals hold a
    // value where they are dereferenced below.
    const bool named = !trimmed(row.file_id.value_or("")).empty() &&
                       !trimmed(row.cloud_path.value_or("")).empty();
    if (stored && !named) {
      // Stored, by its row, without what names the object on the server:
      // nothing could list it, and no later run would. The file is sent
      // again (the store keeps one object of its content), and the row
      // takes the new receipt.
      log::warn("cloud sync: the stored file {} of book {} names no object; sending it again",
                row.uuid, row.book_uuid);
      // Marks the row with the digest and size it already carries, then falls through to the
      // ordinary send, which marks it again with those of the opened source.
      BQ_CHECK(host_.mark_book_file_uploading(row.uuid, row.sha256.value_or(""), row.size_bytes,
                                              now));
    }
    if (stored && named) {
      auto book = BQ_TRY(host_.build_book_catalog_entry(row.book_uuid, now));
      upload.title = book.title;
      auto file = host_.book_file_catalog_entry(row, *row.file_id, *row.cloud_path,
                                                row.sha256.value_or(""), now, row.updated_at);
      // The entry waits for the slice's commit. `send` stays false, so no lane is used and the
      // file is not read again.
      batch.emplace_back(upload.position, BookFileCommitEntry{std::move(book), std::move(file),
                                                              row.uuid, row.book_uuid, upload.title,
                                                              *row.file_id, *row.cloud_path});
      return {};
    }
    // The book first, so that a failure of its file names it by its title.
    upload.book = BQ_TRY(host_.build_book_catalog_entry(row.book_uuid, now));
    upload.title = upload.book.title;
    upload.source = BQ_TRY(host_.open_book_file_upload_source(row.uuid));
    BQ_CHECK(host_.emit_job_progress(kUploadKind, "Processing", "activity.cloud.uploading",
                                     row.book_uuid, upload.title));
    // Records the digest and size of the opened source before the send. If the store only accepts
    // the file, `mark_book_file_submitted` is passed neither of them, while the later settling
    // reads both from the row.
    BQ_CHECK(host_.mark_book_file_uploading(row.uuid, upload.source.source.sha256,
                                            upload.source.source.size_bytes, now));
    // The activity is optional: when none can be started, the file is sent all the same.
    if (auto activity = begin_book_activity(host_, "book_upload", "uploading", row.uuid,
                                            std::string_view(row.book_uuid))) {
      upload.activity.emplace(std::move(*activity));
    }
    // Set last, so a row that failed at any earlier step is never handed to a lane.
    upload.send = true;
    return {};
  }

  // Handles the store's answer on the slice's thread. The receipt is dereferenced unchecked, so
  // this must be called only for a row that came back from a lane.
  Status complete(RowUpload& upload, CloudUploadSummary& summary,
                  std::vector<PlacedCommitEntry>& batch) {
    CloudBookFileRecord& row = upload.row;
    const CloudBookFileUploadSource& source = upload.source;
    auto& receipt = *upload.receipt;
    if (!receipt) return fail(std::move(receipt).error());
    const int64_t stored_at = host_.now_unix_seconds();
    // The store took the file but does not confirm it yet. The row is marked submitted and kept
    // out of the batch, so the catalog does not name an object that may not be there;
    // `settle_submitted_book_uploads` picks it up later.
    if (!receipt->stored) {
      BQ_CHECK(host_.mark_book_file_submitted(row.uuid, receipt->file_id, receipt->cloud_path,
                                              stored_at));
      summary.in_progress += 1;
      auto emitted = host_.emit_job_progress(kUploadKind, "Processing", "activity.cloud.uploading",
                                             row.book_uuid, upload.title);
      // The row is already marked submitted and counted as in progress. A plain error would make
      // `settle` mark it failed and count it a second time, so the error is made fatal instead.
      if (!emitted) return fail(fatal(std::move(emitted).error()));
      return {};
    }
    // The row takes the digest and size of what was sent, since the catalog entry below is built
    // from it and the file may have changed since the row was written.
    row.sha256 = source.source.sha256;
    row.size_bytes = source.source.size_bytes;
    auto file = host_.book_file_catalog_entry(row, receipt->file_id, receipt->cloud_path,
                                              source.source.sha256, stored_at, row.updated_at);
    // The stored mark comes before the entry joins the batch. If it cannot be written, the row
    // fails here and is not committed to the catalog.
    BQ_CHECK(host_.mark_book_file_content_stored(
        row.uuid,
        stored_object(receipt->file_id, receipt->cloud_path, source.source.sha256,
                      source.source.size_bytes, stored_at),
        stored_at));
    batch.emplace_back(upload.position, BookFileCommitEntry{std::move(upload.book), std::move(file),
                                                            row.uuid, row.book_uuid, upload.title,
                                                            receipt->file_id, receipt->cloud_path});
    return {};
  }

  CloudSyncHost& host_;
  // Used from several lanes at once, so `put_book_object` must stand concurrent calls; the host is
  // called from the slice's thread.
  ContentObjectStore& store_;
  std::string_view account_id_;
  std::string run_id_;
  BookPhaseLog log_;
  FailedBooks& failed_;
};

// Book files sent at once.
constexpr size_t kTransferLanes = 4;

// Runs the slice's rows: each row starts as a lane frees up, and each sent
// row is recorded as soon as its answer is in. A failure that ends the
// slice stops new rows and records the sends under way first. The batch
// comes back in the rows' order.
Result<std::vector<BookFileCommitEntry>> run_slice_rows(
    UploadSlice& slice, const std::vector<CloudBookFileRecord>& rows, CloudUploadSummary& summary) {
  std::vector<PlacedCommitEntry> placed;
  std::optional<Error> stopped;
  {
    // The inner scope ends the lanes before the batch is sorted and returned. By then the loop has
    // drained them.
    WorkLanes<RowUpload> lanes(kTransferLanes, "bq-book-send");
    size_t next = 0;
    for (;;) {
      // Fills the free lanes. With 6 rows to send, rows 0 to 3 start at once and row 4 starts when
      // one of them has been recorded. A row with nothing to send takes no lane, so the loop moves
      // straight to the next one.
      while (!stopped && next < rows.size() && lanes.in_flight() < lanes.lanes()) {
        summary.attempted += 1;
        if (auto st = slice.start(rows[next], next, summary, placed, lanes); !st) {
          stopped = std::move(st).error();
        }
        ++next;
      }
      // With nothing under way after the filling loop, either the rows are used up or the slice
      // was stopped. An empty claim leaves here at once.
      if (lanes.in_flight() == 0) break;
      RowUpload upload = lanes.next_done();
      // Runs for sends already under way even after a stop, so their answers are not lost. The
      // first error is kept and later ones do not replace it.
      if (auto st = slice.finish(upload, summary, placed); !st && !stopped) {
        stopped = std::move(st).error();
      }
    }
  }
  // After a stop the gathered entries are not returned, so the caller commits nothing for this
  // slice.
  if (stopped) return fail(std::move(*stopped));
  // Sends that finish as rows 2, 0, 1 are put back as 0, 1, 2, so the commit does not depend on
  // the timing of the lanes.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BookFileCommitEntry> batch;
  batch.reserve(placed.size());
  for (auto& [position, entry] : placed) batch.push_back(std::move(entry));
  return batch;
}

// Marks the row failed and logs it. Counting the failure and noting the book is left to the
// caller, and an error comes back only when the mark or the log entry could not be written.
Status fail_submitted_book_upload(CloudSyncHost& host, const CloudBookFileRecord& row,
                                  const Error& error, bool diagnostics) {
  const std::string text = host.error_display_text(error);
  BQ_CHECK(host.fail_book_file_upload(row.uuid, book_file_failure(error, text),
                                      host.now_unix_seconds()));
  const auto object_id = book_object_identifier(row);
  return BookPhaseLog{host, diagnostics}.write(
      host.new_uuid(), book_file_key(row), "cloud_book_file_upload_settle_failed", "error", text,
      {{"book_uuid", row.book_uuid},
       {"file_uuid", row.uuid},
       {"object_id", object_id ? nlohmann::json(*object_id) : nlohmann::json()}});
}

}  // namespace

// Looks up earlier submitted uploads in the store. A visible object moves its row on to the
// catalog, an invisible one waits or times out, and a failed lookup fails the row. Failures of
// single files end up in the counts; an error is returned when the host cannot list, mark or log.
Result<SubmittedSettleCounts> settle_submitted_book_uploads(CloudSyncHost& host,
                                                            FileBackedV3Store& engine,
                                                            ContentObjectStore& store,
                                                            bool diagnostics,
                                                            BookUploadRunState& state) {
  SubmittedSettleCounts counts;
  const BookPhaseLog log{host, diagnostics};
  auto listed = host.list_submitted_book_files(kSettleLimit);
  // A host that does not offer this step has nothing to settle, which gives zero counts and no
  // error.
  if (!listed && step_not_available(listed.error())) return counts;
  const auto rows = BQ_TRY(std::move(listed));
  std::vector<BookFileCommitEntry> batch;
  for (const CloudBookFileRecord& row : rows) {
    counts.checked += 1;
    const auto object_id = book_object_identifier(row);
    if (!object_id) {
      BQ_CHECK(fail_submitted_book_upload(
          host, row, Error("Submitted upload is missing its cloud object identifier."),
          diagnostics));
      counts.failed += 1;
      state.failed_uploads.note({}, row.book_uuid);
      continue;
    }
    const int64_t now = host.now_unix_seconds();
    auto visible = store.object_exists(*object_id);
    if (!visible) {
      BQ_CHECK(fail_submitted_book_upload(host, row, visible.error(), diagnostics));
      counts.failed += 1;
      state.failed_uploads.note({}, row.book_uuid);
      continue;
    }
    if (!*visible) {
      // A row last updated at 10000 is still in progress at 11799 and fails at 11800, since 11800
      // - 1800 = 10000 and the bound is inclusive.
      if (row.updated_at <= now - kConfirmationTimeoutSeconds) {
        const std::string text = "Cloud upload confirmation timed out; retry to resubmit the file.";
        BQ_CHECK(host.fail_book_file_upload(row.uuid, {text, std::nullopt}, now));
        BQ_CHECK(log.write(host.new_uuid(), book_file_key(row),
                           "cloud_book_file_upload_confirmation_timeout", "warn", text,
                           {{"book_uuid", row.book_uuid},
                            {"file_uuid", row.uuid},
                            {"object_id", *object_id},
                            {"submitted_at", row.updated_at},
                            {"timeout_seconds", kConfirmationTimeoutSeconds}}));
        counts.failed += 1;
        state.failed_uploads.note({}, row.book_uuid);
      } else {
        counts.in_progress += 1;
      }
      continue;
    }
    // Either name may be absent from the row; the identifier that the store has just confirmed
    // stands in for it.
    const std::string file_id = row.file_id.value_or(*object_id);
    const std::string cloud_path = row.cloud_path.value_or(*object_id);
    const std::string sha256 = row.sha256.value_or("");
    // Recorded before the catalog entry is built, so the row reflects that the content arrived
    // whatever happens to the commit.
    BQ_CHECK(host.mark_book_file_content_stored(
        row.uuid, stored_object(file_id, cloud_path, sha256, row.size_bytes, now), now));
    auto book = host.build_book_catalog_entry(row.book_uuid, now);
    if (!book) {
      BQ_CHECK(fail_submitted_book_upload(host, row, book.error(), diagnostics));
      counts.failed += 1;
      state.failed_uploads.note({}, row.book_uuid);
      continue;
    }
    auto file = host.book_file_catalog_entry(row, file_id, cloud_path, sha256, now, row.updated_at);
    // Copied before the entry is moved into the batch; read afterwards, the title would come from
    // a moved-from object.
    std::string title = book->title;
    batch.push_back(BookFileCommitEntry{std::move(*book), std::move(file), row.uuid, row.book_uuid,
                                        std::move(title), file_id, cloud_path});
  }
  if (batch.empty()) return counts;
  // One commit covers the whole batch, so an error here fails each file in it. The counts are
  // still returned as a success, which lets the upload go on to claim new rows.
  auto committed = commit_book_file_catalog_batch(host, engine, batch, state);
  if (!committed) {
    counts.failed += static_cast<int64_t>(batch.size());
    const std::string text = host.error_display_text(committed.error());
    const std::optional<std::string> named = named_transfer_failure(committed.error());
    if (named) state.failed_uploads.note_failure_class(*named);
    for (const auto& entry : batch) {
      BQ_CHECK(host.fail_book_file_upload(
          entry.file_uuid, book_file_failure(committed.error(), text), host.now_unix_seconds()));
      state.failed_uploads.note(entry.title, entry.book_uuid);
    }
    BQ_CHECK(log.write(host.new_uuid(), std::nullopt, "cloud_book_file_settle_catalog_batch_failed",
                       "error", text, {{"file_count", batch.size()}}));
    return counts;
  }
  for (const auto& entry : batch) {
    // The commit answers with the files it recorded. An entry it leaves out is neither counted as
    // uploaded nor logged as settled.
    if (!committed->contains(entry.file_uuid)) continue;
    counts.uploaded += 1;
    BQ_CHECK(log.write(host.new_uuid(), book_file_key(entry.book_uuid, entry.file.sha256),
                       "cloud_book_file_upload_settled", "info",
                       "Submitted cloud book file upload completed.",
                       {{"book_uuid", entry.book_uuid},
                        {"file_uuid", entry.file_uuid},
                        {"object_id", entry.cloud_path}}));
  }
  return counts;
}

// Runs one slice: settle earlier uploads if asked, claim rows, send them, commit the stored ones
// in one batch, then fail whatever the slice still holds. Failures of files are reported in the
// summary; an error means that the slice itself could not go on.
Result<CloudUploadSummary> upload_cloud_book_files(CloudSyncHost& host, FileBackedV3Store& engine,
                                                   ContentObjectStore& store,
                                                   std::string_view provider_account_id,
                                                   const BookUploadOptions& options,
                                                   BookUploadRunState& state, bool first_slice) {
  CloudUploadSummary summary;
  summary.run_id = host.new_uuid();
  const BookPhaseLog log{host, options.diagnostics};
  if (options.activity) BQ_CHECK(emit_opening_progress(host));
  BQ_CHECK(log.write(
      summary.run_id, std::nullopt, "auth_state", "info", "Starting cloud book file upload.",
      {{"uid", provider_account_id},
       {"options",
        {{"limit", options.limit ? nlohmann::json(*options.limit) : nlohmann::json()},
         {"file_uuids", optional_list(options.file_uuids)},
         {"retry_failed_only", options.retry_failed_only},
         {"statuses", optional_list(options.statuses)},
         {"diagnostics", options.diagnostics},
         {"activity", options.activity}}}}));
  const std::vector<std::string> statuses = claim_statuses(options);
  // Settling happens once per run. Repeated in each slice, it would check the unconfirmed uploads
  // again and add them to the in-progress total each time.
  if (first_slice) {
    const auto settled =
        BQ_TRY(settle_submitted_book_uploads(host, engine, store, options.diagnostics, state));
    summary.uploaded += settled.uploaded;
    summary.in_progress += settled.in_progress;
    summary.failed += settled.failed;
  }
  // Claims under the summary's run id. The closing step finds the rows left over by the same id,
  // so both calls must use the same one.
  auto claimed = host.claim_book_file_uploads(
      options.limit.value_or(kDefaultSliceLimit), statuses,
      options.file_uuids.value_or(std::vector<std::string>{}), summary.run_id);
  // A host without this step is treated as one with no rows to claim, so the slice still runs to
  // its end and reports zero attempts.
  if (!claimed && step_not_available(claimed.error())) claimed = std::vector<CloudBookFileRecord>{};
  const auto rows = BQ_TRY(std::move(claimed));
  {
    nlohmann::json keys = nlohmann::json::array();
    for (const auto& row : rows) keys.push_back(book_file_key(row));
    BQ_CHECK(log.write(summary.run_id, std::nullopt, "list_book_files", "info",
                       fmt::format("Selected {} book file(s) for upload.", rows.size()),
                       {{"statuses", statuses}, {"selected_files", keys}}));
  }
  UploadSlice slice(host, store, provider_account_id, summary.run_id, options.diagnostics,
                    state.failed_uploads);
  const std::vector<BookFileCommitEntry> batch = BQ_TRY(run_slice_rows(slice, rows, summary));
  if (!batch.empty()) {
    auto committed = commit_book_file_catalog_batch(host, engine, batch, state);
    if (committed) {
      for (const auto& entry : batch) {
        // Files that the commit did not record are left out of the uploaded count and get no
        // success event.
        if (!committed->contains(entry.file_uuid)) continue;
        summary.uploaded += 1;
        BQ_CHECK(host.emit_job_progress(kUploadKind, "Success", "activity.cloud.upload_done",
                                        entry.book_uuid, entry.title));
      }
    } else {
      summary.failed += static_cast<int64_t>(batch.size());
      const std::string text = host.error_display_text(committed.error());
      // A store that stored the book but refuses what records it is full
      // as well, and says so.
      const std::optional<std::string> named = named_transfer_failure(committed.error());
      if (named) state.failed_uploads.note_failure_class(*named);
      // A set, because several files can belong to one book: three files of two books are logged
      // as a file count of 3 and a book count of 2.
      std::set<std::string> books;
      for (const auto& entry : batch) {
        books.insert(entry.book_uuid);
        BQ_CHECK(host.fail_book_file_upload(
            entry.file_uuid, book_file_failure(committed.error(), text), host.now_unix_seconds()));
        state.failed_uploads.note(entry.title, entry.book_uuid);
      }
      BQ_CHECK(log.write(summary.run_id, std::nullopt, "cloud_book_file_catalog_batch_failed",
                         "error", text,
                         {{"file_count", batch.size()}, {"book_count", books.size()}}));
    }
  }
  // Closes the slice's claims, so that no row stays claimed by a run that has ended. It must
  // follow the commit, which still works on these rows. A host without the step is no error.
  if (auto leftovers = host.fail_run_book_file_uploads(
          summary.run_id, "Upload run ended before the task completed.", host.now_unix_seconds());
      !leftovers && !step_not_available(leftovers.error())) {
    return fail(std::move(leftovers).error());
  }
  if (options.activity) BQ_CHECK(emit_closing_progress(host, summary));
  return summary;
}

// Repeats slices until nothing is claimed, the host asks to stop, the time is used up or the slice
// limit is reached. An error in a slice ends the loop and the totals so far are not returned.
Result<CloudUploadSummary> upload_cloud_book_files_in_slices(CloudSyncHost& host,
                                                             FileBackedV3Store& engine,
                                                             ContentObjectStore& store,
                                                             std::string_view provider_account_id,
                                                             const BookUploadOptions& options,
                                                             BookUploadRunState& state) {
  CloudUploadSummary totals;
  totals.run_id = host.new_uuid();
  // A steady clock, so that a change of the system time neither shortens nor stretches the budget.
  const auto start = std::chrono::steady_clock::now();
  if (options.activity) BQ_CHECK(emit_opening_progress(host));
  BookUploadOptions slice_options = options;
  // Silences the slices, so the run shows one opening and one closing event with the totals.
  slice_options.activity = false;
  slice_options.limit = options.limit.value_or(kDefaultSliceLimit);
  // Fixing the statuses here makes `claim_statuses` take its first branch. By default a slice
  // claims pending and catalog-pending rows, and a file that failed in one slice is not claimed
  // again by the next, which keeps a failing file from using up the run.
  if (!slice_options.statuses) slice_options.statuses = std::vector<std::string>{"pending"};
  for (int64_t index = 0;; ++index) {
    // The budget is looked at between slices and not before the first, so even a budget of 0
    // seconds gets one slice, and a slice under way is never cut short by it.
    if (index > 0 && state.time_budget_seconds &&
        std::chrono::steady_clock::now() - start >=
            std::chrono::seconds(*state.time_budget_seconds)) {
      state.slice_yielded = true;
      break;
    }
    // Asked before the first slice too. Such a stop does not set `slice_yielded`, unlike running
    // out of time.
    if (host.should_stop_early()) break;
    const auto slice = BQ_TRY(upload_cloud_book_files(host, engine, store, provider_account_id,
                                                      slice_options, state, index == 0));
    totals.attempted += slice.attempted;
    totals.uploaded += slice.uploaded;
    totals.in_progress += slice.in_progress;
    totals.failed += slice.failed;
    // Comes after the totals are added, because a slice that claimed nothing may still have
    // settled earlier uploads.
    if (slice.attempted == 0) break;
    // Index 49 is the 50th slice. Work may remain, but the run is reported as having yielded only
    // when it had a time budget.
    if (index + 1 == kMaxSlices) {
      state.slice_yielded = state.time_budget_seconds.has_value();
      break;
    }
  }
  if (options.activity) BQ_CHECK(emit_closing_progress(host, totals));
  return totals;
}

// Runs a single slice with a state of its own, which is dropped on return: the caller gets the
// counts but not the names of the failed books. As it is the first slice, earlier submitted
// uploads are settled too.
Result<CloudUploadSummary> upload_cloud_book_files_once(CloudSyncHost& host,
                                                        FileBackedV3Store& engine,
                                                        ContentObjectStore& store,
                                                        std::string_view provider_account_id,
                                                        const BookUploadOptions& options) {
  BookUploadRunState state;
  state.time_budget_seconds.reset();
  return upload_cloud_book_files(host, engine, store, provider_account_id, options, state, true);
}

}  // namespace bq::cloud_sync
