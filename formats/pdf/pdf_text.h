// The searchable text of a PDF book, page by page through PDFium, with
// notes that explain scanned or image-only books.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"
#include "formats/book_extractor/extraction_records.h"

namespace bq::formats::pdf {

inline constexpr std::string_view kPdfExtractorLabel = "pdfium";
// A book's pages give at most this many bytes of text in all (UTF-8).
inline constexpr std::uint64_t kPdfBookTextLimit = 67'108'864;  // 64 MiB

// How long the text of one page may take to read: a page's text takes a
// millisecond or so, and a page whose content takes longer (forms that draw
// forms, a billion paths from a few kilobytes) is left out with a note, so
// that it costs the book this much and no more.
inline constexpr std::chrono::milliseconds kPdfPageTextTimeLimit{4000};
// How long the text of a whole book may take to read: this much, and this
// much more a page, at most the last (half the processor time the PDF
// helper may take, so that the book's bound ends its reading before the
// helper's ends the helper); the pages not read by then are left out with
// a note, so that a short book of many such pages does not keep a core
// busy for long either.
inline constexpr std::chrono::milliseconds kPdfBookTextTimeBase{30000};
inline constexpr std::chrono::milliseconds kPdfBookTextTimePerPage{100};
inline constexpr std::chrono::milliseconds kPdfBookTextTimeMost{300000};

struct PdfTextTimeBounds {
  std::chrono::milliseconds page = kPdfPageTextTimeLimit;
  std::chrono::milliseconds book_base = kPdfBookTextTimeBase;
  std::chrono::milliseconds book_per_page = kPdfBookTextTimePerPage;
  std::chrono::milliseconds book_most = kPdfBookTextTimeMost;
};

// Controls other than tab, LF and CR become spaces; whitespace runs become
// single spaces, none at the ends.
std::string clean_pdf_page_text(std::string_view text);

// One chunk per page whose text is not blank, carrying its 0-based page index.
std::vector<book_extractor::ExtractedTextChunk> build_pdf_page_chunks(
    const std::vector<std::string>& page_texts);

// The notes of an extraction of `pages` pages that gave `chunks` chunks.
std::vector<std::string> pdf_extraction_notes(std::size_t pages, std::size_t chunks,
                                              std::uint64_t searchable_chars);

struct PdfPageTexts {
  // One raw text a page, in order; empty for a page left out.
  std::vector<std::string> pages;
  // "PDF page {n} could not be read and was left out: {cause}" for each of
  // the first 20 pages left out, then "{n} more PDF pages could not be read
  // and were left out"; "PDF pages {a} to {b} were left out: the book's
  // text took longer than {s} s to read" when the book's time ran out.
  std::vector<std::string> notes;
};

// Every page's raw text, at most `limit` bytes in all, within `bounds`. A
// page that cannot be loaded or read, or whose text takes longer than its
// bound ("its text took longer than {ms} ms to read"), is left out with a
// note (and a log line), so that the rest of the book is still searchable;
// when no page of a book can be read, the first page's failure. The pages
// past the book's bound are left out with one note and one log line.
Result<PdfPageTexts> read_pdf_page_texts(const std::filesystem::path& path, std::uint64_t limit,
                                         const PdfTextTimeBounds& bounds = {});

// The extraction of the pages read since `start`: their cleaned text in
// chunks, the notes of the pages left out and then those of
// pdf_extraction_notes.
book_extractor::ExtractedBookText assemble_pdf_book_text(
    PdfPageTexts raw, std::chrono::steady_clock::time_point start);

// Errors are "cannot extract PDF text from {path}" with the failure as cause;
// past `text_limit` bytes of page text that cause is "PDF text exceeds the
// configured limit" with code "limit_exceeded".
Result<book_extractor::ExtractedBookText> extract_pdf_text(
    const std::filesystem::path& path, std::uint64_t text_limit = kPdfBookTextLimit);

}  // namespace bq::formats::pdf
