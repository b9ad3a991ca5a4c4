/*
 * Works out which books an apply touched by comparing two snapshots of the library, keyed by uuid,
 * rather than by tracking each change. The rows are reduced to the compared fields in a baseline,
 * once before and once after the apply. The differences become a change batch that is merged into
 * the one already gathered while the apply ran.
 */
#include "core/services/library_organize/apply_notice.h"

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/shelf/folder_rows.h"
#include "core/db/rows/shelf/tag_rows.h"

namespace bq::library_organize {
namespace {

// A key in only one map differs; a key in neither does not.
template <class M>
bool entry_differs(const M& before, const M& after, const std::string& key) {
  auto a = before.find(key);
  auto b = after.find(key);
  if (a == before.end() || b == after.end()) return (a == before.end()) != (b == after.end());
  return !(a->second == b->second);
}

// Keys of either map whose entries differ.
template <class M>
std::set<std::string> differing_keys(const M& before, const M& after) {
  std::set<std::string> out;
  for (const auto& [key, _] : before) {
    if (entry_differs(before, after, key)) out.insert(key);
  }
  // The first pass finds changed and removed keys; this one adds the keys that exist only in
  // after. The set absorbs those found twice.
  for (const auto& [key, _] : after) {
    if (entry_differs(before, after, key)) out.insert(key);
  }
  return out;
}

// A batch counts as empty when it equals a new one in everything but its id, so the id is copied
// over before the JSON comparison.
bool batch_is_empty(const domain::CoreDomainChangeBatch& batch) {
  auto empty = domain::new_change_batch();
  empty.change_id = batch.change_id;
  return ::bq::json::equal(empty, batch);
}

}  // namespace

Result<LibraryApplyBaseline> read_library_apply_baseline(db::Connection& conn) {
  const auto books = BQ_TRY(db::list_all_books(conn));
  const auto folders = BQ_TRY(db::list_book_folders(conn));
  const auto memberships = BQ_TRY(db::list_book_folder_memberships(conn));
  const auto tags = BQ_TRY(db::list_book_tags_rows(conn));
  return library_apply_baseline_of(books, folders, memberships, tags);
}

LibraryApplyBaseline library_apply_baseline_of(
    const std::vector<db::LibraryBook>& books, const std::vector<db::BookFolder>& folders,
    const std::vector<db::BookFolderMembership>& memberships,
    const std::vector<db::BookTag>& tags) {
  LibraryApplyBaseline baseline;
  for (const auto& book : books) {
    // The initialiser is positional and several neighbours share a type, so its order must follow
    // the BaselineBook declaration; two swapped strings would still compile.
    baseline.books.insert_or_assign(
        book.uuid,
        BaselineBook{book.title, book.path, book.cover_source_type, book.source_type, book.author,
                     book.publisher, book.description, book.cover_path, book.cover_sha256,
                     book.cover_mime, static_cast<int64_t>(book.size)});
  }
  for (const auto& folder : folders) {
    baseline.folders.insert_or_assign(folder.uuid,
                                      BaselineFolder{folder.name, folder.color, folder.icon});
  }
  for (const auto& membership : memberships) {
    // A membership without a folder is left out, so it compares the same as having no membership
    // at all.
    if (membership.folder_uuid) {
      baseline.memberships.insert_or_assign(membership.book_uuid, *membership.folder_uuid);
    }
  }
  for (const auto& tag : tags) {
    baseline.tags.insert_or_assign(tag.uuid,
                                   BaselineTag{tag.book_uuid, tag.name, tag.normalized_name});
  }
  return baseline;
}

domain::CoreDomainChangeBatch library_books_change_batch(const std::set<std::string>& book_uuids) {
  auto batch = domain::new_change_batch();
  // The set supplies the uuids sorted and without duplicates.
  batch.library_book_uuids.assign(book_uuids.begin(), book_uuids.end());
  domain::normalize_change_batch(batch);
  return batch;
}

domain::CoreDomainChangeBatch library_apply_change_batch(domain::CoreDomainChangeBatch running,
                                                         const LibraryApplyBaseline& before,
                                                         const LibraryApplyBaseline& after) {
  std::set<std::string> books = differing_keys(before.books, after.books);
  const auto memberships = differing_keys(before.memberships, after.memberships);
  // Memberships are keyed by book uuid, so their differing keys are book uuids and can join the
  // set directly.
  books.insert(memberships.begin(), memberships.end());
  const auto tags = differing_keys(before.tags, after.tags);
  // Tags are keyed by their own uuid, so the book is looked up on both sides. A tag that went from
  // book b1 to b2 marks both; a deleted one is found only in before, a new one only in after.
  for (const auto& tag_uuid : tags) {
    if (auto it = before.tags.find(tag_uuid); it != before.tags.end()) {
      books.insert(it->second.book_uuid);
    }
    if (auto it = after.tags.find(tag_uuid); it != after.tags.end()) {
      books.insert(it->second.book_uuid);
    }
  }
  // A changed folder sets the structure flag but names no book by itself.
  const bool folders_changed = before.folders != after.folders;
  const bool structure_changed = folders_changed || !memberships.empty() || !tags.empty();
  auto comparison = library_books_change_batch(books);
  if (structure_changed) {
    comparison.library_structure_changed = true;
    // The batch was normalised before the flag was set, so it is normalised again.
    domain::normalize_change_batch(comparison);
  }
  domain::merge_change_batch(running, std::move(comparison));
  // An empty outcome is replaced by a new batch, so the id of running is not kept.
  if (batch_is_empty(running)) return domain::new_change_batch();
  return running;
}

}  // namespace bq::library_organize
