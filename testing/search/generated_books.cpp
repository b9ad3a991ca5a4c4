/*
 * Makes repeatable book chunks for the index, cuts queries out of them and boils search results
 * down to text or a digest. The word tables are built once, on first use, without the caller's
 * generator; the text is then drawn from them with that generator and wrapped into index
 * documents. Each draw moves the caller's generator on, so the books depend on the order of the
 * calls as well as on the seed. A change to the number or order of draws changes the text that
 * follows, and with it a digest taken over it.
 */
#include "testing/search/generated_books.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/search/chinese/segmenter_data.h"
#include "core/utils/sha256.h"

namespace bq::search::testing {

namespace {

const std::vector<std::string>& english_words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    // A fixed seed of its own keeps the table the same in every run, whatever the caller's
    // generator has done before.
    std::mt19937 rng(7);
    const std::string letters = "etaoinshrdlucmfwypvbgkjqxz";
    for (int i = 0; i < 5000; ++i) {
      std::string word;
      // Words have 2 to 10 letters. Taking the smaller of two draws favours the front of the
      // letter string: 'e' comes up 51 times in 676, 'z' once. The smaller value is the same
      // whichever draw is made first.
      const int len = 2 + static_cast<int>(rng() % 9);
      for (int j = 0; j < len; ++j)
        word.push_back(letters[std::min<size_t>(rng() % 26, rng() % 26)]);
      w.push_back(word);
    }
    return w;
  }();
  return words;
}

const std::vector<std::string>& chinese_chars() {
  static const std::vector<std::string> chars = [] {
    std::vector<std::string> c;
    const std::string pool =
        "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下"
        "过子说产种面而方后"
        "多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业"
        "本去把性好应开它合还"
        "因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气"
        "第向道命此变条只没结"
        "解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管特件"
        "长求老头基资边流路级"
        "少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处队南给色光"
        "门即保治北造百规热领";
    // Cuts by bytes, which works because each character of the pool takes three in UTF-8. A
    // one-byte character added to the pool would shift all cuts after it.
    for (size_t pos = 0; pos < pool.size(); pos += 3) c.push_back(pool.substr(pos, 3));
    return c;
  }();
  return chars;
}

std::string english_text(std::mt19937& rng, size_t chars) {
  const auto& words = english_words();
  std::string out;
  while (out.size() < chars) {
    // Zipf-like: small indexes are common.
    const size_t i =
        static_cast<size_t>(std::pow(static_cast<double>(rng() % 1000000) / 1e6, 3) * words.size());
    // The cube crowds the draws towards the front of the table: a draw of 0.5 gives 0.125 * 5000 =
    // word 625, and the first 200 words take about a third of all draws. The min keeps the index
    // inside the table.
    out += words[std::min(i, words.size() - 1)];
    // Words are parted by exactly one space, with a full stop before it at a sentence end;
    // generated_english_book relies on this to find its phrase. The text may run up to 11 bytes
    // past `chars`.
    out += rng() % 12 == 0 ? ". " : " ";
  }
  return out;
}

std::string chinese_text(std::mt19937& rng, size_t chars) {
  const auto& pool = chinese_chars();
  std::string out;
  for (size_t i = 0; i < chars; ++i) {
    // The square is a milder slope than the cube used for English: a draw of 0.5 lands a quarter
    // of the way into the pool. The commas come on top of `chars`.
    const size_t k =
        static_cast<size_t>(std::pow(static_cast<double>(rng() % 1000000) / 1e6, 2) * pool.size());
    out += pool[std::min(k, pool.size() - 1)];
    if (rng() % 20 == 0) out += "，";
  }
  return out;
}

// The dictionary's words of Chinese characters only, each with the running
// total of their frequencies, walked out of the segmenter's trie.
struct DictionaryWords {
  std::vector<std::string> words;
  // Only words with a frequency above zero are added, so the totals rise strictly and each word
  // owns the numbers from the previous total up to its own.
  std::vector<uint64_t> cumulative;
};

const DictionaryWords& dictionary_words() {
  static const DictionaryWords dictionary = [] {
    const auto& data = chinese::detail::segmenter_data();
    DictionaryWords d;
    uint64_t total = 0;
    // Holds trie nodes still to visit, each with the word spelt on the way to it. Node 0 is the
    // root and spells nothing.
    std::vector<std::pair<uint32_t, std::u32string>> stack{{0, U""}};
    while (!stack.empty()) {
      auto [node, word] = std::move(stack.back());
      stack.pop_back();
      const bool chinese = std::all_of(word.begin(), word.end(),
                                       [](char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; });
      // Skips the node's whole subtree too, since each longer word would still contain the
      // character that is not Chinese.
      if (!word.empty() && !chinese) continue;
      if (node != 0 && data.frequency[node] > 0) {
        std::string utf8;
        for (char32_t c : word) {
          // The range checked above lies wholly within three-byte UTF-8, so no other length is
          // handled. U+4E2D becomes E4 B8 AD.
          utf8 += static_cast<char>(0xE0 | (c >> 12));
          utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
        total += data.frequency[node];
        d.words.push_back(std::move(utf8));
        d.cumulative.push_back(total);
      }
      // A node's children lie side by side and end where the next node's begin; equal bounds mean
      // a leaf.
      for (uint32_t child = data.first_child[node]; child < data.first_child[node + 1]; ++child)
        stack.emplace_back(child, word + static_cast<char32_t>(data.code_point[child]));
    }
    return d;
  }();
  return dictionary;
}

// Counts the bytes that are not continuation bytes, which gives one per character.
size_t utf8_chars(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

SearchIndexDocument chunk_document(const std::string& uuid, int c, std::string content) {
  SearchIndexDocument d;
  // Four chunks make a section, so chunk 5 becomes chunk 1 of section 1.
  d.doc_id = fmt::format("book:{}:section:{}:chunk:{}", uuid, c / 4, c % 4);
  d.owner_key = book_owner_key(uuid);
  d.book_uuid = uuid;
  d.section_index = static_cast<uint32_t>(c / 4);
  d.chunk_index = static_cast<uint32_t>(c % 4);
  d.chapter_title = fmt::format("Chapter {}", c / 4);
  d.content = std::move(content);
  // Taken from d.content because `content` has just been moved away. In the Chinese books each
  // character and punctuation mark takes three bytes, so 360 bytes are 120 whole characters.
  d.source_snapshot = d.content.substr(0, 360);
  d.locator_json = fmt::format(R"({{"engine":"foliate","href":"ch{}.xhtml"}})", c / 4);
  return d;
}

}  // namespace

std::vector<SearchIndexDocument> generated_book(int book, std::mt19937& rng) {
  std::vector<SearchIndexDocument> docs;
  const std::string uuid = fmt::format("book-{:04}", book);
  const bool chinese = book % 5 == 0;
  for (int c = 0; c < kGeneratedChunksPerBook; ++c)
    docs.push_back(
        chunk_document(uuid, c, chinese ? chinese_text(rng, 500) : english_text(rng, 1400)));
  return docs;
}

std::vector<SearchIndexDocument> generated_chinese_book(int book, int chunks, size_t chars,
                                                        std::mt19937& rng, std::string& phrase) {
  const DictionaryWords& dictionary = dictionary_words();
  const auto draw = [&] {
    const uint64_t at = (uint64_t{rng()} << 32 | rng()) % dictionary.cumulative.back();
    // Finds the first total greater than the number drawn. With totals 5, 8 and 10, the numbers 0
    // to 4 give word 0, 5 to 7 word 1, and 8 and 9 word 2, which matches the frequencies 5, 3 and
    // 2.
    return static_cast<size_t>(
        std::upper_bound(dictionary.cumulative.begin(), dictionary.cumulative.end(), at) -
        dictionary.cumulative.begin());
  };
  const std::string uuid = fmt::format("zh-book-{:04}", book);
  const int phrase_chunk = static_cast<int>(rng() % static_cast<uint32_t>(chunks));
  std::vector<SearchIndexDocument> docs;
  for (int c = 0; c < chunks; ++c) {
    std::string text;
    std::vector<std::string> clause;
    size_t length = 0;
    while (length < chars) {
      clause.push_back(dictionary.words[draw()]);
      length += utf8_chars(clause.back());
      // A clause ends after one word in eight on average, and in any case once the chunk is long
      // enough, so no words are left over when the loop ends. Punctuation is not counted in
      // length.
      if (rng() % 8 != 0 && length < chars) continue;
      // The phrase comes from the chunk's first clause that has enough words.
      if (c == phrase_chunk && phrase.empty() && clause.size() >= 2) {
        // Takes the clause's last two to five words. They are joined before the punctuation is
        // added, so the phrase stands unbroken in the chunk.
        const size_t words = std::min<size_t>(clause.size(), 2 + rng() % 4);
        std::string cut;
        for (size_t w = clause.size() - words; w < clause.size(); ++w) cut += clause[w];
        // A phrase of two one-character words is too short; a later clause of the same chunk then
        // gets its turn.
        if (utf8_chars(cut) >= 3) phrase = cut;
      }
      for (const std::string& w : clause) text += w;
      text += rng() % 3 == 0 ? "。" : "，";
      clause.clear();
    }
    docs.push_back(chunk_document(uuid, c, std::move(text)));
  }
  return docs;
}

std::vector<SearchIndexDocument> generated_english_book(int book, int chunks, size_t chars,
                                                        std::mt19937& rng, std::string& phrase) {
  const std::string uuid = fmt::format("en-book-{:04}", book);
  const int phrase_chunk = static_cast<int>(rng() % static_cast<uint32_t>(chunks));
  std::vector<SearchIndexDocument> docs;
  for (int c = 0; c < chunks; ++c) {
    // `chars` has to be at least 1, because half the text's length is used as a divisor below.
    std::string text = english_text(rng, chars);
    if (c == phrase_chunk) {
      // Two words with one space between them, from a word start at or
      // after a random point.
      for (size_t at = rng() % (text.size() / 2); at < text.size(); ++at) {
        if (at > 0 && text[at - 1] != ' ') continue;
        const size_t first_end = text.find(' ', at);
        // A first word that ends in a full stop is passed over, since the pair would span two
        // sentences. In "ab cd. ef" the start at 0 gives "ab cd", while the start at 3 is refused.
        if (first_end == std::string::npos || first_end == at || text[first_end - 1] == '.')
          continue;
        const size_t second_end = text.find_first_of(" .", first_end + 1);
        if (second_end == std::string::npos || second_end == first_end + 1) continue;
        phrase = text.substr(at, second_end - at);
        break;
      }
    }
    docs.push_back(chunk_document(uuid, c, std::move(text)));
  }
  return docs;
}

std::string query_from_book(const std::vector<SearchIndexDocument>& docs, int book,
                            std::mt19937& pick) {
  const std::string& text = docs[pick() % docs.size()].content;
  const size_t at = pick() % (text.size() / 2);
  // Lengths are in bytes: 6 to 35 for every twentieth book, which is a Chinese one in
  // generated_book, and 12 to 131 for the others.
  const size_t len = book % 20 == 0 ? 6 + pick() % 30 : 12 + pick() % 120;
  std::string q = text.substr(at, len);
  while (!q.empty() && (static_cast<unsigned char>(q.back()) & 0xC0) == 0x80) q.pop_back();
  while (!q.empty() && (static_cast<unsigned char>(q.front()) & 0xC0) == 0x80) q.erase(0, 1);
  return q;
}

// The front of the table is where english_text draws most often, so these words stand in many
// chunks.
std::string common_english_word(std::mt19937& pick) { return english_words()[pick() % 200]; }

std::string drawn_heap_graph(size_t rows, size_t columns) {
  std::string out = "    MB\n3.952^";
  out.append(columns, ' ');
  out += "#\n";
  // With 4 rows and 10 columns the bars start at column 8 in the first row and at column 2 in the
  // last.
  for (size_t row = 0; row < rows; ++row) {
    out += "     |";
    // Each row's bars reach a little further left than the row above.
    const size_t from = columns - std::min(columns, (row + 1) * columns / (rows + 1));
    for (size_t column = 0; column < columns; ++column) {
      if (column < from) {
        out += ' ';
      } else {
        // The '@' test comes first, so a last column whose number divides by 7 gets '@' and not
        // '#'.
        out += column % 7 == 0 ? '@' : column + 1 == columns ? '#' : ':';
      }
    }
    out += '\n';
  }
  out += "   0 +";
  out.append(columns, '-');
  out += "->Gi\n";
  return out;
}

std::string hits_listing(const std::string& query, const std::vector<TextSearchHit>& hits) {
  std::string listing = "query " + query + "\n";
  for (const TextSearchHit& h : hits) {
    // The score is written as its bit pattern, so a difference in the last bit shows, which a
    // rounded decimal could hide.
    listing += fmt::format("{} {} {} {:08x} {}\n", h.book_uuid, h.section_index, h.chunk_index,
                           std::bit_cast<uint32_t>(h.score), h.chapter_title);
    listing += h.snippet + "\n" + h.expanded_context.value_or("-") + "\n" +
               h.locator_json.value_or("-") + "\n" + h.source_snapshot.value_or("-") + "\n";
    for (const auto& term : h.marked_terms) listing += "[" + term + "]";
    listing += "\n";
  }
  return listing;
}

std::string queries_digest(SearchIndexHandle& handle, const std::vector<std::string>& queries) {
  std::string listing;
  for (const std::string& query : queries) {
    TextSearchRequest r;
    r.query = query;
    r.limit = 20;
    auto hits = search_text_chunks(handle, r);
    // A failed search is written into the listing and does not stop the run, so the digest also
    // covers which queries fail.
    listing += hits ? hits_listing(query, *hits) : "failed " + query + "\n";
  }
  return sha256_hex(listing);
}

}  // namespace bq::search::testing
