// The buffer restore of a scan run: buffered remote books claimed one at a
// time, their files fetched into the cloud cache and checked, and each
// complete book handed to the import queue.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/services/cloud_sync/scan/book_phase_support.h"
#include "core/services/cloud_sync/scan/book_phases.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/failure_classes.h"
#include "core/sync/storage/sync_codes.h"
#include "core/utils/error_codes.h"
#include "core/utils/work_lanes.h"

namespace bq::cloud_sync {

namespace {

constexpr std::string_view kRestoreKind = "cloud_book_file_restore";
// No book is started once this much time has passed since the first: a run
// restores as many books as fit in it (a fixed count per run made a new
// device's first sync of a large library take many runs).
constexpr auto kStartBudget = std::chrono::seconds(10);
constexpr std::string_view kDownloadPending = "icloud_download_pending";

// Whether writing the download met a disk with no room left (or the
// user's quota on it used up).
bool is_disk_full(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (is_no_space(*e)) return true;
  }
  return false;
}

// The class a download's failure is kept under: the local disk's when it
// was full, else the first code in its chain; none when it has none.
std::optional<std::string> failure_class(const Error& error) {
  if (is_disk_full(error)) return std::string(error_code::kLocalDiskFull);
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (!e->code.empty()) return e->code;
  }
  return std::nullopt;
}
// Book files fetched at once. A single stream leaves the link idle during
// each request's round trips and each file's check; on a busy machine each
// lane also waits its turn for the processor to hash and write its file,
// and four lanes left the link idle half the time.
constexpr size_t kTransferLanes = 8;

// A download's failure that tells the state of the server rather than of
// the book: it stopped sending (a stall), or its certificate was refused.
// Every download meets it alike, and the user can be told why.
bool is_server_state_failure(const Error& error) {
  const auto* storage = sync::records::find_remote_error_cause(error);
  const auto* remote = storage ? std::get_if<domain::file_backed::RemoteFailure>(storage) : nullptr;
  if (remote == nullptr) return false;
  const auto named = sync::storage::named_failure_class(remote->error);
  return named && *named != "server_unreachable";
}

// What the run names a book's failed download by, so that the Sync page
// says what stood in the way rather than only that changes wait: this
// computer's full disk, the server's copy missing or damaged, a record of
// the book that cannot be read or names no file, an error the server
// answered instead of the file, a connection that failed, or what every
// request meets (a stall, a certificate). None when the failure tells none.
std::optional<std::string> download_failure_class(const Error& error) {
  if (is_disk_full(error)) return std::string(error_code::kLocalDiskFull);
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    for (std::string_view code :
         {std::string_view(error_code::kRemoteBookUnavailable),
          std::string_view(error_code::kRemoteBookRecordUnreadable),
          std::string_view(error_code::kRemoteBookPathInvalid)}) {
      if (e->code == code) return std::string(code);
    }
  }
  const auto* storage = sync::records::find_remote_error_cause(error);
  const auto* remote = storage ? std::get_if<domain::file_backed::RemoteFailure>(storage) : nullptr;
  if (remote == nullptr) return std::nullopt;
  if (const auto named = sync::storage::named_failure_class(remote->error)) {
    return std::string(*named);
  }
  if (remote->error.kind == domain::CloudRemoteErrorKind::NotFound) {
    return std::string(error_code::kRemoteBookUnavailable);
  }
  // An answer of success cut short is the connection's failure, not the
  // server's refusal.
  if (remote->error.http_status.value_or(0) >= 300) {
    return std::string(error_code::kRemoteBookRefused);
  }
  return std::string("server_unreachable");
}

// A stored download under the cloud cache: the file need not be fetched
// again.
bool already_cached(const CloudBookBufferFile& row) {
  if (row.status != "downloaded" || !row.download_json) return false;
  const auto value = nlohmann::json::parse(*row.download_json, nullptr, false);
  if (!value.is_object()) return false;
  const auto path = value.find("local_path");
  if (path == value.end() || !path->is_string()) return false;
  for (const auto& part : std::filesystem::path(path->get<std::string>())) {
    if (part == "cloud-cache") return true;
  }
  return false;
}

// The files of one claimed book still to fetch, and what fetching them
// gave: a result for each file fetched, in order, up to the first failure.
struct BookFetch {
  CloudBookBufferItem task;
  std::string title;
  std::vector<CloudBookBufferFile> rows;
  std::vector<sync::records::CloudBookFileCatalogEntry> files;
  std::vector<Result<sync::local_state::CloudBookDownloadedFile>> fetched;
  std::optional<CloudSyncActivityGuard> activity;
};

class BufferRestore {
 public:
  BufferRestore(CloudSyncHost& host, FileBackedV3Store& engine, ContentObjectStore& store,
                bool diagnostics)
      : host_(host),
        engine_(engine),
        store_(store),
        run_id_(host.new_uuid()),
        log_{host, diagnostics} {}

  // Books are claimed and handed over on this thread, their bytes fetched
  // on the transfer lanes meanwhile: a book joins the import queue as soon
  // as its own files are verified, whatever the others are doing. A failure
  // that ends the restore lets the fetches under way finish and records
  // them first, so no verified download is left unrecorded.
  Result<BufferRestoreOutcome> run() {
    const auto start = std::chrono::steady_clock::now();
    BQ_CHECK(reconcile());
    WorkLanes<BookFetch> lanes(kTransferLanes, "bq-book-fetch");
    std::optional<Error> stopped;
    bool claiming = true;
    for (int taken = 0;;) {
      while (claiming && !stopped && lanes.in_flight() < lanes.lanes()) {
        if (host_.should_stop_early() ||
            (taken > 0 && std::chrono::steady_clock::now() - start >= kStartBudget)) {
          claiming = false;
          break;
        }
        auto claimed = host_.claim_buffered_downloads(host_.now_unix_seconds());
        if (!claimed && step_not_available(claimed.error())) {
          claiming = false;
        } else if (!claimed) {
          stopped = std::move(claimed).error().context("failed to claim book download task");
        } else if (!*claimed) {
          claiming = false;
        } else {
          ++taken;
          if (auto begun = begin(std::move(**claimed), lanes); !begun) {
            stopped = std::move(begun).error();
          }
        }
      }
      if (lanes.in_flight() == 0) break;
      BookFetch fetch = lanes.next_done();
      if (auto finished = finish(fetch); !finished && !stopped) {
        stopped = std::move(finished).error();
      }
    }
    if (stopped) return fail(std::move(*stopped));
    BufferRestoreOutcome outcome{std::move(restored_), std::nullopt};
    if (failed_.count() > 0) {
      // Only a failure that says why, and that the user can act on, comes
      // along as the cause: this computer's full disk, else the server's
      // state.
      Error failure(failed_.describe("downloaded"));
      if (disk_full_) {
        failure.code = error_code::kLocalDiskFull;
        failure.cause = std::make_shared<const Error>(std::move(*disk_full_));
      } else if (server_failure_) {
        failure.cause = std::make_shared<const Error>(std::move(*server_failure_));
      } else if (failed_.failure_class()) {
        failure.code = *failed_.failure_class();
      }
      outcome.failure = std::move(failure);
    } else if (auto awaiting = host_.count_books_awaiting_download(); !awaiting) {
      outcome.failure = std::move(awaiting).error();
    } else if (*awaiting > 0) {
      // Books of the account that are not on this device yet (left for the
      // next run by the start budget, or waiting out a retry): the run has
      // not brought the device up to date and must not say it has.
      outcome.failure =
          Error(fmt::format("{} {} of the account {} not on this device yet", *awaiting,
                            *awaiting == 1 ? "book" : "books", *awaiting == 1 ? "is" : "are"));
    }
    return outcome;
  }

 private:
  // What a run that is gone left in the buffer: its tasks are claimable
  // again at once, and its verified downloads are handed over without
  // being fetched again.
  Status reconcile() {
    auto counts = host_.reconcile_buffered_downloads(host_.now_unix_seconds());
    if (!counts && step_not_available(counts.error())) return {};
    if (!counts) return fail(std::move(counts).error().context("failed to check book downloads"));
    if (counts->recovered_tasks == 0 && counts->refetched_files == 0) return {};
    return log_.write(run_id_, std::nullopt, "cloud_book_buffer_recovered", "info",
                      "Recovered book downloads that an interrupted sync left behind.",
                      {{"recovered_tasks", counts->recovered_tasks},
                       {"verified_files", counts->verified_files},
                       {"refetched_files", counts->refetched_files}});
  }

  // Fails the task: the failure is recorded, announced and logged.
  Status fail_task(const std::string& book_uuid, const std::string& title, const Error& error) {
    failed_.note(title, book_uuid);
    if (auto named = download_failure_class(error)) failed_.note_failure_class(*named);
    const std::string text = host_.error_display_text(error);
    BQ_CHECK(host_.fail_buffer(book_uuid, text, failure_class(error), host_.now_unix_seconds()));
    BQ_CHECK(host_.emit_job_failure(kRestoreKind, error, book_uuid, title));
    return log_.write(run_id_, std::nullopt, "cloud_restore_failed", "error", text,
                      {{"book_uuid", book_uuid}});
  }

  // Reads the claimed task and starts the fetch of its files not cached
  // yet; a book with nothing to fetch is handed over at once.
  Status begin(CloudBookBufferItem task, WorkLanes<BookFetch>& lanes) {
    const std::string book_uuid = task.book_uuid;
    auto entry = sync::records::book_catalog_entry_from_json(task.book_json);
    std::string title = book_uuid;
    if (entry && !trimmed(entry->title).empty()) title = entry->title;
    BQ_CHECK(log_.write(
        run_id_, std::nullopt, "cloud_book_buffer_claimed", "info",
        "Claimed cloud book buffer task.",
        {{"book_uuid", book_uuid}, {"status", task.status}, {"priority", task.priority}}));
    auto files = host_.load_buffer_files(book_uuid);
    if (!files) return fail(std::move(files).error().context("failed to list book buffer files"));
    if (!entry) {
      return fail_task(book_uuid, title,
                       Error(error_code::kRemoteBookRecordUnreadable,
                             "invalid cloud book buffer payload for " + book_uuid + ": " +
                                 entry.error().display()));
    }
    if (entry->deleted_at) return host_.delete_buffer(book_uuid);

    BookFetch fetch{std::move(task), title, {}, {}, {}, std::nullopt};
    for (const CloudBookBufferFile& row : *files) {
      auto file = sync::records::book_file_catalog_entry_from_json(row.file_json);
      if (!file) {
        return fail_task(book_uuid, title,
                         Error(error_code::kRemoteBookRecordUnreadable,
                               "invalid cloud book buffer file for " + book_uuid + ": " +
                                   file.error().display()));
      }
      if (auto shown = host_.emit_job_progress(kRestoreKind, "Processing", "activity.cloud.syncing",
                                               book_uuid, title);
          !shown) {
        return fail_task(book_uuid, title, shown.error());
      }
      if (already_cached(row)) continue;
      fetch.rows.push_back(row);
      fetch.files.push_back(std::move(*file));
    }
    if (fetch.files.empty()) return finish(fetch);
    if (auto activity = begin_book_activity(host_, "book_buffer", "downloading", book_uuid,
                                            std::string_view(book_uuid))) {
      fetch.activity.emplace(std::move(*activity));
    }
    // Only the fetch and its check run on the lane: the engine's provider
    // and the store's paths are safe to use from several threads at once.
    lanes.start([this, fetch = std::make_shared<BookFetch>(std::move(fetch))] {
      for (const auto& file : fetch->files) {
        fetch->fetched.push_back(download_file_backed_book_files(engine_, store_, file, true));
        if (!fetch->fetched.back()) break;
      }
      return std::move(*fetch);
    });
    return {};
  }

  // Records what the fetch gave and hands a complete book to the import
  // queue.
  Status finish(BookFetch& fetch) {
    const std::string& book_uuid = fetch.task.book_uuid;
    const std::string& title = fetch.title;
    for (size_t i = 0; i < fetch.fetched.size(); ++i) {
      auto& downloaded = fetch.fetched[i];
      if (!downloaded) {
        fetch.activity.reset();
        const std::string text = host_.error_display_text(downloaded.error());
        const std::optional<std::string> error_class = failure_class(downloaded.error());
        BQ_CHECK(host_.fail_buffer(book_uuid, text, error_class, host_.now_unix_seconds()));
        if (error_class == kDownloadPending) return {};
        failed_.note(title, book_uuid);
        if (auto named = download_failure_class(downloaded.error())) {
          failed_.note_failure_class(*named);
        }
        if (!disk_full_ && is_disk_full(downloaded.error())) disk_full_ = downloaded.error();
        if (!server_failure_ && is_server_state_failure(downloaded.error())) {
          server_failure_ = downloaded.error();
        }
        BQ_CHECK(host_.emit_job_failure(kRestoreKind, downloaded.error(), book_uuid, title));
        return log_.write(
            run_id_, std::nullopt, "cloud_download_failed", "error", text,
            {{"book_uuid", book_uuid},
             {"sha256", fetch.files[i].sha256},
             {"error_class", error_class ? nlohmann::json(*error_class) : nlohmann::json()}});
      }
      if (auto marked = host_.mark_buffer_file_downloaded(fetch.rows[i], *downloaded); !marked) {
        fetch.activity.reset();
        return fail_task(book_uuid, title, marked.error());
      }
    }
    fetch.activity.reset();
    if (auto ready = host_.mark_buffer_ready(book_uuid, host_.now_unix_seconds()); !ready) {
      return fail_task(book_uuid, title, ready.error());
    }
    BQ_CHECK(host_.mark_buffer_restoring(book_uuid, host_.now_unix_seconds()));
    if (auto queued = host_.queue_buffered_imports({book_uuid}); !queued) {
      const std::string text = host_.error_display_text(queued.error());
      failed_.note(title, book_uuid);
      BQ_CHECK(host_.fail_buffer(book_uuid, text, failure_class(queued.error()),
                                 host_.now_unix_seconds()));
      return log_.write(
          run_id_, std::nullopt, "cloud_restore_import_queue_failed", "error", text,
          {{"book_uuid", book_uuid}, {"restored_book_uuids", nlohmann::json::array({book_uuid})}});
    }
    restored_.push_back(book_uuid);
    return host_.emit_job_progress(kRestoreKind, "Success", "activity.cloud.book_synced", book_uuid,
                                   title);
  }

  CloudSyncHost& host_;
  FileBackedV3Store& engine_;
  ContentObjectStore& store_;
  std::string run_id_;
  BookPhaseLog log_;
  std::vector<std::string> restored_;
  FailedBooks failed_;
  // The first download failure that says why every download fails; the
  // run's failure carries it.
  std::optional<Error> server_failure_;
  // The first download that this computer's full disk failed: the staged
  // bytes are gone with it, and the book is fetched again once there is
  // room.
  std::optional<Error> disk_full_;
};

}  // namespace

Result<BufferRestoreOutcome> restore_cloud_book_buffers(CloudSyncHost& host,
                                                        FileBackedV3Store& engine,
                                                        ContentObjectStore& store,
                                                        bool detailed_logging) {
  return BufferRestore(host, engine, store, detailed_logging).run();
}

}  // namespace bq::cloud_sync
