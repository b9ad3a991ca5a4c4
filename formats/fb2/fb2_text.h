// The searchable text of an FB2 book or an FBZ archive: one section per
// top-level child of the main body and one per further body, cut into chunks
// that carry a locator back into the document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"
#include "formats/book_extractor/extraction_records.h"

namespace bq::formats::fb2 {

// Bounds the file, the FBZ entry, the bytes read and the decoded text.
inline constexpr std::uint64_t kFb2SizeLimit = 536'870'912;
inline constexpr std::size_t kFb2NestingLimit = 256;
// The most bytes one binary (a picture) may decode to: the reader's conversion
// refuses a book with a larger one, so the import refuses it too.
inline constexpr std::uint64_t kFb2BinaryLimit = 134'217'728;
// The most sections the reader's conversion makes of a book: it refuses a
// book of more, so the import refuses it too, as soon as it has read that
// many (a book of 200,000 tiny sections took some 400 MB to import for a
// book that never opened).
inline constexpr std::uint64_t kFb2SectionLimit = 50000;
inline constexpr std::string_view kFb2ExtractorLabel = "zip-xml-fb2-stream";

// A heading inside a section, as the reader's Contents lists it under the
// section: the title of a section directly inside it. Its text and what
// follows it, up to the next one, are under its label.
struct Fb2Heading {
  std::size_t offset = 0;  // in the section's text
  std::string label;
  bool operator==(const Fb2Heading&) const = default;
};

struct Fb2SectionBuilder {
  std::string text;
  std::string title;
  std::string lead;
  std::uint32_t title_depth = 0;
  std::uint32_t lead_depth = 0;
  // The heading being read: its depth, where it starts in `text`, its text.
  std::uint32_t heading_depth = 0;
  std::size_t heading_offset = 0;
  std::string heading;
  std::vector<Fb2Heading> headings;
};

struct Fb2Section {
  std::string id;  // "fb2-section:{n}"
  std::string text;
  std::optional<std::string> label;
  std::uint32_t index = 0;
  std::vector<Fb2Heading> headings;
};

bool is_fb2_block_element(std::string_view local_name);

// The sections of an FB2 document's text; fails on XML errors, nesting
// beyond the limit and truncated documents, and with "limit_exceeded" as soon
// as a binary's Base64 holds more than `binary_limit` bytes or the text holds
// more than kFb2SectionLimit sections.
Result<std::vector<Fb2Section>> read_fb2_sections(std::string_view xml_text,
                                                  std::uint64_t binary_limit = kFb2BinaryLimit);

std::vector<book_extractor::ExtractedTextChunk> build_fb2_chunks(
    const std::vector<Fb2Section>& sections);

// The FB2 bytes of a plain file (extension "fb2") or of the first .fb2 entry
// of an FBZ archive, with the note an FBZ read adds.
struct Fb2Source {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> note;
};
Result<Fb2Source> read_fb2_source(const std::filesystem::path& path);

// The decoded document: by its byte-order mark or declaration, else lossy UTF-8.
// A document in valid UTF-8 is `bytes` itself (after a byte-order mark), so that
// a large book is not held twice; any other is decoded into `storage`.
Result<std::string_view> decode_fb2_bytes(std::string_view bytes, std::string& storage);

Result<book_extractor::ExtractedBookText> extract_fb2_text(const std::filesystem::path& path);

}  // namespace bq::formats::fb2
