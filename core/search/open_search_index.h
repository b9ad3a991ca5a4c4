// The open Xapian index. Only the index code includes this header.
#pragma once

#include <xapian.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/search/index_schema.h"
#include "core/search/search_index_store.h"
#include "core/search/tokenizer_registry.h"
#include "core/search/whole_index_weight.h"

namespace bq::search {

// The revision of each shard, in shard order: a reader is at the index's
// state when every shard is.
using IndexRevision = std::vector<uint64_t>;

// A reader of every shard of the index as one database: document ids are
// interleaved (shard k's n-th document is (n - 1) * shards + k + 1) and the
// statistics that weigh a match are those of all shards together, so a
// query ranks exactly as on one database holding every document. The shards'
// own readers share their state with it, so reopening it reopens them.
class IndexReader : public Xapian::Database {
 public:
  IndexReader() = default;
  explicit IndexReader(const std::vector<std::filesystem::path>& shard_paths);

  IndexRevision revision() const;
  const std::vector<Xapian::Database>& shards() const { return shards_; }

 private:
  std::vector<Xapian::Database> shards_;
};

// One shard's writer. Books are written to their shards side by side: each
// write holds only its shard's lock (taken after the index lock when both
// are held, never the other way round).
struct IndexShard {
  std::filesystem::path path;
  std::mutex lock;
  Xapian::WritableDatabase writer;
  // Set, under `lock`, once the index this shard belongs to was swapped out
  // or reset: its writer is closed and a write must find the index again.
  bool retired = false;
};

struct OpenSearchIndex {
  std::filesystem::path path;
  // Tells this opening of the index from any other, in this process.
  uint64_t serial = 0;
  // The fields the index was created with, as recorded in its metadata.
  SearchSchema schema;
  TokenizerRegistry tokenizers;
  // kSearchIndexShards shards, or the one database of an index made before
  // the index was sharded (at `path` itself) until it is split.
  std::vector<std::unique_ptr<IndexShard>> shards;
  IndexReader reader;
  // A further reader at the revision of `reader`, for a search that runs
  // beside another; opened when first needed.
  std::optional<IndexReader> second_reader;
  // Further readers for the lanes of a search on `reader` and on
  // `second_reader`, which fetch the candidates' documents beside it; each
  // brought to its search's revision when the search needs it.
  std::vector<IndexReader> lane_readers;
  std::vector<IndexReader> second_lane_readers;
  // Term frequencies of the whole index, for the searches' weights.
  TermFrequencyCache term_frequencies;
  // Documents added since the index was opened or compacted; changed under
  // the index lock.
  uint64_t documents_written = 0;
  // Commits were made since the index was last synced; the unsynced-writes
  // file is on disk. Guarded by `unsynced_lock`, since shards are written
  // side by side.
  std::mutex unsynced_lock;
  bool unsynced = false;

  std::vector<std::filesystem::path> shard_paths() const;
  bool split() const { return shards.size() > 1; }
  IndexRevision writer_revision() const;
};

// A document again from its stored fields, with the terms the index's
// tokenizers give its text and the stored data as it was: a copy of the
// document as it was written.
Xapian::Document rebuild_search_document(const OpenSearchIndex& index, const std::string& data);

// With the shard's lock held: closes its writer and marks it retired.
void retire_locked_shard(IndexShard& shard);
// Closes the index's writers under their locks, so that a write still
// holding the index finds it retired and writes nothing to a directory that
// is no longer the index. With the index lock held.
void retire_search_index(OpenSearchIndex& index);

// Metadata key of the field names the index was created with.
inline constexpr const char* kSchemaFieldsMetadataKey = "brindlequay.fields";

// A Xapian failure as an error; a busy writer lock carries kLockBusyCode.
Error xapian_error(const Xapian::Error& e);

SearchFields search_fields(const OpenSearchIndex& index);

// open_search_index without looking for an unfinished compaction first.
Result<std::unique_ptr<OpenSearchIndex>> open_search_index_at(const std::filesystem::path& path,
                                                              const SearchSchema& schema);

// The identity of the running boot; empty when the system does not tell.
std::string current_boot_id();

// Every commit so far on disk, then the unsynced-writes file gone. With the
// index lock held; takes every shard's lock.
Status sync_index_to_disk(OpenSearchIndex& index);

// Reopens the reader so the next search sees the last commit.
Status reload_reader(OpenSearchIndex& index);

}  // namespace bq::search
