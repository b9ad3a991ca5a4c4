// The conversions between change records and typed entries. A scope load
// turns the current records of a scope into one entry per entity (the
// winner among that entity's records), in ascending version order; a
// commit turns local entries into change records, the payload of a
// deleted entity scrubbed of its content. A payload that does not decode
// is named by the reader's text, prefixed by the kind and the entity id of
// its record: the scope loads and the catalog pull set it aside.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/sync/engine/scope_entries.h"
#include "core/sync/records/catalog_consolidation.h"
#include "core/sync/records/catalog_records.h"
#include "core/sync/records/change_record.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

using records::CloudBookCatalogEntry;
using records::CloudBookFileCatalogEntry;
using records::CloudFileBackedChangeRecord;
using records::CloudSyncScope;
using RecordSpan = std::span<const CloudFileBackedChangeRecord>;

// With `since`, only records whose version is at least `since` are read. A
// record whose payload does not read is listed among the holder's
// `unreadable` (its entity's latest version, unless a readable one is
// newer) and the rest of the scope reads.
Result<AccountScopeEntries> materialize_account_records(RecordSpan records,
                                                        std::optional<int64_t> since);
Result<StructuredScopeEntries> materialize_structured_records(RecordSpan records,
                                                              std::optional<int64_t> since);
Result<NotesScopeEntries> materialize_note_records(RecordSpan records,
                                                   std::optional<int64_t> since);
Result<AskBookScopeEntries> materialize_ask_book_records(RecordSpan records,
                                                         std::optional<int64_t> since);

Result<std::vector<domain::CloudSettingEntry>> latest_setting_entries(RecordSpan records);
// Each slice is validated and must agree with the record that carried it
// (id, book, update and deletion times), else
// "reading_session_slice_file_backed_envelope_mismatch".
// With `unreadable`, a slice that does not read or agree is listed there
// instead of failing the list.
Result<std::vector<domain::CloudReadingSessionSliceEntry>> latest_reading_session_slices(
    RecordSpan records, std::optional<int64_t> since,
    std::vector<domain::UnreadableSyncRecord>* unreadable = nullptr);
// With `unreadable`, a catalog record that does not read is listed there
// (its entity's latest version, as the scope loads do) instead of failing
// the list.
Result<std::vector<CloudBookCatalogEntry>> collect_catalog_books(
    RecordSpan records, std::optional<int64_t> since,
    std::vector<domain::UnreadableSyncRecord>* unreadable = nullptr);
Result<std::vector<CloudBookFileCatalogEntry>> collect_catalog_book_files(
    RecordSpan records, std::optional<int64_t> since,
    std::vector<domain::UnreadableSyncRecord>* unreadable = nullptr);

// The pulled catalog entries whose book uuid fails check_catalog_book_uuid,
// moved to `unreadable` with its reason, so that no such book is fetched or
// installed. The content review and the counts read them as they are.
void set_aside_unsafe_book_uuids(std::vector<CloudBookCatalogEntry>& books,
                                 std::vector<CloudBookFileCatalogEntry>& files,
                                 std::vector<domain::UnreadableSyncRecord>& unreadable);

// The latest of a catalog entry's change times, an absent one counting as 0.
using records::catalog_book_version;
int64_t catalog_book_file_version(const CloudBookFileCatalogEntry& entry);
// One entry per book (per file): the latest; at equal times a deletion,
// then the greater canonical text. Ordered by that time, earliest first,
// and cut to `max_count` entries. A live book carries the greatest cover
// of its live entries.
std::vector<CloudBookCatalogEntry> diff_catalog_books(std::vector<CloudBookCatalogEntry> entries,
                                                      int64_t max_count);
std::vector<CloudBookFileCatalogEntry> diff_catalog_book_files(
    std::vector<CloudBookFileCatalogEntry> entries, int64_t max_count);

// A book of the catalog as a commit carries it: its source and upload
// times are always known.
struct CatalogBookItem {
  std::optional<records::CloudBookCover> cover;
  std::string book_uuid;
  std::string title;
  std::optional<std::string> author;
  std::optional<std::string> publisher;
  std::optional<std::string> description;
  std::optional<std::string> source_type;
  std::optional<std::string> text_epub_revision;
  int64_t source_updated_at = 0;
  std::optional<int64_t> finished_at;
  std::optional<std::string> user_rating;
  std::optional<std::string> user_comment;
  std::optional<int64_t> user_state_updated_at;
  std::optional<records::CloudBookTtsProgress> tts_progress;
  std::optional<int64_t> tts_progress_updated_at;
  int64_t last_uploaded_at = 0;
  std::optional<int64_t> deleted_at;
};

struct CatalogFileItem {
  std::string book_uuid;
  std::string file_id;
  std::string cloud_path;
  std::string sha256;
  int64_t size_bytes = 0;
  std::string mime;
  int64_t source_updated_at = 0;
  int64_t uploaded_at = 0;
  std::optional<int64_t> deleted_at;
};

// The catalog entries that the items travel as.
CloudBookCatalogEntry catalog_book_entry(const CatalogBookItem& item);
CloudBookFileCatalogEntry catalog_file_entry(const CatalogFileItem& item);

// One record per entry, kind by kind in a fixed order and in input order
// within a kind; nothing is sorted, merged or dropped.
Result<std::vector<CloudFileBackedChangeRecord>> account_records_for_commit(
    const AccountScopeEntries& entries);
Result<std::vector<CloudFileBackedChangeRecord>> structured_records_for_commit(
    const StructuredScopeEntries& entries);
// A block without a book of its own takes its note's, when the note is in
// the same holder (the last such note wins).
Result<std::vector<CloudFileBackedChangeRecord>> notes_records_for_commit(
    const NotesScopeEntries& entries);
Result<std::vector<CloudFileBackedChangeRecord>> ask_book_records_for_commit(
    const AskBookScopeEntries& entries);
// Books first, then files.
Result<std::vector<CloudFileBackedChangeRecord>> catalog_entry_records_for_commit(
    const std::vector<CloudBookCatalogEntry>& books,
    const std::vector<CloudBookFileCatalogEntry>& files);
Result<std::vector<CloudFileBackedChangeRecord>> catalog_records_for_commit(
    const std::vector<CatalogBookItem>& books, const std::vector<CatalogFileItem>& files);
// The builders of the holders present, in scope order, joined.
Result<std::vector<CloudFileBackedChangeRecord>> collect_changed_records(
    const ChangedScopeEntries& changed);

}  // namespace bq::sync::engine
