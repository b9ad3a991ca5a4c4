/*
 * Checks the pair and word tokenizers against tokens worked out by hand, then holds the text-only
 * forms to the full ones, and last feeds in long, ill-formed and random bytes. Expected offsets
 * are bytes for pairs and characters for words. The random generators have fixed seeds, so a
 * failing input comes back on the next run.
 */
#include "core/search/tokenizer/index_tokenizers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace bq::search {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in Token's own namespace
// and not in the unnamed one below. position_length is compared by == but not printed.
void PrintTo(const Token& t, std::ostream* os) {
  *os << "{\"" << t.text << "\", " << t.offset_from << ", " << t.offset_to << ", " << t.position
      << "}";
}

namespace {

// position_length is set to 1, the default that both tokenizers leave in place, since equality
// compares it too.
Token tok(std::string text, size_t from, size_t to, uint32_t position) {
  return Token{std::move(text), from, to, position, 1};
}

struct BigramCase {
  std::string text;
  std::vector<Token> expected;
};

// Offsets count bytes: each character of 数据库 takes three, so its second pair runs from 3 to 9.
TEST(CjkBigramTokens, PairsNeighbouringIndexCharacters) {
  const std::vector<BigramCase> cases = {
      {"", {}},
      {"a", {}},
      {" , ,  ,", {}},
      {"ab", {tok("ab", 0, 2, 0)}},
      {"Hello", {tok("he", 0, 2, 0), tok("el", 1, 3, 1), tok("ll", 2, 4, 2), tok("lo", 3, 5, 3)}},
      {"数据库", {tok("数据", 0, 6, 0), tok("据库", 3, 9, 1)}},
      // What lies between two index characters stays in the token.
      {"A-B c", {tok("a-b", 0, 3, 0), tok("b c", 2, 5, 1)}},
      {"a b", {tok("a b", 0, 3, 0)}},
      {"ab。cd",
       {tok("ab", 0, 2, 0), tok("b。", 1, 5, 1), tok("。c", 2, 6, 2), tok("cd", 5, 7, 3)}},
      {"中文，测试",
       {tok("中文", 0, 6, 0), tok("文，", 3, 9, 1), tok("，测", 6, 12, 2), tok("测试", 9, 15, 3)}},
      // Only ASCII letters are lowered.
      {"AB", {tok("ab", 0, 2, 0)}},
      {"ÄB", {tok("Äb", 0, 3, 0)}},
      // Control characters other than white space are index characters.
      {std::string("a\x01"
                   "b"),
       {tok("a\x01", 0, 2, 0), tok("\x01"
                                   "b",
                                   1, 3, 1)}},
      // U+3000 and U+00A0 are white space, never paired.
      {"x\u3000\u00A0y", {tok("x\u3000\u00A0y", 0, 7, 0)}},
      {"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", {}},
  };
  for (const BigramCase& c : cases) {
    EXPECT_EQ(cjk_bigram_tokens(c.text), c.expected) << c.text;
    EXPECT_EQ(CjkNgramTokenizer().tokenize(c.text), c.expected) << c.text;
  }
}

TEST(CollectIndexCharacters, GivesByteRangesOfKeptCharacters) {
  std::vector<IndexCharacter> got = collect_index_characters("a, 中\t€\xFF");
  // Dropped characters still move the offsets on: the comma and space put 中 at byte 3, and the tab
  // puts € at 7. The lone byte 0xFF becomes U+FFFD over one byte.
  std::vector<IndexCharacter> expected = {
      {0, U'a', 1}, {3, U'中', 6}, {7, U'€', 10}, {10, U'\uFFFD', 11}};
  EXPECT_EQ(got, expected);
  // Only ASCII punctuation is dropped, so the full-width comma stays. U+007F lies outside the
  // punctuation ranges, while U+2028 counts as white space.
  EXPECT_TRUE(is_index_character(U'，'));
  EXPECT_TRUE(is_index_character(U'\u007F'));
  EXPECT_FALSE(is_index_character(U'\u2028'));
  EXPECT_FALSE(is_index_character(U'~'));
}

TEST(CjkNgramTokenizer, CopiesAreEqual) {
  CjkNgramTokenizer a = cjk_ngram();
  CjkNgramTokenizer b = a;
  EXPECT_EQ(a, b);
}

// Shorter words come before the long word that holds them, so offsets may step back while
// positions keep rising: 共和国 ends at 9 with position 6, then the whole name starts again at 2 with
// position 7.
TEST(ZhWordsTokenizer, EmitsSearchModeSegmentsWithCharacterOffsets) {
  ZhWordsTokenizer tokenizer;
  // "a " before the word: character offsets differ from byte offsets.
  std::vector<Token> expected = {
      tok("a", 0, 1, 0),      tok(" ", 1, 2, 1),
      tok("中华", 2, 4, 2),   tok("华人", 3, 5, 3),
      tok("人民", 4, 6, 4),   tok("共和", 6, 8, 5),
      tok("共和国", 6, 9, 6), tok("中华人民共和国", 2, 9, 7),
      tok("，", 9, 10, 8),    tok("Hello", 10, 15, 9),
  };
  EXPECT_EQ(tokenizer.tokenize("a 中华人民共和国，Hello"), expected);
  EXPECT_TRUE(tokenizer.tokenize("").empty());
}

// Unlike the pairs, words are not lowered, and a space is a token of its own.
TEST(ZhWordsTokenizer, KeepsCaseAndFindsUnknownWords) {
  ZhWordsTokenizer tokenizer;
  std::vector<std::string> texts;
  for (const Token& t : tokenizer.tokenize("他来到了网易杭研大厦 iPhone")) {
    texts.push_back(t.text);
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"他", "来到", "了", "网易", "杭研", "大厦", " ", "iPhone"}));
}

TEST(ZhWordsTokenizer, CopiesShareOneSegmenterAcrossThreads) {
  ZhWordsTokenizer original;
  std::vector<std::thread> threads;
  std::vector<size_t> counts(4);
  for (size_t i = 0; i < counts.size(); ++i) {
    // `original` has tokenized nothing yet, so the threads' first calls compete to build the
    // shared segmenter. Each thread writes only its own element of `counts`, which is sized
    // beforehand, so no lock is needed.
    threads.emplace_back(
        [copy = original, &counts, i] { counts[i] = copy.tokenize("我来到北京清华大学").size(); });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (size_t n : counts) {
    EXPECT_EQ(n, 7u);
  }
}

// Copies each text, as the view handed over ends with the call.
struct CollectTexts final : TokenTextSink {
  void token(std::string_view text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

std::vector<std::string> token_texts(const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const Token& t : tokens) out.push_back(t.text);
  return out;
}

// The text-only pair form has a loop of its own, which lowers the whole text first and decodes
// only non-ASCII bytes. Broken sequences and random bytes check that it steps over the text just
// as the decoder does in collect_index_characters.
TEST(IndexTokenizers, TextsAreTheTokensTextsInOrder) {
  std::mt19937 rng(3);
  std::vector<std::string> texts = {"",
                                    "A-B c",
                                    "ab。cd",
                                    "Hello WORLD, hello",
                                    "a 中华人民共和国，Hello",
                                    "x\u3000\u00A0y",
                                    "\xFF\xC0\xAF\xE4\xB8 ok",
                                    "他来到了网易杭研大厦 iPhone 3.14%\r\n"};
  for (int n = 0; n < 10; ++n) {
    std::string noise(500, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    texts.push_back(noise);
  }
  ZhWordsTokenizer words;
  for (const std::string& text : texts) {
    CollectTexts pairs;
    cjk_ngram().texts(text, pairs);
    EXPECT_EQ(pairs.texts, token_texts(cjk_bigram_tokens(text))) << text;
    CollectTexts segments;
    words.texts(text, segments);
    EXPECT_EQ(segments.texts, token_texts(words.tokenize(text))) << text;
  }
}

TEST(IndexTokenizers, SurviveHostileInput) {
  std::mt19937 rng(11);
  // The second text repeats the lead byte of a three-byte sequence with no continuation byte after
  // it, so every unit is ill-formed.
  std::vector<std::string> texts = {std::string(1 << 20, 'A'), std::string(300000, '\xE4')};
  for (int n = 0; n < 30; ++n) {
    std::string noise(2000, '\0');
    for (char& c : noise) {
      c = static_cast<char>(rng());
    }
    texts.push_back(noise);
  }
  ZhWordsTokenizer words;
  for (const std::string& text : texts) {
    std::vector<Token> pairs = cjk_bigram_tokens(text);
    for (const Token& t : pairs) {
      // No token may be empty, and its end must lie within the text.
      ASSERT_LT(t.offset_from, t.offset_to);
      ASSERT_LE(t.offset_to, text.size());
    }
    uint32_t position = 0;
    for (const Token& t : words.tokenize(text)) {
      // Positions must count up from 0 without a gap. The offsets here are characters, so they are
      // not compared with the size in bytes.
      ASSERT_EQ(t.position, position++);
      ASSERT_LT(t.offset_from, t.offset_to);
      ASSERT_FALSE(t.text.empty());
    }
  }
  // n index characters give n - 1 pairs: 1048576 letters make 1048575 tokens.
  EXPECT_EQ(cjk_bigram_tokens(std::string(1 << 20, 'A')).size(), (1u << 20) - 1);
}

}  // namespace
}  // namespace bq::search
