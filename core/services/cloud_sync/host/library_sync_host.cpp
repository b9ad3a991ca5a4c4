/*
 * Carries out the single steps of a cloud sync run against the app database, the library folder
 * and a set of injected service callbacks. Most methods lock the database for one closure, pass
 * its connection to a function of the sync layer and hand back that function's Status or Result.
 * Rows move by status: a claim method takes them, the run does its work, and a mark, complete,
 * fail or requeue method settles them. File hashing, wake-ups and the clean-up of removed books
 * run after the lock is released. Callbacks are checked before use; a missing one is skipped,
 * except where imports must be queued.
 */
#include "core/services/cloud_sync/host/library_sync_host.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/books/tts_progress_rows.h"
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"
#include "core/db/unsynced_commits.h"
#include "core/json/record.h"
#include "core/library/books/book_files.h"
#include "core/services/books/default_cover_holds.h"
#include "core/services/cloud_sync/covers/cover_transfer.h"
#include "core/services/cloud_sync/covers/font_transfer.h"
#include "core/services/cloud_sync/host/content_cover_store.h"
#include "core/sync/apply/account_page.h"
#include "core/sync/apply/catalog_apply.h"
#include "core/sync/apply/deferred_retry.h"
#include "core/sync/local_state/account_push.h"
#include "core/sync/local_state/book_files/buffer_claims.h"
#include "core/sync/local_state/book_files/upload_claims.h"
#include "core/sync/local_state/bookkeeping_reset.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/covers/cover_scheduling.h"
#include "core/sync/local_state/due_intents/sync_overview.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/maintenance_debt.h"
#include "core/sync/local_state/progress_pull.h"
#include "core/sync/local_state/pull_state.h"
#include "core/sync/local_state/settlement/run_result_store.h"
#include "core/sync/local_state/state_store.h"
#include "core/sync/local_state/structured_upload.h"
#include "core/sync/storage/sync_codes.h"
#include "core/utils/error_codes.h"
#include "core/utils/extensions.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::cloud_sync {

namespace {

namespace ls = sync::local_state;

// Gives the failure a fixed code, so a caller can tell a host without the needed service from a
// step that ran and failed; the operation name goes in front of the message text.
Error not_available(std::string_view operation) {
  return Error(std::string(kHostStepNotAvailableCode),
               fmt::format("{} {}", operation, kHostStepNotAvailable));
}

// Returns a view into the argument, so the caller's text must outlive the result. For " run-1\n"
// first is 1 and last is 5, which gives substr(1, 5), "run-1".
std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  // Empty or all-blank text has no first character to keep; without this return, substr would get
  // npos as its start and throw.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// The status condition makes completion valid for a row still in work only. A row that
// recover_stale_queue_rows has meanwhile put back to 'queued' is not turned into 'done' by the
// late caller.
constexpr std::string_view kQueueComplete =
    "UPDATE cloud_sync_queue SET status = 'done', locked_at = NULL, last_error = NULL, "
    "updated_at = ?1 WHERE uuid = ?2 AND status = 'running'";
// Puts a row back as if the attempt had not been made: attempt_count 3 becomes 2, and 0 stays 0
// because of MAX. The result is 'queued', which the status condition does not accept, so a second
// call in a row changes nothing and cannot give back two attempts.
constexpr std::string_view kQueueRequeue =
    "UPDATE cloud_sync_queue SET status = 'queued', locked_at = NULL, last_error = NULL, "
    "next_attempt_at = NULL, attempt_count = MAX(attempt_count - 1, 0), updated_at = ?1 "
    "WHERE uuid = ?2 AND status IN ('running', 'failed')";

// The cover record last published for the selected account; none without a
// provider or a publication.
Result<std::optional<sync::records::CloudBookCover>> published_cover(db::Connection& conn,
                                                                     std::string_view book_uuid) {
  const auto account_key = BQ_TRY(ls::configured_sync_account_key(conn));
  // Receipts are kept per account, so without a configured account there is nothing to look up;
  // this is an empty result, not a failure.
  if (!account_key) return std::optional<sync::records::CloudBookCover>();
  const auto published = BQ_TRY(db::query_optional(
      conn,
      "SELECT published_json FROM cloud_book_cover_receipts WHERE account_key = ?1 AND "
      "book_uuid = ?2",
      &db::Statement::optional_text, *account_key, book_uuid));
  // Two levels of optional are tested: the outer one is empty when no receipt row matches, the
  // inner one when the row's published_json is NULL. Both mean that no cover is published.
  if (!published || !*published) return std::optional<sync::records::CloudBookCover>();
  auto cover = json::read_text<sync::records::CloudBookCover>(**published);
  // A stored record that cannot be read is an error and not "no cover". Since
  // build_book_catalog_entry passes the failure on, no catalog entry is built that silently lacks
  // its cover.
  if (!cover) return fail(std::move(cover).error().context("read published cover record"));
  return std::optional<sync::records::CloudBookCover>(std::move(*cover));
}

// Names the cursor row that catalog_pull_state reads and is also returned in its position, so the
// reader of the position learns which scope the cursor belongs to.
constexpr std::string_view kCatalogPullScope = "catalog.updated_at";
// Stands in when finish_remote_delete_row is told of a failure without a text, so the queue row
// still gets a reason.
constexpr std::string_view kDefaultRemoteDeleteError = "cloud remote delete failed";

}  // namespace

// Nothing is opened or read here. data_dir is the folder that holds data.db and against which the
// library's file paths are resolved.
LibrarySyncHost::LibrarySyncHost(AppDatabase& database, std::filesystem::path data_dir,
                                 LibrarySyncHostServices services)
    : database_(database), data_dir_(std::move(data_dir)), services_(std::move(services)) {}

// The step's own return type becomes the method's, so a step returns a Status or a Result and a
// lambda whose paths return different types must spell its type out. The connection belongs to the
// step for its duration only; results are returned by value, not as references into it. The
// template is defined in this source file and can be instantiated only here.
template <class F>
auto LibrarySyncHost::with_database(F&& step) -> decltype(step(std::declval<db::Connection&>())) {
  return with_app_database(database_, std::forward<F>(step));
}

// For steps whose loss in a power cut can be borne because the work can be done again or is only
// informative. Steps that must last go through with_database.
template <class F>
auto LibrarySyncHost::with_database_unsynced(F&& step)
    -> decltype(step(std::declval<db::Connection&>())) {
  return with_database([&](db::Connection& conn) {
    // The guard has to be a named local: it stays in force until the step has returned, while an
    // unnamed temporary would be destroyed before the step began.
    const db::UnsyncedCommits unsynced(conn);
    return step(conn);
  });
}

// 0
CloudSyncActivityLog* LibrarySyncHost::cloud_activity_log() { return services_.activity_log; }

// 1
bool LibrarySyncHost::should_stop_early() {
  // The callback is optional, and a host without one answers false, so the run then goes on to its
  // end.
  return services_.should_stop && services_.should_stop();
}

// 2
Result<bool> LibrarySyncHost::is_book_local_only(std::string_view book_uuid) {
  return with_database([&](db::Connection& conn) { return ls::is_book_excluded(conn, book_uuid); });
}

// 3
Result<domain::CoreDomainChangeBatch> LibrarySyncHost::transfer_pending_covers(
    ContentObjectStore& store, std::string_view account_key) {
  // The context carries the database itself and not a connection, and no lock is held when the
  // transfer starts.
  const CoverApplyContext context{database_, data_dir_, services_.discard_cover_thumbnails};
  return cloud_sync::transfer_pending_covers(context, store, account_key, now_unix_seconds());
}

// 4
Status LibrarySyncHost::backfill_cover_receipts() {
  // The time is read before the lock is asked for, so a long wait for the database does not move
  // the stamp. The other methods that read the clock themselves do the same.
  const int64_t now = now_unix_seconds();
  return with_database(
      [&](db::Connection& conn) { return ls::bootstrap_cover_receipts(conn, now); });
}

// 5
Status LibrarySyncHost::add_maintenance_debt(const std::vector<std::string>& remote_paths) {
  const int64_t now = now_unix_seconds();
  return with_database(
      [&](db::Connection& conn) { return ls::record_maintenance_debt(conn, remote_paths, now); });
}

// 6
int64_t LibrarySyncHost::now_unix_seconds() {
  // An injected clock replaces the system clock throughout the host. Both are held at zero or
  // above: a clock that returns -5 yields 0, so no negative time reaches the database from here.
  // The explicit int64_t lets std::max accept count(), whose type may differ between platforms.
  if (services_.clock) return std::max<int64_t>(services_.clock(), 0);
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count(), 0);
}

// 7
std::string LibrarySyncHost::new_uuid() { return new_uuid_string(); }

// 8
Result<ls::RunLeaseAcquisition> LibrarySyncHost::acquire_run_lease(std::string_view account_key,
                                                                   std::string_view run_id,
                                                                   int64_t now) {
  return with_database([&](db::Connection& conn) {
    // The device stays an empty optional when the services name none, which the lease function can
    // tell apart from a device with an empty name.
    std::optional<std::string_view> device;
    if (services_.lease_device) device = *services_.lease_device;
    return ls::acquire_cloud_sync_run_lease(conn, account_key, run_id, now, device);
  });
}

// 9
Result<bool> LibrarySyncHost::release_run_lease(std::string_view account_key,
                                                std::string_view run_id, int64_t generation) {
  return with_database([&](db::Connection& conn) {
    return ls::release_cloud_sync_run_lease(conn, account_key, run_id, generation);
  });
}

// 10
Result<bool> LibrarySyncHost::heartbeat_run_lease(std::string_view account_key,
                                                  std::string_view run_id, int64_t now,
                                                  int64_t generation) {
  return with_database([&](db::Connection& conn) {
    // The generation goes before the time here, the reverse of this method's own parameters. Both
    // are int64_t, so the compiler would not notice if they were swapped.
    return ls::heartbeat_cloud_sync_run_lease(conn, account_key, run_id, generation, now);
  });
}

// 11: the heartbeat thread opens its own connection, so the shared one is
// not locked here.
Result<ls::CloudSyncRunLeaseHeartbeat> LibrarySyncHost::start_run_lease_heartbeat(
    std::string_view account_key, std::string_view run_id, int64_t generation) {
  // Fields not set here keep the defaults of the timing type. The interval is the time between two
  // beats; the clock is replaced only if one was injected, so that beats and the lease's other
  // stamps come from the same source.
  ls::RunLeaseHeartbeatTiming timing;
  timing.interval = std::chrono::seconds(20);
  if (services_.clock) timing.unix_now = services_.clock;
  // The path names the database file directly because the thread works apart from the shared
  // connection. The returned heartbeat object is handed to the caller, who decides how long to
  // hold it.
  return ls::spawn_run_lease_heartbeat(data_dir_ / "data.db", account_key, run_id, generation,
                                       std::move(timing));
}

// 12: an intent whose coalesce key already has a newer pending intent is
// superseded by it; every other running intent of the run is due again.
Result<int64_t> LibrarySyncHost::release_running_intents(std::string_view run_id, int64_t now) {
  // The statement compares run ids exactly, so blanks around the id would match no row and leave
  // the intents 'running'. The trimmed copy lives until the statement has run.
  const std::string trimmed(trim_ascii(run_id));
  return with_database([&](db::Connection& conn) {
    // One UPDATE decides each row. If a run holds intents with coalesce keys a and b, and the same
    // account has a 'pending' intent for a, the first becomes 'superseded' and the second
    // 'pending'. A pending intent of another account does not count. run_id is cleared in both
    // cases, so the intents no longer belong to the ended run.
    return ls::run_counting(
        conn,
        "UPDATE cloud_sync_intents SET status = CASE WHEN EXISTS( SELECT 1 FROM "
        "cloud_sync_intents AS successor WHERE "
        "successor.account_key=cloud_sync_intents.account_key AND "
        "successor.coalesce_key=cloud_sync_intents.coalesce_key AND successor.status='pending' ) "
        "THEN 'superseded' ELSE 'pending' END, run_id = NULL, updated_at = ?1 WHERE run_id = ?2 "
        "AND status = 'running'",
        now, trimmed);
  });
}

// 13
Status LibrarySyncHost::store_run_result(std::string_view account_key, std::string_view run_id,
                                         std::string_view result_json, int64_t now) {
  // The text is passed on as given; unlike record_cloud_sync_run_result, this step neither parses
  // nor settles it.
  return with_database([&](db::Connection& conn) {
    return ls::store_cloud_sync_run_result(conn, account_key, run_id, result_json, now);
  });
}

// 14
Result<std::optional<std::string>> LibrarySyncHost::load_run_result(std::string_view account_key,
                                                                    std::string_view run_id) {
  return with_database([&](db::Connection& conn) {
    return ls::load_cloud_sync_run_result(conn, account_key, run_id);
  });
}

// 16
std::string LibrarySyncHost::error_display_text(const Error& error) { return error.display(); }

// 17: a line of the run's log, which a power cut may lose as it may the
// run's last steps.
Status LibrarySyncHost::append_sync_log(const ls::CloudSyncLogEntry& entry) {
  return with_database_unsynced([&](db::Connection& conn) -> Status {
    // The value of a successful append is dropped, so callers learn only whether the line was
    // written.
    BQ_TRY(ls::append_cloud_sync_log(conn, entry));
    return {};
  });
}

// 18: the arguments come as kind, status, detail, book, title; the payload
// keeps the order the front end reads.
Status LibrarySyncHost::emit_job_progress(std::string_view kind, std::string_view status,
                                          std::string_view detail, std::string_view book_uuid,
                                          std::string_view title) {
  // ordered_json writes keys in the order they are assigned, where plain nlohmann::json would sort
  // them by name. Both the type and the sequence of the assignments below therefore shape the
  // output.
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["kind"] = std::string(kind);
  payload["book_uuid"] = std::string(book_uuid);
  payload["title"] = std::string(title);
  payload["status"] = std::string(status);
  payload["detail"] = std::string(detail);
  // Without a listener the step still succeeds, so a host with no front end can run a sync
  // unchanged.
  if (services_.emit) services_.emit("job_progress", payload);
  return {};
}

// Sends the same event with the same leading keys as emit_job_progress, but with a fixed status
// and the error's display text as detail, so one listener can read both.
Status LibrarySyncHost::emit_job_failure(std::string_view kind, const Error& error,
                                         std::string_view book_uuid, std::string_view title) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["kind"] = std::string(kind);
  payload["book_uuid"] = std::string(book_uuid);
  payload["title"] = std::string(title);
  payload["status"] = "Failed";
  payload["detail"] = error_display_text(error);
  // The key is left out altogether when no error_reply service is set; a reader must allow for its
  // absence and not only for null.
  if (services_.error_reply) payload["error"] = services_.error_reply(error);
  if (services_.emit) services_.emit("job_progress", payload);
  return {};
}

// Reports on a job as a whole, so book_uuid is sent empty to keep the payload's shape. The detail
// carries the key as it was passed, next to numeric count and total, and both numbers go out
// unchecked.
Status LibrarySyncHost::emit_job_counts(std::string_view kind, std::string_view status,
                                        std::string_view key, int64_t count, int64_t total,
                                        std::string_view title) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["kind"] = std::string(kind);
  payload["book_uuid"] = "";
  payload["title"] = std::string(title);
  payload["status"] = std::string(status);
  payload["detail"] = std::string(key);
  payload["count"] = count;
  payload["total"] = total;
  if (services_.emit) services_.emit("job_progress", payload);
  return {};
}

// 19
Status LibrarySyncHost::queue_buffered_imports(const std::vector<std::string>& book_uuids) {
  // An empty list returns before the service is looked for, so a host without the import service
  // fails only when there is something to queue.
  if (book_uuids.empty()) return {};
  if (!services_.queue_buffered_imports) return fail(not_available("queue_buffered_imports"));
  const int64_t now = now_unix_seconds();
  // Queuing and waking are two steps: the service writes its rows under the lock and returns the
  // function to call later. An empty function means there is nothing to wake.
  auto wake = with_database_unsynced([&](db::Connection& conn) {
    return services_.queue_buffered_imports(conn, book_uuids, data_dir_, now);
  });
  if (!wake) return fail(std::move(wake).error());
  // The drain starts only once the connection is free again.
  if (*wake) (*wake)();
  return {};
}

// 20
Result<std::vector<CloudBookFileRecord>> LibrarySyncHost::claim_book_file_uploads(
    int64_t limit, const std::vector<std::string>& statuses,
    const std::optional<std::vector<std::string>>& book_file_uuids, std::string_view run_id) {
  const int64_t now = now_unix_seconds();
  return with_database([&](db::Connection& conn) {
    return ls::claim_cloud_book_files_for_upload(conn, limit, statuses, book_file_uuids, run_id,
                                                 now);
  });
}

// 21
Result<std::vector<CloudBookFileRecord>> LibrarySyncHost::list_uploaded_book_files(int64_t limit) {
  return with_database(
      [&](db::Connection& conn) { return ls::list_uploaded_cloud_book_files(conn, limit); });
}

// 22: the file is hashed after the lock is released, so a large book does
// not hold up other database users.
Result<CloudBookFileUploadSource> LibrarySyncHost::open_book_file_upload_source(
    std::string_view book_file_uuid) {
  // Only the query runs under the lock, and the row is returned by value so that nothing below
  // needs the connection. The condition on 'uploading' makes the claim a precondition. The column
  // list has to supply what read_cloud_book_file_row reads, so change the two together.
  auto row = with_database([&](db::Connection& conn) -> Result<std::optional<CloudBookFileRecord>> {
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT uuid, book_uuid, local_path, file_id, cloud_path, sha256, size_bytes, mime, "
        "status, last_error, uploaded_at, updated_at FROM syncable_cloud_book_files WHERE uuid = "
        "?1 AND status = 'uploading' LIMIT 1"));
    stmt.bind(1, book_file_uuid);
    if (!BQ_TRY(stmt.step())) return std::optional<CloudBookFileRecord>();
    return std::optional<CloudBookFileRecord>(BQ_TRY(db::read_cloud_book_file_row(stmt)));
  });
  if (!row) return fail(std::move(row).error());
  // An unknown id and a row in another status give the same empty result, hence the one message
  // that names both.
  if (!*row) {
    return fail(fmt::format("Cloud book file {} was not found or is not claimed for upload.",
                            book_file_uuid));
  }
  CloudBookFileUploadSource out;
  out.file = std::move(**row);
  const std::filesystem::path path =
      library::books::resolve_library_file_path(data_dir_, out.file.local_path);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A file gone from the library is the book's to mend, not the store's:
  // its failure carries the code whose sentence tells the user so.
  if (ec) {
    // Every status error gets the path as context. Only a missing file has its code replaced, so a
    // refused access, for example, keeps the code made from the system error.
    Error error = Error::from_error_code(ec).context(
        fmt::format("read upload source metadata {}", path.string()));
    // Comparing with std::errc tests the portable condition and not the platform's raw number, so
    // the test holds on each system.
    if (ec == std::errc::no_such_file_or_directory) error.code = "book_file_missing";
    return fail(std::move(error));
  }
  // This turns away directories and other special files before they are hashed. It also catches a
  // status of not_found that came without an error code.
  if (!std::filesystem::is_regular_file(status)) {
    return fail(Error(error_code::kBookFileMissing,
                      fmt::format("upload source is not a file: {}", path.string())));
  }
  const auto size = std::filesystem::file_size(path, ec);
  if (ec)
    return fail(Error::from_error_code(ec).context(
        fmt::format("read upload source metadata {}", path.string())));
  // file_size returns an unsigned type, while the record stores int64_t. The check must come
  // before the cast below, which would turn a size of 2^63 into a negative number.
  if (size > static_cast<uintmax_t>(std::numeric_limits<int64_t>::max())) {
    return fail("upload source is too large to represent as i64");
  }
  // Reads the content of the file, which is the slow part of this method and the reason why no
  // lock is held by now.
  auto digest = sha256_file(path);
  if (!digest)
    return fail(
        std::move(digest).error().context(fmt::format("hash upload source {}", path.string())));
  out.source.path = path;
  // filename() is empty for a path that ends in a separator; the stored name must not be empty, so
  // "file" takes its place. A path ending in "books/a.epub" gives "a.epub".
  out.source.file_name = path.filename().empty() ? std::string("file") : path.filename().string();
  out.source.sha256 = std::move(*digest);
  out.source.size_bytes = static_cast<int64_t>(size);
  return out;
}

// 23
Result<sync::records::CloudBookCatalogEntry> LibrarySyncHost::build_book_catalog_entry(
    std::string_view book_uuid, int64_t last_uploaded_at) {
  // Book, progress and cover are read under one hold of the lock, so other users of the shared
  // connection cannot change one of them between the reads.
  return with_database([&](db::Connection& conn) -> Result<sync::records::CloudBookCatalogEntry> {
    auto book = BQ_TRY(db::get_book(conn, book_uuid));
    // An entry cannot be built without its book, so this is a failure here, whereas
    // book_source_extension answers an unknown book with an empty string.
    if (!book) return fail(fmt::format("Book {} was not found.", book_uuid));
    const auto progress = BQ_TRY(db::read_book_tts_progress(conn, book_uuid));
    sync::records::CloudBookCatalogEntry entry;
    entry.book_uuid = book->uuid;
    entry.title = book->title;
    entry.author = book->author;
    entry.publisher = book->publisher;
    entry.description = book->description;
    entry.source_type = book->source_type;
    entry.text_epub_revision = book->text_epub_revision;
    entry.source_updated_at = book->updated_at;
    // The reader's own state comes from the statistics row and has its own time, separate from
    // source_updated_at, which is the time of the book row.
    const auto& stats = book->stats;
    entry.finished_at = stats.finished_at;
    entry.user_rating = stats.user_rating;
    entry.user_comment = stats.user_comment;
    entry.user_state_updated_at = stats.user_state_updated_at;
    // Older rows carry a user state without its own time; the statistics
    // row's time stands in for it.
    if (!entry.user_state_updated_at &&
        (stats.finished_at || stats.user_rating || stats.user_comment)) {
      // With a rating of 4, no state time and a statistics time of 1700, the entry gets 1700. If
      // there is no finish time, rating or comment, the time stays unset, so an entry without user
      // state does not claim one.
      entry.user_state_updated_at = stats.updated_at;
    }
    // A book never listened to leaves both the progress and its time unset. The time sits on the
    // entry and not inside the progress record.
    if (progress) {
      sync::records::CloudBookTtsProgress tts;
      tts.section_index = progress->section_index;
      tts.locator = progress->locator;
      tts.sentence_mark = progress->sentence_mark;
      tts.sentence_text_hash = progress->sentence_text_hash;
      entry.tts_progress = std::move(tts);
      entry.tts_progress_updated_at = progress->updated_at;
    }
    // This is the cover last published for the account, which need not be the one now in the
    // library; the entry thus names a picture from a stored receipt.
    entry.cover = BQ_TRY(published_cover(conn, book_uuid));
    // Comes from the caller and not from the database, as the upload that it dates is part of the
    // current run.
    entry.last_uploaded_at = last_uploaded_at;
    return entry;
  });
}

// An unknown book yields an empty extension and no error, so callers must be ready for an empty
// string; a database failure is still returned as one.
Result<std::string> LibrarySyncHost::book_source_extension(std::string_view book_uuid) {
  return with_database([&](db::Connection& conn) -> Result<std::string> {
    auto book = BQ_TRY(db::get_book(conn, book_uuid));
    return book ? normalized_file_extension(book->path) : std::string();
  });
}

// 24
Result<std::vector<CloudSyncQueueItem>> LibrarySyncHost::claim_book_queue_rows(int64_t limit,
                                                                               int64_t now) {
  return with_database([&](db::Connection& conn) {
    return ls::claim_cloud_book_metadata_uploads(conn, limit, now);
  });
}

// 25
Status LibrarySyncHost::complete_queue_row(std::string_view queue_uuid, int64_t now) {
  // Values are bound in the order of the numbered placeholders: the time is ?1 and the row's id
  // ?2, as in the requeue statement.
  return with_database(
      [&](db::Connection& conn) { return ls::run_bound(conn, kQueueComplete, now, queue_uuid); });
}

// 26
Status LibrarySyncHost::fail_queue_row(std::string_view queue_uuid, ls::PushOutcome outcome,
                                       std::string_view error, int64_t now) {
  return with_database([&](db::Connection& conn) -> Status {
    // A commit another writer won puts the row back without spending an
    // attempt.
    if (outcome == ls::PushOutcome::kDeferred) {
      // The error text is not stored on this path: the statement clears last_error and takes the
      // attempt back, so the row looks untried again.
      return ls::run_bound(conn, kQueueRequeue, now, queue_uuid);
    }
    return ls::record_cloud_sync_queue_failure(conn, queue_uuid, outcome, error, now);
  });
}

// 27
Status LibrarySyncHost::requeue_queue_row(std::string_view queue_uuid, int64_t now) {
  return with_database(
      [&](db::Connection& conn) { return ls::run_bound(conn, kQueueRequeue, now, queue_uuid); });
}

// 28
sync::records::CloudBookFileCatalogEntry LibrarySyncHost::book_file_catalog_entry(
    const CloudBookFileRecord& file, std::string_view file_id, std::string_view cloud_path,
    std::string_view sha256, int64_t uploaded_at, int64_t updated_at) {
  // Combines the local row with what the upload produced and touches no database. Ids, size and
  // mime type come from the row, the hash and remote names from the arguments, so the caller must
  // pass a row whose size belongs to that hash. The two times are adjacent int64_t parameters:
  // uploaded_at first, updated_at second.
  sync::records::CloudBookFileCatalogEntry entry;
  entry.uuid = file.uuid;
  entry.book_uuid = file.book_uuid;
  entry.file_id = std::string(file_id);
  entry.cloud_path = std::string(cloud_path);
  entry.sha256 = std::string(sha256);
  entry.size_bytes = file.size_bytes;
  entry.mime = file.mime;
  entry.source_updated_at = updated_at;
  entry.uploaded_at = uploaded_at;
  return entry;
}

// 29
Status LibrarySyncHost::mark_book_file_uploading(std::string_view book_file_uuid,
                                                 std::string_view sha256, int64_t size_bytes,
                                                 int64_t now) {
  return with_database([&](db::Connection& conn) {
    // The remote names and upload time of an earlier upload are cleared together with the new hash
    // and size, since they would otherwise describe other content. The claim's locked_at and
    // run_id are not touched, so the file still belongs to the run that took it.
    return ls::run_bound(conn,
                         "UPDATE cloud_book_files SET status = 'uploading', sha256 = ?1, "
                         "size_bytes = ?2, file_id = NULL, cloud_path = NULL, uploaded_at = NULL, "
                         "last_error = NULL, updated_at = ?3 WHERE uuid = ?4",
                         sha256, size_bytes, now, book_file_uuid);
  });
}

// 30: the receipt kept is built from the stored object's names, hash and
// size, with `now` as the time of storing.
Status LibrarySyncHost::mark_book_file_content_stored(std::string_view book_file_uuid,
                                                      const StoredBookFileObject& stored,
                                                      int64_t now) {
  return with_database([&](db::Connection& conn) {
    return ls::mark_cloud_book_file_content_stored(conn, book_file_uuid, stored.file_id,
                                                   stored.cloud_path, stored.sha256,
                                                   stored.size_bytes, now);
  });
}

// 31
Status LibrarySyncHost::mark_book_file_uploaded(std::string_view book_file_uuid,
                                                std::string_view file_id,
                                                std::string_view cloud_path, int64_t now) {
  return with_database([&](db::Connection& conn) {
    // The one value ?3 fills uploaded_at, updated_at and catalog_committed_at, so the three times
    // are equal. Clearing locked_at, next_attempt_at and run_id ends the claim. With
    // remote_outcome at 'committed', the row no longer counts as content that waits for its
    // catalog entry.
    return ls::run_bound(
        conn,
        "UPDATE cloud_book_files SET status = 'uploaded', file_id = ?1, cloud_path = ?2, "
        "uploaded_at = ?3, updated_at = ?3, last_error = NULL, locked_at = NULL, "
        "next_attempt_at = NULL, run_id = NULL ,catalog_committed_at = ?3 ,remote_outcome = "
        "'committed' WHERE uuid = ?4",
        file_id, cloud_path, now, book_file_uuid);
  });
}

// 32
Status LibrarySyncHost::mark_book_file_submitted(std::string_view book_file_uuid,
                                                 std::string_view file_id,
                                                 std::string_view cloud_path, int64_t now) {
  return with_database([&](db::Connection& conn) {
    // The file has its remote names and its claim ends, but uploaded_at, catalog_committed_at and
    // remote_outcome stay as they were. Only mark_book_file_uploaded sets the commit, so a
    // submitted file is not taken for a finished one.
    return ls::run_bound(conn,
                         "UPDATE cloud_book_files SET status = 'submitted', file_id = ?1, "
                         "cloud_path = ?2, updated_at = ?3, last_error = NULL, locked_at = NULL, "
                         "next_attempt_at = NULL, run_id = NULL WHERE uuid = ?4",
                         file_id, cloud_path, now, book_file_uuid);
  });
}

// 33
Result<std::vector<CloudBookFileRecord>> LibrarySyncHost::list_submitted_book_files(int64_t limit) {
  return with_database(
      [&](db::Connection& conn) { return ls::list_submitted_cloud_book_files(conn, limit); });
}

// 34: the file goes to the end of the upload queue; one that is no longer
// 'uploaded' is left alone.
Status LibrarySyncHost::requeue_uploaded_book_file(std::string_view book_file_uuid, int64_t now) {
  return with_database([&](db::Connection& conn) {
    return ls::requeue_uploaded_cloud_book_file(conn, book_file_uuid, now);
  });
}

// 35
Status LibrarySyncHost::fail_book_file_upload(std::string_view book_file_uuid,
                                              const ls::BookFileFailure& failure, int64_t now) {
  return with_database([&](db::Connection& conn) -> Status {
    if (failure.outcome == ls::PushOutcome::kDeferred) {
      // A deferral costs no attempt and returns the file to the stage it had reached. With
      // attempt_count 2 and remote_outcome 'content_stored', the row becomes 'catalog_pending'
      // with count 1, so the stored content is not forgotten. Any other outcome, NULL included,
      // falls to ELSE and gives 'pending'. A count of 0 stays 0.
      return ls::run_bound(
          conn,
          "UPDATE cloud_book_files SET status = CASE WHEN remote_outcome = 'content_stored' THEN "
          "'catalog_pending' ELSE 'pending' END, last_error = NULL, last_error_class = NULL, "
          "next_attempt_at = NULL, "
          "locked_at = NULL, run_id = NULL, attempt_count = MAX(attempt_count - 1, 0), "
          "updated_at = ?1 WHERE uuid = ?2",
          now, book_file_uuid);
    }
    return ls::record_cloud_book_file_failure(conn, book_file_uuid, failure, now);
  });
}

// 36
Result<int64_t> LibrarySyncHost::fail_run_book_file_uploads(std::string_view run_id,
                                                            std::string_view error, int64_t now) {
  return with_database([&](db::Connection& conn) {
    return ls::fail_run_cloud_book_files(conn, run_id, error, now);
  });
}

// Takes no run id, unlike fail_run_book_file_uploads, so it is not limited to the files of one
// known run.
Result<int64_t> LibrarySyncHost::release_abandoned_book_file_uploads(int64_t now) {
  return with_database([&](db::Connection& conn) {
    return ls::release_abandoned_cloud_book_file_uploads(conn, now);
  });
}

// 37
Result<RemoteObjectIds> LibrarySyncHost::collect_remote_object_ids(std::string_view book_uuid) {
  return with_database(
      [&](db::Connection& conn) { return ls::collect_remote_object_ids(conn, book_uuid); });
}

// 38
Result<sync::records::CloudSyncOverview> LibrarySyncHost::reconcile_book_files(int64_t now) {
  // A failed reconcile returns here and no counts are read. The lock is released before
  // local_overview_counts takes it again, so the counts show the state after the reconcile but may
  // include another user's write in between.
  BQ_CHECK(with_database(
      [&](db::Connection& conn) { return ls::reconcile_cloud_book_files(conn, data_dir_, now); }));
  return local_overview_counts();
}

// 39
Result<int64_t> LibrarySyncHost::recover_stale_queue_rows(int64_t now) {
  // Rows locked 300 seconds ago or longer count as stale: with now at 1000 the cutoff is 700, so a
  // lock from 700 is recovered and one from 701 is kept. Near the smallest int64_t the subtraction
  // would overflow, which is undefined for signed numbers, so the cutoff stops at the minimum
  // there.
  const int64_t cutoff = now < std::numeric_limits<int64_t>::min() + 300
                             ? std::numeric_limits<int64_t>::min()
                             : now - 300;
  return with_database([&](db::Connection& conn) {
    // A running row without a lock time is recovered too, as its age cannot be judged and it would
    // otherwise stay 'running'. Clearing next_attempt_at removes any waiting time. Unlike
    // kQueueRequeue, this leaves attempt_count as it is, so the lost attempt stays counted.
    return ls::run_counting(conn,
                            "UPDATE cloud_sync_queue SET status = 'queued', locked_at = NULL, "
                            "last_error = 'Recovered stale running cloud sync task.', "
                            "next_attempt_at = NULL, updated_at = ?1 WHERE status = 'running' AND "
                            "(locked_at IS NULL OR locked_at <= ?2)",
                            now, cutoff);
  });
}

// 40
// The transfer takes the lock itself for its own statements; the imports
// that waited for the default cover are requeued afterwards, and the drain is
// woken only once the lock is free again.
Result<domain::CoreDomainChangeBatch> LibrarySyncHost::sync_default_cover(
    ContentObjectStore& store) {
  const int64_t now = now_unix_seconds();
  ContentCoverStore covers_store(store);
  // Each call locks the database for one body and frees it when the body returns, so nothing is
  // held between bodies. As only a Status comes back, a body must pass out other results through
  // its captures. The function refers to this host and must not outlive the call.
  const covers::LockedDatabase locked = [this](const auto& body) -> Status {
    return with_database([&](db::Connection& conn) { return body(conn); });
  };
  // Works on the connection it is given, because it is meant to be called where the lock is
  // already held.
  const covers::AccountKeyReader account_key = [](db::Connection& conn) {
    return ls::configured_sync_account_key(conn);
  };
  // The outcome is kept and not tested yet: waiting imports must be released even if the cover
  // transfer failed, or they would go on waiting for it.
  auto outcome =
      covers::sync_default_cover_images(data_dir_, locked, account_key, covers_store, now);
  auto released = with_database([&](db::Connection& conn) {
    return books::requeue_default_cover_pending_imports(conn, data_dir_.string(), now);
  });
  // A failure to release the imports is reported first and hides a failed transfer, since outcome
  // is looked at only below.
  if (!released) return fail(std::move(released).error());
  // The drain is woken only if at least one import was requeued, and also when the transfer itself
  // failed.
  if (*released > 0 && services_.wake_import_drain) services_.wake_import_drain();
  // The transfer has its own error type; callers of the host get the plain error it wraps.
  if (!outcome) return fail(outcome.error().source_error());
  return std::move(*outcome);
}

// 41
Status LibrarySyncHost::upload_user_font_file(ContentObjectStore& store, int64_t limit) {
  // The braces build the transfer's context from the host, the database and the data folder. No
  // lock is held when the transfer starts, and the download counterpart below works the same way.
  return upload_user_font_files({*this, database_, data_dir_}, store, limit);
}

// 42
Status LibrarySyncHost::download_user_font_file(ContentObjectStore& store, int64_t limit) {
  return download_user_font_files({*this, database_, data_dir_}, store, limit);
}

// 43
Status LibrarySyncHost::defer_deleted_font_file_cleanup(int64_t limit) {
  const int64_t now = now_unix_seconds();
  return with_database(
      [&](db::Connection& conn) { return ls::block_deleted_font_files(conn, limit, now); });
}

// 44
Result<std::vector<CloudSyncQueueItem>> LibrarySyncHost::claim_remote_delete_rows(int64_t limit,
                                                                                  int64_t now) {
  return with_database(
      [&](db::Connection& conn) { return ls::claim_remote_delete_queue_items(conn, limit, now); });
}

// 45
Status LibrarySyncHost::finish_remote_delete_row(std::string_view queue_uuid, bool succeeded,
                                                 std::optional<std::string_view> error,
                                                 int64_t now) {
  return with_database([&](db::Connection& conn) -> Status {
    // Success uses the same guarded statement as complete_queue_row, so a row that is no longer
    // 'running' keeps its status.
    if (succeeded) return ls::run_bound(conn, kQueueComplete, now, queue_uuid);
    // The caller can report only success or failure, so a failed delete is recorded as kFailed and
    // never as deferred. The default text is a constant, so the view from value_or stays valid.
    return ls::record_cloud_sync_queue_failure(conn, queue_uuid, ls::PushOutcome::kFailed,
                                               error.value_or(kDefaultRemoteDeleteError), now);
  });
}

// 46
Status LibrarySyncHost::convert_to_storage_delete(std::string_view queue_uuid,
                                                  const std::vector<std::string>& remote_object_ids,
                                                  int64_t now) {
  return with_database([&](db::Connection& conn) {
    return ls::mark_remote_delete_storage_phase(conn, queue_uuid, remote_object_ids, now);
  });
}

// 47
Result<std::set<std::string>> LibrarySyncHost::list_pending_book_deletes() {
  return with_database([&](db::Connection& conn) -> Result<std::set<std::string>> {
    auto books = BQ_TRY(ls::list_pending_remote_delete_books(conn));
    // Copying into a set removes duplicates and sorts the ids, which lets callers test for a book
    // by lookup.
    return std::set<std::string>(books.begin(), books.end());
  });
}

// 48
Result<std::optional<CloudBookBufferItem>> LibrarySyncHost::claim_buffered_downloads(int64_t now) {
  // If a power cut takes this commit back, the row stands as it did before the claim and can be
  // claimed again.
  return with_database_unsynced(
      [&](db::Connection& conn) { return ls::claim_next_cloud_book_buffer(conn, now); });
}

// 49
Result<std::vector<CloudBookBufferFile>> LibrarySyncHost::load_buffer_files(
    std::string_view book_uuid) {
  return with_database(
      [&](db::Connection& conn) { return ls::load_cloud_book_buffer_files(conn, book_uuid); });
}

// 50
Status LibrarySyncHost::mark_buffer_file_downloaded(const CloudBookBufferFile&,
                                                    const CloudBookDownloadedFile& download) {
  // What is written comes from the download record alone, stamped with the host's clock and not
  // with a time from the caller.
  const int64_t now = now_unix_seconds();
  return with_database_unsynced([&](db::Connection& conn) {
    return ls::mark_cloud_book_buffer_file_downloaded(conn, download, now);
  });
}

// 51
Status LibrarySyncHost::mark_buffer_ready(std::string_view book_uuid, int64_t now) {
  return with_database_unsynced([&](db::Connection& conn) {
    // Clearing locked_at ends the download's hold on the buffer row; mark_buffer_restoring sets it
    // again for the next stage.
    return ls::run_bound(conn,
                         "UPDATE cloud_book_buffer SET status = 'ready', locked_at = NULL, "
                         "last_error = NULL, updated_at = ?1 WHERE book_uuid = ?2",
                         now, book_uuid);
  });
}

// 52
Status LibrarySyncHost::mark_buffer_restoring(std::string_view book_uuid, int64_t now) {
  return with_database_unsynced([&](db::Connection& conn) {
    // ?1 is both the lock time and the update time, so the restore's hold is dated from this
    // moment and not from the download claim.
    return ls::run_bound(conn,
                         "UPDATE cloud_book_buffer SET status = 'restoring', locked_at = ?1, "
                         "last_error = NULL, updated_at = ?1 WHERE book_uuid = ?2",
                         now, book_uuid);
  });
}

// 53
Status LibrarySyncHost::mark_buffer_done(std::string_view book_uuid, int64_t now) {
  // The claim, download, ready and restoring steps commit through with_database_unsynced; this
  // last step does not, so the end of a restore has the connection's usual durability.
  return with_database(
      [&](db::Connection& conn) { return ls::mark_cloud_book_buffer_done(conn, book_uuid, now); });
}

// 54: the file rows go only once their buffer row is gone.
Status LibrarySyncHost::delete_buffer(std::string_view book_uuid) {
  return with_database([&](db::Connection& conn) -> Status {
    // A failure here returns before the second statement. Stopping between the two would leave
    // file rows without a buffer row, and not a buffer row that has lost its files.
    BQ_CHECK(ls::run_bound(conn, "DELETE FROM cloud_book_buffer WHERE book_uuid = ?1", book_uuid));
    return ls::run_bound(conn, "DELETE FROM cloud_book_buffer_files WHERE book_uuid = ?1",
                         book_uuid);
  });
}

// 55
Status LibrarySyncHost::fail_buffer(std::string_view book_uuid, std::string_view error,
                                    std::optional<std::string_view> error_class, int64_t now) {
  return with_database([&](db::Connection& conn) {
    return ls::record_cloud_book_buffer_failure(conn, book_uuid, error, error_class, now);
  });
}

Result<ls::BufferReconcileCounts> LibrarySyncHost::reconcile_buffered_downloads(int64_t now) {
  // Takes no book id, unlike the buffer methods above it that settle a single book; the counts
  // returned tell what was changed.
  return with_database(
      [&](db::Connection& conn) { return ls::reconcile_cloud_book_buffers(conn, now); });
}

Result<int64_t> LibrarySyncHost::count_books_awaiting_download() {
  return with_database(
      [&](db::Connection& conn) { return ls::count_books_awaiting_download(conn); });
}

// 56
Result<ls::StructuredPushBatch> LibrarySyncHost::collect_structured_changes(int64_t limit) {
  const int64_t now = now_unix_seconds();
  return with_database(
      [&](db::Connection& conn) { return ls::load_structured_push_batch(conn, limit, now); });
}

// 57: the default-cover setting waits until every picture it lists has a
// confirmed remote copy, so that no device receives a setting it cannot show.
Result<ls::AccountRecordSet> LibrarySyncHost::collect_account_changes(int64_t limit) {
  const int64_t now = now_unix_seconds();
  // This check runs inside the claim below, on the claim's own connection, so it must not lock the
  // database again. The account is read at that moment and may be an empty optional, which is
  // passed on as it is.
  const db::DefaultCoverReadiness cover_ready = [](db::Connection& conn,
                                                   std::string_view value) -> Result<bool> {
    const auto account_key = BQ_TRY(ls::configured_sync_account_key(conn));
    return covers::default_cover_images_synced(conn, value, account_key);
  };
  return with_database([&](db::Connection& conn) {
    // The check is handed in rather than run beforehand, so that readiness is judged for the very
    // setting value that the claim finds.
    return ls::claim_account_push_records(conn, limit, now, cover_ready);
  });
}

// 58
Result<ls::NotesPushBatch> LibrarySyncHost::collect_note_changes(int64_t limit) {
  const int64_t now = now_unix_seconds();
  return with_database(
      [&](db::Connection& conn) { return ls::load_pending_notes_for_push(conn, limit, now); });
}

// 59
Result<ls::AskBookPushBatch> LibrarySyncHost::collect_ask_book_changes(int64_t limit) {
  const int64_t now = now_unix_seconds();
  return with_database(
      [&](db::Connection& conn) { return ls::load_pending_ask_book_for_push(conn, limit, now); });
}

// 60
Status LibrarySyncHost::mark_structured_push_result(std::string_view entity_type,
                                                    std::string_view entity_uuid,
                                                    ls::PushOutcome outcome,
                                                    std::optional<std::string_view> error,
                                                    int64_t now) {
  return with_database([&](db::Connection& conn) {
    // The outcome covers success, deferral and failure alike, so each pushed record ends with one
    // such call. The error is passed on as an optional, with no default text put in its place. The
    // note, question and account variants below have the same form.
    return ls::finish_structured_upload(conn, entity_type, entity_uuid, outcome, error, now);
  });
}

// 61
Status LibrarySyncHost::mark_note_push_result(std::string_view entity_type,
                                              std::string_view entity_uuid, ls::PushOutcome outcome,
                                              std::optional<std::string_view> error, int64_t now) {
  return with_database([&](db::Connection& conn) {
    return ls::mark_notes_push_outcome(conn, entity_type, entity_uuid, outcome, error, now);
  });
}

// 62
Status LibrarySyncHost::mark_ask_book_push_result(std::string_view entity_type,
                                                  std::string_view entity_uuid,
                                                  ls::PushOutcome outcome,
                                                  std::optional<std::string_view> error,
                                                  int64_t now) {
  return with_database([&](db::Connection& conn) {
    return ls::mark_ask_book_push_outcome(conn, entity_type, entity_uuid, outcome, error, now);
  });
}

// 63
Status LibrarySyncHost::mark_account_push_result(std::string_view entity_type,
                                                 std::string_view entity_id,
                                                 ls::PushOutcome outcome,
                                                 std::optional<std::string_view> error,
                                                 int64_t now) {
  return with_database([&](db::Connection& conn) {
    return ls::mark_account_entities_pushed(conn, entity_type, entity_id, outcome, error, now);
  });
}

// 64: records parked earlier are retried once the book's records are in.
Result<domain::CoreDomainChangeBatch> LibrarySyncHost::apply_book_account_batch(
    std::string_view book_uuid, const ls::AccountRecordSet& records, int64_t now) {
  // Wraps a function of the apply layer for the local_state layer, which calls it as part of its
  // own work on the same connection. The changes are moved over, and keys whose local record was
  // newer are added to local_wins, so that replayed records are reported like fresh ones.
  const ls::DeferredRecordReplay replay = [](db::Connection& conn,
                                             int64_t at) -> Result<ls::DeferredReplayResult> {
    auto replayed = BQ_TRY(sync::apply::retry_deferred_remote_records(conn, at));
    ls::DeferredReplayResult out;
    out.changes = std::move(replayed.changes);
    out.local_wins.insert(replayed.local_newer_keys.begin(), replayed.local_newer_keys.end());
    return out;
  };
  return with_database([&](db::Connection& conn) {
    // The replay and the apply function are both passed in, so everything done for this book
    // happens under one hold of the lock.
    return ls::apply_book_progress_records(conn, book_uuid, records, now, replay,
                                           &sync::apply::apply_account_records_setting_aside);
  });
}

// 65
Result<sync::apply::StructuredPullSummary> LibrarySyncHost::apply_structured_batch(
    const domain::StructuredScopeEntries& records, bool hold_cursor, int64_t now) {
  return with_database([&](db::Connection& conn) {
    // hold_cursor is passed through on the page forms only; the per-book form that follows has no
    // such flag. The note and question methods repeat this pair.
    return sync::apply::apply_structured_page(conn, records, hold_cursor, now);
  });
}

// 66
Result<sync::apply::StructuredPullSummary> LibrarySyncHost::apply_book_structured_batch(
    std::string_view book_uuid, const domain::StructuredScopeEntries& records, int64_t now) {
  return with_database([&](db::Connection& conn) {
    return sync::apply::apply_book_structured_records(conn, book_uuid, records, now);
  });
}

// 67
Result<sync::apply::NotePullSummary> LibrarySyncHost::apply_note_batch(
    const domain::NotesScopeEntries& records, bool hold_cursor, int64_t now) {
  return with_database([&](db::Connection& conn) {
    return sync::apply::apply_notes_page(conn, records, hold_cursor, now);
  });
}

// 68
Result<sync::apply::NotePullSummary> LibrarySyncHost::apply_book_note_batch(
    std::string_view book_uuid, const domain::NotesScopeEntries& records, int64_t now) {
  return with_database([&](db::Connection& conn) {
    return sync::apply::apply_book_notes_records(conn, book_uuid, records, now);
  });
}

// 69
Result<sync::apply::AskBookPullSummary> LibrarySyncHost::apply_ask_book_batch(
    const domain::AskBookScopeEntries& records, bool hold_cursor, int64_t now) {
  return with_database([&](db::Connection& conn) {
    return sync::apply::apply_ask_book_page(conn, records, hold_cursor, now);
  });
}

// 70
Result<sync::apply::AskBookPullSummary> LibrarySyncHost::apply_book_ask_book_batch(
    std::string_view book_uuid, const domain::AskBookScopeEntries& records, int64_t now) {
  return with_database([&](db::Connection& conn) {
    return sync::apply::apply_book_ask_book_records(conn, book_uuid, records, now);
  });
}

// 71
Result<int64_t> LibrarySyncHost::load_pull_cursor(std::string_view scope_name) {
  // This cursor is a number found by scope name alone; load_delta_cursor returns optional text
  // found by account and prefix. The two are not interchangeable.
  return with_database([&](db::Connection& conn) { return ls::get_pull_state(conn, scope_name); });
}

// 72
Result<std::optional<std::string>> LibrarySyncHost::load_delta_cursor(std::string_view account_key,
                                                                      std::string_view prefix) {
  return with_database([&](db::Connection& conn) {
    return ls::load_provider_delta_cursor(conn, account_key, prefix);
  });
}

// 73
Result<sync::apply::AccountApplyResult> LibrarySyncHost::apply_account_pull_page(
    std::string_view account_key, const sync::apply::AccountPullPage& page, int64_t now) {
  return with_database([&](db::Connection& conn) {
    // The delta-page methods need the account key, which the batch forms above do not take; pass
    // the key of the account the page was fetched for.
    return sync::apply::apply_account_delta_page(conn, account_key, page, now);
  });
}

// 74
Result<sync::apply::StructuredPullSummary> LibrarySyncHost::apply_structured_pull_page(
    std::string_view account_key, const sync::apply::StructuredPullPage& page, int64_t now) {
  return with_database([&](db::Connection& conn) {
    return sync::apply::apply_structured_delta_page(conn, account_key, page, now);
  });
}

// 75
Result<sync::apply::NotePullSummary> LibrarySyncHost::apply_notes_pull_page(
    std::string_view account_key, const sync::apply::NotesPullPage& page, int64_t now) {
  return with_database([&](db::Connection& conn) {
    return sync::apply::apply_notes_delta_page(conn, account_key, page, now);
  });
}

// 76
Result<sync::apply::AskBookPullSummary> LibrarySyncHost::apply_ask_book_pull_page(
    std::string_view account_key, const sync::apply::AskBookPullPage& page, int64_t now) {
  return with_database([&](db::Connection& conn) {
    return sync::apply::apply_ask_book_delta_page(conn, account_key, page, now);
  });
}

// 77: the local traces of removed books are cleared after the lock.
Result<sync::apply::CatalogPullSummary> LibrarySyncHost::apply_catalog_pull_page(
    std::string_view account_key, const sync::apply::CatalogPullPage& page, int64_t now) {
  auto summary = with_database([&](db::Connection& conn) {
    return sync::apply::apply_catalog_delta_page(conn, data_dir_, account_key, page, now);
  });
  // A failed page has no summary, so nothing is cleaned up for it. The outcome of the clean-up is
  // not part of the result: the page counts as applied either way. apply_catalog_batch follows the
  // same order.
  if (summary && services_.cleanup_deleted_books) services_.cleanup_deleted_books(*summary);
  return summary;
}

// 78
Result<bool> LibrarySyncHost::is_account_progress_current(std::string_view book_uuid) {
  return with_database([&](db::Connection& conn) {
    return ls::account_progress_seen_this_session(conn, book_uuid);
  });
}

// 79
Result<CatalogPullPosition> LibrarySyncHost::catalog_pull_state(int64_t requested_limit) {
  // Takes and frees the lock inside load_pull_cursor, so this method must not wrap the call in
  // with_database.
  auto cursor = load_pull_cursor(kCatalogPullScope);
  if (!cursor) return fail(std::move(cursor).error());
  CatalogPullPosition position;
  position.scope = std::string(kCatalogPullScope);
  position.cursor = *cursor;
  // Keeps the page size between 1 and 1000: a request of 0 or less becomes 1, 200 stays 200, and
  // 5000 becomes 1000.
  position.limit = std::clamp<int64_t>(requested_limit, 1, 1000);
  return position;
}

// 80
Result<sync::apply::CatalogPullSummary> LibrarySyncHost::apply_catalog_batch(
    const std::vector<sync::records::CloudBookCatalogEntry>& books,
    const std::vector<sync::records::CloudBookFileCatalogEntry>& files,
    sync::apply::CatalogPageFlags flags, int64_t now) {
  auto summary = with_database([&](db::Connection& conn) {
    // The two hold flags are passed by position, first then second, as the books come before the
    // files; keep that order if the parameters change.
    return sync::apply::apply_catalog_page(conn, data_dir_, books, files, flags.hold_first,
                                           flags.hold_second, now);
  });
  if (summary && services_.cleanup_deleted_books) services_.cleanup_deleted_books(*summary);
  return summary;
}

// 81
Result<BookFileScanReport> LibrarySyncHost::scan_book_files(const BookFileScanRequest& request) {
  // The whole scan runs under one hold of the lock, in contrast to the hashing in
  // open_book_file_upload_source.
  return with_database(
      [&](db::Connection& conn) { return ls::scan_local_book_files(conn, data_dir_, request); });
}

// 82
Result<sync::records::CloudSyncOverview> LibrarySyncHost::local_overview_counts() {
  // Also serves as the second half of reconcile_book_files, so a change to what is counted here
  // shows in its result too.
  return with_database(
      [&](db::Connection& conn) { return ls::get_cloud_sync_overview_counts(conn); });
}

Status LibrarySyncHost::restart_bookkeeping_for_replaced_history(std::string_view account_key,
                                                                 int64_t now) {
  return with_database([&](db::Connection& conn) -> Status {
    // The reset is wrapped in a transaction so that it takes effect as a whole. begin_or_nest also
    // works when one is already open on this connection, and the immediate kind claims SQLite's
    // write lock at the start, not at the first write.
    auto tx = BQ_TRY(db::Transaction::begin_or_nest(conn, db::TransactionKind::kImmediate));
    // A failure leaves the step before the commit below, so a partly done reset is not committed.
    BQ_CHECK(ls::restart_bookkeeping_after_replaced_history(conn, data_dir_, account_key, now));
    return tx.commit();
  });
}

// Takes a full catalog entry, the type that build_book_catalog_entry returns. Pass the entry that
// was sent and not one built anew, as the book may have changed since.
Status LibrarySyncHost::record_sent_book_record(const sync::records::CloudBookCatalogEntry& entry) {
  return with_database(
      [&](db::Connection& conn) { return sync::apply::record_sent_book_record(conn, entry); });
}

}  // namespace bq::cloud_sync
