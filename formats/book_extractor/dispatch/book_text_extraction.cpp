/*
 * Extracts a book's text by file extension and reshapes it for callers. extract_book_text gets the
 * key from book_format_extension, extract_by_key hands the file to the format's extractor, and
 * into_book_text_extraction moves the result into the outward form, where blank optional fields
 * become absent. Plain text and Markdown are handled here: both keep the decoded source as the
 * text, but Markdown cuts its chunks from what reduce_markdown leaves. Failures come back with the
 * path added as context.
 */
#include "formats/book_extractor/dispatch/book_text_extraction.h"

#include <cmark-gfm.h>
#include <fmt/format.h>

#include <chrono>

#include "core/utils/extensions.h"
#include "core/utils/text.h"
#include "formats/book_extractor/plain_text_chunks.h"
#include "formats/cbz/cbz_pages.h"
#include "formats/epub/epub_text.h"
#include "formats/fb2/fb2_text.h"
#include "formats/pdf/helper/pdf_helper.h"
#include "formats/text/markdown_marks.h"
#include "formats/text/text_source.h"
#include "formats/text/unicode.h"
#if BQ_HAVE_MOBI
#include "formats/mobi/kindle_text.h"
#endif

namespace bq::formats::book_extractor {
namespace {

std::string display(const std::filesystem::path& path) { return text::utf8_lossy(path.string()); }

Result<ExtractedBookText> extract_plain_text(const std::filesystem::path& path) {
  const auto start = std::chrono::steady_clock::now();
  std::string decoded = BQ_TRY(text::read_text_source(path));
  ExtractedBookText out;
  // Counting and chunking read `decoded`, so both must come before it is moved into `out.text`.
  // The elapsed time is taken before the chunks are built and does not include them.
  out.searchable_chars = count_searchable_chars(decoded);
  out.extractor = "plain-text";
  out.elapsed_ms = elapsed_ms_since(start);
  out.chunks = build_plain_text_chunks(decoded);
  out.text = std::move(decoded);
  out.format = BookTextFormat::kPlainText;
  return out;
}

Result<ExtractedBookText> extract_markdown_text(const std::filesystem::path& path) {
  const auto start = std::chrono::steady_clock::now();
  std::string decoded = BQ_TRY(text::read_text_source(path));
  MarkdownReduction reduced = reduce_markdown(decoded);
  ExtractedBookText out;
  out.searchable_chars = reduced.searchable_chars;
  out.extractor = std::string(kMarkdownExtractorLabel);
  out.elapsed_ms = elapsed_ms_since(start);
  // The chunks hold reduced text while `out.text` keeps the Markdown source, so a position in one
  // does not carry over to the other.
  out.chunks = build_plain_text_chunks(reduced.text);
  out.text = std::move(decoded);
  out.format = BookTextFormat::kMarkdown;
  return out;
}

Result<ExtractedBookText> extract_by_key(const std::string& key, const std::filesystem::path& path,
                                         const std::function<bool()>& cancelled) {
  if (key == "txt") return extract_plain_text(path);
  if (key == "md" || key == "markdown") return extract_markdown_text(path);
  if (key == "epub") return epub::extract_epub_text(path);
  if (key == "fb2" || key == "fbz") return fb2::extract_fb2_text(path);
  if (key == "mobi" || key == "azw" || key == "azw3" || key == "kf8") {
#if BQ_HAVE_MOBI
    return mobi::extract_kindle_text(path);
#else
    return fail(fmt::format("unsupported book format for native extractor: {}", display(path)));
#endif
  }
  if (key == "pdf")
    return pdf::extract_pdf_text_in_helper(path, pdf::kPdfTextHelperLimits, cancelled);
  if (key == "cbz") return cbz::list_cbz_images(path, BookTextFormat::kCbz);
  // An empty key, which book_format_extension gives for an extension that is not valid UTF-8, ends
  // here too.
  return fail(fmt::format("unsupported book format for native extractor: {}", display(path)));
}

}  // namespace

std::string book_format_extension(const std::filesystem::path& path) {
  std::string kind = book_file_kind(path.filename().string());
  return text::is_valid_utf8(kind) ? kind : "";
}

BookTextExtraction into_book_text_extraction(ExtractedBookText extracted) {
  BookTextExtraction out;
  out.chunks.reserve(extracted.chunks.size());
  // Chunk order and indexes stay as they were, and a chunk's text is kept even when blank;
  // trimming applies only to the descriptive fields.
  for (ExtractedTextChunk& chunk : extracted.chunks) {
    BookSectionExtraction r;
    r.section_index = chunk.section_index;
    r.chunk_index = chunk.chunk_index;
    r.text = std::move(chunk.text);
    r.href = trimmed_or_none(std::move(chunk.href));
    r.chapter_title = trimmed_or_none(std::move(chunk.chapter_label));
    r.source_snapshot = trimmed_or_none(std::move(chunk.source_snapshot));
    r.locator_json = trimmed_or_none(std::move(chunk.locator_json));
    out.chunks.push_back(std::move(r));
  }
  out.text = trimmed_or_none(std::move(extracted.text));
  return out;
}

MarkdownReduction reduce_markdown(std::string_view markdown) {
  MarkdownReduction out;
  // As the reader's conversion reads it.
  if (text::markdown_reads_as_plain_text(markdown)) {
    out.text = std::string(markdown);
    out.searchable_chars = count_searchable_chars(markdown);
    return out;
  }
  cmark_node* root = cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT);
  if (root == nullptr) return out;
  cmark_iter* iter = cmark_iter_new(root);
  for (cmark_event_type ev = cmark_iter_next(iter); ev != CMARK_EVENT_DONE;
       ev = cmark_iter_next(iter)) {
    // Container nodes are visited on entry and on exit. The text sits in leaves, for which the
    // entry is enough.
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter);
    const cmark_node_type type = cmark_node_get_type(node);
    // Only inline text and code spans are collected; code blocks and raw HTML are other node types
    // and leave nothing in the result.
    if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
      const char* literal = cmark_node_get_literal(node);
      const std::string_view piece = literal != nullptr ? literal : "";
      // A space separates pieces that the syntax kept apart, unless white space is already there:
      // "a*b*c" becomes "a b c". The last character is decoded backwards because it may take
      // several bytes.
      if (!out.text.empty() && !text::is_unicode_whitespace(
                                   bq::decode_utf8_before(out.text, out.text.size()).code_point)) {
        out.text += ' ';
      }
      out.text.append(piece);
      // Counted per piece, so the separators added here stay out of the number.
      out.searchable_chars += count_searchable_chars(piece);
    } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
      // The newline also spares the next piece its separating space, so two lines a and b stay
      // "a", newline, "b".
      out.text += '\n';
    }
  }
  // The iterator refers to nodes of the tree, so it is freed first. Freeing the root then releases
  // all nodes with their literals, which were copied into `out.text` above.
  cmark_iter_free(iter);
  cmark_node_free(root);
  return out;
}

Result<BookTextExtraction> extract_book_text(const std::filesystem::path& path,
                                             const std::function<bool()>& cancelled) {
  auto extracted = extract_by_key(book_format_extension(path), path, cancelled);
  if (!extracted) {
    return fail(std::move(extracted).error().context(
        fmt::format("native book extraction failed for {}", display(path))));
  }
  return into_book_text_extraction(std::move(*extracted));
}

}  // namespace bq::formats::book_extractor
