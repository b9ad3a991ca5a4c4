#include "core/search/ranked_documents.h"

#include <algorithm>
#include <utility>

namespace bq::search {

namespace {

// The document ids [first, last] as a boolean posting list, which keeps a
// ranking to its range of the index.
class DocidRange final : public Xapian::PostingSource {
 public:
  DocidRange(Xapian::docid first, Xapian::docid last) : first_(first), last_(last) {}

  Xapian::doccount get_termfreq_min() const override { return 0; }
  Xapian::doccount get_termfreq_est() const override { return last_ - first_ + 1; }
  Xapian::doccount get_termfreq_max() const override { return last_ - first_ + 1; }
  Xapian::docid get_docid() const override { return current_; }
  void next(double) override { current_ = current_ < first_ ? first_ : current_ + 1; }
  void skip_to(Xapian::docid did, double) override {
    if (did > current_) current_ = std::max(did, first_);
  }
  bool at_end() const override { return current_ > last_; }
  void init(const Xapian::Database&) override { current_ = 0; }
  PostingSource* clone() const override { return new DocidRange(first_, last_); }

 private:
  Xapian::docid first_;
  Xapian::docid last_;
  Xapian::docid current_ = 0;
};

using Found = std::vector<std::pair<double, Xapian::docid>>;

Found rank_on(Xapian::Database& db, const Xapian::Query& query, uint32_t wanted) {
  Xapian::Enquire enquire(db);
  enquire.set_query(query);
  enquire.set_weighting_scheme(Xapian::BM25Weight());
  const Xapian::MSet mset = enquire.get_mset(0, wanted);
  Found found;
  found.reserve(mset.size());
  for (auto it = mset.begin(); it != mset.end(); ++it) found.emplace_back(it.get_weight(), *it);
  return found;
}

}  // namespace

RankedDocuments rank_documents(std::span<Xapian::Database* const> readers,
                               const std::function<Xapian::Query()>& make_query, uint32_t wanted,
                               SearchWorkers& workers) {
  const size_t shards = std::max<size_t>(readers.size(), 1);
  std::vector<Found> found(shards);
  if (shards == 1) {
    found[0] = rank_on(*readers[0], make_query(), wanted);
  } else {
    const uint64_t last = readers[0]->get_lastdocid();
    workers.run(shards, [&](size_t shard) {
      const auto first = static_cast<Xapian::docid>(last * shard / shards + 1);
      const auto end = static_cast<Xapian::docid>(last * (shard + 1) / shards);
      if (first > end) return;
      DocidRange range(first, end);
      found[shard] = rank_on(
          *readers[shard],
          Xapian::Query(Xapian::Query::OP_FILTER, make_query(), Xapian::Query(&range)), wanted);
    });
  }
  Found all;
  for (Found& f : found) all.insert(all.end(), f.begin(), f.end());
  // Document ids are unique, so the order is total and the best `wanted`
  // come out as a whole sort would give them.
  const auto keep = all.begin() + std::min<size_t>(all.size(), wanted);
  std::partial_sort(all.begin(), keep, all.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  all.erase(keep, all.end());
  RankedDocuments ranked;
  ranked.ids.reserve(all.size());
  ranked.weights.reserve(all.size());
  for (const auto& [weight, id] : all) {
    ranked.ids.push_back(id);
    ranked.weights.push_back(weight);
  }
  return ranked;
}

}  // namespace bq::search
