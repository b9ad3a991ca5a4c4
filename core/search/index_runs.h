// The runs beside each shard of the index (see ShardRun): found when the
// index is opened, written one per commit of books, merged in tiers. Only
// the index code includes this header.
#pragma once

#include <xapian.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/open_search_index.h"
#include "core/utils/error.h"

namespace bq::search {

// Runs of one level merged into one of the next, at most this many of each
// level standing at once.
inline constexpr size_t kRunsPerMerge = 8;
// The same while the index's compaction is due: it copies every run once
// the run of indexing ends, so a merge before it copies books that are
// copied again. With twice as many runs to a merge, each book is copied by
// fewer merges on the way (in a first build of a few hundred books, by
// none), and at most twice as many runs of a level stand meanwhile.
inline constexpr size_t kRunsPerMergeBeforeCompaction = 2 * kRunsPerMerge;

std::string run_dir_name(size_t shard, uint32_t first, uint32_t last, uint32_t level);
// What a reader's revision counts a database by beside its revision: 0 for
// a shard, the numbers of a run's first and last runs for a run.
uint64_t run_tag(const std::filesystem::path& database);
// The shard whose run the database is; none for a shard.
std::optional<size_t> run_shard(const std::filesystem::path& database);

// At open, for a split index: each shard's runs, and where its next run's
// documents start. A run left unfinished (its writer stopped before the
// rename that puts it in place, so its books' jobs never ended) and runs
// whose merge was put in place are removed. Throws Xapian::Error.
void load_shard_runs(OpenSearchIndex& index);

// The documents of a write too large to hold built all at once: made a
// slice at a time as the write takes them, each slice let go of once it is
// added. The slices may be made again (a write retried alone after its
// group failed) and give the same documents each time.
class DocumentSlices {
 public:
  virtual ~DocumentSlices() = default;
  virtual size_t count() const = 0;
  // Where the slice that starts at document `first` ends (past `first`).
  virtual size_t slice_end(size_t first) const = 0;
  // Documents [first, end), in order. Throws Xapian::Error or
  // std::exception.
  virtual std::vector<BuiltDocument> build(size_t first, size_t end) const = 0;

  // Every document in order through `add`, built a slice at a time;
  // `between` is called after each slice but the last.
  template <typename Add, typename Between>
  void add_each(Add&& add, Between&& between) const {
    const size_t n = count();
    for (size_t first = 0; first < n;) {
      const size_t end = slice_end(first);
      for (const BuiltDocument& doc : build(first, end)) add(doc);
      if (end < n) between();
      first = end;
    }
  }
};

// One write of books: the owners' documents the terms name go, then the
// documents are added: those built beforehand, or those of the slices.
struct RunWrite {
  const std::vector<std::string>* delete_terms = nullptr;
  const std::vector<const BuiltDocument*>* docs = nullptr;
  const DocumentSlices* slices = nullptr;
};

// With the shard's lock held: the writes, in order, as one new run; the
// documents the terms name are deleted where they are (the shard or one of
// its runs) once the run is whole, and the run then put in place by a
// rename, so a write cut short leaves the old documents or (when cut after
// the deletion) neither, its job not ended. The unfinished run is committed
// after each slice but the last, so that Xapian does not hold a large
// book's postings in memory until its end; no reader looks at it before
// the rename. Then merges what is due, `runs_per_merge` runs of a level
// into one of the next.
Status write_shard_run(IndexShard& shard, const std::filesystem::path& index_dir, Env& env,
                       const std::vector<RunWrite>& writes,
                       size_t runs_per_merge = kRunsPerMerge);

// With the shard's lock held: the shard's newest runs merged into one and
// published, from the oldest that holds at most twice what the runs after
// it hold; false when there was nothing to merge. A merge that fails leaves
// the runs as they were; its failure says whether they were found damaged
// (is_index_damaged_error), which every later merge would meet again.
// Between compactions a search then reads each shard in a few databases,
// each run under half the one before.
Result<bool> merge_shard_runs(IndexShard& shard, const OpenSearchIndex& index);

// With the shard's lock held: its runs' paths for the readers to come.
void publish_run_paths(IndexShard& shard);

// The paths of every shard and then every shard's runs as last published:
// what a reader of the index opens. With `merged`, also takes the runs
// merged into those published, which no reader opened from these paths
// needs: their directories go (remove_run_dirs) once every reader opened
// before is gone.
std::vector<std::filesystem::path> current_reader_paths(
    OpenSearchIndex& index, std::vector<std::filesystem::path>* merged = nullptr);
void remove_run_dirs(const std::vector<std::filesystem::path>& dirs);

// Removes a directory the index is done with (a run, a compaction's
// copy); when it cannot, logs that `owner` left it behind.
void remove_index_dir(const std::filesystem::path& dir, std::string_view owner);

}  // namespace bq::search
