/*
 * Turns the PDF helper's results into one flat byte format and back. The encode functions build
 * strings of length-prefixed fields with append_helper_field. On the reading side,
 * parse_helper_reply splits the bytes into fields once, and the decode functions pick out the keys
 * they know and pass over others. Some results are encoded in two parts with a marker field
 * between them, so the fields before the marker can be used when the rest never arrives. Encoder
 * and decoder share no state but the key names, so a key or layout must change on both sides
 * together.
 */
#include "formats/pdf/helper/pdf_helper_reply.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>

namespace bq::formats::pdf {
namespace {

namespace bx = book_extractor;

constexpr std::string_view kEnd = "end";
constexpr std::string_view kError = "error";
// An empty field under this key closes the book summary; decode_helper_book_layout takes its
// presence as proof that the fields before it arrived.
constexpr std::string_view kOutline = "outline";
// Sent after the metadata and before the cover is drawn.
constexpr std::string_view kCoverNext = "cover_next";
// Outline entries go out in document order, each with its depth.
constexpr std::size_t kEntryHeader = 6;

// Lowest byte first, whatever the machine's own order: 258 goes out as 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Reverses put_u32. The caller must pass at least four bytes. The step through unsigned char keeps
// a byte of 0xff at 255 where char is signed.
std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return v;
}

// The metadata's text fields by key, in one table for both directions.
struct TextField {
  std::string_view key;
  std::optional<std::string> bx::ExtractedBookMetadata::*member;
};
// A text field added here is both sent and read back with no other change. The cover's bytes are
// not text, so they are handled apart under their own key.
constexpr TextField kMetadataTexts[] = {
    {"title", &bx::ExtractedBookMetadata::title},
    {"author", &bx::ExtractedBookMetadata::author},
    {"publisher", &bx::ExtractedBookMetadata::publisher},
    {"description", &bx::ExtractedBookMetadata::description},
    {"cover_mime", &bx::ExtractedBookMetadata::cover_mime},
    {"page_progression_direction", &bx::ExtractedBookMetadata::page_progression_direction},
    {"language", &bx::ExtractedBookMetadata::language},
    {"title_direction", &bx::ExtractedBookMetadata::title_direction},
    {"author_direction", &bx::ExtractedBookMetadata::author_direction},
};

// Writes the tree in preorder, a parent before its children, which decode_helper_book_layout
// relies on to rebuild it. A value is two depth bytes, low first, four page bytes, then the title:
// "One.b" at depth 1 on page 2 is 01 00 02 00 00 00 and the five letters. A page of 0xffffffff
// means the entry has none.
void encode_entries(std::string& out, const std::vector<PdfOutlineEntry>& entries,
                    std::uint16_t depth) {
  for (const PdfOutlineEntry& entry : entries) {
    std::string value;
    value.push_back(static_cast<char>(depth & 0xff));
    value.push_back(static_cast<char>(depth >> 8));
    put_u32(value, entry.page ? static_cast<std::uint32_t>(*entry.page) : 0xffffffffu);
    value += entry.title;
    append_helper_field(out, "entry", value);
    encode_entries(out, entry.items, static_cast<std::uint16_t>(depth + 1));
  }
}

// The whole text must be one number that fits an int: "12x" stops at the x and is refused, as is
// an empty text.
Result<int> decode_int(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return fail(fmt::format("the PDF reader process sent a malformed number: {}", text));
  }
  return value;
}

}  // namespace

void append_helper_field(std::string& out, std::string_view key, std::string_view value) {
  out.push_back(static_cast<char>(key.size()));
  out.append(key.substr(0, 255));
  put_u32(out, static_cast<std::uint32_t>(value.size()));
  out.append(value);
}

void append_helper_end(std::string& out) { append_helper_field(out, kEnd, {}); }

// Input that breaks off is not an error: the field it breaks in is dropped and complete stays
// false, so callers must look at that flag. Empty input gives no fields and the same flag.
Result<PdfHelperReply> parse_helper_reply(std::string_view bytes) {
  PdfHelperReply reply;
  std::vector<PdfHelperField>& fields = reply.fields;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t key_size = static_cast<unsigned char>(bytes[at]);
    // Comparing with the bytes left, rather than adding to the position, cannot wrap, since the
    // position never passes the end. A field's header is a length byte, the key and four bytes of
    // value length, so "end" takes 1 + 3 + 4 = 8.
    if (bytes.size() - at < 1 + key_size + 4) break;
    std::string key(bytes.substr(at + 1, key_size));
    const std::uint32_t value_size = get_u32(bytes.substr(at + 1 + key_size, 4));
    at += 1 + key_size + 4;
    if (bytes.size() - at < value_size) break;
    if (key == kEnd) {
      // The position is still before the value here, so an "end" that carries a value is refused
      // too.
      if (at != bytes.size()) return fail("the PDF reader process sent bytes after its reply");
      reply.complete = true;
      return reply;
    }
    fields.push_back({std::move(key), std::string(bytes.substr(at, value_size))});
    at += value_size;
  }
  return reply;
}

// One field per error, walking the causes inwards. The message comes last in its field because it
// is free text: the decoder splits at the first two separators only, so a later one stays in the
// message.
std::string encode_helper_error(const Error& error) {
  std::string out;
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    append_helper_field(out, kError,
                        fmt::format("{}\x1f{}\x1f{}", e->sys_errno, e->code, e->message));
  }
  append_helper_end(out);
  return out;
}

std::optional<Error> decode_helper_error(const std::vector<PdfHelperField>& fields) {
  std::vector<Error> chain;
  for (const PdfHelperField& field : fields) {
    if (field.key != kError) continue;
    const std::string_view value = field.value;
    const std::size_t a = value.find('\x1f');
    const std::size_t b = a == std::string_view::npos ? a : value.find('\x1f', a + 1);
    Error error;
    // With fewer than two separators the whole value is kept as the message, so its words are not
    // lost.
    if (b == std::string_view::npos) {
      error.message = std::string(value);
    } else {
      // For "5", "io" and "bad" joined by separators, a is 1 and b is 4, so the code is the two
      // characters from position 2. A number that does not parse becomes 0 and the rest of the
      // error is kept.
      error.sys_errno = decode_int(value.substr(0, a)).value_or(0);
      error.code = std::string(value.substr(a + 1, b - a - 1));
      error.message = std::string(value.substr(b + 1));
    }
    chain.push_back(std::move(error));
  }
  if (chain.empty()) return std::nullopt;
  // Links from the innermost error outwards. Each error is moved into its parent, so its own cause
  // must already be attached by then.
  for (std::size_t i = chain.size() - 1; i > 0; --i) {
    chain[i - 1].cause = std::make_shared<const Error>(std::move(chain[i]));
  }
  return std::move(chain.front());
}

std::string encode_helper_metadata_summary(const bx::ExtractedBookMetadata& metadata) {
  std::string out;
  for (const TextField& field : kMetadataTexts) {
    // The type travels with the bytes in encode_helper_cover. Sent here, it would make a summary
    // read alone fail the pairing check in decode_helper_metadata.
    if (field.member == &bx::ExtractedBookMetadata::cover_mime) continue;
    if (const auto& value = metadata.*field.member) append_helper_field(out, field.key, *value);
  }
  append_helper_field(out, kCoverNext, {});
  return out;
}

std::string encode_helper_cover(const bx::ExtractedBookMetadata& metadata) {
  std::string out;
  // Bytes and type go together or not at all, as the decoder demands.
  if (metadata.cover_bytes && metadata.cover_mime) {
    append_helper_field(out, "cover_mime", *metadata.cover_mime);
    append_helper_field(
        out, "cover",
        std::string_view(reinterpret_cast<const char*>(metadata.cover_bytes->data()),
                         metadata.cover_bytes->size()));
  }
  append_helper_end(out);
  return out;
}

std::string encode_helper_metadata(const bx::ExtractedBookMetadata& metadata) {
  return encode_helper_metadata_summary(metadata) + encode_helper_cover(metadata);
}

bool helper_metadata_before_cover(const std::vector<PdfHelperField>& fields) {
  for (const PdfHelperField& field : fields) {
    if (field.key == kCoverNext) return true;
  }
  return false;
}

// Stopping at the marker also drops a "cover_mime" that arrived whole when the cover after it did
// not, which would otherwise fail the pairing check.
Result<bx::ExtractedBookMetadata> decode_helper_metadata_without_cover(
    const std::vector<PdfHelperField>& fields) {
  std::vector<PdfHelperField> before;
  for (const PdfHelperField& field : fields) {
    if (field.key == kCoverNext) break;
    before.push_back(field);
  }
  return decode_helper_metadata(before);
}

// The marker field matches no key here and is ignored. When a key repeats, the last value stands.
Result<bx::ExtractedBookMetadata> decode_helper_metadata(
    const std::vector<PdfHelperField>& fields) {
  bx::ExtractedBookMetadata metadata;
  for (const PdfHelperField& field : fields) {
    if (field.key == "cover") {
      metadata.cover_bytes.emplace(field.value.begin(), field.value.end());
      continue;
    }
    for (const TextField& text : kMetadataTexts) {
      if (field.key == text.key) metadata.*text.member = field.value;
    }
  }
  if (metadata.cover_bytes.has_value() != metadata.cover_mime.has_value()) {
    return fail("the PDF reader process sent a cover without its type");
  }
  return metadata;
}

// Pages are sent even when empty, since a page's place in the list is the only record of its
// number.
std::string encode_helper_page_texts(const PdfPageTexts& texts) {
  std::string out;
  for (const std::string& page : texts.pages) append_helper_field(out, "page", page);
  for (const std::string& note : texts.notes) append_helper_field(out, "note", note);
  append_helper_end(out);
  return out;
}

Result<PdfPageTexts> decode_helper_page_texts(const std::vector<PdfHelperField>& fields) {
  PdfPageTexts texts;
  for (const PdfHelperField& field : fields) {
    if (field.key == "page") texts.pages.push_back(field.value);
    if (field.key == "note") texts.notes.push_back(field.value);
  }
  return texts;
}

std::string encode_helper_book_summary(const PdfBookLayout& book) {
  std::string out;
  append_helper_field(out, "pages", std::to_string(book.pages));
  if (book.title) append_helper_field(out, "title", *book.title);
  if (book.author) append_helper_field(out, "author", *book.author);
  append_helper_field(out, kOutline, {});
  return out;
}

std::string encode_helper_outline(const std::vector<PdfOutlineEntry>& outline) {
  std::string out;
  encode_entries(out, outline, 0);
  append_helper_end(out);
  return out;
}

Result<PdfBookLayout> decode_helper_book_layout(const std::vector<PdfHelperField>& fields) {
  PdfBookLayout book;
  // The open entries, one a level: the last entry of each level above.
  std::vector<std::vector<PdfOutlineEntry>*> levels{&book.outline};
  bool summary = false;
  for (const PdfHelperField& field : fields) {
    if (field.key == kOutline) summary = true;
    if (field.key == "pages") book.pages = BQ_TRY(decode_int(field.value));
    if (field.key == "title") book.title = field.value;
    if (field.key == "author") book.author = field.value;
    if (field.key != "entry") continue;
    if (field.value.size() < kEntryHeader) return fail("the PDF reader process sent a short entry");
    const std::size_t depth =
        static_cast<unsigned char>(field.value[0]) |
        (static_cast<std::size_t>(static_cast<unsigned char>(field.value[1])) << 8);
    // An entry may go at most one level below the one before it; a deeper one has no parent to
    // hang from.
    if (depth >= levels.size()) return fail("the PDF reader process sent an entry out of order");
    // Drops the deeper slots before the push below, which may reallocate this list and leave
    // pointers into its entries' children dangling.
    levels.resize(depth + 1);
    PdfOutlineEntry entry;
    const std::uint32_t page = get_u32(std::string_view(field.value).substr(2, 4));
    if (page != 0xffffffffu) entry.page = static_cast<int>(page);
    entry.title = field.value.substr(kEntryHeader);
    levels[depth]->push_back(std::move(entry));
    levels.push_back(&levels[depth]->back().items);
  }
  if (!summary) return fail("the PDF reader process sent no page count");
  return book;
}

std::string encode_helper_page_pixels(const PdfPagePixels& pixels) {
  std::string out;
  append_helper_field(out, "width", std::to_string(pixels.width));
  append_helper_field(out, "height", std::to_string(pixels.height));
  append_helper_field(
      out, "bgra",
      std::string_view(reinterpret_cast<const char*>(pixels.bgra.data()), pixels.bgra.size()));
  append_helper_end(out);
  return out;
}

Result<PdfPagePixels> decode_helper_page_pixels(const std::vector<PdfHelperField>& fields) {
  PdfPagePixels pixels;
  // Points into the caller's fields, so the pixels are copied only once their size has been
  // checked.
  const std::string* bgra = nullptr;
  for (const PdfHelperField& field : fields) {
    if (field.key == "width") pixels.width = BQ_TRY(decode_int(field.value));
    if (field.key == "height") pixels.height = BQ_TRY(decode_int(field.value));
    if (field.key == "bgra") bgra = &field.value;
  }
  // The sides are bounded before the product is taken, and the cast makes it a std::size_t
  // product. A 400 x 200 page must bring exactly 320000 bytes.
  if (bgra == nullptr || pixels.width <= 0 || pixels.height <= 0 ||
      pixels.width > kPageImageMaxSide || pixels.height > kPageImageMaxSide ||
      bgra->size() != static_cast<std::size_t>(pixels.width) * pixels.height * 4) {
    return fail("the PDF reader process sent a malformed page drawing");
  }
  pixels.bgra.assign(bgra->begin(), bgra->end());
  return pixels;
}

}  // namespace bq::formats::pdf
