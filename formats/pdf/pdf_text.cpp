/*
 * Turns a PDF into searchable chunks in two stages. read_pdf_page_texts works inside
 * with_pdf_document and collects one raw string a page, with an empty one where a page fails, so
 * that an index in the list is still a page index. assemble_pdf_book_text then cleans, counts and
 * chunks those strings without touching PDFium. extract_pdf_text runs the two in order, and starts
 * the clock before the first so that the elapsed time covers both. Notes made while reading come
 * ahead of the notes on the result.
 */
#include "formats/pdf/pdf_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/utils/error_codes.h"
#include "core/utils/log.h"
#include "formats/pdf/pdfium_library.h"
#include "formats/text/unicode.h"

namespace bq::formats::pdf {
namespace {

using book_extractor::ExtractedTextChunk;

// The page's text, or the cause of its failure, read within `most`;
// `stopped` is set when the bound ended the reading. The caller closes the
// page.
Result<std::string> read_page_text(const PdfiumLibrary& pdfium, FpdfPage page,
                                   std::chrono::milliseconds most, bool& stopped) {
  const BoundedTextPage loaded = load_text_page_within(pdfium, page, most);
  // Handed out before any return, since the caller must learn of a stop even though the reading
  // fails: it then has the document opened again.
  stopped = loaded.stopped;
  if (loaded.stopped) {
    return fail(fmt::format("its text took longer than {} ms to read", most.count()));
  }
  FpdfTextPage text_page = loaded.text_page;
  if (text_page == nullptr) return fail("PDFium returned a null text-page handle");
  // The lambda has many ways out, and all of them lead to the one text_close_page below, so no
  // result can leave the text page open.
  auto text = [&]() -> Result<std::string> {
    const int chars = pdfium.text_count_chars(text_page);
    if (chars < 0)
      return fail(fmt::format("PDFium returned an invalid page text length: {}", chars));
    // A page without characters is a success with empty text, so it gets no note of being left
    // out.
    if (chars == 0) return std::string();
    // Tested before the buffer is sized from this count; negative counts are already gone, so the
    // cast keeps the value.
    if (static_cast<std::uint64_t>(chars) > kPdfiumTextLimit) {
      return fail(fmt::format("PDF page text is too large: {} UTF-16 units", chars));
    }
    // One unit more than the characters, for the terminator that PDFium writes after them.
    std::vector<std::uint16_t> buffer(static_cast<std::size_t>(chars) + 1, 0);
    const int written =
        pdfium.text_get_text(text_page, 0, chars, reinterpret_cast<unsigned short*>(buffer.data()));
    // The written count includes the terminator: 5 characters may give up to 6. A larger number
    // would send the loop below past the end of the buffer.
    if (written < 1 || written > chars + 1) {
      return fail(fmt::format("PDFium returned an invalid extracted text length: {}/{}", written,
                              chars + 1));
    }
    // Drops the terminator and any other zeros at the end: "Hi" arrives with written = 3 and
    // leaves n = 2.
    std::size_t n = static_cast<std::size_t>(written);
    while (n > 0 && buffer[n - 1] == 0) --n;
    return utf16_to_utf8(buffer.data(), n);
  }();
  pdfium.text_close_page(text_page);
  return text;
}

// Pages left out each have a note up to this many; one note counts the rest,
// so that a book of a million broken pages is not a million notes.
constexpr std::size_t kLeftOutNotes = 20;

// The index is 0-based and the note 1-based: index 0 is reported as page 1.
std::string left_out_note(int index, const Error& cause) {
  return fmt::format("PDF page {} could not be read and was left out: {}", index + 1,
                     cause.display());
}

}  // namespace

std::string clean_pdf_page_text(std::string_view raw) {
  std::string spaced;
  spaced.reserve(raw.size());
  for (std::size_t pos = 0; pos < raw.size();) {
    const text::Utf8Step step = text::utf8_step(raw, pos);
    const char32_t c = step.value;
    // Covers U+0000 to U+001F and U+007F to U+009F. The test is on the decoded character, because
    // U+0085 is two bytes in UTF-8 and a test byte by byte would also hit the tails of ordinary
    // letters.
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (control && c != U'\t' && c != U'\n' && c != U'\r') {
      // A space rather than nothing, so that words parted only by a control do not run together.
      spaced += ' ';
    } else {
      spaced.append(raw.substr(pos, step.length));
    }
    pos += step.length;
  }
  return text::collapse_unicode_whitespace(spaced);
}

std::vector<ExtractedTextChunk> build_pdf_page_chunks(const std::vector<std::string>& page_texts) {
  std::vector<ExtractedTextChunk> chunks;
  for (std::size_t i = 0; i < page_texts.size(); ++i) {
    // A blank page gives no chunk but still uses up its index: {"", "x"} gives one chunk, with
    // section_index 1, href "pdf-page:1" and label "Page 2".
    if (text::trim_unicode_whitespace(page_texts[i]).empty()) continue;
    ExtractedTextChunk chunk;
    chunk.text = page_texts[i];
    chunk.href = fmt::format("pdf-page:{}", i);
    chunk.chapter_label = fmt::format("Page {}", i + 1);
    chunk.source_snapshot = book_extractor::chunk_source_snapshot(chunk.text);
    chunk.section_index = static_cast<std::uint32_t>(i);
    // A page is never split, so its one chunk is number 0.
    chunk.chunk_index = 0;
    // Built after the other fields, because it is given the chunk and reads its href, which must
    // be set by now.
    chunk.locator_json =
        book_extractor::chunk_locator_json("pdf", chunk,
                                           {{"cfi", *chunk.href},
                                            {"cfi_range", *chunk.href},
                                            {"page_index", static_cast<std::int64_t>(i)},
                                            {"page_number", static_cast<std::int64_t>(i + 1)}});
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// The first three notes exclude one another, while the one on little text can join the coverage
// note: 10 pages, 7 chunks and 20 characters give both. Comparing chunks with pages works because
// a page gives at most one chunk.
std::vector<std::string> pdf_extraction_notes(std::size_t pages, std::size_t chunks,
                                              std::uint64_t searchable_chars) {
  std::vector<std::string> notes;
  if (pages == 0) {
    notes.emplace_back("PDF extraction returned no pages");
  } else if (chunks == 0) {
    notes.emplace_back(
        "PDF extraction produced no searchable text; this may be scanned or image-only");
  } else if (chunks < pages) {
    notes.push_back(
        fmt::format("PDF extraction produced searchable text on {}/{} pages", chunks, pages));
  }
  if (chunks > 0 && searchable_chars < 32) {
    notes.emplace_back("PDF extraction produced very little searchable text");
  }
  return notes;
}

Result<PdfPageTexts> read_pdf_page_texts(const std::filesystem::path& path, std::uint64_t limit,
                                         const PdfTextTimeBounds& bounds) {
  using Clock = std::chrono::steady_clock;
  return with_pdf_document(
      path,
      [&](PdfiumAccess& access, const PdfiumLibrary& pdfium,
          FpdfDocument document) -> Result<PdfPageTexts> {
        const int count = pdfium.get_page_count(document);
        if (count < 0) return fail(fmt::format("PDFium returned an invalid page count: {}", count));
        // With the default bounds, 200 pages get 30 s + 20 s = 50 s, and from 2700 pages on the
        // 300 s cap holds.
        const auto book_time =
            std::min(bounds.book_base + bounds.book_per_page * count, bounds.book_most);
        const auto book_deadline = Clock::now() + book_time;
        PdfPageTexts out;
        std::optional<Error> first_failure;
        std::size_t left_out = 0;
        // Bytes of raw text so far, before cleaning shortens it.
        std::uint64_t held = 0;
        for (int i = 0; i < count; ++i) {
          // Looked at only between pages, so a page begun just before the deadline can still run
          // past it.
          if (Clock::now() >= book_deadline) {
            // The rest of the book goes unread, in one note.
            out.notes.push_back(fmt::format(
                "PDF pages {} to {} were left out: the book's text took longer than {} s to read",
                i + 1, count, std::chrono::duration_cast<std::chrono::seconds>(book_time).count()));
            log::write_verbatim(
                fmt::format("[Brindlequay][PDFium] {}: {}", display_path(path), out.notes.back()));
            // Empty strings stand for the unread pages, so that the size of the list stays the
            // page count that the coverage note is based on.
            out.pages.resize(static_cast<std::size_t>(count));
            // Nothing was read if each page tried so far failed; the timeout is then the error of
            // the whole book instead of a note.
            if (i == 0 || left_out == static_cast<std::size_t>(i)) {
              return fail(Error(out.notes.back()));
            }
            break;
          }
          FpdfPage page = pdfium.load_page(document, i);
          bool stopped = false;
          // For a page that did not load, the error text is fetched before any other PDFium call
          // can replace the last error.
          auto text =
              page == nullptr
                  ? Result<std::string>(fail(fmt::format("PDFium could not load page {}: {}", i + 1,
                                                         pdfium_error_text(pdfium))))
                  : read_page_text(pdfium, page, bounds.page, stopped);
          // The page must be closed before the renewal below, which closes the document it belongs
          // to.
          if (page != nullptr) pdfium.close_page(page);
          if (stopped) {
            // Given up part way, the library's reading of the file may be
            // incomplete: the rest is read from the file opened afresh.
            renew_kept_pdf_document(access, path);
            // This closes the old document, so the new handle has to replace it for the pages that
            // follow. If the file cannot be opened again, the whole reading fails.
            document = BQ_TRY(kept_pdf_document(access, pdfium, path));
          }
          if (!text) {
            // A load failure already names its page and a stop says enough in its note; the other
            // causes get the context added here.
            Error error = page == nullptr || stopped
                              ? std::move(text).error()
                              : std::move(text).error().context(fmt::format(
                                    "PDFium could not extract text from page {}", i + 1));
            // The count goes on after the notes stop: the 21st failure is only counted and logged
            // nowhere.
            if (++left_out <= kLeftOutNotes) {
              out.notes.push_back(left_out_note(i, error));
              log::write_verbatim(fmt::format("[Brindlequay][PDFium] {}: {}", display_path(path),
                                              out.notes.back()));
            }
            // Moved only after the note has used it; it is the error returned if no page can be
            // read.
            if (!first_failure) first_failure = std::move(error);
            out.pages.emplace_back();
            continue;
          }
          held += text->size();
          // Text of exactly the limit passes. One byte more fails the whole book rather than
          // cutting it short.
          if (held > limit) {
            return fail(Error(error_code::kLimitExceeded, "PDF text exceeds the configured limit"));
          }
          out.pages.push_back(std::move(*text));
        }
        // A book none of whose pages can be read has nothing to index.
        if (count > 0 && left_out == static_cast<std::size_t>(count)) {
          // Each page left out passed through the failure branch, so first_failure is set here.
          return fail(std::move(*first_failure));
        }
        // With 25 pages left out there are 20 notes and then "5 more PDF pages".
        if (left_out > kLeftOutNotes) {
          out.notes.push_back(fmt::format("{} more PDF pages could not be read and were left out",
                                          left_out - kLeftOutNotes));
        }
        return out;
      });
}

book_extractor::ExtractedBookText assemble_pdf_book_text(
    PdfPageTexts raw, std::chrono::steady_clock::time_point start) {
  std::vector<std::string> texts;
  texts.reserve(raw.pages.size());
  std::uint64_t searchable = 0;
  for (const std::string& page : raw.pages) {
    texts.push_back(clean_pdf_page_text(page));
    // Counted on the cleaned text, which is what the chunks hold.
    searchable += book_extractor::count_searchable_chars(texts.back());
  }
  book_extractor::ExtractedBookText out;
  out.extractor = std::string(kPdfExtractorLabel);
  out.format = book_extractor::BookTextFormat::kPdf;
  out.searchable_chars = searchable;
  out.chunks = build_pdf_page_chunks(texts);
  out.notes = std::move(raw.notes);
  // Runs after the chunks are built, as it needs their number. texts.size() includes the pages
  // left out, so a 3-page book with one of them reads "2/3 pages" at best.
  for (std::string& note : pdf_extraction_notes(texts.size(), out.chunks.size(), searchable)) {
    out.notes.push_back(std::move(note));
  }
  out.elapsed_ms = book_extractor::elapsed_ms_since(start);
  return out;
}

Result<book_extractor::ExtractedBookText> extract_pdf_text(const std::filesystem::path& path,
                                                           std::uint64_t text_limit) {
  const auto start = std::chrono::steady_clock::now();
  auto raw = read_pdf_page_texts(path, text_limit);
  if (!raw) {
    return fail(std::move(raw).error().context(
        fmt::format("cannot extract PDF text from {}", display_path(path))));
  }
  return assemble_pdf_book_text(std::move(*raw), start);
}

}  // namespace bq::formats::pdf
