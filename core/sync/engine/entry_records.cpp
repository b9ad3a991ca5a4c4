/*
 * Converts change records, each a JSON payload with identifying fields around it, into typed
 * entries and back. On the way in, records are picked by kind and time, decoded, reduced to one
 * winner per key and sorted by version. Records that fail are held in a list per kind until the
 * winners are known, because only then can they be weighed against a readable version of the same
 * entity. The scope loaders run that path kind by kind and gather what stays unreadable in one
 * list per scope. On the way out, an entry becomes one record and nothing is reduced; a deleted
 * entry has its payload scrubbed first. No state is kept between calls.
 */
#include "core/sync/engine/entry_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <type_traits>
#include <unordered_map>

#include "core/db/rows/reading/reading_slice_rows.h"
#include "core/sync/log/layout.h"
#include "core/sync/records/entity_codecs.h"
#include "core/sync/records/entity_projection.h"
#include "core/sync/records/tombstones.h"

namespace bq::sync::engine {
namespace {

using domain::UnreadableSyncRecord;
using records::canonical_json_text;
using records::change_time;
using records::kEntityKind;

// The text becomes the `reason` of a listed record, or the error of the whole load when no list is
// given, so it names the kind and the entity itself.
Error payload_error(const CloudFileBackedChangeRecord& record, const Error& decoding) {
  return Error(fmt::format("invalid {} payload of {}: {}", record.entity_type, record.entity_uuid,
                           decoding.display()));
}

// `since` is inclusive: with 100, a record of time 99 is skipped and one of time 100 is taken. The
// test uses the record's own fields and runs before decoding, so a broken payload that is too old
// cannot fail a load.
bool selected(const CloudFileBackedChangeRecord& record, std::string_view entity_type,
              std::optional<int64_t> since) {
  return record.entity_type == entity_type && (!since || change_time(record) >= *since);
}

// A missing `deleted_at` and an explicit null both mean live. Any other value means deleted,
// including 0.
bool is_tombstone_value(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  const auto it = value.find("deleted_at");
  return it != value.end() && !it->is_null();
}

// Whether `incoming` takes the place of `kept`, the two having one key:
// the greater version; at equal versions a deletion over a live entry;
// then the greater (or equal) canonical text. The outcome does not depend
// on the order in which the two arrive.
template <class T>
bool replaces(const T& incoming, const T& kept, int64_t incoming_version, int64_t kept_version,
              const std::function<nlohmann::json(const T&)>& render) {
  // Unequal versions settle the matter before either entry is rendered to JSON, so the costly
  // comparison is made for ties only.
  if (incoming_version != kept_version) return incoming_version > kept_version;
  const nlohmann::json a = render(incoming);
  const nlohmann::json b = render(kept);
  const bool a_tombstone = is_tombstone_value(a);
  const bool b_tombstone = is_tombstone_value(b);
  // With both at version 5, an incoming deletion replaces a live entry, and an incoming live entry
  // fails to replace a deletion. Either order of arrival leaves the deletion.
  if (a_tombstone != b_tombstone) return a_tombstone;
  return canonical_json_text(a) >= canonical_json_text(b);
}

// One entry per key among `entries`, sorted by ascending version.
template <class T, class Key, class Version>
std::vector<T> reduce_latest(std::vector<T> entries, Key key, Version version,
                             const std::function<nlohmann::json(const T&)>& render) {
  // Maps a key to its position in `kept`. Positions hold because `kept` is only appended to or
  // overwritten in place during the loop; the sort below makes them stale, so the index must not
  // be used after it.
  std::unordered_map<std::string, size_t> index;
  std::vector<T> kept;
  for (T& entry : entries) {
    // `kept.size()` is the position the entry takes if its key is new; for a known key, emplace
    // leaves the stored position alone. Entries A at version 3, B at 4 and A at 5 give slots A3,
    // B4, then A5 over A3, and after the sort B4, A5. The key is copied into a string because the
    // entry itself is moved away next.
    auto [it, inserted] = index.emplace(std::string(key(entry)), kept.size());
    if (inserted) {
      kept.push_back(std::move(entry));
    } else if (replaces(entry, kept[it->second], version(entry), version(kept[it->second]),
                        render)) {
      kept[it->second] = std::move(entry);
    }
  }
  // Entries of equal version stay in the order in which their keys first appeared. The winner for
  // a key does not depend on input order, but the order among such ties does.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const T& a, const T& b) { return version(a) < version(b); });
  return kept;
}

// Gives the rendering one plain signature per type, from which `std::function(render_entry<T>)`
// can deduce the exact type that `reduce_latest` expects.
template <class T>
nlohmann::json render_entry(const T& entry) {
  return records::entry_to_value(entry);
}

// The entries of T's kind among the records, each checked against its
// record by `check`.
// A deleted book's payload was scrubbed with its cover, whose emptied texts
// no cover reads as; nothing reads a deleted book's cover, so it is left out.
template <class T>
Result<T> decode_entry(const CloudFileBackedChangeRecord& record) {
  if constexpr (std::is_same_v<T, CloudBookCatalogEntry>) {
    const nlohmann::json& payload = record.payload.value;
    // The deletion is read from the record, not from the payload. Live books keep their cover, so
    // an undecodable cover on a live book still makes the record unreadable.
    if (record.deleted_at && payload.is_object() && payload.contains("cover")) {
      // The erase works on a copy because the record is const and its payload is still needed
      // whole: if decoding fails, `unreadable_record` writes out the original, cover included.
      nlohmann::json without_cover = payload;
      without_cover.erase("cover");
      return records::entry_from_value<T>(without_cover);
    }
  }
  return records::entry_from_value<T>(record.payload.value);
}

// The version is the record's change time, since there may be no decoded entry to ask.
// `settle_unreadable` later compares it with the versions of readable entries, so the two must be
// on one time scale.
UnreadableSyncRecord unreadable_record(const CloudFileBackedChangeRecord& record,
                                       const Error& error) {
  UnreadableSyncRecord out;
  out.scope = std::string(log::scope_name(record.scope));
  out.entity_type = record.entity_type;
  out.entity_uuid = record.entity_uuid;
  out.book_uuid = record.book_uuid;
  out.version = change_time(record);
  out.payload_json = canonical_json_text(record.payload.value);
  out.reason = error.display();
  return out;
}

// With `unreadable`, a record whose payload does not decode or check is
// listed there and the others decode; without, it fails the whole kind.
template <class T, class Check>
Result<std::vector<T>> decode_kind(RecordSpan records, std::optional<int64_t> since, Check check,
                                   std::vector<UnreadableSyncRecord>* unreadable = nullptr) {
  // Keeps record order and may hold several versions of one entity; callers reduce it afterwards.
  std::vector<T> out;
  for (const CloudFileBackedChangeRecord& record : records) {
    if (!selected(record, kEntityKind<T>.entity_type, since)) continue;
    auto entry = decode_entry<T>(record);
    // The check runs only on an entry that decoded. Both kinds of failure then share one path, but
    // only a decoding error gets the prefix from `payload_error`; an error from the check is
    // passed on as it is.
    Status checked = entry ? check(record, *entry)
                           : Status(tl::unexpected(payload_error(record, entry.error())));
    if (!checked) {
      if (!unreadable) return fail(std::move(checked).error());
      unreadable->push_back(unreadable_record(record, checked.error()));
      continue;
    }
    out.push_back(std::move(*entry));
  }
  return out;
}

// Only an entity's latest version counts: an unreadable record older than
// a readable version of its entity is dropped, and a readable version no
// newer than an unreadable record of its entity gives way to it (the
// entity's state is not known until that record reads).
template <class T, class Identity, class Version>
void settle_unreadable(std::vector<T>& entries, std::vector<UnreadableSyncRecord> bad,
                       std::vector<UnreadableSyncRecord>& unreadable, Identity identity,
                       Version version) {
  // An ordered map, so the records of one kind are listed by ascending entity id, whatever order
  // they came in.
  std::map<std::string, UnreadableSyncRecord> latest;
  for (UnreadableSyncRecord& record : bad) {
    // `try_emplace` copies the record, which leaves it intact for the move that follows. At equal
    // versions the later one in the input wins.
    auto [it, inserted] = latest.try_emplace(record.entity_uuid, record);
    if (!inserted && record.version >= it->second.version) it->second = std::move(record);
  }
  for (auto& [uuid, record] : latest) {
    // A name of its own for the lambda: clang before 16 cannot capture a
    // structured binding.
    const std::string& wanted = uuid;
    // Stopping at the first match is enough because the entries were already reduced to one per
    // identity, so this must run after the reduction. The identity may be a temporary string; the
    // view on it is used only within the same expression.
    const auto readable = std::find_if(entries.begin(), entries.end(), [&](const T& e) {
      return std::string_view(identity(e)) == wanted;
    });
    if (readable != entries.end()) {
      // With an unreadable record at version 7, a readable entry at 9 stays and the record is
      // dropped. An entry at 5, or at 7 itself, is erased and the record is listed.
      if (version(*readable) > record.version) continue;
      // Erasing in place keeps the remaining entries in ascending version order.
      entries.erase(readable);
    }
    unreadable.push_back(std::move(record));
  }
}

// For the kinds that have `entity_identity` and `entry_version`. The catalog kinds pass their own
// functions to the longer form.
template <class T>
void settle_unreadable(std::vector<T>& entries, std::vector<UnreadableSyncRecord> bad,
                       std::vector<UnreadableSyncRecord>& unreadable) {
  settle_unreadable(
      entries, std::move(bad), unreadable,
      [](const T& e) -> std::string { return std::string(entity_identity(e)); },
      [](const T& e) { return entry_version(e); });
}

// Stands in where decoding is the only condition; a default Status means success.
template <class T>
Status no_check(const CloudFileBackedChangeRecord&, const T&) {
  return {};
}

template <class T>
Status materialize_kind(RecordSpan records, std::optional<int64_t> since, std::vector<T>& out,
                        std::vector<UnreadableSyncRecord>* unreadable = nullptr) {
  // One list per kind, so that an entity id is matched only against entries of the same kind. It
  // is filled only when the caller wants unreadable records; otherwise the first failure ends the
  // call.
  std::vector<UnreadableSyncRecord> bad;
  std::vector<T> decoded =
      BQ_TRY(decode_kind<T>(records, since, no_check<T>, unreadable ? &bad : nullptr));
  // Replaces whatever `out` held. Only the records that passed `since` take part, so an older
  // version left out by it cannot win or be compared.
  out = reduce_latest(
      std::move(decoded), [](const T& e) -> std::string { return std::string(entity_identity(e)); },
      [](const T& e) { return entry_version(e); }, std::function(render_entry<T>));
  if (unreadable) settle_unreadable(out, std::move(bad), *unreadable);
  return {};
}

// The `since` filter goes by the record's times and the reduction by the slice's own, so the two
// must agree before the slice is used. The match is exact: a record updated at 10 with a slice
// updated at 9 is refused.
Status check_slice_envelope(const CloudFileBackedChangeRecord& record,
                            const domain::CloudReadingSessionSliceEntry& slice) {
  // A slice that is invalid in itself is reported with that error, before any comparison with its
  // record.
  BQ_CHECK(db::validate_reading_session_slice(slice));
  if (record.entity_uuid != slice.uuid || record.book_uuid != slice.book_uuid ||
      record.updated_at != slice.updated_at || record.deleted_at != slice.deleted_at) {
    return fail("reading_session_slice_file_backed_envelope_mismatch");
  }
  return {};
}

}  // namespace

Result<AccountScopeEntries> materialize_account_records(RecordSpan records,
                                                        std::optional<int64_t> since) {
  AccountScopeEntries out;
  // One list takes the failures of all the kinds below, grouped in the order of the calls. Handing
  // it over is also what makes a payload failure cost one record instead of the whole scope.
  auto* bad = &out.unreadable;
  BQ_CHECK(materialize_kind(records, since, out.user_accounts, bad));
  BQ_CHECK(materialize_kind(records, since, out.ai_profiles, bad));
  BQ_CHECK(materialize_kind(records, since, out.fonts, bad));
  BQ_CHECK(materialize_kind(records, since, out.settings, bad));
  BQ_CHECK(materialize_kind(records, since, out.devices, bad));
  BQ_CHECK(materialize_kind(records, since, out.reading_positions, bad));
  // Slices have a path of their own because they are also checked against their records, which
  // `materialize_kind` does not do.
  out.reading_session_slices = BQ_TRY(latest_reading_session_slices(records, since, bad));
  return out;
}

Result<StructuredScopeEntries> materialize_structured_records(RecordSpan records,
                                                              std::optional<int64_t> since) {
  StructuredScopeEntries out;
  // Shared by the kinds below in the same way as for the account scope, so the order of the calls
  // is the order of the groups in the list.
  auto* bad = &out.unreadable;
  BQ_CHECK(materialize_kind(records, since, out.bookmarks, bad));
  BQ_CHECK(materialize_kind(records, since, out.highlights, bad));
  BQ_CHECK(materialize_kind(records, since, out.translation_blocks, bad));
  BQ_CHECK(materialize_kind(records, since, out.tts_progress, bad));
  BQ_CHECK(materialize_kind(records, since, out.folders, bad));
  BQ_CHECK(materialize_kind(records, since, out.folder_memberships, bad));
  BQ_CHECK(materialize_kind(records, since, out.tags, bad));
  return out;
}

Result<NotesScopeEntries> materialize_note_records(RecordSpan records,
                                                   std::optional<int64_t> since) {
  NotesScopeEntries out;
  // Notes and blocks are settled separately. A note set aside as unreadable leaves its readable
  // blocks in `note_blocks`, so a block's note may be absent from `notes`.
  BQ_CHECK(materialize_kind(records, since, out.notes, &out.unreadable));
  BQ_CHECK(materialize_kind(records, since, out.note_blocks, &out.unreadable));
  return out;
}

Result<AskBookScopeEntries> materialize_ask_book_records(RecordSpan records,
                                                         std::optional<int64_t> since) {
  AskBookScopeEntries out;
  // As with notes, a message can be present while its thread is only in the unreadable list.
  BQ_CHECK(materialize_kind(records, since, out.threads, &out.unreadable));
  BQ_CHECK(materialize_kind(records, since, out.messages, &out.unreadable));
  return out;
}

// No list is passed, so one setting that does not decode fails the whole call. Records of other
// kinds are skipped before decoding and cannot do so.
Result<std::vector<domain::CloudSettingEntry>> latest_setting_entries(RecordSpan records) {
  std::vector<domain::CloudSettingEntry> out;
  BQ_CHECK(materialize_kind(records, std::nullopt, out));
  return out;
}

Result<std::vector<domain::CloudReadingSessionSliceEntry>> latest_reading_session_slices(
    RecordSpan records, std::optional<int64_t> since,
    std::vector<UnreadableSyncRecord>* unreadable) {
  using Slice = domain::CloudReadingSessionSliceEntry;
  std::vector<UnreadableSyncRecord> bad;
  // A slice whose uuid differs from its record's fails the check and is listed under the record's
  // id, so it is that id's readable entry that it is settled against.
  std::vector<Slice> decoded =
      BQ_TRY(decode_kind<Slice>(records, since, check_slice_envelope, unreadable ? &bad : nullptr));
  std::vector<Slice> out = reduce_latest(
      std::move(decoded), [](const Slice& s) { return s.uuid; },
      [](const Slice& s) { return entry_version(s); }, std::function(render_entry<Slice>));
  if (unreadable) settle_unreadable(out, std::move(bad), *unreadable);
  return out;
}

// With a source time of 100, an upload at 250 and no deletion, the version is 250. A deletion at
// 200 would not change that; only the greatest time counts. With all three absent it is 0.
int64_t catalog_book_file_version(const CloudBookFileCatalogEntry& e) {
  return std::max(
      {e.source_updated_at.value_or(0), e.uploaded_at.value_or(0), e.deleted_at.value_or(0)});
}

namespace {

template <class T, class Key, class Version>
std::vector<T> diff_catalog(std::vector<T> entries, int64_t max_count, Key key, Version version) {
  // Besides giving an empty result for zero or less, this keeps a negative count from turning into
  // a huge unsigned number in the comparison below.
  if (max_count <= 0) return {};
  std::vector<T> out =
      reduce_latest(std::move(entries), key, version, std::function(render_entry<T>));
  // The list is sorted by ascending version, so the cut drops the newest: versions 1, 2 and 3 with
  // a limit of 2 leave 1 and 2.
  if (static_cast<uint64_t>(max_count) < out.size()) out.resize(static_cast<size_t>(max_count));
  return out;
}

}  // namespace

std::vector<CloudBookCatalogEntry> diff_catalog_books(std::vector<CloudBookCatalogEntry> entries,
                                                      int64_t max_count) {
  // A newer entry without a cover, or with a lesser one, does not take back
  // a cover another device chose.
  const records::BookCovers covers = records::greatest_live_covers(entries);
  // The covers have to be collected before this call, which takes the list away and drops the
  // losing entries. The greatest cover may sit on one of those.
  std::vector<CloudBookCatalogEntry> out = diff_catalog(
      std::move(entries), max_count, [](const CloudBookCatalogEntry& e) { return e.book_uuid; },
      catalog_book_version);
  records::carry_greatest_covers(out, covers);
  return out;
}

std::vector<CloudBookFileCatalogEntry> diff_catalog_book_files(
    std::vector<CloudBookFileCatalogEntry> entries, int64_t max_count) {
  // Keyed by the file's uuid, so several files of one book remain separate entries.
  return diff_catalog(
      std::move(entries), max_count, [](const CloudBookFileCatalogEntry& e) { return e.uuid; },
      catalog_book_file_version);
}

namespace {

// The entries of one catalog kind in `records`, reduced as `diff` does; with
// `unreadable`, the records that could not be read are settled against them.
template <class T, class Diff, class Identity, class Version>
Result<std::vector<T>> collect_catalog(RecordSpan records, std::optional<int64_t> since,
                                       std::vector<UnreadableSyncRecord>* unreadable, Diff diff,
                                       Identity identity, Version version) {
  // Like `materialize_kind`, but with the catalog's own reduction, which for books also carries
  // covers over.
  std::vector<UnreadableSyncRecord> bad;
  auto decoded = BQ_TRY(decode_kind<T>(records, since, no_check<T>, unreadable ? &bad : nullptr));
  // The limit is out of reach on purpose: an entry cut here would look absent to
  // `settle_unreadable`, and an older unreadable record of it would then be listed.
  auto out = diff(std::move(decoded), std::numeric_limits<int64_t>::max());
  if (unreadable) settle_unreadable(out, std::move(bad), *unreadable, identity, version);
  return out;
}

}  // namespace

Result<std::vector<CloudBookCatalogEntry>> collect_catalog_books(
    RecordSpan records, std::optional<int64_t> since,
    std::vector<UnreadableSyncRecord>* unreadable) {
  // Books are matched on `book_uuid`, which the commit side also writes as the record's
  // `entity_uuid`; without that agreement an unreadable record would never meet its readable
  // entry.
  return collect_catalog<CloudBookCatalogEntry>(
      records, since, unreadable, diff_catalog_books,
      [](const CloudBookCatalogEntry& e) -> const std::string& { return e.book_uuid; },
      catalog_book_version);
}

Result<std::vector<CloudBookFileCatalogEntry>> collect_catalog_book_files(
    RecordSpan records, std::optional<int64_t> since,
    std::vector<UnreadableSyncRecord>* unreadable) {
  // Files are matched on their own uuid, so an unreadable file record does not displace the book's
  // other files.
  return collect_catalog<CloudBookFileCatalogEntry>(
      records, since, unreadable, diff_catalog_book_files,
      [](const CloudBookFileCatalogEntry& e) -> const std::string& { return e.uuid; },
      catalog_book_file_version);
}

namespace {

template <class T, class Version>
void set_aside_unsafe(std::vector<T>& entries, std::string_view entity_id(const T&),
                      Version version, std::vector<UnreadableSyncRecord>& unreadable) {
  // The test also fills `unreadable`. That works because `erase_if` on a vector tests each entry
  // once, so a refused entry is listed once and in input order. The entries that stay keep their
  // order.
  std::erase_if(entries, [&](const T& entry) {
    Status checked = records::check_catalog_book_uuid(entry.book_uuid);
    if (checked) return false;
    UnreadableSyncRecord out;
    // The original record is no longer at hand, so its fields are rebuilt from the entry. The
    // payload text is therefore the entry rendered again, not the text that was received.
    out.scope = std::string(log::scope_name(CloudSyncScope::Catalog));
    out.entity_type = std::string(kEntityKind<T>.entity_type);
    out.entity_uuid = std::string(entity_id(entry));
    out.book_uuid = entry.book_uuid;
    out.version = version(entry);
    out.payload_json = canonical_json_text(records::entry_to_value(entry));
    out.reason = checked.error().display();
    unreadable.push_back(std::move(out));
    return true;
  });
}

}  // namespace

void set_aside_unsafe_book_uuids(std::vector<CloudBookCatalogEntry>& books,
                                 std::vector<CloudBookFileCatalogEntry>& files,
                                 std::vector<UnreadableSyncRecord>& unreadable) {
  // The type is spelled out because a lambda converts to the function pointer parameter only when
  // the type is not left to deduction.
  set_aside_unsafe<CloudBookCatalogEntry>(
      books, [](const CloudBookCatalogEntry& e) -> std::string_view { return e.book_uuid; },
      catalog_book_version, unreadable);
  // Files are tested on their own `book_uuid`, independently of the books list, but listed under
  // the file's uuid.
  set_aside_unsafe<CloudBookFileCatalogEntry>(
      files, [](const CloudBookFileCatalogEntry& e) -> std::string_view { return e.uuid; },
      catalog_book_file_version, unreadable);
}

// ---- Commit side ----

namespace {

using Records = std::vector<CloudFileBackedChangeRecord>;

// The single point where commit records are made, for the catalog and the other scopes alike, so a
// deleted entry cannot leave with its payload unscrubbed.
CloudFileBackedChangeRecord build_record(CloudSyncScope scope, std::string_view entity_type,
                                         std::string entity_uuid,
                                         std::optional<std::string> book_uuid,
                                         nlohmann::json payload, int64_t updated_at,
                                         std::optional<int64_t> deleted_at) {
  // Any present `deleted_at` triggers this, even 0. The payload was taken by value, so the
  // caller's entry keeps its content, and the scrub must come before the payload is moved into the
  // record.
  if (deleted_at) records::scrub_entity_tombstone(entity_type, payload);
  CloudFileBackedChangeRecord record;
  record.scope = scope;
  record.entity_type = std::string(entity_type);
  record.entity_uuid = std::move(entity_uuid);
  record.book_uuid = std::move(book_uuid);
  record.payload.value = std::move(payload);
  record.updated_at = updated_at;
  record.deleted_at = deleted_at;
  return record;
}

// Appends one record per entry; `book` gives the book of an entry.
template <class T, class Book>
void append_records(Records& out, const std::vector<T>& entries, Book book) {
  for (const T& entry : entries) {
    // Scope and type come from the entry's C++ type and the id from `entity_identity`, the same
    // sources the reading side uses to select and key entries.
    out.push_back(build_record(kEntityKind<T>.scope, kEntityKind<T>.entity_type,
                               std::string(entity_identity(entry)), book(entry),
                               records::entry_to_value(entry), entry.updated_at, entry.deleted_at));
  }
}

// These fill the record's `book_uuid`: none, the entry's own book, or a related book that may
// itself be absent.
constexpr auto kNoBook = [](const auto&) { return std::optional<std::string>(); };
constexpr auto kOwnBook = [](const auto& e) { return std::optional<std::string>(e.book_uuid); };
constexpr auto kRelatedBook = [](const auto& e) { return e.related_book_uuid; };

// The book of each parent with one, the later of two with one uuid winning.
template <class Parent>
std::map<std::string, std::string> parent_books(const std::vector<Parent>& parents) {
  std::map<std::string, std::string> out;
  for (const Parent& p : parents) {
    // A parent without a book writes nothing, so it does not clear an earlier one: the same uuid
    // first with book A and then with none still gives A.
    if (p.related_book_uuid) out[p.uuid] = *p.related_book_uuid;
  }
  return out;
}

// A child's own book, else its parent's.
auto book_or_parents(const std::map<std::string, std::string>& parents, auto parent_of) {
  // The map is held by reference, so it must outlive the returned function. Callers keep it in a
  // named local for that reason.
  return [&parents, parent_of](const auto& child) -> std::optional<std::string> {
    if (child.related_book_uuid) return child.related_book_uuid;
    const auto it = parents.find(parent_of(child));
    // An unknown parent and a parent without a book look the same here: the child's record goes
    // out with no book.
    if (it == parents.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace

// The order of the calls is the order of the records. Only reading positions and slices carry a
// book here; the other kinds get none.
Result<Records> account_records_for_commit(const AccountScopeEntries& e) {
  Records out;
  append_records(out, e.user_accounts, kNoBook);
  append_records(out, e.ai_profiles, kNoBook);
  append_records(out, e.fonts, kNoBook);
  append_records(out, e.settings, kNoBook);
  append_records(out, e.devices, kNoBook);
  append_records(out, e.reading_positions, kOwnBook);
  append_records(out, e.reading_session_slices, kOwnBook);
  return out;
}

// Folders are the one kind in this scope whose records name no book.
Result<Records> structured_records_for_commit(const StructuredScopeEntries& e) {
  Records out;
  append_records(out, e.bookmarks, kOwnBook);
  append_records(out, e.highlights, kOwnBook);
  append_records(out, e.translation_blocks, kOwnBook);
  append_records(out, e.tts_progress, kOwnBook);
  append_records(out, e.folders, kNoBook);
  append_records(out, e.folder_memberships, kOwnBook);
  append_records(out, e.tags, kOwnBook);
  return out;
}

Result<Records> notes_records_for_commit(const NotesScopeEntries& e) {
  // Built only from the notes in this holder. A changed block whose note is not being committed
  // with it, and which has no book of its own, gets none.
  const auto books = parent_books(e.notes);
  Records out;
  append_records(out, e.notes, kRelatedBook);
  append_records(
      out, e.note_blocks,
      book_or_parents(books, [](const domain::CloudNoteBlockEntry& b) { return b.note_uuid; }));
  return out;
}

Result<Records> ask_book_records_for_commit(const AskBookScopeEntries& e) {
  // The same lookup as for note blocks, here from a message to its thread.
  const auto books = parent_books(e.threads);
  Records out;
  append_records(out, e.threads, kRelatedBook);
  append_records(out, e.messages,
                 book_or_parents(books, [](const domain::CloudAskBookMessageEntry& m) {
                   return m.thread_uuid;
                 }));
  return out;
}

// A plain copy; the single version time is worked out later, when the record is built, from the
// times copied here.
CloudBookCatalogEntry catalog_book_entry(const CatalogBookItem& item) {
  CloudBookCatalogEntry e;
  e.cover = item.cover;
  e.book_uuid = item.book_uuid;
  e.title = item.title;
  e.author = item.author;
  e.publisher = item.publisher;
  e.description = item.description;
  e.source_type = item.source_type;
  e.text_epub_revision = item.text_epub_revision;
  e.source_updated_at = item.source_updated_at;
  e.finished_at = item.finished_at;
  e.user_rating = item.user_rating;
  e.user_comment = item.user_comment;
  e.user_state_updated_at = item.user_state_updated_at;
  e.tts_progress = item.tts_progress;
  e.tts_progress_updated_at = item.tts_progress_updated_at;
  e.last_uploaded_at = item.last_uploaded_at;
  e.deleted_at = item.deleted_at;
  return e;
}

CloudBookFileCatalogEntry catalog_file_entry(const CatalogFileItem& item) {
  CloudBookFileCatalogEntry e;
  // The key joins book and content hash: book "b1" with hash "abc" gives "b1:abc". The same
  // content uploaded again to that book, even under another `file_id`, competes with the earlier
  // entry, while in another book it is a separate one.
  e.uuid = item.book_uuid + ":" + item.sha256;
  e.book_uuid = item.book_uuid;
  e.file_id = item.file_id;
  e.cloud_path = item.cloud_path;
  e.sha256 = item.sha256;
  e.size_bytes = item.size_bytes;
  e.mime = item.mime;
  // The item's times are plain numbers, so an unset one arrives as a present 0, which counts the
  // same as an absent one in `catalog_book_file_version`.
  e.source_updated_at = item.source_updated_at;
  e.uploaded_at = item.uploaded_at;
  e.deleted_at = item.deleted_at;
  return e;
}

Result<Records> catalog_entry_records_for_commit(
    const std::vector<CloudBookCatalogEntry>& books,
    const std::vector<CloudBookFileCatalogEntry>& files) {
  Records out;
  out.reserve(books.size() + files.size());
  for (const CloudBookCatalogEntry& entry : books) {
    // A book is its own entity, so its uuid fills both id fields. The record's `updated_at` is the
    // computed version, the latest of the entry's several change times.
    out.push_back(build_record(CloudSyncScope::Catalog,
                               kEntityKind<CloudBookCatalogEntry>.entity_type, entry.book_uuid,
                               entry.book_uuid, records::entry_to_value(entry),
                               catalog_book_version(entry), entry.deleted_at));
  }
  for (const CloudBookFileCatalogEntry& entry : files) {
    // A file uploaded at 250 and deleted at 300 goes out with both `updated_at` and `deleted_at`
    // at 300.
    out.push_back(build_record(CloudSyncScope::Catalog,
                               kEntityKind<CloudBookFileCatalogEntry>.entity_type, entry.uuid,
                               entry.book_uuid, records::entry_to_value(entry),
                               catalog_book_file_version(entry), entry.deleted_at));
  }
  return out;
}

Result<Records> catalog_records_for_commit(const std::vector<CatalogBookItem>& books,
                                           const std::vector<CatalogFileItem>& files) {
  // Items become entries first and then take the common builder, so both ways of committing the
  // catalog give records of the same form.
  std::vector<CloudBookCatalogEntry> book_entries;
  book_entries.reserve(books.size());
  for (const CatalogBookItem& item : books) book_entries.push_back(catalog_book_entry(item));
  std::vector<CloudBookFileCatalogEntry> file_entries;
  file_entries.reserve(files.size());
  for (const CatalogFileItem& item : files) file_entries.push_back(catalog_file_entry(item));
  return catalog_entry_records_for_commit(book_entries, file_entries);
}

Result<Records> collect_changed_records(const ChangedScopeEntries& changed) {
  Records out;
  // Takes its argument by value and so owns the records it moves from; appending at the end keeps
  // each builder's order.
  const auto join = [&out](Records more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
  };
  // An absent holder adds nothing, and with none present the result is an empty list, not an
  // error. Catalog records do not pass through here; they have builders of their own.
  if (changed.account) join(BQ_TRY(account_records_for_commit(*changed.account)));
  if (changed.structured) join(BQ_TRY(structured_records_for_commit(*changed.structured)));
  if (changed.notes) join(BQ_TRY(notes_records_for_commit(*changed.notes)));
  if (changed.ask_book) join(BQ_TRY(ask_book_records_for_commit(*changed.ask_book)));
  return out;
}

}  // namespace bq::sync::engine
