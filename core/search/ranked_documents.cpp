#include "core/search/ranked_documents.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace bq::search {

namespace {

// The document ids [first, last] of the whole index as a boolean posting
// list, which keeps a ranking to its range of the index.
class DocidRange final : public Xapian::PostingSource {
 public:
  // With `only_shard`, every document of that shard and none of the others'.
  DocidRange(Xapian::docid first, Xapian::docid last, std::shared_ptr<const ShardIds> shards,
             int64_t only_shard = -1)
      : first_(first), last_(last), shards_(std::move(shards)), only_shard_(only_shard) {}

  Xapian::doccount get_termfreq_min() const override { return 0; }
  Xapian::doccount get_termfreq_est() const override { return span(); }
  Xapian::doccount get_termfreq_max() const override { return span(); }
  Xapian::docid get_docid() const override { return current_; }
  void next(double) override { current_ = current_ < low_ ? low_ : current_ + 1; }
  void skip_to(Xapian::docid did, double) override {
    if (did > current_) current_ = std::max(did, low_);
  }
  bool at_end() const override { return current_ > high_; }
  // The range in the shard's own ids: those whose ids in the whole are in
  // [first, last].
  void init(const Xapian::Database& db) override {
    current_ = 0;
    const uint64_t n = shards_->count();
    const uint64_t k = shards_->shard_of(db);
    if (only_shard_ >= 0) {
      low_ = 1;
      high_ = static_cast<uint64_t>(only_shard_) == k ? db.get_lastdocid() : 0;
      return;
    }
    low_ = first_ <= k + 1 ? 1 : static_cast<Xapian::docid>((first_ - k - 1 + n - 1) / n + 1);
    high_ = last_ < k + 1 ? 0 : static_cast<Xapian::docid>((last_ - k - 1) / n + 1);
  }
  PostingSource* clone() const override {
    return new DocidRange(first_, last_, shards_, only_shard_);
  }

 private:
  Xapian::doccount span() const { return high_ >= low_ ? high_ - low_ + 1 : 0; }

  Xapian::docid first_;
  Xapian::docid last_;
  std::shared_ptr<const ShardIds> shards_;
  int64_t only_shard_;
  Xapian::docid low_ = 1;
  Xapian::docid high_ = 0;
  Xapian::docid current_ = 0;
};

// Sorted ids of the whole index as a boolean posting list; each shard walks
// those of its own.
class DocidList final : public Xapian::PostingSource {
 public:
  DocidList(std::shared_ptr<const std::vector<Xapian::docid>> ids,
            std::shared_ptr<const ShardIds> shards)
      : ids_(std::move(ids)), shards_(std::move(shards)) {}

  Xapian::doccount get_termfreq_min() const override { return size(); }
  Xapian::doccount get_termfreq_est() const override { return size(); }
  Xapian::doccount get_termfreq_max() const override { return size(); }
  Xapian::docid get_docid() const override { return local_[at_]; }
  void next(double) override {
    at_ = started_ ? at_ + 1 : 0;
    started_ = true;
  }
  void skip_to(Xapian::docid did, double) override {
    if (!started_) {
      started_ = true;
      at_ = 0;
    }
    while (at_ < local_.size() && local_[at_] < did) ++at_;
  }
  bool at_end() const override { return started_ && at_ >= local_.size(); }
  void init(const Xapian::Database& db) override {
    at_ = 0;
    started_ = false;
    const size_t n = shards_->count();
    const size_t k = shards_->shard_of(db);
    local_.clear();
    for (const Xapian::docid id : *ids_) {
      if (shard_of_docid(id, n) == k) local_.push_back(shard_docid(id, n));
    }
  }
  PostingSource* clone() const override { return new DocidList(ids_, shards_); }

 private:
  Xapian::doccount size() const { return static_cast<Xapian::doccount>(local_.size()); }

  std::shared_ptr<const std::vector<Xapian::docid>> ids_;
  std::shared_ptr<const ShardIds> shards_;
  std::vector<Xapian::docid> local_;
  size_t at_ = 0;
  bool started_ = false;
};

// A document found, with the id that orders it among those of equal
// weight: its own, or, ranked in a shard's group, its id once compacted.
struct Scored {
  double weight = 0;
  Xapian::docid order = 0;
  Xapian::docid id = 0;
};
using Found = std::vector<Scored>;

// A range is first asked for no fewer than this many documents.
constexpr uint32_t kLeastFirstAsk = 8;

// What each of `ranges` is first asked for, of the `wanted` best of all.
// When the query's documents are spread over the ids, each range holds
// about its share of the best: asked for half as many again, it ranks under
// a higher bar and skips more documents (asked for twice its share, a
// ranking costs about a tenth more), and the rare range that may hold more
// of the best is asked again for them all.
uint32_t first_ask(uint32_t wanted, size_t ranges, bool spread) {
  if (!spread) return wanted;
  const auto share = static_cast<uint32_t>((3 * uint64_t{wanted} + 2 * ranges - 1) / (2 * ranges));
  return std::min(wanted, std::max(share, kLeastFirstAsk));
}

// The best `wanted` documents of the query whose weight is at least `least`.
Found rank_on(const Xapian::Database& db, const Xapian::Query& query, uint32_t wanted,
              const Xapian::Weight* weight, double least = 0) {
  Xapian::Enquire enquire(db);
  enquire.set_query(query);
  if (weight) {
    enquire.set_weighting_scheme(*weight);
  } else {
    enquire.set_weighting_scheme(Xapian::BM25Weight());
  }
  if (least > 0) enquire.set_cutoff(0, least);
  const Xapian::MSet mset = enquire.get_mset(0, wanted);
  Found found;
  found.reserve(mset.size());
  for (auto it = mset.begin(); it != mset.end(); ++it) found.push_back({it.get_weight(), *it, *it});
  return found;
}

// Best first, then the lower id.
bool better(const Scored& a, const Scored& b) {
  if (a.weight != b.weight) return a.weight > b.weight;
  return a.order < b.order;
}

// The ranges whose best `asked` may leave out some of the best `wanted` of
// all ranges: those that gave as many as asked while their last one is
// among the best `wanted` of everything the ranges gave. A range whose last
// one ranks below that has nothing more that could be there. `least` is the
// weight that any of the best `wanted` reaches: the `wanted`-th best weight
// of what the ranges gave, which are some of all the documents; 0 when they
// gave fewer.
std::vector<size_t> ranges_to_ask_again(const std::vector<Found>& found, uint32_t asked,
                                        uint32_t wanted, double& least) {
  Found all;
  for (const Found& f : found) all.insert(all.end(), f.begin(), f.end());
  const bool all_kept = all.size() <= wanted;
  least = 0;
  if (!all_kept) {
    std::nth_element(all.begin(), all.begin() + (wanted - 1), all.end(), better);
    least = all[wanted - 1].weight;
  }
  std::vector<size_t> again;
  for (size_t shard = 0; shard < found.size(); ++shard) {
    const Found& f = found[shard];
    if (f.size() < asked) continue;
    if (all_kept || !better(all[wanted - 1], f.back())) again.push_back(shard);
  }
  return again;
}

// The best `wanted` of everything found, best first.
RankedDocuments best_of(std::vector<Found>& found, uint32_t wanted) {
  Found all;
  for (Found& f : found) all.insert(all.end(), f.begin(), f.end());
  // Document ids are unique, so the order is total and the best `wanted`
  // come out as a whole sort would give them.
  const auto keep = all.begin() + std::min<size_t>(all.size(), wanted);
  std::partial_sort(all.begin(), keep, all.end(), better);
  all.erase(keep, all.end());
  RankedDocuments ranked;
  ranked.ids.reserve(all.size());
  ranked.weights.reserve(all.size());
  for (const Scored& s : all) {
    ranked.ids.push_back(s.id);
    ranked.weights.push_back(s.weight);
  }
  return ranked;
}

// The readers of one ranking of shards and which of them a thread is using.
struct HeldReaders {
  explicit HeldReaders(std::shared_ptr<const ShardReaders> r)
      : readers(std::move(r)), in_use(readers->groups.size()) {}

  // A reader no other thread is using, or none.
  std::optional<size_t> take() {
    for (size_t i = 0; i < in_use.size(); ++i)
      if (!in_use[i].exchange(true, std::memory_order_acquire)) return i;
    return std::nullopt;
  }
  void put_back(size_t i) { in_use[i].store(false, std::memory_order_release); }

  std::shared_ptr<const ShardReaders> readers;
  std::vector<std::atomic<bool>> in_use;
};

// One round of a ranking of shards, shared by the lanes that take up its
// shards: a late lane still holds it once the round has its answer.
struct ShardRound {
  struct Shard {
    size_t shard = 0;
    // Made on the calling thread, for whoever takes the shard up first.
    Xapian::Query query;
    Xapian::Query probe;
    // Set once, under `lock`, by whoever ends the shard first.
    bool done = false;
    Found found;
    std::vector<Xapian::docid> probed;
    std::exception_ptr failure;
  };

  ShardRound(std::shared_ptr<HeldReaders> r, const Xapian::Weight& w, uint32_t c, double l,
             std::vector<Xapian::docid> (*p)(const Xapian::Database&, const Xapian::Query&),
             size_t count, std::shared_ptr<ShardSideWork> s = nullptr,
             const GroupRanking* d = nullptr)
      : readers(std::move(r)),
        weight(w.clone()),
        count(c),
        least(l),
        probe(p),
        side(std::move(s)),
        direct(d ? *d : GroupRanking()),
        shards(count) {}

  std::shared_ptr<HeldReaders> readers;
  const std::unique_ptr<Xapian::Weight> weight;
  const uint32_t count;
  const double least;
  std::vector<Xapian::docid> (*const probe)(const Xapian::Database&, const Xapian::Query&);
  const std::shared_ptr<ShardSideWork> side;
  // A copy: a late lane may still rank with it once the round has returned.
  const GroupRanking direct;
  std::vector<Shard> shards;
  // The next shard no one has taken up.
  std::atomic<size_t> next{0};
  std::atomic<size_t> ended{0};
  std::mutex lock;

  // Ranks (and probes) shard `at` on reader `reader`; the first to end it
  // keeps what it found.
  void run(size_t at, size_t reader, const Xapian::Query& query, const Xapian::Query& probe_query) {
    Shard& s = shards[at];
    const ShardGroup& group = (*readers->readers->groups[reader])[s.shard];
    Found found;
    std::vector<Xapian::docid> probed;
    std::exception_ptr failure;
    std::vector<Xapian::docid> group_ids;
    try {
      std::optional<GroupRanked> ranked;
      if (direct) ranked = direct(group, count, least);
      if (ranked) {
        found.reserve(ranked->best.size());
        for (const auto& [w, id] : ranked->best) found.push_back({w, id, id});
      } else {
        found = rank_on(group.database, query, count, weight.get(), least);
      }
      if (side) group_ids.reserve(found.size());
      for (Scored& f : found) {
        if (side) group_ids.push_back(f.id);
        f.order = group.compacted_docid(f.id);
        f.id = group.reader_docid(f.id);
      }
      if (probe) {
        if (ranked && ranked->probed) {
          probed = std::move(*ranked->probed);
        } else {
          probed = probe(group.database, probe_query);
        }
        for (Xapian::docid& id : probed) id = group.reader_docid(id);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard hold(lock);
      if (s.done) return;
      s.done = true;
      s.found = std::move(found);
      s.probed = std::move(probed);
      s.failure = failure;
      if (side && !failure) {
        // The side work only speeds what follows: the ranking goes on
        // without it.
        try {
          std::vector<Xapian::docid> reader_ids;
          std::vector<double> weights;
          for (const Scored& f : s.found) {
            reader_ids.push_back(f.id);
            weights.push_back(f.weight);
          }
          side->ranked(s.shard, group_ids, reader_ids, weights);
        } catch (...) {
        }
      }
    }
    ended.fetch_add(1, std::memory_order_release);
  }

  bool all_ended() const { return ended.load(std::memory_order_acquire) == shards.size(); }

  // One step of the side work on reader `reader`, while the round lasts;
  // a failing step ends the side work of this lane, never the ranking.
  bool side_step(size_t reader) {
    if (!side || all_ended()) return false;
    try {
      return side->step(*readers->readers->groups[reader]);
    } catch (...) {
      return false;
    }
  }

  // Takes up the next shards no one has, while there are readers free:
  // what a helper lane does. With side work, a lane that finds no shard
  // left takes that up while the round lasts.
  void take_up() {
    while (next.load(std::memory_order_relaxed) < shards.size()) {
      const std::optional<size_t> reader = readers->take();
      if (!reader) return;
      const size_t at = next.fetch_add(1, std::memory_order_relaxed);
      if (at < shards.size()) run(at, *reader, shards[at].query, shards[at].probe);
      readers->put_back(*reader);
    }
    if (!side || all_ended()) return;
    if (const std::optional<size_t> reader = readers->take()) {
      while (side_step(*reader)) {
      }
      readers->put_back(*reader);
    }
  }
};

// A shard whose lane has not ended this long after the calling thread ended
// its own is ranked again: a lane that began with the calling thread's last
// shard has ended by then unless its thread lost its core, which costs it
// a time slice of another process, milliseconds.
constexpr auto kLeastLateness = std::chrono::microseconds(100);

// Waits until a reader is free; one is, unless late lanes hold them all.
size_t take_reader(HeldReaders& readers) {
  for (;;) {
    if (const std::optional<size_t> reader = readers.take()) return *reader;
    std::this_thread::yield();
  }
}

// Ranks the `shards` of one round, `count` documents each, each at least
// `least`, on the lanes of `workers` and the calling thread.
void run_round(const std::shared_ptr<ShardRound>& round, SearchWorkers& workers,
               const std::function<Xapian::Query()>& make_query, const ShardProbe* probe) {
  ShardRound& r = *round;
  for (ShardRound::Shard& s : r.shards) {
    s.query = make_query();
    if (r.probe) s.probe = probe->make_query();
  }
  const size_t n = r.shards.size();
  std::shared_ptr<SearchWorkers::Job> job;
  if (n > 1) job = workers.post(n - 1, [round](size_t) { round->take_up(); });
  using Clock = std::chrono::steady_clock;
  Clock::duration own = Clock::duration::zero();
  for (size_t at; (at = r.next.load(std::memory_order_relaxed)) < n;) {
    const size_t reader = take_reader(*r.readers);
    at = r.next.fetch_add(1, std::memory_order_relaxed);
    if (at < n) {
      const Clock::time_point start = Clock::now();
      r.run(at, reader, r.shards[at].query, r.shards[at].probe);
      own = Clock::now() - start;
    }
    r.readers->put_back(reader);
  }
  if (job) workers.withdraw(job);
  if (!r.all_ended()) {
    const Clock::time_point late = Clock::now() + std::max<Clock::duration>(own, kLeastLateness);
    // The side work first, while there is some and no shard is late.
    if (r.side) {
      if (const std::optional<size_t> reader = r.readers->take()) {
        while (Clock::now() < late && r.side_step(*reader)) {
        }
        r.readers->put_back(*reader);
      }
    }
    for (unsigned k = 1; !r.all_ended(); ++k) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (k % 8 == 0 && Clock::now() >= late) break;
    }
  }
  // The shards still running, again here.
  for (size_t at = 0; at < n && !r.all_ended(); ++at) {
    {
      std::lock_guard hold(r.lock);
      if (r.shards[at].done) continue;
    }
    const size_t reader = take_reader(*r.readers);
    r.run(at, reader, make_query(), r.probe ? probe->make_query() : Xapian::Query());
    r.readers->put_back(reader);
  }
}

}  // namespace

ShardIds::ShardIds(const Xapian::Database& whole) {
  const std::string all = whole.get_uuid();
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    uuids_.push_back(all.substr(start, end - start));
    start = end + 1;
  }
}

size_t ShardIds::shard_of(const Xapian::Database& shard) const {
  if (uuids_.size() <= 1) return 0;
  const auto at = std::find(uuids_.begin(), uuids_.end(), shard.get_uuid());
  return at == uuids_.end() ? 0 : static_cast<size_t>(at - uuids_.begin());
}

Xapian::Query docid_list_query(std::vector<Xapian::docid> ids, const Xapian::Database& reader) {
  return Xapian::Query(
      (new DocidList(std::make_shared<const std::vector<Xapian::docid>>(std::move(ids)),
                     std::make_shared<const ShardIds>(reader)))
          ->release());
}

RankedDocuments rank_documents(std::span<Xapian::Database* const> readers,
                               const std::function<Xapian::Query()>& make_query, uint32_t wanted,
                               SearchWorkers& workers, bool spread, const Xapian::Weight* weight,
                               std::span<const ShardGroup* const> own_shards,
                               const std::function<void(size_t)>& beside) {
  const size_t shards = std::max<size_t>(readers.size(), 1);
  std::vector<Found> found(shards);
  if (shards == 1) {
    found[0] = rank_on(*readers[0], make_query(), wanted, weight);
    if (beside) beside(0);
  } else {
    const uint64_t last = readers[0]->get_lastdocid();
    const auto shard_ids = std::make_shared<const ShardIds>(*readers[0]);
    const auto rank_range = [&](size_t shard, uint32_t count, double least) {
      // The group of a shard and its runs holds the shard's documents alone
      // and reads its posting lists alone.
      if (own_shards.size() == shards) {
        const ShardGroup& group = *own_shards[shard];
        Found ranked = rank_on(group.database, make_query(), count, weight, least);
        for (Scored& s : ranked) {
          s.order = group.compacted_docid(s.id);
          s.id = group.reader_docid(s.id);
        }
        return ranked;
      }
      // As many ranges as the index has databases: each range is one of
      // them.
      const bool by_shard = shard_ids->count() == shards;
      const auto first = static_cast<Xapian::docid>(last * shard / shards + 1);
      const auto end = static_cast<Xapian::docid>(last * (shard + 1) / shards);
      if (!by_shard && first > end) return Found();
      DocidRange range(first, end, shard_ids, by_shard ? static_cast<int64_t>(shard) : -1);
      return rank_on(*readers[shard],
                     Xapian::Query(Xapian::Query::OP_FILTER, make_query(), Xapian::Query(&range)),
                     count, weight, least);
    };
    const uint32_t asked = first_ask(wanted, shards, spread);
    workers.run(shards, [&](size_t shard) {
      found[shard] = rank_range(shard, asked, 0);
      if (beside) beside(shard);
    });
    if (asked < wanted) {
      // Asked again, a range skips from the start what weighs less than the
      // best already found.
      double least = 0;
      const std::vector<size_t> again = ranges_to_ask_again(found, asked, wanted, least);
      workers.run(again.size(),
                  [&](size_t k) { found[again[k]] = rank_range(again[k], wanted, least); });
    }
  }
  return best_of(found, wanted);
}

ShardRanking rank_shards(std::shared_ptr<const ShardReaders> readers,
                         const std::function<Xapian::Query()>& make_query, uint32_t wanted,
                         SearchWorkers& workers, bool spread, const Xapian::Weight& weight,
                         const ShardProbe* probe, std::shared_ptr<ShardSideWork> side,
                         const GroupRanking* direct) {
  const size_t shards = readers->groups.front()->size();
  const auto held = std::make_shared<HeldReaders>(std::move(readers));
  const auto probe_run = probe ? probe->run : nullptr;
  // As rank_documents asks its ranges.
  const uint32_t asked = first_ask(wanted, shards, spread);
  auto first = std::make_shared<ShardRound>(held, weight, asked, 0, probe_run, shards,
                                            std::move(side), direct);
  for (size_t k = 0; k < shards; ++k) first->shards[k].shard = k;
  run_round(first, workers, make_query, probe);
  ShardRanking out;
  std::vector<Found> found(shards);
  for (ShardRound::Shard& s : first->shards) {
    if (s.failure) std::rethrow_exception(s.failure);
    found[s.shard] = std::move(s.found);
    out.probed.insert(out.probed.end(), s.probed.begin(), s.probed.end());
  }
  if (asked < wanted) {
    double least = 0;
    const std::vector<size_t> again = ranges_to_ask_again(found, asked, wanted, least);
    if (!again.empty()) {
      auto second = std::make_shared<ShardRound>(held, weight, wanted, least, nullptr,
                                                 again.size(), nullptr, direct);
      for (size_t k = 0; k < again.size(); ++k) second->shards[k].shard = again[k];
      run_round(second, workers, make_query, nullptr);
      for (ShardRound::Shard& s : second->shards) {
        if (s.failure) std::rethrow_exception(s.failure);
        found[s.shard] = std::move(s.found);
      }
    }
  }
  out.ranked = best_of(found, wanted);
  return out;
}

}  // namespace bq::search
