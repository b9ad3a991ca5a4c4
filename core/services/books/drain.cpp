#include "core/services/books/drain.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/settings/settings_rows.h"
#include "core/library/books/import_completion.h"
#include "core/services/books/failure_codes.h"
#include "core/services/books/host_import.h"
#include "core/services/books/ingest_input.h"
#include "core/services/books/metadata_cover.h"
#include "core/services/covers/default_cover.h"
#include "core/sync/local_state/intents.h"
#include "core/utils/app_paths.h"
#include "core/utils/files.h"
#include "core/utils/log.h"
#include "core/utils/text.h"

namespace bq::books {

namespace fs = std::filesystem;

namespace {

Status publish(db::Connection& conn, const ImportDrainContext& context,
               std::vector<std::string> completed, domain::CoreDomainChangeBatch batch) {
  if (!context.publish) return {};
  return context.publish(conn, completed, {}, std::move(batch));
}

Status publish_empty(db::Connection& conn, const ImportDrainContext& context) {
  return publish(conn, context, {}, domain::new_change_batch());
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A staged file that is gone is replaced by the book's stored source when the
// library already holds the book.
Status repair_missing_source(db::Connection& conn, BookIngestInput& input) {
  if (input.source_kind == kSourceCloudBuffer) {
    std::string path(trim_unicode_whitespace(input.incoming_source_path));
    if (path.ends_with(".partial")) {
      std::string final_path = path.substr(0, path.size() - 8);
      if (is_regular_file(path)) {
        input.incoming_source_path = BQ_TRY(finalize_partial_download(path));
      } else if (is_regular_file(final_path)) {
        input.incoming_source_path = final_path;
      }
    }
  }
  if (is_regular_file(input.incoming_source_path)) return {};
  if (!input.book_uuid) return {};
  auto book = BQ_TRY(db::get_book(conn, *input.book_uuid));
  if (!book) return {};
  fs::path stored = resolve_optional_app_path(fs::path(input.app_directory), book->path);
  if (stored.empty() || !is_regular_file(stored.string())) return {};
  input.incoming_source_path = stored.string();
  if (!input.original_filename || trim_unicode_whitespace(*input.original_filename).empty()) {
    std::string name = stored.filename().string();
    if (is_valid_utf8(name)) input.original_filename = name;
  }
  auto fill = [](std::optional<std::string>& into, const std::optional<std::string>& from) {
    if (!into) into = from;
  };
  if (!input.title) input.title = book->title;
  fill(input.author, book->author);
  fill(input.publisher, book->publisher);
  fill(input.description, book->description);
  fill(input.cover_mime, book->cover_mime);
  if (!input.cover_source_type) input.cover_source_type = book->cover_source_type;
  return {};
}

Status write_back_input(db::Connection& conn, std::string_view job_uuid,
                        const BookIngestInput& input, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_import_jobs SET input_json = ?2, updated_at = MAX(updated_at, ?3) WHERE uuid = "
      "?1"));
  stmt.bind_all(job_uuid, serialize_book_ingest_input(stored_book_ingest_input(input)), now);
  BQ_CHECK(stmt.run());
  if (conn.changes() != 1) return fail("book import job not found while updating input");
  return {};
}

// Marks the job failed with the classified code and `message`.
Status mark_failed(db::Connection& conn, const db::BookImportJob& job, const Error& error,
                   const std::string& message, ImportFailureStage stage,
                   const std::optional<std::string>& extension, int64_t now) {
  const auto code = classify_book_import_error(error, stage, extension);
  return db::mark_book_import_job_failed(conn, job.uuid, message,
                                         std::string(failure_code_text(code)), now);
}

// As mark_failed with the message that names the user's file, then the buffer
// task of a cloud-buffer job fails too. The error to report is the marking
// error when marking fails, an error of the buffer task when that fails.
Error mark_failed_with_buffer(db::Connection& conn, const db::BookImportJob& job,
                              const BookIngestInput& input, Error error, ImportFailureStage stage,
                              const std::optional<std::string>& extension, int64_t now) {
  const std::string message = import_failure_message(error, input);
  auto marked = mark_failed(conn, job, error, message, stage, extension, now);
  Error reported = marked ? std::move(error) : marked.error();
  auto mirrored = mirror_cloud_buffer_failure(
      conn, input, marked ? message : error_chain_message(reported), now);
  if (!mirrored) return std::move(mirrored).error();
  return reported;
}

Status hold_for_default_cover(db::Connection& conn, const db::BookImportJob& job, int64_t now) {
  BQ_CHECK(
      db::park_book_import_job_awaiting_metadata(conn, job.uuid, now, kDefaultCoverPendingCode));
  sync::local_state::LocalChangeIntent intent;
  intent.reason = "local_mutation";
  intent.scopes = {"account"};
  intent.entity_keys = {"setting:" + std::string(db::kDefaultCoverSettingKey)};
  intent.coalesce_key = "default-cover-images";
  intent.requires_scan = false;
  intent.evidence_json = "{}";
  intent.now = now;
  BQ_TRY(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  return {};
}

// A metadata read given up (code "cancelled") because the queue is stopping.
bool metadata_cut_off_by_stop(const Error& error, const ImportDrainContext& context) {
  if (!context.stop_requested || !context.stop_requested()) return false;
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (e->code == "cancelled") return true;
  }
  return false;
}

// Puts a job that this run claimed but could not finish back in the queue,
// so that it does not wait for the next start-up.
void return_claimed_job(db::Connection& conn, std::string_view job_uuid, int64_t now) {
  auto stmt = conn.prepare(
      "UPDATE book_import_jobs SET status = 'queued', claimed_at = NULL, ingest_started_at = "
      "NULL, updated_at = ?2 WHERE uuid = ?1 AND status IN ('awaiting_metadata', 'ingesting')");
  if (!stmt) return;
  stmt->bind_all(job_uuid, now);
  if (auto st = stmt->run(); !st) {
    log::error("Failed to return book import job {} to the queue: {}", job_uuid,
               st.error().display());
  }
}

// The drain's bookkeeping commits (a claim, the input written back, the move
// to ingesting, a failure, and after the book is stored, a restored book's
// records, its buffer task and the end of its job) can be lost to a power
// cut without harm: start-up recovery puts such a job back in the queue, and
// its new run finds the stored book through the book row. They skip the sync
// of their commit; the commit that stores the book syncs, and in
// write-ahead-log mode that syncs every commit before it too. Each sync also
// writes out whatever else is waiting for the disk (the books still being
// downloaded among it), so a book's import pays for one, not one a commit.
// A process that is killed keeps every commit, synced or not.
void sync_commits(db::Connection& conn, bool sync) {
  (void)conn.exec(sync ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
}

// Restored books that arrive together (a second device's download hands
// them over one after another) share the sync of their storing commits:
// while more jobs wait in the queue, up to this many are stored without
// one, and the next stored book's sync writes them all out. A power cut in
// between may lose those books' rows (never their files, which were synced
// when written): their jobs come back at the next start and fail for the
// staged file that is gone, and the download is fetched again. A book
// imported from the user's own file has nothing to fetch it again from, so
// its storing commit always syncs.
constexpr int kBooksPerStoringSync = 8;

bool another_job_queued(db::Connection& conn) {
  auto queued = db::query_optional(
      conn, "SELECT EXISTS(SELECT 1 FROM book_import_jobs WHERE status = 'queued')",
      &db::Statement::integer);
  return !queued || !*queued || **queued != 0;
}

// Every commit syncs again once the pass ends, however it ends. Books
// stored since the last storing commit that synced (the jobs after them
// failed, were held or the pass stopped) are written out by a checkpoint,
// which syncs the log they are in.
struct SyncCommitsAfterPass {
  db::Connection& conn;
  int unsynced_books = 0;
  ~SyncCommitsAfterPass() {
    sync_commits(conn, true);
    if (unsynced_books > 0) (void)conn.exec("PRAGMA wal_checkpoint(PASSIVE)");
  }
};

// The folders an unpacked archive left under src/incoming once its books
// moved into the store; the staging root itself stays.
void remove_emptied_staging_folders(const fs::path& app_directory, const fs::path& staged) {
  const fs::path root = (app_directory / "src" / "incoming").lexically_normal();
  std::error_code ec;
  for (fs::path dir = staged.parent_path().lexically_normal();
       dir != root && relative_path_within(root, dir); dir = dir.parent_path()) {
    if (!fs::is_empty(dir, ec) || ec || !fs::remove(dir, ec)) break;
  }
}

// The input a job is ingested from before any repair: its stored input
// pointed at the database's folder.
Result<BookIngestInput> job_input(const db::BookImportJob& job, const std::string& directory) {
  auto input = BQ_TRY(deserialize_book_ingest_input(job.input_json));
  const std::string dir =
      directory.empty() ? std::string(trim_unicode_whitespace(input.app_directory)) : directory;
  rebase_ingest_input(input, fs::path(dir));
  return input;
}

// The next `?1` queued jobs, in the order the drain claims them.
const std::string& queued_jobs_sql() {
  static const std::string sql = fmt::format(
      "SELECT {} FROM book_import_jobs WHERE status = 'queued' ORDER BY queued_at ASC, "
      "queue_position ASC, updated_at ASC LIMIT ?1",
      db::kBookImportJobColumns);
  return sql;
}

// The files of the books about to be stored, placed and put on the disk
// several at a time: the staged files of the next queued imports are
// linked at their stored paths, then synced together with their names and
// folders, so that one wait of the disk serves several books where a sync per
// book would wait for one each. A book's row is still written only after
// its own file is known to be on the disk: a file whose sync fails here is
// synced again, alone, by its own import, which fails then with the disk's
// error. A link that no import took over goes again when its job ends or
// the pass does; one left by a crash is found by its job's next run, which
// syncs it as one placed then.
class FilesPlacedAhead {
 public:
  FilesPlacedAhead(db::Connection& conn, Env& env)
      : env_(env), directory_(database_directory(conn).value_or("")) {}
  FilesPlacedAhead(const FilesPlacedAhead&) = delete;
  FilesPlacedAhead& operator=(const FilesPlacedAhead&) = delete;
  ~FilesPlacedAhead() {
    for (const auto& [job, placed] : placed_) take_back(placed);
  }

  // Unless the file of `job` is placed already, places it with those of the
  // next queued jobs.
  void before(db::Connection& conn, const db::BookImportJob& job) {
    if (placed_.contains(job.uuid)) return;
    std::vector<std::pair<std::string, Placed>> batch;
    if (auto own = plan(job)) batch.emplace_back(job.uuid, std::move(*own));
    if (batch.empty()) return;
    if (auto stmt = conn.prepare_cached(queued_jobs_sql())) {
      stmt->bind(1, static_cast<int64_t>(kFilesPerSync - 1));
      while (true) {
        auto row = stmt->step();
        if (!row || !*row) break;
        auto next = db::book_import_job_from_row(*stmt);
        if (!next) break;
        if (placed_.contains(next->uuid)) continue;
        // Synced up to one data folder together.
        auto planned = plan(*next);
        if (planned && planned->app_dir == batch.front().second.app_dir) {
          batch.emplace_back(next->uuid, std::move(*planned));
        }
      }
    }
    const fs::path app_dir = batch.front().second.app_dir;
    std::vector<fs::path> stored;
    std::vector<std::string> jobs;
    for (auto& [uuid, placed] : batch) {
      std::error_code ec;
      fs::create_directories(placed.stored.parent_path(), ec);
      struct stat linked {};
      if (ec || ::link(placed.staged.c_str(), placed.stored.c_str()) != 0 ||
          ::lstat(placed.stored.c_str(), &linked) != 0) {
        // Left to its import, which places it then; the folder goes when empty.
        fs::remove(placed.stored.parent_path(), ec);
        continue;
      }
      placed.device = linked.st_dev;
      placed.inode = linked.st_ino;
      stored.push_back(placed.stored);
      jobs.push_back(uuid);
      placed_.emplace(uuid, std::move(placed));
    }
    if (stored.empty() || !sync_files_and_folders(stored, app_dir, env_)) return;
    for (const std::string& uuid : jobs) placed_.at(uuid).synced = true;
  }

  // Whether the file of `job` was placed here at its stored path and is on
  // the disk there; the link is the import's from now on.
  bool take(const std::string& job, const BookIngestInput& input) {
    auto it = placed_.find(job);
    if (it == placed_.end()) return false;
    const bool same =
        it->second.staged == fs::path(trim_unicode_whitespace(input.incoming_source_path));
    const bool synced = same && it->second.synced;
    if (!same) take_back(it->second);
    placed_.erase(it);
    return synced;
  }

  // The job has ended: a link its import did not take over goes.
  void after(const std::string& job) {
    auto it = placed_.find(job);
    if (it == placed_.end()) return;
    take_back(it->second);
    placed_.erase(it);
  }

 private:
  static constexpr size_t kFilesPerSync = 8;

  struct Placed {
    fs::path app_dir;
    fs::path staged;
    fs::path stored;
    // The file linked at `stored`.
    dev_t device = 0;
    ino_t inode = 0;
    bool synced = false;
  };

  // Where the staged file of an import goes, when nothing is there yet. A
  // download still under its ".partial" name is renamed at its turn.
  std::optional<Placed> plan(const db::BookImportJob& job) const {
    if (job.source_kind != kSourceLocal && job.source_kind != kSourceCloudBuffer) {
      return std::nullopt;
    }
    auto input = job_input(job, directory_);
    if (!input) return std::nullopt;
    const std::string staged(trim_unicode_whitespace(input->incoming_source_path));
    auto stored = planned_stored_path(*input);
    if (staged.empty() || staged.ends_with(".partial") || !stored || !is_regular_file(staged) ||
        exists_no_follow(*stored) ||
        fs::path(staged).lexically_normal() == stored->lexically_normal()) {
      return std::nullopt;
    }
    return Placed{fs::path(std::string(trim_unicode_whitespace(input->app_directory))),
                  fs::path(staged), std::move(*stored)};
  }

  // Removes the link at the stored path, which no import took over, while
  // it still names the file linked there, with its folder once empty.
  static void take_back(const Placed& placed) {
    struct stat stored {};
    if (::lstat(placed.stored.c_str(), &stored) != 0 || stored.st_dev != placed.device ||
        stored.st_ino != placed.inode) {
      return;
    }
    std::error_code ec;
    if (fs::remove(placed.stored, ec)) fs::remove(placed.stored.parent_path(), ec);
  }

  Env& env_;
  std::string directory_;
  std::map<std::string, Placed> placed_;
};

// The metadata and covers of the next queued jobs, read and drawn beside the
// drain under the default-cover setting as it is when they start. A result
// is used only for the very input it was read from.
class MetadataAhead {
 public:
  MetadataAhead(db::Connection& conn, const ImportDrainContext& context)
      : context_(context), directory_(database_directory(conn).value_or("")) {}

  // Starts the jobs next in the queue that are not started yet.
  void top_up(db::Connection& conn) {
    if (!context_.run_beside || slots_.size() > kAhead / 2) return;
    auto settings = covers::load_default_cover_settings(conn);
    if (!settings) return;
    auto stmt = conn.prepare_cached(queued_jobs_sql());
    if (!stmt) return;
    stmt->bind(1, static_cast<int64_t>(kAhead));
    std::map<std::string, std::shared_ptr<Slot>> next;
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) break;
      auto read = db::book_import_job_from_row(*stmt);
      if (!read) break;
      db::BookImportJob job = std::move(*read);
      if (job.source_kind == kSourceIndexRebuild) continue;
      if (auto started = slots_.find(job.uuid); started != slots_.end()) {
        next.insert(slots_.extract(started));
        continue;
      }
      auto input = job_input(job, directory_);
      if (!input) continue;
      auto slot = std::make_shared<Slot>();
      slot->input = *input;
      next.emplace(job.uuid, slot);
      start(std::move(slot), std::move(*input), job.book_uuid, *settings);
    }
    // Jobs that left the queue otherwise (removed, or moved back) are dropped.
    slots_ = std::move(next);
  }

  // The result read ahead for this job and input, waiting for it when it
  // is still being read; none when it was not read ahead for this input.
  std::optional<Result<ImportMetadata>> take(const std::string& job_uuid,
                                             const BookIngestInput& input) {
    auto it = slots_.find(job_uuid);
    if (it == slots_.end()) return std::nullopt;
    const std::shared_ptr<Slot> slot = it->second;
    slots_.erase(it);
    if (!(slot->input == input)) return std::nullopt;
    std::unique_lock lock(slot->mutex);
    slot->settled.wait(lock, [&] { return slot->done; });
    return std::move(slot->result);
  }

 private:
  static constexpr size_t kAhead = 12;

  struct Slot {
    BookIngestInput input;
    std::mutex mutex;
    std::condition_variable settled;
    bool done = false;
    std::optional<Result<ImportMetadata>> result;  // none: dropped unrun

    void settle(std::optional<Result<ImportMetadata>> value) {
      std::lock_guard lock(mutex);
      if (done) return;
      result = std::move(value);
      done = true;
      settled.notify_all();
    }
  };
  // Settles the slot empty if the work is dropped without running.
  struct Settler {
    explicit Settler(std::shared_ptr<Slot> s) : slot(std::move(s)) {}
    Settler(const Settler&) = delete;
    Settler& operator=(const Settler&) = delete;
    ~Settler() { slot->settle(std::nullopt); }
    std::shared_ptr<Slot> slot;
  };

  void start(std::shared_ptr<Slot> slot, BookIngestInput input, std::string book_uuid,
             domain::DefaultCoverSettings settings) {
    auto settler = std::make_shared<Settler>(std::move(slot));
    context_.run_beside([settler, input = std::move(input), book_uuid = std::move(book_uuid),
                         settings = std::move(settings), renderer = context_.cover_renderer,
                         stop = context_.stop_requested]() mutable {
      settler->slot->settle(read_import_metadata_and_cover(
          [&settings] { return Result<domain::DefaultCoverSettings>(settings); }, std::move(input),
          renderer, book_uuid, stop));
    });
  }

  const ImportDrainContext& context_;
  std::string directory_;
  std::map<std::string, std::shared_ptr<Slot>> slots_;
};

IngestOutcome ingest_job(const db::BookImportJob& job, db::Connection& conn,
                         const ImportDrainContext& context, int64_t now, MetadataAhead* ahead,
                         FilesPlacedAhead& placed, bool sync_store);

// A job whose ingest throws (out of memory on a hostile book, say) fails like
// any other, so that it does not stay half-done and the pass goes on.
IngestOutcome ingest_job_guarded(const db::BookImportJob& job, db::Connection& conn,
                                 const ImportDrainContext& context, int64_t now,
                                 MetadataAhead* ahead, FilesPlacedAhead& placed, bool sync_store) {
  try {
    return ingest_job(job, conn, context, now, ahead, placed, sync_store);
  } catch (const std::exception& e) {
    return IngestFailed{Error(fmt::format("{}: {}", kImportTaskFailed, e.what()))};
  } catch (...) {
    return IngestFailed{Error(std::string(kImportTaskFailed))};
  }
}

}  // namespace

Result<db::Connection> open_database_connection(const fs::path& path) {
  auto conn = BQ_TRY(db::Connection::open(path));
  BQ_CHECK(conn.set_busy_timeout_ms(5000));
  conn.set_default_transaction_kind(db::TransactionKind::kImmediate);
  return conn;
}

std::optional<std::string> database_directory(db::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA database_list");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto file = stmt->text(2);
  if (!file || file->empty()) return std::nullopt;
  fs::path parent = fs::path(*file).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent.string();
}

int64_t drain_clock_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs < 0 ? 0 : static_cast<int64_t>(secs);
}

namespace {

// `sync_store`: the commit that stores the book syncs.
IngestOutcome ingest_job(const db::BookImportJob& job, db::Connection& conn,
                         const ImportDrainContext& context, int64_t now, MetadataAhead* ahead,
                         FilesPlacedAhead& placed, bool sync_store) {
  auto parsed = job_input(job, database_directory(conn).value_or(""));
  if (!parsed) {
    Error error("invalid book import input payload: " + parsed.error().display());
    auto marked = mark_failed(conn, job, error, error_chain_message(error),
                              ImportFailureStage::kInput, std::nullopt, now);
    return IngestFailed{marked ? std::move(error) : marked.error()};
  }
  BookIngestInput input = std::move(*parsed);
  // The folder the job's file was staged in goes once it is empty, however
  // the job ends: the repair below may point the input at the stored source.
  struct RemoveEmptiedStaging {
    fs::path app_directory, staged;
    ~RemoveEmptiedStaging() { remove_emptied_staging_folders(app_directory, staged); }
  } remove_staging{fs::path(input.app_directory), fs::path(input.incoming_source_path)};
  if (auto st = repair_missing_source(conn, input); !st) return IngestFailed{st.error()};
  if (auto st = write_back_input(conn, job.uuid, input, now); !st) return IngestFailed{st.error()};
  if (job.source_kind == kSourceIndexRebuild) {
    return IngestFailed{Error("legacy index rebuild job must be migrated before worker execution")};
  }
  if (auto st = db::mark_book_import_job_ingesting(conn, job.uuid, now); !st) {
    return IngestFailed{st.error()};
  }
  if (auto st = publish_empty(conn, context); !st) return IngestFailed{st.error()};

  const auto extension = import_input_extension(input);
  auto read_ahead = ahead ? ahead->take(job.uuid, input) : std::nullopt;
  // A picture still on its way when read ahead may have arrived since.
  if (read_ahead && !*read_ahead && read_ahead->error().code == kDefaultCoverImagePendingCode) {
    read_ahead.reset();
  }
  auto metadata = read_ahead
                      ? std::move(*read_ahead)
                      : read_import_metadata_and_cover(conn, input, context.cover_renderer,
                                                       job.book_uuid, context.stop_requested);
  if (!metadata) {
    if (metadata_cut_off_by_stop(metadata.error(), context)) {
      // A book's helper process ended by the stop: the job stays queued.
      return_claimed_job(conn, job.uuid, now);
      return IngestHeld{};
    }
    if (metadata.error().code == kDefaultCoverImagePendingCode) {
      if (auto st = hold_for_default_cover(conn, job, now); !st) return IngestFailed{st.error()};
      return IngestHeld{};
    }
    return IngestFailed{mark_failed_with_buffer(conn, job, input, metadata.error(),
                                                ImportFailureStage::kMetadata, extension, now)};
  }
  sync_commits(conn, sync_store);
  const std::shared_ptr<formats::book_extractor::BookTextExtraction> text =
      std::move(metadata->text);
  const bool source_synced = placed.take(job.uuid, input);
  auto imported = host_import_for_job(
      conn, input, std::move(*metadata), now, [&conn] { sync_commits(conn, false); }, *context.env,
      source_synced);
  if (!imported) {
    return IngestFailed{mark_failed_with_buffer(conn, job, input, imported.error(),
                                                ImportFailureStage::kStorage, extension, now)};
  }
  // Kept before the book's index job is queued, so that the job finds it.
  if (text && context.extracted_texts) {
    if (auto stored = resolve_app_relative_path(fs::path(input.app_directory),
                                                trim_unicode_whitespace(imported->book.path))) {
      context.extracted_texts->put(imported->book.uuid, *stored, std::move(*text));
    }
  }
  if (auto st = library::books::complete_book_import_job(conn, job.uuid, imported->book.uuid,
                                                         input.app_directory, now,
                                                         db::TransactionKind::kImmediate);
      !st) {
    (void)mark_failed_with_buffer(conn, job, input, st.error(), ImportFailureStage::kStorage,
                                  extension, now);
    return IngestFailed{st.error()};
  }
  return IngestDone{imported->book.uuid, std::move(imported->changes)};
}

}  // namespace

Result<ImportDrainResult> drain_import_jobs_once(db::Connection& conn,
                                                 const ImportDrainContext& context, int64_t now) {
  ImportDrainResult result;
  result.domain_changes = domain::new_change_batch();
  std::vector<std::string> failure_messages;
  std::vector<std::string> unrecorded;
  // Merged into the result once at the end: merging each book's changes in
  // turn would re-read the whole list gathered so far for every book.
  std::vector<domain::CoreDomainChangeBatch> book_changes;
  SyncCommitsAfterPass synced_after{conn};
  int& unsynced_books = synced_after.unsynced_books;
  MetadataAhead ahead(conn, context);
  FilesPlacedAhead placed(conn, *context.env);
  for (;;) {
    if (context.stop_requested && context.stop_requested()) break;
    ahead.top_up(conn);
    sync_commits(conn, false);
    auto claimed = db::claim_next_book_import_job(conn, now);
    if (!claimed) return fail(claimed.error());
    if (!*claimed) break;
    const db::BookImportJob job = std::move(**claimed);
    ++result.processed_count;
    if (auto st = publish_empty(conn, context); !st) {
      return_claimed_job(conn, job.uuid, now);
      return fail(st.error());
    }
    const bool sync_store = job.source_kind != kSourceCloudBuffer ||
                            unsynced_books + 1 >= kBooksPerStoringSync || !another_job_queued(conn);
    placed.before(conn, job);
    IngestOutcome outcome = ingest_job_guarded(job, conn, context, now, &ahead, placed, sync_store);
    placed.after(job.uuid);
    if (auto* done = std::get_if<IngestDone>(&outcome)) {
      unsynced_books = sync_store ? 0 : unsynced_books + 1;
      result.completed_book_uuids.push_back(done->book_uuid);
      book_changes.push_back(done->changes);
      BQ_CHECK(publish(conn, context, {done->book_uuid}, std::move(done->changes)));
    } else if (auto* failed = std::get_if<IngestFailed>(&outcome)) {
      if (auto st = record_book_import_failure(conn, job.uuid, failed->error, now); !st) {
        log::error("Failed to persist book import failure for {}: {}", job.uuid,
                   st.error().display());
      }
      // A job still working after its failure could not be recorded.
      auto after = db::read_book_import_job(conn, job.uuid);
      if (after && *after &&
          ((*after)->status == "awaiting_metadata" || (*after)->status == "ingesting") &&
          (*after)->failure_code.value_or("") != kDefaultCoverPendingCode) {
        unrecorded.push_back(job.uuid);
      }
      (void)publish_empty(conn, context);
      failure_messages.push_back(failed->error.display());
      ++result.failed_count;
    }
  }
  for (const auto& uuid : unrecorded) return_claimed_job(conn, uuid, now);
  domain::merge_change_batches(result.domain_changes, std::move(book_changes));
  if (!failure_messages.empty()) {
    std::string joined;
    for (const auto& m : failure_messages) joined += (joined.empty() ? "" : "; ") + m;
    log::error("Book import queue item failures: {}", joined);
  }
  return result;
}

Result<ImportDrainResult> run_import_drain(BookImportRuntimeState& runtime, db::Connection& conn,
                                           const ImportDrainContext& context, int64_t now) {
  if (!begin_import_drain(runtime)) return ImportDrainResult{};
  auto pass = drain_import_jobs_once(conn, context, now);
  const bool rerun = finish_import_drain(runtime);
  if (!pass) {
    if (rerun) {
      (void)run_import_drain(runtime, conn, context, now);
    } else {
      (void)publish_empty(conn, context);
    }
    return fail(pass.error());
  }
  ImportDrainResult result = std::move(*pass);
  if (!result.completed_book_uuids.empty())
    result.index_worker_request = request_index_work(runtime);
  if (rerun) {
    auto next = BQ_TRY(run_import_drain(runtime, conn, context, now));
    for (auto& uuid : next.completed_book_uuids) result.completed_book_uuids.push_back(uuid);
    domain::merge_change_batch(result.domain_changes, std::move(next.domain_changes));
    result.processed_count += next.processed_count;
    result.failed_count += next.failed_count;
    if (result.index_worker_request == QueueWake::None) {
      result.index_worker_request = next.index_worker_request;
    }
    return result;
  }
  BQ_CHECK(publish_empty(conn, context));
  return result;
}

}  // namespace bq::books
