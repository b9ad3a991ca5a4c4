#include "core/search/search_index_store.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/search/index_compaction.h"
#include "core/search/index_runs.h"
#include "core/search/open_search_index.h"
#include "core/search/pair_term_source.h"
#include "core/search/search_workers.h"
#include "core/utils/files.h"
#include "core/utils/log.h"
#include "core/utils/text.h"
#include "core/utils/usable_cores.h"

namespace bq::search {

namespace fs = std::filesystem;

namespace {

Error io_error(const std::error_code& ec, std::string_view what, const fs::path& path) {
  return Error::from_error_code(ec).context(fmt::format("{} {}", what, path.string()));
}

Status write_whole_file(const fs::path& path, std::string_view bytes) {
  if (auto st = write_file_atomically(path, bytes); !st) {
    return fail(std::move(st).error().context("write " + path.string()));
  }
  return {};
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

Status ensure_directory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(io_error(ec, "create directory", dir));
  return {};
}

// Records the schema's field names so that a later open can check them.
void record_schema(Xapian::WritableDatabase& db, const SearchSchema& schema) {
  std::string names;
  for (const auto& f : schema.fields) {
    names.append(f.name);
    names.push_back('\n');
  }
  db.set_metadata(kSchemaFieldsMetadataKey, names);
  db.commit();
}

// The schema of an existing index: the recorded names matched against ours.
SearchSchema recorded_schema(const Xapian::Database& db, const SearchSchema& wanted) {
  const std::string names = db.get_metadata(kSchemaFieldsMetadataKey);
  SearchSchema out;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    const std::string_view name(names.data() + start, end - start);
    if (const FieldSpec* f = wanted.find(name)) out.fields.push_back(*f);
    start = end + 1;
  }
  return out;
}

Result<std::unique_ptr<OpenSearchIndex>> open_xapian(const fs::path& path,
                                                     const SearchSchema& schema, bool create,
                                                     Env& env) {
  static std::atomic<uint64_t> openings{0};
  auto index = std::make_unique<OpenSearchIndex>();
  index->path = path;
  index->env = &env;
  index->serial = ++openings;
  // An index of the old layout is its one database at `path`; a new one is
  // made in shards.
  const bool unsplit = !create && holds_unsplit_search_index(path);
  const size_t count = unsplit ? 1 : kSearchIndexShards;
  for (size_t k = 0; k < count; ++k) {
    auto shard = std::make_unique<IndexShard>();
    shard->path = unsplit ? path : path / shard_dir_name(k);
    shard->number = k;
    index->reader_paths.push_back(shard->path);
    index->shards.push_back(std::move(shard));
  }
  // Commits are not synced one by one: the index operations sync the index
  // after a run of writes, with the unsynced-writes file on disk meanwhile.
  try {
    if (create) {
      for (auto& shard : index->shards) {
        shard->writer = Xapian::WritableDatabase(
            shard->path.string(), Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_NO_SYNC);
        record_schema(shard->writer, schema);
        if (auto st = write_pair_file(shard->path, PairFileBuilder().finish()); !st)
          return fail(std::move(st).error());
      }
      index->reader = IndexReader(index->shard_paths());
      index->schema = schema;
    } else {
      for (auto& shard : index->shards) {
        if (!exists_no_follow(shard->path / std::string(kIndexPresenceFileName)))
          return fail("search index cache is incompatible: a shard is missing");
      }
      index->reader = IndexReader(index->shard_paths());
      index->schema = recorded_schema(index->reader.shards().front(), schema);
      for (const auto& f : schema.fields) {
        if (!index->schema.find(f.name)) return fail("search index cache is incompatible");
      }
    }
    register_index_tokenizers(index->tokenizers);
    if (!create) {
      for (auto& shard : index->shards) {
        shard->writer =
            Xapian::WritableDatabase(shard->path.string(), Xapian::DB_OPEN | Xapian::DB_NO_SYNC);
      }
      load_shard_runs(*index);
      if (auto paths = current_reader_paths(*index); paths != index->reader_paths) {
        index->reader_paths = std::move(paths);
        index->reader = IndexReader(index->reader_paths);
      }
    }
  } catch (const PairPostingsDamaged& e) {
    return fail(Error(std::string(kPairPostingsDamagedCode), e.get_msg()));
  } catch (const Xapian::Error& e) {
    return fail(xapian_error(e));
  }
  if (create) BQ_CHECK(sync_tree(path));
  index->unsynced = path_exists(path / kUnsyncedWritesFileName);
  return index;
}

}  // namespace

// Seven helpers beside the searching thread: eight lanes at most.
constexpr size_t kSearchHelperThreads = 7;

SearchIndexHandle::SearchIndexHandle(std::filesystem::path path, Env& env)
    : path_(std::move(path)),
      env_(env),
      workers_(
          std::make_unique<SearchWorkers>(std::min(kSearchHelperThreads, usable_cores() - 1))) {}

SearchIndexHandle::~SearchIndexHandle() = default;

SearchIndexState::SearchIndexState() = default;
SearchIndexState::SearchIndexState(SearchIndexState&&) noexcept = default;
SearchIndexState& SearchIndexState::operator=(SearchIndexState&&) noexcept = default;
SearchIndexState::~SearchIndexState() = default;

std::string shard_dir_name(size_t shard) { return fmt::format("shard-{}", shard); }

bool holds_unsplit_search_index(const fs::path& dir) {
  return path_exists(dir / kIndexPresenceFileName);
}

bool holds_search_index(const fs::path& dir) {
  return holds_unsplit_search_index(dir) ||
         path_exists(dir / shard_dir_name(0) / kIndexPresenceFileName);
}

size_t shard_of_book(std::string_view book_uuid, size_t shards) {
  if (shards <= 1) return 0;
  // FNV-1a: the same shard in every process and on every build.
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : book_uuid) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h % shards);
}

IndexReader::IndexReader(const std::vector<fs::path>& shard_paths) {
  for (const fs::path& p : shard_paths) add(p);
  regroup();
}

void IndexReader::extend(const std::vector<fs::path>& paths) {
  for (const fs::path& p : paths) add(p);
  regroup();
}

void IndexReader::add(const fs::path& path) {
  shards_.emplace_back(path.string());
  // The shards come before their runs, in shard order.
  const std::optional<size_t> run_of = run_shard(path);
  // A split index's databases carry their pair postings; the one database
  // of the old layout keeps the pairs as terms.
  const bool split = run_of || path.filename().string().starts_with("shard-");
  try {
    pair_files_.push_back(open_pair_file(path, shards_.back(), split));
  } catch (...) {
    shards_.pop_back();
    throw;
  }
  tags_.push_back(run_tag(path));
  owners_.push_back(run_of ? *run_of
                           : static_cast<size_t>(std::count(tags_.begin(), tags_.end() - 1, 0)));
  add_database(shards_.back());
}

void IndexReader::regroup() {
  groups_.clear();
  const auto shards = static_cast<size_t>(std::count(tags_.begin(), tags_.end(), 0));
  if (shards < 2) return;
  std::vector<ShardGroup> groups(shards);
  for (size_t place = 0; place < shards_.size(); ++place) {
    if (owners_[place] >= shards) return;
    ShardGroup& g = groups[owners_[place]];
    g.places.push_back(place);
    g.files.push_back(pair_files_[place]);
    g.database.add_database(shards_[place]);
    g.members.push_back(shards_[place]);
  }
  for (size_t k = 0; k < shards; ++k) {
    groups[k].shard = k;
    groups[k].shards = shards;
    groups[k].databases = shards_.size();
    // A shard's own database is its group's first member.
    if (groups[k].places.empty() || tags_[groups[k].places.front()] != 0) return;
  }
  groups_ = std::move(groups);
}

IndexRevision IndexReader::revision() const {
  IndexRevision out;
  out.reserve(shards_.size());
  for (size_t k = 0; k < shards_.size(); ++k) {
    if (tags_[k] != 0) out.push_back(tags_[k]);
    out.push_back(shards_[k].get_revision());
  }
  return out;
}

IndexRevision OpenSearchIndex::writer_revision() const {
  IndexRevision out;
  for (const auto& shard : shards) out.push_back(shard->writer.get_revision());
  for (const auto& shard : shards) {
    for (const ShardRun& run : shard->runs) {
      out.push_back((uint64_t{run.first} << 32) | run.last);
      out.push_back(run.revision);
    }
  }
  return out;
}

void retire_locked_shard(IndexShard& shard) {
  shard.retired = true;
  try {
    shard.writer.close();
  } catch (const Xapian::Error&) {
  }
}

void retire_search_index(OpenSearchIndex& index) {
  for (auto& shard : index.shards) {
    std::lock_guard<std::mutex> lock(shard->lock);
    retire_locked_shard(*shard);
  }
}

Error xapian_error(const Xapian::Error& e) {
  Error err(e.get_description());
  const std::string_view type = e.get_type();
  // Xapian reports every lock failure as DatabaseLockError; only "already
  // locked" means another writer holds it.
  if (type == "DatabaseLockError" && is_lock_busy_text(err.message)) {
    err.code = std::string(kLockBusyCode);
  }
  // A file cut short or a block that cannot be read is reported as a plain
  // DatabaseError; a structure that makes no sense as a corrupt one.
  const std::string_view message = e.get_msg();
  if (type == "DatabaseCorruptError" ||
      (type == "DatabaseError" &&
       (message.starts_with("EOF reading block") || message.starts_with("Error reading block")))) {
    err.code = std::string(kIndexDamagedCode);
  }
  return err;
}

bool is_lock_busy_text(std::string_view text) {
  return text.find("DatabaseLockError") != std::string_view::npos &&
         text.find("already locked") != std::string_view::npos;
}

bool is_lock_busy_error(const Error& error) {
  for (const Error* e = &error; e; e = e->cause.get()) {
    if (e->code == kLockBusyCode) return true;
  }
  return false;
}

bool is_index_damaged_error(const Error& error) {
  for (const Error* e = &error; e; e = e->cause.get()) {
    if (e->code == kIndexDamagedCode || e->code == kPairPostingsDamagedCode) return true;
  }
  return false;
}

SearchFields search_fields(const OpenSearchIndex& index) {
  return lookup_search_fields(index.schema);
}

std::string current_boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id", std::ios::binary);
  std::string id;
  if (in) std::getline(in, id);
  return std::string(trim_unicode_whitespace(id));
}

Status sync_index_to_disk(OpenSearchIndex& index) {
  // No commit may land between the sync and the removal of the file.
  std::vector<std::unique_lock<std::mutex>> held;
  for (auto& shard : index.shards) held.emplace_back(shard->lock);
  std::lock_guard<std::mutex> unsynced(index.unsynced_lock);
  // A retired index's directory now holds its successor, whose marker it
  // must leave alone.
  if (index.shards.front()->retired) return {};
  BQ_CHECK(sync_tree(index.path));
  if (!index.unsynced) return {};
  const fs::path mark = index.path / kUnsyncedWritesFileName;
  std::error_code ec;
  fs::remove(mark, ec);
  if (ec) return fail(io_error(ec, "remove", mark));
  BQ_CHECK(sync_path(index.path, true));
  index.unsynced = false;
  return {};
}

namespace {

// Brings every reader to the databases `now` names: the databases the
// readers have keep their places and new runs come after them; once a run
// they have was merged away, or an earlier reload stopped part-way, every
// reader opens the databases anew.
void bring_readers_to(OpenSearchIndex& index, const std::vector<fs::path>& now) {
  // Looked up by hash: an index being built has a run for each book written
  // since its last merge, and the readers are brought up after every write.
  struct PathHash {
    size_t operator()(const fs::path* p) const { return fs::hash_value(*p); }
  };
  struct PathEqual {
    bool operator()(const fs::path* a, const fs::path* b) const { return *a == *b; }
  };
  using PathSet = std::unordered_set<const fs::path*, PathHash, PathEqual>;
  const auto set_of = [](const std::vector<fs::path>& paths) {
    PathSet set(paths.size() * 2);
    for (const fs::path& p : paths) set.insert(&p);
    return set;
  };
  const PathSet in_now = set_of(now);
  const PathSet held = set_of(index.reader_paths);
  std::vector<fs::path> kept, added;
  for (const fs::path& p : index.reader_paths) {
    if (in_now.contains(&p)) kept.push_back(p);
  }
  for (const fs::path& p : now) {
    if (!held.contains(&p)) added.push_back(p);
  }
  if (!index.readers_unsure && kept.size() == index.reader_paths.size()) {
    // Until every reader has every run, a failure leaves them unsure.
    index.readers_unsure = true;
    index.reader.reopen();
    if (index.reload_step_check) index.reload_step_check();
    index.reader.extend(added);
    if (index.second_reader) {
      index.second_reader->reopen();
      index.second_reader->extend(added);
    }
    index.lane_readers.change_all([&](IndexReader& lane) { lane.extend(added); });
    index.reader_paths.insert(index.reader_paths.end(), added.begin(), added.end());
  } else {
    kept.insert(kept.end(), added.begin(), added.end());
    IndexReader reader(kept);
    index.reader = std::move(reader);
    index.reader_paths = std::move(kept);
    index.second_reader.reset();
    index.lane_readers.clear();
  }
  index.readers_unsure = false;
}

// A run whose directory is gone by the time it is opened: the list it was
// named in is stale, and the list read again names what replaced it.
constexpr int kReaderOpenAttempts = 3;

}  // namespace

namespace {

uint64_t changes_of(const OpenSearchIndex& index) {
  uint64_t sum = 0;
  for (const auto& shard : index.shards) sum += shard->changes.load(std::memory_order_acquire);
  return sum;
}

}  // namespace

Status reload_reader_if_changed(OpenSearchIndex& index) {
  if (!index.readers_unsure && index.merged_runs_held.empty() &&
      index.changes_loaded == changes_of(index))
    return {};
  return reload_reader(index);
}

Status reload_reader(OpenSearchIndex& index) {
  // Read before the readers are brought up: a change counted after it may
  // be missed by this reload, and the next one then makes it.
  const uint64_t changes = changes_of(index);
  // The runs merged away, whose directories go once no reader has them open;
  // with those an earlier reload could not let go of yet.
  std::vector<fs::path> merged = std::exchange(index.merged_runs_held, {});
  const auto hold_merged = [&] {
    index.merged_runs_held.insert(index.merged_runs_held.end(), merged.begin(), merged.end());
  };
  for (int attempt = 1;; ++attempt) {
    try {
      std::vector<fs::path> now = current_reader_paths(index, &merged);
      // Read again, the list still names a run that is gone: its shard
      // drops it at its next write, and the readers go on without it.
      if (attempt == kReaderOpenAttempts) {
        std::erase_if(now, [](const fs::path& p) {
          std::error_code ec;
          return run_tag(p) != 0 && !fs::exists(p, ec) && !ec;
        });
      }
      bring_readers_to(index, now);
      break;
    } catch (const Xapian::DatabaseOpeningError& e) {
      if (attempt < kReaderOpenAttempts) {
        index.readers_unsure = true;
        continue;
      }
      hold_merged();
      return fail(xapian_error(e));
    } catch (const Xapian::Error& e) {
      hold_merged();
      return fail(xapian_error(e));
    } catch (const std::exception& e) {
      // An allocation refused while a large book is in memory: the readers
      // are opened anew at the next reload, and the index lock is not left
      // by an exception.
      index.readers_unsure = true;
      hold_merged();
      return fail(Error(e.what()));
    }
  }
  std::vector<fs::path> unpinned;
  {
    std::lock_guard<std::mutex> pins(index.pins_lock);
    for (fs::path& run : merged) {
      if (index.pinned_runs.contains(run)) {
        index.merged_runs_held.push_back(std::move(run));
      } else {
        unpinned.push_back(std::move(run));
      }
    }
  }
  remove_run_dirs(unpinned);
  index.changes_loaded = changes;
  return {};
}

Result<IndexGuard> lock_search_index(SearchIndexHandle& handle) {
  return handle.index_lock.lock_or_fail(std::string(kIndexLockPoisoned));
}

bool schema_version_matches(std::string_view text) {
  std::string_view t = trim_unicode_whitespace(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || ptr != t.data() + t.size()) return false;
  return value == kSearchSchemaVersion;
}

Status reset_search_index_directory(const fs::path& dir) {
  // What a compaction left beside the index goes too, so that opening the
  // empty index never puts an old one back.
  for (const fs::path& p : {compacting_dir_of(dir), replaced_dir_of(dir), dir}) {
    std::error_code ec;
    if (!path_exists(p)) continue;
    fs::remove_all(p, ec);
    if (ec) return fail(io_error(ec, "remove search index directory", p));
  }
  return ensure_directory(dir);
}

Status write_search_rebuild_marker(const fs::path& dir, std::string_view reason) {
  return write_whole_file(dir / kRebuildMarkerFileName, reason);
}

bool search_rebuild_marker_says_opened_empty(const fs::path& dir) {
  // A marker that cannot be read, or longer than any reason, asks for the
  // whole pass.
  const auto bytes = read_file_bounded(dir / kRebuildMarkerFileName, 256);
  if (!bytes) return false;
  const std::string_view reason(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  for (const std::string_view empty :
       {kNewIndexReason, kSchemaMigrationReason, kUnsyncedWritesReason, kDamagedPairPostingsReason,
        kDamagedIndexReason}) {
    if (reason == empty) return true;
  }
  return false;
}

Result<bool> search_rebuild_marker_exists(const fs::path& dir) {
  std::error_code ec;
  const auto st = fs::symlink_status(dir / kRebuildMarkerFileName, ec);
  if (st.type() == fs::file_type::not_found) return false;
  if (ec) return fail(io_error(ec, "read search rebuild marker", dir / kRebuildMarkerFileName));
  return true;
}

Status remove_search_rebuild_marker(const fs::path& dir) {
  std::error_code ec;
  fs::remove(dir / kRebuildMarkerFileName, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail(io_error(ec, "remove search rebuild marker", dir / kRebuildMarkerFileName));
  return {};
}

Result<std::unique_ptr<OpenSearchIndex>> open_search_index(const fs::path& path,
                                                           const SearchSchema& schema, Env& env) {
  BQ_CHECK(recover_interrupted_compaction(path, env));
  return open_search_index_at(path, schema, env);
}

Result<std::unique_ptr<OpenSearchIndex>> open_search_index_at(const fs::path& path,
                                                              const SearchSchema& schema,
                                                              Env& env) {
  {
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec) BQ_CHECK(ensure_directory(path));
  }
  bool version_ok = false;
  {
    std::ifstream in(path / kSchemaVersionFileName, std::ios::binary);
    if (in) {
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      version_ok = !in.bad() && schema_version_matches(text);
    }
  }
  const bool present = holds_search_index(path);
  const std::string version = std::to_string(kSearchSchemaVersion);
  if (!present) {
    BQ_CHECK(write_whole_file(path / kSchemaVersionFileName, version));
    BQ_CHECK(write_search_rebuild_marker(path, kNewIndexReason));
    return open_xapian(path, schema, true, env);
  }
  // Commits left unsynced by a process of another boot may never have
  // reached the disk: the index may be torn, so it is built again. Those of
  // this boot are whole in the system's cache and are synced now, once the
  // writer lock says that no other process is still making them.
  const bool unsynced = path_exists(path / kUnsyncedWritesFileName);
  bool writes_lost = false;
  if (unsynced) {
    std::ifstream in(path / kUnsyncedWritesFileName, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string boot = current_boot_id();
    writes_lost = !in || boot.empty() || trim_unicode_whitespace(text) != boot;
  }
  if (!version_ok || writes_lost) {
    BQ_CHECK(reset_search_index_directory(path));
    BQ_CHECK(write_whole_file(path / kSchemaVersionFileName, version));
    BQ_CHECK(write_search_rebuild_marker(
        path, writes_lost ? kUnsyncedWritesReason : kSchemaMigrationReason));
    return open_xapian(path, schema, true, env);
  }
  auto opened = open_xapian(path, schema, false, env);
  if (!opened && is_index_damaged_error(opened.error())) {
    // A shard's pair postings or databases cannot be read: its books are in
    // no other database, so the index is built again.
    log::warn("Search index at {} is damaged, built again: {}", path.string(),
              opened.error().display());
    const bool pairs = opened.error().code == kPairPostingsDamagedCode;
    BQ_CHECK(reset_search_index_directory(path));
    BQ_CHECK(write_whole_file(path / kSchemaVersionFileName, version));
    BQ_CHECK(write_search_rebuild_marker(path,
                                         pairs ? kDamagedPairPostingsReason : kDamagedIndexReason));
    return open_xapian(path, schema, true, env);
  }
  auto index = BQ_TRY(std::move(opened));
  if (unsynced) BQ_CHECK(sync_index_to_disk(*index));
  return index;
}

namespace {

// The readers of the index keep a few descriptors open for each shard and
// each run, and a search beside another, with its lanes, holds several
// readers: a long build can pass the soft limit of 1,024 open files that
// many desktops start programs with. It is raised towards the hard limit.
void raise_open_file_limit() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr rlim_t kWanted = 16384;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWanted) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kWanted : std::min(limit.rlim_max, kWanted);
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  });
}

}  // namespace

std::shared_ptr<SearchIndexHandle> create_search_index_handle(const fs::path& path, Env& env) {
  raise_open_file_limit();
  auto handle = std::make_shared<SearchIndexHandle>(path, env);
  auto opened = open_search_index(path, build_search_schema(), env);
  auto guard = handle->index_lock.lock();
  if (opened) {
    guard->index = std::move(*opened);
  } else {
    const Error& err = opened.error();
    log::warn("Search index unavailable at {}: {}", path.string(), err.display());
    guard->reason = err.display();
    guard->lock_busy = is_lock_busy_error(err);
  }
  return handle;
}

Result<SearchIndexAvailability> ensure_search_index_available(SearchIndexHandle& handle) {
  auto guard = BQ_TRY(lock_search_index(handle));
  if (guard->index) return SearchIndexReady{};
  if (!guard->lock_busy) return fail("search index is unavailable: " + guard->reason);
  auto opened = open_search_index(handle.path(), build_search_schema(), handle.env());
  if (opened) {
    guard->index = std::move(*opened);
    guard->reason.clear();
    guard->lock_busy = false;
    return SearchIndexReady{};
  }
  guard->reason = opened.error().display();
  guard->lock_busy = is_lock_busy_error(opened.error());
  if (guard->lock_busy) return SearchIndexRetryAfter{};
  return fail(std::move(opened).error());
}

Result<PendingNoteBatch> mark_search_rebuild_required(std::shared_ptr<SearchIndexHandle> handle) {
  auto guard = BQ_TRY(handle->batch_lock.lock_or_fail("note batch state poisoned"));
  if (guard->pending_batches == 0) {
    guard->keep_marker = BQ_TRY(search_rebuild_marker_exists(handle->path()));
  }
  BQ_CHECK(ensure_directory(handle->path()));
  BQ_CHECK(write_search_rebuild_marker(handle->path(), "pending note batch\n"));
  guard->pending_batches += 1;
  return PendingNoteBatch(std::move(handle));
}

void finish_note_batch(SearchIndexHandle& handle, bool success) {
  auto guard = handle.batch_lock.lock();
  if (guard.poisoned()) return;
  guard->keep_marker = guard->keep_marker || !success;
  const bool others_pending = guard->pending_batches >= 2;
  if (guard->pending_batches > 0) guard->pending_batches -= 1;
  if (!guard->keep_marker && !others_pending) (void)remove_search_rebuild_marker(handle.path());
}

void PendingNoteBatch::finish(bool success) {
  if (!handle_) return;
  auto handle = std::move(handle_);
  finish_note_batch(*handle, success);
}

PendingNoteBatch::~PendingNoteBatch() { finish(false); }

}  // namespace bq::search
