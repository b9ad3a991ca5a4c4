/*
 * Answers requests about single books in two steps: a load operation fetches a book's records
 * through targeted_book_records, then hands them to a function that shapes them. The shaping
 * functions defined here work only on the records passed in, so they need no store. They fold the
 * records first and filter by book afterwards, and a failed read or fold is returned to the caller
 * in place of a partial result. The structured, note and ask-book loads rely on the materialize
 * functions for their shaping.
 */
#include "core/sync/engine/book_loads.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/targeted_reads.h"
#include "core/sync/records/entity_codecs.h"

namespace bq::sync::engine {

namespace {

// The records of one entity type, so that a malformed record of another
// type does not take part.
std::vector<CloudFileBackedChangeRecord> records_of_type(RecordSpan records,
                                                         std::string_view entity_type) {
  std::vector<CloudFileBackedChangeRecord> out;
  for (const auto& record : records) {
    if (record.entity_type == entity_type) out.push_back(record);
  }
  return out;
}

}  // namespace

Result<std::vector<CloudBookCatalogEntry>> book_catalog_entries_of(
    const std::vector<RecordSpan>& lists, const std::vector<std::string>& book_uuids) {
  std::vector<CloudFileBackedChangeRecord> books;
  for (RecordSpan list : lists) {
    // Pools the lists before folding, so that versions of one book held in different lists compete
    // with each other. The move takes from the copies records_of_type made, not from the caller's
    // records.
    for (auto& record : records_of_type(list, "book")) books.push_back(std::move(record));
  }
  // A record that does not read, or whose book uuid is unsafe, holds back
  // no other book's (the catalog pull sets it aside and names it).
  std::vector<domain::UnreadableSyncRecord> unreadable;
  std::vector<CloudBookCatalogEntry> folded =
      BQ_TRY(collect_catalog_books(books, std::nullopt, &unreadable));
  // As a set, a uuid asked for twice still yields one entry, and an empty request yields none.
  const std::set<std::string> wanted(book_uuids.begin(), book_uuids.end());
  std::erase_if(folded, [&](const CloudBookCatalogEntry& e) {
    return !wanted.contains(e.book_uuid) || !records::check_catalog_book_uuid(e.book_uuid);
  });
  return folded;
}

Result<std::vector<CloudBookFileCatalogEntry>> book_file_entries_of(RecordSpan records,
                                                                    std::string_view book_uuid,
                                                                    std::optional<int64_t> limit) {
  std::vector<domain::UnreadableSyncRecord> unreadable;
  std::vector<CloudBookFileCatalogEntry> files = BQ_TRY(
      collect_catalog_book_files(records_of_type(records, "book_file"), std::nullopt, &unreadable));
  std::erase_if(files, [&](const CloudBookFileCatalogEntry& e) {
    return e.book_uuid != book_uuid || !records::check_catalog_book_uuid(e.book_uuid);
  });
  // The later of the two times decides, and an absent one counts as 0: source 40 with upload 5
  // gives 40, source 10 with upload 20 gives 20.
  auto time = [](const CloudBookFileCatalogEntry& e) {
    return std::max(e.source_updated_at.value_or(0), e.uploaded_at.value_or(0));
  };
  // Sorting oldest first and then reversing also reverses ties: of two files with equal times, the
  // one the fold returned later comes first. A stable descending sort would order them the other
  // way.
  std::stable_sort(files.begin(), files.end(),
                   [&](const auto& a, const auto& b) { return time(a) < time(b); });
  std::reverse(files.begin(), files.end());
  if (limit) {
    // A negative limit has to become 0 before the cast, since -1 as size_t would be a huge number
    // and cut nothing.
    const size_t keep = *limit < 0 ? 0 : static_cast<size_t>(*limit);
    // The size test keeps resize from growing the list: with three files and a limit of 5 it would
    // otherwise append two blank entries.
    if (files.size() >= keep) files.resize(keep);
  }
  return files;
}

Result<AccountScopeEntries> book_reading_state_of(RecordSpan records, std::string_view book_uuid,
                                                  std::optional<int64_t> since) {
  // The account view's own fold keeps one position per book and device by
  // the rule of the per-book load (later time, then a deletion, then the
  // greater canonical text) and orders them oldest first.
  const AccountScopeEntries positions =
      BQ_TRY(materialize_account_records(records_of_type(records, "reading_position"), since));
  AccountScopeEntries out;
  for (const auto& p : positions.reading_positions) {
    if (p.book_uuid == book_uuid) out.reading_positions.push_back(p);
  }
  // Must come before the slice fold, which is given the same list to report into; assigning
  // afterwards would overwrite its reports. These reports are not narrowed to the book.
  out.unreadable = positions.unreadable;
  const auto slice_records = records_of_type(records, "reading_session_slice");
  auto slices = BQ_TRY(latest_reading_session_slices(slice_records, since, &out.unreadable));
  // Maps a slice uuid to the index of its first record, as try_emplace ignores repeats: records x,
  // y, x give x 0 and y 1, so x sorts ahead of y whichever version of x the fold kept.
  std::map<std::string, size_t> order;
  for (size_t i = 0; i < slice_records.size(); ++i) {
    order.try_emplace(slice_records[i].entity_uuid, i);
  }
  std::stable_sort(slices.begin(), slices.end(),
                   [&](const auto& a, const auto& b) { return order[a.uuid] < order[b.uuid]; });
  for (auto& s : slices) {
    if (s.book_uuid == book_uuid) out.reading_session_slices.push_back(std::move(s));
  }
  return out;
}

// ---- Engine operations ----

Status FileBackedV3Store::prefetch_targeted_book(std::string_view book_uuid) {
  // Runs the same read as the loads below and drops the records, so the caller learns only whether
  // it failed.
  BQ_TRY(targeted_book_records(*this, book_uuid));
  return {};
}

Result<std::vector<CloudBookCatalogEntry>> FileBackedV3Store::load_book_catalog_entries(
    const std::vector<std::string>& book_uuids) {
  // Reads a repeated uuid once. The first read that fails ends the whole load, even if other books
  // were already read.
  const std::set<std::string> distinct(book_uuids.begin(), book_uuids.end());
  // Has to stay in scope until the entries are built, because the spans in lists are made from the
  // records it holds.
  std::vector<BookRecords> held;
  for (const std::string& uuid : distinct)
    held.push_back(BQ_TRY(targeted_book_records(*this, uuid)));
  std::vector<RecordSpan> lists;
  for (const auto& list : held) lists.emplace_back(*list);
  return book_catalog_entries_of(lists, book_uuids);
}

Result<std::vector<CloudBookFileCatalogEntry>> FileBackedV3Store::load_book_file_entries(
    std::string_view book_uuid, std::optional<int64_t> limit) {
  const BookRecords records = BQ_TRY(targeted_book_records(*this, book_uuid));
  return book_file_entries_of(*records, book_uuid, limit);
}

Result<AccountScopeEntries> FileBackedV3Store::load_book_reading_state(
    std::string_view book_uuid, std::optional<int64_t> since) {
  const BookRecords records = BQ_TRY(targeted_book_records(*this, book_uuid));
  return book_reading_state_of(*records, book_uuid, since);
}

// The uuid goes only to the read; the materialize step is not given it, so limiting the result to
// this book rests on what the read returns. The note and ask-book loads below work the same way.
Result<StructuredScopeEntries> FileBackedV3Store::load_book_structured_records(
    std::string_view book_uuid, std::optional<int64_t> since) {
  const BookRecords records = BQ_TRY(targeted_book_records(*this, book_uuid));
  return materialize_structured_records(*records, since);
}

Result<NotesScopeEntries> FileBackedV3Store::load_book_note_records(std::string_view book_uuid,
                                                                    std::optional<int64_t> since) {
  const BookRecords records = BQ_TRY(targeted_book_records(*this, book_uuid));
  return materialize_note_records(*records, since);
}

Result<AskBookScopeEntries> FileBackedV3Store::load_book_ask_book_records(
    std::string_view book_uuid, std::optional<int64_t> since) {
  const BookRecords records = BQ_TRY(targeted_book_records(*this, book_uuid));
  return materialize_ask_book_records(*records, since);
}

}  // namespace bq::sync::engine
