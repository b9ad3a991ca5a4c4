#include "core/sync/apply/structured_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/db/rows/highlights/highlight_rows.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/domain/highlight_color.h"
#include "core/domain/sync_scope_entries.h"
#include "core/json/record.h"
#include "core/sync/apply/conflict_records.h"
#include "core/sync/apply/conflict_rule.h"
#include "core/sync/apply/deferred_records.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/conflicts.h"
#include "core/sync/local_state/entity_snapshots.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_only.h"
#include "core/sync/local_state/local_only_views.h"
#include "core/sync/local_state/parked_records.h"
#include "core/sync/local_state/received_versions.h"
#include "core/sync/local_state/row_sync_status.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/sync/records/entity_codecs.h"
#include "core/utils/string_lists.h"
#include "core/utils/text.h"

namespace bq::sync::apply {

namespace {

using namespace domain;
using local_state::LocalEntitySnapshot;
using local_state::run_bound;
using local_state::run_counting;
using local_state::StructuredSyncTable;

// The local row of a record: its key (the row's own uuid where a natural key
// found it) and its snapshot.
struct LocalRow {
  std::string key;
  LocalEntitySnapshot snapshot;
};

// Reads (key, updated_at, deleted_at, snapshot) from the first row, if any.
template <class... Args>
Result<std::optional<LocalRow>> read_local_row(db::Connection& conn, std::string_view sql,
                                               const Args&... args) {
  auto stmt = BQ_TRY(conn.prepare_cached(sql));
  stmt.bind_all(args...);
  if (!BQ_TRY(stmt.step())) return std::optional<LocalRow>();
  LocalRow row;
  row.key = BQ_TRY(stmt.text(0));
  row.snapshot.updated_at = BQ_TRY(stmt.integer(1));
  row.snapshot.deleted_at = BQ_TRY(stmt.optional_integer(2));
  row.snapshot.snapshot_json = BQ_TRY(stmt.text(3));
  return std::optional<LocalRow>(std::move(row));
}

// The local row of `uuid`, else the row of the same natural key under
// another uuid: `select` reads the kind's rows as read_local_row takes them
// and ends before its WHERE, whose uuid column is `alias`.uuid, and
// `by_key` is the key's condition over `key` from ?1.
template <class... Key>
Result<std::optional<LocalRow>> read_local_row_by_uuid_or_key(
    db::Connection& conn, std::string_view select, std::string_view alias, std::string_view uuid,
    std::string_view by_key, const Key&... key) {
  auto by_uuid =
      BQ_TRY(read_local_row(conn, fmt::format("{}WHERE {}.uuid = ?1", select, alias), uuid));
  if (by_uuid) return by_uuid;
  return read_local_row(conn, fmt::format("{}WHERE {}", select, by_key), key...);
}

// A record of this scope as the parked records keep it.
ParkedRemoteRecord parked_record(std::string_view entity_type, std::string_view key,
                                 std::optional<std::string_view> book_uuid, int64_t remote_version,
                                 std::string_view payload_json) {
  return ParkedRemoteRecord{
      .scope = "structured",
      .entity_type = entity_type,
      .entity_uuid = key,
      .book_uuid = book_uuid,
      .parent = std::nullopt,
      .remote_version = remote_version,
      .payload_json = payload_json,
  };
}

Result<bool> book_in_library(db::Connection& conn, std::string_view book_uuid) {
  return BQ_TRY(db::query_optional<int64_t>(conn, "SELECT 1 FROM books WHERE uuid = ?1",
                                            &db::Statement::integer, book_uuid))
      .has_value();
}

// A folder as this device holds it: absent (not arrived yet), live, or
// deleted at its deletion time.
struct FolderState {
  bool present = false;
  std::optional<int64_t> deleted_at;
};

Result<FolderState> folder_state(db::Connection& conn, std::string_view folder_uuid) {
  auto stmt = BQ_TRY(conn.prepare_cached("SELECT deleted_at FROM book_folders WHERE uuid = ?1"));
  stmt.bind(1, folder_uuid);
  if (!BQ_TRY(stmt.step())) return FolderState{};
  return FolderState{true, BQ_TRY(stmt.optional_integer(0))};
}

// A placement into a folder deleted at `folder_deleted_at`, settled as the
// deletion settles the placements it finds: out of any folder, changed at
// the later of its own time and the deletion's, deleted at the deletion's.
domain::CloudBookFolderMembershipEntry settled_membership(domain::CloudBookFolderMembershipEntry e,
                                                          int64_t folder_deleted_at) {
  e.folder_uuid = std::nullopt;
  e.updated_at = std::max(e.updated_at, folder_deleted_at);
  e.deleted_at = e.deleted_at.value_or(folder_deleted_at);
  return e;
}

// The read-aloud progress row as the comparison needs it, cleared rows included.
struct LocalTtsProgress {
  std::optional<int64_t> section_index;
  std::optional<std::string> locator;
  std::optional<std::string> sentence_mark;
  std::optional<std::string> sentence_text_hash;
  bool deleted = false;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
};

Result<std::optional<LocalTtsProgress>> read_local_tts_progress(db::Connection& conn,
                                                                std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT section_index, locator, sentence_mark, sentence_text_hash, cleared, updated_at, "
      "deleted_at FROM book_tts_progress WHERE book_uuid = ?1"));
  stmt.bind(1, book_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<LocalTtsProgress>();
  LocalTtsProgress p;
  p.section_index = BQ_TRY(stmt.optional_integer(0));
  p.locator = BQ_TRY(stmt.optional_text(1));
  p.sentence_mark = BQ_TRY(stmt.optional_text(2));
  p.sentence_text_hash = BQ_TRY(stmt.optional_text(3));
  p.updated_at = BQ_TRY(stmt.integer(5));
  p.deleted_at = BQ_TRY(stmt.optional_integer(6));
  p.deleted = BQ_TRY(stmt.integer(4)) != 0 || p.deleted_at.has_value();
  return std::optional<LocalTtsProgress>(std::move(p));
}

// [deleted, section_index, locator, sentence_mark, sentence_text_hash,
// tombstone time]: the content places are null for a deleted version, the
// last place null for a live one.
template <class SectionIndex>
std::string tts_progress_fingerprint(bool deleted, const std::optional<SectionIndex>& section_index,
                                     const std::optional<std::string>& locator,
                                     const std::optional<std::string>& sentence_mark,
                                     const std::optional<std::string>& sentence_text_hash,
                                     int64_t change_time) {
  nlohmann::json array = nlohmann::json::array();
  array.push_back(deleted);
  const auto opt = [&](const auto& v) -> nlohmann::json {
    if (deleted || !v) return nullptr;
    return *v;
  };
  array.push_back(opt(section_index));
  array.push_back(opt(locator));
  array.push_back(opt(sentence_mark));
  array.push_back(opt(sentence_text_hash));
  array.push_back(deleted ? nlohmann::json(change_time) : nlohmann::json(nullptr));
  return array.dump();
}

class StructuredApplier {
 public:
  StructuredApplier(db::Connection& conn, int64_t now) : conn_(conn), now_(now) {}

  Status start() {
    any_excluded_ = BQ_TRY(local_state::has_excluded_books(conn_));
    return {};
  }

  // The steps every kind but read-aloud progress shares; `kind` supplies the
  // kind's statements.
  struct Kind {
    std::string_view entity_type;
    std::string book_uuid;
    std::string key;
    bool deleted = false;
    int64_t updated_at = 0;
    std::optional<int64_t> deleted_at;
    std::optional<int64_t> base_change_time;
    bool check_exclusion_and_book = true;
    std::string payload_json;
    nlohmann::json remote_value;
    std::function<Result<std::optional<LocalRow>>()> load;
    // Kind checks after the book check; false ends the record.
    std::function<Result<bool>()> after_book;
    // Returns whether a row was written (false: an INSERT OR IGNORE collided).
    std::function<Result<bool>()> insert;
    std::function<Status(const std::string& local_key)> overwrite;
    // Queues the upload of a row marked pending, for the kinds whose
    // uploads go through the queue.
    std::function<Status(const std::string& local_key)> enqueue;
    // The table of the kind's rows, whose sync state tells a change of this
    // device not yet sent.
    StructuredSyncTable table{};
    std::function<Status(const std::string& key, const std::string& local_snapshot,
                         std::string_view policy)>
        record_conflict;
    int64_t* applied_counter = nullptr;
    std::vector<std::string>* book_list = nullptr;
    bool structure = false;
    bool library_book = false;
    // A tombstone for a row this device never held is stored rather than
    // ignored (a folder's deletion settles the placements that come later).
    bool keep_tombstone = false;
    // A version this device made itself out of the record (a placement
    // settled by its folder's deletion): once written it is published, so
    // that a device that applied the placement itself learns the outcome.
    bool publish_written = false;
    // Of two entities of one natural key, the one that did not stay (the
    // record's, or the local row's that took the record's uuid), and whether
    // it was live. Unset: it is dropped.
    std::function<Status(const std::string& loser, bool loser_live)> natural_key_loser;
  };

  // The row holds a change of this device to be sent.
  Status mark_pending(const Kind& kind, const std::string& key) {
    BQ_CHECK(local_state::mark_row_sync_pending(conn_, kind.table, key));
    return kind.enqueue ? kind.enqueue(key) : Status{};
  }

  // The record waits for its book, which this device does not hold (deleted
  // here, or not here yet).
  Status park_for_book(std::string_view entity_type, std::string_view key,
                       std::string_view book_uuid, int64_t remote_version,
                       std::string_view payload_json) {
    BQ_CHECK(park_remote_record(
        conn_, parked_record(entity_type, key, book_uuid, remote_version, payload_json), now_));
    note_missing_book(summary_, book_uuid);
    return {};
  }

  // Of two versions of the same second, or of two made on devices that did
  // not hold each other's, the one that did not stay is kept as an open
  // conflict beside the other.
  Status keep_loser(Kind& kind, const LocalRow& local, RemoteRecordDecision decision) {
    BQ_CHECK(kind.record_conflict(local.key, local.snapshot.snapshot_json,
                                  *kept_conflict_policy(decision)));
    ++summary_.conflicts;
    return {};
  }

  Status apply(Kind& kind) {
    if (kind.check_exclusion_and_book && any_excluded_ &&
        BQ_TRY(local_state::is_book_excluded(conn_, kind.book_uuid))) {
      return {};
    }
    const std::optional<LocalRow> local = BQ_TRY(kind.load());
    if (!local && kind.deleted && !kind.keep_tombstone) {
      // A live version parked for its book (the book deleted here, or not
      // yet here) is older than this deletion: it must not come back with
      // the book.
      return local_state::drop_parked_record_before(conn_, "structured", kind.entity_type, kind.key,
                                                    change_time(kind.updated_at, kind.deleted_at));
    }
    if (kind.check_exclusion_and_book && !BQ_TRY(book_in_library(conn_, kind.book_uuid))) {
      return park_for_book(kind.entity_type, kind.key, kind.book_uuid,
                           change_time(kind.updated_at, kind.deleted_at), kind.payload_json);
    }
    if (kind.after_book && !BQ_TRY(kind.after_book())) return {};
    std::optional<LocalEntitySnapshot> snapshot;
    if (local) snapshot = local->snapshot;
    const VersionTimes remote_times{kind.updated_at, kind.deleted_at, kind.base_change_time};
    // A row found by the natural key under another uuid is another entity
    // of the same key: one of the two stays, by the same rule everywhere.
    LocalVersionOrigin origin;
    if (local) {
      origin = BQ_TRY(
          local_state::load_local_version_origin(conn_, kind.table, kind.entity_type, local->key));
    }
    const RemoteRecordDecision decision =
        local && local->key != kind.key
            ? decide_natural_key_record(local->key,
                                        {local->snapshot.updated_at, local->snapshot.deleted_at},
                                        kind.key, remote_times)
            : BQ_TRY(decide_remote_record(snapshot, kind.remote_value, remote_times, origin));
    switch (decision) {
      case RemoteRecordDecision::kIgnoreTombstone:
        if (!kind.keep_tombstone) return {};
        [[fallthrough]];
      case RemoteRecordDecision::kInsert:
        if (!BQ_TRY(kind.insert())) {
          BQ_CHECK(kind.record_conflict(kind.key, "{}", kNaturalKeyConflict));
          ++summary_.conflicts;
          return {};
        }
        break;
      case RemoteRecordDecision::kEqual:
        BQ_CHECK(
            local_state::resolve_cloud_sync_conflicts(conn_, kind.entity_type, local->key, now_));
        // A version made here is no word from the server that the row is
        // published: the row keeps its state.
        if (kind.publish_written) return {};
        return local_state::mark_row_synced(conn_, kind.table, local->key, now_);
      case RemoteRecordDecision::kSameSecondLocalWins:
      case RemoteRecordDecision::kConcurrentLocalWins:
        BQ_CHECK(keep_loser(kind, *local, decision));
        [[fallthrough]];
      case RemoteRecordDecision::kLocalWins:
        BQ_CHECK(mark_pending(kind, local->key));
        local_newer_.insert(entity_key(kind.entity_type, local->key));
        ++summary_.skipped_local_newer;
        if (kind.natural_key_loser && local->key != kind.key) {
          BQ_CHECK(kind.natural_key_loser(kind.key, !kind.deleted));
        }
        return {};
      case RemoteRecordDecision::kSameSecondRemoteWins:
      case RemoteRecordDecision::kConcurrentRemoteWins:
        BQ_CHECK(keep_loser(kind, *local, decision));
        [[fallthrough]];
      case RemoteRecordDecision::kRemoteWins:
        BQ_CHECK(kind.overwrite(local->key));
        if (kind.natural_key_loser && local->key != kind.key) {
          BQ_CHECK(kind.natural_key_loser(local->key, !local->snapshot.deleted_at));
        }
        break;
    }
    BQ_CHECK(local_state::record_received_version(conn_, kind.entity_type, kind.key,
                                                  change_time(kind.updated_at, kind.deleted_at)));
    if (kind.publish_written) {
      BQ_CHECK(mark_pending(kind, kind.key));
      local_newer_.insert(entity_key(kind.entity_type, kind.key));
    }
    ++*kind.applied_counter;
    if (kind.book_list) kind.book_list->push_back(kind.book_uuid);
    if (kind.structure) summary_.library_structure_changed = true;
    if (kind.library_book) summary_.library_book_uuids.push_back(kind.book_uuid);
    return {};
  }

  Status apply_bookmark(const CloudBookmarkEntry& e) {
    Kind kind = common(e, e.book_uuid, StructuredSyncTable::kBookmarks);
    kind.load = [&]() -> Result<std::optional<LocalRow>> {
      static constexpr std::string_view kSelect =
          "SELECT bm.uuid, bm.updated_at, bm.deleted_at, json_object('uuid', bm.uuid, "
          "'book_uuid', b.uuid, 'cfi', bm.cfi, 'href', bm.href, 'chapter_label', "
          "bm.chapter_label, 'text_snapshot', bm.text_snapshot, 'percentage', bm.percentage, "
          "'created_at', bm.created_at, 'updated_at', bm.updated_at, 'deleted_at', "
          "bm.deleted_at) FROM book_bookmarks bm JOIN books b ON b.uuid = bm.book_uuid ";
      // One bookmark per place of a book.
      return read_local_row_by_uuid_or_key(conn_, kSelect, "bm", e.uuid,
                                           "bm.book_uuid = ?1 AND bm.cfi = ?2", e.book_uuid, e.cfi);
    };
    kind.insert = [&]() -> Result<bool> {
      return BQ_TRY(run_counting(
                 conn_,
                 "INSERT OR IGNORE INTO book_bookmarks (uuid, book_uuid, cfi, href, "
                 "chapter_label, text_snapshot, percentage, created_at, updated_at, deleted_at, "
                 "sync_status, last_synced_at, last_sync_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                 "?7, ?8, ?9, ?10, 'synced', ?11, NULL)",
                 e.uuid, e.book_uuid, e.cfi, e.href, e.chapter_label, e.text_snapshot, e.percentage,
                 e.created_at, e.updated_at, e.deleted_at, now_)) > 0;
    };
    kind.overwrite = [&](const std::string& local_key) {
      return run_bound(conn_,
                       "UPDATE book_bookmarks SET uuid = ?1, book_uuid = ?2, cfi = ?3, href = ?4, "
                       "chapter_label = ?5, text_snapshot = ?6, percentage = ?7, created_at = ?8, "
                       "updated_at = ?9, deleted_at = ?10, sync_status = 'synced', "
                       "last_synced_at = ?11, last_sync_error = NULL WHERE uuid = ?12",
                       e.uuid, e.book_uuid, e.cfi, e.href, e.chapter_label, e.text_snapshot,
                       e.percentage, e.created_at, e.updated_at, e.deleted_at, now_, local_key);
    };
    kind.enqueue = [&](const std::string& key) -> Status {
      if (any_excluded_ && BQ_TRY(local_state::is_book_excluded(conn_, e.book_uuid))) return {};
      const std::string queue_uuid = fmt::format("{}:{}", e.book_uuid, key);
      BQ_CHECK(local_state::upsert_cloud_sync_queue_item(
          conn_, local_state::QueueKey{"bookmark", queue_uuid, "upsert", "upload"}, 5, "{}", now_));
      return {};
    };
    kind.applied_counter = &summary_.applied_bookmarks;
    kind.book_list = &summary_.bookmark_book_uuids;
    return apply(kind);
  }

  Status apply_highlight(const CloudHighlightEntry& e) {
    if (any_excluded_ && BQ_TRY(local_state::is_book_excluded(conn_, e.book_uuid))) return {};
    // A tombstone's content was emptied in the log (its colour among it):
    // only a live highlight's colour must read, and a deletion keeps the
    // local row's content.
    const bool deleted = e.deleted_at.has_value();
    const std::string color = deleted ? std::string() : BQ_TRY(normalize_highlight_color(e.color));
    Kind kind = common(e, e.book_uuid, StructuredSyncTable::kHighlights);
    kind.load = [&]() -> Result<std::optional<LocalRow>> {
      static constexpr std::string_view kSelect =
          "SELECT h.uuid, h.updated_at, h.deleted_at, json_object('uuid', h.uuid, 'book_uuid', "
          "b.uuid, 'source_type', h.source_type, 'source_id', h.source_id, 'locator_json', "
          "h.locator_json, 'cfi_range', h.cfi_range, 'text', h.text, 'color', h.color, 'style', "
          "h.style, 'href', h.href, 'chapter_label', h.chapter_label, 'created_at', "
          "h.created_at, 'updated_at', h.updated_at, 'deleted_at', h.deleted_at) FROM "
          "book_highlights h JOIN books b ON b.uuid = h.book_uuid ";
      // One highlight per spot of a book: a Kindle clipping's id, else the
      // range, as the library keeps them.
      if (e.source_type == "kindle" && e.source_id) {
        return read_local_row_by_uuid_or_key(
            conn_, kSelect, "h", e.uuid,
            "h.book_uuid = ?1 AND h.source_type = ?2 AND h.source_id = ?3", e.book_uuid,
            e.source_type, *e.source_id);
      }
      if (e.cfi_range) {
        return read_local_row_by_uuid_or_key(conn_, kSelect, "h", e.uuid,
                                             "h.book_uuid = ?1 AND h.cfi_range = ?2", e.book_uuid,
                                             *e.cfi_range);
      }
      return read_local_row(conn_, fmt::format("{}WHERE h.uuid = ?1", kSelect), e.uuid);
    };
    const auto supersede = [&]() {
      return db::soft_delete_duplicate_highlights(conn_, e.uuid, e.book_uuid, e.source_type,
                                                  e.source_id, e.cfi_range, now_);
    };
    kind.insert = [&]() -> Result<bool> {
      const int64_t changed = BQ_TRY(run_counting(
          conn_,
          "INSERT OR IGNORE INTO book_highlights (uuid, book_uuid, source_type, source_id, "
          "locator_json, cfi_range, text, color, style, href, chapter_label, created_at, "
          "updated_at, deleted_at, sync_status, last_synced_at, last_sync_error) VALUES (?1, ?2, "
          "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, 'synced', ?15, NULL)",
          e.uuid, e.book_uuid, e.source_type, e.source_id, e.locator_json, e.cfi_range, e.text,
          color, e.style, e.href, e.chapter_label, e.created_at, e.updated_at, e.deleted_at, now_));
      if (changed == 0) return false;
      BQ_CHECK(supersede());
      return true;
    };
    // The row found by the natural key takes the record's uuid.
    kind.overwrite = [&](const std::string& local_key) -> Status {
      if (deleted) {
        return run_bound(conn_,
                         "UPDATE book_highlights SET uuid = ?1, updated_at = ?2, deleted_at = ?3, "
                         "sync_status = 'synced', last_synced_at = ?4, last_sync_error = NULL "
                         "WHERE uuid = ?5",
                         e.uuid, e.updated_at, e.deleted_at, now_, local_key);
      }
      BQ_CHECK(run_bound(
          conn_,
          "UPDATE book_highlights SET uuid = ?1, book_uuid = ?2, source_type = ?3, "
          "source_id = ?4, locator_json = ?5, cfi_range = ?6, text = ?7, color = ?8, "
          "style = ?9, href = ?10, chapter_label = ?11, created_at = ?12, updated_at = ?13, "
          "deleted_at = ?14, sync_status = 'synced', last_synced_at = ?15, last_sync_error = NULL "
          "WHERE uuid = ?16",
          e.uuid, e.book_uuid, e.source_type, e.source_id, e.locator_json, e.cfi_range, e.text,
          color, e.style, e.href, e.chapter_label, e.created_at, e.updated_at, e.deleted_at, now_,
          local_key));
      return supersede();
    };
    kind.enqueue = [&](const std::string& key) {
      return local_state::enqueue_highlight_upsert(conn_, e.book_uuid, key, now_);
    };
    kind.applied_counter = &summary_.applied_highlights;
    kind.book_list = &summary_.highlight_book_uuids;
    return apply(kind);
  }

  Status apply_translation_block(const CloudTranslationBlockEntry& e) {
    Kind kind = common(e, e.book_uuid, StructuredSyncTable::kTranslationBlocks);
    kind.load = [&]() -> Result<std::optional<LocalRow>> {
      static constexpr std::string_view kSelect =
          "SELECT t.uuid, t.updated_at, t.deleted_at, json_object('uuid', t.uuid, 'book_uuid', "
          "b.uuid, 'source_revision', t.source_revision, 'target_locale', t.target_locale, "
          "'section_index', t.section_index, 'chunk_index', t.chunk_index, 'block_index', "
          "t.block_index, 'href', t.href, 'locator_json', t.locator_json, 'source_text_hash', "
          "t.source_text_hash, 'source_prefix_hash', t.source_prefix_hash, "
          "'source_suffix_hash', t.source_suffix_hash, 'source_text', t.source_text, "
          "'translated_text', t.translated_text, 'status', t.status, 'model', t.model, "
          "'prompt_version', t.prompt_version, 'created_at', t.created_at, 'updated_at', "
          "t.updated_at, 'completed_at', t.completed_at, 'deleted_at', t.deleted_at) FROM "
          "book_translation_blocks t JOIN books b ON b.uuid = t.book_uuid ";
      return read_local_row_by_uuid_or_key(
          conn_, kSelect, "t", e.uuid,
          "t.book_uuid = ?1 AND t.source_revision = ?2 AND t.target_locale = ?3 AND "
          "t.section_index = ?4 AND t.chunk_index = ?5 AND t.block_index = ?6",
          e.book_uuid, e.source_revision, e.target_locale, int64_t{e.section_index},
          int64_t{e.chunk_index}, int64_t{e.block_index});
    };
    const auto values = [&](std::string_view sql, const std::string* local_key) -> Status {
      auto stmt = BQ_TRY(conn_.prepare_cached(sql));
      stmt.bind_all(e.uuid, e.book_uuid, e.source_revision, e.target_locale,
                    int64_t{e.section_index}, int64_t{e.chunk_index}, int64_t{e.block_index},
                    e.href, e.locator_json, e.source_text_hash, e.source_prefix_hash,
                    e.source_suffix_hash, e.source_text, e.translated_text, e.status, e.model,
                    e.prompt_version, e.created_at, e.updated_at, e.completed_at, e.deleted_at,
                    now_);
      if (local_key) stmt.bind(23, *local_key);
      return stmt.run();
    };
    kind.insert = [&]() -> Result<bool> {
      BQ_CHECK(values(
          "INSERT OR IGNORE INTO book_translation_blocks (uuid, book_uuid, source_revision, "
          "target_locale, section_index, chunk_index, block_index, href, locator_json, "
          "source_text_hash, source_prefix_hash, source_suffix_hash, source_text, "
          "translated_text, status, model, prompt_version, created_at, updated_at, "
          "completed_at, deleted_at, sync_status, last_synced_at, last_sync_error) VALUES (?1, "
          "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
          "?20, ?21, 'synced', ?22, NULL)",
          nullptr));
      return conn_.changes() > 0;
    };
    kind.overwrite = [&](const std::string& local_key) {
      return values(
          "UPDATE book_translation_blocks SET uuid = ?1, book_uuid = ?2, source_revision = ?3, "
          "target_locale = ?4, section_index = ?5, chunk_index = ?6, block_index = ?7, "
          "href = ?8, locator_json = ?9, source_text_hash = ?10, source_prefix_hash = ?11, "
          "source_suffix_hash = ?12, source_text = ?13, translated_text = ?14, status = ?15, "
          "model = ?16, prompt_version = ?17, created_at = ?18, updated_at = ?19, "
          "completed_at = ?20, deleted_at = ?21, sync_status = 'synced', last_synced_at = ?22, "
          "last_sync_error = NULL WHERE uuid = ?23",
          &local_key);
    };
    kind.enqueue = [&](const std::string& key) {
      return local_state::enqueue_translation_block_upsert(conn_, e.book_uuid, key, now_);
    };
    kind.applied_counter = &summary_.applied_translation_blocks;
    kind.book_list = &summary_.translation_book_uuids;
    return apply(kind);
  }

  Status apply_folder(const CloudBookFolderEntry& e) {
    Kind kind = common(e, "", StructuredSyncTable::kFolders);
    kind.check_exclusion_and_book = false;
    kind.keep_tombstone = true;
    kind.load = [&] {
      return read_local_row(
          conn_,
          "SELECT uuid, updated_at, deleted_at, json_object('uuid', uuid, 'name', name, "
          "'color', color, 'icon', icon, 'created_at', created_at, 'updated_at', updated_at, "
          "'deleted_at', deleted_at) FROM book_folders WHERE uuid = ?1",
          e.uuid);
    };
    kind.insert = [&]() -> Result<bool> {
      BQ_CHECK(run_bound(conn_,
                         "INSERT INTO book_folders (uuid, name, color, icon, created_at, "
                         "updated_at, deleted_at, sync_status, last_synced_at, last_sync_error) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'synced', ?8, NULL)",
                         e.uuid, e.name, e.color, e.icon, e.created_at, e.updated_at, e.deleted_at,
                         now_));
      return true;
    };
    kind.overwrite = [&](const std::string&) -> Status {
      BQ_CHECK(run_bound(conn_,
                         "UPDATE book_folders SET name = ?2, color = ?3, icon = ?4, "
                         "created_at = ?5, updated_at = ?6, deleted_at = ?7, "
                         "sync_status = 'synced', last_synced_at = ?8, last_sync_error = NULL "
                         "WHERE uuid = ?1",
                         e.uuid, e.name, e.color, e.icon, e.created_at, e.updated_at, e.deleted_at,
                         now_));
      if (!e.deleted_at) return {};
      // The placements still in the folder leave it as the deleting device
      // made its own leave, and are published: a device that never saw this
      // version of the folder (a later rename brought it back there) still
      // holds them in it. A placement the deleting device settled itself
      // arrives equal and is marked synced again.
      auto live = BQ_TRY(conn_.prepare_cached(
          "SELECT book_uuid FROM book_folder_memberships WHERE folder_uuid = ?1 AND "
          "deleted_at IS NULL"));
      live.bind(1, e.uuid);
      while (BQ_TRY(live.step())) settled_placements_.insert(BQ_TRY(live.text(0)));
      return run_bound(conn_,
                       "UPDATE book_folder_memberships SET folder_uuid = NULL, "
                       "sync_status = CASE WHEN deleted_at IS NULL THEN 'pending' "
                       "WHEN updated_at <= ?2 THEN 'synced' ELSE sync_status END, "
                       "last_synced_at = CASE WHEN deleted_at IS NOT NULL AND updated_at <= ?2 "
                       "THEN ?3 ELSE last_synced_at END, updated_at = MAX(updated_at, ?2), "
                       "deleted_at = COALESCE(deleted_at, ?2), last_sync_error = NULL "
                       "WHERE folder_uuid = ?1",
                       e.uuid, *e.deleted_at, now_);
    };
    kind.applied_counter = &summary_.applied_book_folders;
    kind.structure = true;
    return apply(kind);
  }

  Status apply_membership(const CloudBookFolderMembershipEntry& remote) {
    // A placement into a folder this device holds as deleted can never be
    // applied as it is: it is settled as the deletion settled the others.
    // One into a folder that has not arrived yet waits for it.
    std::optional<CloudBookFolderMembershipEntry> settled;
    if (remote.folder_uuid && !remote.deleted_at) {
      const std::string folder(trim_unicode_whitespace(*remote.folder_uuid));
      const FolderState state =
          folder.empty() ? FolderState{} : BQ_TRY(folder_state(conn_, folder));
      if (state.deleted_at && BQ_TRY(book_in_library(conn_, remote.book_uuid))) {
        settled = settled_membership(remote, *state.deleted_at);
      }
    }
    const CloudBookFolderMembershipEntry& e = settled ? *settled : remote;
    Kind kind = common(e, e.book_uuid, StructuredSyncTable::kFolderMemberships);
    kind.keep_tombstone = settled.has_value();
    kind.publish_written = settled.has_value();
    kind.load = [&] {
      return read_local_row(
          conn_,
          "SELECT book_uuid, updated_at, deleted_at, json_object('book_uuid', book_uuid, "
          "'folder_uuid', folder_uuid, 'updated_at', updated_at, 'deleted_at', deleted_at) "
          "FROM book_folder_memberships WHERE book_uuid = ?1",
          e.book_uuid);
    };
    kind.after_book = [&]() -> Result<bool> {
      // Leaving a folder waits for no folder.
      if (!e.folder_uuid || e.deleted_at) return true;
      const std::string folder(trim_unicode_whitespace(*e.folder_uuid));
      if (folder.empty() || BQ_TRY(folder_state(conn_, folder)).present) return true;
      BQ_CHECK(defer_remote_folder_membership(conn_, e.book_uuid, e.book_uuid,
                                              ParkedRecordParent{"book_folder", folder},
                                              change_time(e.updated_at, e.deleted_at), e, now_));
      note_missing_book(summary_, folder);
      return false;
    };
    const auto upsert = [&]() {
      return run_bound(conn_,
                       "INSERT INTO book_folder_memberships (book_uuid, folder_uuid, updated_at, "
                       "deleted_at, sync_status, last_synced_at, last_sync_error) VALUES (?1, ?2, "
                       "?3, ?4, 'synced', ?5, NULL) ON CONFLICT(book_uuid) DO UPDATE SET "
                       "folder_uuid = excluded.folder_uuid, updated_at = excluded.updated_at, "
                       "deleted_at = excluded.deleted_at, sync_status = 'synced', "
                       "last_synced_at = excluded.last_synced_at, last_sync_error = NULL",
                       e.book_uuid, e.folder_uuid, e.updated_at, e.deleted_at, now_);
    };
    kind.insert = [&]() -> Result<bool> {
      BQ_CHECK(upsert());
      return true;
    };
    kind.overwrite = [&](const std::string&) { return upsert(); };
    kind.applied_counter = &summary_.applied_book_folder_memberships;
    kind.structure = true;
    kind.library_book = true;
    return apply(kind);
  }

  Status apply_tag(const CloudBookTagEntry& e) {
    Kind kind = common(e, e.book_uuid, StructuredSyncTable::kTags);
    kind.load = [&]() -> Result<std::optional<LocalRow>> {
      static constexpr std::string_view kSelect =
          "SELECT t.uuid, t.updated_at, t.deleted_at, json_object('uuid', t.uuid, 'book_uuid', "
          "b.uuid, 'name', t.name, 'normalized_name', t.normalized_name, 'created_at', "
          "t.created_at, 'updated_at', t.updated_at, 'deleted_at', t.deleted_at) FROM "
          "book_tags t JOIN books b ON b.uuid = t.book_uuid ";
      return read_local_row_by_uuid_or_key(conn_, kSelect, "t", e.uuid,
                                           "t.book_uuid = ?1 AND t.normalized_name = ?2",
                                           e.book_uuid, e.normalized_name);
    };
    kind.after_book = [&]() -> Result<bool> {
      if (e.deleted_at) return true;
      const db::NormalizedTagName normalized = BQ_TRY(db::normalize_tag_name(e.name));
      if (normalized.normalized_name == e.normalized_name) return true;
      BQ_CHECK(record_entry_conflict(conn_, e.uuid, "{}", e, kNormalizedNameConflict, now_));
      ++summary_.conflicts;
      return false;
    };
    kind.insert = [&]() -> Result<bool> {
      return BQ_TRY(run_counting(
                 conn_,
                 "INSERT OR IGNORE INTO book_tags (uuid, book_uuid, name, normalized_name, "
                 "created_at, updated_at, deleted_at, sync_status, last_synced_at, "
                 "last_sync_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'synced', ?8, NULL)",
                 e.uuid, e.book_uuid, e.name, e.normalized_name, e.created_at, e.updated_at,
                 e.deleted_at, now_)) > 0;
    };
    kind.overwrite = [&](const std::string& local_key) -> Status {
      // The row of this uuid takes the record's name, which another row of
      // the book may hold (two devices gave the same name to two tags, one
      // of them since removed): as with a row found by its name, one of the
      // two stays, by the same rule everywhere. A record that loses takes
      // its own older row with it.
      if (const auto holder = BQ_TRY(read_local_row(
              conn_,
              "SELECT uuid, updated_at, deleted_at, '{}' FROM book_tags WHERE book_uuid = ?1 "
              "AND normalized_name = ?2 AND uuid != ?3",
              e.book_uuid, e.normalized_name, local_key))) {
        const bool remote_stays =
            decide_natural_key_record(
                holder->key, {holder->snapshot.updated_at, holder->snapshot.deleted_at}, e.uuid,
                {e.updated_at, e.deleted_at}) == RemoteRecordDecision::kRemoteWins;
        if (remote_stays) {
          BQ_CHECK(retire_tag_row(e.book_uuid, holder->key, !holder->snapshot.deleted_at));
        } else if (!e.deleted_at) {
          BQ_CHECK(retire_tag_row(e.book_uuid, local_key, true));
          return {};
        } else {
          // The record's removal stands, under a name of its own.
          BQ_CHECK(retire_tag_row(e.book_uuid, local_key, false));
          return run_bound(conn_,
                           "UPDATE book_tags SET name = ?1, updated_at = ?2, deleted_at = ?3, "
                           "sync_status = 'synced', last_synced_at = ?4, last_sync_error = NULL "
                           "WHERE uuid = ?5",
                           e.name, e.updated_at, e.deleted_at, now_, local_key);
        }
      }
      return run_bound(conn_,
                       "UPDATE book_tags SET uuid = ?1, book_uuid = ?2, name = ?3, "
                       "normalized_name = ?4, created_at = ?5, updated_at = ?6, deleted_at = ?7, "
                       "sync_status = 'synced', last_synced_at = ?8, last_sync_error = NULL "
                       "WHERE uuid = ?9",
                       e.uuid, e.book_uuid, e.name, e.normalized_name, e.created_at, e.updated_at,
                       e.deleted_at, now_, local_key);
    };
    kind.enqueue = [&](const std::string& key) {
      return local_state::enqueue_book_tag_upsert(conn_, e.book_uuid, key, now_);
    };
    kind.natural_key_loser = [&](const std::string& loser, bool live) -> Status {
      if (!live) return {};
      BQ_CHECK(run_bound(conn_,
                         "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, "
                         "created_at, updated_at, deleted_at, sync_status) VALUES (?1, ?2, ?3, "
                         "?4 || char(31) || ?1, ?5, ?5, ?5, 'synced')",
                         loser, e.book_uuid, e.name, e.normalized_name, now_));
      return publish_retired_tag(e.book_uuid, loser);
    };
    kind.applied_counter = &summary_.applied_book_tags;
    kind.library_book = true;
    return apply(kind);
  }

  // Of two tags of a book under one name, the one that did not stay is
  // kept as a removal under a name of its own (its name with its uuid, which
  // no tag's name can be) and, when it was live here, removed now and
  // published: every device then drops it, also one that never saw the two
  // under one name (the other renamed since).
  Status retire_tag_row(std::string_view book_uuid, const std::string& uuid, bool live) {
    BQ_CHECK(run_bound(conn_,
                       "UPDATE book_tags SET normalized_name = normalized_name || char(31) || "
                       "uuid WHERE uuid = ?1 AND instr(normalized_name, char(31)) = 0",
                       uuid));
    BQ_CHECK(local_state::resolve_cloud_sync_conflicts(conn_, "book_tag", uuid, now_));
    if (!live) return {};
    BQ_CHECK(run_bound(conn_,
                       "UPDATE book_tags SET updated_at = ?1, deleted_at = ?1 WHERE uuid = ?2",
                       now_, uuid));
    return publish_retired_tag(book_uuid, uuid);
  }

  Status publish_retired_tag(std::string_view book_uuid, const std::string& uuid) {
    BQ_CHECK(local_state::mark_row_sync_pending(conn_, StructuredSyncTable::kTags, uuid));
    BQ_CHECK(local_state::enqueue_book_tag_upsert(conn_, book_uuid, uuid, now_));
    local_newer_.insert(entity_key("book_tag", uuid));
    return {};
  }

  Status apply_tts_progress(const CloudBookTtsProgressEntry& e) {
    if (any_excluded_ && BQ_TRY(local_state::is_book_excluded(conn_, e.book_uuid))) return {};
    if (trim_unicode_whitespace(e.uuid).empty() || trim_unicode_whitespace(e.book_uuid).empty() ||
        e.uuid != e.book_uuid) {
      return fail("invalid TTS progress identity");
    }
    const int64_t remote_time = change_time(e.updated_at, e.deleted_at);
    if (!BQ_TRY(book_in_library(conn_, e.book_uuid))) {
      // A removal of the progress of a book not here (the book deleted, or
      // not yet here) waits for nothing, as for the other records: a live
      // version parked for the book is older and must not come back with it.
      if (e.deleted_at) {
        return local_state::drop_parked_record_before(conn_, "structured", "book_tts_progress",
                                                      e.book_uuid, remote_time);
      }
      return park_for_book("book_tts_progress", e.book_uuid, e.book_uuid, remote_time,
                           json::write(e));
    }
    const auto local = BQ_TRY(read_local_tts_progress(conn_, e.book_uuid));
    const int64_t local_time = local ? local->updated_at : 0;
    const auto local_wins = [&]() -> Status {
      BQ_CHECK(local_state::mark_row_sync_pending(conn_, StructuredSyncTable::kTtsProgress,
                                                  e.book_uuid));
      BQ_CHECK(local_state::enqueue_book_tts_progress_upsert(conn_, e.book_uuid, now_));
      local_newer_.insert("book_tts_progress:" + e.book_uuid);
      ++summary_.skipped_local_newer;
      return {};
    };
    if (remote_time < local_time) return local_wins();
    if (local_time >= 1 && local_time == remote_time) {
      const std::string local_key = tts_progress_fingerprint(
          local->deleted, local->section_index, local->locator, local->sentence_mark,
          local->sentence_text_hash, std::max(local->updated_at, local->deleted_at.value_or(0)));
      const std::string remote_key =
          tts_progress_fingerprint(e.deleted_at.has_value(), e.section_index, e.locator,
                                   e.sentence_mark, e.sentence_text_hash, remote_time);
      if (local_key == remote_key) {
        BQ_CHECK(local_state::record_received_version(conn_, "book_tts_progress", e.book_uuid,
                                                      remote_time));
        return local_state::mark_row_synced(conn_, StructuredSyncTable::kTtsProgress, e.book_uuid,
                                            now_);
      }
      // Of two places of one second, the record is the log's choice where
      // the local place is on the account already, as for every record;
      // only a place not sent yet is decided by the places.
      const LocalVersionOrigin origin = BQ_TRY(local_state::load_local_version_origin(
          conn_, StructuredSyncTable::kTtsProgress, "book_tts_progress", e.book_uuid));
      const bool on_account = !origin.unsent && origin.received == local_time;
      if (!on_account && local_key > remote_key) return local_wins();
    }
    BQ_CHECK(run_bound(
        conn_,
        "INSERT INTO book_tts_progress (book_uuid, section_index, locator, sentence_mark, "
        "sentence_text_hash, cleared, updated_at, deleted_at, sync_status, last_synced_at, "
        "last_sync_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'synced', ?9, NULL) "
        "ON CONFLICT(book_uuid) DO UPDATE SET section_index = excluded.section_index, "
        "locator = excluded.locator, sentence_mark = excluded.sentence_mark, "
        "sentence_text_hash = excluded.sentence_text_hash, cleared = excluded.cleared, "
        "updated_at = excluded.updated_at, deleted_at = excluded.deleted_at, "
        "sync_status = 'synced', last_synced_at = excluded.last_synced_at, "
        "last_sync_error = NULL WHERE excluded.updated_at >= book_tts_progress.updated_at",
        e.book_uuid, e.section_index ? std::optional<int64_t>(*e.section_index) : std::nullopt,
        e.locator, e.sentence_mark, e.sentence_text_hash, int64_t{e.deleted_at ? 1 : 0},
        remote_time, e.deleted_at, now_));
    BQ_CHECK(
        local_state::record_received_version(conn_, "book_tts_progress", e.book_uuid, remote_time));
    ++summary_.applied_tts_progress;
    summary_.tts_book_uuids.push_back(e.book_uuid);
    return {};
  }

  // Applies one record under a savepoint of its own. With `set_aside`, a
  // record that fails is undone and parked with its reason, and the batch
  // goes on; without, its error ends the batch.
  template <class Entry>
  Status apply_one(const Entry& e, Status (StructuredApplier::*apply)(const Entry&),
                   bool set_aside) {
    auto savepoint = BQ_TRY(db::Savepoint::begin(conn_, "structured_record"));
    Status applied = (this->*apply)(e);
    if (applied) return savepoint.release();
    BQ_CHECK(savepoint.rollback());
    if (!set_aside) return applied;
    constexpr std::string_view type = records::kEntityKind<Entry>.entity_type;
    const std::string uuid(entity_identity(e));
    const std::string reason = applied.error().display();
    std::optional<std::string_view> book;
    if constexpr (requires { e.book_uuid; }) book = e.book_uuid;
    const std::string payload = json::write(e);
    BQ_CHECK(set_aside_remote_record(
        conn_, parked_record(type, uuid, book, change_time(e.updated_at, e.deleted_at), payload),
        reason, now_));
    summary_.set_aside.push_back({std::string(type), uuid, reason});
    return {};
  }

  void set_aside(std::vector<SetAsideRecord> records) {
    summary_.set_aside.insert(summary_.set_aside.end(), std::make_move_iterator(records.begin()),
                              std::make_move_iterator(records.end()));
  }

  // The placements a folder's deletion settled that no record of the
  // batch settled the same way are published.
  Status publish_settled_placements() {
    for (const std::string& book : settled_placements_) {
      const auto status = BQ_TRY(db::query_optional<std::string>(
          conn_, "SELECT sync_status FROM book_folder_memberships WHERE book_uuid = ?1",
          &db::Statement::text, book));
      if (status == "pending") local_newer_.insert(entity_key("book_folder_membership", book));
    }
    return {};
  }

  StructuredPullSummary finish() && {
    for (auto* list : {&summary_.bookmark_book_uuids, &summary_.highlight_book_uuids,
                       &summary_.translation_book_uuids, &summary_.tts_book_uuids,
                       &summary_.library_book_uuids}) {
      sort_unique(*list);
    }
    summary_.local_newer_keys.assign(local_newer_.begin(), local_newer_.end());
    return std::move(summary_);
  }

 private:
  // The steps of a kind that follow from its record and its table.
  template <class Entry>
  Kind common(const Entry& e, std::string book_uuid, StructuredSyncTable table) {
    Kind kind;
    kind.entity_type = records::kEntityKind<Entry>.entity_type;
    kind.book_uuid = std::move(book_uuid);
    kind.key = entity_identity(e);
    kind.deleted = e.deleted_at.has_value();
    kind.updated_at = e.updated_at;
    kind.deleted_at = e.deleted_at;
    if constexpr (requires { e.base_change_time; }) kind.base_change_time = e.base_change_time;
    kind.payload_json = json::write(e);
    kind.remote_value = records::entry_to_value(e);
    kind.table = table;
    kind.record_conflict = [this, &e](const std::string& key, const std::string& local,
                                      std::string_view policy) {
      return record_entry_conflict(conn_, key, local, e, policy, now_);
    };
    return kind;
  }

  db::Connection& conn_;
  int64_t now_;
  bool any_excluded_ = false;
  StructuredPullSummary summary_;
  std::set<std::string> local_newer_;
  std::set<std::string> settled_placements_;
};

}  // namespace

Result<StructuredPullSummary> apply_structured_records(
    db::Connection& conn, const domain::StructuredScopeEntries& records, int64_t now,
    RecordFailures failures) {
  StructuredApplier applier(conn, now);
  BQ_CHECK(applier.start());
  const bool set_aside = failures == RecordFailures::kSetAside;
  if (!records.unreadable.empty()) {
    if (!set_aside) return fail(records.unreadable.front().reason);
    applier.set_aside(BQ_TRY(set_aside_unreadable_records(conn, records.unreadable, now)));
  }
  const auto each = [&](const auto& list, auto apply) -> Status {
    for (const auto& e : list) BQ_CHECK(applier.apply_one(e, apply, set_aside));
    return {};
  };
  BQ_CHECK(each(records.bookmarks, &StructuredApplier::apply_bookmark));
  BQ_CHECK(each(records.highlights, &StructuredApplier::apply_highlight));
  BQ_CHECK(each(records.translation_blocks, &StructuredApplier::apply_translation_block));
  BQ_CHECK(each(records.tts_progress, &StructuredApplier::apply_tts_progress));
  BQ_CHECK(each(records.folders, &StructuredApplier::apply_folder));
  BQ_CHECK(each(records.folder_memberships, &StructuredApplier::apply_membership));
  BQ_CHECK(each(records.tags, &StructuredApplier::apply_tag));
  BQ_CHECK(applier.publish_settled_placements());
  return std::move(applier).finish();
}

}  // namespace bq::sync::apply
