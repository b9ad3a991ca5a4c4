// Generated books for the full-text index: chunks of Zipf-distributed
// English-like words, or of common Chinese characters for every fifth book,
// and queries cut from their text. The same seed gives the same books.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "core/search/query_engine.h"
#include "core/search/search_document.h"
#include "core/search/search_index_store.h"

namespace bq::search::testing {

inline constexpr int kGeneratedChunksPerBook = 40;

// The chunks of book number `book` ("book-0042"), four to a section.
std::vector<SearchIndexDocument> generated_book(int book, std::mt19937& rng);

// A query cut from one of the book's chunks: a short phrase for every other
// sampled book, a longer passage for the rest.
std::string query_from_book(const std::vector<SearchIndexDocument>& docs, int book,
                            std::mt19937& pick);

// A Chinese book of `chunks` chunks of about `chars` characters, four to a
// section: words of the segmenter's dictionary drawn by their frequency,
// with commas and full stops between them. One phrase of two to five whole
// words (three characters at least) is cut from a chunk of it into
// `phrase`.
std::vector<SearchIndexDocument> generated_chinese_book(int book, int chunks, size_t chars,
                                                        std::mt19937& rng, std::string& phrase);

// An English book of `chunks` chunks of about `chars` characters, four to a
// section, of the same words as generated_book. Two neighbouring words of
// one sentence of one chunk are cut from it into `phrase`.
std::vector<SearchIndexDocument> generated_english_book(int book, int chunks, size_t chars,
                                                        std::mt19937& rng, std::string& phrase);

// One of the 200 most common generated English words.
std::string common_english_word(std::mt19937& pick);

// A heap graph drawn in text, as a memory profiler's report prints it:
// `rows` lines of bars of ':', '@' and '#' over `columns` columns beside a
// '|' axis, with figures only at its top and its foot. Nothing between
// them is an index character, so the pair of the top figure's last digit
// and the foot's first spans the whole graph.
std::string drawn_heap_graph(size_t rows, size_t columns);

// One query's hits as text, every field of every hit written out, so that two
// searches can be compared byte for byte.
std::string hits_listing(const std::string& query, const std::vector<TextSearchHit>& hits);

// The SHA-256 of the listings of every query's 20 best hits, asked in turn:
// what a faster search must leave unchanged.
std::string queries_digest(SearchIndexHandle& handle, const std::vector<std::string>& queries);

}  // namespace bq::search::testing
