// The full-text index on disk (`.fulltext_index` beside data.db), its two
// marker files, and the process-wide handle whose lock every index operation
// holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/search/index_schema.h"
#include "core/utils/env.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::search {

inline constexpr std::string_view kSearchIndexDirName = ".fulltext_index";
inline constexpr std::string_view kSchemaVersionFileName = "brindlequay-schema-version";
inline constexpr std::string_view kRebuildMarkerFileName = "brindlequay-search-rebuild-required";
// Xapian writes this file when it creates a database; its presence tells an
// existing index from an empty directory.
inline constexpr std::string_view kIndexPresenceFileName = "iamglass";
// The index is split into this many shards, each a database of its own in
// `shard-K` inside the index directory, written side by side and searched
// as one. An index made before lies in the directory itself, and is split
// by its next compaction; it serves searches and writes until then.
inline constexpr size_t kSearchIndexShards = 4;
std::string shard_dir_name(size_t shard);
// The shard that holds a book's documents (and its notes'): a stable hash of
// the book's uuid, modulo the number of shards.
size_t shard_of_book(std::string_view book_uuid, size_t shards);
// Whether `dir` holds an index: the shards, or one database of the old
// layout.
bool holds_search_index(const std::filesystem::path& dir);
// Whether `dir` holds an index of the old layout, not yet split.
bool holds_unsplit_search_index(const std::filesystem::path& dir);
// Present while commits of the index may not be on disk yet: the index is
// written without a sync per commit and synced as a whole after a run of
// writes. It holds the boot the writes were made in; an index that carries
// it from an earlier boot may have lost them and is built again.
inline constexpr std::string_view kUnsyncedWritesFileName = "brindlequay-unsynced-writes";
// The error code that marks a writer lock held by someone else.
inline constexpr std::string_view kLockBusyCode = "search_index_lock_busy";
// The error code of an index whose files cannot be read as written (cut
// short, overwritten, unreadable blocks): it does not mend by being asked
// again, so it is built again.
inline constexpr std::string_view kIndexDamagedCode = "search_index_damaged";

inline constexpr std::string_view kIndexLockPoisoned =
    "search index lock poisoned: poisoned lock: another task failed inside";

// The open index: schema, tokenizers, reader and writer. Defined in
// open_search_index.h, which only the index code includes.
struct OpenSearchIndex;
class SearchWorkers;

struct SearchIndexState {
  // Null when unavailable. Shared, since a write holds it while it writes
  // its shard without the index lock.
  std::shared_ptr<OpenSearchIndex> index;
  std::string reason;
  bool lock_busy = false;

  SearchIndexState();
  SearchIndexState(SearchIndexState&&) noexcept;
  SearchIndexState& operator=(SearchIndexState&&) noexcept;
  ~SearchIndexState();
};

struct NoteBatchState {
  uint64_t pending_batches = 0;
  bool keep_marker = false;
};

class SearchIndexHandle {
 public:
  // `env` renames the index's runs and copies into place, so that a test
  // can make them fail as a full disk would.
  explicit SearchIndexHandle(std::filesystem::path path, Env& env = Env::default_env());
  ~SearchIndexHandle();

  const std::filesystem::path& path() const { return path_; }
  Env& env() const { return env_; }
  // The threads that share out a search's work; they end with the handle.
  SearchWorkers& search_workers() { return *workers_; }

  PoisonedMutex<SearchIndexState> index_lock;
  PoisonedMutex<NoteBatchState> batch_lock;

 private:
  std::filesystem::path path_;
  Env& env_;
  std::unique_ptr<SearchWorkers> workers_;
};

using IndexGuard = PoisonedMutex<SearchIndexState>::Guard;

// Takes the index lock, or fails with kIndexLockPoisoned.
Result<IndexGuard> lock_search_index(SearchIndexHandle& handle);

// Opens (or creates) the index; never fails: an open failure leaves the
// handle Unavailable with its reason and one line on standard error.
std::shared_ptr<SearchIndexHandle> create_search_index_handle(const std::filesystem::path& path,
                                                              Env& env = Env::default_env());

Result<std::unique_ptr<OpenSearchIndex>> open_search_index(const std::filesystem::path& path,
                                                           const SearchSchema& schema,
                                                           Env& env = Env::default_env());

// True when the error or one of its causes is a busy writer lock.
bool is_lock_busy_error(const Error& error);
// True when the error or one of its causes says that the index's files are
// damaged: its databases or a shard's pair postings.
bool is_index_damaged_error(const Error& error);
// True for the display text of a busy writer lock, so that stored failure
// texts can be told apart when jobs are retried.
bool is_lock_busy_text(std::string_view text);

struct SearchIndexReady {};
struct SearchIndexRetryAfter {
  std::chrono::seconds seconds{1};
  std::chrono::nanoseconds nanos{0};
};
using SearchIndexAvailability = std::variant<SearchIndexReady, SearchIndexRetryAfter>;

Result<SearchIndexAvailability> ensure_search_index_available(SearchIndexHandle& handle);

// Ended exactly once through finish_note_batch; a guard dropped unfinished
// ends its batch as failed.
class PendingNoteBatch {
 public:
  explicit PendingNoteBatch(std::shared_ptr<SearchIndexHandle> handle)
      : handle_(std::move(handle)) {}
  PendingNoteBatch(PendingNoteBatch&& other) noexcept : handle_(std::move(other.handle_)) {}
  PendingNoteBatch& operator=(PendingNoteBatch&&) = delete;
  ~PendingNoteBatch();

  void finish(bool success);
  SearchIndexHandle* handle() const { return handle_.get(); }

 private:
  std::shared_ptr<SearchIndexHandle> handle_;
};

Result<PendingNoteBatch> mark_search_rebuild_required(std::shared_ptr<SearchIndexHandle> handle);
void finish_note_batch(SearchIndexHandle& handle, bool success);

Result<bool> search_rebuild_marker_exists(const std::filesystem::path& dir);
Status remove_search_rebuild_marker(const std::filesystem::path& dir);
// Writes the marker with one reason line (replacing any earlier one).
Status write_search_rebuild_marker(const std::filesystem::path& dir, std::string_view reason);
// The reasons of an index opened empty: made new, or emptied because its
// schema changed, its writes of an earlier boot may be lost, its pair
// postings or its databases cannot be read. A book found in such an index was indexed into
// it since, in full; the other reasons (a run gone, a note batch cut off)
// leave books in it that may lack documents.
inline constexpr std::string_view kNewIndexReason = "new index\n";
inline constexpr std::string_view kSchemaMigrationReason = "schema migration\n";
inline constexpr std::string_view kUnsyncedWritesReason = "unsynced writes of an earlier boot\n";
inline constexpr std::string_view kDamagedPairPostingsReason = "damaged pair postings\n";
inline constexpr std::string_view kDamagedIndexReason = "damaged index files\n";
// Whether the marker in `dir` gives one of those reasons (false when there
// is none or it cannot be read).
bool search_rebuild_marker_says_opened_empty(const std::filesystem::path& dir);
Status reset_search_index_directory(const std::filesystem::path& dir);

// True when the trimmed text is an unsigned 32-bit decimal equal to 8 (one
// leading plus sign allowed).
bool schema_version_matches(std::string_view text);

}  // namespace bq::search
