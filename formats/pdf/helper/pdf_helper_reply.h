// The reply the PDF helper process writes to its standard output: a run of
// fields (a key of at most 255 bytes, a value of at most 4 GiB, each length
// before its bytes) ended by an "end" field, so that a reply cut off by the
// helper's death is told from a whole one. A failure is sent as its chain of
// errors, outermost first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"
#include "formats/book_extractor/book_metadata.h"
#include "formats/pdf/pdf_page_image.h"
#include "formats/pdf/pdf_page_layout.h"
#include "formats/pdf/pdf_text.h"

namespace bq::formats::pdf {

struct PdfHelperField {
  std::string key;
  std::string value;
};

void append_helper_field(std::string& out, std::string_view key, std::string_view value);
void append_helper_end(std::string& out);

struct PdfHelperReply {
  std::vector<PdfHelperField> fields;
  // Its "end" was read: the fields are all the helper meant to send.
  bool complete = false;
};

// The whole fields read, up to "end" or to where the bytes were cut short.
// Fails on bytes after "end".
Result<PdfHelperReply> parse_helper_reply(std::string_view bytes);

std::string encode_helper_error(const Error& error);
std::string encode_helper_metadata(const book_extractor::ExtractedBookMetadata& metadata);
// The metadata goes in two writes, so that the first stands when drawing
// the cover costs the helper its life: its text fields (ended by a
// "cover_next" field), then the cover, when there is one, and the end.
std::string encode_helper_metadata_summary(const book_extractor::ExtractedBookMetadata& metadata);
std::string encode_helper_cover(const book_extractor::ExtractedBookMetadata& metadata);
std::string encode_helper_page_texts(const PdfPageTexts& texts);
// A book's layout goes in two writes, so that the first half stands when
// the outline costs the helper its life: the page count, title and author
// (ended by an "outline" field), then the outline's entries and the end.
std::string encode_helper_book_summary(const PdfBookLayout& book);
std::string encode_helper_outline(const std::vector<PdfOutlineEntry>& outline);
std::string encode_helper_page_pixels(const PdfPagePixels& pixels);

// The error the reply carries, when it carries one.
std::optional<Error> decode_helper_error(const std::vector<PdfHelperField>& fields);
Result<book_extractor::ExtractedBookMetadata> decode_helper_metadata(
    const std::vector<PdfHelperField>& fields);
// Whether the metadata was sent whole before the cover was drawn, and that
// metadata alone (of a reply cut short in the cover's drawing).
bool helper_metadata_before_cover(const std::vector<PdfHelperField>& fields);
Result<book_extractor::ExtractedBookMetadata> decode_helper_metadata_without_cover(
    const std::vector<PdfHelperField>& fields);
Result<PdfPageTexts> decode_helper_page_texts(const std::vector<PdfHelperField>& fields);
// The summary and whatever entries there are; fails when the summary is not
// whole (no "outline" field).
Result<PdfBookLayout> decode_helper_book_layout(const std::vector<PdfHelperField>& fields);
// The page's pixels; fails unless they are width x height x 4 bytes.
Result<PdfPagePixels> decode_helper_page_pixels(const std::vector<PdfHelperField>& fields);

}  // namespace bq::formats::pdf
