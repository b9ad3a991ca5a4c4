#include "core/search/query_engine.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "core/search/match_only_weight.h"
#include "core/search/open_search_index.h"
#include "core/search/pair_term_source.h"
#include "core/search/phrase_holders.h"
#include "core/search/ranked_documents.h"
#include "core/search/search_snippets.h"
#include "core/search/search_workers.h"
#include "core/search/stored_data.h"
#include "core/search/tokenizer/index_tokenizers.h"
#include "core/search/whole_index_weight.h"
#include "core/search/words_and_pairs_ranking.h"
#include "core/utils/log.h"
#include "core/utils/text.h"
#include "core/utils/usable_cores.h"

namespace bq::search {

namespace {

constexpr size_t kMaxWordTerms = 151;
constexpr size_t kMaxPairs = 32;

std::string optional_text_or_empty(std::optional<std::string>&& v) {
  return v ? std::move(*v) : std::string();
}

SearchCandidate candidate_from_stored(StoredFields&& f) {
  SearchCandidate c;
  c.book_uuid = optional_text_or_empty(std::move(f.book_uuid));
  c.chapter_title = optional_text_or_empty(std::move(f.chapter_title));
  c.content = optional_text_or_empty(std::move(f.content));
  c.note_uuid = std::move(f.note_uuid);
  c.href = std::move(f.href);
  c.locator_json = std::move(f.locator_json);
  c.source_snapshot = std::move(f.source_snapshot);
  c.section_index = static_cast<uint32_t>(f.section_index.value_or(0));
  c.chunk_index = static_cast<uint32_t>(f.chunk_index.value_or(0));
  c.source_kind = source_kind_from_text(f.source_kind.value_or(""));
  return c;
}

bool matched(const SearchCandidate& c) { return c.match.match_class != MatchClass::kNone; }

std::u32string window_key(const SearchCandidate& c) {
  const std::string& text = c.content;
  const size_t n = utf8_length(text);
  const size_t from = std::min<size_t>(c.match.window_start, n);
  const size_t to = std::max(std::min<size_t>(c.match.window_end, n), from);
  const std::string_view head = utf8_prefix(text, to);
  const std::string_view skip = utf8_prefix(text, from);
  return normalize_match_key(head.substr(skip.size()));
}

bool windows_overlap(const SearchCandidate& a, const SearchCandidate& b) {
  const std::u32string ka = window_key(a);
  const std::u32string kb = window_key(b);
  if (ka.empty() || kb.empty()) return false;
  if (ka.find(kb) != std::u32string::npos || kb.find(ka) != std::u32string::npos) return true;
  return longest_shared_run(ka, kb, 96) >= 96;
}

bool near_boundary(const SearchCandidate& self, const SearchCandidate& other) {
  const uint64_t self_n = utf8_length(self.content);
  const uint64_t other_n = utf8_length(other.content);
  return (self.match.window_start <= 320 && uint64_t{other.match.window_end} + 320 >= other_n) ||
         (uint64_t{self.match.window_end} + 320 >= self_n && other.match.window_start <= 320);
}

PreparedQuery prepare_query(const OpenSearchIndex& index, const SearchFields& f,
                            std::string_view raw, Result<void>& status) {
  PreparedQuery q;
  q.raw = std::string(raw);
  q.key = normalize_match_key(raw);
  q.grams = query_grams(q.key);
  const TokenizerFn* words = index.tokenizers.find(f.content->tokenizer);
  if (!words) {
    status = fail("no tokenizer registered for content");
    return q;
  }
  for (Token& token : (*words)(raw)) {
    if (!is_word_term_text(token.text)) continue;
    q.word_terms.push_back(token.text);
    if (q.word_terms.size() >= kMaxWordTerms) break;
  }
  q.terms = q.word_terms;
  for (const std::string& word : q.word_terms) {
    for (std::string& form : word_case_forms(word)) {
      if (std::find(q.word_case_forms.begin(), q.word_case_forms.end(), form) ==
          q.word_case_forms.end())
        q.word_case_forms.push_back(std::move(form));
    }
  }
  const bool cased =
      std::any_of(q.word_case_forms.begin(), q.word_case_forms.end(), [&](const auto& form) {
        return std::find(q.word_terms.begin(), q.word_terms.end(), form) == q.word_terms.end();
      });
  if (!cased) q.word_case_forms.clear();
  q.pairs = query_character_pairs(raw);
  for (const auto& p : sample_evenly(q.pairs, 24)) {
    if (std::find(q.terms.begin(), q.terms.end(), p) == q.terms.end()) q.terms.push_back(p);
  }
  return q;
}

}  // namespace

std::vector<std::string> word_case_forms(std::string_view word) {
  std::vector<std::string> forms{std::string(word)};
  // Most words of scripts without case (Chinese) have no other forms.
  bool cased = false;
  for (size_t pos = 0; pos < word.size() && !cased;) {
    const Utf8Unit u = decode_utf8_at(word, pos);
    cased = u_hasBinaryProperty(static_cast<UChar32>(u.code_point), UCHAR_CASED);
    pos += u.length;
  }
  if (!cased) return forms;
  const Utf8Unit first = decode_utf8_at(word, 0);
  std::string title;
  append_utf8(title, static_cast<char32_t>(u_totitle(static_cast<UChar32>(first.code_point))));
  title += unicode_lowercase(word.substr(first.length));
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  for (const std::string& form : {unicode_lowercase(word), title, upper}) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
  }
  return forms;
}

std::vector<std::string> query_character_pairs(std::string_view raw) {
  const std::vector<IndexCharacter> chars = collect_index_characters(raw);
  std::vector<std::string> pairs;
  const size_t m = chars.size();
  if (m < 2) return pairs;
  const size_t count = std::min(m - 1, kMaxPairs);
  for (size_t j = 0; j < count; ++j) {
    size_t p = 0;
    if (m != 2 && count != 1) p = std::min(((count - 1) / 2 + j * (m - 2)) / (count - 1), m - 2);
    const size_t from = chars[p].byte_start;
    const size_t to = chars[p + 1].byte_end;
    std::string pair = ascii_lower(raw.substr(from, to - from));
    if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end())
      pairs.push_back(std::move(pair));
  }
  return pairs;
}

uint32_t candidate_count(size_t dq, uint32_t limit) {
  const uint32_t l = std::clamp<uint32_t>(limit, 1, 100);
  uint32_t n = 0;
  if (dq <= 9) {
    n = std::max(4 * l + 8, 16u);
  } else if (dq <= 29) {
    n = std::max(3 * l + 16, 28u);
  } else {
    n = std::max(2 * l + 20, 40u);
  }
  return std::min(n, 100u);
}

float hit_score(const SearchCandidate& c, const PreparedQuery& q, float engine_score,
                const std::u32string* content_key, const GramOccurrences* grams) {
  const float m = std::isfinite(engine_score) ? std::min(engine_score, 1000.0f) : 0.0f;
  if (q.key.empty()) return m;
  const size_t dq = q.key.size();
  if (matched(c)) {
    const float bonus = c.match.match_class == MatchClass::kExact && dq >= 8
                            ? static_cast<float>(std::min<size_t>(dq, 500) * 120 + 100000)
                            : 0.0f;
    float s = m;
    s += bonus;
    s += 32000.0f * c.match.coverage;
    s += 18000.0f * c.match.ordered_ratio;
    s += 8000.0f * c.match.compactness;
    s += 8000.0f * c.match.density;
    if (c.match.ordered_ratio >= 0.7f && dq >= 30 && c.match.coverage >= 0.85f)
      s += 25000.0f * std::min(c.match.coverage, c.match.ordered_ratio);
    s += 100.0f;
    return s;
  }
  const bool given = content_key && grams;
  const std::u32string computed = given ? std::u32string() : normalize_match_key(c.content);
  const std::u32string& key = given ? *content_key : computed;
  if (key.empty()) return m;
  const GramOccurrences occurrences =
      given ? GramOccurrences() : find_gram_occurrences(key, q.grams);
  const GramOccurrences& occ = given ? *grams : occurrences;
  const size_t G = q.grams.size();
  size_t contained = 0, sequential = 0, cursor = 0;
  for (size_t g = 0; g < G; ++g) {
    if (!occ[g].empty()) ++contained;
    const auto at = std::lower_bound(occ[g].begin(), occ[g].end(), cursor);
    if (at != occ[g].end()) {
      ++sequential;
      cursor = *at + q.grams[g].size();
    }
  }
  const float contained_ratio = G ? static_cast<float>(contained) / static_cast<float>(G) : 0.0f;
  const float sequential_ratio = G ? static_cast<float>(sequential) / static_cast<float>(G) : 0.0f;
  float s = (m + 32000.0f * contained_ratio) + 18000.0f * sequential_ratio;
  if (c.source_kind == SourceKind::kBookText) s += 100.0f;
  return s;
}

namespace {

// The candidates' positions `positions` in the order order_candidates gives
// those candidates (stable: equal ones keep their order in `positions`).
void order_positions(const std::vector<SearchCandidate>& cs, std::vector<size_t>& positions) {
  std::stable_sort(positions.begin(), positions.end(), [&](size_t x, size_t y) {
    const SearchCandidate& a = cs[x];
    const SearchCandidate& b = cs[y];
    if (a.score != b.score) return a.score > b.score;
    if (a.book_uuid != b.book_uuid) return a.book_uuid < b.book_uuid;
    if (a.section_index != b.section_index) return a.section_index < b.section_index;
    const bool am = matched(a), bm = matched(b);
    if (am != bm) return am;
    if (am && a.match.match_start != b.match.match_start)
      return a.match.match_start < b.match.match_start;
    return a.chunk_index < b.chunk_index;
  });
}

// The positions of all the candidates in the order order_candidates gives.
std::vector<size_t> candidate_order(const std::vector<SearchCandidate>& cs) {
  std::vector<size_t> order(cs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  order_positions(cs, order);
  return order;
}

// Of the candidates at `order`, in that order, the positions of those
// drop_adjacent_chunk_duplicates keeps, up to `limit` of them: a candidate is
// kept or dropped by the kept ones before it alone, so the first `limit`
// kept are those of the whole walk.
std::vector<size_t> distinct_positions(const std::vector<SearchCandidate>& cs,
                                       const std::vector<size_t>& order, size_t limit) {
  // The keys view the book ids of the candidates, which stay in place.
  using Key = std::tuple<std::string_view, std::string_view, uint32_t, uint32_t>;
  std::map<Key, size_t> kept_at;
  std::vector<size_t> kept;
  kept.reserve(std::min(order.size(), limit));
  for (const size_t at : order) {
    if (kept.size() >= limit) break;
    const SearchCandidate& c = cs[at];
    bool duplicate = false;
    if (matched(c)) {
      const std::string_view kind = source_kind_text(c.source_kind);
      for (const int delta : {-1, 1}) {
        if (delta < 0 && c.chunk_index == 0) continue;
        if (delta > 0 && c.chunk_index == UINT32_MAX) continue;
        auto it = kept_at.find(Key{c.book_uuid, kind, c.section_index, c.chunk_index + delta});
        if (it == kept_at.end()) continue;
        const SearchCandidate& other = cs[it->second];
        if (!matched(other)) continue;
        if (near_boundary(c, other) && windows_overlap(c, other)) {
          duplicate = true;
          break;
        }
      }
    }
    if (duplicate) continue;
    kept.push_back(at);
    kept_at.insert_or_assign(
        Key{c.book_uuid, source_kind_text(c.source_kind), c.section_index, c.chunk_index}, at);
  }
  return kept;
}

// The candidates at `positions`, moved out of `cs` in that order.
std::vector<SearchCandidate> moved_candidates(std::vector<SearchCandidate>& cs,
                                              const std::vector<size_t>& positions) {
  std::vector<SearchCandidate> out;
  out.reserve(positions.size());
  for (const size_t i : positions) out.push_back(std::move(cs[i]));
  return out;
}

// The best `limit` candidates, ordered, without the matched ones that repeat
// a kept matched neighbour chunk: order_candidates, then
// drop_adjacent_chunk_duplicates, cut to `limit`, with only the candidates
// kept moved, and the walk over the others ended once `limit` are kept.
std::vector<SearchCandidate> best_distinct_candidates(std::vector<SearchCandidate>& cs,
                                                      size_t limit) {
  return moved_candidates(cs, distinct_positions(cs, candidate_order(cs), limit));
}

}  // namespace

void order_candidates(std::vector<SearchCandidate>& cs) {
  // The positions are sorted, not the candidates, which are large to move.
  cs = moved_candidates(cs, candidate_order(cs));
}

std::vector<SearchCandidate> drop_adjacent_chunk_duplicates(std::vector<SearchCandidate> ordered) {
  std::vector<size_t> order(ordered.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  return moved_candidates(ordered, distinct_positions(ordered, order, ordered.size()));
}

namespace {

// Work is shared out among this many lanes at most, each with at least this
// many items.
constexpr size_t kMaxLanes = 8;
constexpr size_t kMinItemsPerLane = 4;
// Making a hit takes several times what handing a lane over does.
constexpr size_t kMinHitsPerLane = 2;
// A lane matching candidates claims this many neighbouring ids at a time.
constexpr size_t kCandidatesPerClaim = 4;

// A range of document ids is ranked on its own once the index holds this
// many documents for each.
constexpr size_t kMinDocumentsPerShard = 4000;

size_t lane_count(size_t count, size_t per_lane = kMinItemsPerLane) {
  return std::max<size_t>(1, std::min({kMaxLanes, usable_cores(), count / per_lane}));
}

size_t shard_count(Xapian::doccount documents) {
  return std::max<size_t>(1,
                          std::min({kMaxLanes, usable_cores(), documents / kMinDocumentsPerShard}));
}

// Runs `work(k, lane)` for every k below `count`, each k once and in
// ascending order of claim, on `lanes` lanes that run at once on the pool.
// Each lane claims the next `per_claim` items whenever it is free, rather
// than taking a fixed share: on a busy machine a lane whose thread loses its
// core holds back only what it has claimed, and the other lanes (the calling
// thread's among them) take up the rest. An exception of any item is
// rethrown here once all lanes have ended.
template <class F>
void for_each_shared(SearchWorkers& workers, size_t count, size_t lanes, const F& work,
                     size_t per_claim = 1) {
  std::atomic<size_t> next{0};
  workers.run(lanes, [&](size_t lane) {
    for (size_t k; (k = next.fetch_add(per_claim, std::memory_order_relaxed)) < count;) {
      for (const size_t end = std::min(k + per_claim, count); k < end; ++k) work(k, lane);
    }
  });
}

// A candidate of the ranking's weight `weight`, with its stored fields,
// matched against the query and scored.
void match_candidate(SearchCandidate& c, const PreparedQuery& q, double weight) {
  // The key and the grams' occurrences of each candidate are made in
  // buffers the thread keeps (book text comes in chunks of a few thousand
  // bytes at most).
  thread_local ChunkKey chunk;
  thread_local GramOccurrences occ;
  const bool book_text = c.source_kind == SourceKind::kBookText;
  if (book_text) {
    chunk_match_key(c.content, chunk);
    // Nearly every candidate is matched approximately, which reads the
    // grams' occurrences: they are found first, and the query's whole is
    // looked for only where its first gram starts.
    find_gram_occurrences(chunk.key, q.grams, occ);
    std::optional<SearchMatch> exact =
        q.grams.empty() ? exact_chunk_match(q.key, chunk) : exact_chunk_match(q.key, chunk, occ[0]);
    c.match = exact ? *exact : approximate_chunk_match(q.key, q.grams, chunk, occ);
  }
  c.score = hit_score(c, q, static_cast<float>(weight), book_text ? &chunk.key : nullptr,
                      book_text ? &occ : nullptr);
}

// The candidate `id` of `db`, which reads the databases whose pair postings
// files are `files`, with its stored fields: read from its file by offset
// where the file keeps them.
SearchCandidate fetched_candidate(const Xapian::Database& db,
                                  const std::vector<std::shared_ptr<const PairFile>>& files,
                                  Xapian::docid id) {
  std::string kept;
  return candidate_from_stored(decode_search_fields(stored_data_of(db, files, id, kept)));
}

SearchCandidate fetched_candidate(const IndexReader& reader, Xapian::docid id) {
  return fetched_candidate(reader, reader.pair_files(), id);
}

// A candidate matched ahead, with the weight it was matched with.
struct EarlyMatch {
  double weight = 0;
  SearchCandidate candidate;
};
using EarlyMatched = std::unordered_map<Xapian::docid, EarlyMatch>;

// Candidates matched while the lanes of a split index's ranking wait for its
// last shards (four shards on three cores leave two lanes idle while the
// fourth is ranked): the best documents of each shard that has ended but
// those in `skip` (candidates already), up to its share of the candidates
// and the best first across shards, fetched
// through the shard's group in the lane's reader and matched as
// match_candidates matches them. A late lane may still be at it after the
// search has taken what was matched: the work keeps its own copy of the
// query, and nothing is added once taken.
class EarlyMatches final : public ShardSideWork {
 public:
  EarlyMatches(const PreparedQuery& q, size_t shards, size_t per_shard,
               std::vector<Xapian::docid> skip = {})
      : q_(q), shards_(shards), per_shard_(per_shard), skip_(std::move(skip)) {
    std::sort(skip_.begin(), skip_.end());
  }

  void ranked(size_t shard, const std::vector<Xapian::docid>& group_ids,
              const std::vector<Xapian::docid>& reader_ids,
              const std::vector<double>& weights) override {
    std::lock_guard hold(lock_);
    if (taken_ || shard >= shards_.size()) return;
    Shard& s = shards_[shard];
    const size_t n = std::min({group_ids.size(), reader_ids.size(), weights.size()});
    for (size_t k = 0; k < n && s.best.size() < per_shard_; ++k) {
      if (!std::binary_search(skip_.begin(), skip_.end(), reader_ids[k]))
        s.best.push_back({group_ids[k], reader_ids[k], weights[k]});
    }
  }

  bool step(const std::vector<ShardGroup>& groups) override {
    Document next;
    size_t shard = 0;
    {
      std::lock_guard hold(lock_);
      if (taken_) return false;
      // The shard whose next document ranks highest within its shard.
      size_t best = SIZE_MAX;
      for (size_t k = 0; k < shards_.size(); ++k) {
        const Shard& s = shards_[k];
        if (s.next < s.best.size() && (best == SIZE_MAX || s.next < shards_[best].next)) best = k;
      }
      if (best == SIZE_MAX || best >= groups.size()) return false;
      shard = best;
      next = shards_[shard].best[shards_[shard].next++];
    }
    EarlyMatch early{next.weight, {}};
    try {
      early.candidate =
          fetched_candidate(groups[shard].database, groups[shard].files, next.group_id);
      match_candidate(early.candidate, q_, next.weight);
    } catch (...) {
      // Left to match_candidates, which reports what fails.
      return true;
    }
    std::lock_guard hold(lock_);
    if (!taken_) matched_.emplace(next.reader_id, std::move(early));
    return true;
  }

  // What was matched, by id in the reader; nothing is matched after.
  EarlyMatched take() {
    std::lock_guard hold(lock_);
    taken_ = true;
    return std::move(matched_);
  }

 private:
  struct Document {
    Xapian::docid group_id = 0;
    Xapian::docid reader_id = 0;
    double weight = 0;
  };
  struct Shard {
    std::vector<Document> best;
    size_t next = 0;
  };
  const PreparedQuery q_;
  std::mutex lock_;
  std::vector<Shard> shards_;
  const size_t per_shard_;
  std::vector<Xapian::docid> skip_;
  bool taken_ = false;
  EarlyMatched matched_;
};

// The candidates of the match set, each with its stored fields, matched
// against the query and scored; those in `early`, matched ahead with the
// same weight, are taken from there. Each lane fetches its candidates'
// documents through a reader of its own, when the lane readers can be
// brought to the revision of `reader`; else they are fetched first, one
// after the other. The ids come from a ranking at that revision, so each
// document is read without first looking up whether it exists.
std::vector<SearchCandidate> match_candidates(OpenSearchIndex& index, IndexReader& reader,
                                              SearchWorkers& workers, const PreparedQuery& q,
                                              const RankedDocuments& ranked,
                                              EarlyMatched* early = nullptr) {
  const std::vector<Xapian::docid>& ids = ranked.ids;
  std::vector<SearchCandidate> candidates(ids.size());
  // The positions of the candidates left to match.
  std::vector<size_t> left;
  left.reserve(ids.size());
  for (size_t k = 0; k < ids.size(); ++k) {
    if (early) {
      const auto at = early->find(ids[k]);
      if (at != early->end() && at->second.weight == ranked.weights[k]) {
        candidates[k] = std::move(at->second.candidate);
        early->erase(at);
        continue;
      }
    }
    left.push_back(k);
  }
  const size_t lanes = lane_count(left.size());
  const std::shared_ptr<HeldIndexReaders> lane_readers =
      lanes > 1 ? index.lane_readers.take(lanes - 1, index.shard_paths(), reader.revision())
                : nullptr;
  const bool fetch_in_lanes = lane_readers != nullptr;
  // Each lane reads runs of neighbouring ids, in ascending order, so that
  // its reader finds most of the blocks above the documents' leaves, and
  // documents that share a leaf, still at hand from the document before.
  std::vector<size_t>& by_id = left;
  std::sort(by_id.begin(), by_id.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });
  // The stored data of the next candidate (most often the same lane's) is
  // brought to hand while this one is read and matched.
  const auto prefetch_after = [&](size_t n, const IndexReader& from) {
    if (n + 1 < by_id.size()) prefetch_stored_data(from.pair_files(), ids[by_id[n + 1]]);
  };
  const auto match_one = [&](size_t n, size_t lane) {
    const size_t k = by_id[n];
    SearchCandidate& c = candidates[k];
    if (fetch_in_lanes) {
      const IndexReader& from = lane == 0 ? reader : *lane_readers->readers[lane - 1];
      prefetch_after(n, from);
      c = fetched_candidate(from, ids[k]);
    }
    match_candidate(c, q, ranked.weights[k]);
  };
  if (!fetch_in_lanes) {
    for (size_t n = 0; n < by_id.size(); ++n) {
      prefetch_after(n, reader);
      candidates[by_id[n]] = fetched_candidate(reader, ids[by_id[n]]);
    }
  }
  for_each_shared(workers, by_id.size(), lanes, match_one, kCandidatesPerClaim);
  return candidates;
}

bool only_book_text(const TextSearchRequest& request) {
  return request.source_kinds && !request.source_kinds->empty() &&
         std::all_of(request.source_kinds->begin(), request.source_kinds->end(),
                     [](SourceKind k) { return k == SourceKind::kBookText; });
}

// Whether the index holds a word of the query in a case other than the
// query's own.
bool other_case_indexed(Xapian::Database& reader, const SearchFields& f, const PreparedQuery& q) {
  for (const std::string& form : q.word_case_forms) {
    if (std::find(q.word_terms.begin(), q.word_terms.end(), form) != q.word_terms.end()) continue;
    if (reader.get_termfreq(field_term(f.content->prefix, form)) > 0) return true;
  }
  return false;
}

// The query's character pairs in a row, as the pair field keeps them: the
// query's characters as written, found in the stored text. At most
// kMaxPhrasePairs, the first ones; the matching of each chunk decides
// whether it holds the whole query.
constexpr size_t kMaxPhrasePairs = 64;

std::vector<std::string> phrase_pairs(std::string_view raw) {
  const std::vector<IndexCharacter> chars = collect_index_characters(raw);
  std::vector<std::string> pairs;
  for (size_t i = 0; i + 1 < chars.size() && pairs.size() < kMaxPhrasePairs; ++i) {
    const size_t from = chars[i].byte_start;
    pairs.push_back(ascii_lower(raw.substr(from, chars[i + 1].byte_end - from)));
  }
  return pairs;
}

// Whether every character of the word is a word character of a script
// written with spaces.
bool spaced_word(std::string_view word) {
  for (size_t pos = 0; pos < word.size();) {
    const Utf8Unit u = decode_utf8_at(word, pos);
    if (!spaced_word_character(u.code_point)) return false;
    pos += u.length;
  }
  return !word.empty();
}

// The passages holding the query's pairs one after another and, in scripts
// written with spaces, its words as whole words: the phrase. Words of
// scripts without spaces are left to the pairs, since a passage may cut its
// words elsewhere than the query does.
// With `part_terms`, the terms of each part, in order: a pair's source
// shows Xapian none.
Xapian::Query phrase_query(const SearchFields& f, const PreparedQuery& q,
                           const std::vector<std::string>& pairs, WholeIndexTerms& index_terms,
                           bool in_a_run = true,
                           std::vector<std::vector<std::string>>* part_terms = nullptr) {
  std::vector<std::string> words;
  for (const std::string& w : q.word_terms) {
    if (spaced_word(w) && std::find(words.begin(), words.end(), w) == words.end())
      words.push_back(w);
  }
  std::vector<Xapian::Query> parts;
  // A query that is one such word needs no run of pairs: the word is its
  // phrase.
  const bool one_word = q.word_terms.size() == 1 && words.size() == 1 &&
                        utf8_length(words.front()) == pairs.size() + 1;
  std::vector<std::string> names;
  for (const auto& p : pairs) names.push_back(field_term(f.content_ngram->prefix, p));
  if (!one_word && pairs.size() > 1 && in_a_run) {
    if (part_terms) part_terms->push_back(names);
    parts.push_back(pair_run_query(pairs, std::move(names)));
  } else if (!one_word) {
    // Parts that select passages: their pairs weigh nothing.
    for (size_t k = 0; k < names.size(); ++k) {
      if (part_terms) part_terms->push_back({names[k]});
      parts.push_back(index_terms.pair(names[k], pairs[k], false));
    }
  }
  // The pairs are in small letters, the words as written: a word in any of
  // its cases will do.
  for (const std::string& w : words) {
    std::vector<Xapian::Query> forms;
    std::vector<std::string> terms;
    for (const std::string& form : word_case_forms(w)) {
      terms.push_back(field_term(f.content->prefix, form));
      forms.push_back(index_terms.term(terms.back()));
    }
    if (part_terms) part_terms->push_back(std::move(terms));
    parts.emplace_back(Xapian::Query::OP_OR, forms.begin(), forms.end());
  }
  return Xapian::Query(Xapian::Query::OP_AND, parts.begin(), parts.end());
}

constexpr uint32_t kSparePhrasePassages = 8;

// Whether the exact matches among the candidates make all `limit` hits
// however many exact matches weighing `weight` or less were added: as many
// survive ordering and the neighbour check, and the last of them scores
// above any such match.
bool exact_hits_settled(const std::vector<SearchCandidate>& candidates, const PreparedQuery& q,
                        float weight, uint32_t limit) {
  std::vector<size_t> exact;
  for (size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i].match.match_class == MatchClass::kExact) exact.push_back(i);
  if (exact.size() < limit) return false;
  const float bound = hit_score(candidates[exact.front()], q, weight);
  order_positions(candidates, exact);
  const std::vector<size_t> kept = distinct_positions(candidates, exact, limit);
  return kept.size() >= limit && candidates[kept[limit - 1]].score > bound;
}

// The passages holding all the phrase's pairs and words anywhere, found
// without their texts: every passage holding the phrase is among them. At
// most kMaxProbed, the lowest ids.
constexpr Xapian::doccount kMaxProbed = 200;

std::vector<Xapian::docid> probe_on(const Xapian::Database& db, const Xapian::Query& query) {
  Xapian::Enquire enquire(db);
  enquire.set_query(query);
  enquire.set_weighting_scheme(MatchOnlyWeight());
  enquire.set_docid_order(Xapian::Enquire::ASCENDING);
  const Xapian::MSet found = enquire.get_mset(0, kMaxProbed);
  std::vector<Xapian::docid> ids;
  ids.reserve(found.size());
  for (auto it = found.begin(); it != found.end(); ++it) ids.push_back(*it);
  return ids;
}

// A probe reads the posting lists of this many of the phrase's parts, the
// rarest in the shard: the passages holding them hold all passages that
// hold every part, and a common letter pair's long list is not read.
constexpr size_t kProbedParts = 3;

// Of a query that asks for all its parts, whose terms are `part_terms`,
// the positions of the kProbedParts rarest, by the frequencies
// `frequencies(terms)` gives; none when it has no more parts than that.
std::vector<size_t> rarest_parts(const Xapian::Query& all,
                                 const std::vector<std::vector<std::string>>& part_terms,
                                 const LookUpFrequencies& frequencies) {
  if (all.get_type() != Xapian::Query::OP_AND || all.get_num_subqueries() <= kProbedParts ||
      part_terms.size() != all.get_num_subqueries())
    return {};
  std::vector<std::string> terms;
  std::vector<size_t> part_of;
  for (size_t i = 0; i < part_terms.size(); ++i) {
    std::vector<std::string> unique = part_terms[i];
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    for (std::string& t : unique) {
      terms.push_back(std::move(t));
      part_of.push_back(i);
    }
  }
  const std::vector<Xapian::doccount> found = frequencies(terms);
  std::vector<std::pair<Xapian::doccount, size_t>> by_frequency(all.get_num_subqueries());
  for (size_t i = 0; i < by_frequency.size(); ++i) by_frequency[i].second = i;
  for (size_t t = 0; t < terms.size(); ++t) by_frequency[part_of[t]].first += found[t];
  std::stable_sort(by_frequency.begin(), by_frequency.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<size_t> rarest;
  for (size_t i = 0; i < kProbedParts; ++i) rarest.push_back(by_frequency[i].second);
  return rarest;
}

// The parts of `all` at `positions`, all of them when none are given.
Xapian::Query parts_of(const Xapian::Query& all, const std::vector<size_t>& positions) {
  if (positions.empty()) return all;
  std::vector<Xapian::Query> kept;
  for (const size_t i : positions) kept.push_back(all.get_subquery(i));
  return Xapian::Query(Xapian::Query::OP_AND, kept.begin(), kept.end());
}

// The lowest kMaxProbed of the ids the probes found.
std::vector<Xapian::docid> lowest_probed(std::vector<Xapian::docid> ids) {
  std::sort(ids.begin(), ids.end());
  if (ids.size() > kMaxProbed) ids.resize(kMaxProbed);
  return ids;
}

// The readers of one ranking: the index's reader, with a reader for each
// further range of ids; or, for a split index, readers of every shard,
// each shard ranked on its own on any of them.
struct RankingReaders {
  std::vector<Xapian::Database*> readers;
  std::shared_ptr<HeldIndexReaders> held;
  bool by_shard = false;
};

// The best `wanted` passages holding the phrase (`phrase()`) among those
// not `taken`, ranked by `ranked(holding)`. Texts are read only for the
// `probed` passages, those that hold the phrase's rarest pairs and words at
// all, when they are few.
template <class Phrase, class Ranked, class Rank>
RankedDocuments phrase_passages_left_out(Xapian::Database& reader,
                                         const std::vector<Xapian::docid>& probed, uint32_t wanted,
                                         std::vector<Xapian::docid> taken, const Phrase& phrase,
                                         const Ranked& ranked, const Rank& rank) {
  std::sort(taken.begin(), taken.end());
  std::vector<Xapian::docid> left;
  std::set_difference(probed.begin(), probed.end(), taken.begin(), taken.end(),
                      std::back_inserter(left));
  const bool all_probed = probed.size() < kMaxProbed;
  if (all_probed && left.empty()) return {};
  return rank(
      [&] {
        if (all_probed) {
          return ranked(
              Xapian::Query(Xapian::Query::OP_AND, phrase(), docid_list_query(left, reader)));
        }
        return ranked(
            Xapian::Query(Xapian::Query::OP_AND_NOT, phrase(), docid_list_query(taken, reader)));
      },
      wanted);
}

// One search on `reader`, the index's reader or another at its revision,
// with the index's lane readers beside it. A change of the index under the
// search reopens `reader` and asks again, once.
Result<std::vector<TextSearchHit>> search_with_reader(OpenSearchIndex& index, IndexReader& reader,
                                                      SearchWorkers& workers,
                                                      const TextSearchRequest& request) {
  const SearchFields f = search_fields(index);
  Result<void> status;
  const PreparedQuery q = prepare_query(index, f, request.query, status);
  BQ_CHECK(status);

  const std::vector<std::string> pairs = sample_evenly(q.pairs, 12);
  if (q.word_terms.empty() && pairs.empty()) return std::vector<TextSearchHit>{};
  // Made again at each attempt, with the statistics of the reader's
  // revision.
  std::optional<WholeIndexTerms> index_terms;
  const auto term = [&](const std::string& name) { return index_terms->term(name); };
  // Xapian counts the users of a query without locks: each thread that
  // searches builds a query of its own.
  const auto text_query = [&] {
    std::vector<Xapian::Query> words;
    for (const auto& t : q.word_terms) words.push_back(term(field_term(f.content->prefix, t)));
    std::vector<Xapian::Query> pair_clauses;
    for (const auto& p : pairs)
      pair_clauses.push_back(index_terms->pair(field_term(f.content_ngram->prefix, p), p));
    std::vector<Xapian::Query> text_parts;
    if (!words.empty()) text_parts.emplace_back(Xapian::Query::OP_OR, words.begin(), words.end());
    if (!pair_clauses.empty()) {
      const double factor = q.key.size() < 30 ? 4.0 : 8.0;
      text_parts.emplace_back(
          Xapian::Query::OP_SCALE_WEIGHT,
          Xapian::Query(Xapian::Query::OP_AND, pair_clauses.begin(), pair_clauses.end()), factor);
    }
    return Xapian::Query(Xapian::Query::OP_OR, text_parts.begin(), text_parts.end());
  };
  // The passages that hold the query's words in any case, by the words alone.
  const auto words_in_any_case = [&] {
    std::vector<Xapian::Query> words;
    for (const auto& t : q.word_case_forms) words.push_back(term(field_term(f.content->prefix, t)));
    return Xapian::Query(Xapian::Query::OP_OR, words.begin(), words.end());
  };
  const auto filtered = [&](Xapian::Query query) {
    std::vector<Xapian::Query> filters;
    if (request.book_uuid)
      filters.push_back(term(field_term(f.book_uuid->prefix, *request.book_uuid)));
    if (request.source_kinds && !request.source_kinds->empty()) {
      std::vector<Xapian::Query> kinds;
      for (SourceKind k : *request.source_kinds)
        kinds.push_back(term(field_term(f.source_kind->prefix, source_kind_text(k))));
      filters.emplace_back(Xapian::Query::OP_OR, kinds.begin(), kinds.end());
    }
    if (!filters.empty()) {
      query = Xapian::Query(Xapian::Query::OP_FILTER, query,
                            Xapian::Query(Xapian::Query::OP_AND, filters.begin(), filters.end()));
    }
    return query;
  };
  const auto make_query = [&] { return filtered(text_query()); };
  const bool filtering =
      request.book_uuid || (request.source_kinds && !request.source_kinds->empty());
  // text_query's words and pairs with their weights, once the terms are
  // learnt.
  const auto words_and_pairs = [&]() -> std::optional<WordsAndPairs> {
    std::vector<std::string> words;
    for (const std::string& t : q.word_terms) words.push_back(field_term(f.content->prefix, t));
    std::vector<std::pair<std::string, std::string>> pair_terms;
    for (const std::string& p : pairs)
      pair_terms.emplace_back(p, field_term(f.content_ngram->prefix, p));
    return weighed_words_and_pairs(*index_terms, words, pair_terms,
                                   q.key.size() < 30 ? 4.0 : 8.0);
  };
  // A query of one key character has no exact matches.
  const std::vector<std::string> phrase =
      q.key.size() >= 2 ? phrase_pairs(request.query) : std::vector<std::string>();
  // Whether every pair text_query asks for is one of the phrase's, so that
  // a passage holding the phrase holds them all.
  const bool pairs_in_phrase =
      !pairs.empty() && std::all_of(pairs.begin(), pairs.end(), [&](const std::string& p) {
        return std::find(phrase.begin(), phrase.end(), p) != phrase.end();
      });

  // Book text fills most of the index; one book's passages, and the notes,
  // sit together in the id order, as they were indexed together.
  const bool spread =
      !request.book_uuid && (!request.source_kinds || request.source_kinds->empty() ||
                             std::find(request.source_kinds->begin(), request.source_kinds->end(),
                                       SourceKind::kBookText) != request.source_kinds->end());
  const uint32_t limit = std::clamp<uint32_t>(request.limit, 1, 100);
  const uint32_t wanted = candidate_count(q.key.size(), limit);
  // The phrase's passages asked for: the hits and a few more, for those that
  // repeat a neighbour.
  const uint32_t phrase_wanted = std::min(wanted, limit + kSparePhrasePassages);
  std::vector<SearchCandidate> candidates;
  for (int attempt = 0;; ++attempt) {
    try {
      // The readers of a ranking are taken right before it.
      const auto ranking_readers = [&] {
        RankingReaders r{{&reader}, nullptr};
        size_t shards = shard_count(reader.get_doccount());
        if (shards < 2) return r;
        // A split index's shards are each ranked on their own, on readers
        // that lanes take up as they come.
        r.by_shard = index.split() && reader.groups().size() == index.shards.size();
        if (r.by_shard) shards = index.shards.size();
        r.held = index.lane_readers.take(r.by_shard ? shards : shards - 1, index.shard_paths(),
                                         reader.revision());
        if (!r.held) {
          r.by_shard = false;
        } else if (!r.by_shard) {
          for (IndexReader* lane : r.held->readers) r.readers.push_back(lane);
        }
        return r;
      };
      index_terms.emplace(reader);
      // The databases and their revisions, which the cached term
      // frequencies hold for.
      std::string state = reader.get_uuid();
      for (const uint64_t r : reader.revision()) state += fmt::format(":{}", r);
      // Each shard is ranked on its own database, with the whole index's
      // statistics, learnt first for the query's terms.
      // Terms not yet known are looked up in each shard at once, each lane
      // in the shard it ranks.
      // Before the ranking, no lane holds the ranking's readers: lane k
      // looks up shard k on reader k.
      const auto look_up = [&](const RankingReaders& r) -> LookUpFrequencies {
        // Pair terms are counted in each database's pair postings file.
        const std::string pair_prefix(f.content_ngram->prefix);
        return [&workers, held = r.by_shard ? r.held : nullptr, whole = r.readers[0],
                pair_prefix](const std::vector<std::string>& terms) {
          const auto members_of = [](const IndexReader& reader, const ShardGroup* group) {
            std::vector<const Xapian::Database*> members;
            if (!group) {
              for (const Xapian::Database& db : reader.shards()) members.push_back(&db);
            } else {
              for (const size_t place : group->places) members.push_back(&reader.shards()[place]);
            }
            return members;
          };
          if (!held) {
            const auto* reader = dynamic_cast<const IndexReader*>(whole);
            if (!reader) return frequencies_in(*whole)(terms);
            return member_frequencies(members_of(*reader, nullptr), terms, pair_prefix);
          }
          std::vector<std::vector<Xapian::doccount>> by_shard(held->groups.size());
          workers.run(by_shard.size(), [&](size_t k) {
            by_shard[k] = member_frequencies(members_of(*held->readers[k], &(*held->groups[k])[k]),
                                             terms, pair_prefix);
          });
          std::vector<Xapian::doccount> found(terms.size(), 0);
          for (const auto& shard : by_shard)
            for (size_t i = 0; i < terms.size(); ++i) found[i] += shard[i];
          return found;
        };
      };
      // With `probe`, its query is asked beside the ranking and `probed`
      // given the lowest ids it finds: on each shard's reader when shards
      // are ranked on their own (the lowest ids of each shard hold the
      // lowest of all), else on the index's reader.
      // With `own_query`, `query` is the search's own (make_query), which
      // a split index's shards rank without Xapian's matcher.
      const auto rank_with = [&](const RankingReaders& r,
                                 const std::function<Xapian::Query()>& query, uint32_t count,
                                 const std::function<Xapian::Query()>* probe = nullptr,
                                 std::vector<Xapian::docid>* probed = nullptr,
                                 std::shared_ptr<ShardSideWork> side = nullptr,
                                 bool own_query = false) {
        index_terms->learn(query(), state, index.term_frequencies, look_up(r));
        const std::unique_ptr<Xapian::Weight> weight = index_terms->weight();
        if (r.by_shard) {
          const ShardProbe shard_probe{probe ? *probe : std::function<Xapian::Query()>(), probe_on};
          std::optional<GroupRanking> direct;
          if (own_query && !filtering) {
            if (std::optional<WordsAndPairs> own = words_and_pairs()) {
              // The passages holding all the query's pairs hold every
              // passage holding the phrase when each pair is one of the
              // phrase's: the probe is then made by the ranking itself.
              const size_t holding = probe && pairs_in_phrase ? kMaxProbed : 0;
              direct = [own = std::move(*own), holding](const ShardGroup& group, uint32_t n,
                                                        double least) {
                return rank_words_and_pairs(group, own, n, least, holding);
              };
            }
          }
          ShardRanking ranking =
              rank_shards(r.held, query, count, workers, spread, *weight,
                          probe ? &shard_probe : nullptr, std::move(side), direct ? &*direct : nullptr);
          if (probe) *probed = lowest_probed(std::move(ranking.probed));
          return std::move(ranking.ranked);
        }
        return rank_documents(r.readers, query, count, workers, spread, weight.get(), {},
                              [&](size_t lane) {
                                if (probe && lane == 0)
                                  *probed = lowest_probed(probe_on(*r.readers[0], (*probe)()));
                              });
      };
      // The shards' best documents of a ranking of `count`, but those in
      // `skip`, are matched while its lanes wait for its last shards.
      const auto early_matches = [&](const RankingReaders& r, uint32_t count,
                                     std::vector<Xapian::docid> skip) {
        const size_t shards = r.by_shard ? index.shards.size() : 0;
        return shards > 0 ? std::make_shared<EarlyMatches>(q, shards, (count + shards - 1) / shards,
                                                           std::move(skip))
                          : nullptr;
      };
      // A ranking whose documents are matched into `matched` meanwhile.
      const auto rank_matching = [&](const std::function<Xapian::Query()>& query, uint32_t count,
                                     std::vector<Xapian::docid> skip, EarlyMatched& matched) {
        const RankingReaders r = ranking_readers();
        const auto early = early_matches(r, count, std::move(skip));
        RankedDocuments found = rank_with(r, query, count, nullptr, nullptr, early);
        if (early) matched = early->take();
        return found;
      };
      // Most searches look for the phrase's passages that the ranking leaves
      // out: the probe for them is made beside the first ranking, with the
      // phrase's rarest parts by the whole index's frequencies.
      const RankingReaders first_readers = ranking_readers();
      std::vector<Xapian::docid> probed;
      std::vector<size_t> rarest;
      if (!phrase.empty()) {
        std::vector<std::vector<std::string>> part_terms;
        const Xapian::Query all = phrase_query(f, q, phrase, *index_terms, false, &part_terms);
        rarest = rarest_parts(all, part_terms, [&](const std::vector<std::string>& terms) {
          return index.term_frequencies.frequencies(terms, state, look_up(first_readers));
        });
      }
      const std::function<Xapian::Query()> probe = [&] {
        return filtered(parts_of(phrase_query(f, q, phrase, *index_terms, false), rarest));
      };
      const auto early = early_matches(first_readers, wanted, {});
      const RankedDocuments ranked =
          rank_with(first_readers, make_query, wanted, phrase.empty() ? nullptr : &probe, &probed,
                    early, true);
      EarlyMatched matched_early = early ? early->take() : EarlyMatched();
      // Matching a candidate's text against the query, and making a hit,
      // need nothing but the candidate and the query: lanes share them out.
      candidates = match_candidates(index, reader, workers, q, ranked, &matched_early);
      std::vector<Xapian::docid> taken = ranked.ids;
      // In a script with letter case the index holds each word as written,
      // and book passages that share only letter pairs with a short word
      // can outweigh the few that hold the word: those in another case,
      // which the words of the query miss, and, when no candidate holds a
      // one-word query, those in its case. When fewer candidates than the
      // hits asked for hold the query, the passages holding its words in any
      // case are candidates too.
      const auto holding = static_cast<size_t>(std::count_if(
          candidates.begin(), candidates.end(),
          [](const SearchCandidate& c) { return c.match.match_class == MatchClass::kExact; }));
      if (!q.word_case_forms.empty() && only_book_text(request) && holding < limit &&
          ((holding == 0 && q.word_terms.size() == 1) || other_case_indexed(reader, f, q))) {
        EarlyMatched by_words_early;
        const RankedDocuments by_words = rank_matching(
            [&] { return filtered(words_in_any_case()); }, wanted, ranked.ids, by_words_early);
        RankedDocuments more;
        for (size_t k = 0; k < by_words.ids.size(); ++k) {
          if (std::find(ranked.ids.begin(), ranked.ids.end(), by_words.ids[k]) != ranked.ids.end())
            continue;
          more.ids.push_back(by_words.ids[k]);
          more.weights.push_back(by_words.weights[k]);
        }
        for (SearchCandidate& c : match_candidates(index, reader, workers, q, more, &by_words_early))
          candidates.push_back(std::move(c));
        taken.insert(taken.end(), more.ids.begin(), more.ids.end());
      }
      // The passages holding the query's characters as written, one pair
      // after another, are exact matches, and every exact match outranks
      // every other candidate: those the candidates of the query's terms
      // leave out join them, each with the weight the whole query gives it.
      // There are none when the ranking took every passage of the query's
      // terms, or when enough exact matches outscore any that weighs less
      // than the last candidate.
      if (!phrase.empty() && ranked.ids.size() == wanted &&
          !exact_hits_settled(candidates, q, static_cast<float>(ranked.weights.back()), limit)) {
        EarlyMatched left_out_early;
        RankedDocuments left_out = phrase_passages_left_out(
            reader, probed, phrase_wanted, taken,
            [&] { return phrase_query(f, q, phrase, *index_terms); },
            [&](const Xapian::Query& holding) {
              return filtered(Xapian::Query(Xapian::Query::OP_FILTER, text_query(), holding));
            },
            [&](const std::function<Xapian::Query()>& query, uint32_t count) {
              return rank_matching(query, count, {}, left_out_early);
            });
        for (SearchCandidate& c :
             match_candidates(index, reader, workers, q, left_out, &left_out_early)) {
          if (c.match.match_class == MatchClass::kExact) candidates.push_back(std::move(c));
        }
      }
      break;
    } catch (const Xapian::DatabaseModifiedError& e) {
      if (attempt > 0) return fail(xapian_error(e));
      try {
        reader.reopen();
      } catch (const Xapian::Error& reopen_error) {
        return fail(xapian_error(reopen_error));
      }
    } catch (const Xapian::Error& e) {
      return fail(xapian_error(e));
    }
  }
  std::vector<SearchCandidate> kept = best_distinct_candidates(candidates, limit);
  std::vector<TextSearchHit> hits(kept.size());
  for_each_shared(workers, kept.size(), lane_count(kept.size(), kMinHitsPerLane),
                  [&](size_t k, size_t) {
                    hits[k] = build_text_search_hit(kept[k], q, request.with_locations,
                                                    request.with_expanded_context);
                  });
  return hits;
}

// A second reader at the revision of the index's reader, opened when first
// needed and kept with the index; null when it cannot be brought there.
IndexReader* second_reader(OpenSearchIndex& index) {
  try {
    const IndexRevision revision = index.reader.revision();
    if (!index.second_reader) index.second_reader.emplace(index.shard_paths());
    if (index.second_reader->revision() != revision) index.second_reader->reopen();
    if (index.second_reader->revision() != revision) return nullptr;
    return &*index.second_reader;
  } catch (const Xapian::Error&) {
    return nullptr;
  }
}

}  // namespace

Result<std::vector<TextSearchHit>> search_text_chunks(SearchIndexHandle& handle,
                                                      const TextSearchRequest& request) {
  auto guard = BQ_TRY(lock_search_index(handle));
  if (!guard->index) {
    log::warn("Search skipped because index is unavailable: {}", guard->reason);
    return std::vector<TextSearchHit>{};
  }
  OpenSearchIndex& index = *guard->index;
  return search_with_reader(index, index.reader, handle.search_workers(), request);
}

void search_text_chunks_together(SearchIndexHandle& handle, const TextSearchRequest& first,
                                 const TextSearchRequest& second,
                                 const std::function<void(SearchResult)>& first_done,
                                 const std::function<void(SearchResult)>& second_done) {
  auto guard = lock_search_index(handle);
  if (!guard) {
    first_done(fail(guard.error()));
    second_done(fail(std::move(guard).error()));
    return;
  }
  if (!(*guard)->index) {
    // One line for each search skipped, as when they are asked apart.
    for (const auto* done : {&first_done, &second_done}) {
      log::warn("Search skipped because index is unavailable: {}", (*guard)->reason);
      (*done)(std::vector<TextSearchHit>{});
    }
    return;
  }
  OpenSearchIndex& index = *(*guard)->index;
  SearchWorkers& workers = handle.search_workers();
  // Each search has a reader of its own, so the two run at once, as two
  // lanes of the index's search threads; the searches share only the
  // index's schema and tokenizers, which they read. Without a second reader
  // they run one after the other.
  IndexReader* other = second_reader(index);
  if (!other) {
    first_done(search_with_reader(index, index.reader, workers, first));
    second_done(search_with_reader(index, index.reader, workers, second));
    return;
  }
  workers.run(2, [&](size_t lane) {
    if (lane == 0) {
      first_done(search_with_reader(index, index.reader, workers, first));
    } else {
      second_done(search_with_reader(index, *other, workers, second));
    }
  });
}

}  // namespace bq::search
