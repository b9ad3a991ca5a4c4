// BM25 weights with the statistics of the whole index, for a ranking that
// runs on one shard's database alone: each shard's ranking then reads only
// that shard's posting lists, and every document weighs exactly what it
// weighs in a ranking over all shards together. Only the index code
// includes this header.
#pragma once

#include <xapian.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace bq::search {

// Xapian's BM25Weight with its default parameters (k1 1, k2 0, k3 1, b 0.5,
// least normalised length 0.5), each step in its order, so that the weights
// are the same to the last bit; the term's frequency, the collection size
// and the average length are the whole index's.
inline constexpr double kBm25K1 = 1;
inline constexpr double kBm25K3 = 1;
inline constexpr double kBm25B = 0.5;
inline constexpr double kBm25MinNormLen = 0.5;

// What every posting of a term is multiplied by: from its frequency, the
// factor of its place in the query and its within-query frequency.
inline double bm25_termweight(Xapian::doccount documents, Xapian::doccount termfreq,
                              double factor, Xapian::termcount wqf) {
  double tw = (static_cast<double>(documents - termfreq) + 0.5) /
              (static_cast<double>(termfreq) + 0.5);
  if (2.0 > tw) tw = tw * 0.5 + 1.0;
  tw = std::log(tw);
  tw *= factor;
  const double k3_part = (kBm25K3 + 1.0) * static_cast<double>(wqf);
  tw *= k3_part / (kBm25K3 + static_cast<double>(wqf));
  return (kBm25K1 + 1.0) * tw;
}

// The weight of one posting: `wdf` times in a document of `length`. It is
// below `termweight` however large the wdf.
inline double bm25_sumpart(Xapian::termcount wdf, Xapian::termcount length, double len_factor,
                           double termweight) {
  const double normlen = std::max(static_cast<double>(length) * len_factor, kBm25MinNormLen);
  const double w = static_cast<double>(wdf);
  double denom = normlen * kBm25B;
  denom += 1.0 - kBm25B;
  denom *= kBm25K1;
  denom += w;
  return w / denom * termweight;
}

// Looks up the frequency in the whole index of each of the terms given.
using LookUpFrequencies =
    std::function<std::vector<Xapian::doccount>(const std::vector<std::string>&)>;

// Each term's frequency in `whole`, one after another.
LookUpFrequencies frequencies_in(const Xapian::Database& whole);

// The whole index's frequencies of terms that searches looked up, kept
// for the searches after them while the index stays at one revision: most
// queries share character pairs and words with the ones before.
class TermFrequencyCache {
 public:
  // The frequency of each of `terms` in the index in the state `state`
  // names (its databases and their revisions); those not kept are looked up
  // together through `look_up`.
  std::vector<Xapian::doccount> frequencies(const std::vector<std::string>& terms,
                                            const std::string& state,
                                            const LookUpFrequencies& look_up);

 private:
  // Enough for the terms of many queries; past it the cache starts again.
  static constexpr size_t kMaxTerms = 4096;

  std::mutex lock_;
  std::string state_;
  std::unordered_map<std::string, Xapian::doccount> known_;
};

// The terms of one search, each with its frequency in the whole index.
// A weight is told nothing but numbers about its term, so each term of a
// query is written with a code of its own in place of its within-query
// frequency: a prime above any number of times a term is repeated, so that
// the sum Xapian makes of a repeated term's codes still names the term and
// tells how often it was given.
class WholeIndexTerms {
 public:
  // The collection size and average length of `whole`.
  explicit WholeIndexTerms(const Xapian::Database& whole);

  // The term as a query; safe on any thread.
  Xapian::Query term(const std::string& name);
  // The character pair `pair`, whose term is `name`, as a query: its
  // postings come from the pair postings files. `weighed`, it weighs what a
  // term weighs where the query is weighed; else it only selects documents.
  // The look-up given to learn must find the frequency of `name`.
  Xapian::Query pair(const std::string& name, const std::string& pair, bool weighed = true);

  // Finds, in `cache` or through `look_up`, the frequency of each term of
  // `query` that adds to the weight and is not yet known; `state` names the
  // index's state. Before any ranking that weighs the query.
  void learn(const Xapian::Query& query, const std::string& state, TermFrequencyCache& cache,
             const LookUpFrequencies& look_up);

  // A weighting scheme giving what Xapian's default BM25Weight gives over
  // the whole index, for the terms learnt.
  std::unique_ptr<Xapian::Weight> weight() const;
  // What that weight multiplies each posting of the term `name` by, given
  // with `factor` and `wqf` times in the query; none for a term not learnt.
  std::optional<double> term_weight(const std::string& name, double factor,
                                    Xapian::termcount wqf) const;
  // What a document's length is multiplied by before it is weighed.
  double length_factor() const;

  struct Known {
    Xapian::termcount code = 0;
    Xapian::doccount termfreq = 0;
    bool looked_up = false;
    // Made by pair(): weighed by its source, not by the weight.
    bool pair = false;
  };
  struct Table {
    Xapian::doccount documents = 0;
    double average_length = 0;
    std::mutex lock;
    std::map<std::string, Known> terms;
  };

 private:
  std::shared_ptr<Table> table_;
};

}  // namespace bq::search
