#include "core/search/phrase_holders.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/search/index_schema.h"
#include "core/search/search_test_support.h"
#include "core/search/tokenizer/index_tokenizers.h"
#include "core/utils/text.h"

namespace bq::search {
namespace {

using test_support::book_chunk;

// The query's pairs as the query engine takes them: from the first index
// character's start to the next one's end, ASCII letters lowered.
std::vector<std::string> query_pairs(std::string_view query) {
  const std::vector<IndexCharacter> chars = collect_index_characters(query);
  std::vector<std::string> pairs;
  for (size_t i = 0; i + 1 < chars.size(); ++i) {
    const size_t from = chars[i].byte_start;
    pairs.push_back(ascii_lower(query.substr(from, chars[i + 1].byte_end - from)));
  }
  return pairs;
}

std::string pair_term(std::string_view pair) {
  return field_term(lookup_search_fields(build_search_schema()).content_ngram->prefix, pair);
}

struct Case {
  const char* content;
  const char* query;
  bool holds;
};

// Runs at the edges of the text and of its pairs, repeated pairs, letters in
// either case, and characters that make no pair of their own.
const Case kCases[] = {
    {"中华人民共和国", "中华", true},
    {"中华人民共和国", "共和国", true},
    {"中华人民共和国", "人民共", true},
    {"中华人民共和国", "中华人民共和国", true},
    {"中华人民共和国", "华人民共和国万岁", false},
    {"中华人民共和国", "中人", false},
    {"中华,人民", "华,人", true},  // punctuation sits inside the pair
    {"中华,人民", "华人", false},  // and the pair keeps the bytes between
    {"中华,人民", "华.人", false},
    {"中华，人民", "华，人民", true},  // a wide comma is a character of its own
    {"中华 人民", "华人", false},
    {"中华 人民", "华 人", true},
    {"哈哈哈", "哈哈哈", true},  // a repeated pair at consecutive places
    {"哈哈", "哈哈哈", false},
    {"哈哈，哈哈", "哈哈哈", false},
    {"abab abc", "bab", true},
    {"ababc", "abc", true},  // a start found inside a failed one
    {"aab", "ab", true},
    {"iPhone 3", "IPHONE", true},  // letters lowered on both sides
    {"iPhone 3", "phone 3", true},
    {"ill\xFF\xFE"
     "formed",
     "l\xEF\xBF\xBD", false},  // the pair keeps the bytes as written
    {"ill\xFF\xFE"
     "formed",
     "l\xFF", true},
    {"", "中华", false},
    {"中", "中华", false},
};

TEST(HoldsPairRun, FindsThePairsAtConsecutivePlaces) {
  for (const Case& c : kCases)
    EXPECT_EQ(holds_pair_run(c.content, query_pairs(c.query)), c.holds)
        << c.content << " / " << c.query;
}

TEST(HoldsPairRun, NoPairsHoldNothing) { EXPECT_FALSE(holds_pair_run("中华", {})); }

// What a phrase of the pair terms over their positions finds: the pairs at
// consecutive positions of the text's pairs.
bool phrase_of_positions(std::string_view content, const std::vector<std::string>& pairs) {
  const std::vector<Token> tokens = cjk_bigram_tokens(content);
  if (pairs.empty()) return false;
  for (size_t start = 0; start + pairs.size() <= tokens.size(); ++start) {
    size_t k = 0;
    while (k < pairs.size() && tokens[start + k].text == pairs[k]) ++k;
    if (k == pairs.size()) return true;
  }
  return false;
}

// Texts and queries drawn from a few characters of each kind (letters in
// either case, Han, a wide comma, spaces, punctuation, a stray continuation
// byte and a cut three-byte unit) find what the positions find, whether the
// query comes from the text or not.
TEST(HoldsPairRun, FindsWhatThePositionsFind) {
  const std::vector<std::string> pieces = {"a", "B", "b",    "中",       "华", "，",
                                           " ", ",", "\x80", "\xE4\xB8", "哈", "\n"};
  std::mt19937 rng(7);
  const auto text_of = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
    return text;
  };
  size_t held = 0;
  for (int n = 0; n < 4000; ++n) {
    const std::string content = text_of(rng() % 24);
    std::string query = text_of(2 + rng() % 5);
    if (n % 2 == 0 && !content.empty()) {
      const size_t from = rng() % content.size();
      query = content.substr(from, 1 + rng() % (content.size() - from));
    }
    const std::vector<std::string> pairs = query_pairs(query);
    const bool expected = phrase_of_positions(content, pairs);
    held += expected;
    ASSERT_EQ(holds_pair_run(content, pairs), expected) << content << " / " << query;
  }
  // Both answers are met often.
  EXPECT_GT(held, 200u);
  EXPECT_LT(held, 3600u);
}

class PairRunQueryTest : public ::testing::Test {
 protected:
  // One document per case content, its pairs with their positions (the
  // n-th pair at position n + 1) as the pair field once kept them.
  void SetUp() override {
    for (const Case& c : kCases)
      add(c.content, encode_stored_fields(book_chunk("b", 0, 0, c.content)));
  }

  Xapian::docid add(std::string_view content, const std::string& data) {
    Xapian::Document doc;
    doc.set_data(data);
    for (const Token& t : cjk_bigram_tokens(content))
      doc.add_posting(pair_term(t.text), t.position + 1);
    return db_.add_document(doc);
  }

  std::vector<Xapian::docid> found(const Xapian::Query& query) {
    Xapian::Enquire enquire(db_);
    enquire.set_query(query);
    enquire.set_docid_order(Xapian::Enquire::ASCENDING);
    enquire.set_weighting_scheme(Xapian::BoolWeight());
    std::vector<Xapian::docid> ids;
    const Xapian::MSet m = enquire.get_mset(0, db_.get_doccount() + 1);
    for (auto it = m.begin(); it != m.end(); ++it) ids.push_back(*it);
    return ids;
  }

  // The pairs' terms, and the query asking for them in a run: last in
  // their conjunction, as the engine asks it, or alone, leading.
  std::vector<Xapian::Query> terms_of(const std::vector<std::string>& pairs) {
    std::vector<Xapian::Query> terms;
    for (const auto& p : pairs) terms.emplace_back(pair_term(p));
    return terms;
  }
  std::vector<std::string> names_of(const std::vector<std::string>& pairs) {
    std::vector<std::string> names;
    for (const auto& p : pairs) names.push_back(pair_term(p));
    return names;
  }

  Xapian::WritableDatabase db_{std::string(), Xapian::DB_BACKEND_INMEMORY};
};

// What the phrase over positions found, the run over the stored text finds,
// in every role the query may take in its conjunction.
TEST_F(PairRunQueryTest, FindsWhatAPhraseOverPositionsFinds) {
  for (const Case& c : kCases) {
    const std::vector<std::string> pairs = query_pairs(c.query);
    if (pairs.size() < 2) continue;
    std::vector<Xapian::Query> terms = terms_of(pairs);
    const std::vector<Xapian::docid> phrase = found(Xapian::Query(
        Xapian::Query::OP_PHRASE, terms.begin(), terms.end(), static_cast<unsigned>(terms.size())));
    std::vector<Xapian::Query> asked = terms;
    asked.push_back(pair_run_query(pairs, names_of(pairs)));
    EXPECT_EQ(found(Xapian::Query(Xapian::Query::OP_AND, asked.begin(), asked.end())), phrase)
        << c.query;
    EXPECT_EQ(found(pair_run_query(pairs, names_of(pairs))), phrase) << c.query;
    EXPECT_EQ(found(Xapian::Query(Xapian::Query::OP_FILTER, Xapian::Query(pair_term(pairs[0])),
                                  pair_run_query(pairs, names_of(pairs)))),
              phrase)
        << c.query;
  }
}

TEST_F(PairRunQueryTest, DeletedAndDamagedDocumentsHoldNothing) {
  const std::vector<std::string> pairs = query_pairs("共和国");
  const std::vector<Xapian::docid> before = found(pair_run_query(pairs, names_of(pairs)));
  ASSERT_FALSE(before.empty());
  db_.delete_document(before.front());
  std::string damaged = encode_stored_fields(book_chunk("b", 0, 0, "中华人民共和国"));
  damaged.resize(damaged.size() / 2);
  const Xapian::docid torn = add("中华人民共和国", damaged);
  const Xapian::docid garbage = add("中华人民共和国", std::string("\x28\xB5\x2F\xFD\xFF\xFF", 6));
  std::vector<Xapian::docid> after(before.begin() + 1, before.end());
  EXPECT_EQ(found(pair_run_query(pairs, names_of(pairs))), after);
  std::vector<Xapian::Query> asked = terms_of(pairs);
  asked.push_back(pair_run_query(pairs, names_of(pairs)));
  const std::vector<Xapian::docid> got =
      found(Xapian::Query(Xapian::Query::OP_AND, asked.begin(), asked.end()));
  EXPECT_EQ(got, after);
  EXPECT_EQ(std::count(got.begin(), got.end(), torn) + std::count(got.begin(), got.end(), garbage),
            0);
}

TEST(StoredContent, ReadsTheContentOfEitherFormAndNothingFromDamage) {
  const SearchIndexDocument doc = book_chunk("b", 2, 3, std::string(400, 'x') + "中华");
  const std::string framed = encode_stored_fields(doc);
  ASSERT_NE(framed.front(), '\0');
  std::string plain = stored_entries(framed);
  EXPECT_EQ(stored_content(framed), doc.content);
  EXPECT_EQ(stored_content(plain), doc.content);
  EXPECT_EQ(stored_content(plain.substr(0, plain.size() - 1)), "");
  EXPECT_EQ(stored_content(framed.substr(0, framed.size() / 2)), "");
  EXPECT_EQ(stored_content(""), "");
}

}  // namespace
}  // namespace bq::search
