#include "core/search/whole_index_weight.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace bq::search {

namespace {

// Codes are primes above this; no query repeats a term this often.
constexpr Xapian::termcount kLeastCode = 1000;

bool is_prime(Xapian::termcount n) {
  for (Xapian::termcount d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return n > 1;
}

// Xapian's BM25Weight with its default parameters (k1 1, k2 0, k3 1, b 0.5,
// least normalised length 0.5), each step in its order, so that the weights
// are the same to the last bit; the term's frequency, the collection size
// and the average length are the whole index's.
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
    len_factor_ = table_->average_length != 0 ? 1.0 / table_->average_length : 0.0;
    termweight_ = 0;
    const Xapian::termcount sum = get_wqf();
    if (factor == 0 || sum == 0) return;
    Xapian::doccount termfreq = 0;
    Xapian::termcount wqf = 0;
    {
      std::lock_guard hold(table_->lock);
      for (const auto& [name, known] : table_->terms) {
        if (sum % known.code != 0 || sum / known.code >= known.code) continue;
        if (!known.looked_up) break;
        termfreq = known.termfreq;
        wqf = sum / known.code;
        break;
      }
    }
    if (wqf == 0) throw Xapian::InvalidOperationError("a term of the query was not learnt");
    const Xapian::doccount n = table_->documents;
    double tw = (static_cast<double>(n - termfreq) + 0.5) / (static_cast<double>(termfreq) + 0.5);
    if (2.0 > tw) tw = tw * 0.5 + 1.0;
    tw = std::log(tw);
    tw *= factor;
    const double k3_part = (kK3 + 1.0) * static_cast<double>(wqf);
    tw *= k3_part / (kK3 + static_cast<double>(wqf));
    termweight_ = (kK1 + 1.0) * tw;
  }

  double get_sumpart(Xapian::termcount wdf, Xapian::termcount length,
                     Xapian::termcount) const override {
    const double normlen = std::max(static_cast<double>(length) * len_factor_, kMinNormLen);
    const double w = static_cast<double>(wdf);
    double denom = normlen * kB;
    denom += 1.0 - kB;
    denom *= kK1;
    denom += w;
    return w / denom * termweight_;
  }

  double get_maxpart() const override {
    const Xapian::termcount wdf_max = get_wdf_upper_bound();
    const Xapian::termcount shortest = std::max(wdf_max, get_doclength_lower_bound());
    const double normlen = std::max(static_cast<double>(shortest) * len_factor_, kMinNormLen);
    double denom = normlen * kB;
    denom += 1.0 - kB;
    denom *= kK1;
    const double w = static_cast<double>(wdf_max);
    denom += w;
    return w / denom * termweight_;
  }

  // k2 is 0: nothing is added for the document's length.
  double get_sumextra(Xapian::termcount, Xapian::termcount) const override { return 0; }
  double get_maxextra() const override { return 0; }

 private:
  static constexpr double kK1 = 1;
  static constexpr double kK3 = 1;
  static constexpr double kB = 0.5;
  static constexpr double kMinNormLen = 0.5;

  std::shared_ptr<WholeIndexTerms::Table> table_;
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

std::unique_ptr<Xapian::Weight> WholeIndexTerms::weight() const {
  return std::make_unique<WholeIndexBm25>(table_);
}

}  // namespace bq::search
