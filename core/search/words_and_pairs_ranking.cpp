#include "core/search/words_and_pairs_ranking.h"

#include <algorithm>
#include <functional>

#include "core/search/pair_term_source.h"
#include "core/search/whole_index_weight.h"

namespace bq::search {

namespace {

// The relative margin by which a bound must clear a weight, far above any
// rounding of the sums.
constexpr double kMargin = 1e-9;

// A word in more than this share of the index's documents is common: its
// postings weigh too little to rank a document on their own.
constexpr Xapian::doccount kCommonWordShare = 8;

struct Found {
  double weight;
  Xapian::docid id;
};

// The documents of one member being weighed: each one's weight so far,
// whether it matches, and the ids of those that do, in the order found.
// Kept by the thread, as long as the member's ids.
struct Table {
  std::vector<double> weights;
  std::vector<uint8_t> held;
  std::vector<Xapian::docid> touched;

  void reset(Xapian::docid last) {
    weights.assign(size_t{last} + 1, 0.0);
    held.assign(size_t{last} + 1, 0);
    touched.clear();
  }
  void add(Xapian::docid id, double part) {
    weights[id] += part;
    if (!held[id]) {
      held[id] = 1;
      touched.push_back(id);
    }
  }
};

// The lengths of a member's documents, from its pair postings file: by
// place when the file holds every id from its first to its last, else by
// a search of its ids.
class Lengths {
 public:
  explicit Lengths(const PairFile& file) : file_(file) {
    const std::vector<uint32_t>& ids = file.docids();
    if (!ids.empty() && ids.back() - ids.front() + 1 == ids.size()) {
      first_ = ids.front();
      dense_ = file.lengths().data();
      size_ = ids.size();
    }
  }
  Xapian::termcount of(Xapian::docid id, const Xapian::PostingIterator& it) const {
    if (dense_ && id >= first_ && id - first_ < size_) return dense_[id - first_];
    const std::optional<uint32_t> length = file_.length_of(id);
    return length ? *length : it.get_doclength();
  }

 private:
  const PairFile& file_;
  const uint32_t* dense_ = nullptr;
  Xapian::docid first_ = 0;
  size_t size_ = 0;
};

// Adds, for every document of `db` holding all the pairs, the sum of the
// pairs' weights.
void add_pairs(const Xapian::Database& db, const WordsAndPairs& query, Table& table) {
  const size_t n = query.pairs.size();
  std::vector<PairCursor> cursors(n);
  for (size_t k = 0; k < n; ++k) {
    cursors[k].init(db, query.pairs[k].text, query.pairs[k].term);
    if (cursors[k].at_end()) return;
  }
  // The rarest pair leads: every other is only skipped to its documents.
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return cursors[a].documents() < cursors[b].documents();
  });
  PairCursor& lead = cursors[order.front()];
  Xapian::docid target = lead.docid();
  for (;;) {
    bool all = true;
    for (const size_t k : order) {
      PairCursor& c = cursors[k];
      if (c.docid() < target) c.skip_to(target);
      if (c.at_end()) return;
      if (c.docid() > target) {
        target = c.docid();
        all = false;
        break;
      }
    }
    if (!all) continue;
    if (target < table.weights.size()) {
      double sum = 0;
      for (size_t k = 0; k < n; ++k)
        sum += bm25_sumpart(cursors[k].count(), cursors[k].length(), query.length_factor,
                            query.pairs[k].termweight);
      table.add(target, sum);
    }
    lead.next();
    if (lead.at_end()) return;
    target = lead.docid();
  }
}

// Weighs the documents of one member, `db` with its pair postings file
// `file`, into `table`: every document that may rank among the best
// `count` of weight `least` or more, with its whole weight.
void weigh_member(const Xapian::Database& db, const PairFile& file, const WordsAndPairs& query,
                  uint32_t count, double least, Table& table) {
  const Lengths lengths(file);
  const auto add_posting = [&](const WordsAndPairs::Word& word, Xapian::PostingIterator& it) {
    const Xapian::docid id = *it;
    const double part = bm25_sumpart(it.get_wdf(), lengths.of(id, it), query.length_factor,
                                     word.termweight);
    for (unsigned r = 0; r < word.repeats; ++r) table.add(id, part);
  };
  const auto add_all = [&](const WordsAndPairs::Word& word) {
    const Xapian::PostingIterator end = db.postlist_end(word.term);
    for (Xapian::PostingIterator it = db.postlist_begin(word.term); it != end; ++it)
      add_posting(word, it);
  };
  // The rarer words and the pairs first, for every document holding them.
  double common_bound = 0;
  for (const WordsAndPairs::Word& word : query.words) {
    if (word.common) {
      common_bound += word.termweight * word.repeats;
    } else {
      add_all(word);
    }
  }
  if (!query.pairs.empty()) add_pairs(db, query, table);
  if (common_bound == 0) return;
  // The best `count` so far weigh at least `cut` in the end. A document
  // whose weight so far, with the most the common words could add, stays
  // below it cannot rank among them: the common words' lists are read only
  // for the others, skipping to each. When the common words alone could
  // reach `cut` (the rarer parts match too few documents), they are read
  // whole.
  double cut = least;
  if (table.touched.size() >= count) {
    std::vector<double> so_far;
    so_far.reserve(table.touched.size());
    for (const Xapian::docid id : table.touched) so_far.push_back(table.weights[id]);
    std::nth_element(so_far.begin(), so_far.begin() + (count - 1), so_far.end(),
                     std::greater<>());
    cut = std::max(cut, so_far[count - 1]);
  }
  const double reach = common_bound * (1 + kMargin) + kMargin * cut;
  if (reach >= cut) {
    for (const WordsAndPairs::Word& word : query.words)
      if (word.common) add_all(word);
    return;
  }
  std::vector<Xapian::docid> open;
  for (const Xapian::docid id : table.touched) {
    if (table.weights[id] + reach >= cut) {
      open.push_back(id);
    } else {
      table.held[id] = 0;
    }
  }
  std::erase_if(table.touched, [&](Xapian::docid id) { return !table.held[id]; });
  std::sort(open.begin(), open.end());
  for (const WordsAndPairs::Word& word : query.words) {
    if (!word.common || open.empty()) continue;
    const Xapian::PostingIterator end = db.postlist_end(word.term);
    Xapian::PostingIterator it = db.postlist_begin(word.term);
    for (const Xapian::docid id : open) {
      it.skip_to(id);
      if (it == end) break;
      if (*it == id) add_posting(word, it);
    }
  }
}

}  // namespace

std::optional<WordsAndPairs> weighed_words_and_pairs(
    const WholeIndexTerms& terms, const std::vector<std::string>& words,
    const std::vector<std::pair<std::string, std::string>>& pairs, double pair_factor) {
  WordsAndPairs own;
  own.length_factor = terms.length_factor();
  for (const std::string& name : words) {
    const auto at = std::find_if(own.words.begin(), own.words.end(),
                                 [&](const WordsAndPairs::Word& w) { return w.term == name; });
    if (at != own.words.end()) {
      ++at->repeats;
    } else {
      own.words.push_back({name, 0, 1});
    }
  }
  for (WordsAndPairs::Word& w : own.words) {
    // Xapian weighs each time a word is given on its own, as if given once.
    const std::optional<double> weight = terms.term_weight(w.term, 1.0, 1);
    if (!weight) return std::nullopt;
    w.termweight = *weight;
    w.common = terms.term_frequency(w.term).value_or(0) > terms.documents() / kCommonWordShare;
  }
  for (const auto& [text, name] : pairs) {
    const std::optional<double> weight = terms.term_weight(name, pair_factor, 1);
    if (!weight) return std::nullopt;
    own.pairs.push_back({text, name, *weight});
  }
  return own;
}

std::optional<std::vector<std::pair<double, Xapian::docid>>> rank_words_and_pairs(
    const ShardGroup& group, const WordsAndPairs& query, uint32_t count, double least) {
  const size_t members = group.members.size();
  if (members == 0 || group.files.size() != members) return std::nullopt;
  for (const auto& file : group.files)
    if (!file) return std::nullopt;
  std::vector<std::pair<double, Xapian::docid>> best;
  if (count == 0) return best;
  thread_local Table table;
  std::vector<Found> found;
  for (size_t j = 0; j < members; ++j) {
    const Xapian::Database& db = group.members[j];
    table.reset(db.get_lastdocid());
    weigh_member(db, *group.files[j], query, count, least, table);
    for (const Xapian::docid id : table.touched) {
      if (table.weights[id] < least) continue;
      found.push_back({table.weights[id],
                       static_cast<Xapian::docid>((uint64_t{id} - 1) * members + j + 1)});
    }
  }
  // The table of a large member is let go.
  if (table.weights.capacity() > (1u << 20)) table = Table();
  const auto better = [](const Found& a, const Found& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.id < b.id;
  };
  const auto keep = found.begin() + std::min<size_t>(found.size(), count);
  std::partial_sort(found.begin(), keep, found.end(), better);
  best.reserve(static_cast<size_t>(keep - found.begin()));
  for (auto it = found.begin(); it != keep; ++it) best.emplace_back(it->weight, it->id);
  return best;
}

}  // namespace bq::search
