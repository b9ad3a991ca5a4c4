// The fields of the full-text index and how each is kept in Xapian: raw
// fields are boolean terms under a prefix of their own, the word field's
// terms come from its tokenizer, each with its count and no positions, the
// character pairs go to pair postings files of our own beside Xapian's
// (pair_postings.h; a phrase of pairs is found in the stored text:
// phrase_holders.h), and every stored field travels in one blob, kept in the
// pair postings file of a split index's database, else in the document's
// value slot for it (stored_data.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/search_document.h"

namespace bq::search {

inline constexpr uint32_t kSearchSchemaVersion = 10;
// Xapian refuses terms longer than this; longer ones are hashed.
inline constexpr size_t kMaxTermBytes = 245;

enum class FieldType { kText, kUnsigned };
enum class FieldIndexing { kNone, kRaw, kTokenized };

struct FieldSpec {
  std::string_view name;
  FieldType type = FieldType::kText;
  FieldIndexing indexing = FieldIndexing::kNone;
  bool stored = false;
  // For tokenized fields: the registered tokenizer's name.
  std::string_view tokenizer;
  // Term prefix of an indexed field; prefix-free across the schema.
  std::string_view prefix;
};

struct SearchSchema {
  std::vector<FieldSpec> fields;

  const FieldSpec* find(std::string_view name) const;
};

inline constexpr std::string_view kWordTokenizer = "zh_words";
inline constexpr std::string_view kNgramTokenizer = "cjk_ngram";

SearchSchema build_search_schema();

// The handles of the fields that index operations use.
struct SearchFields {
  const FieldSpec* doc_id = nullptr;
  const FieldSpec* owner_key = nullptr;
  const FieldSpec* source_kind = nullptr;
  const FieldSpec* book_uuid = nullptr;
  const FieldSpec* note_uuid = nullptr;
  const FieldSpec* section_index = nullptr;
  const FieldSpec* chunk_index = nullptr;
  const FieldSpec* href = nullptr;
  const FieldSpec* chapter_title = nullptr;
  const FieldSpec* locator_json = nullptr;
  const FieldSpec* source_snapshot = nullptr;
  const FieldSpec* content = nullptr;
  const FieldSpec* content_ngram = nullptr;
};

// Every pointer is set when the schema holds all 13 names.
SearchFields lookup_search_fields(const SearchSchema& schema);

// The Xapian term of `value` in a field: prefix + value, or, when that is
// longer than Xapian allows, prefix + 0xFF + the SHA-256 hex of the value
// (0xFF never occurs in UTF-8 text, so a hashed term cannot equal a plain one).
std::string field_term(std::string_view prefix, std::string_view value);

// Whether a word the tokenizer gives is kept as a word term, in the index
// and in a query: one holding a letter or a digit. Spaces and punctuation
// are no word a search asks for by itself; a phrase holding them is found
// by its character pairs and its passage's text.
bool is_word_term_text(std::string_view text);

// The stored values of one document, as read back.
struct StoredFields {
  std::optional<std::string> doc_id;
  std::optional<std::string> owner_key;
  std::optional<std::string> source_kind;
  std::optional<std::string> book_uuid;
  std::optional<std::string> note_uuid;
  std::optional<uint64_t> section_index;
  std::optional<uint64_t> chunk_index;
  std::optional<std::string> href;
  std::optional<std::string> chapter_title;
  std::optional<std::string> locator_json;
  std::optional<std::string> source_snapshot;
  std::optional<std::string> content;
};

// The stored fields' blob: the stored entries, compressed.
std::string encode_stored_fields(const SearchIndexDocument& doc);
// Frees the compression contexts kept between documents; the next document
// makes a new one.
void release_stored_field_compressors();
// The entries of a data blob, one per stored field (absent ones left out):
// the frame's content, or the blob itself when it holds them as they are,
// as data written before they were compressed does. Empty for a damaged
// frame.
std::string stored_entries(std::string_view data);
// Either form. Unreadable data yields the fields read before the fault.
StoredFields decode_stored_fields(std::string_view data);
// The fields a search reads of a passage it found: all but its id and its
// owner's key, which are left out (copying neither).
StoredFields decode_search_fields(std::string_view data);
// The content field of either form alone; empty when absent or unreadable.
std::string stored_content(std::string_view data);

// An unsigned number as a varint: seven bits a byte, low ones first, the
// top bit set on all but the last byte.
void append_varint(std::string& out, uint64_t v);
// The varint at `pos` of `data` into `v`, `pos` moved past it; false when
// `data` ends first or it is longer than a 64-bit number's.
bool read_varint(std::string_view data, size_t& pos, uint64_t& v);

}  // namespace bq::search
