#include "core/search/index_schema.h"

// For the literals' compression mode, a parameter of zstd's advanced API.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <unicode/uchar.h>

#include <memory>
#include <optional>
#include <mutex>
#include <vector>

#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::search {

namespace {

// Tags of the stored-field entries, in schema order.
enum StoredTag : uint8_t {
  kTagDocId = 0,
  kTagOwnerKey,
  kTagSourceKind,
  kTagBookUuid,
  kTagNoteUuid,
  kTagSectionIndex,
  kTagChunkIndex,
  kTagHref,
  kTagChapterTitle,
  kTagLocatorJson,
  kTagSourceSnapshot,
  kTagContent,
};

// The text entries and the members they are read back into; the two
// number entries are read apart.
struct TextTagMember {
  StoredTag tag;
  std::optional<std::string> StoredFields::*member;
};
constexpr TextTagMember kTextTagMembers[] = {
    {kTagDocId, &StoredFields::doc_id},
    {kTagOwnerKey, &StoredFields::owner_key},
    {kTagSourceKind, &StoredFields::source_kind},
    {kTagBookUuid, &StoredFields::book_uuid},
    {kTagNoteUuid, &StoredFields::note_uuid},
    {kTagHref, &StoredFields::href},
    {kTagChapterTitle, &StoredFields::chapter_title},
    {kTagLocatorJson, &StoredFields::locator_json},
    {kTagSourceSnapshot, &StoredFields::source_snapshot},
    {kTagContent, &StoredFields::content},
};

}  // namespace

void append_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

bool read_varint(std::string_view data, size_t& pos, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= data.size()) return false;
    const auto byte = static_cast<uint8_t>(data[pos++]);
    v |= uint64_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

namespace {

void put_text(std::string& out, StoredTag tag, std::string_view text) {
  out.push_back(static_cast<char>(tag));
  append_varint(out, text.size());
  out.append(text);
}

void put_number(std::string& out, StoredTag tag, uint64_t value) {
  out.push_back(static_cast<char>(tag));
  append_varint(out, value);
}

}  // namespace

const FieldSpec* SearchSchema::find(std::string_view name) const {
  for (const auto& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

SearchSchema build_search_schema() {
  using enum FieldType;
  using enum FieldIndexing;
  SearchSchema s;
  s.fields = {
      {"doc_id", kText, kRaw, true, "raw", "Q"},
      {"owner_key", kText, kRaw, true, "raw", "XO"},
      {"source_kind", kText, kRaw, true, "raw", "XK"},
      {"book_uuid", kText, kRaw, true, "raw", "XB"},
      {"note_uuid", kText, kRaw, true, "raw", "XN"},
      {"section_index", kUnsigned, kRaw, true, "", "XS"},
      {"chunk_index", kUnsigned, kNone, true, "", ""},
      {"href", kText, kNone, true, "", ""},
      {"chapter_title", kText, kNone, true, "", ""},
      {"locator_json", kText, kNone, true, "", ""},
      {"source_snapshot", kText, kNone, true, "", ""},
      {"content", kText, kTokenized, true, kWordTokenizer, "W"},
      {"content_ngram", kText, kTokenized, false, kNgramTokenizer, "N"},
  };
  return s;
}

SearchFields lookup_search_fields(const SearchSchema& schema) {
  SearchFields f;
  f.doc_id = schema.find("doc_id");
  f.owner_key = schema.find("owner_key");
  f.source_kind = schema.find("source_kind");
  f.book_uuid = schema.find("book_uuid");
  f.note_uuid = schema.find("note_uuid");
  f.section_index = schema.find("section_index");
  f.chunk_index = schema.find("chunk_index");
  f.href = schema.find("href");
  f.chapter_title = schema.find("chapter_title");
  f.locator_json = schema.find("locator_json");
  f.source_snapshot = schema.find("source_snapshot");
  f.content = schema.find("content");
  f.content_ngram = schema.find("content_ngram");
  return f;
}

std::string field_term(std::string_view prefix, std::string_view value) {
  std::string term;
  if (prefix.size() + value.size() <= kMaxTermBytes) {
    term.reserve(prefix.size() + value.size());
    term.append(prefix);
    term.append(value);
    return term;
  }
  term.append(prefix);
  term.push_back('\xff');
  term.append(sha256_hex(value));
  return term;
}

namespace {

bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  if (c < 0xAA) return false;
  // The common Han ideographs, most of a Chinese text's words, without a
  // lookup of their properties.
  if (c >= 0x4E00 && c <= 0x9FFF) return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace

bool is_word_term_text(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Unit u = decode_utf8_at(text, pos);
    if (is_letter_or_digit(u.code_point)) return true;
    pos += u.length;
  }
  return false;
}

namespace {

// The stored data is a zstd frame of the entries: a search reads the data of
// every candidate, and zstd gives it back several times faster than the
// zlib that Xapian would otherwise apply to it (Xapian leaves data that
// does not shrink as it is). Data written as plain entries, before, or
// because the frame would save too little, starts with the doc id's tag (0)
// and is read as it is; a frame starts with zstd's magic number.
//
// A frame keeps its literals (the bytes no earlier match repeats, most of a
// chunk's text) as they are, without Huffman coding: the Huffman table each
// small frame would carry is built anew at every read, and took nine
// tenths of a candidate's decompression (a Chinese chunk's frame is read
// about ten times faster, for a fifth more bytes; an English one's for half
// as many again). Frames written before with coded literals read as ever.
constexpr int kStoredDataLevel = 1;
// Entries whose frame would save less than a quarter of their size are
// kept as they are: a passage whose text repeats little (Chinese text, whose
// literals the frame keeps uncoded, saves about a fifth) then takes a little
// more room, and a search reads it in place instead of decompressing it into
// a buffer first, which took a twentieth of a Chinese phrase search.
constexpr size_t kLeastSavedShare = 4;
// No document comes near this; a frame claiming more is damaged.
constexpr unsigned long long kMaxStoredDataBytes = 64ull << 20;

bool is_zstd_frame(std::string_view data) {
  return data.size() >= 4 && static_cast<uint8_t>(data[0]) == 0x28 &&
         static_cast<uint8_t>(data[1]) == 0xB5 && static_cast<uint8_t>(data[2]) == 0x2F &&
         static_cast<uint8_t>(data[3]) == 0xFD;
}

struct CompressorDeleter {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DecompressorDeleter {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

using Compressor = std::unique_ptr<ZSTD_CCtx, CompressorDeleter>;

// The compression contexts not in use. A context keeps its workspace (half
// a megabyte for a large document) between documents; kept per thread, each
// thread that ever wrote the index held one for the rest of the run.
// Contexts come from here for a document and go back after it, and the
// ones here are freed when the index's writes are done.
struct CompressorPool {
  std::mutex mutex;
  std::vector<Compressor> free;
};

CompressorPool& compressor_pool() {
  static CompressorPool pool;
  return pool;
}

std::string compressed_or_plain(std::string plain) {
  CompressorPool& pool = compressor_pool();
  Compressor context;
  {
    std::lock_guard lock(pool.mutex);
    if (!pool.free.empty()) {
      context = std::move(pool.free.back());
      pool.free.pop_back();
    }
  }
  if (!context) {
    context.reset(ZSTD_createCCtx());
    if (!context) return plain;
    // The parameters stay with the context. A library that does not know
    // the literals' mode keeps coding them, which reads as well.
    if (ZSTD_isError(
            ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kStoredDataLevel)))
      return plain;
    (void)ZSTD_CCtx_setParameter(context.get(), ZSTD_c_literalCompressionMode, ZSTD_ps_disable);
  }
  std::string frame(ZSTD_compressBound(plain.size()), '\0');
  const size_t size =
      ZSTD_compress2(context.get(), frame.data(), frame.size(), plain.data(), plain.size());
  {
    std::lock_guard lock(pool.mutex);
    pool.free.push_back(std::move(context));
  }
  if (ZSTD_isError(size) || size > plain.size() - plain.size() / kLeastSavedShare) return plain;
  frame.resize(size);
  return frame;
}

// The entries of a frame into the front of `buffer`, which grows to hold
// them and is not cut back to their size (a thread reading one candidate
// after another does not fill it with zeros for each): their size, or none
// when the frame cannot be read.
std::optional<size_t> decompress_into(std::string_view frame, std::string& buffer) {
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN ||
      size > kMaxStoredDataBytes)
    return std::nullopt;
  thread_local std::unique_ptr<ZSTD_DCtx, DecompressorDeleter> context(ZSTD_createDCtx());
  if (!context) return std::nullopt;
  const auto n = static_cast<size_t>(size);
  if (buffer.size() < n) buffer.resize(n);
  const size_t got =
      ZSTD_decompressDCtx(context.get(), buffer.data(), n, frame.data(), frame.size());
  if (ZSTD_isError(got) || got != n) return std::nullopt;
  return n;
}

std::string decompressed(std::string_view frame) {
  std::string plain;
  const std::optional<size_t> size = decompress_into(frame, plain);
  plain.resize(size.value_or(0));
  return plain;
}

// A search reads the entries of one candidate after another: each thread
// decompresses them into a buffer of its own, kept while it stays small.
constexpr size_t kKeptEntriesBytes = 256 * 1024;

template <class Read>
auto with_entries(std::string_view frame, const Read& read) {
  thread_local std::string entries;
  const std::optional<size_t> size = decompress_into(frame, entries);
  auto result = read(std::string_view(entries.data(), size.value_or(0)));
  if (entries.capacity() > kKeptEntriesBytes) std::string().swap(entries);
  return result;
}

// Calls `entry(tag, number, text)` for each entry in order (the number of a
// number entry, the text of a text entry) while it returns true, up to the
// first damaged entry.
template <class Entry>
void walk_entries(std::string_view data, Entry&& entry) {
  size_t pos = 0;
  while (pos < data.size()) {
    const auto tag = static_cast<uint8_t>(data[pos++]);
    uint64_t v = 0;
    if (!read_varint(data, pos, v)) return;
    if (tag == kTagSectionIndex || tag == kTagChunkIndex) {
      if (!entry(tag, v, std::string_view())) return;
      continue;
    }
    if (v > data.size() - pos) return;
    const std::string_view text = data.substr(pos, v);
    pos += v;
    if (!entry(tag, 0, text)) return;
  }
}

StoredFields decode_entries(std::string_view data, bool with_ids = true);
StoredFields decode_search_entries(std::string_view data) { return decode_entries(data, false); }

std::string encode_entries(const SearchIndexDocument& doc) {
  std::string out;
  out.reserve(doc.content.size() + doc.doc_id.size() * 2 + 128 +
              (doc.locator_json ? doc.locator_json->size() : 0) +
              (doc.source_snapshot ? doc.source_snapshot->size() : 0));
  put_text(out, kTagDocId, doc.doc_id);
  put_text(out, kTagOwnerKey, doc.owner_key);
  put_text(out, kTagSourceKind, source_kind_text(doc.source_kind));
  put_text(out, kTagBookUuid, doc.book_uuid);
  if (doc.note_uuid) put_text(out, kTagNoteUuid, *doc.note_uuid);
  put_number(out, kTagSectionIndex, doc.section_index);
  put_number(out, kTagChunkIndex, doc.chunk_index);
  if (doc.href) put_text(out, kTagHref, *doc.href);
  put_text(out, kTagChapterTitle, doc.chapter_title);
  if (doc.locator_json) put_text(out, kTagLocatorJson, *doc.locator_json);
  if (doc.source_snapshot) put_text(out, kTagSourceSnapshot, *doc.source_snapshot);
  put_text(out, kTagContent, doc.content);
  return out;
}

}  // namespace

std::string encode_stored_fields(const SearchIndexDocument& doc) {
  return compressed_or_plain(encode_entries(doc));
}

void release_stored_field_compressors() {
  std::vector<Compressor> gone;
  CompressorPool& pool = compressor_pool();
  std::lock_guard lock(pool.mutex);
  gone.swap(pool.free);
}

std::string stored_entries(std::string_view data) {
  if (is_zstd_frame(data)) return decompressed(data);
  return std::string(data);
}

StoredFields decode_stored_fields(std::string_view data) {
  if (is_zstd_frame(data))
    return with_entries(data, [](std::string_view entries) { return decode_entries(entries); });
  return decode_entries(data);
}

StoredFields decode_search_fields(std::string_view data) {
  if (is_zstd_frame(data)) return with_entries(data, decode_search_entries);
  return decode_search_entries(data);
}

std::string stored_content(std::string_view data) {
  const auto content_of = [](std::string_view entries) {
    std::string content;
    walk_entries(entries, [&](uint8_t tag, uint64_t, std::string_view text) {
      if (tag != kTagContent) return true;
      content.assign(text);
      return false;
    });
    return content;
  };
  if (is_zstd_frame(data)) return with_entries(data, content_of);
  return content_of(data);
}

namespace {

StoredFields decode_entries(std::string_view data, bool with_ids) {
  StoredFields f;
  walk_entries(data, [&](uint8_t tag, uint64_t number, std::string_view text) {
    if (tag == kTagSectionIndex) {
      f.section_index = number;
    } else if (tag == kTagChunkIndex) {
      f.chunk_index = number;
    } else if (!with_ids && (tag == kTagDocId || tag == kTagOwnerKey)) {
      return true;
    } else {
      for (const TextTagMember& entry : kTextTagMembers) {
        if (entry.tag == tag) {
          f.*entry.member = std::string(text);
          break;
        }
      }
    }
    return true;
  });
  return f;
}

}  // namespace

std::string_view source_kind_text(SourceKind kind) {
  switch (kind) {
    case SourceKind::kNoteExcerpt:
      return "note_excerpt";
    case SourceKind::kNoteContent:
      return "note_content";
    case SourceKind::kBookText:
      break;
  }
  return "book_text";
}

SourceKind source_kind_from_text(std::string_view text) {
  if (text == "note_excerpt") return SourceKind::kNoteExcerpt;
  if (text == "note_content") return SourceKind::kNoteContent;
  return SourceKind::kBookText;
}

}  // namespace bq::search
