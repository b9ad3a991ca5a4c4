// The query engine's request, its ranked hits and the candidate record the
// hits are built from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/search/chunk_match.h"
#include "core/search/search_document.h"
#include "core/search/search_index_store.h"
#include "core/utils/error.h"

namespace bq::search {

struct TextSearchRequest {
  std::string query;
  std::optional<std::vector<SourceKind>> source_kinds;
  std::optional<std::string> book_uuid;
  uint32_t limit = 20;
  // False leaves out each hit's expanded context, source snapshot and
  // locator, for a caller that reads only the snippet and the marked terms.
  bool with_locations = true;
  // False leaves out only the expanded context (the 1,400 characters around
  // a book passage's match), for a caller that shows a hit by its snippet
  // and opens it by its locator: the library's results and the reader's
  // search list show none of it.
  bool with_expanded_context = true;
};

struct TextSearchHit {
  std::string book_uuid;
  std::string chapter_title;
  std::string snippet;
  std::vector<std::string> marked_terms;
  std::optional<std::string> note_uuid;
  std::optional<std::string> href;
  std::optional<std::string> expanded_context;
  std::optional<std::string> locator_json;
  std::optional<std::string> source_snapshot;
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
  float score = 0;
  SourceKind source_kind = SourceKind::kBookText;
};

struct SearchCandidate {
  std::string book_uuid;
  std::string chapter_title;
  std::string content;
  std::optional<std::string> note_uuid;
  std::optional<std::string> href;
  std::optional<std::string> locator_json;
  std::optional<std::string> source_snapshot;
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
  SourceKind source_kind = SourceKind::kBookText;
  // Class, span, window and measures; class none for notes.
  SearchMatch match;
  float score = 0;
};

// The query as the engine sees it: its match key, grams and term list
// (word terms, then the sampled character pairs not already listed).
struct PreparedQuery {
  std::string raw;
  std::u32string key;
  std::vector<std::u32string> grams;
  std::vector<std::string> word_terms;
  std::vector<std::string> pairs;  // distinct, in query order
  std::vector<std::string> terms;
  // The word terms as they are written in each case (as given, lower case,
  // capitalised, capitals), each once; empty when no word has letters with
  // case. The index keeps the case of each word.
  std::vector<std::string> word_case_forms;
};

Result<std::vector<TextSearchHit>> search_text_chunks(SearchIndexHandle& handle,
                                                      const TextSearchRequest& request);

using SearchResult = Result<std::vector<TextSearchHit>>;
// Both searches under one hold of the index lock, at once on two threads,
// each with the hits search_text_chunks gives; each callback is called once,
// on the thread that made its hits, as soon as they are there.
void search_text_chunks_together(SearchIndexHandle& handle, const TextSearchRequest& first,
                                 const TextSearchRequest& second,
                                 const std::function<void(SearchResult)>& first_done,
                                 const std::function<void(SearchResult)>& second_done);

// The candidate count for a query key of `dq` characters and an effective
// limit of `limit` (1..100).
uint32_t candidate_count(size_t dq, uint32_t limit);

// Drops matched candidates that repeat a kept matched neighbour chunk.
std::vector<SearchCandidate> drop_adjacent_chunk_duplicates(std::vector<SearchCandidate> ordered);

// The hit score of a candidate from its engine score. `content_key`, when
// given, is normalize_match_key of the candidate's content and `grams` the
// query grams' occurrences in it.
float hit_score(const SearchCandidate& candidate, const PreparedQuery& query, float engine_score,
                const std::u32string* content_key = nullptr,
                const GramOccurrences* grams = nullptr);

// Stable sort by score, book, section, match start (unmatched last), chunk.
void order_candidates(std::vector<SearchCandidate>& candidates);

// The word's lower-case, capitalised and capital forms beside the word, each
// once; only the word itself when its letters have no case.
std::vector<std::string> word_case_forms(std::string_view word);

// The index characters' pairs of a query: up to 32 spread over it, ASCII
// letters lowered, repeats dropped.
std::vector<std::string> query_character_pairs(std::string_view raw_query);

}  // namespace bq::search
