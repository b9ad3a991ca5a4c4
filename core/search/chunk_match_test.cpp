#include "core/search/chunk_match.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace bq::search {
namespace {

SearchMatch classify(std::string_view query, std::string_view chunk) {
  const std::u32string key = normalize_match_key(query);
  return classify_chunk_match(key, query_grams(key), chunk);
}

TEST(MatchKey, FoldsCaseDropsAccentsAndKeepsOnlyLettersAndDigits) {
  EXPECT_EQ(normalize_match_key("Hello, World-42!"), U"helloworld42");
  EXPECT_EQ(normalize_match_key("Café"), U"cafe");
  EXPECT_EQ(normalize_match_key("ＡＢＣ"), U"abc");  // full-width forms decompose
  EXPECT_EQ(normalize_match_key("中文，测试。"), U"中文测试");
  EXPECT_EQ(normalize_match_key("İ"), U"i");  // lower case with a dot that is dropped
  EXPECT_EQ(normalize_match_key(" \t"), U"");
}

TEST(MatchKey, EveryAsciiCharacterKeysAsDigitOrSmallLetterOrNothing) {
  std::string all;
  for (int c = 1; c < 128; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(normalize_match_key(all),
            U"0123456789abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
  const ChunkKey chunk = chunk_match_key(all);
  EXPECT_EQ(chunk.source_chars, 127u);
  EXPECT_EQ(chunk.source_offsets.front(), static_cast<uint32_t>('0' - 1));
  EXPECT_EQ(chunk.source_offsets.back(), static_cast<uint32_t>('z' - 1));
}

TEST(QueryGrams, ShortQueriesGiveEveryPairLongOnesAtMost48Trigrams) {
  EXPECT_EQ(query_grams(U"abcd"), (std::vector<std::u32string>{U"ab", U"bc", U"cd"}));
  EXPECT_EQ(query_grams(U"abab"), (std::vector<std::u32string>{U"ab", U"ba"}));
  EXPECT_TRUE(query_grams(U"a").empty());
  EXPECT_EQ(query_grams(U"abcdefgh").front(), U"abc");
  EXPECT_EQ(query_grams(U"abcdefgh").size(), 6u);
  std::u32string long_key;
  for (int i = 0; i < 200; ++i) long_key.push_back(U'a' + (i % 26));
  const auto grams = query_grams(long_key);
  EXPECT_LE(grams.size(), 48u);
  EXPECT_EQ(grams.front(), long_key.substr(0, 3));
}

TEST(GramOccurrences, AreEveryPositionThatFindReports) {
  struct Case {
    std::u32string key;
    std::vector<std::u32string> grams;
  };
  std::vector<Case> cases = {
      {U"", {U"ab"}},
      {U"aaaa", {U"aa", U"aaa", U"a", U"aaaaa"}},
      {U"abcabcab", {U"ab", U"bca", U"ab", U"c", U"abca", U"x"}},
      {U"中文测试中文", {U"中文", U"文测试", U"试中"}},
      // Characters whose low bytes are the same (U+4E00, U+4F00, U+5000).
      {U"一伀一倀伀", {U"伀一", U"一伀", U"倀一", U"倀伀", U"伀"}},
      {U"\U0010FFFF\U0010FFFFa\U0010FFFF", {U"\U0010FFFF\U0010FFFF", U"a\U0010FFFF"}},
      // The same grams in another order, and one of them changed, right
      // after: each list is the place's own gram's.
      {U"abcab", {U"ab", U"ca", U"b"}},
      {U"abcab", {U"ca", U"b", U"ab"}},
      {U"abcab", {U"ca", U"c", U"ab"}},
  };
  // Grams at every place among the four positions a scan may pass over at
  // once, and at a key's end.
  for (size_t before = 0; before <= 9; ++before) {
    for (size_t after = 0; after <= 5; ++after) {
      cases.push_back({std::u32string(before, U'x') + U"ab" + std::u32string(after, U'y') + U"a",
                       {U"ab", U"xab", U"b", U"ya", U"a"}});
    }
  }
  // Found into one list after another, nothing of the case before is left,
  // whatever grams it had.
  GramOccurrences reused;
  for (const auto& order : {cases, std::vector<Case>(cases.rbegin(), cases.rend())}) {
    for (const Case& c : order) {
      GramOccurrences expected(c.grams.size());
      for (size_t g = 0; g < c.grams.size(); ++g) {
        for (size_t p = c.key.find(c.grams[g]); p != std::u32string::npos;
             p = c.key.find(c.grams[g], p + 1))
          expected[g].push_back(static_cast<uint32_t>(p));
      }
      EXPECT_EQ(find_gram_occurrences(c.key, c.grams), expected);
      find_gram_occurrences(c.key, c.grams, reused);
      EXPECT_EQ(reused, expected);
    }
  }
}

TEST(MatchKey, ThreeByteCharactersDecodeAsTheGeneralDecoderDoes) {
  EXPECT_EQ(normalize_match_key("\xE4\xB8\xAD\xE6\x96\x87"), U"中文");
  // An overlong form, a surrogate and a cut-off unit: one character for each
  // byte of the first two, one for the cut-off pair.
  const std::string ill =
      "\xE0\x80\xAF"
      "a"
      "\xED\xA0\x80"
      "b"
      "\xE4\xB8";
  EXPECT_EQ(chunk_match_key(ill).source_chars, 9u);
  EXPECT_EQ(normalize_match_key(ill), U"ab");
}

// The key of a text is the keys of its characters one after the other, each
// key character with the index of the character it came from, whatever the
// mix: ASCII, CJK with full-width punctuation, characters that key as
// several (more key characters than the text has bytes), characters beyond
// the BMP and ill-formed units.
TEST(MatchKey, ChunkKeyIsTheKeysOfItsCharactersInTurn) {
  std::vector<std::vector<std::string>> texts = {
      {"A", "b", " ", "7"},
      {"中", "文", "，", "测", "试", "。", "！"},
      {"㍿", "㍿", "㍿", "ﬁ", "x"},
      // One key character for every byte after a character with several.
      {"㍿", "a", "b", "c", "d", "e", "f", "g", "h"},
      {"𠀀", "𝐀", "é", "İ"},
      {"\xED", "\xA0", "\x80", "中", "\xE4\xB8"},
      // Ideographs in runs, beside the extension before them (led by the
      // same byte), ASCII, a lone lead byte and a cut-off one at the end.
      {"一", "䶵", "中", "文", "A", "b", " ", "\xE4", "c", "鿿", "〇", "字", "\xE9\xBF"},
      // Longer than the keying buffers a thread keeps between texts.
      std::vector<std::string>(70000, "文"),
  };
  // Runs of ideographs of every length up to a few blocks of them, broken
  // by what ends a run (punctuation, ASCII, the extension just below them,
  // a Yi syllable just above, a unit cut off by the lead byte after it or
  // by the text's end), with ideographs after or none.
  // Three-byte units that are not ideographs are keyed among them too: a
  // stop, one keying as another letter, kana, one keying as several, an
  // overlong unit and a surrogate (a character for each byte), alone and
  // a few side by side; with enough ideographs after, each stands at every
  // place among four units read at once, and among eight.
  const std::vector<std::vector<std::string>> breakers = {{"，"},
                                                          {"a"},
                                                          {"䶵"},
                                                          {"ꀀ"},
                                                          {"\xE6\x96"},
                                                          {"。"},
                                                          {"Ａ"},
                                                          {"ぁ"},
                                                          {"㍿"},
                                                          {"\xE0", "\x80", "\x80"},
                                                          {"\xED", "\xA0", "\x80"},
                                                          // Several such units in one four.
                                                          {"，", "Ａ"},
                                                          {"Ａ", "。", "ぁ"},
                                                          {"ぁ", "，", "㍿"}};
  for (const std::vector<std::string>& breaker : breakers) {
    for (size_t run = 0; run <= 25; ++run) {
      for (const size_t after : {run % 5, 5 + run % 4, 9 + run % 8}) {
        std::vector<std::string> characters(run, "文");
        characters.insert(characters.end(), breaker.begin(), breaker.end());
        for (size_t k = 0; k < after; ++k) characters.push_back("字");
        texts.push_back(characters);
      }
    }
  }
  // Keyed into one key after another too, shorter and longer texts in
  // turn, and an empty one.
  ChunkKey reused;
  std::vector<std::vector<std::string>> in_turn = texts;
  in_turn.insert(in_turn.end(), texts.rbegin(), texts.rend());
  in_turn.insert(in_turn.begin() + static_cast<long>(texts.size()), std::vector<std::string>());
  for (const auto& characters : in_turn) {
    std::string text;
    std::u32string key;
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < characters.size(); ++i) {
      text += characters[i];
      for (char32_t c : normalize_match_key(characters[i])) {
        key.push_back(c);
        offsets.push_back(static_cast<uint32_t>(i));
      }
    }
    chunk_match_key(text, reused);
    for (const ChunkKey& chunk : {chunk_match_key(text), reused}) {
      EXPECT_EQ(chunk.key, key) << text;
      EXPECT_EQ(chunk.source_offsets, offsets) << text;
      EXPECT_EQ(chunk.source_chars, characters.size()) << text;
    }
  }
  // The third text keys as more characters than it has bytes.
  EXPECT_GT(chunk_match_key("㍿㍿㍿ﬁx").key.size(), std::string("㍿㍿㍿ﬁx").size());
}

// Keying eight units at once gives what keying four does, in texts drawn
// at random from pieces of every kind the keying tells apart, Chinese text
// among them most often, and cut anywhere (a unit cut off included).
TEST(MatchKey, EveryKeyingWidthGivesTheSameKey) {
  const std::vector<std::string> pieces = {
      "文", "字", "中", "鿿", "一", "，", "。", "！", "Ａ", "ぁ", "㍿", "ﬁ", "䶵", "ꀀ",
      "a",  "Z",  " ",  "7",  "é",  "𠀀", "\xE0\x80\x80", "\xED\xA0\x80", "\xE6\x96", "\xFF"};
  std::mt19937 rng(7);
  ChunkKey four;
  ChunkKey widest;
  for (int t = 0; t < 3000; ++t) {
    std::string text;
    const size_t length = rng() % 160;
    for (size_t k = 0; k < length; ++k) {
      // Ideographs nine times in ten, in runs of up to forty.
      if (rng() % 10 != 0) {
        for (size_t run = rng() % 40; run > 0; --run) text += pieces[rng() % 4];
      } else {
        text += pieces[rng() % pieces.size()];
      }
    }
    text.resize(text.size() - std::min<size_t>(text.size(), rng() % 3));
    chunk_match_key(text, four, KeyingWidth::kFourUnits);
    chunk_match_key(text, widest, KeyingWidth::kWidest);
    ASSERT_EQ(widest.key, four.key) << text;
    ASSERT_EQ(widest.source_offsets, four.source_offsets) << text;
    ASSERT_EQ(widest.source_chars, four.source_chars) << text;
  }
}

TEST(MatchKey, UnifiedIdeographsAreTheirOwnKeyAndTheirVariantsDecompose) {
  struct Case {
    std::string text;
    std::u32string key;
  };
  const std::vector<Case> cases = {
      {"\u4DFF", U""},        // a hexagram sign just below the ideographs
      {"\u4E00", U"\u4E00"},  // the first unified ideograph
      {"\u9FFF", U"\u9FFF"},  // the last
      {"\uA000", U"\uA000"},  // a Yi syllable just above them
      {"\uF900", U"\u8C48"},  // a compatibility ideograph
      {"\u2F00", U"\u4E00"},  // a Kangxi radical
      {"\u4E2D\uFF0C\uF900\u6587", U"\u4E2D\u8C48\u6587"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_match_key(c.text), c.key) << c.text;
    EXPECT_EQ(chunk_match_key(c.text).key, c.key) << c.text;
  }
}

TEST(ChunkMatch, AChunkHoldingAQuarterOfTheGramsAnywhereIsStillANearMatch) {
  struct Case {
    std::string query;
    std::string chunk;
    MatchClass match_class;
    float coverage;
  };
  // "abcde" has the grams ab, bc, cd, de; "abcdef" has five.
  const std::vector<Case> cases = {
      {"abcde", "xx ab yy", MatchClass::kApproximate, 0.25f},
      {"abcde", "xx yy zz", MatchClass::kNone, 0.0f},
      {"abcde", "ab xx cd", MatchClass::kApproximate, 0.5f},
      {"abcdef", "xx ab yy", MatchClass::kNone, 0.0f},
      {"abcdef", "xx ab yy cd", MatchClass::kApproximate, 0.4f},
      // Two grams too far apart for one window: the best window holds one.
      {"abcde", "ab" + std::string(400, 'x') + "cd", MatchClass::kApproximate, 0.25f},
  };
  for (const Case& c : cases) {
    const SearchMatch m = classify(c.query, c.chunk);
    EXPECT_EQ(m.match_class, c.match_class) << c.query << " in " << c.chunk;
    EXPECT_FLOAT_EQ(m.coverage, c.coverage) << c.query << " in " << c.chunk;
  }
}

TEST(ChunkMatch, ClassesAndSpansOfTypicalCases) {
  struct Case {
    const char* query;
    const char* chunk;
    MatchClass cls;
    std::string_view text;
  };
  const Case cases[] = {
      {"ab", "xx A-B yy", MatchClass::kExact, "exact_contiguous"},
      {"quick brown fox", "The Quick, brown fox jumps", MatchClass::kExact, "exact_contiguous"},
      {"cafe", "au Café de Flore", MatchClass::kExact, "exact_contiguous"},
      {"数据库", "关系数据库系统", MatchClass::kExact, "exact_contiguous"},
      {"brown quick fox", "the quick brown fox", MatchClass::kApproximate, "scattered_approximate"},
      {"quick brown dog", "the quick brown fox", MatchClass::kApproximate, "scattered_approximate"},
      {"x", "x marks the spot", MatchClass::kNone, ""},
      {"hello", "", MatchClass::kNone, ""},
      {"hello", "h", MatchClass::kNone, ""},
      {"zyxwv", "the quick brown fox", MatchClass::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " / " + c.chunk);
    const SearchMatch m = classify(c.query, c.chunk);
    EXPECT_EQ(m.match_class, c.cls);
    EXPECT_EQ(m.class_text, c.text);
  }
}

TEST(ChunkMatch, ExactSpanCoversTheSourceCharactersBetweenFirstAndLastLetter) {
  const SearchMatch m = classify("ab", "xx A-B yy");
  EXPECT_EQ(m.match_start, 3u);
  EXPECT_EQ(m.match_end, 6u);
  EXPECT_EQ(m.window_start, 0u);
  EXPECT_EQ(m.window_end, 9u);
  EXPECT_EQ(m.coverage, 1.0f);
  EXPECT_EQ(m.density, 1.0f);
}

// Looked for only where the query's first gram starts, the exact match is
// the one a search of the whole key finds: the first, also when the first
// gram occurs before it, overlaps it or is all there is.
TEST(ChunkMatch, ExactMatchAtTheFirstGramsStartsIsTheFirstOfTheWholeKey) {
  std::string long_query;
  for (int i = 0; i < 2049; ++i) long_query.push_back(static_cast<char>('a' + (i * 7) % 26));
  const std::pair<std::string, std::string> cases[] = {
      {"数据库", "数据数据库系统数据库"},
      {"数据库", "数据，库与数据库"},
      {"aaab", "aaaaaab"},
      {"abab", "xabababx"},
      {"ab", "xx A-B yy"},
      {"数据库", "系统数据"},
      {"数据库", "数据"},
      {"quick brown fox", "the quick brown dog, the quick brown fox"},
      {"quick brown fox", "the quick brown fo"},
      {"数据库", ""},
      {long_query, long_query},
  };
  for (const auto& [query, text] : cases) {
    SCOPED_TRACE(query.substr(0, 32) + " / " + text.substr(0, 64));
    const std::u32string q = normalize_match_key(query);
    const std::vector<std::u32string> grams = query_grams(q);
    const ChunkKey chunk = chunk_match_key(text);
    const GramOccurrences occ = find_gram_occurrences(chunk.key, grams);
    const std::optional<SearchMatch> whole = exact_chunk_match(q, chunk);
    const std::optional<SearchMatch> at_starts = exact_chunk_match(q, chunk, occ.at(0));
    ASSERT_EQ(whole.has_value(), at_starts.has_value());
    if (!whole) continue;
    EXPECT_EQ(at_starts->match_start, whole->match_start);
    EXPECT_EQ(at_starts->match_end, whole->match_end);
    EXPECT_EQ(at_starts->window_start, whole->window_start);
    EXPECT_EQ(at_starts->window_end, whole->window_end);
  }
}

TEST(ChunkMatch, ApproximateMeasuresOfANearMatch) {
  // Grams qui uic ick ckb kbr bro row own wnd ndo dog: 8 of 11 present;
  // in order only without overlap: qui, ckb, row.
  const SearchMatch m = classify("quick brown dog", "the quick brown fox");
  EXPECT_EQ(m.match_class, MatchClass::kApproximate);
  EXPECT_FLOAT_EQ(m.coverage, 8.0f / 11.0f);
  EXPECT_FLOAT_EQ(m.ordered_ratio, 3.0f / 11.0f);
  EXPECT_EQ(m.match_start, 4u);  // the q of quick
  EXPECT_EQ(m.match_end, 14u);   // after the w of brown, end of the gram row
  EXPECT_FLOAT_EQ(m.density, 10.0f / 13.0f);
}

TEST(ChunkMatch, LongQuotationWithAFewChangesIsOrdered) {
  std::string passage;
  for (int i = 0; i < 200; ++i) passage.push_back(static_cast<char>('a' + (i * 11 + i / 26) % 26));
  std::string changed = passage;
  changed[50] = changed[51] = changed[120] = '0';
  const SearchMatch m = classify(changed, "intro " + passage + " outro");
  EXPECT_EQ(m.class_text, "ordered_approximate");
  EXPECT_GE(m.coverage, 0.85f);
  EXPECT_EQ(m.match_start, 6u);
}

TEST(ChunkMatch, QueryKeysLongerThan2048AreMatchedApproximately) {
  std::string text;
  for (int i = 0; i < 2049; ++i) text.push_back(static_cast<char>('a' + (i * 7) % 26));
  const SearchMatch at_limit = classify(text.substr(0, 2048), text);
  EXPECT_EQ(at_limit.match_class, MatchClass::kExact);
  const SearchMatch over = classify(text, text);
  EXPECT_EQ(over.match_class, MatchClass::kApproximate);
}

TEST(LongestSharedRun, IsTheLongestCommonRunAndStopsOnceARunIsLongEnough) {
  struct Case {
    std::u32string a;
    std::u32string b;
    size_t longest;
  };
  const std::u32string long_run(120, U'中');
  for (const Case& c :
       {Case{U"", U"abc", 0}, Case{U"abcdef", U"xxcdexx", 3}, Case{U"abab", U"baba", 3},
        Case{U"xyz", U"abc", 0}, Case{U"q" + long_run + U"r", U"s" + long_run, 120}}) {
    EXPECT_EQ(longest_shared_run(c.a, c.b), c.longest) << c.longest;
    for (const size_t enough : {size_t{1}, size_t{3}, size_t{96}, size_t{200}}) {
      const size_t bounded = longest_shared_run(c.a, c.b, enough);
      EXPECT_EQ(bounded >= enough, c.longest >= enough) << c.longest << " " << enough;
      EXPECT_LE(bounded, c.longest);
    }
  }
}

// The best window, its densities found only where they could win, is the one
// that scoring every window in full gives: random keys over few letters
// (long shared runs, many ties of score), random windows and measures of
// few values (ties of score and order), against each window's density as
// the longest run it shares with the query.
TEST(BestKeyWindow, IsTheBestOfEveryWindowScoredInFull) {
  std::mt19937 rng(7);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto text = [&](size_t length, int letters) {
    std::u32string t;
    for (size_t i = 0; i < length; ++i) t.push_back(static_cast<char32_t>(U'a' + pick(letters)));
    return t;
  };
  for (int round = 0; round < 3000; ++round) {
    const int letters = 2 + pick(5);
    const std::u32string query = text(2 + static_cast<size_t>(pick(40)), letters);
    std::u32string key = text(static_cast<size_t>(pick(300)) + 1, letters);
    // Now and then the whole query inside the key.
    if (pick(4) == 0 && key.size() > query.size())
      key.replace(static_cast<size_t>(pick(static_cast<int>(key.size() - query.size()))),
                  query.size(), query);
    const size_t width = 1 + static_cast<size_t>(pick(static_cast<int>(key.size())));
    std::vector<KeyWindow> windows;
    for (int n = 1 + pick(64); n > 0; --n) {
      KeyWindow w;
      w.start = static_cast<size_t>(pick(static_cast<int>(key.size() - width + 1)));
      if (std::any_of(windows.begin(), windows.end(),
                      [&](const KeyWindow& o) { return o.start == w.start; }))
        continue;
      w.end = w.start + width;
      w.coverage = static_cast<float>(pick(5)) / 4.0f;
      w.ordered_ratio = static_cast<float>(pick(3)) / 2.0f;
      w.compactness = static_cast<float>(pick(3)) / 2.0f;
      windows.push_back(w);
    }
    std::vector<KeyWindow> scored = windows;
    for (KeyWindow& w : scored) {
      w.density = static_cast<float>(longest_shared_run(
                      query, std::u32string_view(key).substr(w.start, w.end - w.start))) /
                  static_cast<float>(query.size());
      w.score = window_score(w);
    }
    const KeyWindow expected = *std::min_element(scored.begin(), scored.end(), better_window);
    const KeyWindow best = best_key_window(query, key, windows, true);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    EXPECT_EQ(best.start, expected.start);
    EXPECT_EQ(best.density, expected.density);
    EXPECT_EQ(best.score, expected.score);
  }
}

TEST(CenteredWindow, GrowsAroundTheRangeAndShiftsAtTheEdges) {
  using W = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(centered_window(10, 12, 300, 256), (W{0, 256}));
  EXPECT_EQ(centered_window(150, 152, 300, 256), (W{23, 279}));
  EXPECT_EQ(centered_window(290, 299, 300, 256), (W{44, 300}));
  EXPECT_EQ(centered_window(5, 5, 10, 4), (W{4, 8}));
  EXPECT_EQ(centered_window(3, 4, 0, 256), (W{0, 0}));
  EXPECT_EQ(centered_window(50, 60, 20, 4), (W{16, 20}));
}

TEST(SampleEvenly, KeepsFirstAndLastAndDropsRepeats) {
  std::vector<int> v(30);
  for (int i = 0; i < 30; ++i) v[i] = i;
  const auto s = sample_evenly(v, 12);
  ASSERT_EQ(s.size(), 12u);
  EXPECT_EQ(s.front(), 0);
  EXPECT_EQ(s.back(), 29);
  EXPECT_EQ(sample_evenly(v, 40), v);
  EXPECT_EQ(sample_evenly(v, 1), std::vector<int>{0});
  EXPECT_EQ(sample_evenly(v, 2), (std::vector<int>{0, 29}));
}

}  // namespace
}  // namespace bq::search
