// The commit operations of the engine: each turns its input into change
// records and hands them to the scope commit.
#include "core/sync/engine/commit_operations.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "core/db/rows/books/text_epub_revision_rows.h"
#include "core/domain/text_epub_revision.h"
#include "core/sync/engine/entry_records.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/log/objects/object_paths.h"
#include "core/sync/records/entity_codecs.h"
#include "core/sync/records/tombstones.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::engine {

namespace {

template <class T>
nlohmann::json optional_value(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

records::CloudFileBackedChangeRecord book_file_tombstone(
    const records::CloudBookFileCatalogEntry& entry, int64_t deleted_at) {
  nlohmann::json payload = nlohmann::json::object();
  payload["uuid"] = entry.uuid;
  payload["book_uuid"] = entry.book_uuid;
  payload["file_id"] = optional_value(entry.file_id);
  payload["cloud_path"] = optional_value(entry.cloud_path);
  payload["sha256"] = entry.sha256;
  payload["size_bytes"] = entry.size_bytes;
  payload["mime"] = optional_value(entry.mime);
  payload["source_updated_at"] = optional_value(entry.source_updated_at);
  payload["uploaded_at"] = deleted_at;
  payload["deleted_at"] = deleted_at;
  records::scrub_tombstone_payload(payload, std::nullopt);

  records::CloudFileBackedChangeRecord record;
  record.scope = CloudSyncScope::Catalog;
  record.entity_type = "book_file";
  record.entity_uuid = entry.uuid;
  record.book_uuid = entry.book_uuid;
  record.updated_at = deleted_at;
  record.deleted_at = deleted_at;
  record.payload.value = std::move(payload);
  return record;
}

namespace {

// The book-owned kinds whose records name the version they were made on.
const std::set<std::string, std::less<>> kNamesBase = {"highlight", "bookmark", "book_tag",
                                                       "book_folder_membership"};
// The book's reading records (each device's place and reading sessions, the
// read-aloud progress, the translated blocks), which every device weighs by
// their times alone: a tombstone of one is stamped past the version it
// removes (stamp_past), so that a version stamped later than the deletion
// (the deleting computer's clock set back, or the writing device's ahead)
// does not outlive it.
const std::set<std::string, std::less<>> kRemovedPastVersion = {
    "reading_position", "reading_session_slice", "book_tts_progress", "translation_block"};

}  // namespace

std::vector<records::CloudFileBackedChangeRecord> book_row_tombstones(
    const std::vector<records::CloudFileBackedChangeRecord>& records,
    const std::vector<BookRowDeletion>& rows, int64_t deleted_at,
    const std::optional<HeldAnnotations>& held) {
  std::set<std::pair<std::string, std::string>> wanted;  // (book uuid, entity type)
  for (const BookRowDeletion& row : rows) {
    if (const auto type = log::objects::entity_type_for_collection(row.table)) {
      wanted.emplace(row.book_uuid, std::string(*type));
    }
  }
  records::LatestRecords latest;
  for (const auto& record : records) {
    if (!record.book_uuid || !wanted.contains({*record.book_uuid, record.entity_type})) continue;
    const auto key = std::make_pair(record.scope, record.key());
    const auto it = latest.find(key);
    // At equal change times the later record in stored order wins.
    if (it == latest.end() || records::change_time(record) >= records::change_time(it->second)) {
      latest.insert_or_assign(key, record);
    }
  }
  if (held) {
    std::erase_if(latest, [&](const auto& item) {
      const auto& record = item.second;
      if (record.entity_type != "highlight" && record.entity_type != "bookmark") return false;
      const auto version = held->find(record.entity_uuid);
      return version == held->end() || records::change_time(record) > version->second;
    });
  }
  // A tombstone of a kind that names its base (the book's annotations, tags
  // and placements) is made on the version it removes: it carries the
  // deletion time, or a second after that version where a clock ahead
  // stamped it later, so that it replaces it on every device; the book's
  // reading records go past the version they remove too. The others, the
  // book's own record among them, carry the deletion's time, which every
  // device that applies the deletion stamps its own changes with.
  // The shared tombstone builder keeps the record's own update time; one
  // committed here carries its time as both.
  std::vector<records::CloudFileBackedChangeRecord> tombstones;
  for (const auto& [key, record] : latest) {
    const bool names_base = kNamesBase.contains(record.entity_type);
    int64_t at = deleted_at;
    if (names_base) {
      at = std::max(deleted_at, records::change_time(record) + 1);
    } else if (kRemovedPastVersion.contains(record.entity_type)) {
      at = stamp_past(records::change_time(record), deleted_at);
    }
    for (auto& tombstone : records::entity_tombstones({{key, record}}, at)) {
      tombstone.updated_at = at;
      if (names_base && tombstone.payload.value.is_object()) {
        tombstone.payload.value["base_change_time"] = records::change_time(record);
      }
      tombstones.push_back(std::move(tombstone));
    }
  }
  return tombstones;
}

Status FileBackedV3Store::commit_account_changes(const AccountScopeEntries& changes) {
  return commit_scope_records(BQ_TRY(account_records_for_commit(changes)));
}

Result<std::vector<CloudSyncPushRejection>> FileBackedV3Store::commit_changes_checked(
    const ChangedScopeEntries& changes) {
  return commit_scope_records_checked(BQ_TRY(collect_changed_records(changes)));
}

Status FileBackedV3Store::commit_structured_changes(const StructuredScopeEntries& changes) {
  return commit_scope_records(BQ_TRY(structured_records_for_commit(changes)));
}

Status FileBackedV3Store::commit_note_changes(const NotesScopeEntries& changes) {
  return commit_scope_records(BQ_TRY(notes_records_for_commit(changes)));
}

Status FileBackedV3Store::commit_ask_book_changes(const AskBookScopeEntries& changes) {
  return commit_scope_records(BQ_TRY(ask_book_records_for_commit(changes)));
}

Status FileBackedV3Store::commit_book_catalog_entry(const CloudBookCatalogEntry& entry) {
  return commit_scope_records(BQ_TRY(catalog_entry_records_for_commit(
      std::vector<CloudBookCatalogEntry>{entry}, std::vector<CloudBookFileCatalogEntry>{})));
}

Status FileBackedV3Store::commit_book_file_catalog_entry(const CloudBookFileCatalogEntry& entry) {
  return commit_scope_records(BQ_TRY(catalog_entry_records_for_commit(
      std::vector<CloudBookCatalogEntry>{}, std::vector<CloudBookFileCatalogEntry>{entry})));
}

Status FileBackedV3Store::commit_catalog_entries(
    const std::vector<CloudBookCatalogEntry>& books,
    const std::vector<CloudBookFileCatalogEntry>& files) {
  return commit_scope_records(BQ_TRY(catalog_entry_records_for_commit(books, files)));
}

namespace {

// The time of an entry's metadata as the catalog applier weighs it: its
// source time, else its upload time.
int64_t metadata_time(const CloudBookCatalogEntry& e) {
  if (e.source_updated_at.value_or(0) > 0) return *e.source_updated_at;
  return std::max<int64_t>(e.last_uploaded_at.value_or(0), 0);
}

// Whether the text conversion `entry` names stands over the one `kept`
// names: the same one, or one that this device keeps when it pulls `kept`
// (it takes only a later revision of its own converter, or any revision
// over the legacy one where that fits the source; another converter's it
// leaves to the device holding it, as that one leaves this one's), so that
// `entry` replacing `kept` loses nothing. A record of the legacy revision
// against another is left to the pull, which takes that where it fits the
// source, unless the source here (`source`, when known) is of another
// kind: the pull passes such a conversion over, and an entry left behind
// the record that names it lost to it on every send, the book found newer
// here on every pull and sent again. So is a revision this build does not
// know, which the pull passes over without answering.
bool holds_conversion_of(const CloudBookCatalogEntry& entry, const CloudBookCatalogEntry& kept,
                         const std::string* source) {
  const std::string sent = entry.text_epub_revision.value_or("v3");
  const std::string held = kept.text_epub_revision.value_or("v3");
  if (sent == held) return true;
  const auto own = db::parse_text_epub_converter_revision(sent);
  const auto other = db::parse_text_epub_converter_revision(held);
  if (!own || !other) return false;
  if (*own == domain::TextEpubConverterRevision::kV3 && source != nullptr &&
      !domain::text_epub_revision_fits(*other, *source)) {
    return true;
  }
  return !domain::text_epub_revision_taken_over(*other, *own);
}

// Whether `entry` holds every change of the book that `kept` carries, or a
// later one of each: then `entry` replacing it loses nothing. A record
// with a change not yet taken here (a later title or review from another
// device, a conversion this device would take) is left to the pull, which
// takes it, and so is a deletion no change here outlived.
bool holds_changes_of(const CloudBookCatalogEntry& entry,
                      const records::CloudFileBackedChangeRecord& kept, const std::string* source) {
  if (kept.deleted_at) return false;
  const auto other = records::entry_from_value<CloudBookCatalogEntry>(kept.payload.value);
  if (!other) return false;
  return metadata_time(entry) >= metadata_time(*other) &&
         entry.user_state_updated_at.value_or(0) >= other->user_state_updated_at.value_or(0) &&
         entry.tts_progress_updated_at.value_or(0) >= other->tts_progress_updated_at.value_or(0) &&
         holds_conversion_of(entry, *other, source);
}

// The newest record in the log of each entity of one kind: keyed by entity
// uuid, none where the log holds no record of it.
using NewestRecords = std::map<std::string_view, const records::CloudFileBackedChangeRecord*>;

// Fills `newest`, whose keys are the uuids asked for, with the newest record
// of each among `log_records` of `entity_type`. The loaded records hold the
// one record of an entity that readers keep; of several, the latest counts.
void find_newest_records(const std::vector<records::CloudFileBackedChangeRecord>& log_records,
                         std::string_view entity_type, NewestRecords& newest) {
  for (const auto& record : log_records) {
    if (record.entity_type != entity_type) continue;
    const auto it = newest.find(record.entity_uuid);
    if (it == newest.end()) continue;
    if (!it->second || records::change_time(record) >= records::change_time(*it->second)) {
      it->second = &record;
    }
  }
}

}  // namespace

void send_book_entries_after_log(
    const std::vector<records::CloudFileBackedChangeRecord>& log_records,
    std::vector<CloudBookCatalogEntry>& books, const SourceExtensions& sources) {
  NewestRecords newest;
  for (const CloudBookCatalogEntry& entry : books) {
    if (!entry.deleted_at) newest.emplace(entry.book_uuid, nullptr);
  }
  if (newest.empty()) return;
  find_newest_records(log_records, records::kEntityKind<CloudBookCatalogEntry>.entity_type, newest);
  for (CloudBookCatalogEntry& entry : books) {
    if (entry.deleted_at) continue;
    const records::CloudFileBackedChangeRecord* kept = newest.at(entry.book_uuid);
    if (!kept) continue;
    const int64_t kept_at = records::change_time(*kept);
    const auto source = sources.find(entry.book_uuid);
    if (kept_at < catalog_book_version(entry) || kept_at == std::numeric_limits<int64_t>::max() ||
        !holds_changes_of(entry, *kept, source == sources.end() ? nullptr : &source->second)) {
      continue;
    }
    entry.last_uploaded_at = kept_at + 1;
  }
}

void send_file_entries_after_log(
    const std::vector<records::CloudFileBackedChangeRecord>& log_records,
    const std::vector<CloudBookCatalogEntry>& books,
    std::vector<CloudBookFileCatalogEntry>& files) {
  // Readers keep one entry of a book's bytes, the latest of the newest
  // records of its files, a deletion winning a tie: the latest deletion
  // among them is the one a file sent again must pass.
  NewestRecords newest_files;
  NewestRecords newest_books;
  for (const CloudBookFileCatalogEntry& file : files) {
    if (!file.deleted_at) newest_books.emplace(file.book_uuid, nullptr);
  }
  if (newest_books.empty()) return;
  for (const auto& record : log_records) {
    if (record.entity_type == records::kEntityKind<CloudBookFileCatalogEntry>.entity_type &&
        record.book_uuid && newest_books.contains(*record.book_uuid)) {
      newest_files.emplace(record.entity_uuid, nullptr);
    }
  }
  find_newest_records(log_records, records::kEntityKind<CloudBookFileCatalogEntry>.entity_type,
                      newest_files);
  find_newest_records(log_records, records::kEntityKind<CloudBookCatalogEntry>.entity_type,
                      newest_books);
  std::map<std::pair<std::string_view, std::string>, int64_t> deleted;  // (book, bytes)
  for (const auto& [uuid, record] : newest_files) {
    if (!record || !record->deleted_at || !record->payload.value.is_object()) continue;
    const auto sha256 = record->payload.value.find("sha256");
    if (sha256 == record->payload.value.end() || !sha256->is_string()) continue;
    int64_t& at = deleted[{*record->book_uuid, sha256->get<std::string>()}];
    at = std::max(at, records::change_time(*record));
  }
  // Whether the book is live at a version later than `at`, as it goes out
  // with this commit or as the log holds it.
  const auto book_live_after = [&](std::string_view book_uuid, int64_t at) {
    for (const CloudBookCatalogEntry& book : books) {
      if (book.book_uuid == book_uuid && !book.deleted_at && catalog_book_version(book) > at) {
        return true;
      }
    }
    const records::CloudFileBackedChangeRecord* logged = newest_books.at(book_uuid);
    return logged && !logged->deleted_at && records::change_time(*logged) > at;
  };
  for (CloudBookFileCatalogEntry& file : files) {
    if (file.deleted_at) continue;
    const auto it = deleted.find({file.book_uuid, file.sha256});
    if (it == deleted.end()) continue;
    const int64_t deleted_at = it->second;
    if (deleted_at < catalog_book_file_version(file) ||
        deleted_at == std::numeric_limits<int64_t>::max() ||
        !book_live_after(file.book_uuid, deleted_at)) {
      continue;
    }
    file.uploaded_at = deleted_at + 1;
  }
}

Result<std::vector<CloudSyncPushRejection>> FileBackedV3Store::commit_catalog_entries_checked(
    std::vector<CloudBookCatalogEntry>& books, const std::vector<CloudBookFileCatalogEntry>& files,
    const SourceExtensions& sources) {
  std::vector<CloudBookFileCatalogEntry> sent = files;
  if (!books.empty() || !sent.empty()) {
    BQ_CHECK(read_authoritative_records([&](const auto& log_records) {
      send_book_entries_after_log(log_records, books, sources);
      send_file_entries_after_log(log_records, books, sent);
    }));
  }
  return commit_scope_records_checked(BQ_TRY(catalog_entry_records_for_commit(books, sent)));
}

Status FileBackedV3Store::commit_book_row_deletions(const std::vector<BookRowDeletion>& rows,
                                                    int64_t deleted_at,
                                                    const std::optional<HeldAnnotations>& held) {
  const auto cached = BQ_TRY(cached_records());
  return commit_scope_records(book_row_tombstones(cached, rows, deleted_at, held));
}

}  // namespace bq::sync::engine
