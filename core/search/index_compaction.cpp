#include "core/search/index_compaction.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/search/index_runs.h"
#include "core/search/open_search_index.h"
#include "core/search/pair_term_source.h"
#include "core/search/search_workers.h"
#include "core/search/stored_data.h"
#include "core/utils/files.h"
#include "core/utils/log.h"

namespace bq::search {

namespace fs = std::filesystem;

namespace {

// Our own files in the index directory (the schema version, the rebuild
// marker) start with this; the rest is Xapian's.
constexpr std::string_view kOwnFilePrefix = "brindlequay-";

fs::path sibling(const fs::path& index_path, std::string_view suffix) {
  fs::path p = index_path;
  p += std::string(suffix);
  return p;
}

bool holds_index(const fs::path& dir) { return holds_search_index(dir); }

Error system_error_at(std::string_view what, const fs::path& path, int err) {
  return Error(fmt::format("{} {}: {}", what, path.string(), std::strerror(err)));
}

Status remove_tree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return fail(Error::from_error_code(ec).context("remove " + dir.string()));
  return {};
}

void log_failed_removal(const fs::path& dir) { remove_index_dir(dir, "Search index compaction"); }

uint64_t tree_bytes(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    const auto size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
    if (!size_ec) total += size;
  }
  return total;
}

// Copies our own marker files from the live index into the copy, each on
// disk, with the copy's directory, before this returns: the rest of the
// copy is on disk already, so the copy is whole on disk without syncing
// it all again.
Status copy_own_files(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  bool copied = false;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kOwnFilePrefix) || !it->is_regular_file(ec)) continue;
    fs::copy_file(it->path(), to / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(Error::from_error_code(ec).context("copy " + it->path().string()));
    BQ_CHECK(sync_path(to / name, false));
    copied = true;
  }
  if (ec) return fail(Error::from_error_code(ec).context("list " + from.string()));
  if (copied) BQ_CHECK(sync_path(to, true));
  return {};
}

enum class SwapKind { kExchanged, kRenamed };

// Puts `fresh` at `live`: one atomic exchange of the two names where the
// file system has it (the old index then sits at `fresh`); else the old
// index is renamed to `replaced` and `fresh` to `live`, put back when the
// second rename fails.
Result<SwapKind> swap_in(const fs::path& live, const fs::path& fresh, const fs::path& replaced,
                         Env& env) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, live.c_str(), RENAME_EXCHANGE) == 0)
    return SwapKind::kExchanged;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return fail(system_error_at("exchange with", live, errno));
  if (auto moved = env.rename_file(live, replaced); !moved)
    return fail(std::move(moved).error().context("rename " + live.string()));
  if (auto put = env.rename_file(fresh, live); !put) {
    if (auto back = env.rename_file(replaced, live); !back) {
      // Opening the index puts the old one back.
      log::warn("Search index left at {} until the next start: {}", replaced.string(),
                back.error().display());
    }
    return fail(std::move(put).error().context("rename " + fresh.string()));
  }
  return SwapKind::kRenamed;
}

// Undoes swap_in: the old index back at `live`, the copy back at `fresh`.
Status swap_back(const fs::path& live, const fs::path& fresh, const fs::path& replaced,
                 SwapKind kind, Env& env) {
  if (kind == SwapKind::kExchanged) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, live.c_str(), RENAME_EXCHANGE) != 0)
      return fail(system_error_at("exchange with", live, errno));
    return {};
  }
  if (auto moved = env.rename_file(live, fresh); !moved)
    return fail(std::move(moved).error().context("rename " + live.string()));
  if (auto back = env.rename_file(replaced, live); !back)
    return fail(std::move(back).error().context("rename " + replaced.string()));
  return {};
}

struct CopyStart {
  // The index the copy starts from: its tokenizers make a split's terms.
  std::shared_ptr<OpenSearchIndex> index;
  uint64_t serial = 0;
  IndexRevision revision;
  // The shards' databases at that revision; one when the index is not yet
  // split.
  std::vector<Xapian::Database> sources;
  // Each shard's members (the shard, then its runs) on their own, with
  // their pair postings files.
  std::vector<std::vector<Xapian::Database>> members;
  std::vector<std::vector<std::shared_ptr<const PairFile>>> pair_files;
  // The runs among them, kept on disk until the copy is done with them.
  std::vector<fs::path> pinned;

  CopyStart() = default;
  CopyStart(const CopyStart&) = delete;
  CopyStart& operator=(const CopyStart&) = delete;
  ~CopyStart() { unpin(); }
  void unpin() {
    sources.clear();
    members.clear();
    pair_files.clear();
    if (index) {
      std::lock_guard<std::mutex> pins(index->pins_lock);
      for (const fs::path& run : pinned) {
        if (auto at = index->pinned_runs.find(run); at != index->pinned_runs.end())
          index->pinned_runs.erase(at);
      }
    }
    pinned.clear();
    index.reset();
  }
};

// A copy's shard's pair postings, just written into its directory, handed
// to the readers of the shard to come, which need not read them back.
std::shared_ptr<const PairFile> hand_copy_pairs(const fs::path& shard_dir,
                                                Result<std::shared_ptr<const PairFile>> written) {
  if (!written) throw std::runtime_error(written.error().display());
  remember_pair_file(Xapian::Database(shard_dir.string()), *written);
  return std::move(*written);
}

// Splits an index of the old layout into kSearchIndexShards shards in
// `fresh`, the shards built side by side on the index's search threads:
// each document goes to its book's shard, in the order of the old ids, with
// its stored data as it was and its terms made again from its text, which
// costs less than reading back every term's positions. Each shard is then
// compacted, as the copy of a compaction is, and given its pair postings.
void split_into_shards(const fs::path& source_path, const OpenSearchIndex& index,
                       const fs::path& fresh, SearchWorkers& workers,
                       std::vector<std::shared_ptr<const PairFile>>& pair_files) {
  const fs::path loose = fresh / "split";
  fs::create_directories(loose);
  const std::string fields =
      Xapian::Database(source_path.string()).get_metadata(kSchemaFieldsMetadataKey);
  // A commit per this many documents keeps the writers' memory bounded.
  constexpr Xapian::doccount kDocumentsPerCommit = 2000;
  workers.run(kSearchIndexShards, [&](size_t k) {
    const Xapian::Database source(source_path.string());
    const fs::path shard_path = loose / shard_dir_name(k);
    PairFileBuilder pairs;
    {
      Xapian::WritableDatabase shard(shard_path.string(),
                                     Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_NO_SYNC);
      shard.set_metadata(kSchemaFieldsMetadataKey, fields);
      Xapian::doccount since_commit = 0;
      for (auto it = source.postlist_begin(""); it != source.postlist_end(""); ++it) {
        const std::string data = stored_data(source.get_document(*it, Xapian::DOC_ASSUME_VALID));
        const std::string book = decode_stored_fields(data).book_uuid.value_or("");
        if (shard_of_book(book, kSearchIndexShards) != k) continue;
        const BuiltDocument built = rebuild_search_document(index, data);
        pairs.add_counted(shard.add_document(built.document()), built.length, built.pairs,
                          built.stored);
        if (++since_commit == kDocumentsPerCommit) {
          shard.commit();
          since_commit = 0;
        }
      }
      shard.commit();
      shard.close();
    }
    Xapian::Database(shard_path.string())
        .compact((fresh / shard_dir_name(k)).string(), Xapian::DBCOMPACT_NO_RENUMBER);
    const fs::path shard_dir = fresh / shard_dir_name(k);
    pair_files[k] = hand_copy_pairs(shard_dir, write_and_read_pair_file(shard_dir, pairs));
  });
  fs::remove_all(loose);
}

}  // namespace

Status sync_path(const fs::path& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return fail(system_error_at("open", path, errno));
  const int err = fsync_fd(fd);
  ::close(fd);
  if (err != 0) return fail(system_error_at("sync", path, err));
  return {};
}

Status sync_tree(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) BQ_CHECK(sync_path(it->path(), false));
    // The shards' directories.
    if (it->is_directory(ec) && !it->is_symlink(ec)) BQ_CHECK(sync_tree(it->path()));
  }
  if (ec) return fail(Error::from_error_code(ec).context("list " + dir.string()));
  return sync_path(dir, true);
}

fs::path compacting_dir_of(const fs::path& index_path) {
  return sibling(index_path, kCompactingDirSuffix);
}

fs::path replaced_dir_of(const fs::path& index_path) {
  return sibling(index_path, kReplacedDirSuffix);
}

Status recover_interrupted_compaction(const fs::path& live, Env& env) {
  const fs::path fresh = compacting_dir_of(live);
  const fs::path replaced = replaced_dir_of(live);
  if (exists_no_follow(replaced)) {
    if (!holds_index(live)) {
      // Cut short between the two renames of a swap: the old index goes
      // back. A rebuild marker written meanwhile at the index path stays.
      const bool marker = exists_no_follow(live / std::string(kRebuildMarkerFileName));
      if (marker) {
        std::error_code ec;
        fs::copy_file(live / std::string(kRebuildMarkerFileName),
                      replaced / std::string(kRebuildMarkerFileName),
                      fs::copy_options::overwrite_existing, ec);
      }
      if (exists_no_follow(live)) BQ_CHECK(remove_tree(live));
      if (auto back = env.rename_file(replaced, live); !back)
        return fail(
            std::move(back).error().context("restore search index from " + replaced.string()));
      log::warn("Search index restored from an unfinished compaction at {}", live.string());
    } else {
      log_failed_removal(replaced);
    }
  }
  // The copy of a compaction that never swapped, or the old index after an
  // exchange: the index path holds the one to keep either way.
  if (exists_no_follow(fresh)) log_failed_removal(fresh);
  return {};
}

bool search_index_compaction_due(SearchIndexHandle& handle) {
  auto guard = handle.index_lock.lock();
  if (guard.poisoned() || !guard->index) return false;
  return search_index_compaction_due_locked(*guard->index);
}

bool search_index_compaction_due_locked(const OpenSearchIndex& index) {
  uint64_t held = 0;
  try {
    held = index.reader.get_doccount();
  } catch (const Xapian::Error&) {
    return false;
  }
  // An index of the old layout is split by its next compaction.
  if (!index.split() && held > 0) return true;
  // What the runs hold was written since the last compaction too, in this
  // process or before it was restarted.
  uint64_t written = index.documents_written;
  try {
    uint64_t in_runs = 0;
    for (const ShardGroup& group : index.reader.groups()) {
      for (size_t m = 1; m < group.places.size(); ++m)
        in_runs += index.reader.shards()[group.places[m]].get_doccount();
    }
    written = std::max(written, in_runs);
  } catch (const Xapian::Error&) {
  }
  return written >= kCompactionMinDocuments && 4 * written >= held;
}

namespace {

// Each shard's runs merged into one, and the readers brought to them. A
// shard whose merge fails keeps its runs and the others are still merged;
// the first failure is returned once the readers are brought up, so that
// runs found damaged have the index built again rather than being met by
// every merge after this one.
Status merge_standing_runs(SearchIndexHandle& handle) {
  std::shared_ptr<OpenSearchIndex> index;
  {
    auto guard = handle.index_lock.lock();
    if (guard.poisoned() || !guard->index || !guard->index->split()) return {};
    index = guard->index;
  }
  bool merged = false;
  std::optional<Error> failed;
  for (const auto& shard : index->shards) {
    std::lock_guard<std::mutex> lock(shard->lock);
    if (shard->retired) return {};
    auto done = merge_shard_runs(*shard, *index);
    if (!done && !failed) failed = std::move(done).error();
    merged = (done && *done) || merged;
  }
  if (merged) {
    auto guard = handle.index_lock.lock();
    if (guard.poisoned() || guard->index != index) return {};
    BQ_CHECK(reload_reader(*index));
  }
  if (failed) return fail(std::move(*failed));
  return {};
}

}  // namespace

Result<CompactionOutcome> compact_search_index_if_due(SearchIndexHandle& handle) {
  if (search_index_compaction_due(handle)) return compact_search_index(handle);
  BQ_CHECK(merge_standing_runs(handle));
  return CompactionOutcome{};
}

Result<CompactionOutcome> compact_search_index(SearchIndexHandle& handle,
                                               const CompactionStepCheck& check) {
  const fs::path live = handle.path();
  const fs::path fresh = compacting_dir_of(live);
  const fs::path replaced = replaced_dir_of(live);
  CompactionOutcome outcome;
  const auto skip = [&](std::string why) {
    outcome.skipped = std::move(why);
    return outcome;
  };

  // The copy starts from a reader at the revision the index has now.
  CopyStart start;
  {
    auto guard = BQ_TRY(lock_search_index(handle));
    if (!guard->index) return skip("search index is unavailable");
    start.index = guard->index;
    start.serial = guard->index->serial;
    // Shards may be written beside the index lock: their writers are read
    // under their own locks.
    std::vector<std::unique_lock<std::mutex>> writers;
    for (auto& shard : guard->index->shards) writers.emplace_back(shard->lock);
    try {
      // Each shard's source is the shard and its runs, read at the revision
      // their writers have.
      const OpenSearchIndex& index = *guard->index;
      start.revision = index.writer_revision();
      std::vector<fs::path> paths;
      for (const auto& shard : index.shards) paths.push_back(shard->path);
      for (const auto& shard : index.shards) {
        for (const ShardRun& run : shard->runs) paths.push_back(run.path);
      }
      const IndexReader at(paths);
      if (at.revision() != start.revision) return skip("search index is changing");
      size_t next_run = index.shards.size();
      for (size_t k = 0; k < index.shards.size(); ++k) {
        Xapian::Database source;
        std::vector<Xapian::Database> members{at.shards()[k]};
        std::vector<std::shared_ptr<const PairFile>> files{at.pair_files()[k]};
        for (size_t r = 0; r < index.shards[k]->runs.size(); ++r) {
          members.push_back(at.shards()[next_run]);
          files.push_back(at.pair_files()[next_run]);
          ++next_run;
        }
        for (const Xapian::Database& m : members) source.add_database(m);
        start.sources.push_back(std::move(source));
        start.members.push_back(std::move(members));
        start.pair_files.push_back(std::move(files));
      }
      std::lock_guard<std::mutex> pins(guard->index->pins_lock);
      for (size_t p = index.shards.size(); p < paths.size(); ++p) {
        guard->index->pinned_runs.insert(paths[p]);
        start.pinned.push_back(paths[p]);
      }
    } catch (const Xapian::Error& e) {
      return fail(xapian_error(e).context("open search index for compaction"));
    }
  }

  if (exists_no_follow(fresh)) BQ_CHECK(remove_tree(fresh));
  outcome.bytes_before = tree_bytes(live);
  {
    // The copy is at most as large as the index; an eighth more leaves room
    // for what is written meanwhile.
    const uint64_t needed = outcome.bytes_before + outcome.bytes_before / 8;
    std::error_code ec;
    const fs::space_info space = fs::space(live.parent_path(), ec);
    if (ec) return fail(Error::from_error_code(ec).context("free space at " + live.string()));
    if (space.available < needed) {
      return fail(
          fmt::format("not enough disk space to compact the search index: {} bytes free, {} needed",
                      space.available, needed));
    }
  }
  const auto drop_copy = [&](Error error) -> Result<CompactionOutcome> {
    log_failed_removal(fresh);
    return fail(std::move(error));
  };
  if (check) {
    if (auto st = check("copy"); !st) return drop_copy(std::move(st).error());
  }
  // The copy's pair postings, held until the index opened on it has them.
  std::vector<std::shared_ptr<const PairFile>> fresh_pairs(kSearchIndexShards);
  try {
    fs::create_directories(fresh);
    if (start.sources.size() == 1) {
      split_into_shards(live, *start.index, fresh, handle.search_workers(), fresh_pairs);
    } else {
      // The shards are compacted side by side, each by its own database
      // with its runs, whose documents keep their ids.
      handle.search_workers().run(start.sources.size(), [&](size_t k) {
        const fs::path shard_dir = fresh / shard_dir_name(k);
        start.sources[k].compact(shard_dir.string(), Xapian::DBCOMPACT_NO_RENUMBER);
        // The members' pair postings as one file, without the documents
        // deleted from them: the copy's ids are theirs.
        std::vector<std::shared_ptr<const std::vector<uint32_t>>> deleted;
        std::vector<PairMergeSource> sources;
        for (size_t m = 0; m < start.members[k].size(); ++m) {
          const PairFile* file = start.pair_files[k][m].get();
          if (!file) throw std::runtime_error("a database of the index has no pair postings");
          deleted.push_back(deleted_ids_of(*file, start.members[k][m]));
          sources.push_back({file, deleted.back().get()});
        }
        fresh_pairs[k] = hand_copy_pairs(shard_dir, merge_and_read_pair_files(shard_dir, sources));
      });
    }
  } catch (const Xapian::Error& e) {
    return drop_copy(xapian_error(e).context("compact search index"));
  } catch (const std::exception& e) {
    return drop_copy(Error(e.what()).context("compact search index"));
  }
  start.unpin();
  if (check) {
    if (auto st = check("compact"); !st) return drop_copy(std::move(st).error());
  }
  // On disk before the lock is taken, so that searches wait only for the
  // swap.
  if (auto st = sync_tree(fresh); !st) return drop_copy(std::move(st).error());

  fs::path old_dir;
  std::string dropped;
  bool keep_dirs = false;
  {
    auto guard = BQ_TRY(lock_search_index(handle));
    // Our marker files are written under the note batch lock.
    auto batch = handle.batch_lock.lock();
    // No shard is written during the swap. The old index is kept until its
    // shards' locks are released, after the swap.
    const std::shared_ptr<OpenSearchIndex> old = guard->index;
    std::vector<std::unique_lock<std::mutex>> writers;
    if (old) {
      for (auto& shard : old->shards) writers.emplace_back(shard->lock);
    }
    auto swapped = [&]() -> Result<fs::path> {
      try {
        if (!guard->index || guard->index->serial != start.serial) {
          dropped = "search index was replaced during compaction";
          return fs::path();
        }
        if (guard->index->writer_revision() != start.revision) {
          dropped = "search index changed during compaction";
          return fs::path();
        }
      } catch (const Xapian::Error& e) {
        return fail(xapian_error(e));
      }
      BQ_CHECK(copy_own_files(live, fresh));
      if (check) BQ_CHECK(check("swap"));
      const SwapKind kind = BQ_TRY(swap_in(live, fresh, replaced, handle.env()));
      (void)sync_path(live.parent_path(), true);
      auto opened = [&]() -> Result<std::unique_ptr<OpenSearchIndex>> {
        if (check) BQ_CHECK(check("open"));
        return open_search_index_at(live, build_search_schema(), handle.env());
      }();
      if (!opened) {
        Error error = std::move(opened).error().context("open compacted search index");
        // The old index, still open, goes back to its path.
        if (auto back = swap_back(live, fresh, replaced, kind, handle.env()); !back) {
          // Writes through the old index would go to a directory that is
          // no longer the index: none are taken until it is opened again.
          for (auto& shard : old->shards) retire_locked_shard(*shard);
          guard->index.reset();
          guard->reason = back.error().chain();
          keep_dirs = true;
          log::error("Search index compaction could not be undone: {}", guard->reason);
        }
        (void)sync_path(live.parent_path(), true);
        // With the old index back in place, a copy that reads as damaged
        // is no damage of the index in use: the failure keeps its words
        // and drops the code that would have the index built again.
        if (!keep_dirs && is_index_damaged_error(error)) return fail(Error(error.chain()));
        return fail(std::move(error));
      }
      // Closing the old index's writers releases their locks before its
      // directory goes; a write still holding it finds it retired.
      for (auto& shard : old->shards) retire_locked_shard(*shard);
      guard->index = std::move(*opened);
      return kind == SwapKind::kExchanged ? fresh : replaced;
    }();
    if (!swapped && keep_dirs) return fail(std::move(swapped).error());
    if (!swapped) return drop_copy(std::move(swapped).error());
    old_dir = std::move(*swapped);
  }
  if (!dropped.empty()) {
    log_failed_removal(fresh);
    return skip(std::move(dropped));
  }
  log_failed_removal(old_dir);
  outcome.compacted = true;
  outcome.bytes_after = tree_bytes(live);
  return outcome;
}

}  // namespace bq::search
