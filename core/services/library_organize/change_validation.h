// Validation of one change that a model proposed: the loose JSON object
// becomes a change preview, is found to change nothing, or fails with a
// message for the model. Conflicts with the other changes of the same
// proposal are found through a set of conflict keys.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/services/library_organize/change_preview.h"
#include "core/services/library_organize/library_snapshot.h"

namespace bq::library_organize {

using KeySet = std::set<std::string, std::less<>>;

struct LibraryOrganizeValidation {
  enum class Outcome { Preview, Unchanged, Error };
  Outcome outcome = Outcome::Error;
  std::optional<LibraryOrganizeChangePreview> preview;
  std::string error;

  bool is_preview() const { return outcome == Outcome::Preview; }
  bool is_unchanged() const { return outcome == Outcome::Unchanged; }
  bool is_error() const { return outcome == Outcome::Error; }
};

// `change` without its repair id. `change_keys` gains the change's conflict
// key only when the result is a preview, so a change that is not accepted
// never blocks a later one.
LibraryOrganizeValidation validate_library_organize_change(const nlohmann::json& change,
                                                           const LibraryOrganizeSnapshot& snapshot,
                                                           const KeySet& planned_folder_keys,
                                                           const KeySet& deleted_folder_uuids,
                                                           const KeySet& deleted_book_uuids,
                                                           KeySet& change_keys);

// The part of validation for add_book_tag (`adding`) and remove_book_tag.
LibraryOrganizeValidation validate_book_tag_change(const nlohmann::json& change,
                                                   const LibraryOrganizeSnapshot& snapshot,
                                                   const KeySet& deleted_book_uuids,
                                                   KeySet& change_keys, bool adding);

// The book uuids of the delete_book changes (trimmed, non-blank), and the
// folder uuids of the delete_folder changes.
KeySet deleted_book_uuids(const std::vector<nlohmann::json>& changes);
KeySet deleted_folder_uuids(const std::vector<nlohmann::json>& changes);

// The kind text of a loose change: "kind" when it is a string, else
// "change_kind" when that is; untrimmed. None otherwise.
std::optional<std::string> loose_change_kind(const nlohmann::json& change);

}  // namespace bq::library_organize
