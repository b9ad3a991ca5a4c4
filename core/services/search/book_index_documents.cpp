#include "core/services/search/book_index_documents.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/domain/note_document/locator_payload.h"
#include "core/domain/note_document/note_content.h"
#include "core/services/search/book_text_chunking.h"
#include "core/utils/text.h"

namespace bq::services::search {

namespace {

using domain::collapse_whitespace;

Error with_cause(Error error, Error cause) {
  error.cause = std::make_shared<const Error>(std::move(cause));
  return error;
}

constexpr size_t kReadBufferBytes = 8192;
// A line of the sections file longer than this is refused rather than held.
constexpr size_t kMaxSectionLineBytes = 64u << 20;

std::optional<std::string> collapsed_optional(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string c = collapse_whitespace(*v);
  if (c.empty()) return std::nullopt;
  return c;
}

bool is_break_char(char32_t c) {
  if (is_unicode_whitespace(c)) return true;
  switch (c) {
    case U'!':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U']':
    case U'}':
    case U'！':
    case U'）':
    case U'，':
    case U'：':
    case U'；':
    case U'？':
    case U'、':
    case U'。':
    case U'》':
    case U'】':
      return true;
    default:
      return false;
  }
}

uint32_t saturating_chunk_index(uint32_t chunk_index, size_t piece) {
  const uint64_t v = uint64_t{chunk_index} * kChunkMultiplier + piece;
  return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                  : static_cast<uint32_t>(v);
}

bool is_generic_section_label(std::string_view label) {
  constexpr std::string_view kPrefix = "section ";
  if (label.size() <= kPrefix.size() || !ascii_iequals(label.substr(0, kPrefix.size()), kPrefix))
    return false;
  for (size_t i = kPrefix.size(); i < label.size(); ++i)
    if (label[i] < '0' || label[i] > '9') return false;
  return true;
}

std::optional<std::string> document_locator(const std::optional<std::string>& locator_json) {
  if (!locator_json) return std::nullopt;
  const nlohmann::json kept =
      domain::project_search_index_locator(nlohmann::json::parse(*locator_json, nullptr, false));
  if (kept.empty()) return std::nullopt;
  return kept.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Streams normalised sections from the sections file, one line at a time.
class SectionFileReader {
 public:
  SectionFileReader(std::string path, std::ifstream in)
      : path_(std::move(path)), in_(std::move(in)) {}

  // None at the end of the file.
  Result<std::optional<domain::BookSectionExtraction>> next() {
    std::string line;
    while (true) {
      line.clear();
      if (!read_line(line)) {
        if (in_.bad()) return fail(read_error(Error("read failed")));
        return std::optional<domain::BookSectionExtraction>();
      }
      ++line_count_;
      if (too_long_) return fail(read_error(Error("line is too long")));
      if (!is_valid_utf8(line))
        return fail(read_error(Error("stream did not contain valid UTF-8")));
      if (is_blank(line)) continue;
      auto decoded = domain::deserialize_book_section_extraction(line);
      if (!decoded) {
        return fail(
            with_cause(Error(fmt::format("cannot parse extracted book section line {} from {}",
                                         line_count_, path_)),
                       std::move(decoded).error()));
      }
      domain::BookSectionExtraction s = normalize_extracted_section(*decoded);
      if (s.text.empty()) continue;
      return std::optional<domain::BookSectionExtraction>(std::move(s));
    }
  }

 private:
  Error read_error(Error cause) const {
    return with_cause(Error(fmt::format("cannot read extracted book section line {} from {}",
                                        line_count_, path_)),
                      std::move(cause));
  }
  bool read_line(std::string& line) {
    too_long_ = false;
    bool any = false;
    while (true) {
      if (pos_ == len_) {
        if (!in_) return any;
        in_.read(buffer_, kReadBufferBytes);
        len_ = static_cast<size_t>(in_.gcount());
        pos_ = 0;
        if (len_ == 0) return any;
      }
      any = true;
      const char* start = buffer_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      const size_t take =
          nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : len_ - pos_;
      if (line.size() + take > kMaxSectionLineBytes) {
        too_long_ = true;
      } else {
        line.append(start, take);
      }
      pos_ += take;
      if (nl) {
        ++pos_;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
    }
  }

  std::string path_;
  std::ifstream in_;
  char buffer_[kReadBufferBytes];
  size_t pos_ = 0;
  size_t len_ = 0;
  size_t line_count_ = 0;
  bool too_long_ = false;
};

// The manifest of the sections a book's documents are made from, taken one
// section at a time as each document is made: its digest and counts are
// those of the whole list, which is not held, so that a book of many small
// sections is not held once more as manifest entries.
class ManifestTally {
 public:
  explicit ManifestTally(std::string_view book_uuid) : book_uuid_(book_uuid), digest_(book_uuid) {}

  void add(const domain::MarkdownManifestSection& section) {
    digest_.add(section);
    ++count_;
    readable_ += count_readable_chars(section.chunk_text);
  }
  bool empty() const { return count_ == 0; }

  MarkdownManifest finish(int64_t created_at) {
    MarkdownManifest m;
    m.book_uuid = std::string(book_uuid_);
    m.source_hash = digest_.finish_hex();
    m.source_revision = "sha256:" + m.source_hash;
    m.created_at = created_at;
    m.section_count = m.chunk_count = count_;
    m.readable_chars = readable_;
    return m;
  }

 private:
  std::string_view book_uuid_;
  domain::ManifestSectionsDigest digest_;
  uint32_t count_ = 0;
  uint64_t readable_ = 0;
};

// The section's text goes once it is converted, before the documents are
// made of it: a section of 150 MB held it twice more beside them.
void add_section(std::string_view book_uuid, const std::string& owner_key,
                 domain::BookSectionExtraction section, ManifestTally& manifest,
                 std::vector<SearchIndexDocument>& docs) {
  const domain::MarkdownManifestSection converted =
      domain::manifest_section_from_extraction(section);
  // Taken out, not assigned over: a string assigned an empty one keeps
  // its buffer.
  (void)std::exchange(section, {});
  for (auto& d : build_section_documents(book_uuid, owner_key, converted))
    docs.push_back(std::move(d));
  manifest.add(converted);
}

void apply_source_revision(MarkdownManifest& manifest, const std::optional<std::string>& revision) {
  if (!revision) return;
  std::string collapsed = collapse_whitespace(*revision);
  if (!collapsed.empty()) manifest.source_revision = std::move(collapsed);
}

// Where the piece after a cut starts: `from`, the start the overlap gives,
// moved back to the start of its word when a space lies within reach, so that
// a piece (and a snippet taken from its start) never begins inside a word or
// with the stop that ended the sentence before. Text without spaces, such as
// Chinese, keeps the start the overlap gives. Moving back only lengthens the
// overlap, so a phrase across the cut stays whole in one of the two pieces.
// `starts`: the byte offsets of the characters from the piece's start on.
size_t overlapped_start(std::string_view text, const std::vector<size_t>& starts, size_t from) {
  constexpr size_t kWordReach = 32;
  const auto space = [&](size_t i) {
    return is_unicode_whitespace(decode_utf8_at(text, starts[i]).code_point);
  };
  for (size_t i = from, reach = 0; i > 0 && reach <= kWordReach; --i, ++reach) {
    if (space(i - 1)) return i;
  }
  return from;
}

// `text` white-space-collapsed and without its soft hyphens (U+00AD). A
// book marks with them where a word may break at a line end; they show
// nothing within a line, and left in they cut the word in two for the
// index, so that "extraordinary" found no passage of a book that writes
// "extra\u00ADordinary". Text without them is not copied first: a section
// may be 150 MB.
std::string collapsed_without_soft_hyphens(std::string_view text) {
  constexpr std::string_view kSoftHyphen = "\xC2\xAD";
  if (text.find(kSoftHyphen) == std::string_view::npos) return collapse_whitespace(text);
  std::string kept;
  kept.reserve(text.size());
  for (size_t from = 0; from < text.size();) {
    const size_t at = std::min(text.find(kSoftHyphen, from), text.size());
    kept.append(text.substr(from, at - from));
    from = at + kSoftHyphen.size();
  }
  return collapse_whitespace(kept);
}

}  // namespace

std::string text_snapshot(std::string_view text) {
  return std::string(utf8_prefix(collapse_whitespace(text), kSnapshotChars));
}

domain::BookSectionExtraction normalize_extracted_section(const domain::BookSectionExtraction& s) {
  domain::BookSectionExtraction out;
  out.section_index = s.section_index;
  out.chunk_index = s.chunk_index;
  out.text = collapsed_without_soft_hyphens(s.text);
  out.href = collapsed_optional(s.href);
  out.chapter_title = collapsed_without_soft_hyphens(s.chapter_title.value_or(""));
  out.source_snapshot = collapsed_optional(s.source_snapshot);
  out.locator_json = collapsed_optional(s.locator_json);
  return out;
}

std::vector<std::string_view> split_section_text(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); pos += decode_utf8_at(text, pos).length) ++n;
  // Views: copies of the pieces of a section of 150 MB of text, which
  // overlap, took 176 MB more beside it and its documents.
  std::vector<std::string_view> pieces;
  if (n <= kSplitThresholdChars) {
    if (!is_blank(text)) pieces.emplace_back(text);
    return pieces;
  }
  // The byte offsets of the characters of one piece and of those up to the
  // ceiling after its start (then the end of the text), made again for each
  // piece: a piece and the start of the next lie within them, and offsets
  // of every character of a section of 150 million kept 1.2 GB.
  std::vector<size_t> starts;
  starts.reserve(kPieceCeilingChars + 2);
  size_t start = 0;
  size_t start_byte = 0;
  while (true) {
    const size_t rest = n - start;
    starts.clear();
    size_t pos = start_byte;
    for (size_t i = 0, span = std::min(rest, kPieceCeilingChars + 1); i <= span; ++i) {
      starts.push_back(pos);
      if (pos < text.size()) pos += decode_utf8_at(text, pos).length;
    }
    size_t c = 0;
    if (rest <= kPieceTargetChars) {
      c = rest;
    } else {
      const size_t looked = std::min(rest, kPieceCeilingChars + 1);
      c = kPieceTargetChars;
      for (size_t k = std::min(kPieceCeilingChars, looked); k >= kLowestBreakChars; --k) {
        if (is_break_char(decode_utf8_at(text, starts[k - 1]).code_point)) {
          c = k;
          break;
        }
      }
    }
    const size_t end = std::min(c, rest);
    const std::string_view piece = text.substr(starts[0], starts[end] - starts[0]);
    if (!is_blank(piece)) pieces.emplace_back(piece);
    if (end >= rest) break;
    const size_t next = overlapped_start(text, starts, c - kPieceOverlapChars);
    start += next;
    start_byte = starts[next];
  }
  return pieces;
}

std::vector<SearchIndexDocument> build_section_documents(
    std::string_view book_uuid, std::string_view owner_key,
    const domain::MarkdownManifestSection& section) {
  std::vector<SearchIndexDocument> docs;
  const std::string text = collapse_whitespace(section.chunk_text);
  if (text.empty()) return docs;
  const std::vector<std::string_view> pieces = split_section_text(text);
  std::string label = collapse_whitespace(section.chapter_title.value_or(""));
  if (is_generic_section_label(label)) label.clear();
  const std::optional<std::string> locator = document_locator(section.locator_json);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const uint32_t chunk =
        pieces.size() == 1 ? section.chunk_index : saturating_chunk_index(section.chunk_index, i);
    SearchIndexDocument d;
    d.doc_id = fmt::format("book:{}:section:{}:chunk:{}", book_uuid, section.section_index, chunk);
    d.owner_key = std::string(owner_key);
    d.source_kind = bq::search::SourceKind::kBookText;
    d.book_uuid = std::string(book_uuid);
    d.section_index = section.section_index;
    d.chunk_index = chunk;
    if (!section.href.empty()) d.href = section.href;
    d.chapter_title = label;
    d.content = collapse_whitespace(pieces[i]);
    d.locator_json = locator;
    d.source_snapshot =
        section.source_snapshot ? *section.source_snapshot : text_snapshot(pieces[i]);
    docs.push_back(std::move(d));
  }
  return docs;
}

Result<std::pair<MarkdownManifest, std::vector<SearchIndexDocument>>> build_book_index_documents(
    std::string_view book_uuid, BookTextIndexInput input, int64_t created_at) {
  const std::string owner_key = bq::search::book_owner_key(book_uuid);
  ManifestTally sections(book_uuid);
  std::vector<SearchIndexDocument> docs;
  // A document or more a section.
  docs.reserve(input.sections.size());

  std::optional<SectionFileReader> file;
  if (input.sections_path) {
    const std::string path(trim_unicode_whitespace(*input.sections_path));
    if (!path.empty()) {
      std::ifstream in(path, std::ios::binary);
      if (!in) {
        return fail(
            with_cause(Error(fmt::format("cannot open extracted book sections file: {}", path)),
                       Error::from_errno(errno)));
      }
      file.emplace(path, std::move(in));
    }
  }
  // Each section's text goes as its documents are made, and the sections
  // once all are.
  for (auto& s : input.sections) {
    domain::BookSectionExtraction n = normalize_extracted_section(s);
    (void)std::exchange(s, {});
    if (n.text.empty()) continue;
    // The whole text stands in only for a book whose sections give none.
    input.markdown.reset();
    add_section(book_uuid, owner_key, std::move(n), sections, docs);
  }
  std::vector<domain::BookSectionExtraction>().swap(input.sections);
  if (file) {
    while (true) {
      auto next = file->next();
      if (!next) return fail(std::move(next).error());
      if (!*next) break;
      input.markdown.reset();
      add_section(book_uuid, owner_key, std::move(**next), sections, docs);
    }
  }
  if (!sections.empty()) {
    MarkdownManifest manifest = sections.finish(created_at);
    apply_source_revision(manifest, input.source_revision);
    return std::make_pair(std::move(manifest), std::move(docs));
  }
  if (input.markdown && !is_blank(*input.markdown)) {
    MarkdownManifest manifest =
        chunk_markdown_sections(book_uuid, trim_unicode_whitespace(*input.markdown), created_at);
    apply_source_revision(manifest, input.source_revision);
    for (const auto& s : manifest.sections)
      for (auto& d : build_section_documents(book_uuid, owner_key, s)) docs.push_back(std::move(d));
    return std::make_pair(std::move(manifest), std::move(docs));
  }
  return std::make_pair(build_markdown_manifest(book_uuid, {}, created_at), std::move(docs));
}

}  // namespace bq::services::search
