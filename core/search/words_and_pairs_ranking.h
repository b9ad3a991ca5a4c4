// The ranking of a search's own query on one shard's group, read straight
// from the posting lists: a document holds any of the query's words, or all
// of its character pairs, and weighs the sum of what BM25 gives each word
// it holds and, when it holds every pair, each pair times the pairs'
// factor. Xapian's matcher ranks the same query through a tree of posting
// lists, a weight object per term and a virtual call per posting at every
// node; here the pairs' lists and the heavier words' are walked once into a
// table of the group's documents, and the lists of the words that can no
// longer lift a document among the best only for the documents that may
// still be. Only the index code includes this header.
#pragma once

#include <xapian.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/search/ranked_documents.h"
#include "core/search/whole_index_weight.h"

namespace bq::search {

struct WordsAndPairs {
  struct Word {
    std::string term;
    // What each posting of the word is multiplied by.
    double termweight = 0;
    // How many times the query gives the word: each adds its weight.
    unsigned repeats = 1;
  };
  struct Pair {
    // The pair's text, and its term in a database of the old layout.
    std::string text;
    std::string term;
    // What each posting is multiplied by, the pairs' factor included.
    double termweight = 0;
  };
  std::vector<Word> words;
  // All must be held for any to count; none for a query without pairs.
  std::vector<Pair> pairs;
  double length_factor = 0;
};

// The query of `words` (terms, in the order given, repeats and all) and
// `pairs` (each pair's text and term), the pairs weighed with
// `pair_factor`, with the weights of `terms`, which has learnt them all;
// none when it has not.
std::optional<WordsAndPairs> weighed_words_and_pairs(
    const WholeIndexTerms& terms, const std::vector<std::string>& words,
    const std::vector<std::pair<std::string, std::string>>& pairs, double pair_factor);

// The best `count` documents of `group` of weight `least` or more: their
// ids in the group with their weights, best first, equal weights by
// ascending id; with `holding`, also the lowest `holding` ids of the group
// of documents that hold all the pairs (as `probed`). None when a member
// keeps no pair postings file (the old layout), which is left to Xapian.
std::optional<GroupRanked> rank_words_and_pairs(const ShardGroup& group,
                                                const WordsAndPairs& query, uint32_t count,
                                                double least, size_t holding = 0);

}  // namespace bq::search
