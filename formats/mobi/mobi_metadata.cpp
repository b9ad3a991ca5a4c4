/*
 * Turns record 0 of a MOBI book, plus at most one image record, into book metadata. Both public
 * entry points make an archive source, from a path or from bytes, and hand it to read_metadata.
 * That reads the record table, loads record 0, checks the magic, settles the encoding and collects
 * the raw EXTH values in one pass. Trimming, the title fallback and the cover lookup come after
 * the walk, when later duplicates have already replaced earlier ones. Damage in the EXTH block
 * costs fields, while a broken table or record 0 fails the call.
 */
#include "formats/mobi/mobi_metadata.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "formats/book_extractor/book_file.h"
#include "formats/book_extractor/cover_image.h"
#include "formats/mobi/palmdb.h"
#include "formats/text/encoding.h"
#include "formats/text/unicode.h"

namespace bq::formats::mobi {
namespace {

using book_extractor::MetadataValue;

// Any number other than 1252 takes the UTF-8 path, so an unknown encoding still yields text and
// not an error.
std::string decode_field(std::uint32_t encoding, ByteSpan bytes) {
  if (encoding == 1252) {
    return text::decode_with_bom_sniff(text::windows1252_encoding(), as_chars(bytes));
  }
  return utf8_lossy(as_chars(bytes));
}

std::string decode_unescaped(std::uint32_t encoding, ByteSpan bytes) {
  return book_extractor::unescape_basic_entities(decode_field(encoding, bytes));
}

// Raw results of the walk, not yet trimmed. `read` turns true once the EXTH magic is found, even
// if no record follows.
struct ExthValues {
  bool read = false;
  std::optional<std::string> title;
  std::vector<std::string> authors;
  std::optional<std::string> publisher;
  std::optional<std::string> description;
  std::optional<std::uint32_t> cover_offset;
  std::optional<std::uint32_t> thumbnail_offset;
  std::optional<std::string> direction;
};

// Walked against the end of record 0; a record that does not fit ends the
// walk without an error.
ExthValues read_exth(ByteSpan record0, std::uint32_t encoding) {
  ExthValues v;
  if (record0.size() < 132 || !(record0[131] & kExthFlag)) return v;
  // The header length at offset 20 counts from offset 16, where the magic stands, so a length of
  // 264 puts the block at 280. The 64-bit sum keeps a huge length from wrapping to a small offset.
  const std::uint64_t block = std::uint64_t{*read_u32(record0, 20)} + 16;
  if (!has_magic(record0, block, "EXTH")) return v;
  v.read = true;
  const std::uint32_t count = read_u32(record0, block + 8).value_or(0);
  std::uint64_t pos = block + 12;
  for (std::uint32_t i = 0; i < std::min(count, kMaxExthRecords); ++i) {
    const auto type = read_u32(record0, pos);
    const auto length = read_u32(record0, pos + 4);
    // A record's length includes its own 8-byte head. A smaller value would make the subtraction
    // below wrap, and zero would leave pos where it is.
    if (!type || !length || *length < 8 || pos + *length > record0.size()) break;
    const ByteSpan data = record0.subspan(pos + 8, *length - 8);
    switch (*type) {
      case 100:
        // Authors add up over repeated records; for the other types the last record wins.
        v.authors.push_back(decode_unescaped(encoding, data));
        break;
      case 101:
        v.publisher = decode_unescaped(encoding, data);
        break;
      case 103:
        v.description = decode_unescaped(encoding, data);
        break;
      case 503:
        v.title = decode_unescaped(encoding, data);
        break;
      case 201:
        // Data shorter than 4 bytes gives nullopt, which also clears the offset of an earlier 201.
        v.cover_offset = read_u32(data, 0);
        break;
      case 202:
        v.thumbnail_offset = read_u32(data, 0);
        break;
      case 527:
        v.direction =
            book_extractor::normalize_page_progression_direction(decode_field(encoding, data));
        break;
      default:
        break;
    }
    pos += *length;
  }
  return v;
}

// The name's offset within record 0 stands at 84 and its length at 88. A record that ends before
// the length field counts as length 0.
std::optional<std::string> full_name(ByteSpan record0, std::uint32_t encoding) {
  if (record0.size() < 88) return std::nullopt;
  const std::uint64_t offset = *read_u32(record0, 84);
  const std::uint64_t length = read_u32(record0, 88).value_or(0);
  if (offset > record0.size()) return std::nullopt;
  // A name that runs past the record is cut, not refused: offset 300 and length 50 in a 320-byte
  // record give the 20 bytes present.
  const std::uint64_t end = std::min<std::uint64_t>(offset + length, record0.size());
  return trimmed_or_none(decode_unescaped(encoding, record0.subspan(offset, end - offset)));
}

// Reads record 0 and the cover record only.
Result<book_extractor::ExtractedBookMetadata> read_metadata(const archive::ArchiveSource& file) {
  // With the file's own length as the limit, no record is refused for its size here. The memory
  // bound applies later, to the records that are loaded.
  auto records = read_palmdb_records(file, file.length());
  if (!records) {
    // The reader's code stays on the error so import failures can be classified.
    return fail(Error(std::string(records.error().code),
                      fmt::format("invalid PalmDB record table: {}",
                                  records.error().with_code_prefix().display())));
  }
  // front() is valid because a table without records has already come back as an error.
  auto read_record0 = read_palmdb_record(file, records->front());
  if (!read_record0) return fail(read_record0.error());
  const std::vector<std::uint8_t> record0 = std::move(*read_record0);
  if (record0.size() < 20 || !has_magic(record0, 16, "MOBI")) {
    return fail(Error(std::string(kInvalidMobi), "missing MOBI header"));
  }
  const std::uint32_t encoding = record0.size() >= 32 ? *read_u32(record0, 28) : 65001;

  ExthValues exth = read_exth(record0, encoding);
  std::vector<MetadataValue> authors;
  for (const std::string& author : exth.authors) {
    if (text::trim_unicode_whitespace(author).empty()) continue;
    authors.push_back(MetadataValue::of_map({{"name", MetadataValue::of_text(author)}}));
  }
  const auto publisher = trimmed_or_none(exth.publisher);
  const auto description = trimmed_or_none(exth.description);
  auto title = trimmed_or_none(exth.title);
  if (!title) title = full_name(record0, encoding);

  std::optional<book_extractor::ExtractedCover> cover;
  // The thumbnail counts only when 201 left no offset. A 201 that points past the last record
  // means no cover, without a second try at the thumbnail.
  const auto offset = exth.cover_offset ? exth.cover_offset : exth.thumbnail_offset;
  if (exth.read && offset) {
    const std::uint64_t first_resource = record0.size() >= 112 ? *read_u32(record0, 108) : 0;
    // Cover offsets count from the first resource record: with 4 there, offset 1 is record 5.
    const std::uint64_t index = first_resource + *offset;
    // A record too large to hold is no cover.
    if (index < records->size() && (*records)[index].length <= kMaxHeldRecordBytes) {
      auto image = read_palmdb_record(file, (*records)[index]);
      // Unlike an index out of range, a cover record that cannot be read fails the whole call.
      if (!image) return fail(image.error());
      std::string mime = book_extractor::image_mime_type("cover", *image);
      cover = book_extractor::ExtractedCover{std::move(*image), std::move(mime)};
    }
  }

  book_extractor::RawBookMetadata raw;
  if (title) raw.title = MetadataValue::of_text(*title);
  if (!authors.empty()) raw.author = MetadataValue::of_list(std::move(authors));
  if (publisher) {
    raw.publisher = MetadataValue::of_map({{"name", MetadataValue::of_text(*publisher)}});
  }
  if (description) raw.description = MetadataValue::of_text(*description);
  auto metadata = book_extractor::build_book_metadata(std::move(raw), std::move(cover));
  // The direction does not travel through raw, so it is set on the finished metadata.
  metadata.page_progression_direction = exth.direction;
  return metadata;
}

}  // namespace

Result<book_extractor::ExtractedBookMetadata> read_mobi_metadata_from_bytes(ByteSpan bytes) {
  return read_metadata(book_extractor::book_bytes_source(bytes));
}

Result<book_extractor::ExtractedBookMetadata> read_mobi_metadata(
    const std::filesystem::path& path) {
  auto file = book_extractor::open_book_file(path);
  if (!file) {
    return fail(std::move(file).error().context(
        fmt::format("cannot read MOBI metadata: {}", utf8_lossy(path.string()))));
  }
  return read_metadata(*file);
}

}  // namespace bq::formats::mobi
