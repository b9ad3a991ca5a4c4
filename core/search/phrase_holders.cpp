#include "core/search/phrase_holders.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/search/index_schema.h"
#include "core/search/pair_term_source.h"
#include "core/search/stored_data.h"
#include "core/search/tokenizer/index_tokenizers.h"
#include "core/utils/text.h"

namespace bq::search {

namespace {

// Follows the pairs as the tokenizer hands them over, keeping every start
// still matching: at most one per pair of the query.
class PairRun final : public TokenTextSink {
 public:
  explicit PairRun(const std::vector<std::string>& pairs) : pairs_(pairs) {}

  void token(std::string_view text) override {
    if (found_) return;
    size_t kept = 0;
    for (const size_t matched : open_) {
      if (pairs_[matched] != text) continue;
      if (matched + 1 == pairs_.size()) {
        found_ = true;
        return;
      }
      open_[kept++] = matched + 1;
    }
    open_.resize(kept);
    if (pairs_.front() == text) {
      if (pairs_.size() == 1) {
        found_ = true;
        return;
      }
      open_.push_back(1);
    }
  }
  bool found() const { return found_; }

 private:
  const std::vector<std::string>& pairs_;
  std::vector<size_t> open_;  // pairs matched so far, per start
  bool found_ = false;
};

// The text a run of `pairs` covers: the first pair, then each next one
// without the character it shares with the pair before (its first unit, as
// the tokenizer decodes it). A run of the pairs in a text is that text
// there byte for byte, ASCII letters lowered: each pair is the text from one
// index character's start to the next one's end, and the pairs of a run
// share their characters, whose units decode alike in equal bytes.
std::string run_text(const std::vector<std::string>& pairs) {
  std::string text;
  for (size_t k = 0; k < pairs.size(); ++k) {
    const std::string_view pair = pairs[k];
    text.append(k == 0 ? pair : pair.substr(std::min(pair.size(), decode_utf8_at(pair, 0).length)));
  }
  return text;
}

// Whether `content`, ASCII letters lowered, holds `text` (lowered).
bool holds_lowered(std::string_view content, std::string_view text) {
  thread_local std::string lowered;
  lowered.assign(content);
  for (char& c : lowered) c = ascii_lower(c);
  return std::string_view(lowered).find(text) != std::string_view::npos;
}

bool run_found(std::string_view content, const std::vector<std::string>& pairs,
               std::string_view text) {
  if (pairs.empty()) return false;
  // Most passages holding every pair somewhere do not hold their text: they
  // are told apart without following the pairs.
  if (!holds_lowered(content, text)) return false;
  PairRun run(pairs);
  cjk_bigram_texts(content, run);
  return run.found();
}

struct RunQuery {
  RunQuery(std::vector<std::string> p, std::vector<std::string> t)
      : pairs(std::move(p)), terms(std::move(t)), text(run_text(pairs)) {}
  std::vector<std::string> pairs;
  std::vector<std::string> terms;
  std::string text;
};

// The documents holding every term, walked with pair cursors of its own
// (rarest first) over the pair postings, whose stored text holds the pairs
// in a run. The terms are not left to a conjunction of the query: there
// Xapian reads them as boolean terms, and its matcher fails on a boolean
// term whose posting list spans more than one block and does not start at
// its database's first document.
class PairRunSource final : public Xapian::PostingSource {
 public:
  explicit PairRunSource(std::shared_ptr<const RunQuery> query) : query_(std::move(query)) {}

  Xapian::doccount get_termfreq_min() const override { return 0; }
  Xapian::doccount get_termfreq_est() const override { return rarest_; }
  Xapian::doccount get_termfreq_max() const override { return rarest_; }
  Xapian::docid get_docid() const override { return current_; }
  bool at_end() const override { return ended_; }

  void init(const Xapian::Database& db) override {
    db_ = db;
    file_ = pair_file_of(db);
    current_ = 0;
    definite_ = false;
    ended_ = false;
    // The pair of each distinct term (the terms are the pairs' terms, in
    // the pairs' order).
    std::vector<size_t> distinct;
    for (size_t k = 0; k < query_->terms.size(); ++k) {
      if (std::none_of(distinct.begin(), distinct.end(),
                       [&](size_t d) { return query_->terms[d] == query_->terms[k]; }))
        distinct.push_back(k);
    }
    lists_.clear();
    lists_.resize(distinct.empty() ? 1 : distinct.size());
    // Without terms every document is a candidate.
    if (distinct.empty()) lists_.front().init(db, std::string(), std::string());
    for (size_t k = 0; k < distinct.size(); ++k) {
      const size_t at = distinct[k];
      lists_[k].init(db, at < query_->pairs.size() ? query_->pairs[at] : std::string(),
                     query_->terms[at]);
    }
    std::stable_sort(lists_.begin(), lists_.end(), [](const PairCursor& a, const PairCursor& b) {
      return a.documents() < b.documents();
    });
    rarest_ = lists_.front().documents();
    ended_ = rarest_ == 0;
  }

  // A document that does not hold the run leaves the source between it and
  // the next holder, which a move finds.
  bool check(Xapian::docid did, double) override {
    current_ = did;
    definite_ = holds_every_term(did) && holds_run(did);
    return definite_;
  }

  void next(double) override { move_to(current_ + 1); }
  void skip_to(Xapian::docid did, double) override {
    if (definite_ && did <= current_) return;
    move_to(std::max(did, current_ + 1));
  }

  PostingSource* clone() const override { return new PairRunSource(query_); }

 private:
  // Moves each list to `did` or past it; false when one is past it or done.
  bool holds_every_term(Xapian::docid did) {
    for (PairCursor& l : lists_) {
      if (!l.at_end() && l.docid() < did) l.skip_to(did);
      if (l.at_end() || l.docid() != did) return false;
    }
    return true;
  }

  bool holds_run(Xapian::docid did) const {
    std::string kept;
    return run_found(stored_content(stored_data_of(db_, file_.get(), did, kept)), query_->pairs,
                     query_->text);
  }

  // The first holder at or after `did`: the lists' next common document
  // whose text holds the run.
  void move_to(Xapian::docid did) {
    definite_ = true;
    while (!ended_) {
      Xapian::docid candidate = did;
      bool all = true;
      for (PairCursor& l : lists_) {
        if (!l.at_end() && l.docid() < candidate) l.skip_to(candidate);
        if (l.at_end()) {
          ended_ = true;
          return;
        }
        if (l.docid() > candidate) {
          candidate = l.docid();
          all = false;
          break;
        }
      }
      if (all && holds_run(candidate)) {
        current_ = candidate;
        return;
      }
      did = all ? candidate + 1 : candidate;
    }
  }

  std::shared_ptr<const RunQuery> query_;
  Xapian::Database db_;
  // The database's pair postings file, which keeps its documents' text.
  std::shared_ptr<const PairFile> file_;
  std::vector<PairCursor> lists_;
  Xapian::doccount rarest_ = 0;
  Xapian::docid current_ = 0;
  // Whether the source is at current_ (a holder), or only past it.
  bool definite_ = false;
  bool ended_ = false;
};

}  // namespace

bool holds_pair_run(std::string_view content, const std::vector<std::string>& pairs) {
  return run_found(content, pairs, run_text(pairs));
}

Xapian::Query pair_run_query(std::vector<std::string> pairs, std::vector<std::string> terms) {
  auto query = std::make_shared<const RunQuery>(std::move(pairs), std::move(terms));
  return Xapian::Query((new PairRunSource(std::move(query)))->release());
}

}  // namespace bq::search
