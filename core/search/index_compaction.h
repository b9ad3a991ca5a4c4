// Compacting the live index: a compact copy (same document ids, same terms)
// is written into a fresh directory beside the index and swapped in under
// the index lock, so that the index path always holds a usable index. What
// a swap cut short leaves behind is finished or undone when the index is
// next opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/search/search_index_store.h"
#include "core/utils/env.h"
#include "core/utils/error.h"

namespace bq::search {

// The directories beside `.fulltext_index`: the compact copy while it is
// written, and the old index between the two renames of a swap on a file
// system that cannot exchange two names at once.
inline constexpr std::string_view kCompactingDirSuffix = ".compacting";
inline constexpr std::string_view kReplacedDirSuffix = ".replaced";

std::filesystem::path compacting_dir_of(const std::filesystem::path& index_path);

// Every file of the directory and the directory itself on disk.
Status sync_tree(const std::filesystem::path& dir);
// One file, or a directory's entries, on disk.
Status sync_path(const std::filesystem::path& path, bool directory);
std::filesystem::path replaced_dir_of(const std::filesystem::path& index_path);

struct CompactionOutcome {
  bool compacted = false;
  // Why nothing was swapped in, when a compaction began and was dropped.
  std::string skipped;
  uint64_t bytes_before = 0;
  uint64_t bytes_after = 0;
};

// Where a test makes a compaction fail: called before each step ("copy",
// "compact", "swap", "open") with its name; an error ends the compaction
// there.
using CompactionStepCheck = std::function<Status(std::string_view step)>;

// Compacts the index and swaps the copy in. The copy is written without the
// index lock, so searches go on meanwhile; the swap takes the index lock
// and the note batch lock, and is dropped when the index changed since the
// copy began. Any failure leaves the old index in use and its directory as
// it was.
Result<CompactionOutcome> compact_search_index(SearchIndexHandle& handle,
                                               const CompactionStepCheck& check = {});

// True when the documents written since the index was last compacted (in
// this opening of it, or standing in its runs) are at least
// kCompactionMinDocuments and a quarter of the documents it holds:
// compaction rewrites the whole index, so it pays once the writes are a
// good share of it, and never for a handful of books.
inline constexpr uint64_t kCompactionMinDocuments = 1000;
bool search_index_compaction_due(SearchIndexHandle& handle);
// The same of an open index, with the index lock held.
bool search_index_compaction_due_locked(const OpenSearchIndex& index);

// Compacts when search_index_compaction_due says so, else merges each
// shard's runs into one; the maintenance step after a run of indexing.
Result<CompactionOutcome> compact_search_index_if_due(SearchIndexHandle& handle);

// Makes the index path hold a whole index again after a compaction that
// was cut short, and removes the directories it left beside it. Fails only
// when the old index could not be put back at the index path.
Status recover_interrupted_compaction(const std::filesystem::path& index_path,
                                      Env& env = Env::default_env());

}  // namespace bq::search
