// The merge of a model's successive proposals into one consistent candidate:
// accepted changes are retained, failing ones wait under a repair id for the
// model to correct, and changes that alter nothing are counted and dropped.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/library_organize/change_preview.h"
#include "core/services/library_organize/library_snapshot.h"

namespace bq::library_organize {

// Bounds a submission, the retained and new changes together, and the
// accepted and pending changes together.
inline constexpr size_t kLibraryOrganizePreviewLimit = 200;

// What a successful merge yields for the run's preview reply; the run adds
// its progress events and read counts.
struct LibraryOrganizeCandidatePreview {
  std::string prompt;
  std::vector<LibraryOrganizeChangePreview> changes;
  std::vector<LibraryOrganizeUpdatePreview> updates;
  uint64_t skipped_count = 0;
  uint64_t total_book_count = 0;
};

// One per run, changed only by the merge.
struct LibraryOrganizeProposalState {
  std::vector<nlohmann::json> retained_changes;
  std::optional<LibraryOrganizeCandidatePreview> candidate;
  std::set<std::string> unchanged_texts;
  std::map<uint64_t, nlohmann::json> pending_repairs;
  uint64_t last_repair_id = 0;
};

// The tool result for the model ({"accepted", "retained_count", ...}), or an
// error message; after an error the state is exactly as before.
Result<nlohmann::json> merge_library_organize_proposal(LibraryOrganizeProposalState& state,
                                                       std::string_view prompt,
                                                       const LibraryOrganizeSnapshot& snapshot,
                                                       const nlohmann::json& arguments);

// Stable: the positions whose result is a create_folder preview first.
void order_create_folders_first(
    std::vector<size_t>& positions,
    const std::vector<std::optional<LibraryOrganizeChangePreview>>& results);

}  // namespace bq::library_organize
