#include "core/search/words_and_pairs_ranking.h"

#include <algorithm>
#include <functional>

#include "core/search/pair_term_source.h"
#include "core/search/whole_index_weight.h"
#include "core/search/word_lists.h"

namespace bq::search {

namespace {

// The relative margin by which a bound must clear a weight, far above any
// rounding of the sums.
constexpr double kMargin = 1e-9;

// A member's ranking opens the lists of this many of the query's words with
// their bounds, ahead of reading them.
constexpr size_t kListsOpenedAhead = 16;

// What a skip to a document of a word's list costs, in steps to its next
// posting: a skip finds its place in the list's chunk and decodes the
// postings it passes over, a step only the next one (measured on the
// generated Chinese library).
constexpr size_t kStepsPerSkip = 5;
// What finding a document in a kept list costs, in steps through the list:
// the open documents are sorted, and each is searched for (measured as
// above).
constexpr size_t kStepsPerKeptLookup = 16;

struct FoundPassage {
  double weight;
  Xapian::docid id;
};

// Buffers a ranking fills for each member and for each group, kept by the
// thread with its table: grown one push at a time to the thousands of
// documents a common word touches, they would be allocated again, step by
// step, for every member of every search.
struct RankingBuffers {
  // The weights that may set the cut, and the documents left open.
  std::vector<double> so_far;
  std::vector<Xapian::docid> open;
  // The group's documents weighing enough, and a member's lowest holders.
  std::vector<FoundPassage> found;
  std::vector<Xapian::docid> held_here;

  size_t capacity() const {
    return std::max({so_far.capacity(), open.capacity(), found.capacity(), held_here.capacity()});
  }
};

// The documents of one member being weighed: each one's weight so far,
// whether it matches, and the ids of those that do, in the order found.
// Kept by the thread, at least as long as the member's ids. Only the
// documents in `touched` have a weight or are held (one let go has neither),
// so a reset sets back those alone, where a member of thousands of
// documents holds a few hundred of them.
struct Table {
  std::vector<double> weights;
  std::vector<uint8_t> held;
  std::vector<Xapian::docid> touched;
  // One past the member's last id.
  size_t ids = 0;

  void reset(Xapian::docid last) {
    for (const Xapian::docid id : touched) {
      weights[id] = 0.0;
      held[id] = 0;
    }
    touched.clear();
    ids = size_t{last} + 1;
    if (weights.size() < ids) {
      weights.resize(ids, 0.0);
      held.resize(ids, 0);
    }
  }
  // Lets go of a document that can no longer rank among the best.
  void drop(Xapian::docid id) {
    weights[id] = 0.0;
    held[id] = 0;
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
// pairs' weights; the lowest `most` of their ids go into `holding`.
void add_pairs(const Xapian::Database& db, const WordsAndPairs& query, Table& table,
               std::vector<Xapian::docid>& holding, size_t most) {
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
  // The other pairs whose documents are known as bits rule out documents
  // without their lists being skipped to them.
  std::vector<const PairCursor*> known;
  for (size_t i = 1; i < n; ++i)
    if (cursors[order[i]].knows_holders()) known.push_back(&cursors[order[i]]);
  Xapian::docid target = lead.docid();
  for (;;) {
    if (std::any_of(known.begin(), known.end(),
                    [&](const PairCursor* c) { return !c->may_hold(target); })) {
      lead.skip_to(target + 1);
      if (lead.at_end()) return;
      target = lead.docid();
      continue;
    }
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
    if (target < table.ids) {
      double sum = 0;
      for (size_t k = 0; k < n; ++k)
        sum += bm25_sumpart(cursors[k].count(), cursors[k].length(), query.length_factor,
                            query.pairs[k].termweight);
      table.add(target, sum);
      if (holding.size() < most) holding.push_back(target);
    }
    lead.next();
    if (lead.at_end()) return;
    target = lead.docid();
  }
}

// The list of `term` in `db`, whose pair postings file is `file`, read
// whole from Xapian, each posting with its document's length; kept with the
// file for the database's revision.
std::shared_ptr<const WordList> kept_word_list(const Xapian::Database& db, const PairFile& file,
                                               const Lengths& lengths, const std::string& term,
                                               uint64_t revision, Xapian::termcount wdf,
                                               Xapian::doccount postings) {
  auto list = std::make_shared<WordList>();
  list->revision = revision;
  list->wdf_upper_bound = wdf;
  list->documents = postings;
  list->ids.reserve(postings);
  list->counts.reserve(postings);
  list->lengths.reserve(postings);
  const Xapian::PostingIterator end;
  for (Xapian::PostingIterator it = db.postlist_begin(term); it != end; ++it) {
    const Xapian::docid id = *it;
    list->ids.push_back(id);
    list->counts.push_back(it.get_wdf());
    list->lengths.push_back(lengths.of(id, it));
  }
  file.word_lists().keep(term, list);
  return list;
}

// Weighs the documents of one member, `db` with its pair postings file
// `file`, into `table`: every document that may rank among the best
// `count` of weight `least` or more, with its whole weight.
void weigh_member(const Xapian::Database& db, const PairFile& file, const WordsAndPairs& query,
                  uint32_t count, double least, Table& table, std::vector<Xapian::docid>& holding,
                  size_t most_holding, RankingBuffers& buffers) {
  const Lengths lengths(file);
  const auto add_part = [&](const WordsAndPairs::Word& word, Xapian::docid id,
                            Xapian::termcount wdf, Xapian::termcount length) {
    const double part = bm25_sumpart(wdf, length, query.length_factor, word.termweight);
    for (unsigned r = 0; r < word.repeats; ++r) table.add(id, part);
  };
  const auto add_posting = [&](const WordsAndPairs::Word& word, Xapian::PostingIterator& it) {
    const Xapian::docid id = *it;
    add_part(word, id, it.get_wdf(), lengths.of(id, it));
  };
  const Xapian::PostingIterator end;
  // The pairs first, for every document holding them all, then the words,
  // the heaviest first: by the most a word's posting weighs in the member,
  // with the word's largest wdf in its shortest document.
  if (!query.pairs.empty()) add_pairs(db, query, table, holding, most_holding);
  struct Word {
    const WordsAndPairs::Word* word;
    double most;
    Xapian::doccount postings;
    // The word's kept list, read in place of Xapian's.
    std::shared_ptr<const WordList> kept;
    Xapian::PostingIterator it;
    bool opened = false;
  };
  std::vector<Word> words;
  words.reserve(query.words.size());
  const uint64_t revision = db.get_revision();
  for (const WordsAndPairs::Word& word : query.words) {
    std::shared_ptr<const WordList> kept = file.word_lists().find(word.term, revision);
    const Xapian::termcount wdf = kept ? kept->wdf_upper_bound : db.get_wdf_upper_bound(word.term);
    if (wdf == 0) continue;
    // The word's count of documents in the member, read while its entry is
    // at hand.
    const Xapian::doccount postings = kept ? kept->documents : db.get_termfreq(word.term);
    if (!kept && postings >= WordLists::kMinPostings)
      kept = kept_word_list(db, file, lengths, word.term, revision, wdf, postings);
    const double most =
        bm25_sumpart(wdf, std::max(wdf, file.min_length()), query.length_factor, word.termweight);
    words.push_back({&word, most * word.repeats, postings, std::move(kept), end});
    // The word's list is opened right after its bound is read, which has
    // just brought the same entry of the postings table to hand; a long
    // query's words past the first few are opened as they are read, so
    // that no more lists are held open at once.
    if (!words.back().kept && words.size() <= kListsOpenedAhead) {
      words.back().it = db.postlist_begin(word.term);
      words.back().opened = true;
    }
  }
  // The list of `word`, opened if it is not yet; let go of once read.
  const auto list_of = [&](Word& word) -> Xapian::PostingIterator& {
    if (!word.opened) {
      word.it = db.postlist_begin(word.word->term);
      word.opened = true;
    }
    return word.it;
  };
  const auto add_all = [&](Word& word) {
    if (const WordList* kept = word.kept.get()) {
      for (size_t k = 0; k < kept->ids.size(); ++k)
        add_part(*word.word, kept->ids[k], kept->counts[k], kept->lengths[k]);
      return;
    }
    for (Xapian::PostingIterator& it = list_of(word); it != end; ++it) add_posting(*word.word, it);
  };
  std::stable_sort(words.begin(), words.end(),
                   [](const Word& a, const Word& b) { return a.most > b.most; });
  // The best `count` so far weigh at least `cut` in the end. A document
  // whose weight so far, with the most the words left could add, stays
  // below it cannot rank among them: those words' lists (the commonest
  // words', whose postings weigh least and are most) are read only for the
  // others, skipping to each, and fewer documents are left open after each.
  // While the words left could reach `cut` on their own, the heaviest of
  // them is read whole.
  // The cut rises from `before` as weights add up: at least `count`
  // documents weighed `before` or more, or it was `least`, so only those are
  // looked at again.
  std::vector<double>& so_far = buffers.so_far;
  const auto cut_from = [&](double before) {
    so_far.clear();
    for (const Xapian::docid id : table.touched)
      if (table.weights[id] >= before) so_far.push_back(table.weights[id]);
    if (so_far.size() < count) return before;
    std::nth_element(so_far.begin(), so_far.begin() + (count - 1), so_far.end(), std::greater<>());
    return std::max(before, so_far[count - 1]);
  };
  // What the words from `k` on could add, with a margin far above any
  // rounding of the sums.
  const auto reach_from = [&](size_t k, double cut) {
    double left = 0;
    for (; k < words.size(); ++k) left += words[k].most;
    return left * (1 + kMargin) + kMargin * cut;
  };
  size_t read = 0;
  double cut = least;
  for (; read < words.size(); ++read) {
    cut = cut_from(cut);
    if (reach_from(read, cut) < cut) break;
    add_all(words[read]);
  }
  std::vector<Xapian::docid>& open = buffers.open;
  for (size_t k = read; k < words.size(); ++k) {
    // Those that may still rank among the best stay open.
    const double reach = reach_from(k, cut);
    open.clear();
    for (const Xapian::docid id : table.touched) {
      if (table.weights[id] + reach >= cut) {
        open.push_back(id);
      } else {
        table.drop(id);
      }
    }
    std::erase_if(table.touched, [&](Xapian::docid id) { return !table.held[id]; });
    const WordsAndPairs::Word& word = *words[k].word;
    if (const WordList* kept = words[k].kept.get()) {
      if (open.size() * kStepsPerKeptLookup > kept->ids.size()) {
        // Stepped through, as Xapian's list below, where sorting the open
        // documents to look each up would cost more.
        for (size_t p = 0; p < kept->ids.size(); ++p) {
          const Xapian::docid id = kept->ids[p];
          if (id < table.ids && table.held[id])
            add_part(word, id, kept->counts[p], kept->lengths[p]);
        }
        cut = cut_from(cut);
        continue;
      }
      // The postings of the open documents, found in the kept list.
      std::sort(open.begin(), open.end());
      auto at = kept->ids.begin();
      for (const Xapian::docid id : open) {
        at = std::lower_bound(at, kept->ids.end(), id);
        if (at == kept->ids.end()) break;
        if (*at != id) continue;
        const size_t place = static_cast<size_t>(at - kept->ids.begin());
        add_part(word, id, kept->counts[place], kept->lengths[place]);
      }
      cut = cut_from(cut);
      continue;
    }
    Xapian::PostingIterator& it = list_of(words[k]);
    if (open.size() * kStepsPerSkip > words[k].postings) {
      // So many documents are open that stepping through the whole list
      // costs less than skipping to each: the postings of open documents
      // (those still held) are added, as the skips would add them.
      for (; it != end; ++it) {
        const Xapian::docid id = *it;
        if (id < table.ids && table.held[id]) add_posting(word, it);
      }
    } else {
      std::sort(open.begin(), open.end());
      for (const Xapian::docid id : open) {
        it.skip_to(id);
        if (it == end) break;
        if (*it == id) add_posting(word, it);
      }
    }
    it = end;
    cut = cut_from(cut);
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
  }
  for (const auto& [text, name] : pairs) {
    const std::optional<double> weight = terms.term_weight(name, pair_factor, 1);
    if (!weight) return std::nullopt;
    own.pairs.push_back({text, name, *weight});
  }
  return own;
}

std::optional<GroupRanked> rank_words_and_pairs(const ShardGroup& group, const WordsAndPairs& query,
                                                uint32_t count, double least, size_t holding) {
  const size_t members = group.members.size();
  if (members == 0 || group.files.size() != members) return std::nullopt;
  for (const auto& file : group.files)
    if (!file) return std::nullopt;
  GroupRanked out;
  if (query.pairs.empty()) holding = 0;
  if (holding > 0) out.probed.emplace();
  if (count == 0 && holding == 0) return out;
  thread_local Table table;
  thread_local RankingBuffers buffers;
  std::vector<FoundPassage>& found = buffers.found;
  std::vector<Xapian::docid>& held_here = buffers.held_here;
  found.clear();
  for (size_t j = 0; j < members; ++j) {
    const Xapian::Database& db = group.members[j];
    table.reset(db.get_lastdocid());
    held_here.clear();
    weigh_member(db, *group.files[j], query, std::max<uint32_t>(count, 1), least, table, held_here,
                 holding, buffers);
    // A member's lowest hold the lowest of the group's that are its.
    for (const Xapian::docid id : held_here)
      out.probed->push_back(static_cast<Xapian::docid>((uint64_t{id} - 1) * members + j + 1));
    for (const Xapian::docid id : table.touched) {
      if (table.weights[id] < least) continue;
      found.push_back(
          {table.weights[id], static_cast<Xapian::docid>((uint64_t{id} - 1) * members + j + 1)});
    }
  }
  // The table of a large member is let go.
  if (table.weights.capacity() > (1u << 20)) table = Table();
  const auto better = [](const FoundPassage& a, const FoundPassage& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.id < b.id;
  };
  const auto keep = found.begin() + std::min<size_t>(found.size(), count);
  std::partial_sort(found.begin(), keep, found.end(), better);
  out.best.reserve(static_cast<size_t>(keep - found.begin()));
  for (auto it = found.begin(); it != keep; ++it) out.best.emplace_back(it->weight, it->id);
  if (out.probed) {
    std::sort(out.probed->begin(), out.probed->end());
    if (out.probed->size() > holding) out.probed->resize(holding);
  }
  // So are buffers grown as large.
  if (buffers.capacity() > (1u << 20)) buffers = RankingBuffers();
  return out;
}

}  // namespace bq::search
