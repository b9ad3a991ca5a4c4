/*
 * Checks the search engine at two levels. The fixture's tests write a few book passages and a note
 * into an index in a temporary directory, then search it and read back order, snippets, marks and
 * the match class stored in each hit's locator. The HitScore and AdjacentDuplicates tests need no
 * index: they build candidates by hand, classify them with the real matcher, and check score sums
 * and the dropping of repeated neighbours. Index tests share handle_, which SetUp makes anew and
 * fills before each test, so a test may add documents, or take the index away, without touching
 * the others.
 */
#include "core/search/query_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/search/index_operations.h"
#include "core/search/search_test_support.h"

namespace bq::search {
namespace {

using test_support::book_chunk;
using test_support::note_text;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Dereferences the locator unchecked, so the hit must come from a request with with_locations left
// true. An empty string means the locator carries no evidence, as for note hits.
std::string evidence_class(const TextSearchHit& hit) {
  const auto loc = nlohmann::json::parse(*hit.locator_json);
  if (!loc.contains("search_evidence")) return "";
  return loc["search_evidence"]["match_class"];
}

// Long enough that a quotation with two words changed still shares nearly all its text in order.
constexpr const char* kRaven =
    "Once upon a midnight dreary, while I pondered, weak and weary, over many a quaint and "
    "curious volume of forgotten lore, while I nodded, nearly napping, suddenly there came a "
    "tapping, as of someone gently rapping, rapping at my chamber door.";

class QueryEngineTest : public test_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    handle_ = create_search_index_handle(index_dir_);
    // Sections 0, 1 and 3 all hold quick, brown and fox, but only section 0 holds them as a
    // phrase. Section 2 holds none of them, and so serves as the passage that must stay out.
    ASSERT_TRUE(index_book_search_documents(
        *handle_, "en",
        {book_chunk("en", 0, 0, "The quick brown fox jumps over the lazy dog near the river bank."),
         book_chunk("en", 1, 0, "A brown dog sleeps; the fox is quick and the river is cold."),
         book_chunk("en", 2, 0, "Nothing here is about animals, only about salt & pepper."),
         book_chunk("en", 3, 0, "quick notes: brown paper, a fox-like grin, lazy afternoons."),
         book_chunk("en", 4, 0, kRaven)}));
    // Both chunks lie in section 0, so the tests tell them apart by chunk_index.
    ASSERT_TRUE(index_book_search_documents(
        *handle_, "zh",
        {book_chunk("zh", 0, 0, "我们在北京大学学习关系数据库系统的设计。"),
         book_chunk("zh", 0, 1, "今天天气很好，我们去公园散步。")}));
    ASSERT_TRUE(index_note_search_documents(
        *handle_, "n1", {note_text("n1", "en", "My thoughts on the quick brown fox story.")}));
  }

  std::vector<TextSearchHit> search(std::string query, uint32_t limit = 10,
                                    std::optional<std::vector<SourceKind>> kinds = std::nullopt,
                                    std::optional<std::string> book = std::nullopt) {
    TextSearchRequest r;
    r.query = std::move(query);
    r.limit = limit;
    r.source_kinds = std::move(kinds);
    r.book_uuid = std::move(book);
    auto hits = search_text_chunks(*handle_, r);
    // An EXPECT, since ASSERT macros need a function returning void. A failed search is recorded
    // here and then handed on as an empty list; error() is read only in that failing case.
    EXPECT_TRUE(hits) << hits.error().display();
    return hits ? *hits : std::vector<TextSearchHit>{};
  }

  std::shared_ptr<SearchIndexHandle> handle_;
};

TEST_F(QueryEngineTest, ExactEnglishMatchRanksFirstWithMarkedSnippetAndEvidence) {
  const auto hits = search("quick brown fox");
  // Stops the test before hits[0] is read from a list that is too short.
  ASSERT_GE(hits.size(), 3u);
  EXPECT_EQ(hits[0].book_uuid, "en");
  EXPECT_EQ(hits[0].section_index, 0u);
  EXPECT_EQ(hits[0].source_kind, SourceKind::kBookText);
  EXPECT_THAT(hits[0].snippet, HasSubstr("The <mark>quick brown fox</mark> jumps"));
  EXPECT_EQ(evidence_class(hits[0]), "exact_contiguous");
  EXPECT_TRUE(hits[0].expanded_context.has_value());
  // Equal neighbours pass: scores may tie but must not rise down the list.
  for (size_t i = 1; i < hits.size(); ++i) EXPECT_LE(hits[i].score, hits[i - 1].score);
  // The note holds the phrase too and is found, without evidence.
  bool note_found = false;
  // The note's rank is left open, so the loop looks for it anywhere. The flag is needed because a
  // loop that meets no note would otherwise check nothing and pass.
  for (const auto& h : hits) {
    if (h.source_kind != SourceKind::kNoteContent) continue;
    note_found = true;
    EXPECT_EQ(h.note_uuid, "n1");
    EXPECT_EQ(evidence_class(h), "");
    EXPECT_THAT(h.snippet, HasSubstr("<mark>quick brown fox</mark>"));
  }
  EXPECT_TRUE(note_found);
}

TEST_F(QueryEngineTest, ExactOrderedAndScatteredMatchesAreClassified) {
  // Asks for book text alone because the map below is keyed by section: a note hit also carries a
  // section index and could overwrite a book passage's class.
  const auto hits = search("quick brown fox", 10, std::vector<SourceKind>{SourceKind::kBookText});
  std::map<uint32_t, std::string> by_section;
  for (const auto& h : hits) by_section[h.section_index] = evidence_class(h);
  EXPECT_EQ(by_section[0], "exact_contiguous");
  // Section 1 has the words as brown, fox, quick, so neither the phrase nor its order is there. A
  // section missing from the hits would read as an empty string here and fail.
  EXPECT_EQ(by_section[1], "scattered_approximate");
  EXPECT_EQ(by_section.count(2), 0u);

  // A long passage quoted with a few words changed keeps its order.
  const auto ordered = search(
      "Once upon a midnight cheery, while I pondered, weak and weary, over many a quaint and "
      "curious volume of forgotten lore, while I nodded, nearly napping, suddenly there came a "
      "knocking, as of someone gently rapping, rapping at my chamber door.",
      10, std::vector<SourceKind>{SourceKind::kBookText});
  // The query says cheery for dreary and knocking for tapping. Those two words break the
  // contiguous match, while the rest still follows in the passage's order.
  ASSERT_FALSE(ordered.empty());
  EXPECT_EQ(ordered[0].section_index, 4u);
  EXPECT_EQ(evidence_class(ordered[0]), "ordered_approximate");
}

TEST_F(QueryEngineTest, QueryInAnotherCaseStillMatchesThroughCharacterPairs) {
  const auto hits = search("QUICK BROWN FOX", 10, std::vector<SourceKind>{SourceKind::kBookText});
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].section_index, 0u);
  EXPECT_EQ(evidence_class(hits[0]), "exact_contiguous");
  // The marked term is spelled as the query was typed, although the passage has it in lower case;
  // the exact class above shows that case does not count in the match.
  EXPECT_EQ(hits[0].marked_terms, std::vector<std::string>{"QUICK BROWN FOX"});
}

TEST_F(QueryEngineTest, ChineseQueryFindsTheChunkWithoutSpaces) {
  // The three characters stand inside a longer unbroken run of text, so the match cannot rely on
  // spaces around the word.
  const auto hits = search("数据库");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].book_uuid, "zh");
  EXPECT_EQ(hits[0].chunk_index, 0u);
  EXPECT_THAT(hits[0].snippet, HasSubstr("<mark>数据库</mark>"));
  EXPECT_EQ(evidence_class(hits[0]), "exact_contiguous");

  const auto weather = search("天气很好");
  ASSERT_FALSE(weather.empty());
  EXPECT_EQ(weather[0].chunk_index, 1u);
}

TEST_F(QueryEngineTest, BookAndKindFiltersRestrictTheCandidates) {
  // No zh passage holds the phrase, while book en and the note do, so a book filter that was
  // ignored would show up as a hit from en.
  for (const auto& h : search("quick brown fox", 10, std::nullopt, std::string("zh")))
    EXPECT_EQ(h.book_uuid, "zh");
  const auto notes =
      search("quick brown fox", 10, std::vector<SourceKind>{SourceKind::kNoteContent});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].note_uuid, "n1");
  EXPECT_THAT(search("quick", 10, std::vector<SourceKind>{SourceKind::kNoteExcerpt}), IsEmpty());
}

TEST_F(QueryEngineTest, HitsWithoutLocationsOrContextKeepTheirOrderSnippetsAndTerms) {
  // Each reduced request against the whole one: what it leaves out is
  // absent, all else the same.
  struct Reduced {
    bool with_locations;
    bool with_expanded_context;
  };
  // The fourth combination, both flags true, is the full request that each of these is compared
  // with.
  for (const Reduced reduced :
       {Reduced{false, true}, Reduced{true, false}, Reduced{false, false}}) {
    // The queries reach different passages: a phrase found in book and note, a word of the poem,
    // Chinese text, a query with a symbol, and a word that stands in the note.
    for (const std::string query :
         {"quick brown fox", "rapping", "北京大学", "salt &", "thoughts"}) {
      TextSearchRequest r;
      r.query = query;
      // Must run before the flags are changed, since the same request object is reused for the
      // reduced search.
      const auto full = search_text_chunks(*handle_, r);
      r.with_locations = reduced.with_locations;
      r.with_expanded_context = reduced.with_expanded_context;
      const auto bare = search_text_chunks(*handle_, r);
      ASSERT_TRUE(full && bare);
      // Equal sizes are required first because the loop indexes both lists with one counter.
      ASSERT_EQ(bare->size(), full->size()) << query;
      ASSERT_FALSE(full->empty()) << query;
      for (size_t i = 0; i < full->size(); ++i) {
        const TextSearchHit& f = (*full)[i];
        const TextSearchHit& b = (*bare)[i];
        const std::string where = query + " " + std::to_string(i) + " locations " +
                                  std::to_string(reduced.with_locations) + " context " +
                                  std::to_string(reduced.with_expanded_context);
        // Scores are compared exactly, without tolerance: leaving fields out must not change how a
        // hit is scored.
        EXPECT_EQ(std::tie(b.book_uuid, b.note_uuid, b.section_index, b.chunk_index, b.snippet,
                           b.marked_terms, b.href, b.score),
                  std::tie(f.book_uuid, f.note_uuid, f.section_index, f.chunk_index, f.snippet,
                           f.marked_terms, f.href, f.score))
            << where;
        // Turning locations off removes the expanded context too, even where with_expanded_context
        // is true, as in the first combination.
        if (!reduced.with_locations) {
          EXPECT_FALSE(b.locator_json || b.expanded_context || b.source_snapshot) << where;
        } else {
          EXPECT_EQ(std::tie(b.locator_json, b.source_snapshot),
                    std::tie(f.locator_json, f.source_snapshot))
              << where;
          // The one combination that gets here has locations on and context off, so the context
          // must be absent.
          EXPECT_EQ(b.expanded_context, std::nullopt) << where;
          // The whole request gives book text its context.
          if (f.source_kind == SourceKind::kBookText) {
            // Shows that there was a context to leave out; without this, its absence from the
            // reduced hit would prove nothing.
            EXPECT_TRUE(f.expanded_context) << where;
          }
        }
      }
    }
  }
}

// Flattens a whole result, order included, into one string so that two searches compare with a
// single equality. A failure becomes text as well, and absent fields become a dash.
std::string listing(const SearchResult& hits) {
  if (!hits) return "failed: " + hits.error().display();
  std::string out;
  for (const TextSearchHit& h : *hits) {
    out += h.book_uuid + " " + h.note_uuid.value_or("-") + " " + std::to_string(h.section_index) +
           " " + std::to_string(h.chunk_index) + " " + std::to_string(h.score) + " " + h.snippet +
           " " + h.locator_json.value_or("-") + " " + h.source_snapshot.value_or("-") + "\n";
  }
  return out;
}

TEST_F(QueryEngineTest, TwoSearchesTogetherGiveWhatEachGivesAloneAlsoAfterAChange) {
  const auto together = [&](const TextSearchRequest& first, const TextSearchRequest& second) {
    // One slot per request, so the results can be told apart whichever search finishes first.
    std::vector<std::string> done(2);
    int calls = 0;
    search_text_chunks_together(
        *handle_, first, second,
        [&](SearchResult hits) {
          done[0] = listing(hits);
          ++calls;
        },
        [&](SearchResult hits) {
          done[1] = listing(hits);
          ++calls;
        });
    EXPECT_EQ(calls, 2);
    return done;
  };
  TextSearchRequest notes;
  notes.query = "quick brown fox";
  notes.source_kinds = std::vector<SourceKind>{SourceKind::kNoteContent};
  // Gives the pair differing flags as well as differing kinds, so a setting of one request that
  // leaked into the other would change a listing.
  notes.with_locations = false;
  TextSearchRequest text;
  text.query = "quick brown fox";
  text.source_kinds = std::vector<SourceKind>{SourceKind::kBookText};
  TextSearchRequest chinese;
  chinese.query = "北京大学";
  // The second round searches after the writes at the end of the first, and so compares the two
  // ways of searching on a changed index.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [a, b] : {std::pair{notes, text}, std::pair{text, chinese}}) {
      const std::vector<std::string> both = together(a, b);
      EXPECT_EQ(both[0], listing(search_text_chunks(*handle_, a))) << a.query << round;
      EXPECT_EQ(both[1], listing(search_text_chunks(*handle_, b))) << b.query << round;
      // Two empty listings would also be equal; this asks for a trace of the expected book.
      EXPECT_NE(both[1].find(b.query == "北京大学" ? "zh" : "en"), std::string::npos);
    }
    // The second reader follows the index to what was written since.
    ASSERT_TRUE(index_note_search_documents(
        *handle_, "n2", {note_text("n2", "en", "Another quick brown fox, newer.")}));
    ASSERT_TRUE(index_book_search_documents(*handle_, "zh2",
                                            {book_chunk("zh2", 0, 0, "北京大学的图书馆很大。")}));
  }
  // Comparing the two ways of searching cannot show that both are up to date, so the newly written
  // note and book are looked for by name.
  const std::vector<std::string> after = together(notes, chinese);
  EXPECT_NE(after[0].find("n2"), std::string::npos);
  EXPECT_NE(after[1].find("zh2"), std::string::npos);
}

TEST_F(QueryEngineTest, LimitIsClampedToOneThroughHundred) {
  // A limit of 0 is raised to 1 instead of giving no hits. The fixture holds far fewer than 100
  // passages, so the line below shows that a limit of 500 is accepted, not where it is cut.
  EXPECT_EQ(search("quick brown fox", 0).size(), 1u);
  EXPECT_GE(search("quick brown fox", 500).size(), 3u);
}

TEST_F(QueryEngineTest, PunctuationOnlyQueryIsEmptyWithoutSearching) {
  EXPECT_THAT(search(" ,.!? -- "), IsEmpty());
  EXPECT_THAT(search(""), IsEmpty());
  // The pair function does return a pair for punctuation, so an empty pair list cannot be the sign
  // of a query made of punctuation alone.
  EXPECT_EQ(query_character_pairs("，。"), std::vector<std::string>{"，。"});
}

TEST_F(QueryEngineTest, UnavailableIndexAnswersEmptyAndLogsOnce) {
  {
    // The inner block ends this hold on the lock before the search below needs it.
    auto guard = handle_->index_lock.lock();
    guard->index.reset();
    guard->reason = "gone";
  }
  ::testing::internal::CaptureStderr();
  // A missing index counts as a successful search with no hits, reported by one warning that
  // carries the stored reason. A poisoned lock, below, is an error instead.
  EXPECT_THAT(search("quick"), IsEmpty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARN Search skipped because index is unavailable: gone\n");
  handle_->index_lock.poison();
  TextSearchRequest request;
  request.query = "quick";
  // Called directly because the search helper would record the expected error as a test failure.
  auto poisoned = search_text_chunks(*handle_, request);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().display(),
            "search index lock poisoned: poisoned lock: another task failed inside");
}

TEST_F(QueryEngineTest, VeryLongWordIsFoundThroughItsHashedTerm) {
  const std::string word(400, 'q');
  ASSERT_TRUE(
      index_book_search_documents(*handle_, "long", {book_chunk("long", 0, 0, word + " end")}));
  const auto hits = search(word, 5, std::nullopt, std::string("long"));
  // The book filter leaves the one passage that can match. Its text holds all 400 letters in a
  // row, hence the exact class.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(evidence_class(hits[0]), "exact_contiguous");
}

TEST_F(QueryEngineTest, HostileQueriesAndContentNeverBreakTheSearch) {
  std::string binary;
  // 37 is odd, so 256 steps visit each byte value once and 512 visit each twice, among them zero
  // bytes and sequences that are not valid UTF-8. The same bytes serve as passage and as query.
  for (int i = 0; i < 512; ++i) binary.push_back(static_cast<char>((i * 37) % 256));
  ASSERT_TRUE(index_book_search_documents(*handle_, "bin", {book_chunk("bin", 0, 0, binary)}));
  std::string long_query;
  // 7 and 26 share no factor, so the letters run a, h, o, v, c and on through the whole alphabet
  // before repeating: 20,000 letters without a space.
  for (int i = 0; i < 20000; ++i) long_query.push_back(static_cast<char>('a' + (i * 7) % 26));
  // The explicit length 3 keeps the zero byte; built from the literal alone, the string would end
  // after the a.
  for (const std::string& q : {binary, std::string("\xff\xfe\x80 fox"), std::string("a\0b", 3),
                               long_query, std::string(3000, 'q'), std::string("，。、")}) {
    TextSearchRequest r;
    r.query = q;
    auto hits = search_text_chunks(*handle_, r);
    ASSERT_TRUE(hits) << hits.error().display();
    // How many hits come back is left open. What is required is success and locators that parse,
    // even when the matched text is not valid UTF-8.
    for (const auto& h : *hits) EXPECT_TRUE(nlohmann::json::parse(*h.locator_json).is_object());
  }
}

// Ranking and de-duplication, without an index.
SearchCandidate matched_candidate(uint32_t chunk, std::string content, const PreparedQuery& q) {
  // Section stays 0 and the kind stays book text, so candidates made here differ in chunk number
  // and content alone.
  SearchCandidate c;
  c.book_uuid = "b";
  c.content = std::move(content);
  c.chunk_index = chunk;
  c.match = classify_chunk_match(q.key, q.grams, c.content);
  // Comes after the classification because the score is built from the match; scoring first would
  // see an empty one.
  c.score = hit_score(c, q, 1.0f);
  return c;
}

// Fills the raw text, key and grams and leaves the term lists empty, which is enough for
// classifying and scoring here.
PreparedQuery prepared(std::string raw) {
  PreparedQuery q;
  q.raw = std::move(raw);
  q.key = normalize_match_key(q.raw);
  q.grams = query_grams(q.key);
  return q;
}

TEST(HitScore, ExactBonusStartsAtEightKeyCharacters) {
  const PreparedQuery eight = prepared("abcdefgh");
  const PreparedQuery seven = prepared("abcdefg");
  const float with = hit_score(matched_candidate(0, "xx abcdefgh yy", eight), eight, 2.0f);
  const float without = hit_score(matched_candidate(0, "xx abcdefg yy", seven), seven, 2.0f);
  // The sum is 167062 for eight characters and 66102 for seven. The gap of 100960 is the bonus:
  // 100000 plus 120 for each of the 8 key characters.
  EXPECT_FLOAT_EQ(with, 2.0f + 100000 + 8 * 120 + 32000 + 18000 + 8000 + 8000 + 100);
  EXPECT_FLOAT_EQ(without, 2.0f + 32000 + 18000 + 8000 + 8000 + 100);
  const PreparedQuery one = prepared("a");
  SearchCandidate book = matched_candidate(0, "a b c", one);
  // A one-character key gets no match class even though the text contains it, so the large sums
  // above do not apply.
  EXPECT_EQ(book.match.match_class, MatchClass::kNone);
  EXPECT_FLOAT_EQ(hit_score(book, one, 5.0f), 5.0f + 100);
  // The match is not computed again, so what changes in the score comes from the content alone:
  // 105 falls to 5.
  book.content = "!!";
  EXPECT_FLOAT_EQ(hit_score(book, one, 5.0f), 5.0f);
  book.content = "a b";
  book.source_kind = SourceKind::kNoteContent;
  // The same kind of content that earns book text the extra 100 earns a note nothing.
  EXPECT_FLOAT_EQ(hit_score(book, one, 5.0f), 5.0f);
  // An engine score of 2000 counts as 1000, while the 5 above passed unchanged: large engine
  // scores are capped, not scaled.
  EXPECT_FLOAT_EQ(hit_score(book, prepared(""), 2000.0f), 1000.0f);
}

TEST(AdjacentDuplicates, SameWindowAcrossAChunkBoundaryIsDroppedUnmatchedNeighbourIsNot) {
  const PreparedQuery q = prepared("shared passage");
  // Neighbouring chunks overlap: the end of chunk 4 is the start of chunk 5.
  std::string common = "shared passage here ";
  // Brings the shared text to 150 characters, 20 of words and 130 of letters, so that the
  // surroundings of the match agree in both chunks.
  for (int i = 0; i < 130; ++i) common.push_back(static_cast<char>('a' + (i * 7) % 26));
  const std::string tail = std::string(300, 'z') + " " + common;
  const std::string head = common + " " + std::string(300, 'w');
  std::vector<SearchCandidate> list{matched_candidate(4, tail, q), matched_candidate(5, head, q)};
  // The dropping step expects a ranked list, since it compares each candidate with those already
  // kept.
  order_candidates(list);
  const auto kept = drop_adjacent_chunk_duplicates(list);
  ASSERT_EQ(kept.size(), 1u);

  SearchCandidate unmatched = matched_candidate(4, tail, q);
  // The text is unchanged and just the match is emptied, so the differing outcome comes from the
  // candidate being unmatched.
  unmatched.match = SearchMatch{};
  const auto both = drop_adjacent_chunk_duplicates({unmatched, matched_candidate(5, head, q)});
  EXPECT_EQ(both.size(), 2u);
  // Chunks 3 and 5 repeat the same text but are not neighbours, so both stay.
  const auto far = drop_adjacent_chunk_duplicates(
      {matched_candidate(3, tail, q), matched_candidate(5, head, q)});
  EXPECT_EQ(far.size(), 2u);
}

TEST_F(QueryEngineTest, WordInAnotherCaseRanksAbovePassagesSharingOnlyLetterPairs) {
  // A manual in another language full of the word's letter pairs
  // ("programa", "campus", "usuario", "pulsar"), more chunks than any
  // search takes as candidates.
  const std::string manual =
      "El programa de gramática permite al usuario pulsar la tecla de ayuda; la computadora "
      "del campus guarda la configuración del sistema. Para cambiar el programa, el usuario "
      "abre el menú principal y pulsa Aceptar en el campo de texto. ";
  std::vector<SearchIndexDocument> es;
  for (uint32_t i = 0; i < 240; ++i) es.push_back(book_chunk("es", i, 0, manual + manual));
  ASSERT_TRUE(index_book_search_documents(*handle_, "es", es));
  const std::string sea =
      "Some years ago, having little or no money in my purse, I thought I would sail about a "
      "little and see the watery part of the world. ";
  // Section 0 lacks the word, and sections 1 and 2 have it as Grampus and GRAMPUS. No passage has
  // it in lower case, so the query grampus depends on the other written forms.
  ASSERT_TRUE(index_book_search_documents(
      *handle_, "whales",
      {book_chunk("whales", 0, 0, sea + sea),
       book_chunk("whales", 1, 0, sea + "The Grampus is well known; his spout is loud. " + sea),
       book_chunk("whales", 2, 0, sea + "Of the GRAMPUS, little more need be said. " + sea)}));
  for (const char* query : {"Grampus", "grampus", "GRAMPUS"}) {
    SCOPED_TRACE(query);
    const auto hits = search(query, 10, std::vector<SourceKind>{SourceKind::kBookText});
    ASSERT_GE(hits.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(hits[i].book_uuid, "whales");
      EXPECT_EQ(evidence_class(hits[i]), "exact_contiguous");
    }
    // Each whales section is one chunk, so differing sections mean that both passages holding the
    // word were found. Which of them leads is left open.
    EXPECT_NE(hits[0].section_index, hits[1].section_index);
  }
}

// Passages that hold the phrase are found first, however many passages
// holding its words and letter pairs apart outweigh them; the passages of
// the query's terms follow them, as ranked. A Chinese phrase is found
// wherever the text's words are cut.
TEST_F(QueryEngineTest, PhraseMatchesComeFirstAndRankedCandidatesFollow) {
  struct Case {
    const char* query;
    // Short chunks holding the query's words and pairs, but not the phrase.
    const char* decoy;
    // Said once in a long chunk.
    const char* phrase_in_text;
    uint32_t limit;
  };
  // The decoys hold the pieces but not the whole. In the English ones gamma parts the words, and
  // "ka ba" repeats the a, space, b where they would meet. The Chinese ones have 究生 and 生命, yet
  // even without the comma they read 究生生命, not 究生命. Limit 1 tests that the phrase gets the single
  // place; higher limits test what follows it.
  const Case cases[] = {
      {"alpha beta", "alpha gamma beta, ka ba. alpha gamma beta, ka ba. ", "the alpha beta test",
       1},
      {"alpha beta", "alpha gamma beta, ka ba. alpha gamma beta, ka ba. ", "the alpha beta test",
       3},
      {"Alpha Beta", "alpha gamma beta, ka ba. alpha gamma beta, ka ba. ", "the alpha beta test",
       2},
      {"究生命", "研究生，生命。研究生，生命。研究生，生命。", "他们研究生命的起源", 1},
      {"究生命", "研究生，生命。研究生，生命。研究生，生命。", "他们研究生命的起源", 4},
  };
  const std::string filler =
      "Plain words fill this long chunk so that its weight stays low; nothing in it repeats the "
      "query. 天地玄黄，宇宙洪荒，日月盈昃，辰宿列张，寒来暑往，秋收冬藏。";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " limit " + std::to_string(c.limit));
    // Starts each case from an empty index, dropping the fixture's passages and the previous
    // case's decoys. The checks below rely on this: each hit after the first must be a decoy.
    std::filesystem::remove_all(index_dir_);
    handle_ = create_search_index_handle(index_dir_);
    std::vector<SearchIndexDocument> decoys;
    // 120 decoys exceed the largest effective limit of 100, so by number alone they could fill any
    // result list.
    for (uint32_t i = 0; i < 120; ++i) decoys.push_back(book_chunk("decoy", i, 0, c.decoy));
    ASSERT_TRUE(index_book_search_documents(*handle_, "decoy", decoys));
    std::string text;
    // Twelve copies of the filler go before the phrase and one after it, so its single mention
    // lies near the end of a long chunk.
    for (int i = 0; i < 12; ++i) text += filler;
    text += c.phrase_in_text + filler;
    ASSERT_TRUE(
        index_book_search_documents(*handle_, "phrase", {book_chunk("phrase", 0, 0, text)}));

    const auto hits = search(c.query, c.limit);
    ASSERT_EQ(hits.size(), c.limit);
    EXPECT_EQ(hits[0].book_uuid, "phrase");
    EXPECT_EQ(evidence_class(hits[0]), "exact_contiguous");
    for (size_t i = 1; i < hits.size(); ++i) {
      EXPECT_EQ(hits[i].book_uuid, "decoy");
      EXPECT_NE(evidence_class(hits[i]), "exact_contiguous");
    }
  }
}

TEST(WordCaseForms, EachWordInItsOtherCasesOnce) {
  // The expected order is the word as given, then lower case, capitalised and capitals, with
  // repeats dropped. For "a" the last two are both "A", which leaves two forms; Chinese characters
  // and digits have no case and leave one.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Grampus", {"Grampus", "grampus", "GRAMPUS"}},
      {"grampus", {"grampus", "Grampus", "GRAMPUS"}},
      {"GRAMPUS", {"GRAMPUS", "grampus", "Grampus"}},
      {"Ärger", {"Ärger", "ärger", "ÄRGER"}},
      {"a", {"a", "A"}},
      {"中文", {"中文"}},
      {"2024", {"2024"}},
  };
  for (const auto& [word, forms] : cases) EXPECT_EQ(word_case_forms(word), forms) << word;
}

}  // namespace
}  // namespace bq::search
