/*
 * Turns FB2 bytes into book metadata and a cover, whether they come from a plain file or from an
 * entry in a zip archive. Both routes load the bytes under the same size limit and meet in one
 * function, which decodes them to text, makes sure the sections can be read, and only then
 * collects the description and the cover. Every step walks the same decoded text with a tokenizer
 * of its own, so the steps share no parsing state. A missing field or an unusable cover is left
 * out and does not fail the book.
 */
#include "formats/fb2/fb2_metadata.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "core/utils/base64.h"
#include "core/utils/error_codes.h"
#include "formats/archive/archive.h"
#include "formats/book_extractor/cover_image.h"
#include "formats/fb2/fb2_file.h"
#include "formats/fb2/fb2_text.h"
#include "formats/text/unicode.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xml_encoding.h"
#include "formats/xml/xml_text.h"

namespace bq::formats::fb2 {
namespace {

using book_extractor::ExtractedBookMetadata;
using book_extractor::MetadataValue;
using xml::EventKind;

// The description is read leniently, but a document whose text cannot be read (cut short, not
// XML, another format under an .fb2 name) is refused here, so that it is not taken into the
// library as a book that then fails to open and to index.
// A binary over the bound is refused here too, with its own code, before
// the cover is collected and decoded.
Result<ExtractedBookMetadata> metadata_from_bytes(std::string_view bytes) {
  // Has to live as long as the decoded text is in use, because that view may point into it.
  std::string storage;
  const std::string_view decoded = BQ_TRY(decode_fb2_bytes(bytes, storage));
  // Run only as a check; the sections themselves are thrown away.
  if (auto sections = read_fb2_sections(decoded); !sections) {
    // Passed on unchanged, so that callers can tell a document over a limit from one that is not
    // valid.
    if (sections.error().code == "limit_exceeded") return fail(std::move(sections).error());
    return fail(Error(error_code::kInvalidFb2,
                      "FB2 document cannot be read: " + sections.error().display()));
  }
  return book_extractor::build_book_metadata(read_fb2_description(decoded),
                                             read_fb2_cover(decoded));
}

std::string_view as_chars(const std::vector<std::uint8_t>& bytes) {
  // The view borrows the bytes, so the vector must outlive it.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Only authors inside title-info are taken, which leaves out those named elsewhere in the
// description. Name parts are gathered while an author is open and joined at its end tag.
std::vector<std::string> read_title_info_authors(std::string_view fb2_text) {
  static constexpr std::array<std::string_view, 4> kParts = {"nickname", "first-name",
                                                             "middle-name", "last-name"};
  std::vector<std::string> authors;
  xml::Tokenizer tokenizer(fb2_text);
  std::size_t title_info_depth = 0;
  bool author_open = false;
  // The transparent comparison allows lookups by string view without building a string.
  std::map<std::string, std::string, std::less<>> parts;
  std::optional<std::string> capturing;
  std::string buffer;
  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == EventKind::kEnd) break;
    switch (e.kind) {
      case EventKind::kStartTag: {
        const std::string name = xml::local_name(e.name);
        if (name == "title-info") {
          ++title_info_depth;
        } else if (name == "author" && title_info_depth > 0 && !author_open) {
          author_open = true;
          parts.clear();
        } else if (author_open && std::find(kParts.begin(), kParts.end(), name) != kParts.end()) {
          // Starting another part drops whatever an unclosed one had gathered.
          capturing = name;
          buffer.clear();
        }
        break;
      }
      case EventKind::kEndTag: {
        const std::string name = xml::local_name(e.name);
        if (name == "title-info") {
          // The counter is unsigned. Without this test a stray end tag would wrap it to a huge
          // value, and authors outside title-info would then be accepted.
          if (title_info_depth > 0) --title_info_depth;
        } else if (author_open && capturing && name == *capturing) {
          const std::string_view trimmed = text::trim_unicode_whitespace(buffer);
          // A repeated part replaces the earlier one, unless it is blank.
          if (!trimmed.empty()) parts[*capturing] = std::string(trimmed);
          capturing.reset();
        } else if (author_open && name == "author") {
          std::string full;
          // A nickname stands in for the whole name, even when the other parts are present.
          if (auto it = parts.find("nickname"); it != parts.end() && !it->second.empty()) {
            full = it->second;
          } else {
            for (std::string_view part : {"first-name", "middle-name", "last-name"}) {
              auto p = parts.find(part);
              if (p == parts.end() || p->second.empty()) continue;
              // The space goes in only between parts that exist: "Ann" and "Lee" without a middle
              // name give "Ann Lee".
              if (!full.empty()) full += ' ';
              full += p->second;
            }
          }
          if (!full.empty()) authors.push_back(std::move(full));
          parts.clear();
          author_open = false;
          capturing.reset();
        }
        break;
      }
      case EventKind::kText:
        // A name can arrive in several events, so all three kinds add to one buffer. Text is
        // decoded, CDATA is taken literally, and references are resolved on their own.
        if (capturing) buffer += xml::decode_xml_text(e.content);
        break;
      case EventKind::kCData:
        if (capturing) buffer.append(e.content);
        break;
      case EventKind::kReference:
        if (capturing) buffer += xml::resolve_xml_reference(e.name);
        break;
      default:
        break;
    }
  }
  return authors;
}

std::optional<std::string> cover_link(std::string_view fb2_text) {
  xml::Tokenizer tokenizer(fb2_text);
  bool after_coverpage = false;
  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == EventKind::kEnd || e.kind == EventKind::kError) return std::nullopt;
    // Images are usually self-closing, so empty tags count here as well as start tags.
    if (e.kind != EventKind::kStartTag && e.kind != EventKind::kEmptyTag) continue;
    const std::string name = xml::local_name(e.name);
    if (name == "coverpage") {
      after_coverpage = true;
    } else if (after_coverpage && name == "image") {
      if (auto href = xml::attribute_value(e, "href")) return href;
      return xml::attribute_value(e, "l:href");
    }
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  // Refuses a last character with leftover bits set: "QQ==" decodes to one byte, while "QR=="
  // differs only in those bits and is turned down.
  auto bytes = base64_decode(text, Base64SpareBits::kMustBeZero);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Fields that are not found stay unset. Authors become a list of maps and the publisher a single
// map, each with a "name" key.
book_extractor::RawBookMetadata read_fb2_description(std::string_view fb2_text) {
  book_extractor::RawBookMetadata raw;
  if (auto title = book_extractor::first_element_text(fb2_text, "book-title")) {
    raw.title = MetadataValue::of_text(std::move(*title));
  }
  std::vector<std::string> authors = read_title_info_authors(fb2_text);
  if (!authors.empty()) {
    std::vector<MetadataValue> items;
    for (std::string& a : authors) {
      items.push_back(MetadataValue::of_map({{"name", MetadataValue::of_text(std::move(a))}}));
    }
    raw.author = MetadataValue::of_list(std::move(items));
  }
  if (auto publisher = book_extractor::first_element_text(fb2_text, "publisher")) {
    raw.publisher =
        MetadataValue::of_map({{"name", MetadataValue::of_text(std::move(*publisher))}});
  }
  if (auto annotation = book_extractor::first_element_text(fb2_text, "annotation")) {
    raw.description = MetadataValue::of_text(std::move(*annotation));
  }
  return raw;
}

std::optional<book_extractor::ExtractedCover> read_fb2_cover(std::string_view fb2_text) {
  const std::optional<std::string> link = cover_link(fb2_text);
  if (!link) return std::nullopt;
  // "#cover.jpg" becomes "cover.jpg". For a link made only of "#" the search finds nothing, and
  // the minimum turns that into an empty id where substr would otherwise throw.
  const std::string id = link->substr(std::min(link->find_first_not_of('#'), link->size()));

  xml::Tokenizer tokenizer(fb2_text);
  bool collecting = false;
  std::optional<std::string> content_type;
  std::string collected;
  for (;;) {
    const xml::Event& e = tokenizer.next();
    if (e.kind == EventKind::kEnd || e.kind == EventKind::kError) return std::nullopt;
    if (!collecting) {
      // A binary without an id never matches, since an empty optional differs from every string,
      // even an empty one.
      if (e.kind == EventKind::kStartTag && xml::local_name(e.name) == "binary" &&
          xml::attribute_value(e, "id") == id) {
        collecting = true;
        content_type = xml::attribute_value(e, "content-type");
      }
      continue;
    }
    if (e.kind == EventKind::kText) {
      // Base64 in FB2 is often wrapped over lines, so white space is taken out before the strict
      // decoding.
      for (std::string_view piece : text::split_unicode_whitespace(e.content)) collected += piece;
    } else if (e.kind == EventKind::kEndTag && xml::local_name(e.name) == "binary") {
      // Only a closed binary gets past the loop; if the text ends or breaks earlier, there is no
      // cover.
      break;
    }
  }
  std::optional<std::vector<std::uint8_t>> bytes = decode_base64_strict(collected);
  if (!bytes || bytes->empty()) return std::nullopt;
  // Without a content type the id has to serve, as it often looks like a file name.
  std::string mime = content_type ? *content_type : book_extractor::image_mime_type(id, {});
  return book_extractor::ExtractedCover{std::move(*bytes), std::move(mime)};
}

Result<ExtractedBookMetadata> read_fb2_metadata(const std::filesystem::path& path) {
  const auto bytes =
      BQ_TRY(read_fb2_file(path, "cannot stat FB2 for metadata: " + display_path(path),
                           "cannot read FB2 for metadata: " + display_path(path)));
  return metadata_from_bytes(as_chars(bytes));
}

Result<ExtractedBookMetadata> read_fbz_metadata(const std::filesystem::path& path) {
  namespace ar = archive;
  auto index = ar::open_archive(path, ar::kDefaultArchiveLimits, /*book_mode=*/true);
  if (!index) {
    return fail(
        index.error().with_code_prefix().context("cannot open FBZ zip: " + display_path(path)));
  }
  const ar::ArchiveEntry* entry = ar::find_entry_by_extension(*index, "fb2");
  if (entry == nullptr) return fail("FBZ archive does not contain an FB2 file");
  // Compares the size listed in the archive before unpacking, so an entry declared too large is
  // never expanded.
  if (entry->uncompressed_size > kFb2SizeLimit) return fail(std::string(kLimitMessage));
  auto bytes = ar::materialize_entry(*index, entry->index);
  if (!bytes) {
    return fail(
        bytes.error().with_code_prefix().context("cannot read FBZ FB2 entry " + entry->name));
  }
  return metadata_from_bytes(as_chars(*bytes));
}

}  // namespace bq::formats::fb2
