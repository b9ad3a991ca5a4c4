/*
 * Checks a list of proposed changes against the library snapshot and against one another, stopping
 * at the first problem. check_library_organize_preview first gathers facts about the whole list
 * into CheckState, then passes the changes one by one to check_change, so a clash with a later
 * change is found as well. Checks that carry earlier values compare them with the snapshot and
 * report kOrganizePreviewStale when they differ. Claims in the shared state stop two changes from
 * taking the same target. The snapshot itself is only read.
 */
#include "core/services/library_organize/preview_check.h"

#include <fmt/format.h>

#include <set>
#include <string>

#include "core/db/rows/shelf/tag_rows.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::library_organize {
namespace {

using K = LibraryOrganizeChangeKind;
using Keys = std::set<std::string, std::less<>>;

constexpr size_t kFolderNameChars = 120;
constexpr size_t kTagNameChars = 120;
constexpr size_t kAuthorNameChars = 300;

constexpr std::string_view kConflict = "duplicate or conflicting library organize change";

// Refers to the snapshot without owning it, so the snapshot must outlive the check. The sets other
// than `claimed` are filled before the first check_change and only read after that; `claimed`
// grows as the changes are checked.
struct CheckState {
  const LibraryOrganizeSnapshot& snapshot;
  Keys deleted_books;
  Keys deleted_folders;
  // Set by an author rename anywhere in the list; check_patch then refuses any author patch,
  // whichever author it concerns.
  bool renames_author = false;
  // Holds both the old and the new key of each tag rename.
  Keys renamed_tag_keys;
  // Name keys of the snapshot's folders with the list's renames and creations applied, so a move
  // can name a folder that does not exist yet.
  Keys folder_names;
  Keys claimed;

  // The key's prefix decides what clashes: "metadata:b1" twice is a conflict, but "metadata:b1"
  // and "folder-book:b1" may stand together, so one book can be both edited and moved.
  Status claim(std::string key) {
    if (!claimed.insert(std::move(key)).second) return fail(std::string(kConflict));
    return {};
  }
};

// Gives a pointer into the snapshot's list, or null when the uuid is not there; callers must test
// it.
const db::BookFolder* folder_with_uuid(const LibraryOrganizeSnapshot& snapshot,
                                       std::string_view uuid) {
  for (const auto& folder : snapshot.folders) {
    if (folder.uuid == uuid) return &folder;
  }
  return nullptr;
}

Result<std::string> tag_key(std::string_view name) {
  return BQ_TRY(db::normalize_tag_name(name)).normalized_name;
}

// Only the title must have a value. The other three fields may come without one, which skips their
// length check. Lengths are counted in characters on the untrimmed text.
Status check_patch(const CheckState& state, const MetadataPatch& patch) {
  if (patch.empty()) return fail("metadata patch cannot be empty");
  for (const auto& [field, value] : patch) {
    if (field == "title") {
      if (!value || is_blank(*value)) return fail("title cannot be empty");
      if (utf8_length(*value) > kMaxTitleChars) return fail("title is too long");
    } else if (field == "author" || field == "publisher" || field == "description") {
      const size_t limit = field == "description" ? 320 : 300;
      if (value && utf8_length(*value) > limit) return fail(fmt::format("{} is too long", field));
    } else {
      return fail(fmt::format("unknown metadata field: {}", field));
    }
  }
  // Stands after the loop, so an unknown field or a text that is too long is reported before this
  // clash.
  if (state.renames_author && patch.count("author")) {
    return fail("cannot combine global author rename with per-book author patches");
  }
  return {};
}

Status check_update(CheckState& state, const LibraryOrganizeUpdatePreview& change) {
  // The deleted uuids were collected from the whole list, so a deletion placed after this update
  // is caught too.
  if (state.deleted_books.count(change.book_uuid)) {
    return fail("cannot modify and delete the same book");
  }
  BQ_CHECK(state.claim(fmt::format("metadata:{}", change.book_uuid)));
  const auto* book = state.snapshot.find_book(change.book_uuid);
  if (!book) return fail(fmt::format("book not found: {}", change.book_uuid));
  // Updates built from bare apply updates carry no `before` to compare.
  if (!change.before.title.empty() && book_metadata_of(*book) != change.before) {
    return fail(
        Error(error_code::kOrganizePreviewStale,
              fmt::format("library organize preview is stale for book {}", change.book_uuid)));
  }
  return check_patch(state, change.metadata_patch);
}

Status check_rename_folder(CheckState& state, const LibraryOrganizeRenameFolderPreview& change) {
  if (state.deleted_folders.count(change.folder_uuid)) {
    return fail("cannot rename and delete the same folder");
  }
  // check_delete_folder claims the same "folder:" key. The test above comes first to give a
  // rename-and-delete pair its own message; a second rename of the folder fails here.
  BQ_CHECK(state.claim(fmt::format("folder:{}", change.folder_uuid)));
  BQ_CHECK(check_text_value(change.after_name, "folder name", kFolderNameChars));
  const auto* folder = folder_with_uuid(state.snapshot, change.folder_uuid);
  if (!folder) return fail(fmt::format("folder not found: {}", change.folder_uuid));
  if (folder->name != change.before_name) {
    return fail(
        Error(error_code::kOrganizePreviewStale,
              fmt::format("library organize preview is stale for folder {}", change.folder_uuid)));
  }
  return {};
}

Status check_move(CheckState& state, const LibraryOrganizeMoveBookPreview& change) {
  if (state.deleted_books.count(change.book_uuid)) {
    return fail("cannot modify and delete the same book");
  }
  BQ_CHECK(state.claim(fmt::format("folder-book:{}", change.book_uuid)));
  if (!state.snapshot.find_book(change.book_uuid)) {
    return fail(fmt::format("book not found: {}", change.book_uuid));
  }
  const auto current = folder_ref_of_book(state.snapshot, change.book_uuid);
  // Equal when both sides have no folder or both have the same uuid. Names are not compared, so a
  // folder with a new name does not make the move stale, but a book now in f2 instead of f1 does.
  const bool same_from =
      (!current && !change.from_folder) ||
      (current && change.from_folder && current->folder_uuid == change.from_folder->folder_uuid);
  if (!same_from) {
    return fail(Error(
        error_code::kOrganizePreviewStale,
        fmt::format("library organize preview is stale for book folder {}", change.book_uuid)));
  }
  if (!change.to_folder) return {};
  // An empty uuid means the target is known only by name, as with a folder created in this same
  // list. It is looked up in folder_names, which no longer holds a renamed folder's old name
  // unless another change takes it.
  if (change.to_folder->folder_uuid.empty()) {
    if (!state.folder_names.count(folder_name_key(change.to_folder->name))) {
      return fail(fmt::format("target folder is not available: {}", change.to_folder->name));
    }
    return {};
  }
  if (state.deleted_folders.count(change.to_folder->folder_uuid)) {
    return fail("move targets a folder scheduled for deletion");
  }
  BQ_CHECK(folder_ref_by_uuid(state.snapshot, change.to_folder->folder_uuid));
  return {};
}

Status check_book_tag_preview(CheckState& state, const LibraryOrganizeBookTagPreview& change,
                              bool adding) {
  if (state.deleted_books.count(change.book_uuid)) {
    return fail("cannot modify and delete the same book");
  }
  BQ_CHECK(check_text_value(change.tag, "tag name", kTagNameChars));
  const std::string key = BQ_TRY(tag_key(change.tag));
  // Both ends of a rename are blocked: with "a" renamed to "b", neither "a" nor "b" may be added
  // to or removed from a book in the same list.
  if (state.renamed_tag_keys.count(key)) {
    return fail("cannot modify and rename the same tag in one apply request");
  }
  // The key leaves out whether the tag is added or removed, so adding and removing one tag on the
  // same book is a conflict.
  BQ_CHECK(state.claim(fmt::format("book-tag:{}:{}", change.book_uuid, key)));
  const auto* book = state.snapshot.find_book(change.book_uuid);
  if (!book) return fail(fmt::format("book not found: {}", change.book_uuid));
  // The one comparison serves both directions: adding is stale if the book already has the tag,
  // and removing is stale if it does not.
  if (book->title != change.title ||
      book_has_tag(state.snapshot, change.book_uuid, key) == adding) {
    return fail(
        Error(error_code::kOrganizePreviewStale,
              fmt::format("library organize preview is stale for book tag {}", change.book_uuid)));
  }
  return {};
}

Status check_rename_tag(CheckState& state, const LibraryOrganizeRenameBookTagPreview& change) {
  BQ_CHECK(check_text_value(change.before_name, "tag name", kTagNameChars));
  BQ_CHECK(check_text_value(change.after_name, "tag name", kTagNameChars));
  const std::string before = BQ_TRY(tag_key(change.before_name));
  const std::string after = BQ_TRY(tag_key(change.after_name));
  // Old and new names are claimed under different prefixes, so a rename that changes only letter
  // case does not clash with itself. Two renames from one tag, or two to one tag, do clash.
  BQ_CHECK(state.claim(fmt::format("rename-tag:{}", before)));
  BQ_CHECK(state.claim(fmt::format("rename-tag-target:{}", after)));
  // Counts the tag rows with the old key; a preview made for 5 rows is stale once there are 6.
  uint64_t count = 0;
  for (const auto& row : state.snapshot.tags) {
    if (row.normalized_name == before) ++count;
  }
  if (count != change.book_count) {
    return fail(
        Error(error_code::kOrganizePreviewStale,
              fmt::format("library organize preview is stale for tag {}", change.before_name)));
  }
  return {};
}

Status check_rename_author(CheckState& state, const LibraryOrganizeRenameAuthorPreview& change) {
  BQ_CHECK(check_text_value(change.before_name, "author name", kAuthorNameChars));
  BQ_CHECK(check_text_value(change.after_name, "author name", kAuthorNameChars));
  const std::string before = folder_name_key(change.before_name);
  const std::string after = folder_name_key(change.after_name);
  // Unlike tags, both author names share one prefix, so "A" to "B" together with "B" to "C" is
  // refused.
  BQ_CHECK(state.claim(fmt::format("author-rename-name:{}", before)));
  // A change of case only, "ann lee" to "Ann Lee", has equal keys; claiming twice would make the
  // rename conflict with itself.
  if (after != before) BQ_CHECK(state.claim(fmt::format("author-rename-name:{}", after)));
  const auto found = BQ_TRY(resolve_author_name(state.snapshot, change.before_name));
  // resolve_author_name can also match by key, so the exact name is compared again: "bo ng" would
  // resolve to "Bo Ng" and is refused here as stale.
  if (found.name != change.before_name || found.book_count != change.book_count) {
    return fail(
        Error(error_code::kOrganizePreviewStale,
              fmt::format("library organize preview is stale for author {}", change.before_name)));
  }
  return {};
}

Status check_delete_book(CheckState& state, const LibraryOrganizeDeleteBookPreview& change) {
  // Catches only a second deletion of the book; edits, moves and tag changes on a deleted book are
  // refused in their own checks through deleted_books.
  BQ_CHECK(state.claim(fmt::format("delete-book:{}", change.book_uuid)));
  const auto* book = state.snapshot.find_book(change.book_uuid);
  if (!book) return fail(fmt::format("book not found: {}", change.book_uuid));
  if (book->title != change.title) {
    return fail(Error(
        error_code::kOrganizePreviewStale,
        fmt::format("library organize preview is stale for deleted book {}", change.book_uuid)));
  }
  return {};
}

Status check_delete_folder(CheckState& state, const LibraryOrganizeDeleteFolderPreview& change) {
  BQ_CHECK(state.claim(fmt::format("folder:{}", change.folder_uuid)));
  const auto* folder = folder_with_uuid(state.snapshot, change.folder_uuid);
  if (!folder) return fail(fmt::format("folder not found: {}", change.folder_uuid));
  // Counted from membership rows, as folder_summaries does. A row added or removed since the
  // preview changes the number and makes the deletion stale.
  uint64_t count = 0;
  for (const auto& membership : state.snapshot.memberships) {
    if (membership.folder_uuid && *membership.folder_uuid == folder->uuid) ++count;
  }
  if (folder->name != change.name || count != change.book_count) {
    return fail(Error(error_code::kOrganizePreviewStale,
                      fmt::format("library organize preview is stale for deleted folder {}",
                                  change.folder_uuid)));
  }
  return {};
}

Status check_change(CheckState& state, const LibraryOrganizeChangePreview& change) {
  switch (change.kind) {
    case K::UpdateBookMetadata:
      return check_update(state, change.as<LibraryOrganizeUpdatePreview>());
    case K::CreateFolder: {
      const auto& name = change.as<LibraryOrganizeCreateFolderPreview>().name;
      BQ_CHECK(check_text_value(name, "folder name", kFolderNameChars));
      return state.claim(fmt::format("folder-name:{}", folder_name_key(name)));
    }
    case K::RenameFolder:
      return check_rename_folder(state, change.as<LibraryOrganizeRenameFolderPreview>());
    case K::MoveBookToFolder:
      return check_move(state, change.as<LibraryOrganizeMoveBookPreview>());
    case K::AddBookTag:
      return check_book_tag_preview(state, change.as<LibraryOrganizeBookTagPreview>(), true);
    case K::RemoveBookTag:
      return check_book_tag_preview(state, change.as<LibraryOrganizeBookTagPreview>(), false);
    case K::RenameBookTag:
      return check_rename_tag(state, change.as<LibraryOrganizeRenameBookTagPreview>());
    case K::RenameAuthor:
      return check_rename_author(state, change.as<LibraryOrganizeRenameAuthorPreview>());
    case K::DeleteBook:
      return check_delete_book(state, change.as<LibraryOrganizeDeleteBookPreview>());
    case K::DeleteFolder:
      return check_delete_folder(state, change.as<LibraryOrganizeDeleteFolderPreview>());
  }
  // Reached only by a kind with no case above, since each case returns.
  return {};
}

}  // namespace

Status check_library_organize_preview(const LibraryOrganizeSnapshot& snapshot,
                                      const std::vector<LibraryOrganizeChangePreview>& changes) {
  // The values follow the order in which CheckState declares its members; moving a member there
  // means changing this line as well.
  CheckState state{snapshot, {}, {}, false, {}, {}, {}};
  for (const auto& change : changes) {
    if (change.kind == K::DeleteBook) {
      state.deleted_books.insert(change.as<LibraryOrganizeDeleteBookPreview>().book_uuid);
    } else if (change.kind == K::DeleteFolder) {
      state.deleted_folders.insert(change.as<LibraryOrganizeDeleteFolderPreview>().folder_uuid);
    } else if (change.kind == K::RenameAuthor) {
      state.renames_author = true;
    }
  }
  // A name that cannot be normalised ends the whole check here, before the single changes are
  // looked at.
  for (const auto& change : changes) {
    if (change.kind != K::RenameBookTag) continue;
    const auto& rename = change.as<LibraryOrganizeRenameBookTagPreview>();
    state.renamed_tag_keys.insert(BQ_TRY(tag_key(rename.before_name)));
    state.renamed_tag_keys.insert(BQ_TRY(tag_key(rename.after_name)));
  }
  for (const auto& folder : snapshot.folders)
    state.folder_names.insert(folder_name_key(folder.name));
  // Old names are all taken out before any new one goes in, which lets two folders swap names: {a,
  // b} is emptied, then receives b and a. It also lets "Travel" become "travel".
  for (const auto& change : changes) {
    if (change.kind != K::RenameFolder) continue;
    state.folder_names.erase(
        folder_name_key(change.as<LibraryOrganizeRenameFolderPreview>().before_name));
  }
  for (const auto& change : changes) {
    const std::string* name = nullptr;
    if (change.kind == K::CreateFolder) {
      name = &change.as<LibraryOrganizeCreateFolderPreview>().name;
    } else if (change.kind == K::RenameFolder) {
      name = &change.as<LibraryOrganizeRenameFolderPreview>().after_name;
    } else {
      continue;
    }
    BQ_CHECK(check_text_value(*name, "folder name", kFolderNameChars));
    // insert reports a key that is already present, so creating "TRAVEL" beside an existing
    // "Travel" fails, as do two new folders with one key.
    if (!state.folder_names.insert(folder_name_key(*name)).second) {
      return fail(Error(error_code::kFolderNameTaken,
                        fmt::format("folder name already exists: {}", *name)));
    }
  }
  // Must come last, because the checks read the sets filled above. With several faulty changes,
  // the first in list order gives the error.
  for (const auto& change : changes) BQ_CHECK(check_change(state, change));
  return {};
}

}  // namespace bq::library_organize
