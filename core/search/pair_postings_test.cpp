#include "core/search/pair_postings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/search/tokenizer/index_tokenizers.h"
#include "core/utils/sha256.h"
#include "testing/search/generated_books.h"

namespace bq::search {
namespace {

struct Doc {
  uint32_t id;
  uint32_t length;
  DocumentPairs pairs;
};

// What a file holds, read back through its own interface: each pair's
// postings as id -> count.
using Contents = std::map<std::string, std::map<uint32_t, uint32_t>>;

Contents contents_of(const PairFile& file) {
  Contents out;
  for (size_t k = 0; k < file.terms(); ++k) {
    const PairEntry e = file.entry(k);
    std::map<uint32_t, uint32_t>& list = out[std::string(e.term)];
    uint32_t max_count = 0;
    for (PairPostingIterator it(e.postings); !it.at_end(); it.next()) {
      list[it.docid()] = it.count();
      max_count = std::max(max_count, it.count());
    }
    EXPECT_EQ(list.size(), e.documents) << e.term;
    EXPECT_EQ(max_count, e.max_count) << e.term;
  }
  return out;
}

Contents expected_of(const std::vector<Doc>& docs, const std::set<uint32_t>& deleted = {}) {
  Contents out;
  for (const Doc& d : docs) {
    if (deleted.contains(d.id)) continue;
    for (const auto& [text, count] : d.pairs)
      if (count > 0) out[text][d.id] += count;
  }
  return out;
}

std::string file_of(const std::vector<Doc>& docs) {
  PairFileBuilder builder;
  for (const Doc& d : docs) builder.add(d.id, d.length, d.pairs);
  return builder.finish();
}

std::shared_ptr<const PairFile> parsed(std::string bytes) {
  auto file = PairFile::parse(std::move(bytes));
  EXPECT_TRUE(file) << file.error().display();
  return file ? *file : nullptr;
}

// Documents whose pairs, of every length a character pair has, come in
// an order of their own in each document.
std::vector<Doc> many_documents() {
  const std::vector<std::string> texts = {"中华",
                                          "华人",
                                          "人民",
                                          "ab",
                                          "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
                                          "中a",
                                          "z中",
                                          "民国",
                                          "国中",
                                          "\xF0\x9F\x98\x80中",
                                          "\xF0\x9F\x98\x80\xF0\x9F\x98\x81"};
  std::vector<Doc> docs;
  for (uint32_t id = 1; id <= 300; ++id) {
    Doc d{id * 3, id % 17 + 1, {}};
    for (size_t k = 0; k < texts.size(); ++k) {
      const size_t pick = (k * 7 + id) % texts.size();
      if ((id + pick) % 3 != 0) d.pairs.emplace_back(texts[pick], (id + k) % 5 + 1);
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

// More postings than a builder's block holds (32,768), in documents each
// of `per_document` pairs out of `texts` two-letter texts.
std::vector<Doc> documents_past_a_block(uint32_t documents, size_t per_document, size_t texts) {
  std::vector<Doc> docs;
  for (uint32_t id = 1; id <= documents; ++id) {
    Doc d{id, id % 7 + 1, {}};
    for (size_t k = 0; k < per_document; ++k) {
      const size_t pick = (k * 13 + id) % texts;
      d.pairs.emplace_back(
          std::string{static_cast<char>('a' + pick / 26), static_cast<char>('a' + pick % 26)},
          (id + k) % 4 + 1);
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

TEST(PairPostings, WhatIsWrittenReadsBack) {
  struct Case {
    const char* name;
    std::vector<Doc> docs;
  };
  const std::string wide = "\xF0\x9F\x98\x80\xF0\x9F\x98\x80";  // two four-byte characters
  const Case cases[] = {
      {"no documents", {}},
      {"a document without pairs", {{1, 3, {}}}},
      {"pairs shared by documents, given in any order",
       {{1, 5, {{"中华", 2}, {"ab", 1}}}, {4, 9, {{"ab", 3}, {"华人", 1}, {"中华", 1}}}}},
      {"a pair given twice for one document adds up", {{2, 4, {{"xy", 1}, {"xy", 2}}}}},
      {"a count of zero is no posting", {{3, 1, {{"xy", 0}, {"yz", 1}}}}},
      {"ids far apart and at the top of their range",
       {{1, 1, {{"ab", 1}}}, {4000000000u, 2, {{"ab", 7}}}, {UINT32_MAX, 3, {{wide, 1}}}}},
      {"texts that prefix one another", {{7, 6, {{"a", 1}, {"ab", 1}, {"abc", 2}}}}},
      {"texts past eight bytes, and texts sharing their first eight",
       {{1, 2, {{"abcdefghij", 1}, {"abcdefgh", 2}, {"abcdefghi", 1}, {"abcdefgha", 1}}},
        {2, 1, {{"abcdefghij", 3}, {"abc", 1}, {"abcdefgh", 1}}}}},
      {"texts holding a zero byte beside the texts they start with",
       {{1, 1, {{std::string("a\0", 2), 1}, {"a", 2}, {std::string("a\0b", 3), 1}, {"a\x01", 1}}},
        {3, 1, {{"a", 1}, {std::string("a\0", 2), 4}}}}},
      {"many documents sharing pairs, each given in its own order", many_documents()},
      {"postings of more than two blocks", documents_past_a_block(700, 200, 400)},
      {"postings of more than a block, all of one pair", documents_past_a_block(70000, 1, 1)},
      {"a pair given twice for one document, on both sides of a block's end",
       [] {
         // 32,768 postings fill a block: document 16,384 gives its second
         // "ab" to the next one.
         std::vector<Doc> docs;
         for (uint32_t id = 1; id <= 20000; ++id) docs.push_back({id, 2, {{"ab", 1}, {"ab", 2}}});
         return docs;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = parsed(file_of(c.docs));
    ASSERT_TRUE(file);
    EXPECT_EQ(contents_of(*file), expected_of(c.docs));
    ASSERT_EQ(file->docids().size(), c.docs.size());
    for (const Doc& d : c.docs) EXPECT_EQ(file->length_of(d.id), std::optional<uint32_t>(d.length));
    EXPECT_EQ(file->length_of(123456), std::nullopt);
    // Just outside the ids, and between them.
    if (!c.docs.empty()) {
      EXPECT_EQ(file->length_of(c.docs.front().id - 1), std::nullopt);
      if (c.docs.back().id < UINT32_MAX)
        EXPECT_EQ(file->length_of(c.docs.back().id + 1), std::nullopt);
      if (c.docs.size() > 1 && c.docs[1].id > c.docs[0].id + 1)
        EXPECT_EQ(file->length_of(c.docs[0].id + 1), std::nullopt);
    }
    for (const auto& [text, list] : expected_of(c.docs)) {
      const auto found = file->find(text);
      ASSERT_TRUE(found) << text;
      EXPECT_EQ(found->documents, list.size());
    }
    EXPECT_FALSE(file->find("not a pair"));
    EXPECT_FALSE(file->find(""));
  }
}

TEST(PairPostings, PairsCountedByKeyWriteTheFileTheirTextsWrite) {
  struct Case {
    const char* name;
    std::vector<Doc> docs;
  };
  const Case cases[] = {
      {"character pairs", {{1, 5, {{"中华", 2}, {"ab", 1}}}, {4, 9, {{"ab", 3}, {"华人", 1}}}}},
      {"pairs that do not pack beside those that do",
       {{2, 3, {{"abcdefghij", 1}, {"abcdefgh", 2}, {std::string("a\0", 2), 1}, {"a", 1}}},
        {3, 1, {{"abcdefghij", 2}}}}},
      {"many documents", many_documents()},
      {"postings of more than two blocks", documents_past_a_block(700, 200, 400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairFileBuilder counted;
    for (const Doc& d : c.docs) {
      CountedPairs pairs;
      for (const auto& [text, count] : d.pairs) {
        if (const auto key = pair_key(text)) {
          pairs.packed.emplace_back(*key, count);
        } else {
          pairs.other.emplace_back(text, count);
        }
      }
      counted.add_counted(d.id, d.length, pairs);
    }
    EXPECT_EQ(counted.finish(), file_of(c.docs));
    // What it collected is let go of with the bytes made.
    EXPECT_EQ(counted.documents(), 0u);
    EXPECT_EQ(counted.finish(), file_of({}));
  }
  EXPECT_FALSE(pair_key("abcdefghi"));
  EXPECT_FALSE(pair_key(std::string("a\0", 2)));
  EXPECT_LT(*pair_key("a"), *pair_key("ab"));
  EXPECT_LT(*pair_key("ab"), *pair_key("b"));
}

// A pair is its two characters and whatever lies between them: a run of
// spaces and punctuation, as in a graph drawn in text, makes pairs of any
// length, which the file names by their digest and finds by their text.
TEST(PairPostings, PairsSpanningLongRunsOfSpacesAndPunctuationAreWrittenAndFound) {
  DocumentPairs graph;
  for (const Token& t : cjk_bigram_tokens(testing::drawn_heap_graph(20, 70)))
    graph.emplace_back(t.text, 1);
  const std::string at_bound = "a" + std::string(kMaxPairTextBytes - 2, '.') + "b";
  const std::string past_bound = "a" + std::string(kMaxPairTextBytes - 1, '.') + "b";
  const std::string past_bound_other = "a" + std::string(kMaxPairTextBytes - 1, '.') + "c";
  const std::string very_long = "x" + std::string(100000, ' ') + "y";
  const std::vector<Doc> docs = {
      {1, 9, graph},
      {2, 4, {{at_bound, 1}, {past_bound, 2}, {past_bound_other, 1}, {"ab", 1}}},
      {5, 3, {{past_bound, 1}, {very_long, 3}}},
  };
  size_t longest = 0;
  for (const auto& [text, count] : graph) longest = std::max(longest, text.size());
  ASSERT_GT(longest, 1000u);

  const auto file = parsed(file_of(docs));
  ASSERT_TRUE(file);
  for (size_t k = 0; k < file->terms(); ++k)
    EXPECT_LE(file->entry(k).term.size(), kMaxPairTextBytes);
  const auto expect_found = [](const PairFile& f, const Contents& want) {
    for (const auto& [text, list] : want) {
      const auto found = f.find(text);
      ASSERT_TRUE(found) << text.size() << " bytes";
      std::map<uint32_t, uint32_t> got;
      for (PairPostingIterator it(found->postings); !it.at_end(); it.next())
        got[it.docid()] = it.count();
      EXPECT_EQ(got, list) << text.size() << " bytes";
    }
  };
  expect_found(*file, expected_of(docs));
  EXPECT_EQ(file->find(at_bound)->term, at_bound);
  EXPECT_EQ(file->find(past_bound)->term, pair_file_text(past_bound));
  EXPECT_NE(pair_file_text(past_bound), pair_file_text(past_bound_other));
  EXPECT_FALSE(file->find("a" + std::string(kMaxPairTextBytes, '.') + "b"));

  // Merged without a document, they stay as they were.
  const std::vector<uint32_t> deleted = {2};
  auto merged = merge_pair_files({{file.get(), &deleted}});
  ASSERT_TRUE(merged) << merged.error().display();
  const auto merged_file = parsed(std::move(*merged));
  ASSERT_TRUE(merged_file);
  expect_found(*merged_file, expected_of(docs, {2}));
  EXPECT_FALSE(merged_file->find(past_bound_other));
}

// A table of many pairs is searched through its marks, one pair in
// kMarkStride: every pair held is found, with the postings a walk of the
// table gives it, and no text between two held pairs, before the first or
// after the last is, where marks fall among short texts, long texts that
// share their first eight bytes (whose keys are the same across many
// marks) and texts holding zero bytes.
TEST(PairPostings, ATableOfManyPairsIsSearchedThroughItsMarks) {
  std::vector<std::string> texts;
  for (int i = 0; i < 700; ++i) {
    texts.push_back(fmt::format("p{:04}", i));
    texts.push_back(fmt::format("abcdefgh{:04}", i));
    texts.push_back(std::string("q\0", 2) + fmt::format("{:03}", i));
  }
  std::sort(texts.begin(), texts.end());
  // Every other text is written; the rest are looked for and not found.
  std::vector<Doc> docs;
  for (uint32_t id = 1; id <= 7; ++id) docs.push_back({id, id, {}});
  std::set<std::string> held;
  for (size_t k = 0; k < texts.size(); k += 2) {
    held.insert(texts[k]);
    docs[k % 7].pairs.emplace_back(texts[k], static_cast<uint32_t>(k % 4 + 1));
    docs[(k + 3) % 7].pairs.emplace_back(texts[k], 1);
  }
  const auto file = parsed(file_of(docs));
  ASSERT_TRUE(file);
  ASSERT_EQ(file->terms(), held.size());
  ASSERT_GT(file->terms(), 20 * PairFile::kMarkStride);
  // What a file keeps on the heap for its table is its marks, under a byte
  // a pair, not a record of each pair.
  {
    std::string bytes = file_of(docs);
    const size_t before = ::mallinfo2().uordblks;
    auto kept = PairFile::parse(std::move(bytes));
    ASSERT_TRUE(kept);
    EXPECT_LT(::mallinfo2().uordblks - before, file->terms() * 4);
  }

  std::vector<PairEntry> walked;
  for (PairFile::Walk walk(*file); !walk.at_end(); walk.next()) walked.push_back(walk.entry());
  ASSERT_EQ(walked.size(), file->terms());
  for (size_t k = 0; k < walked.size(); ++k) {
    const PairEntry e = file->entry(k);
    EXPECT_EQ(e.term, walked[k].term) << k;
    EXPECT_EQ(e.postings.data(), walked[k].postings.data()) << k;
  }
  EXPECT_EQ(contents_of(*file), expected_of(docs));

  std::vector<std::string> probes(texts);
  for (const std::string& t :
       {std::string("a"), std::string("p"), std::string("zz"), std::string("abcdefgh"),
        std::string("abcdefgh9999"), std::string("q"), std::string("q\0", 2), std::string("\xff")})
    probes.push_back(t);
  size_t k = 0;
  for (const std::string& t : probes) {
    SCOPED_TRACE(t);
    const std::optional<PairEntry> found = file->find(t);
    ASSERT_EQ(found.has_value(), held.contains(t));
    if (!found) continue;
    while (walked[k].term != t) ++k;
    EXPECT_EQ(found->postings.data(), walked[k].postings.data());
    EXPECT_EQ(found->documents, walked[k].documents);
  }
}

TEST(PairPostings, IdsThatDoNotAscendAreRefused) {
  PairFileBuilder builder;
  builder.add(5, 1, {{"ab", 1}});
  EXPECT_THROW(builder.add(5, 1, {{"ab", 1}}), std::logic_error);
  EXPECT_THROW(builder.add(4, 1, {}), std::logic_error);
  EXPECT_THROW(PairFileBuilder().add(0, 1, {}), std::logic_error);
}

TEST(PairPostings, SkippingFindsTheFirstPostingAtOrAfter) {
  const auto file =
      parsed(file_of({{2, 1, {{"ab", 1}}}, {5, 1, {{"ab", 2}}}, {9, 1, {{"ab", 3}}}}));
  ASSERT_TRUE(file);
  struct Case {
    uint32_t to;
    bool ends;
    uint32_t at;
  };
  for (const Case c : {Case{1, false, 2}, Case{2, false, 2}, Case{3, false, 5}, Case{9, false, 9},
                       Case{10, true, 0}}) {
    PairPostingIterator it(file->find("ab")->postings);
    it.skip_to(c.to);
    EXPECT_EQ(it.at_end(), c.ends) << c.to;
    if (!c.ends) EXPECT_EQ(it.docid(), c.at) << c.to;
  }
}

// A long list is skipped through its skip points: every run of skips (short
// and long, onto a skip point's posting and just past it, beyond the end)
// lands where a walk of every posting lands, with that posting's count.
TEST(PairPostings, SkippingALongListLandsWhereAWalkDoes) {
  std::vector<Doc> docs;
  std::map<uint32_t, uint32_t> postings;
  for (uint32_t id = 1; id <= 3000; ++id) {
    Doc d{id, 7, {{"zz", 1}}};
    // Ids far apart and close together, so that skip points fall on both;
    // past 2000 they lie further apart than a one-byte delta reaches, and
    // some counts take more than one byte.
    if ((id <= 2000 && (id % 3 == 0 || (id > 1000 && id < 1400))) || id % 997 == 0 ||
        id % 211 == 0) {
      const uint32_t count = id % 7 == 0 ? 150 + id : 1 + id % 5;
      d.pairs.push_back({"ab", count});
      postings[id] = count;
    }
    // In one id in forty: a long list, but not a dense one.
    if (id % 40 == 0) d.pairs.push_back({"cd", 1});
    docs.push_back(d);
  }
  const auto file = parsed(file_of(docs));
  ASSERT_TRUE(file);
  const std::optional<PairEntry> entry = file->find("ab");
  ASSERT_TRUE(entry && entry->skips);
  ASSERT_GT(entry->skips->size(), 10u);
  std::vector<std::vector<uint32_t>> runs = {
      {1}, {3000}, {3001}, {2999, 3000}, {1200, 1201, 1202}, {1, 1000, 1000, 1399, 1400, 2990}};
  // Onto each skip point's posting, and one past it, from the start.
  for (const PairSkip& point : *entry->skips) {
    runs.push_back({point.docid});
    runs.push_back({point.docid + 1});
    runs.push_back({point.docid > 200 ? point.docid - 200 : 1, point.docid, point.docid + 1});
  }
  for (uint32_t step : {1u, 2u, 7u, 64u, 65u, 190u, 1000u}) {
    std::vector<uint32_t> run;
    for (uint32_t to = 1; to <= 3005; to += step) run.push_back(to);
    runs.push_back(run);
  }
  for (const std::vector<uint32_t>& run : runs) {
    PairPostingIterator skipping(entry->postings, entry->skips);
    PairPostingIterator walking(entry->postings);
    for (const uint32_t to : run) {
      skipping.skip_to(to);
      while (!walking.at_end() && walking.docid() < to) walking.next();
      ASSERT_EQ(skipping.at_end(), walking.at_end()) << to;
      if (walking.at_end()) break;
      ASSERT_EQ(skipping.docid(), walking.docid()) << to;
      ASSERT_EQ(skipping.count(), postings.at(walking.docid())) << to;
    }
  }
  // Next after a skip goes on from the posting skipped to.
  PairPostingIterator it(entry->postings, entry->skips);
  it.skip_to(1300);
  it.next();
  EXPECT_EQ(it.docid(), 1301u);
  // A short list has no skip points.
  EXPECT_FALSE(parsed(file_of({{2, 1, {{"ab", 1}}}}))->find("ab")->skips);
  // A dense list's bits hold its ids and no others, those of every
  // document ("zz") too; a list of one id in forty has none.
  for (const auto& [pair, ids] : std::vector<std::pair<std::string, std::function<bool(uint32_t)>>>{
           {"ab", [&](uint32_t id) { return postings.contains(id); }},
           {"zz", [](uint32_t id) { return id >= 1 && id <= 3000; }}}) {
    const std::optional<PairEntry> dense = file->find(pair);
    ASSERT_TRUE(dense && dense->holders) << pair;
    for (uint32_t id = 0; id <= 3100; ++id) ASSERT_EQ(dense->holders->holds(id), ids(id)) << id;
  }
  const std::optional<PairEntry> sparse = file->find("cd");
  ASSERT_TRUE(sparse && sparse->skips);
  EXPECT_FALSE(sparse->holders);
}

TEST(PairPostings, MergedFilesHoldTheirDocumentsButTheDeletedOnes) {
  const std::vector<Doc> first = {{1, 4, {{"ab", 1}, {"bc", 2}}}, {2, 3, {{"ab", 2}}}};
  const std::vector<Doc> second = {{3, 5, {{"bc", 1}, {"cd", 1}}}, {4, 2, {{"ab", 1}}}};
  const std::vector<Doc> third = {{7, 1, {{"zz", 4}}}};
  // Pairs past eight bytes or holding a zero byte, beside those they start
  // with.
  const std::vector<Doc> long_first = {
      {10, 2, {{"abcdefghij", 1}, {"abcdefgh", 1}, {std::string("ab\0", 3), 2}}}};
  const std::vector<Doc> long_second = {{12, 1, {{"abcdefghi", 1}, {"abcdefghij", 2}, {"ab", 1}}},
                                        {13, 1, {{std::string("ab\0", 3), 1}}}};
  struct Case {
    const char* name;
    std::vector<std::vector<Doc>> sources;
    std::vector<std::vector<uint32_t>> deleted;
  };
  const Case cases[] = {
      {"nothing deleted", {first, second, third}, {{}, {}, {}}},
      {"a pair whose only document went is dropped", {first, second}, {{}, {3}}},
      {"every document of a source deleted", {first, second, third}, {{1, 2}, {}, {}}},
      {"every document deleted", {first, second}, {{1, 2}, {3, 4}}},
      {"a source of no documents", {{}, second}, {{}, {4}}},
      {"one source", {second}, {{3}}},
      {"pairs past eight bytes or with zero bytes", {first, long_first, long_second}, {{}, {}, {}}},
      {"such pairs with deletions", {long_first, long_second}, {{}, {13}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<const PairFile>> files;
    std::vector<PairMergeSource> sources;
    std::vector<Doc> all;
    std::set<uint32_t> deleted;
    for (size_t k = 0; k < c.sources.size(); ++k) {
      files.push_back(parsed(file_of(c.sources[k])));
      ASSERT_TRUE(files.back());
      sources.push_back({files.back().get(), &c.deleted[k]});
      all.insert(all.end(), c.sources[k].begin(), c.sources[k].end());
      deleted.insert(c.deleted[k].begin(), c.deleted[k].end());
    }
    auto merged = merge_pair_files(sources);
    ASSERT_TRUE(merged);
    const auto file = parsed(*merged);
    ASSERT_TRUE(file);
    EXPECT_EQ(contents_of(*file), expected_of(all, deleted));
    std::vector<uint32_t> kept;
    for (const Doc& d : all) {
      if (deleted.contains(d.id)) {
        EXPECT_EQ(file->length_of(d.id), std::nullopt);
        continue;
      }
      kept.push_back(d.id);
      EXPECT_EQ(file->length_of(d.id), std::optional<uint32_t>(d.length));
    }
    EXPECT_EQ(file->docids(), kept);
  }
}

// A file keeps the stored fields its documents give, each read back by
// its id; a file none of whose documents give any is written as before
// files kept them, and a merge keeps what its sources kept, the deleted
// documents' left out.
TEST(PairPostings, StoredFieldsAreKeptByDocumentAndMergedWithTheirDocuments) {
  struct Stored {
    uint32_t id;
    std::string fields;
  };
  const auto file_with = [](const std::vector<Stored>& docs) {
    PairFileBuilder builder;
    for (const Stored& d : docs) builder.add(d.id, 1, {{"ab", 1}}, d.fields);
    return builder.finish();
  };
  const std::string blob(3000, '\x7f');
  struct Case {
    const char* name;
    std::vector<std::vector<Stored>> sources;
    std::vector<std::vector<uint32_t>> deleted;
    // What the merged file reads for each id (empty: not kept).
    std::map<uint32_t, std::string> expected;
    bool keeps;
  };
  const Case cases[] = {
      {"every document gives its fields",
       {{{1, "one"}, {2, blob}, {5, std::string("z\0z", 3)}}},
       {{}},
       {{1, "one"}, {2, blob}, {5, std::string("z\0z", 3)}},
       true},
      {"no document gives any", {{{1, ""}, {2, ""}}}, {{}}, {{1, ""}, {2, ""}}, false},
      {"some documents give none",
       {{{1, ""}, {2, "two"}, {3, ""}}},
       {{}},
       {{1, ""}, {2, "two"}, {3, ""}},
       true},
      {"sources with and without fields, some deleted",
       {{{1, ""}, {2, ""}}, {{3, "three"}, {4, "four"}}, {{6, "six"}}},
       {{2}, {4}, {}},
       {{1, ""}, {3, "three"}, {6, "six"}},
       true},
      {"sources without fields", {{{1, ""}}, {{2, ""}}}, {{}, {2}}, {{1, ""}}, false},
      {"every document with fields deleted", {{{1, ""}}, {{2, "two"}}}, {{}, {2}}, {{1, ""}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<const PairFile>> files;
    std::vector<PairMergeSource> sources;
    for (size_t k = 0; k < c.sources.size(); ++k) {
      const std::string bytes = file_with(c.sources[k]);
      const bool gives = std::any_of(c.sources[k].begin(), c.sources[k].end(),
                                     [](const Stored& d) { return !d.fields.empty(); });
      EXPECT_EQ(bytes.substr(0, 8), gives ? "BQPAIRS2" : "BQPAIRS1");
      files.push_back(parsed(bytes));
      ASSERT_TRUE(files.back());
      EXPECT_EQ(files.back()->keeps_stored_fields(), gives);
      for (const Stored& d : c.sources[k]) EXPECT_EQ(files.back()->stored_fields(d.id), d.fields);
      sources.push_back({files.back().get(), &c.deleted[k]});
    }
    auto merged = merge_pair_files(sources);
    ASSERT_TRUE(merged);
    const auto file = parsed(*merged);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->keeps_stored_fields(), c.keeps);
    std::vector<uint32_t> ids;
    for (const auto& [id, fields] : c.expected) {
      ids.push_back(id);
      EXPECT_EQ(file->stored_fields(id), fields) << id;
    }
    EXPECT_EQ(file->docids(), ids);
    // Ids the file does not hold, deleted ones among them.
    for (const auto& deleted : c.deleted)
      for (const uint32_t id : deleted) EXPECT_EQ(file->stored_fields(id), "") << id;
    EXPECT_EQ(file->stored_fields(0), "");
    EXPECT_EQ(file->stored_fields(1000), "");
  }
}

TEST(PairPostings, FilesWhoseIdsOverlapAreNotMerged) {
  const auto a = parsed(file_of({{1, 1, {{"ab", 1}}}, {5, 1, {}}}));
  const auto b = parsed(file_of({{5, 1, {{"ab", 1}}}}));
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(merge_pair_files({{a.get(), nullptr}, {b.get(), nullptr}}));
  EXPECT_FALSE(merge_pair_files({{b.get(), nullptr}, {a.get(), nullptr}}));
}

// Runs of documents as an index writes them: every kind of pair (packed,
// past eight bytes, with a zero byte, past kMaxPairTextBytes), some runs
// with stored fields and some without, each run's ids above the last's.
std::vector<std::string> runs_to_merge() {
  std::vector<Doc> docs = many_documents();
  const std::string spaced = "a" + std::string(300, '.') + "b";
  std::vector<std::string> runs;
  for (size_t run = 0; run < 4; ++run) {
    PairFileBuilder builder;
    for (size_t k = run * docs.size() / 4; k < (run + 1) * docs.size() / 4; ++k) {
      Doc d = docs[k];
      if (d.id % 4 == 0) d.pairs.emplace_back("abcdefghij", d.id % 3 + 1);
      if (d.id % 5 == 0) d.pairs.emplace_back(std::string("a\0b", 3), 1);
      if (d.id % 7 == 0) d.pairs.emplace_back(spaced, 2);
      const std::string stored = run % 2 == 0 ? fmt::format("fields of {}", d.id) : "";
      builder.add(d.id, d.length, d.pairs, stored);
    }
    runs.push_back(builder.finish());
  }
  return runs;
}

// A merge written to its file as it goes, a block at a time (blocks of a
// few bytes here, of a posting list or less), writes the bytes a merge in
// memory makes, and both the bytes the merge wrote before it streamed (the
// digests were taken of those); the file written reads back as they do.
TEST(PairPostings, AMergeWrittenAsItGoesWritesTheBytesOfAMergeInMemory) {
  const std::vector<std::string> runs = runs_to_merge();
  std::vector<std::shared_ptr<const PairFile>> files;
  for (const std::string& bytes : runs) files.push_back(parsed(bytes));
  const std::vector<uint32_t> none;
  const std::vector<uint32_t> some = {3, 6, 9, 12, 21, 42, 84, 210, 213};
  const std::vector<uint32_t> all_of_second(files[1]->docids());
  struct Case {
    const char* name;
    std::vector<const std::vector<uint32_t>*> deleted;
    const char* digest;
  };
  const Case cases[] = {
      {"nothing deleted",
       {nullptr, &none, nullptr, &none},
       "2b868a210efda13dbded967e5b450501f3f7c2af310e6f50122cb6148c8f694c"},
      {"some deleted",
       {&some, &none, &some, nullptr},
       "b35adde2ad5b8fbfb47da370a57cbacb5f2b19e0800d08542c51507b93ad7578"},
      {"a whole run deleted",
       {nullptr, &all_of_second, &some, nullptr},
       "5b7435b0b226ae8e6b119f700d4a0e383a9c9afe82b48af67f6df42afe4de531"},
  };
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bq-pair-merge-" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PairMergeSource> sources;
    for (size_t k = 0; k < files.size(); ++k) sources.push_back({files[k].get(), c.deleted[k]});
    auto merged = merge_pair_files(sources);
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(sha256_hex(*merged), c.digest);
    for (const size_t block : {size_t{1}, size_t{64}, size_t{1} << 20}) {
      SCOPED_TRACE(block);
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      auto written = merge_and_read_pair_files(dir, sources, block);
      ASSERT_TRUE(written) << written.error().message;
      std::ifstream in(dir / kPairPostingsFileName, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      EXPECT_EQ(sha256_hex(bytes), c.digest);
      EXPECT_EQ(contents_of(**written), contents_of(*parsed(*merged)));
      EXPECT_EQ((*written)->docids(), parsed(*merged)->docids());
    }
  }
  std::filesystem::remove_all(dir);
}

// Bytes of a file made by hand, with a CRC that matches.
void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

std::string with_crc(std::string body) {
  const auto crc = static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int k = 0; k < 4; ++k) body.push_back(static_cast<char>(crc >> (8 * k)));
  return body;
}

// A file of the fields given, varints in order after the magic.
std::string crafted(const std::vector<uint64_t>& numbers, const std::string& tail = "") {
  std::string body = "BQPAIRS1";
  for (const uint64_t n : numbers) put_varint(body, n);
  return with_crc(body + tail);
}

TEST(PairPostings, DamagedFilesAreRefusedWithoutFollowingThem) {
  const std::string good = file_of({{1, 4, {{"ab", 1}, {"bc", 2}}}, {3, 3, {{"ab", 2}}}});
  ASSERT_TRUE(PairFile::parse(good));
  std::string flipped = good;
  flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
  std::string bad_magic = good;
  bad_magic[0] = 'X';
  // A pair entry: size, text, documents, largest count, last id, postings
  // size.
  const auto entry = [](const std::string& text, uint64_t docs, uint64_t max, uint64_t last,
                        uint64_t bytes) {
    std::string out;
    put_varint(out, text.size());
    out += text;
    put_varint(out, docs);
    put_varint(out, max);
    put_varint(out, last);
    put_varint(out, bytes);
    return out;
  };
  const auto postings = [](const std::vector<std::pair<uint64_t, uint64_t>>& list) {
    std::string out;
    for (const auto& [delta, count] : list) {
      put_varint(out, delta);
      put_varint(out, count);
    }
    return out;
  };
  // One document (id 1, length 1), then the pair count.
  const auto one_doc = [](uint64_t pairs) {
    std::string out;
    put_varint(out, 1);
    put_varint(out, 1);
    put_varint(out, 1);
    put_varint(out, pairs);
    return out;
  };
  // Two documents (ids 1 and 2), then the pair count.
  std::string two_docs;
  for (const uint64_t n : {2, 1, 1, 1, 1, 1}) put_varint(two_docs, n);
  const auto file = [](const std::string& body) { return with_crc("BQPAIRS1" + body); };
  // A file keeping stored fields: after the pairs, each document's size.
  const auto stored_file = [](const std::string& body) { return with_crc("BQPAIRS2" + body); };
  const auto sizes = [](std::initializer_list<uint64_t> list) {
    std::string out;
    for (const uint64_t n : list) put_varint(out, n);
    return out;
  };
  const std::string one_pair = one_doc(1) + entry("ab", 1, 1, 1, 2);
  const std::string good_stored = stored_file(one_pair + sizes({3}) + postings({{1, 1}}) + "abc");
  ASSERT_TRUE(PairFile::parse(good_stored));
  EXPECT_EQ((*PairFile::parse(good_stored))->stored_fields(1), "abc");
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"shorter than its CRC", "BQPAI"},
      {"wrong CRC", flipped},
      {"not our magic", bad_magic},
      {"no document count", with_crc("BQPAIRS1")},
      {"a huge document count", crafted({uint64_t{1} << 40})},
      {"a document count past 64 bits", with_crc("BQPAIRS1" + std::string(10, '\xff') + "\x01")},
      {"a document id of 0", crafted({1, 0, 1, 0})},
      {"document ids past 32 bits", crafted({2, 0xffffffffu, 1, 1, 1, 0})},
      {"a huge pair count", file(one_doc(uint64_t{1} << 40))},
      {"a pair of no text", file(one_doc(1) + entry("", 1, 1, 1, 2) + postings({{1, 1}}))},
      {"a pair text past the file", file(one_doc(1) + "\x7f" + "ab")},
      {"pairs out of order", file(one_doc(2) + entry("bc", 1, 1, 1, 2) + entry("ab", 1, 1, 1, 2) +
                                  postings({{1, 1}, {1, 1}}))},
      {"a pair given twice", file(one_doc(2) + entry("ab", 1, 1, 1, 2) + entry("ab", 1, 1, 1, 2) +
                                  postings({{1, 1}, {1, 1}}))},
      {"more documents for a pair than the file has",
       file(one_doc(1) + entry("ab", 2, 1, 2, 4) + postings({{1, 1}, {1, 1}}))},
      {"postings past the file",
       file(one_doc(1) + entry("ab", 1, 1, 1, 1000) + postings({{1, 1}}))},
      {"bytes after the postings",
       file(one_doc(1) + entry("ab", 1, 1, 1, 2) + postings({{1, 1}}) + "x")},
      {"a posting of no document", file(one_doc(1) + entry("ab", 1, 1, 2, 2) + postings({{2, 1}}))},
      {"a posting of count 0", file(one_doc(1) + entry("ab", 1, 1, 1, 2) + postings({{1, 0}}))},
      {"a count above the pair's largest",
       file(one_doc(1) + entry("ab", 1, 1, 1, 2) + postings({{1, 5}}))},
      {"a largest count no posting has",
       file(one_doc(1) + entry("ab", 1, 3, 1, 2) + postings({{1, 1}}))},
      {"a delta of 0 repeating an id",
       file(two_docs + entry("ab", 2, 1, 1, 4) + postings({{1, 1}, {0, 1}}))},
      {"a posting past the last document",
       file(two_docs + entry("ab", 2, 1, 6, 4) + postings({{1, 1}, {5, 1}}))},
      {"a last id that is not the last posting's",
       file(one_doc(1) + entry("ab", 1, 1, 3, 2) + postings({{1, 1}}))},
      {"stored fields without their sizes", stored_file(one_pair + postings({{1, 1}}) + "abc")},
      {"stored fields past the file",
       stored_file(one_pair + sizes({1000}) + postings({{1, 1}}) + "abc")},
      {"a stored fields size past 32 bits",
       stored_file(one_pair + sizes({uint64_t{1} << 33}) + postings({{1, 1}}) + "abc")},
      {"stored fields shorter than their size",
       stored_file(one_pair + sizes({5}) + postings({{1, 1}}) + "abc")},
      {"bytes after the stored fields",
       stored_file(one_pair + sizes({3}) + postings({{1, 1}}) + "abcd")},
      {"a huge document count in a file keeping stored fields",
       stored_file(sizes({uint64_t{1} << 40}))},
  };
  for (const Case& c : cases) {
    auto parsed = PairFile::parse(c.bytes);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().code, kPairPostingsDamagedCode) << c.name;
  }
  // Cut anywhere, a file is refused.
  for (const std::string& whole : {good, good_stored}) {
    for (size_t n = 0; n < whole.size(); ++n)
      EXPECT_FALSE(PairFile::parse(whole.substr(0, n))) << "cut at " << n;
  }
}

// A file read from disk answers as its bytes parsed do, and keeps answering
// once its directory is gone (a merged run's is removed while readers may
// still hold it); an empty or damaged file on disk is refused as damaged.
TEST(PairPostings, AFileLoadedFromDiskAnswersAsItsBytes) {
  const std::string good = file_of({{1, 4, {{"ab", 1}, {"bc", 2}}}, {3, 3, {{"ab", 2}}}});
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bq-pair-load-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(write_pair_file(dir, good));
  auto loaded = PairFile::load(dir / kPairPostingsFileName);
  ASSERT_TRUE(loaded) << loaded.error().message;
  std::filesystem::remove_all(dir);
  auto parsed = PairFile::parse(good);
  ASSERT_TRUE(parsed);
  ASSERT_EQ((*loaded)->terms(), (*parsed)->terms());
  EXPECT_EQ((*loaded)->docids(), (*parsed)->docids());
  for (size_t k = 0; k < (*parsed)->terms(); ++k) {
    const PairEntry a = (*loaded)->entry(k), b = (*parsed)->entry(k);
    EXPECT_EQ(a.term, b.term);
    EXPECT_EQ(a.postings, b.postings);
  }
  ASSERT_TRUE((*loaded)->find("bc"));
  EXPECT_EQ((*loaded)->length_of(3), 3u);

  std::string flipped = good;
  flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
  for (const std::string& bytes : {std::string(), flipped, good.substr(0, good.size() - 1)}) {
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(write_pair_file(dir, bytes));
    auto bad = PairFile::load(dir / kPairPostingsFileName);
    ASSERT_FALSE(bad) << bytes.size() << " bytes";
    EXPECT_EQ(bad.error().code, kPairPostingsDamagedCode);
    std::filesystem::remove_all(dir);
  }
  EXPECT_FALSE(PairFile::load(dir / kPairPostingsFileName));
}

// The kilobytes of `path`'s mapping that this process holds, from its smaps;
// none when the file is not mapped.
std::optional<size_t> resident_kb_of_mapping(const std::filesystem::path& path) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  std::optional<size_t> kb;
  while (std::getline(smaps, line)) {
    // A mapping's line starts with its address range; its fields' lines
    // with their names ("Rss:").
    const std::string first = line.substr(0, line.find(' '));
    if (first.find('-') != std::string::npos && first.find(':') == std::string::npos) {
      inside = line.ends_with(path.string());
    } else if (inside && line.starts_with("Rss:")) {
      kb = kb.value_or(0) + std::stoul(line.substr(4));
    }
  }
  return kb;
}

// A file loaded from disk is checked whole, and one the index has just
// written is read back as its own bytes; either way the process reads it
// through a mapping of the file, not a copy on its heap, and keeps only
// the pages that its lookups read afterwards; what they read is the file.
TEST(PairPostings, AFileReadFromDiskKeepsOnlyThePagesItsLookupsRead) {
  constexpr uint32_t kDocuments = 20000;
  std::vector<Doc> docs;
  for (uint32_t id = 1; id <= kDocuments; ++id) {
    Doc d{id, 60, {}};
    for (char a = 'a'; a < 'a' + 15; ++a)
      for (char b = 'a'; b < 'a' + 4; ++b) d.pairs.emplace_back(std::string{a, b}, id % 3 + 1);
    docs.push_back(std::move(d));
  }
  const std::string bytes = file_of(docs);
  ASSERT_GT(bytes.size(), size_t{2} << 20);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bq-pair-pages-" + std::to_string(::getpid()));
  const std::filesystem::path path = dir / kPairPostingsFileName;
  const std::vector<
      std::pair<std::string, std::function<Result<std::shared_ptr<const PairFile>>()>>>
      ways = {
          {"loaded",
           [&]() -> Result<std::shared_ptr<const PairFile>> {
             BQ_CHECK(write_pair_file(dir, bytes));
             return PairFile::load(path);
           }},
          {"written", [&] { return write_and_read_pair_file(dir, bytes); }},
      };
  for (const auto& [name, read] : ways) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto file = read();
    ASSERT_TRUE(file) << file.error().message;
    const std::optional<size_t> resident = resident_kb_of_mapping(path);
    ASSERT_TRUE(resident.has_value());
    EXPECT_LT(*resident, bytes.size() / 1024 / 4);

    const auto found = (*file)->find("cb");
    ASSERT_TRUE(found);
    uint32_t seen = 0;
    for (PairPostingIterator it(found->postings); !it.at_end(); it.next(), ++seen)
      ASSERT_EQ(it.count(), it.docid() % 3 + 1);
    EXPECT_EQ(seen, kDocuments);
    EXPECT_EQ((*file)->length_of(kDocuments), 60u);
  }
  std::filesystem::remove_all(dir);
}

// A file written and read back: bytes that are no pair file fail with the
// damage code, which the index takes for a text it cannot hold; a disk that
// gives back other bytes than it took fails the write without it, so that
// the write is tried again as any failed write is and no book is marked
// for good as one the index cannot hold.
TEST(PairPostings, AFileThatReadsBackAsOtherBytesFailsAsTheDisksFault) {
  const std::string good = file_of({{1, 10, {{"ab", 2}}}, {2, 12, {{"ab", 1}, {"cd", 3}}}});
  struct Case {
    const char* name;
    // Where the file's name leads, none for a file of its own.
    const char* device;
    std::string bytes;
    bool written;
    bool damaged;
  };
  const std::vector<Case> cases = {
      {"a file of its own", nullptr, good, true, false},
      {"bytes that are no pair file", nullptr, "not pair postings at all", false, true},
      {"a disk that keeps nothing", "/dev/null", good, false, false},
      {"a disk that gives back other bytes", "/dev/zero", good, false, false},
  };
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bq-pair-readback-" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (c.device) std::filesystem::create_symlink(c.device, dir / kPairPostingsFileName);
    auto file = write_and_read_pair_file(dir, c.bytes);
    ASSERT_EQ(file.has_value(), c.written) << (file ? "" : file.error().display());
    if (c.written) {
      const auto found = (*file)->find("cd");
      ASSERT_TRUE(found);
      EXPECT_EQ((*file)->length_of(2), 12u);
      continue;
    }
    EXPECT_EQ(file.error().code == kPairPostingsDamagedCode, c.damaged) << file.error().display();
  }
  std::filesystem::remove_all(dir);
}

// A builder's file written as it is put together holds the bytes the
// builder gives whole, whatever the block it is written by, and reads back
// as them; one that reads back as other bytes fails as the disk's fault.
TEST(PairPostings, ABuildersFileWrittenAsItGoesHoldsTheBytesItGivesWhole) {
  const auto fill = [](PairFileBuilder& builder, const std::string& shape) {
    if (shape == "no documents") return;
    std::vector<Doc> docs = many_documents();
    if (shape == "more postings than a block holds") {
      docs.clear();
      for (uint32_t id = 1; id <= 2000; ++id) {
        Doc d{id, 5, {}};
        for (uint32_t k = 0; k < 30; ++k)
          d.pairs.emplace_back(
              std::string{static_cast<char>('a' + k % 26), static_cast<char>('a' + (id + k) % 26)},
              1);
        docs.push_back(std::move(d));
      }
    }
    for (Doc& d : docs) {
      if (d.id % 4 == 0) d.pairs.emplace_back("abcdefghij", d.id % 3 + 1);
      const std::string stored = shape == "stored fields" ? fmt::format("fields of {}", d.id)
                                 : shape == "stored fields of more than a block"
                                     ? fmt::format("{:>40000}", d.id)
                                     : "";
      builder.add(d.id, d.length, d.pairs, stored);
    }
  };
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bq-pair-built-" + std::to_string(::getpid()));
  for (const std::string shape :
       {"no documents", "packed and long pairs", "stored fields",
        "stored fields of more than a block", "more postings than a block holds"}) {
    SCOPED_TRACE(shape);
    PairFileBuilder whole;
    fill(whole, shape);
    const std::string bytes = whole.finish();
    for (const auto& [block, aside] : std::vector<std::pair<size_t, bool>>{
             {1, false}, {64, false}, {1 << 20, false}, {64, true}, {1 << 20, true}}) {
      SCOPED_TRACE(fmt::format("block {}, stored fields set aside {}", block, aside));
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      PairFileBuilder streamed;
      if (aside) ASSERT_TRUE(streamed.set_stored_fields_aside(dir));
      fill(streamed, shape);
      auto written = streamed.finish_to(dir / kPairPostingsFileName, block);
      ASSERT_TRUE(written) << written.error().display();
      EXPECT_EQ(streamed.documents(), 0u);
      std::ifstream in(dir / kPairPostingsFileName, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
      EXPECT_EQ(written->bytes, bytes.size());
      // What was set aside while the file was written is gone with it.
      std::vector<std::string> left;
      for (const auto& entry : std::filesystem::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{std::string(kPairPostingsFileName)});
    }
    PairFileBuilder read_back;
    ASSERT_TRUE(read_back.set_stored_fields_aside(dir));
    EXPECT_THROW(read_back.finish(), std::logic_error);
    fill(read_back, shape);
    auto file = write_and_read_pair_file(dir, read_back);
    ASSERT_TRUE(file) << file.error().display();
    EXPECT_EQ(contents_of(**file), contents_of(*parsed(bytes)));
  }
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    SCOPED_TRACE(device);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(device, dir / kPairPostingsFileName);
    PairFileBuilder builder;
    fill(builder, "packed and long pairs");
    auto file = write_and_read_pair_file(dir, builder);
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().code, kPairPostingsDamagedCode) << file.error().display();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bq::search
