// The records an organisation run is made of and gives back: the progress
// event with its sink, the run state that counts what the run has used
// against its budgets, the budget-exhausted answer, the prepared run and the
// preview reply.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db/rows/books/library_book.h"
#include "core/db/rows/shelf/folder_rows.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/domain/llm_config.h"
#include "core/json/record.h"
#include "core/services/library_organize/change_preview.h"
#include "core/services/library_organize/library_organize_prompts.h"

namespace bq::library_organize {

enum class LibraryOrganizeProgressStatus { Running, Retrying, Completed, Failed };
BQ_JSON_ENUM(LibraryOrganizeProgressStatus, "LibraryOrganizeProgressStatus",
             item(LibraryOrganizeProgressStatus::Running, "running", "Running"),
             item(LibraryOrganizeProgressStatus::Retrying, "retrying", "Retrying"),
             item(LibraryOrganizeProgressStatus::Completed, "completed", "Completed"),
             item(LibraryOrganizeProgressStatus::Failed, "failed", "Failed"))

// One step of a run, the payload of the `library_organize_progress` event.
struct LibraryOrganizeProgress {
  std::optional<std::string> run_id;
  LibraryOrganizeProgressStatus status = LibraryOrganizeProgressStatus::Running;
  std::string message_key;
  std::optional<std::string> tool_name;
  std::optional<std::string> detail;
  std::optional<uint32_t> attempt;
  bool operator==(const LibraryOrganizeProgress&) const = default;
};
BQ_JSON_RECORD(LibraryOrganizeProgress, "LibraryOrganizeProgress",
               field("run_id", &LibraryOrganizeProgress::run_id, null_when_absent),
               field("status", &LibraryOrganizeProgress::status),
               field("message_key", &LibraryOrganizeProgress::message_key),
               field("tool_name", &LibraryOrganizeProgress::tool_name, null_when_absent),
               field("detail", &LibraryOrganizeProgress::detail, null_when_absent),
               field("attempt", &LibraryOrganizeProgress::attempt, null_when_absent))

// Called on the run's thread for every event, before the run goes on.
using LibraryOrganizeProgressSink = std::function<void(const LibraryOrganizeProgress&)>;

LibraryOrganizeProgress new_library_organize_progress(
    std::optional<std::string> run_id, LibraryOrganizeProgressStatus status,
    std::string message_key, std::optional<std::string> tool_name = std::nullopt,
    std::optional<std::string> detail = std::nullopt,
    std::optional<uint32_t> attempt = std::nullopt);
// The sink gets a copy first, then the record joins the run's list.
void record_library_organize_progress(const LibraryOrganizeProgressSink& sink,
                                      std::vector<LibraryOrganizeProgress>& progress,
                                      LibraryOrganizeProgress record);

// How much of one listing the run has seen: its filtered item count and
// the positions returned so far.
struct ListingProgress {
  size_t total = 0;
  std::set<size_t> returned;
};

// One per run; the sets and maps only grow, the flag is never cleared.
struct LibraryOrganizeRunState {
  size_t tool_calls_used = 0;
  std::set<std::string> listed_book_uuids;
  std::set<std::string> detail_book_uuids;
  std::set<std::string> call_signatures;
  // By listing key (the compact JSON of the listing's query and scope).
  std::map<std::string, ListingProgress> book_listings;
  std::map<std::string, ListingProgress> tag_listings;
  std::map<std::string, ListingProgress> author_listings;
  bool only_final = false;
};

// {"books": [], "budget_exhausted": true, "has_more": false,
// "instruction": ..., "reason": reason}.
Json library_budget_exhausted_result(std::string_view reason,
                                     std::optional<std::string_view> locale);

// What preparation read, under the database lock, for the lock-free run.
struct PreparedLibraryOrganization {
  std::string prompt;
  std::optional<std::string> run_id;
  // By title, then uuid (bytes).
  std::vector<db::LibraryBook> books;
  // By name, then uuid (bytes).
  std::vector<db::BookFolder> folders;
  std::vector<db::BookFolderMembership> memberships;
  // By normalised name, then book.
  std::vector<db::BookTag> tags;
  domain::LlmConfig config;
  std::optional<std::string> locale;
};

// The reply of `preview_library_organization`.
struct LibraryOrganizePreview {
  std::string prompt;
  std::vector<LibraryOrganizeChangePreview> changes;
  std::vector<LibraryOrganizeUpdatePreview> updates;
  uint64_t skipped_count = 0;
  uint64_t inspected_book_count = 0;
  uint64_t total_book_count = 0;
  bool has_more_items = false;
  std::vector<LibraryOrganizeProgress> progress_events;
};
BQ_JSON_RECORD(LibraryOrganizePreview, "LibraryOrganizePreview",
               field("prompt", &LibraryOrganizePreview::prompt),
               field("changes", &LibraryOrganizePreview::changes),
               field("updates", &LibraryOrganizePreview::updates),
               field("skipped_count", &LibraryOrganizePreview::skipped_count),
               field("inspected_book_count", &LibraryOrganizePreview::inspected_book_count),
               field("total_book_count", &LibraryOrganizePreview::total_book_count),
               field("has_more_items", &LibraryOrganizePreview::has_more_items),
               field("progress_events", &LibraryOrganizePreview::progress_events))

}  // namespace bq::library_organize
