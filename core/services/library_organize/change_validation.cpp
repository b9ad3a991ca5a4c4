/*
 * Checks one loosely formed JSON change against a snapshot of the library and turns it into a
 * typed preview, an unchanged result or an error message. The sets of deleted uuids have to be
 * gathered from the whole list of changes first, so that a deletion counts wherever it stands in
 * the list. validate_library_organize_change then reads the kind and hands the change to the
 * validator for it. The validators share one set of conflict keys, which accept fills and later
 * changes are tested against. One such set must therefore serve the whole list, and of two
 * clashing changes the earlier one wins.
 */
#include "core/services/library_organize/change_validation.h"

#include <fmt/format.h>

#include "core/db/rows/shelf/tag_rows.h"
#include "core/services/library_organize/preview_check.h"
#include "core/utils/text.h"

namespace bq::library_organize {
namespace {

using nlohmann::json;
using K = LibraryOrganizeChangeKind;
using Validation = LibraryOrganizeValidation;

// The three name limits are passed to required_text_field; the three below are compared with
// utf8_length, so they count characters and not bytes. The limit itself is allowed: a description
// of 320 characters passes and one of 321 is refused.
constexpr size_t kFolderNameChars = 120;
constexpr size_t kTagNameChars = 120;
constexpr size_t kAuthorNameChars = 300;
constexpr size_t kAuthorChars = 300;
constexpr size_t kPublisherChars = 300;
constexpr size_t kDescriptionChars = 320;

// Claims no conflict key, so a refused change does not block a later, correct one for the same
// target.
Validation error(std::string message) {
  return {Validation::Outcome::Error, std::nullopt, std::move(message)};
}
// Used when the library already is as the change asks. It carries neither preview nor message and,
// like an error, leaves the conflict key free.
Validation unchanged() { return {Validation::Outcome::Unchanged, std::nullopt, {}}; }

// Accepts the change and claims its conflict key.
Validation accept(LibraryOrganizeChangePreview preview, KeySet& change_keys, std::string key) {
  // The only place where a key is claimed. Each validator must have tested the same key before it
  // gets here, since insert would pass over a duplicate silently.
  change_keys.insert(std::move(key));
  return {Validation::Outcome::Preview, std::move(preview), {}};
}

// Reads a required uuid with outer whitespace removed: " b1 " gives "b1". An absent entry, a value
// that is not a string and a blank string all give the same "missing ..." message. The result is a
// copy, so it does not depend on the JSON value.
Result<std::string> uuid_entry(const json& change, std::string_view key) {
  auto it = change.find(key);
  if (it == change.end() || !it->is_string()) return fail(fmt::format("missing {}", key));
  const std::string_view text = trim_unicode_whitespace(it->get_ref<const std::string&>());
  if (text.empty()) return fail(fmt::format("missing {}", key));
  return std::string(text);
}

// The pointer refers into snapshot.folders and is valid only while the snapshot stays alive and
// unmodified; null means that no folder has this uuid.
const db::BookFolder* folder_with_uuid(const LibraryOrganizeSnapshot& snapshot,
                                       std::string_view uuid) {
  for (const auto& folder : snapshot.folders) {
    if (folder.uuid == uuid) return &folder;
  }
  return nullptr;
}

bool contains(const KeySet& set, std::string_view key) { return set.find(key) != set.end(); }

// The field limits of a metadata patch; the title follows the metadata tool.
size_t metadata_limit(std::string_view field) {
  if (field == "author") return kAuthorChars;
  if (field == "publisher") return kPublisherChars;
  // Reached for the description alone: the caller checks the title itself and refuses unknown
  // fields before asking for a limit. A new patch field needs its own line here, or it gets the
  // description's limit.
  return kDescriptionChars;
}

// Works in three passes: it cleans the given patch, applies it to a copy of the current metadata,
// and compares the two copies to find what really changes.
Validation validate_update(const json& change, const LibraryOrganizeSnapshot& snapshot,
                           const KeySet& deleted_books, KeySet& keys) {
  auto uuid = uuid_entry(change, "book_uuid");
  if (!uuid) return error(uuid.error().message);
  // Tested against the set for the whole list, so the update is refused even if the deletion comes
  // later.
  if (contains(deleted_books, *uuid)) return error("cannot modify and delete the same book");
  // The prefix separates this from the book's folder and tag keys, so one book may have a metadata
  // update, a move and tag changes side by side, but not two metadata updates.
  std::string key = fmt::format("book-metadata:{}", *uuid);
  if (contains(keys, key)) return error("duplicate book change");
  const auto* book = snapshot.find_book(*uuid);
  if (!book) return error("unknown book_uuid");
  auto patch_it = change.find("metadata_patch");
  if (patch_it == change.end() || !patch_it->is_object()) return error("missing metadata_patch");
  const auto before = book_metadata_of(*book);

  // nlohmann objects iterate in ascending byte order of their keys.
  MetadataPatch patch;
  for (const auto& [field, value] : patch_it->items()) {
    // The title is the one field that cannot be cleared: null and blank text are both errors.
    if (field == "title") {
      if (!value.is_string()) return error("title must be a non-empty string");
      const std::string_view title = trim_unicode_whitespace(value.get_ref<const std::string&>());
      if (title.empty()) return error("title must be a non-empty string");
      if (utf8_length(title) > kMaxTitleChars) return error(fmt::format("{} is too long", field));
      patch[field] = std::string(title);
    } else if (field == "author" || field == "publisher" || field == "description") {
      // Null is kept as an entry without a value, which clears the field. That differs from
      // leaving the field out, which keeps the current value.
      if (value.is_null()) {
        patch[field] = std::nullopt;
        continue;
      }
      if (!value.is_string()) return error(fmt::format("{} must be a string or null", field));
      const std::string_view text = trim_unicode_whitespace(value.get_ref<const std::string&>());
      if (utf8_length(text) > metadata_limit(field)) {
        return error(fmt::format("{} is too long", field));
      }
      // Blank text counts as clearing too: "  " is trimmed to nothing and stored like null.
      patch[field] = text.empty() ? std::nullopt : std::optional<std::string>(text);
    } else {
      // A single unknown field refuses the whole change, so no part of the patch is taken.
      return error(fmt::format("unknown metadata field: {}", field));
    }
  }
  if (patch.empty()) return unchanged();

  auto after = before;
  for (const auto& [field, value] : patch) {
    if (field == "title") {
      // The dereference holds because the title is stored in the patch only with a non-empty
      // value. The other fields are copied as optionals, so an empty one clears.
      after.title = *value;
    } else if (field == "author") {
      after.author = value;
    } else if (field == "publisher") {
      after.publisher = value;
    } else {
      after.description = value;
    }
  }
  // Compares results and not patch keys: with the title "Old", a patch of title "Old" and author
  // "A" lists "author" only, provided the author was different. The patch in the preview still
  // holds both entries.
  std::vector<std::string> changed;
  if (before.title != after.title) changed.emplace_back("title");
  if (before.author != after.author) changed.emplace_back("author");
  if (before.publisher != after.publisher) changed.emplace_back("publisher");
  if (before.description != after.description) changed.emplace_back("description");
  if (changed.empty()) return unchanged();
  return accept(make_change(LibraryOrganizeUpdatePreview{*uuid, before, std::move(after),
                                                         std::move(patch), std::move(changed)}),
                keys, std::move(key));
}

// The key is built from folder_name_key, so two creations whose names give the same key clash even
// if they are spelled differently.
Validation validate_create_folder(const json& change, const LibraryOrganizeSnapshot& snapshot,
                                  KeySet& keys) {
  auto name = required_text_field(change, "folder_name", kFolderNameChars);
  if (!name) return error(name.error().message);
  std::string key = fmt::format("folder-name:{}", folder_name_key(*name));
  if (contains(keys, key)) return error("duplicate folder create");
  // Asking for a folder that already exists is no error. As nothing is claimed here, repeating the
  // request gives the same unchanged result.
  if (find_folder_uuid_by_name(snapshot, *name)) return unchanged();
  return accept(make_change(LibraryOrganizeCreateFolderPreview{std::string(*name)}), keys,
                std::move(key));
}

Validation validate_rename_folder(const json& change, const LibraryOrganizeSnapshot& snapshot,
                                  const KeySet& deleted_folders, KeySet& keys) {
  auto uuid = uuid_entry(change, "folder_uuid");
  if (!uuid) return error(uuid.error().message);
  if (contains(deleted_folders, *uuid)) return error("cannot rename and delete the same folder");
  // Folder deletion uses the same "folder:" key, so a folder takes part in at most one accepted
  // rename or deletion.
  std::string key = fmt::format("folder:{}", *uuid);
  if (contains(keys, key)) return error("duplicate folder change");
  const auto* folder = folder_with_uuid(snapshot, *uuid);
  if (!folder) return error("unknown folder_uuid");
  auto new_name = required_text_field(change, "new_name", kFolderNameChars);
  if (!new_name) return error(new_name.error().message);
  // An exact comparison, so a new spelling of the same name still counts as a rename.
  if (folder->name == *new_name) return unchanged();
  const std::string new_key = folder_name_key(*new_name);
  for (const auto& other : snapshot.folders) {
    // The folder itself is skipped; otherwise a rename that keeps the same name key, such as a
    // mere respelling, would clash with its own current name.
    if (other.uuid != folder->uuid && folder_name_key(other.name) == new_key) {
      return error("folder name already exists");
    }
  }
  return accept(
      make_change(LibraryOrganizeRenameFolderPreview{*uuid, folder->name, std::string(*new_name)}),
      keys, std::move(key));
}

// The target of a move from one of its three entries; none leaves the book
// in no folder.
Result<std::optional<LibraryOrganizeFolderRef>> move_target(const json& change,
                                                            const LibraryOrganizeSnapshot& snapshot,
                                                            const KeySet& planned_folder_keys) {
  // The order is the precedence: the first entry that is present and not null decides, and the
  // later ones are not looked at. With to_folder_uuid null and to_folder_name "F", the target is
  // looked up by the name "F".
  for (const char* entry : {"to_folder_uuid", "to_folder_name", "folder_name"}) {
    auto it = change.find(entry);
    if (it == change.end() || it->is_null()) continue;
    // Blank text is refused and not read as "no folder"; only null or absence can mean that.
    if (!it->is_string() || is_blank(it->get_ref<const std::string&>())) {
      return fail(fmt::format("{} must be a non-empty string or null", entry));
    }
    const std::string_view text = trim_unicode_whitespace(it->get_ref<const std::string&>());
    if (std::string_view(entry) == "to_folder_uuid") {
      return std::optional<LibraryOrganizeFolderRef>(BQ_TRY(folder_ref_by_uuid(snapshot, text)));
    }
    if (auto uuid = find_folder_uuid_by_name(snapshot, text)) {
      return std::optional<LibraryOrganizeFolderRef>(BQ_TRY(folder_ref_by_uuid(snapshot, *uuid)));
    }
    // Existing folders are tried first, so a planned one is used only when the name is not found.
    // It has no uuid yet, hence the empty one in the reference. The planned keys are bare
    // folder_name_key values, without the "folder-name:" prefix of the conflict keys.
    if (contains(planned_folder_keys, folder_name_key(text))) {
      return std::optional<LibraryOrganizeFolderRef>(
          LibraryOrganizeFolderRef{std::string(), std::string(text)});
    }
    return fail(fmt::format("unknown {}: {}", entry, text));
  }
  // Success with no value: all three entries were absent or null, and the book is to leave its
  // folder.
  return std::optional<LibraryOrganizeFolderRef>();
}

Validation validate_move(const json& change, const LibraryOrganizeSnapshot& snapshot,
                         const KeySet& planned_folder_keys, const KeySet& deleted_folders,
                         const KeySet& deleted_books, KeySet& keys) {
  auto uuid = uuid_entry(change, "book_uuid");
  if (!uuid) return error(uuid.error().message);
  if (contains(deleted_books, *uuid)) return error("cannot modify and delete the same book");
  // One key per book, whatever the target, so a second move of the same book is refused even to
  // another folder.
  std::string key = fmt::format("book-folder:{}", *uuid);
  if (contains(keys, key)) return error("duplicate book change");
  const auto* book = snapshot.find_book(*uuid);
  if (!book) return error("unknown book_uuid");
  auto from = folder_ref_of_book(snapshot, *uuid);
  auto target = move_target(change, snapshot, planned_folder_keys);
  if (!target) return error(target.error().message);
  // Neither a target nor a current folder, so there is nothing to move.
  if (!*target && !from) return unchanged();
  if (*target && from && (*target)->folder_uuid == from->folder_uuid) return unchanged();
  // A planned folder has an empty uuid and cannot be among the deleted ones, so the test is
  // skipped for it.
  if (*target && !(*target)->folder_uuid.empty() &&
      contains(deleted_folders, (*target)->folder_uuid)) {
    return error("move targets a folder scheduled for deletion");
  }
  return accept(make_change(LibraryOrganizeMoveBookPreview{*uuid, book->title, std::move(from),
                                                           std::move(*target)}),
                keys, std::move(key));
}

Validation validate_rename_tag(const json& change, const LibraryOrganizeSnapshot& snapshot,
                               KeySet& keys) {
  auto old_name = required_text_field(change, "old_name", kTagNameChars);
  if (!old_name) return error(old_name.error().message);
  auto new_name = required_text_field(change, "new_name", kTagNameChars);
  if (!new_name) return error(new_name.error().message);
  auto old_tag = db::normalize_tag_name(*old_name);
  if (!old_tag) return error(old_tag.error().message);
  // Tags are matched by normalized name over all rows of the snapshot. The first match supplies
  // the name shown as the old one, and each match adds one to the count: three matching rows give
  // a book_count of 3.
  const db::BookTag* first = nullptr;
  uint64_t count = 0;
  for (const auto& row : snapshot.tags) {
    if (row.normalized_name != old_tag->normalized_name) continue;
    if (!first) first = &row;
    ++count;
  }
  if (!first) return error(fmt::format("unknown tag: {}", *old_name));
  auto new_tag = db::normalize_tag_name(*new_name);
  if (!new_tag) return error(new_tag.error().message);
  // Compares the displayed names and not the normalized ones, so a rename that only alters the
  // spelling is still accepted.
  if (first->name == new_tag->name) return unchanged();
  std::string key = fmt::format("tag-rename:{}", old_tag->normalized_name);
  if (contains(keys, key)) return error("duplicate tag rename");
  return accept(make_change(LibraryOrganizeRenameBookTagPreview{first->name, new_tag->name, count}),
                keys, std::move(key));
}

Validation validate_rename_author(const json& change, const LibraryOrganizeSnapshot& snapshot,
                                  KeySet& keys) {
  auto old_name = required_text_field(change, "old_name", kAuthorNameChars);
  if (!old_name) return error(old_name.error().message);
  auto new_name = required_text_field(change, "new_name", kAuthorNameChars);
  if (!new_name) return error(new_name.error().message);
  auto found = resolve_author_name(snapshot, *old_name);
  if (!found) return error(found.error().message);
  if (found->name == *new_name) return unchanged();
  // Built from the resolved name and not from the text in the change, so two old names that
  // resolve to the same author give the same key.
  std::string key = fmt::format("author-rename:{}", folder_name_key(found->name));
  if (contains(keys, key)) return error("duplicate author rename");
  return accept(make_change(LibraryOrganizeRenameAuthorPreview{found->name, std::string(*new_name),
                                                               found->book_count}),
                keys, std::move(key));
}

// Needs no look at the deleted books: the other book validators refuse their change when the book
// is in that set, and this key catches a second deletion.
Validation validate_delete_book(const json& change, const LibraryOrganizeSnapshot& snapshot,
                                KeySet& keys) {
  auto uuid = uuid_entry(change, "book_uuid");
  if (!uuid) return error(uuid.error().message);
  std::string key = fmt::format("book-delete:{}", *uuid);
  if (contains(keys, key)) return error("duplicate book change");
  const auto* book = snapshot.find_book(*uuid);
  if (!book) return error("unknown book_uuid");
  return accept(make_change(LibraryOrganizeDeleteBookPreview{*uuid, book->title, book->author,
                                                             folder_ref_of_book(snapshot, *uuid)}),
                keys, std::move(key));
}

Validation validate_delete_folder(const json& change, const LibraryOrganizeSnapshot& snapshot,
                                  KeySet& keys) {
  auto uuid = uuid_entry(change, "folder_uuid");
  if (!uuid) return error(uuid.error().message);
  std::string key = fmt::format("folder:{}", *uuid);
  if (contains(keys, key)) return error("duplicate folder change");
  const auto* folder = folder_with_uuid(snapshot, *uuid);
  if (!folder) return error("unknown folder_uuid");
  // Counts the books that would lose their folder. Memberships without a folder are passed over.
  uint64_t count = 0;
  for (const auto& membership : snapshot.memberships) {
    if (membership.folder_uuid && *membership.folder_uuid == folder->uuid) ++count;
  }
  return accept(make_change(LibraryOrganizeDeleteFolderPreview{*uuid, folder->name, count}), keys,
                std::move(key));
}

// A lenient first scan: entries it cannot use are skipped without a message, because validation
// reports them later. The uuids are trimmed as in uuid_entry, so that both sides compare equal.
KeySet deleted_uuids(const std::vector<json>& changes, std::string_view kind,
                     std::string_view key) {
  KeySet out;
  for (const auto& change : changes) {
    auto found = loose_change_kind(change);
    if (!found || *found != kind) continue;
    auto it = change.find(key);
    if (it == change.end() || !it->is_string()) continue;
    const std::string_view text = trim_unicode_whitespace(it->get_ref<const std::string&>());
    if (!text.empty()) out.insert(std::string(text));
  }
  return out;
}

}  // namespace

// A "kind" that is not a string is passed over like an absent one:
// {"kind":3,"change_kind":"delete_book"} gives "delete_book". The text is returned as it stands,
// neither trimmed nor checked against the known kinds.
std::optional<std::string> loose_change_kind(const nlohmann::json& change) {
  // This also protects the validators: a change that is not an object has no kind and is refused
  // before any of them looks up a field.
  if (!change.is_object()) return std::nullopt;
  auto kind = change.find("kind");
  if (kind != change.end() && kind->is_string()) return kind->get<std::string>();
  auto alt = change.find("change_kind");
  if (alt != change.end() && alt->is_string()) return alt->get<std::string>();
  return std::nullopt;
}

Validation validate_book_tag_change(const json& change, const LibraryOrganizeSnapshot& snapshot,
                                    const KeySet& deleted_books, KeySet& keys, bool adding) {
  auto uuid = uuid_entry(change, "book_uuid");
  if (!uuid) return error(uuid.error().message);
  if (contains(deleted_books, *uuid)) return error("cannot modify and delete the same book");
  const auto* book = snapshot.find_book(*uuid);
  if (!book) return error("unknown book_uuid");
  auto raw = required_text_field(change, "tag", kTagNameChars);
  if (!raw) return error(raw.error().message);
  auto tag = db::normalize_tag_name(*raw);
  if (!tag) return error(tag.error().message);
  // The direction is not part of the key, so adding and removing the same tag on one book clash
  // just as two additions do. Different tags on one book do not.
  std::string key = fmt::format("book-tag:{}:{}", *uuid, tag->normalized_name);
  if (contains(keys, key)) return error("duplicate or conflicting book tag change");
  std::string name;
  if (adding) {
    // An addition takes its name from the change, as normalize_tag_name returns it.
    if (book_has_tag(snapshot, *uuid, tag->normalized_name)) return unchanged();
    name = tag->name;
  } else {
    // A removal takes the name stored on the book's own tag row, which may be spelled differently
    // from the one in the change. If no row matches, the name stays empty and there is nothing to
    // remove.
    for (const auto* row : snapshot.tags_of(*uuid)) {
      if (row->normalized_name == tag->normalized_name) {
        name = row->name;
        break;
      }
    }
    if (name.empty()) return unchanged();
  }
  return accept(
      make_change(LibraryOrganizeBookTagPreview{*uuid, book->title, std::move(name)}, adding), keys,
      std::move(key));
}

LibraryOrganizeValidation validate_library_organize_change(const nlohmann::json& change,
                                                           const LibraryOrganizeSnapshot& snapshot,
                                                           const KeySet& planned_folder_keys,
                                                           const KeySet& deleted_folder_uuids,
                                                           const KeySet& deleted_book_uuids,
                                                           KeySet& change_keys) {
  auto raw_kind = loose_change_kind(change);
  if (!raw_kind) return error("missing change kind");
  // A view into raw_kind, which has to stay alive until the kind is resolved and the message is
  // built.
  const std::string_view kind_text = trim_unicode_whitespace(*raw_kind);
  if (kind_text.empty()) return error("missing change kind");
  auto kind = change_kind_from_name(kind_text);
  if (!kind) return error(fmt::format("unknown library organize change kind: {}", kind_text));
  // No default case, so a compiler that warns about unhandled enum values can point here when a
  // kind is added.
  switch (*kind) {
    case K::UpdateBookMetadata:
      return validate_update(change, snapshot, deleted_book_uuids, change_keys);
    case K::CreateFolder:
      return validate_create_folder(change, snapshot, change_keys);
    case K::RenameFolder:
      return validate_rename_folder(change, snapshot, deleted_folder_uuids, change_keys);
    case K::MoveBookToFolder:
      return validate_move(change, snapshot, planned_folder_keys, deleted_folder_uuids,
                           deleted_book_uuids, change_keys);
    case K::AddBookTag:
      return validate_book_tag_change(change, snapshot, deleted_book_uuids, change_keys, true);
    case K::RemoveBookTag:
      return validate_book_tag_change(change, snapshot, deleted_book_uuids, change_keys, false);
    case K::RenameBookTag:
      return validate_rename_tag(change, snapshot, change_keys);
    case K::RenameAuthor:
      return validate_rename_author(change, snapshot, change_keys);
    case K::DeleteBook:
      return validate_delete_book(change, snapshot, change_keys);
    case K::DeleteFolder:
      return validate_delete_folder(change, snapshot, change_keys);
  }
  // Each case returns, so this is reached only by a value outside the enumeration; it also gives
  // the function a result on every path.
  return error("missing change kind");
}

// Call it with the complete list before the first change is validated; a set built from part of
// the list would let a change to a book pass that a later entry deletes.
KeySet deleted_book_uuids(const std::vector<nlohmann::json>& changes) {
  return deleted_uuids(changes, "delete_book", "book_uuid");
}

// Used both to refuse renames of these folders and to refuse moves into them.
KeySet deleted_folder_uuids(const std::vector<nlohmann::json>& changes) {
  return deleted_uuids(changes, "delete_folder", "folder_uuid");
}

}  // namespace bq::library_organize
