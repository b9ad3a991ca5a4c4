// The open Xapian index. Only the index code includes this header.
#pragma once

#include <xapian.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/index_schema.h"
#include "core/search/pair_postings.h"
#include "core/search/ranked_documents.h"
#include "core/search/reader_pool.h"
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
// A run's databases count in the revision by their numbers too, since two
// runs can be at one revision.
class IndexReader : public Xapian::Database {
 public:
  IndexReader() = default;
  explicit IndexReader(const std::vector<std::filesystem::path>& shard_paths);

  IndexRevision revision() const;
  // Each database it reads, the shards first: despite the name, runs too.
  const std::vector<Xapian::Database>& shards() const { return shards_; }
  // The pair postings file of each of them; null for a database of the
  // old layout, which keeps the pairs as Xapian terms.
  const std::vector<std::shared_ptr<const PairFile>>& pair_files() const { return pair_files_; }
  // Each shard with its runs, in shard order, for an index of more than
  // one shard; else none.
  const std::vector<ShardGroup>& groups() const { return groups_; }
  // Opens further databases after those it has (runs written since).
  void extend(const std::vector<std::filesystem::path>& paths);

 private:
  void add(const std::filesystem::path& path);
  void regroup();

  std::vector<Xapian::Database> shards_;
  std::vector<std::shared_ptr<const PairFile>> pair_files_;
  std::vector<uint64_t> tags_;
  // Of each database, the shard it is or whose run it is.
  std::vector<size_t> owners_;
  std::vector<ShardGroup> groups_;
};

struct ShardWrite;

// A run: books written beside a shard as a small database of their own, so
// that a commit rewrites only the run and not the shard, whose every block
// a book's text touches. Runs of one level are merged into one run of the
// next when there are kRunsPerMerge of them (kRunsPerMergeBeforeCompaction
// while the index's compaction is due), and every run into its shard
// by the index's compaction. Its documents keep the ids they would have
// had in the shard, so that merging keeps every id. It lives in
// `run-SHARD-FIRST-LAST-LEVEL` in the index directory: the shard's runs
// numbered FIRST to LAST went into it.
struct ShardRun {
  std::filesystem::path path;
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t level = 0;
  // Its revision as last committed. The run is opened only when it is
  // read, so that the descriptors kept open are the readers' alone.
  uint64_t revision = 0;
  // Its pair postings, as written (the documents deleted from it since are
  // still there: Xapian tells which).
  std::shared_ptr<const PairFile> pairs;
};

// One shard's writer. Books are written to their shards side by side: each
// write holds only its shard's lock (taken after the index lock when both
// are held, never the other way round).
struct IndexShard {
  std::filesystem::path path;
  std::mutex lock;
  Xapian::WritableDatabase writer;
  // Books' writes waiting for `lock`: whoever takes it next commits all of
  // them in one transaction. Guarded by `waiting_lock`, which is taken
  // alone or inside `lock`.
  std::mutex waiting_lock;
  std::vector<ShardWrite*> waiting;
  // Under `lock`: the shard's runs, oldest first (empty for an index of the
  // old layout, written in place), the number of the next run and the id
  // its first document takes.
  size_t number = 0;
  std::vector<ShardRun> runs;
  uint32_t next_run = 1;
  Xapian::docid next_docid = 1;
  std::vector<std::filesystem::path> merged_unpublished;
  // Under `runs_lock`, which is taken alone or inside `lock`, so that
  // readers are brought up to date without waiting for a write: the runs'
  // paths, and the runs merged into others, whose directories go once no
  // reader of the index has them open.
  std::mutex runs_lock;
  std::vector<std::filesystem::path> run_paths;
  std::vector<std::filesystem::path> merged_runs;
  // Set, under `lock`, once the index this shard belongs to was swapped out
  // or reset: its writer is closed and a write must find the index again.
  bool retired = false;
  // The writes of the shard that may have changed what its readers open or
  // read (a commit, a run put in place or merged, documents deleted), each
  // counted once it is whole and its runs published (see CountedChange).
  std::atomic<uint64_t> changes{0};
};

// Counts a change of the shard once it goes out of scope, however the
// write that made it ended.
class CountedChange {
 public:
  explicit CountedChange(IndexShard& shard) : shard_(shard) {}
  ~CountedChange() { shard_.changes.fetch_add(1, std::memory_order_release); }
  CountedChange(const CountedChange&) = delete;
  CountedChange& operator=(const CountedChange&) = delete;

 private:
  IndexShard& shard_;
};

// Built, a document costs Xapian about 60 bytes per byte of its text, and
// as much again while its postings wait for a commit: a book's 2 MB of
// text held whole would take some 250 MB.
inline constexpr size_t kWriteSliceBytes = 256 * 1024;

struct OpenSearchIndex {
  std::filesystem::path path;
  // What renames its runs into place: the handle's.
  Env* env = &Env::default_env();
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
  // Further readers for the lanes of searches on `reader` and on
  // `second_reader`, which rank the shards and fetch the candidates'
  // documents beside them; each brought to its search's revision when
  // taken. A lane that ends after its search has moved on still holds its
  // readers, which are changed only once back.
  ReaderPool lane_readers;
  // Term frequencies of the whole index, for the searches' weights.
  TermFrequencyCache term_frequencies;
  // Documents added since the index was opened or compacted; changed under
  // the index lock.
  uint64_t documents_written = 0;
  // Whether the index's compaction was due (search_index_compaction_due)
  // when a book's write last ended: the compaction that ends the run of
  // indexing copies every run again, so meanwhile the shards' runs are
  // merged in fewer, larger merges. Set under the index lock, read by the
  // shards' writers.
  std::atomic<bool> compaction_due{false};
  // Writes of documents under way at this moment, side by side.
  std::atomic<uint32_t> writes_in_flight{0};
  // Commits were made since the index was last synced; the unsynced-writes
  // file is on disk. Guarded by `unsynced_lock`, since shards are written
  // side by side.
  std::mutex unsynced_lock;
  bool unsynced = false;

  // The databases a reader of the index opens, under the index lock: the
  // shards in order, then the runs, in the order they came to the readers.
  // Brought up to date by reload_reader.
  std::vector<std::filesystem::path> reader_paths;
  // Set while a reload that stopped part-way may have left the readers with
  // some runs and not others: the next reload opens them anew.
  bool readers_unsure = false;
  // Runs merged away that a failed reload could not remove yet, since a
  // reader may still have them open; the next reload that succeeds does.
  std::vector<std::filesystem::path> merged_runs_held;
  // The shards' changes added up, as read before the last reload of the
  // readers that succeeded (none before the first): while they add up to
  // the same, the readers see every change.
  std::optional<uint64_t> changes_loaded;
  // Runs a compaction's copy reads from outside the locks: merged away
  // meanwhile, their directories stay until the copy let go of them.
  // Guarded by `pins_lock`, taken alone or inside the index lock.
  std::mutex pins_lock;
  std::multiset<std::filesystem::path> pinned_runs;
  // Where a test makes a reload of the readers stop part-way: called once
  // the readers began to take new runs.
  std::function<void()> reload_step_check;
  // A write whose documents' text is larger is built and added a slice of
  // about this much text at a time (see DocumentSlices); tests make it small.
  size_t write_slice_bytes = kWriteSliceBytes;
  std::vector<std::filesystem::path> shard_paths() const { return reader_paths; }
  bool split() const { return shards.size() > 1; }
  // With every shard's lock held.
  IndexRevision writer_revision() const;
};

// A document again from its stored fields, with the terms the index's
// tokenizers give its text and the stored data as it was: a copy of the
// document as a split index writes it (its pairs and stored data beside it).
// A document as a write adds it: the Xapian document, its length there,
// and its character pairs, which a split index keeps in its databases'
// pair postings files rather than in Xapian.
struct BuiltDocument {
  // Its Xapian terms with their wdf, packed one after the other (the
  // term's length as a varint, the term, its wdf as a varint): a write
  // holds a slice of documents (or a small book's all) built before it
  // writes them, and a Xapian::Document holds each term in a node of a
  // std::map, some 110 bytes for a word, where packed it takes about
  // twelve. The Xapian::Document is made as the document is written.
  std::string terms;
  // Its Xapian data, where Xapian keeps the stored fields.
  std::optional<std::string> data;
  uint32_t length = 0;
  CountedPairs pairs;
  // Its stored fields, for the pair postings file of a split index's
  // database (empty where Xapian keeps them).
  std::string stored;

  // Adds `wdf` to the term's (0: a boolean term).
  void add_term(std::string_view term, Xapian::termcount wdf = 1);
  void add_boolean_term(std::string_view term) { add_term(term, 0); }
  // The Xapian document to write.
  Xapian::Document document() const;
};

BuiltDocument rebuild_search_document(const OpenSearchIndex& index, const std::string& data);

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
                                                              const SearchSchema& schema,
                                                              Env& env = Env::default_env());

// The identity of the running boot; empty when the system does not tell.
std::string current_boot_id();

// Every commit so far on disk, then the unsynced-writes file gone. With the
// index lock held; takes every shard's lock.
Status sync_index_to_disk(OpenSearchIndex& index);

// Reopens the reader so the next search sees the last commit.
Status reload_reader(OpenSearchIndex& index);
// As reload_reader, unless no shard counted a change since the readers were
// last brought up and no earlier reload left them unsure or runs to
// remove: what a book's write does once made, so that the books written
// together as one run bring the readers up once, not once each.
Status reload_reader_if_changed(OpenSearchIndex& index);

}  // namespace bq::search
