// Ranking the documents of a query, shared out over ranges of document ids
// that are ranked at once, each through a reader of its own. Only the index
// code includes this header.
#pragma once

#include <xapian.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/search/pair_postings.h"
#include "core/search/search_workers.h"

namespace bq::search {

// The document ids of a reader of several shards: shard k's n-th document
// is (n - 1) * shards + k + 1. A posting source is given each shard on its
// own, with the shard's own ids; this tells which shard it was given, so
// that ids and ranges of the whole can be turned into the shard's.
class ShardIds {
 public:
  // The shards of `whole`, by the uuids of its databases.
  explicit ShardIds(const Xapian::Database& whole);
  size_t count() const { return uuids_.size(); }
  // The position of one shard among those of the whole; 0 when there is one.
  size_t shard_of(const Xapian::Database& shard) const;

 private:
  std::vector<std::string> uuids_;
};

// Shard `k`'s own id `local` as an id of the whole of `shards`, and an id of
// the whole as the shard that holds it and that shard's own id.
inline Xapian::docid whole_docid(Xapian::docid local, size_t k, size_t shards) {
  return static_cast<Xapian::docid>((uint64_t{local} - 1) * shards + k + 1);
}
inline size_t shard_of_docid(Xapian::docid id, size_t shards) { return (id - 1) % shards; }
inline Xapian::docid shard_docid(Xapian::docid id, size_t shards) {
  return static_cast<Xapian::docid>((id - 1) / shards + 1);
}

// One shard of a split index read together with the runs written beside
// it. A run's documents keep the ids the shard gives them, so no two members
// share an id: the group's database interleaves them, member j's document n
// being (n - 1) * members + j + 1, sparse but in the order of the shard's
// ids.
struct ShardGroup {
  Xapian::Database database;
  // The shard's place among the index's shards, and how many there are.
  size_t shard = 0;
  size_t shards = 1;
  // Each member's place among the databases of the reader it belongs to,
  // the shard's first, and how many that reader has.
  std::vector<size_t> places;
  size_t databases = 1;
  // Each member's pair postings file, in the order of `places` (null for a
  // database without one).
  std::vector<std::shared_ptr<const PairFile>> files;
  // Each member on its own, in the order of `places`: the same databases
  // as `database`, used by the same thread.
  std::vector<Xapian::Database> members;

  // The shard's own id of the group's document `id`.
  Xapian::docid shard_docid_of(Xapian::docid id) const {
    return static_cast<Xapian::docid>((id - 1) / places.size() + 1);
  }
  // The reader's id of the group's document `id`.
  Xapian::docid reader_docid(Xapian::docid id) const {
    const uint64_t member = places[(id - 1) % places.size()];
    return static_cast<Xapian::docid>(uint64_t{shard_docid_of(id) - 1} * databases + member + 1);
  }
  // The id the document has once every run is merged into its shard. It
  // orders documents of equal weight, so that an index ranks alike with
  // and without runs.
  Xapian::docid compacted_docid(Xapian::docid id) const {
    return whole_docid(shard_docid_of(id), shard, shards);
  }
};

// The documents of sorted ids of the whole `reader` as a boolean query.
Xapian::Query docid_list_query(std::vector<Xapian::docid> ids, const Xapian::Database& reader);

// Best first; equal weights in ascending document id order.
struct RankedDocuments {
  std::vector<Xapian::docid> ids;
  std::vector<double> weights;
};

// The best `wanted` documents of the query under BM25, exactly as one
// Enquire over the whole index ranks them. With more than one reader (all
// at one revision) the document ids are cut into as many ranges, each
// ranked on its reader in a lane of its own, and the best of all ranges are
// taken: a document's weight depends only on the statistics of the whole
// index, so it is the same in its range. When the query's documents are
// `spread` over the ids, each range is first asked for half as many again
// as its share and asked again, for all `wanted`, only when its last one is
// among the best of all; otherwise (documents that were indexed together,
// such as one book's or the notes) each range is asked for all `wanted` at
// once. `make_query` is called once in every lane, since a query may not be
// shared between threads.
//
// `weight` weighs the documents in place of Xapian's BM25Weight; it must
// give what BM25 gives over the whole index. When `own_shards` holds, for
// each range, that lane's group of the range's shard and its runs (one range
// per shard), each range is ranked on it, which reads only that shard's
// posting lists: then `weight` must carry the whole index's statistics, and
// documents of equal weight come in the order of their ids once compacted.
// `beside(k)`, when given, is called once in each lane k, after its first
// ranking, on the thread that has just used lane k's reader.
RankedDocuments rank_documents(std::span<Xapian::Database* const> readers,
                               const std::function<Xapian::Query()>& make_query, uint32_t wanted,
                               SearchWorkers& workers, bool spread = true,
                               const Xapian::Weight* weight = nullptr,
                               std::span<const ShardGroup* const> own_shards = {},
                               const std::function<void(size_t)>& beside = {});

// Readers kept for one ranking of a split index's shards: each reads every
// shard (one group each, in shard order), and one thread at a time uses a
// reader. Whoever lets go of the last reference gives them back.
struct ShardReaders {
  virtual ~ShardReaders() = default;
  std::vector<const std::vector<ShardGroup>*> groups;
};

// A query asked beside each shard's ranking, on the reader that ranked it,
// which gives the ids of the shard's group that `run` finds.
struct ShardProbe {
  std::function<Xapian::Query()> make_query;
  std::vector<Xapian::docid> (*run)(const Xapian::Database& group, const Xapian::Query& query) =
      nullptr;
};

// What rank_documents gives with one range per shard, each ranked on a
// group of its shard and its runs, with `weight` carrying the whole index's
// statistics; and, with `probe`, the ids (of the reader) it finds in each
// shard. A shard is not tied to a reader or a thread: idle lanes and the
// calling thread take up the shards no one has begun, each on a reader of
// `readers` that no other thread is using, and when a lane is late (its
// thread lost its core) the calling thread ranks that shard again itself
// rather than wait; the first to end gives the shard's documents, which are
// the same whoever ranks it. A late lane ends on its own, holding `readers`.
// `make_query` and `probe`'s are called on the calling thread, once for
// each shard and again for each shard ranked again.
struct ShardRanking {
  RankedDocuments ranked;
  std::vector<Xapian::docid> probed;
};

// Work that the lanes of a ranking of shards take up while they wait for its
// last shards: with four shards on three cores, two lanes would otherwise
// stand idle while the fourth is ranked. Each shard's documents are given to
// it as the shard ends; `step` is then called by a lane with no shard left
// to take, on the groups of the reader it holds, while the round lasts.
// Lanes call both at once, and a late lane may call them after rank_shards
// has returned: the work is shared, and kept by the round while it runs.
class ShardSideWork {
 public:
  virtual ~ShardSideWork() = default;
  // The best documents of shard `shard`, best first: their ids in its group
  // and in the reader, and their weights.
  virtual void ranked(size_t shard, const std::vector<Xapian::docid>& group_ids,
                      const std::vector<Xapian::docid>& reader_ids,
                      const std::vector<double>& weights) = 0;
  // Does one piece of work on `groups`, the shards' groups of one reader,
  // which only the calling thread uses meanwhile; false when there is none.
  virtual bool step(const std::vector<ShardGroup>& groups) = 0;
};

// What a ranking of one shard's group done without Xapian's matcher
// found: the best `count` documents of weight `least` or more, by their ids
// in the group, as Xapian ranks the query with the ranking's weight: best
// first, equal weights by ascending id. With `probed`, the ids of the
// group (ascending) of documents it found on the way that hold all the
// probe looks for, or more, the lowest as many as a probe keeps: the probe
// is then not asked of Xapian.
struct GroupRanked {
  std::vector<std::pair<double, Xapian::docid>> best;
  std::optional<std::vector<Xapian::docid>> probed;
};
// None leaves the group to Xapian.
using GroupRanking =
    std::function<std::optional<GroupRanked>(const ShardGroup& group, uint32_t count, double least)>;

// With `side`, the lanes of the first round take it up as they wait. With
// `direct`, each shard is ranked by it (the probe still by Xapian).
ShardRanking rank_shards(std::shared_ptr<const ShardReaders> readers,
                         const std::function<Xapian::Query()>& make_query, uint32_t wanted,
                         SearchWorkers& workers, bool spread, const Xapian::Weight& weight,
                         const ShardProbe* probe = nullptr,
                         std::shared_ptr<ShardSideWork> side = nullptr,
                         const GroupRanking* direct = nullptr);

}  // namespace bq::search
