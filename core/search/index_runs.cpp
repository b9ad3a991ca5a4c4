#include "core/search/index_runs.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "core/search/index_operations.h"
#include "core/search/pair_term_source.h"
#include "core/search/search_index_store.h"
#include "core/utils/log.h"

namespace bq::search {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRunPrefix = "run-";
// Who a removal that fails says left the directory behind.
constexpr std::string_view kRunsOwner = "Search index runs";
// A run while it is written, and a merge's run while it is made.
constexpr std::string_view kUnfinishedPrefix = "unfinished-";

// Documents of a run that the index cannot hold (kDocumentsRefusedCode).
class DocumentsRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RunName {
  size_t shard = 0;
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t level = 0;
};

std::optional<RunName> parse_run_name(std::string_view name) {
  if (!name.starts_with(kRunPrefix)) return std::nullopt;
  name.remove_prefix(kRunPrefix.size());
  uint64_t parts[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    const char* end = name.data() + name.size();
    const auto [ptr, ec] = std::from_chars(name.data(), end, parts[i]);
    if (ec != std::errc() || ptr == name.data()) return std::nullopt;
    name.remove_prefix(static_cast<size_t>(ptr - name.data()));
    if (i < 3) {
      if (name.empty() || name.front() != '-') return std::nullopt;
      name.remove_prefix(1);
    }
  }
  if (!name.empty() || parts[1] > UINT32_MAX || parts[2] > UINT32_MAX || parts[3] > 64 ||
      parts[1] == 0 || parts[1] > parts[2])
    return std::nullopt;
  return RunName{static_cast<size_t>(parts[0]), static_cast<uint32_t>(parts[1]),
                 static_cast<uint32_t>(parts[2]), static_cast<uint32_t>(parts[3])};
}

// Puts a finished run in place.
void rename_into_place(Env& env, const fs::path& from, const fs::path& to) {
  if (auto renamed = env.rename_file(from, to); !renamed) {
    throw Xapian::DatabaseError(fmt::format("rename {} to {}", from.string(), to.string()),
                                renamed.error().display());
  }
}

// With `pairs`, the run's pair postings as just written; without, its file
// is read and checked. Throws Xapian::Error (PairPostingsDamaged for a file
// that cannot be read).
ShardRun open_run(fs::path path, uint32_t first, uint32_t last, uint32_t level,
                  Xapian::docid* last_docid = nullptr,
                  std::shared_ptr<const PairFile> pairs = nullptr) {
  ShardRun run;
  const Xapian::Database db(path.string());
  run.revision = db.get_revision();
  if (last_docid) *last_docid = db.get_lastdocid();
  if (pairs) {
    remember_pair_file(db, pairs);
    run.pairs = std::move(pairs);
  } else {
    run.pairs = open_pair_file(path, db, true);
  }
  run.path = std::move(path);
  run.first = first;
  run.last = last;
  run.level = level;
  return run;
}

// The shard's runs from `from` on merged into one run of `level`. A merge
// that fails leaves the runs as they were and is logged; its failure keeps
// the code of runs found damaged (a block that cannot be read, a pair file
// that fails its check), which no later merge mends.
Status merge_runs(IndexShard& shard, const fs::path& index_dir, Env& env, size_t from,
                  uint32_t level) {
  const uint32_t first = shard.runs[from].first;
  const uint32_t last = shard.runs.back().last;
  const std::string name = run_dir_name(shard.number, first, last, level);
  const fs::path unfinished = index_dir / (std::string(kUnfinishedPrefix) + name);
  try {
    Xapian::Database sources;
    // Each run's pair postings without the documents deleted from it.
    std::vector<std::shared_ptr<const std::vector<uint32_t>>> deleted;
    std::vector<PairMergeSource> pair_sources;
    for (size_t k = from; k < shard.runs.size(); ++k) {
      const Xapian::Database run(shard.runs[k].path.string());
      sources.add_database(run);
      deleted.push_back(deleted_ids_of(*shard.runs[k].pairs, run));
      pair_sources.push_back({shard.runs[k].pairs.get(), deleted.back().get()});
    }
    sources.compact(unfinished.string(), Xapian::DBCOMPACT_NO_RENUMBER);
    auto parsed = merge_and_read_pair_files(unfinished, pair_sources);
    if (!parsed && parsed.error().code == kPairPostingsDamagedCode)
      throw PairPostingsDamaged(parsed.error().display());
    if (!parsed) throw Xapian::DatabaseError(parsed.error().display());
    rename_into_place(env, unfinished, index_dir / name);
    ShardRun merged = open_run(index_dir / name, first, last, level, nullptr, std::move(*parsed));
    for (size_t k = from; k < shard.runs.size(); ++k)
      shard.merged_unpublished.push_back(shard.runs[k].path);
    shard.runs.resize(from);
    shard.runs.push_back(std::move(merged));
    return {};
  } catch (const Xapian::Error& e) {
    remove_index_dir(unfinished, kRunsOwner);
    log::warn("Search index runs {} to {} not merged: {}", first, last, e.get_description());
    return fail(
        xapian_error(e).context(fmt::format("merge search index runs {} to {}", first, last)));
  }
}

// Merges the newest `runs_per_merge` runs into one run of the next level
// while they are all of one level. A merge that fails leaves the runs as
// they are; the index's compaction takes them all in the end.
void merge_due_runs(IndexShard& shard, const fs::path& index_dir, Env& env,
                    size_t runs_per_merge) {
  while (shard.runs.size() >= runs_per_merge) {
    const size_t from = shard.runs.size() - runs_per_merge;
    const uint32_t level = shard.runs[from].level;
    if (!std::all_of(shard.runs.begin() + static_cast<std::ptrdiff_t>(from), shard.runs.end(),
                     [&](const ShardRun& r) { return r.level == level; }))
      return;
    if (!merge_runs(shard, index_dir, env, from, level + 1)) return;
  }
}

// A run whose directory went from under the shard (removed by hand, or by
// anything but the index) would fail every later write of the shard: it
// leaves the shard's runs, and since its books are in no other database,
// the index is marked to be built again.
void drop_vanished_runs(IndexShard& shard, const fs::path& index_dir) {
  const auto vanished = [](const ShardRun& run) {
    std::error_code ec;
    return !fs::exists(run.path, ec) && !ec;
  };
  if (std::none_of(shard.runs.begin(), shard.runs.end(), vanished)) return;
  for (const ShardRun& run : shard.runs) {
    if (vanished(run))
      log::warn("Search index run {} is gone; the index is built again", run.path.string());
  }
  std::erase_if(shard.runs, vanished);
  if (auto st = write_search_rebuild_marker(index_dir, "vanished run\n"); !st)
    log::error("Search index rebuild not marked: {}", st.error().chain());
}

// Deletes the documents the terms name from the shard and its runs, each
// database that holds one of them in one commit of its own.
void delete_everywhere(IndexShard& shard, const std::vector<std::string>& terms) {
  if (terms.empty()) return;
  std::vector<std::string> held;
  for (const auto& t : terms) {
    if (shard.writer.term_exists(t)) held.push_back(t);
  }
  if (!held.empty()) {
    shard.writer.begin_transaction(true);
    try {
      for (const auto& t : held) shard.writer.delete_document(t);
      shard.writer.commit_transaction();
    } catch (const Xapian::Error&) {
      try {
        shard.writer.cancel_transaction();
      } catch (const Xapian::Error&) {
      }
      throw;
    }
  }
  for (ShardRun& run : shard.runs) {
    held.clear();
    {
      const Xapian::Database db(run.path.string());
      for (const auto& t : terms) {
        if (db.term_exists(t)) held.push_back(t);
      }
    }
    if (held.empty()) continue;
    Xapian::WritableDatabase writer(run.path.string(), Xapian::DB_OPEN | Xapian::DB_NO_SYNC);
    for (const auto& t : held) writer.delete_document(t);
    writer.commit();
    run.revision = writer.get_revision();
    writer.close();
  }
}

}  // namespace

void publish_run_paths(IndexShard& shard) {
  std::vector<fs::path> paths;
  for (const ShardRun& run : shard.runs) paths.push_back(run.path);
  std::lock_guard<std::mutex> lock(shard.runs_lock);
  shard.run_paths = std::move(paths);
  shard.merged_runs.insert(shard.merged_runs.end(), shard.merged_unpublished.begin(),
                           shard.merged_unpublished.end());
  shard.merged_unpublished.clear();
}

std::string run_dir_name(size_t shard, uint32_t first, uint32_t last, uint32_t level) {
  return fmt::format("{}{}-{}-{}-{}", kRunPrefix, shard, first, last, level);
}

uint64_t run_tag(const fs::path& database) {
  const auto name = parse_run_name(database.filename().string());
  if (!name) return 0;
  return (uint64_t{name->first} << 32) | name->last;
}

std::optional<size_t> run_shard(const fs::path& database) {
  const auto name = parse_run_name(database.filename().string());
  if (!name) return std::nullopt;
  return name->shard;
}

void load_shard_runs(OpenSearchIndex& index) {
  if (!index.split()) return;
  std::vector<std::vector<RunName>> found(index.shards.size());
  std::error_code ec;
  for (fs::directory_iterator it(index.path, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kUnfinishedPrefix)) {
      remove_index_dir(it->path(), kRunsOwner);
      continue;
    }
    const auto run = parse_run_name(name);
    if (run && run->shard < found.size()) found[run->shard].push_back(*run);
  }
  if (ec) throw Xapian::DatabaseOpeningError("list " + index.path.string(), ec.message());
  for (size_t s = 0; s < index.shards.size(); ++s) {
    IndexShard& shard = *index.shards[s];
    shard.number = s;
    auto& runs = found[s];
    // Oldest first; of runs that start together, the widest first.
    std::sort(runs.begin(), runs.end(), [](const RunName& a, const RunName& b) {
      return a.first != b.first ? a.first < b.first : a.last > b.last;
    });
    Xapian::docid last_docid = shard.writer.get_lastdocid();
    uint32_t last_run = 0;
    for (const RunName& r : runs) {
      const fs::path path = index.path / run_dir_name(s, r.first, r.last, r.level);
      // A merge was put in place and its sources not yet removed: they are
      // the merge's.
      if (r.first <= last_run) {
        remove_index_dir(path, kRunsOwner);
        continue;
      }
      Xapian::docid run_last = 0;
      try {
        shard.runs.push_back(open_run(path, r.first, r.last, r.level, &run_last));
      } catch (const Xapian::Error& e) {
        // A run that cannot be read (a damaged disk, a copy cut short) would
        // leave the whole index unreadable. It goes, and since its books
        // are in no other database, the index is marked to be built again.
        log::warn("Search index run {} cannot be read, removed: {}", path.string(),
                  e.get_description());
        remove_index_dir(path, kRunsOwner);
        if (auto st = write_search_rebuild_marker(index.path, "unreadable run\n"); !st)
          log::error("Search index rebuild not marked: {}", st.error().chain());
        last_run = r.last;
        continue;
      }
      last_docid = std::max(last_docid, run_last);
      last_run = r.last;
    }
    shard.next_run = last_run + 1;
    shard.next_docid = last_docid + 1;
    publish_run_paths(shard);
  }
}

Status write_shard_run(IndexShard& shard, const fs::path& index_dir, Env& env,
                       const std::vector<RunWrite>& writes, size_t runs_per_merge) {
  const CountedChange counted(shard);
  const uint32_t number = shard.next_run;
  const std::string name = run_dir_name(shard.number, number, number, 0);
  const fs::path unfinished = index_dir / (std::string(kUnfinishedPrefix) + name);
  Xapian::docid next = shard.next_docid;
  std::vector<std::string> terms;
  bool any = false;
  drop_vanished_runs(shard, index_dir);
  try {
    for (size_t i = 0; i < writes.size(); ++i) {
      terms.insert(terms.end(), writes[i].delete_terms->begin(), writes[i].delete_terms->end());
      any = any || (writes[i].docs && !writes[i].docs->empty()) ||
            (writes[i].slices && writes[i].slices->count() > 0);
    }
    PairFileBuilder pairs;
    if (any) {
      Xapian::WritableDatabase run(unfinished.string(),
                                   Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_NO_SYNC);
      // The stored fields of a long book wait on the disk, in the run's
      // folder, until its pair postings are written there.
      if (auto aside = pairs.set_stored_fields_aside(unfinished); !aside)
        throw std::runtime_error(aside.error().display());
      const auto add = [&](const BuiltDocument& doc) {
        pairs.add_counted(next, doc.length, doc.pairs, doc.stored);
        try {
          run.replace_document(next++, doc.document());
        } catch (const Xapian::InvalidArgumentError& e) {
          throw DocumentsRefused(e.get_description());
        }
      };
      for (size_t i = 0; i < writes.size(); ++i) {
        // A later write of the same owner deletes what this one adds.
        const auto& own = *writes[i].delete_terms;
        const bool replaced =
            !own.empty() &&
            std::any_of(writes.begin() + static_cast<std::ptrdiff_t>(i) + 1, writes.end(),
                        [&](const RunWrite& w) {
                          return std::find(w.delete_terms->begin(), w.delete_terms->end(),
                                           own.front()) != w.delete_terms->end();
                        });
        if (replaced) continue;
        if (writes[i].docs) {
          for (const BuiltDocument* doc : *writes[i].docs) add(*doc);
        }
        if (const DocumentSlices* slices = writes[i].slices)
          slices->add_each(add, [&] { run.commit(); });
      }
      run.commit();
      run.close();
    }
    // The run's pair postings go into its directory before it is put in
    // place, so that they come and go with its Xapian data.
    std::shared_ptr<const PairFile> written;
    if (any) {
      auto parsed = write_and_read_pair_file(unfinished, pairs);
      if (!parsed && parsed.error().code == kPairPostingsDamagedCode)
        throw DocumentsRefused(parsed.error().display());
      if (!parsed) throw std::runtime_error(parsed.error().display());
      written = std::move(*parsed);
    }
    delete_everywhere(shard, terms);
    if (any) {
      rename_into_place(env, unfinished, index_dir / name);
      // Its number and ids are taken even if it cannot be read back; it is
      // then removed, and its books' jobs, failed, write them again.
      shard.next_run = number + 1;
      shard.next_docid = next;
      try {
        shard.runs.push_back(open_run(index_dir / name, number, number, 0, nullptr, written));
      } catch (const Xapian::Error&) {
        remove_index_dir(index_dir / name, kRunsOwner);
        throw;
      }
    }
  } catch (const DocumentsRefused& e) {
    if (any) remove_index_dir(unfinished, kRunsOwner);
    return fail(documents_refused(e.what()));
  } catch (const Xapian::Error& e) {
    if (any) remove_index_dir(unfinished, kRunsOwner);
    return fail(xapian_error(e));
  } catch (const std::exception& e) {
    if (any) remove_index_dir(unfinished, kRunsOwner);
    return fail(Error(e.what()));
  }
  merge_due_runs(shard, index_dir, env, runs_per_merge);
  publish_run_paths(shard);
  return {};
}

Result<bool> merge_shard_runs(IndexShard& shard, const OpenSearchIndex& index) {
  if (shard.runs.size() < 2) return false;
  const CountedChange counted(shard);
  std::vector<uint64_t> sizes;
  try {
    for (const ShardRun& r : shard.runs)
      sizes.push_back(Xapian::Database(r.path.string()).get_doccount());
  } catch (const Xapian::Error& e) {
    log::warn("Search index runs not merged: {}", e.get_description());
    return fail(xapian_error(e).context("merge search index runs"));
  }
  // From the oldest run that holds at most twice what the runs after it
  // hold: a large run is not copied again for each book written after it,
  // and the runs of a shard stay few, each under half the one before.
  size_t from = 0;
  uint64_t after = 0;
  for (size_t k = 1; k < sizes.size(); ++k) after += sizes[k];
  while (from + 1 < sizes.size() && sizes[from] > 2 * after) {
    ++from;
    after -= sizes[from];
  }
  if (from + 1 >= sizes.size()) return false;
  uint32_t level = 0;
  for (size_t k = from; k < shard.runs.size(); ++k) level = std::max(level, shard.runs[k].level);
  BQ_CHECK(merge_runs(shard, index.path, *index.env, from, level));
  publish_run_paths(shard);
  return true;
}

std::vector<fs::path> current_reader_paths(OpenSearchIndex& index, std::vector<fs::path>* merged) {
  std::vector<fs::path> out;
  for (auto& shard : index.shards) out.push_back(shard->path);
  for (auto& shard : index.shards) {
    std::lock_guard<std::mutex> lock(shard->runs_lock);
    out.insert(out.end(), shard->run_paths.begin(), shard->run_paths.end());
    if (merged) {
      merged->insert(merged->end(), shard->merged_runs.begin(), shard->merged_runs.end());
      shard->merged_runs.clear();
    }
  }
  return out;
}

void remove_run_dirs(const std::vector<fs::path>& dirs) {
  for (const fs::path& dir : dirs) remove_index_dir(dir, kRunsOwner);
}

void remove_index_dir(const fs::path& dir, std::string_view owner) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) log::warn("{} left {} behind: {}", owner, dir.string(), ec.message());
}

}  // namespace bq::search
