#include "core/sync/apply/catalog_apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/books/text_epub_revision_rows.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/domain/sync_scope_entries.h"
#include "core/domain/text_epub_revision.h"
#include "core/library/books/book_state.h"
#include "core/sync/apply/kept_books.h"
#include "core/sync/apply/structured_records.h"
#include "core/sync/local_state/book_files/book_file_scan.h"
#include "core/sync/local_state/book_files/upload_claims.h"
#include "core/sync/local_state/covers/cover_selections.h"
#include "core/sync/local_state/download_buffer.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/local_only.h"
#include "core/sync/local_state/pull_state.h"
#include "core/sync/local_state/received_versions.h"
#include "core/sync/records/catalog_consolidation.h"
#include "core/utils/app_paths.h"
#include "core/utils/log.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::sync::apply {

namespace {

using records::CloudBookCatalogEntry;
using records::CloudBookFileCatalogEntry;
using Revision = domain::TextEpubConverterRevision;

constexpr std::string_view kReindexWork = "text_epub_revision_sync";

std::string book_key(std::string_view uuid) { return "book:" + std::string(uuid); }

bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// ---- Remote files already here ----

Status adopt_local_files(db::Connection& conn, const std::filesystem::path& data_dir,
                         const std::vector<CloudBookFileCatalogEntry>& files, int64_t now) {
  for (const CloudBookFileCatalogEntry& file : files) {
    if (file.deleted_at || (!file.cloud_path && !file.file_id)) continue;
    if (BQ_TRY(local_state::is_book_excluded(conn, file.book_uuid))) continue;
    auto rows = BQ_TRY(conn.prepare(
        "SELECT uuid, local_path, sha256, status FROM syncable_cloud_book_files WHERE book_uuid = "
        "?1 ORDER BY updated_at DESC, uuid DESC"));
    rows.bind(1, file.book_uuid);
    while (BQ_TRY(rows.step())) {
      if (BQ_TRY(rows.text(3)) == "uploading") continue;
      const std::string stored = BQ_TRY(rows.text(1));
      const std::string_view local_path = trim_unicode_whitespace(stored);
      if (local_path.empty()) continue;
      const auto path = resolve_app_relative_path(data_dir, local_path);
      if (!path || !regular_file(*path)) continue;
      const auto recorded = BQ_TRY(rows.optional_text(2));
      bool same = recorded == file.sha256;
      if (!same) {
        // A file that cannot be hashed is simply not adopted.
        auto digest = sha256_file(*path);
        same = digest && *digest == file.sha256;
      }
      if (!same) continue;
      auto adopt = BQ_TRY(conn.prepare(
          "UPDATE cloud_book_files SET status = 'uploaded', file_id = ?1, cloud_path = ?2, sha256 "
          "= ?3, size_bytes = ?4, mime = COALESCE(?5, mime), uploaded_at = ?6, updated_at = ?7, "
          "last_error = NULL, locked_at = NULL, next_attempt_at = NULL, run_id = NULL WHERE uuid "
          "= ?8 AND status IN ('pending', 'failed', 'blocked', 'uploaded')"));
      adopt.bind_all(file.file_id, file.cloud_path, file.sha256, file.size_bytes, file.mime,
                     file.uploaded_at.value_or(now), now, BQ_TRY(rows.text(0)));
      BQ_CHECK(adopt.run());
    }
  }
  return {};
}

// ---- Files of a deleted book that this device keeps ----

// A book's file is deleted on the account only with the book. When this
// device still holds the book after the page (its own later change, a
// metadata edit or an import of the same file, outlived the deletion), the
// book is on the account again without a file, and the other devices could
// never fetch it: the uploaded file is sent again, which publishes it anew.
Status republish_deleted_files_of_kept_books(db::Connection& conn,
                                             const std::vector<CloudBookFileCatalogEntry>& files,
                                             int64_t now) {
  for (const CloudBookFileCatalogEntry& file : files) {
    if (!file.deleted_at || BQ_TRY(local_state::is_book_excluded(conn, file.book_uuid))) continue;
    if (!BQ_TRY(db::get_book(conn, file.book_uuid))) continue;
    auto rows = BQ_TRY(
        conn.prepare("SELECT uuid FROM cloud_book_files WHERE book_uuid = ?1 AND sha256 = ?2 AND "
                     "status = 'uploaded'"));
    rows.bind_all(file.book_uuid, file.sha256);
    std::vector<std::string> uuids;
    while (BQ_TRY(rows.step())) uuids.push_back(BQ_TRY(rows.text(0)));
    for (const std::string& uuid : uuids) {
      BQ_CHECK(local_state::requeue_uploaded_cloud_book_file(conn, uuid, now));
    }
  }
  return {};
}

// ---- Which books need their file downloaded ----

// The books whose file must be downloaded, with the digest to fetch, as
// the local book-file scan decides them. Local-only books never appear.
Result<std::set<std::pair<std::string, std::string>>> decide_downloads(
    db::Connection& conn, const std::filesystem::path& data_dir,
    const std::vector<CloudBookFileCatalogEntry>& files) {
  sync::local_state::BookFileScanRequest request;
  request.files = files;
  const auto report =
      BQ_TRY(sync::local_state::scan_local_book_files(conn, data_dir, std::move(request)));
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& action : report.actions) {
    if (action.action == "download_book_file" && action.sha256) {
      out.emplace(action.book_uuid, *action.sha256);
    }
  }
  return out;
}

// The files to download per book: each decided digest described by the
// book's own live file entry of that digest changed last (on a tie the
// later one). Another book's entry of the same bytes never stands in: its
// rows would be the other book's, and this book would have none.
std::map<std::string, std::vector<CloudBookFileCatalogEntry>> files_to_download(
    const std::set<std::pair<std::string, std::string>>& decisions,
    const std::vector<CloudBookFileCatalogEntry>& files) {
  std::map<std::pair<std::string, std::string>, const CloudBookFileCatalogEntry*> latest;
  const auto time = [](const CloudBookFileCatalogEntry& f) {
    return std::max(f.source_updated_at.value_or(0), f.uploaded_at.value_or(0));
  };
  for (const CloudBookFileCatalogEntry& f : files) {
    if (f.deleted_at) continue;
    auto [it, inserted] = latest.try_emplace({f.book_uuid, f.sha256}, &f);
    if (!inserted && time(f) >= time(*it->second)) it->second = &f;
  }
  std::map<std::string, std::vector<CloudBookFileCatalogEntry>> out;
  for (const auto& decision : decisions) {
    if (auto it = latest.find(decision); it != latest.end()) {
      out[decision.first].push_back(*it->second);
    }
  }
  return out;
}

Status drop_buffer(db::Connection& conn, std::string_view book_uuid) {
  for (std::string_view sql : {"DELETE FROM cloud_book_buffer WHERE book_uuid = ?1",
                               "DELETE FROM cloud_book_buffer_files WHERE book_uuid = ?1"}) {
    auto stmt = BQ_TRY(conn.prepare(sql));
    stmt.bind(1, book_uuid);
    BQ_CHECK(stmt.run());
  }
  return {};
}

int64_t newest_page_time(const std::vector<CloudBookCatalogEntry>& books,
                         const std::vector<CloudBookFileCatalogEntry>& files) {
  int64_t newest = 0;
  const auto see = [&](const std::optional<int64_t>& t) {
    if (t) newest = std::max(newest, *t);
  };
  for (const auto& b : books) {
    see(b.source_updated_at);
    see(b.user_state_updated_at);
    see(b.tts_progress_updated_at);
    see(b.last_uploaded_at);
    see(b.deleted_at);
  }
  for (const auto& f : files) {
    see(f.source_updated_at);
    see(f.uploaded_at);
    see(f.deleted_at);
  }
  return newest;
}

// ---- One live entry against its local book ----

Status finish_catalog_uploads(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE cloud_sync_queue SET status = 'done', locked_at = NULL, last_error = NULL, "
      "next_attempt_at = NULL, updated_at = ?1 WHERE entity_type = 'cloud_book' AND entity_uuid = "
      "?2 AND operation = 'upsert' AND direction = 'upload' AND status IN ('queued', 'running', "
      "'failed', 'blocked')"));
  stmt.bind_all(now, book_uuid);
  return stmt.run();
}

// ---- The book's version last known on the account ----

// The log's version of the book record this device last sent or took, and
// the metadata time that record held.
using local_state::kAccountBookVersion;
constexpr std::string_view kAccountBookSourceTime = "catalog_book_source";

struct AccountBookVersion {
  int64_t version = 0;
  int64_t source_time = 0;
};

Result<std::optional<AccountBookVersion>> account_book_version(db::Connection& conn,
                                                               std::string_view book_uuid) {
  const auto version = BQ_TRY(local_state::received_version(conn, kAccountBookVersion, book_uuid));
  const auto source_time =
      BQ_TRY(local_state::received_version(conn, kAccountBookSourceTime, book_uuid));
  if (!version || !source_time) return std::optional<AccountBookVersion>();
  return std::optional<AccountBookVersion>(AccountBookVersion{*version, *source_time});
}

Status record_account_book_version(db::Connection& conn, const CloudBookCatalogEntry& entry,
                                   int64_t source_time) {
  BQ_CHECK(local_state::record_received_version(conn, kAccountBookVersion, entry.book_uuid,
                                                records::catalog_book_version(entry)));
  return local_state::record_received_version(conn, kAccountBookSourceTime, entry.book_uuid,
                                              source_time);
}

// The version and metadata time of the book record this device last sent,
// and the version of two records at other times this device sends its time
// again for (below).
constexpr std::string_view kSentBookVersion = "catalog_book_sent";
constexpr std::string_view kSentBookSourceTime = "catalog_book_sent_source";
constexpr std::string_view kResentBookVersion = "catalog_book_resent";

Result<bool> is_record_sent_here(db::Connection& conn, std::string_view book_uuid,
                                 const AccountBookVersion& record) {
  const auto version = BQ_TRY(local_state::received_version(conn, kSentBookVersion, book_uuid));
  const auto source_time =
      BQ_TRY(local_state::received_version(conn, kSentBookSourceTime, book_uuid));
  return version == record.version && source_time == record.source_time;
}

Result<bool> holds_unsent_book_upload(db::Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT EXISTS (SELECT 1 FROM cloud_sync_queue WHERE entity_type = 'cloud_book' AND "
      "entity_uuid = ?1 AND operation = 'upsert' AND direction = 'upload' AND status IN "
      "('queued', 'running', 'failed', 'blocked'))"));
  stmt.bind(1, book_uuid);
  BQ_CHECK(stmt.step());
  return BQ_TRY(stmt.integer(0)) != 0;
}

// What a record of the local book's fields at another metadata time does
// to the local time. The log keeps, of the records of one book, the one of
// the latest version (its upload time among its times); of one version,
// the greater text. When the local book is the version this device sent or
// took, the record replaces it only where it is of a later version, or of
// the same version at a later time: several devices re-sending the book in
// one second each receive the others' records, and taking each one as it
// came left each device with the time of whichever came last. A record of
// an older version changes nothing and sends nothing, since the local
// version is on the account and wins there.
//
// Records of one version that differ in more than their time (a cover or
// its version the other device had not yet received) are ordered by their
// whole text, not by their time, and a device reads either one of them or
// both at once as the pages of its pulls fall: devices that took one each
// stayed apart for good. So the device whose own record is one of the two
// ends at the later time and sends it again, as a later version that every
// device takes; a device that took the time from another leaves that to
// the devices that sent them.
//
// A book changed here and not yet sent, or one whose version on the
// account is not known, takes the record's time, an older one settling the
// pending upload.
enum class RecordTime { kKeep, kTake, kSendLocal, kTakeAndSend };

Result<RecordTime> record_time_against_local(db::Connection& conn,
                                             const CloudBookCatalogEntry& entry,
                                             int64_t remote_time, int64_t local_time) {
  const auto account = BQ_TRY(account_book_version(conn, entry.book_uuid));
  if (!account || account->source_time != local_time) return RecordTime::kTake;
  // The upload that sends the time again is no change made here.
  if (BQ_TRY(holds_unsent_book_upload(conn, entry.book_uuid)) &&
      BQ_TRY(local_state::received_version(conn, kResentBookVersion, entry.book_uuid)) !=
          account->version) {
    return RecordTime::kTake;
  }
  const int64_t version = records::catalog_book_version(entry);
  if (version != account->version) {
    return version > account->version ? RecordTime::kTake : RecordTime::kKeep;
  }
  const bool sent_here = BQ_TRY(is_record_sent_here(conn, entry.book_uuid, *account));
  if (remote_time > local_time) return sent_here ? RecordTime::kTakeAndSend : RecordTime::kTake;
  return sent_here ? RecordTime::kSendLocal : RecordTime::kKeep;
}

Status local_wins(db::Connection& conn, std::string_view book_uuid, int64_t now,
                  CatalogEntryOutcome& out) {
  BQ_CHECK(local_state::enqueue_cloud_book_upsert(conn, book_uuid, now));
  out.local_wins.push_back(book_key(book_uuid));
  return {};
}

// Whether a conversion at `revision` fits the book's source file here.
bool revision_fits(Revision revision, const std::string& source_path) {
  std::string ext = ascii_lower(std::filesystem::path(source_path).extension().string());
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return domain::text_epub_revision_fits(revision, ext);
}

// Whether the entry's title, author, publisher and description come after
// the book's, in that order: of two edits of one second, the one every
// device keeps.
bool metadata_after(const CloudBookCatalogEntry& entry, const db::LibraryBook& book) {
  return std::tie(entry.title, entry.author, entry.publisher, entry.description) >
         std::tie(book.title, book.author, book.publisher, book.description);
}

// Kept prepared: an update of the books row compiles the table's triggers,
// which cost more than the update itself, once for each book a new device
// restores.
Status write_metadata(db::Connection& conn, const CloudBookCatalogEntry& entry, int64_t time) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "UPDATE books SET title = ?1, author = ?2, publisher = ?3, description = ?4, source_type = "
      "COALESCE(?5, source_type), updated_at = ?6 WHERE uuid = ?7"));
  stmt.bind_all(entry.title, entry.author, entry.publisher, entry.description, entry.source_type,
                time, entry.book_uuid);
  return stmt.run();
}

// Finished time, rating and comment by their own time.
Status apply_catalog_user_state(db::Connection& conn, const CloudBookCatalogEntry& entry,
                                const db::LibraryBookStats& local, int64_t now,
                                CatalogEntryOutcome& out, bool& settles_upload) {
  const int64_t remote_time = entry.user_state_updated_at.value_or(0);
  const int64_t local_time = local.user_state_updated_at.value_or(0);
  const bool same = entry.finished_at == local.finished_at &&
                    entry.user_rating == local.user_rating &&
                    entry.user_comment == local.user_comment;
  if (remote_time <= 0) return {};
  if (remote_time < local_time) {
    if (same) {
      settles_upload = true;
      return {};
    }
    return local_wins(conn, entry.book_uuid, now, out);
  }
  if (remote_time == local_time) {
    if (same) return {};
    return local_wins(conn, entry.book_uuid, now, out);
  }
  // A rating this version does not know (a later version's, or a peer's
  // mistake) is not taken, and neither is the rest of the review it came
  // with: the local one stays and the book's other fields apply, where the
  // failure ended the catalog apply of every run.
  if (!library::books::validate_book_rating(entry.user_rating, entry.user_comment)) return {};
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_stats (book_uuid, finished_at, user_rating, user_comment, "
      "user_state_updated_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5) ON CONFLICT(book_uuid) "
      "DO UPDATE SET finished_at = excluded.finished_at, user_rating = excluded.user_rating, "
      "user_comment = excluded.user_comment, user_state_updated_at = "
      "excluded.user_state_updated_at, updated_at = MAX(book_stats.updated_at, "
      "excluded.updated_at)"));
  stmt.bind_all(entry.book_uuid, entry.finished_at, entry.user_rating, entry.user_comment,
                remote_time);
  BQ_CHECK(stmt.run());
  settles_upload = true;
  if (!same) out.changed = true;
  return {};
}

// The read-aloud progress of the entry through the structured rule, which
// keeps or replaces the local progress.
Status apply_catalog_tts_progress(db::Connection& conn, const CloudBookCatalogEntry& entry,
                                  int64_t now, CatalogEntryOutcome& out) {
  const int64_t time = entry.tts_progress_updated_at.value_or(0);
  if (time <= 0) return {};
  domain::CloudBookTtsProgressEntry progress;
  progress.uuid = entry.book_uuid;
  progress.book_uuid = entry.book_uuid;
  progress.updated_at = time;
  if (entry.tts_progress) {
    progress.section_index = entry.tts_progress->section_index;
    progress.locator = entry.tts_progress->locator;
    progress.sentence_mark = entry.tts_progress->sentence_mark;
    progress.sentence_text_hash = entry.tts_progress->sentence_text_hash;
  } else {
    progress.deleted_at = time;
  }
  domain::StructuredScopeEntries records;
  records.tts_progress.push_back(std::move(progress));
  StructuredPullSummary summary = BQ_TRY(apply_structured_records(conn, records, now));
  domain::merge_change_batch(out.changes, std::move(summary.changes));
  out.changes.tts_book_uuids.insert(out.changes.tts_book_uuids.end(),
                                    summary.tts_book_uuids.begin(), summary.tts_book_uuids.end());
  out.local_wins.insert(out.local_wins.end(), summary.local_newer_keys.begin(),
                        summary.local_newer_keys.end());
  return {};
}

}  // namespace

Result<CatalogEntryOutcome> apply_catalog_entry(db::Connection& conn,
                                                const CloudBookCatalogEntry& entry, int64_t now) {
  CatalogEntryOutcome out;
  const auto book = BQ_TRY(db::get_book(conn, entry.book_uuid));
  if (!book) return out;

  const Revision local_revision = BQ_TRY(db::get_text_epub_revision(conn, entry.book_uuid));
  // A revision this build does not know (a later converter's, or no
  // revision at all) is passed over: the local revision stands, unpublished
  // so as not to answer a newer peer with an older value, and the rest of
  // the entry applies. Refusing the entry would stop every later catalogue
  // pull at it.
  const auto parsed_revision =
      db::parse_text_epub_converter_revision(entry.text_epub_revision.value_or("v3"));
  if (!parsed_revision) {
    bq::log::write_verbatim(
        fmt::format("[Brindlequay][CloudSync] kept the local text conversion of book {}: {}",
                    entry.book_uuid, parsed_revision.error().display()));
  }
  const bool remote_revision_known = parsed_revision.has_value();
  const Revision remote_revision = parsed_revision.value_or(local_revision);
  const bool fits = remote_revision_known && revision_fits(remote_revision, book->path);
  // A known revision that does not fit the source here is another
  // converter's: the device that sent it holds the book as another kind of
  // source (Markdown where this one holds plain text, or the other way),
  // and takes this device's conversion no more than this one takes its
  // own. Each keeps its own conversion, and neither answers the other's
  // record with its own, where each run found the account naming the other
  // conversion and sent its record again, run after run. The record's
  // other fields still apply as they would.
  const bool other_converters = remote_revision_known && !fits;

  // Metadata by the entry's source time, else its upload time.
  int64_t remote_time = 0;
  if (entry.source_updated_at.value_or(0) > 0) {
    remote_time = *entry.source_updated_at;
  } else if (entry.last_uploaded_at && *entry.last_uploaded_at >= 0) {
    remote_time = *entry.last_uploaded_at;
  }
  const int64_t local_time = book->updated_at;
  const bool same_content = entry.title == book->title && entry.author == book->author &&
                            entry.publisher == book->publisher &&
                            entry.description == book->description &&
                            (!entry.source_type || *entry.source_type == book->source_type) &&
                            (remote_revision == local_revision || other_converters);
  // Whether the record holds what the book's queued upload would send, as
  // one of the steps below finds; settled once every step has run.
  bool settles_upload = false;
  if (remote_time != 0) {
    if (same_content && remote_time != local_time) {
      const RecordTime decided =
          BQ_TRY(record_time_against_local(conn, entry, remote_time, local_time));
      if (decided == RecordTime::kTake || decided == RecordTime::kTakeAndSend) {
        BQ_CHECK(write_metadata(conn, entry, remote_time));
        if (remote_time < local_time) settles_upload = true;
        BQ_CHECK(record_account_book_version(conn, entry, remote_time));
      }
      if (decided == RecordTime::kSendLocal || decided == RecordTime::kTakeAndSend) {
        BQ_CHECK(local_state::record_received_version(conn, kResentBookVersion, entry.book_uuid,
                                                      records::catalog_book_version(entry)));
        BQ_CHECK(local_wins(conn, entry.book_uuid, now, out));
      }
    } else if (remote_time < local_time) {
      BQ_CHECK(local_wins(conn, entry.book_uuid, now, out));
    } else if (remote_time > local_time) {
      BQ_CHECK(write_metadata(conn, entry, remote_time));
      BQ_CHECK(record_account_book_version(conn, entry, remote_time));
      out.changed = true;
    } else if (!same_content && metadata_after(entry, *book)) {
      // Changed in the same second on two devices: the greater text wins on
      // every device, as readers of the log keep the greater record of one
      // version, where each device kept its own and answered the other's
      // until it stopped, the two left different for good.
      BQ_CHECK(write_metadata(conn, entry, remote_time));
      BQ_CHECK(record_account_book_version(conn, entry, remote_time));
      out.changed = true;
    } else if (!same_content) {
      BQ_CHECK(local_wins(conn, entry.book_uuid, now, out));
    } else if (const auto account = BQ_TRY(account_book_version(conn, entry.book_uuid));
               !account || account->version <= records::catalog_book_version(entry)) {
      BQ_CHECK(record_account_book_version(conn, entry, remote_time));
    }
  }

  // Only an upgrade that fits the source is taken; otherwise the local
  // revision stands, and is published again over a revision that fits the
  // source (an earlier one of this converter, or the legacy one), which a
  // device holding that one takes where it fits its source.
  const bool upgrade =
      fits && domain::text_epub_revision_taken_over(remote_revision, local_revision);
  if (upgrade) {
    BQ_CHECK(db::set_text_epub_revision(conn, entry.book_uuid, remote_revision, now));
    out.changed = true;
  } else if (fits && local_revision != remote_revision) {
    BQ_CHECK(local_wins(conn, entry.book_uuid, now, out));
  }

  BQ_CHECK(db::set_generated_cover_refresh(conn, *book));
  BQ_CHECK(apply_catalog_user_state(conn, entry, book->stats, now, out, settles_upload));
  BQ_CHECK(apply_catalog_tts_progress(conn, entry, now, out));
  // A step whose field the record holds settles the upload only when no
  // other step left a field of this device's to send: settled as each step
  // came, a rating taken after a title kept here dropped the title's upload.
  if (settles_upload && std::find(out.local_wins.begin(), out.local_wins.end(),
                                  book_key(entry.book_uuid)) == out.local_wins.end()) {
    BQ_CHECK(finish_catalog_uploads(conn, entry.book_uuid, now));
  }
  // The cover comes after the settling: a record carrying an older cover
  // than the one this device published queues the book's upload again,
  // which the record's rating settled when the rating came after it, and
  // this device held its newer cover as published while no other device
  // ever received it.
  //
  // A cover record that fails its checks (an object outside the book's own
  // folder, a bad type or size) is another device's fault: the book's other
  // fields still apply, and refusing the whole page would stop every later
  // catalogue pull at the same record.
  if (Status checked = entry.cover
                           ? local_state::check_cover_object_owner(entry.book_uuid, *entry.cover)
                           : Status{};
      !checked) {
    bq::log::write_verbatim(
        fmt::format("[Brindlequay][CloudSync] skipped the remote cover of book {}: {}",
                    entry.book_uuid, checked.error().display()));
  } else {
    BQ_CHECK(local_state::record_remote_cover(conn, entry.book_uuid, entry.cover, now));
  }
  if (out.changed) out.changes.library_book_uuids.push_back(entry.book_uuid);
  return out;
}

Result<CatalogPullSummary> apply_catalog_entries(
    db::Connection& conn, const std::filesystem::path& data_dir,
    const std::vector<CloudBookCatalogEntry>& books,
    const std::vector<CloudBookFileCatalogEntry>& files, CatalogPageFlags flags, int64_t now) {
  CatalogPullSummary summary;
  if (books.empty() && files.empty()) return summary;

  BQ_CHECK(adopt_local_files(conn, data_dir, files, now));
  const auto downloads = files_to_download(BQ_TRY(decide_downloads(conn, data_dir, files)), files);

  for (const CloudBookCatalogEntry& entry : books) {
    if (!entry.deleted_at) continue;
    if (BQ_TRY(local_state::is_book_excluded(conn, entry.book_uuid))) continue;
    // Highlights or bookmarks made here that the deleting device did not
    // hold are the user's later work on the book: the book stays with them
    // and is published again, where the deletion took them along unseen.
    if (BQ_TRY(db::get_book(conn, entry.book_uuid)) &&
        BQ_TRY(holds_annotations_outliving(conn, entry.book_uuid, *entry.deleted_at,
                                           flags.annotations_in_log))) {
      BQ_CHECK(keep_book_past_deletion(conn, entry.book_uuid, *entry.deleted_at, now));
      summary.local_wins.push_back(book_key(entry.book_uuid));
      continue;
    }
    BQ_CHECK(drop_buffer(conn, entry.book_uuid));
    auto removed = BQ_TRY(
        library::books::apply_remote_book_tombstone(conn, entry.book_uuid, *entry.deleted_at, now));
    if (!removed) continue;
    domain::merge_change_batch(summary.changes,
                               library::books::book_deletion_change_batch(*removed));
    for (auto& book : removed->deleted_books) {
      summary.removed_book_uuids.push_back(book.uuid);
      summary.removed_books.push_back(std::move(book));
    }
    for (const auto& note : removed->note_uuids) {
      summary.changed_notes.push_back({note, {entry.book_uuid}});
    }
    for (const auto& thread : removed->thread_uuids) {
      summary.changed_threads.push_back({thread, {entry.book_uuid}});
    }
  }

  BQ_CHECK(republish_deleted_files_of_kept_books(conn, files, now));

  if (!flags.whole_scope && !flags.hold_first && !flags.hold_second) {
    const int64_t newest = newest_page_time(books, files);
    if (newest > 0) BQ_CHECK(local_state::set_pull_state(conn, "catalog.updated_at", newest));
  }

  for (const CloudBookCatalogEntry& entry : books) {
    if (entry.deleted_at) continue;
    if (BQ_TRY(local_state::is_book_excluded(conn, entry.book_uuid))) continue;
    const Revision before = BQ_TRY(db::get_text_epub_revision(conn, entry.book_uuid));
    CatalogEntryOutcome outcome = BQ_TRY(apply_catalog_entry(conn, entry, now));
    const Revision after = BQ_TRY(db::get_text_epub_revision(conn, entry.book_uuid));
    if (before != after) {
      BQ_TRY(db::enqueue_book_index_job(conn, entry.book_uuid, data_dir.string(), kReindexWork, now,
                                        false));
    }
    domain::merge_change_batch(summary.changes, std::move(outcome.changes));
    summary.local_wins.insert(summary.local_wins.end(), outcome.local_wins.begin(),
                              outcome.local_wins.end());

    if (auto it = downloads.find(entry.book_uuid); it != downloads.end()) {
      BQ_TRY(local_state::upsert_cloud_book_buffer_item(conn, entry, it->second, now,
                                                        flags.whole_scope));
      ++summary.download_book_count;
    } else if (!flags.whole_scope) {
      BQ_CHECK(drop_buffer(conn, entry.book_uuid));
    }
  }

  std::sort(summary.removed_book_uuids.begin(), summary.removed_book_uuids.end());
  std::sort(summary.local_wins.begin(), summary.local_wins.end());
  summary.local_wins.erase(std::unique(summary.local_wins.begin(), summary.local_wins.end()),
                           summary.local_wins.end());
  domain::normalize_change_batch(summary.changes);
  return summary;
}

Status record_sent_book_record(db::Connection& conn, const CloudBookCatalogEntry& entry) {
  if (entry.deleted_at) return {};
  const int64_t source_time = entry.source_updated_at.value_or(0);
  BQ_CHECK(local_state::record_received_version(conn, kSentBookVersion, entry.book_uuid,
                                                records::catalog_book_version(entry)));
  BQ_CHECK(local_state::record_received_version(conn, kSentBookSourceTime, entry.book_uuid,
                                                source_time));
  return record_account_book_version(conn, entry, source_time);
}

Status apply_imported_book_catalog_entry(db::Connection& conn, const CloudBookCatalogEntry& entry,
                                         int64_t now) {
  if (BQ_TRY(local_state::is_book_excluded(conn, entry.book_uuid))) return {};
  BQ_TRY(apply_catalog_entry(conn, entry, now));
  return {};
}

}  // namespace bq::sync::apply
