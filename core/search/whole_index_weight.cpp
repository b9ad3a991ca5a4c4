#include "core/search/whole_index_weight.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/search/pair_term_source.h"

namespace bq::search {

namespace {

// Codes are primes above this; no query repeats a term this often.
constexpr Xapian::termcount kLeastCode = 1000;

bool is_prime(Xapian::termcount n) {
  for (Xapian::termcount d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return n > 1;
}


// The most a posting weighs: with the term's largest wdf in the shortest
// document that can hold it.
double bm25_maxpart(Xapian::termcount wdf_max, Xapian::termcount length_min, double len_factor,
                    double termweight) {
  return bm25_sumpart(wdf_max, std::max(wdf_max, length_min), len_factor, termweight);
}

double length_factor(const WholeIndexTerms::Table& table) {
  return table.average_length != 0 ? 1.0 / table.average_length : 0.0;
}

class WholeIndexBm25 final : public Xapian::Weight {
 public:
  explicit WholeIndexBm25(std::shared_ptr<WholeIndexTerms::Table> table)
      : table_(std::move(table)) {
    need_stat(WDF);
    need_stat(WDF_MAX);
    need_stat(DOC_LENGTH);
    need_stat(DOC_LENGTH_MIN);
    need_stat(WQF);
  }

  Weight* clone() const override { return new WholeIndexBm25(table_); }

  void init(double factor) override {
    len_factor_ = length_factor(*table_);
    termweight_ = 0;
    const Xapian::termcount sum = get_wqf();
    if (factor == 0 || sum == 0) return;
    Xapian::doccount termfreq = 0;
    Xapian::termcount wqf = 0;
    {
      std::lock_guard hold(table_->lock);
      for (const auto& [name, known] : table_->terms) {
        if (known.pair || sum % known.code != 0 || sum / known.code >= known.code) continue;
        if (!known.looked_up) break;
        termfreq = known.termfreq;
        wqf = sum / known.code;
        break;
      }
    }
    if (wqf == 0) throw Xapian::InvalidOperationError("a term of the query was not learnt");
    termweight_ = bm25_termweight(table_->documents, termfreq, factor, wqf);
  }

  double get_sumpart(Xapian::termcount wdf, Xapian::termcount length,
                     Xapian::termcount) const override {
    return bm25_sumpart(wdf, length, len_factor_, termweight_);
  }

  double get_maxpart() const override {
    return bm25_maxpart(get_wdf_upper_bound(), get_doclength_lower_bound(), len_factor_,
                        termweight_);
  }

  // k2 is 0: nothing is added for the document's length.
  double get_sumextra(Xapian::termcount, Xapian::termcount) const override { return 0; }
  double get_maxextra() const override { return 0; }

 private:
  std::shared_ptr<WholeIndexTerms::Table> table_;
  double termweight_ = 0;
  double len_factor_ = 0;
};

// A character pair of the query, read from the pair postings files (or
// Xapian's terms in a database of the old layout), weighing what
// WholeIndexBm25 weighs a term: Xapian multiplies a source's weights by
// the factor of its place in the query, where the weight multiplies its
// term weight by it before the rest. The query's factors are powers of two,
// whose products are exact in either order, so the weights are the same
// to the last bit. A pair is given once in a weighed part of the query: its
// within-query frequency is 1. Unweighed, it only selects documents.
class PairTermSource final : public Xapian::PostingSource {
 public:
  PairTermSource(std::shared_ptr<WholeIndexTerms::Table> table, std::string name,
                 std::string pair, bool weighed)
      : table_(std::move(table)), name_(std::move(name)), pair_(std::move(pair)),
        weighed_(weighed) {}

  void init(const Xapian::Database& db) override {
    cursor_.init(db, pair_, name_);
    started_ = false;
    termweight_ = 0;
    len_factor_ = length_factor(*table_);
    if (weighed_) {
      std::lock_guard hold(table_->lock);
      if (const auto at = table_->terms.find(name_);
          at != table_->terms.end() && at->second.looked_up)
        termweight_ = bm25_termweight(table_->documents, at->second.termfreq, 1.0, 1);
    }
    set_maxweight(cursor_.documents() == 0 ? 0.0
                                           : bm25_maxpart(cursor_.max_count(), cursor_.min_length(),
                                                          len_factor_, termweight_));
  }

  Xapian::doccount get_termfreq_min() const override { return cursor_.documents(); }
  Xapian::doccount get_termfreq_est() const override { return cursor_.documents(); }
  Xapian::doccount get_termfreq_max() const override { return cursor_.documents(); }

  void next(double) override {
    if (started_) cursor_.next();
    started_ = true;
  }
  void skip_to(Xapian::docid did, double) override {
    started_ = true;
    if (!cursor_.at_end() && cursor_.docid() < did) cursor_.skip_to(did);
  }
  bool at_end() const override { return started_ && cursor_.at_end(); }
  Xapian::docid get_docid() const override { return cursor_.docid(); }
  double get_weight() const override {
    if (termweight_ == 0) return 0;
    return bm25_sumpart(cursor_.count(), cursor_.length(), len_factor_, termweight_);
  }

  PostingSource* clone() const override {
    return new PairTermSource(table_, name_, pair_, weighed_);
  }
  std::string get_description() const override { return "PairTermSource(" + name_ + ")"; }

 private:
  std::shared_ptr<WholeIndexTerms::Table> table_;
  std::string name_;
  std::string pair_;
  bool weighed_;
  PairCursor cursor_;
  bool started_ = false;
  double termweight_ = 0;
  double len_factor_ = 0;
};

// The terms of the query that add to a document's weight: the terms of
// the parts that only select documents (the filters of OP_FILTER, what
// OP_AND_NOT leaves out) are weighed with a factor of 0 and need no
// statistics.
void weighted_terms(const Xapian::Query& query, std::vector<std::string>& out) {
  const Xapian::Query::op type = query.get_type();
  if (type == Xapian::Query::LEAF_TERM) {
    out.insert(out.end(), query.get_unique_terms_begin(), query.get_unique_terms_end());
    return;
  }
  const bool first_only = type == Xapian::Query::OP_FILTER || type == Xapian::Query::OP_AND_NOT;
  const size_t parts =
      first_only ? std::min<size_t>(1, query.get_num_subqueries()) : query.get_num_subqueries();
  for (size_t i = 0; i < parts; ++i) weighted_terms(query.get_subquery(i), out);
}

}  // namespace

WholeIndexTerms::WholeIndexTerms(const Xapian::Database& whole)
    : table_(std::make_shared<Table>()) {
  table_->documents = whole.get_doccount();
  table_->average_length = whole.get_avlength();
}

Xapian::Query WholeIndexTerms::pair(const std::string& name, const std::string& pair,
                                    bool weighed) {
  {
    std::lock_guard hold(table_->lock);
    table_->terms[name].pair = true;
  }
  return Xapian::Query((new PairTermSource(table_, name, pair, weighed))->release());
}

Xapian::Query WholeIndexTerms::term(const std::string& name) {
  std::lock_guard hold(table_->lock);
  auto [at, added] = table_->terms.try_emplace(name);
  if (added) {
    Xapian::termcount code = kLeastCode;
    for (const auto& [other, known] : table_->terms) code = std::max(code, known.code);
    do {
      ++code;
    } while (!is_prime(code));
    at->second.code = code;
  }
  return Xapian::Query(name, at->second.code);
}

LookUpFrequencies frequencies_in(const Xapian::Database& whole) {
  return [&whole](const std::vector<std::string>& terms) {
    std::vector<Xapian::doccount> found;
    for (const std::string& term : terms) found.push_back(whole.get_termfreq(term));
    return found;
  };
}

std::vector<Xapian::doccount> TermFrequencyCache::frequencies(const std::vector<std::string>& terms,
                                                              const std::string& state,
                                                              const LookUpFrequencies& look_up) {
  std::vector<Xapian::doccount> found(terms.size());
  std::vector<std::string> missing;
  std::vector<size_t> missing_at;
  {
    std::lock_guard hold(lock_);
    if (state_ != state) {
      known_.clear();
      state_ = state;
    }
    for (size_t i = 0; i < terms.size(); ++i) {
      if (const auto at = known_.find(terms[i]); at != known_.end()) {
        found[i] = at->second;
      } else {
        missing.push_back(terms[i]);
        missing_at.push_back(i);
      }
    }
  }
  if (missing.empty()) return found;
  const std::vector<Xapian::doccount> looked_up = look_up(missing);
  std::lock_guard hold(lock_);
  for (size_t k = 0; k < missing.size(); ++k) {
    found[missing_at[k]] = looked_up[k];
    if (state_ != state) continue;
    if (known_.size() >= kMaxTerms) known_.clear();
    known_.emplace(missing[k], looked_up[k]);
  }
  return found;
}

void WholeIndexTerms::learn(const Xapian::Query& query, const std::string& state,
                            TermFrequencyCache& cache, const LookUpFrequencies& look_up) {
  std::vector<std::string> names;
  weighted_terms(query, names);
  {
    std::lock_guard hold(table_->lock);
    // A pair's source shows Xapian no term: every pair made for the search
    // is learnt.
    for (const auto& [name, known] : table_->terms)
      if (known.pair) names.push_back(name);
    std::erase_if(names, [&](const std::string& name) {
      const auto at = table_->terms.find(name);
      return at == table_->terms.end() || at->second.looked_up;
    });
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) return;
  const std::vector<Xapian::doccount> found = cache.frequencies(names, state, look_up);
  std::lock_guard hold(table_->lock);
  for (size_t i = 0; i < names.size(); ++i) {
    Known& known = table_->terms[names[i]];
    known.termfreq = found[i];
    known.looked_up = true;
  }
}

std::optional<double> WholeIndexTerms::term_weight(const std::string& name, double factor,
                                                   Xapian::termcount wqf) const {
  std::lock_guard hold(table_->lock);
  const auto at = table_->terms.find(name);
  if (at == table_->terms.end() || !at->second.looked_up) return std::nullopt;
  return bm25_termweight(table_->documents, at->second.termfreq, factor, wqf);
}

double WholeIndexTerms::length_factor() const { return bq::search::length_factor(*table_); }

std::unique_ptr<Xapian::Weight> WholeIndexTerms::weight() const {
  return std::make_unique<WholeIndexBm25>(table_);
}

}  // namespace bq::search
