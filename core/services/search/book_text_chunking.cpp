/*
 * Turns a book's Markdown into a manifest of overlapping text windows, each labelled with a
 * chapter title. The parsed tree is walked in document order: body text gathers in one buffer,
 * headings and text that looks like a chapter header change the title, and at such boundaries a
 * long enough buffer is cut into windows. What is left is cut at the end. One counter runs through
 * all the cuts, so window numbers go on rising from chapter to chapter.
 */
#include "core/services/search/book_text_chunking.h"

// Must come before pcre2.h, which picks its 8-bit function names by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <cmark-gfm.h>
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/utils/log.h"
#include "core/utils/text.h"

namespace bq::services::search {

namespace {

// Matches at the start of a text, such as "第三章" or "3. Title"; a number followed by a space, as in
// "12 men", counts too.
constexpr std::string_view kChapterHeaderPattern =
    "^(第[零一二三四五六七八九十百千万0-9]+[章节回卷部]|^[0-9]+[\\.\\s]).*";

const pcre2_code* chapter_header_regex() {
  // Compiled once, on first use, and shared from then on; each match brings its own match data.
  static pcre2_code* code = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c = pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(kChapterHeaderPattern.data()), kChapterHeaderPattern.size(),
        PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!c) {
      log::error("fixed chapter header regex must compile");
      std::abort();
    }
    return c;
  }();
  return code;
}

// Byte offset just after the first `count` characters of `text`.
size_t byte_after_chars(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t i = 0; i < count && pos < text.size(); ++i) pos += decode_utf8_at(text, pos).length;
  return pos;
}

// book_uuid is a view, so the caller's string has to outlive the walk.
struct MarkdownWalk {
  std::string_view book_uuid;
  std::string title{kInitialChapterTitle};
  std::string buffer;
  uint32_t counter = 0;
  std::vector<ChunkWindow> windows;

  void cut(std::string_view text) {
    auto more = chunk_section_text(text, book_uuid, title, counter);
    for (auto& w : more) windows.push_back(std::move(w));
  }
  // At a chapter boundary: a buffer of more than 250 trimmed characters is
  // cut under the current title; a shorter one is carried into the next.
  void flush_at_boundary() {
    if (utf8_length(trim_unicode_whitespace(buffer)) > kChapterFlushChars) {
      cut(buffer);
      buffer.clear();
    }
  }
  void text_run(std::string_view run, bool in_heading) {
    const std::string_view trimmed = trim_unicode_whitespace(run);
    if (in_heading) {
      title = std::string(trimmed);
      return;
    }
    if (looks_like_chapter_header(trimmed)) {
      // The flush cuts under the old title, so it must come before the new one is set. The header
      // text itself does not enter the buffer.
      flush_at_boundary();
      title = std::string(trimmed);
      return;
    }
    if (!buffer.empty()) buffer.push_back(' ');
    buffer.append(run);
  }
};

}  // namespace

bool looks_like_chapter_header(std::string_view text) {
  const pcre2_code* code = chapter_header_regex();
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  // Errors are negative just like a plain mismatch, so both read as no header.
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                             data.get(), nullptr);
  return rc >= 0;
}

std::vector<ChunkWindow> chunk_section_text(std::string_view text, std::string_view book_uuid,
                                            std::string_view chapter_title, uint32_t& counter) {
  std::vector<ChunkWindow> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t window_end = byte_after_chars(rest, kChunkWindowChars);
    const std::string_view window = rest.substr(0, window_end);
    if (!is_blank(window)) {
      out.push_back(ChunkWindow{std::string(book_uuid), std::string(chapter_title),
                                std::string(window), counter});
      counter += 1;
    }
    // A window that reaches the end is the last one; going on would add a window of text already
    // covered.
    if (window_end >= rest.size()) break;
    // The overlap must stay smaller than the window: were they equal, the step would be 0 and the
    // loop would not end.
    rest.remove_prefix(byte_after_chars(rest, kChunkWindowChars - kChunkOverlapChars));
  }
  return out;
}

MarkdownManifest chunk_markdown_sections(std::string_view book_uuid, std::string_view markdown,
                                         int64_t created_at) {
  MarkdownWalk walk;
  walk.book_uuid = book_uuid;
  cmark_node* doc = cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT);
  if (doc) {
    cmark_iter* iter = cmark_iter_new(doc);
    bool in_heading = false;
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(iter);
      const cmark_node_type type = cmark_node_get_type(node);
      if (type == CMARK_NODE_HEADING) {
        if (ev == CMARK_EVENT_ENTER) {
          walk.flush_at_boundary();
          in_heading = true;
        } else {
          in_heading = false;
        }
      } else if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE_BLOCK) {
        // These nodes are leaves, met once on entry, so their text is not added twice.
        const char* literal = cmark_node_get_literal(node);
        walk.text_run(literal ? literal : "", in_heading);
      } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
        walk.buffer.push_back('\n');
      }
    }
    cmark_iter_free(iter);
    cmark_node_free(doc);
  }
  // Cut whatever its length, so that a book shorter than the flush limit still gets its windows.
  if (!is_blank(walk.buffer)) walk.cut(walk.buffer);

  std::vector<domain::MarkdownManifestSection> sections;
  sections.reserve(walk.windows.size());
  for (const ChunkWindow& w : walk.windows) {
    domain::BookSectionExtraction e;
    e.chapter_title = w.chapter_title;
    e.text = w.text;
    e.section_index = e.chunk_index = w.index;
    sections.push_back(domain::manifest_section_from_extraction(e));
  }
  return build_markdown_manifest(book_uuid, std::move(sections), created_at);
}

}  // namespace bq::services::search
