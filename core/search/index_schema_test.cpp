#include "core/search/index_schema.h"

#include <gtest/gtest.h>

// For the size of a frame's header.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/text.h"

namespace bq::search {
namespace {

TEST(SearchSchema, HasThirteenFieldsWithPrefixFreeTermPrefixes) {
  const SearchSchema s = build_search_schema();
  ASSERT_EQ(s.fields.size(), 13u);
  EXPECT_EQ(s.fields.front().name, "doc_id");
  EXPECT_EQ(s.fields.back().name, "content_ngram");
  EXPECT_FALSE(s.find("content_ngram")->stored);
  const SearchFields f = lookup_search_fields(s);
  EXPECT_EQ(f.content->tokenizer, "zh_words");
  EXPECT_EQ(f.content_ngram->tokenizer, "cjk_ngram");
  for (const auto& a : s.fields) {
    for (const auto& b : s.fields) {
      if (&a == &b || a.prefix.empty() || b.prefix.empty()) continue;
      EXPECT_FALSE(b.prefix.starts_with(a.prefix)) << a.name << " " << b.name;
    }
  }
}

TEST(FieldTerms, LongValuesAreHashedTheSameWayEveryTime) {
  const std::string long_value(300, 'x');
  const std::string term = field_term("W", long_value);
  EXPECT_LE(term.size(), kMaxTermBytes);
  EXPECT_EQ(term, field_term("W", long_value));
  EXPECT_NE(term, field_term("W", long_value + "y"));
  EXPECT_EQ(field_term("W", "abc"), "Wabc");
  EXPECT_EQ(field_term("XB", std::string(243, 'a')).size(), 245u);
}

// A word is a term when it holds a letter or digit of any script; the
// spaces and punctuation the segmenter gives as words of their own are not.
TEST(WordTerms, AreTheWordsHoldingALetterOrDigit) {
  const struct {
    std::string_view word;
    bool term;
  } cases[] = {
      {"中华", true},    {"一", true},     {"鿿", true},       {"㐀", true},
      {"𠀀", true},      {"abc", true},    {"C++", true},      {"3.14%", true},
      {"ｆｕｌｌ", true}, {"Ⅻ", true},      {"²", true},        {"äöü", true},
      {"", false},       {" ", false},     {"\t", false},     {"\r\n", false},
      {"，", false},     {"。", false},    {"、", false},      {"“", false},
      {"《", false},     {"　", false},    {"...", false},     {"%", false},
      {"_", false},      {"😀😀", false},  {"\xFF\xFE", false}, {"\xE4\xB8", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_word_term_text(c.word), c.term) << c.word;
}

TEST(StoredFields, RoundTripKeepsAbsenceAndEmptyTexts) {
  SearchIndexDocument d;
  d.doc_id = "id";
  d.owner_key = "book:b";
  d.source_kind = SourceKind::kNoteExcerpt;
  d.section_index = 4000000000u;
  d.chunk_index = 7;
  d.content = std::string("with\0zero", 9);
  d.source_snapshot = "";
  const StoredFields f = decode_stored_fields(encode_stored_fields(d));
  EXPECT_EQ(f.doc_id, "id");
  EXPECT_EQ(f.source_kind, "note_excerpt");
  EXPECT_EQ(f.book_uuid, "");
  EXPECT_EQ(f.note_uuid, std::nullopt);
  EXPECT_EQ(f.href, std::nullopt);
  EXPECT_EQ(f.chapter_title, "");
  EXPECT_EQ(f.source_snapshot, "");
  EXPECT_EQ(f.section_index, 4000000000u);
  EXPECT_EQ(f.chunk_index, 7u);
  EXPECT_EQ(f.content, d.content);
}

TEST(StoredFields, TruncatedDataNeverReadsPastTheEnd) {
  SearchIndexDocument d;
  d.doc_id = "abcdef";
  d.content = "content";
  const std::string data = encode_stored_fields(d);
  for (size_t n = 0; n < data.size(); ++n) {
    const StoredFields f = decode_stored_fields(std::string_view(data).substr(0, n));
    if (f.doc_id) {
      EXPECT_EQ(*f.doc_id, "abcdef");
    }
    const StoredFields found = decode_search_fields(std::string_view(data).substr(0, n));
    if (found.content) {
      EXPECT_EQ(*found.content, "content");
    }
  }
  EXPECT_FALSE(
      decode_stored_fields(std::string_view("\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11))
          .doc_id);
}

TEST(StoredFields, ChunksAreCompressedAndDataWrittenPlainBeforeStillReads) {
  SearchIndexDocument d;
  d.doc_id = "doc-1";
  d.book_uuid = "b";
  d.chunk_index = 3;
  for (int i = 0; i < 200; ++i) d.content += "第" + std::to_string(i) + "章 the chapter ";
  const std::string data = encode_stored_fields(d);
  const std::string entries = stored_entries(data);
  ASSERT_EQ(data.substr(0, 4), "\x28\xb5\x2f\xfd");
  EXPECT_LT(data.size(), entries.size());
  // The entries are what was stored before they were compressed, and read
  // the same.
  ASSERT_EQ(entries.front(), '\0');
  EXPECT_EQ(stored_entries(entries), entries);
  for (const std::string& form : {data, entries}) {
    const StoredFields f = decode_stored_fields(form);
    EXPECT_EQ(f.doc_id, "doc-1");
    EXPECT_EQ(f.chunk_index, 3u);
    EXPECT_EQ(f.content, d.content);
    // A search's read leaves the passage's id and owner's key out.
    const StoredFields found = decode_search_fields(form);
    EXPECT_EQ(found.doc_id, std::nullopt);
    EXPECT_EQ(found.owner_key, std::nullopt);
    EXPECT_EQ(found.book_uuid, "b");
    EXPECT_EQ(found.chunk_index, 3u);
    EXPECT_EQ(found.content, d.content);
    EXPECT_EQ(stored_content(form), d.content);
  }
  // A frame cut short, or one claiming more than any document holds, reads
  // as nothing at all, even right after a whole one was read.
  for (size_t n = 4; n < data.size(); ++n) {
    const StoredFields f = decode_stored_fields(std::string_view(data).substr(0, n));
    EXPECT_FALSE(f.doc_id) << n;
    EXPECT_EQ(stored_entries(std::string_view(data).substr(0, n)), "") << n;
    EXPECT_EQ(decode_stored_fields(data).content, d.content);
    EXPECT_EQ(stored_content(std::string_view(data).substr(0, n)), "") << n;
  }
  // Magic, a descriptor with an eight-byte content size, the window, and
  // 2^40 bytes.
  const std::string huge("\x28\xb5\x2f\xfd\xc0\x00\x00\x00\x00\x00\x00\x01\x00\x00", 14);
  EXPECT_FALSE(decode_stored_fields(huge).content);
}

TEST(StoredFields, EntriesThatCompressLittleAreKeptAsTheyAre) {
  // A passage whose characters seldom repeat, but for a few common words (as
  // in Chinese text), saves about a tenth in a frame whose literals are
  // uncoded: it is stored plain, and read the same by both reads.
  const std::vector<std::string> words{"中国", "我们", "时候", "学习", "问题"};
  SearchIndexDocument d;
  d.doc_id = "book:0f0e:section:1:chunk:2";
  d.owner_key = "book:0f0e";
  d.book_uuid = "0f0e";
  d.chapter_title = "第一章";
  d.section_index = 1;
  d.chunk_index = 2;
  uint32_t state = 7;
  for (int i = 0; i < 440; ++i) {
    state = state * 1664525u + 1013904223u;
    if (i % 10 == 0) {
      d.content += words[(state >> 16) % words.size()];
    } else {
      append_utf8(d.content, static_cast<char32_t>(0x4E00 + (state >> 12) % 0x5000));
    }
  }
  const std::string data = encode_stored_fields(d);
  ASSERT_EQ(data.front(), '\0');
  EXPECT_EQ(stored_entries(data), data);
  const StoredFields all = decode_stored_fields(data);
  EXPECT_EQ(all.doc_id, d.doc_id);
  EXPECT_EQ(all.owner_key, d.owner_key);
  const StoredFields found = decode_search_fields(data);
  EXPECT_EQ(found.doc_id, std::nullopt);
  EXPECT_EQ(found.book_uuid, "0f0e");
  EXPECT_EQ(found.chapter_title, "第一章");
  EXPECT_EQ(found.section_index, 1u);
  EXPECT_EQ(found.chunk_index, 2u);
  EXPECT_EQ(found.content, d.content);
  EXPECT_EQ(stored_content(data), d.content);
}

// How the literals of each compressed block of a frame are kept: the type
// field of each block's literals section (0 as they are, 1 one byte
// repeated, 2 and 3 Huffman coded), one entry a compressed block.
std::vector<int> literal_block_types(std::string_view frame) {
  std::vector<int> types;
  const size_t header = ZSTD_frameHeaderSize(frame.data(), frame.size());
  if (ZSTD_isError(header)) return types;
  for (size_t at = header; at + 3 <= frame.size();) {
    const auto byte = [&](size_t i) {
      return static_cast<uint32_t>(static_cast<uint8_t>(frame[i]));
    };
    const uint32_t block = byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16;
    const uint32_t type = (block >> 1) & 3;
    const uint32_t size = block >> 3;
    at += 3;
    if (type == 2 && at < frame.size()) types.push_back(static_cast<int>(byte(at) & 3));
    at += type == 1 ? 1 : size;
    if (block & 1) break;
  }
  return types;
}

TEST(StoredFields, FramesKeepTheLiteralsOfChunksUncoded) {
  // A search decompresses every candidate's frame; a Huffman table in each
  // would be built anew at every read. Chunks of characters or words drawn
  // from a few dozen, which Huffman coding would shrink further.
  const std::vector<std::vector<std::string>> alphabets{
      {"的", "是", "在", "我", "们", "这", "里", "学", "习", "中", "文", "而", "且", "每",
       "天", "都", "读", "书", "老", "师", "说", "本", "很", "有", "意", "思", "，", "。"},
      {"the ", "reader ", "opens ", "a ", "library ", "and ", "searches ", "passages ", "of ",
       "every ", "book ", "for ", "phrase ", "in ", "its ", "text ", "quietly ", "again "},
  };
  for (const auto& alphabet : alphabets) {
    SearchIndexDocument d;
    d.doc_id = "doc";
    d.book_uuid = "b";
    uint32_t state = 2026;
    for (int i = 0; i < 600; ++i) {
      state = state * 1664525u + 1013904223u;
      d.content += alphabet[(state >> 16) % alphabet.size()];
    }
    const std::string data = encode_stored_fields(d);
    ASSERT_EQ(data.substr(0, 4), "\x28\xb5\x2f\xfd") << alphabet.front();
    const std::vector<int> types = literal_block_types(data);
    ASSERT_FALSE(types.empty()) << alphabet.front();
    for (const int type : types) EXPECT_LT(type, 2) << alphabet.front();
    EXPECT_EQ(decode_stored_fields(data).content, d.content) << alphabet.front();
  }
}

}  // namespace
}  // namespace bq::search
