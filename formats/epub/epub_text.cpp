/*
 * Reads an EPUB's text in reading order and cuts it into chunks that carry a chapter label and a
 * locator. The path runs from the container entry to the package document, then over the spine; an
 * XML tokenizer walks each document and feeds its words into an EpubChunkAccumulator. The append,
 * boundary and flush functions share that accumulator, and its pending_separator decides whether
 * two pieces of text are one word or two. Each document gets its own accumulator; the label in
 * force passes on to the next.
 */
#include "formats/epub/epub_text.h"

#include <fmt/format.h>

#include <chrono>
#include <set>

#include "formats/epub/epub_package.h"
#include "formats/text/unicode.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xml_text.h"

namespace bq::formats::epub {
namespace {

using book_extractor::ExtractedTextChunk;
using xml::EventKind;

bool is_skipped_element(std::string_view name) {
  return name == "nav" || name == "svg" || name == "head" || name == "style" || name == "script";
}

bool is_spine_text_media_type(std::string_view media_type) {
  const std::string t = text::ascii_lower(text::trim_unicode_whitespace(media_type));
  return t == "application/xhtml+xml" || t == "text/html" || t == "application/xml" ||
         t == "text/xml";
}

// A Contents entry points to the element: what comes from here on is under its heading.
void enter_heading(const xml::Event& tag, EpubChunkAccumulator& acc) {
  if (acc.headings == nullptr || acc.headings->empty()) return;
  const std::optional<std::string> id = xml::find_attribute(tag, "id");
  if (!id) return;
  const auto hit = acc.headings->find(*id);
  // Entering the label already in force makes no cut, so the chunk isn't split for nothing.
  if (hit == acc.headings->end() || acc.chapter_label == hit->second) return;
  // The flush stamps the closing chunk with acc.chapter_label, so it must run before the label
  // changes.
  flush_epub_chunk(acc);
  acc.chapter_label = hit->second;
}

}  // namespace

bool is_epub_block_element(std::string_view name) {
  // Only these tags keep words apart: a b element inside a word leaves it whole, while a br splits
  // it in two.
  static constexpr std::string_view kBlocks[] = {
      "p",      "br",      "dd",      "dt",      "h1",         "h2",        "h3",
      "h4",     "h5",      "h6",      "hr",      "li",         "td",        "th",
      "tr",     "div",     "pre",     "main",    "aside",      "figure",    "footer",
      "header", "address", "article", "section", "blockquote", "figcaption"};
  for (std::string_view b : kBlocks) {
    if (b == name) return true;
  }
  return false;
}

// Closes the chunk being built. Whitespace alone adds no chunk and uses up no index; href, label
// and section stay in acc for the next chunk.
void flush_epub_chunk(EpubChunkAccumulator& acc) {
  const std::string_view trimmed = text::trim_unicode_whitespace(acc.buffer);
  if (!trimmed.empty()) {
    ExtractedTextChunk chunk;
    chunk.text = std::string(trimmed);
    chunk.source_snapshot = book_extractor::chunk_source_snapshot(chunk.text);
    chunk.href = acc.href;
    chunk.chapter_label = book_extractor::chunk_chapter_label(acc.chapter_label);
    chunk.section_index = acc.section_index;
    chunk.chunk_index = acc.chunk_index;
    chunk.locator_json = book_extractor::chunk_locator_json(
        "foliate", chunk, {{"source_kind", std::string("epub_spine_xhtml")}});
    acc.chunks.push_back(std::move(chunk));
    ++acc.chunk_index;
  }
  acc.buffer.clear();
  acc.char_count = 0;
  acc.pending_separator = false;
}

void append_epub_word(EpubChunkAccumulator& acc, std::string_view word) {
  if (word.empty()) return;
  // A full chunk stays open until another word or a block boundary comes, so it may run past the
  // limit by part of its last word.
  if (acc.pending_separator && acc.char_count >= kEpubChunkChars) flush_epub_chunk(acc);
  if (acc.char_count > 0 && acc.pending_separator) {
    acc.buffer += ' ';
    ++acc.char_count;
  }
  acc.pending_separator = false;
  acc.buffer.append(word);
  acc.char_count += text::utf8_length(word);
  // Once the chunk is full, the next piece opens a new one even if no whitespace precedes it.
  if (acc.char_count >= kEpubChunkChars) acc.pending_separator = true;
}

void append_epub_text(EpubChunkAccumulator& acc, std::string_view run) {
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < run.size();) {
    const text::Utf8Step step = text::utf8_step(run, pos);
    if (text::is_unicode_whitespace(step.value)) {
      // append_epub_word clears pending_separator, so the flag is set after the call, not before.
      if (in_word) append_epub_word(acc, run.substr(word_start, pos - word_start));
      in_word = false;
      acc.pending_separator = true;
    } else if (!in_word) {
      in_word = true;
      word_start = pos;
    }
    pos += step.length;
  }
  // No separator is set after this word, so below the limit the next run joins it, as when a
  // reference stands inside a word.
  if (in_word) append_epub_word(acc, run.substr(word_start));
}

void epub_block_boundary(EpubChunkAccumulator& acc) {
  // Below the limit a block only asks for a space, so short paragraphs share a chunk: two of 5000
  // characters make one of 10001.
  if (acc.char_count < kEpubChunkChars) {
    if (acc.char_count > 0) acc.pending_separator = true;
  } else {
    flush_epub_chunk(acc);
  }
}

void extract_epub_document_text(std::string_view xhtml, EpubChunkAccumulator& acc) {
  std::size_t skip_depth = 0;
  bool body_seen = false, in_body = false;
  // Text counts inside body, or anywhere while no body has been met, so a document without one
  // still gives its words.
  const auto taking = [&] { return skip_depth == 0 && (in_body || !body_seen); };
  xml::TokenizerLimits limits;
  limits.max_depth = kEpubTextNestingLimit;
  xml::Tokenizer tokenizer(xhtml, limits);
  for (;;) {
    const xml::Event& e = tokenizer.next();
    // An error ends the walk just as the end does; the flush below keeps the words read so far.
    if (e.kind == EventKind::kEnd || e.kind == EventKind::kError) break;
    if (skip_depth > 0) {
      // Counts open elements from the skipped one down: an svg with a text child goes 1, 2, 1, 0,
      // and reading resumes.
      if (e.kind == EventKind::kStartTag) ++skip_depth;
      if (e.kind == EventKind::kEndTag) --skip_depth;
      continue;
    }
    switch (e.kind) {
      case EventKind::kStartTag: {
        const std::string name = xml::local_name(e.name);
        if (is_skipped_element(name)) {
          skip_depth = 1;
          break;
        }
        if (name == "body") body_seen = in_body = true;
        if (taking()) enter_heading(e, acc);
        if (taking() && is_epub_block_element(name)) epub_block_boundary(acc);
        break;
      }
      case EventKind::kEndTag: {
        const std::string name = xml::local_name(e.name);
        if (taking() && is_epub_block_element(name)) epub_block_boundary(acc);
        if (name == "body") in_body = false;
        break;
      }
      case EventKind::kEmptyTag: {
        const std::string name = xml::local_name(e.name);
        // An empty body is marked as seen but not entered, so nothing after it is taken unless
        // another body opens.
        if (name == "body") {
          body_seen = true;
        } else if (taking()) {
          enter_heading(e, acc);
          if (is_epub_block_element(name)) epub_block_boundary(acc);
        }
        break;
      }
      case EventKind::kText:
        if (taking()) append_epub_text(acc, xml::decode_xml_text(e.content));
        break;
      case EventKind::kCData:
        if (taking()) append_epub_text(acc, e.content);
        break;
      case EventKind::kReference:
        if (taking()) append_epub_text(acc, xml::resolve_xml_reference(e.name));
        break;
      default:
        break;
    }
  }
  flush_epub_chunk(acc);
}

Result<book_extractor::ExtractedBookText> extract_epub_text(const std::filesystem::path& path) {
  const auto started = std::chrono::steady_clock::now();
  const std::string shown = text::utf8_lossy(path.string());
  auto archive = archive::open_archive(path, archive::kDefaultArchiveLimits, /*book_mode=*/true);
  if (!archive) {
    return fail(
        archive.error().with_code_prefix().context(fmt::format("cannot open EPUB zip {}", shown)));
  }
  return extract_epub_text_from(*archive, started);
}

Result<book_extractor::ExtractedBookText> extract_epub_text_from(
    const archive::ArchiveIndex& archive_index, std::chrono::steady_clock::time_point started) {
  const archive::ArchiveIndex* archive = &archive_index;
  const std::string container = BQ_TRY(read_epub_markup_entry(*archive, kContainerPath));
  const std::string package_path = BQ_TRY(find_epub_rootfile(container));
  const std::string package_text = BQ_TRY(read_epub_markup_entry(*archive, package_path));
  const EpubPackage package = parse_epub_package(package_text, package_path);

  book_extractor::ExtractedBookText result;
  result.extractor = std::string(kEpubExtractorLabel);
  result.format = book_extractor::BookTextFormat::kEpub;
  // A contents document that can't be read costs a note, not the extraction.
  const std::vector<EpubTocEntry> toc = read_epub_toc(*archive, package, result.notes);
  const EpubChapterLabels labels = build_epub_chapter_labels(toc, package);

  // A document the spine lists more than once is read and indexed at its
  // first place only: a package of a few kilobytes can list one document a
  // million times, and each listing was read again and became as many
  // sections of the index.
  std::set<std::string, std::less<>> read_documents;
  EpubFallbackMemo fallbacks;
  // The label in force at the end of the document read last: a document
  // that no entry points into is under the last heading before it.
  std::optional<std::string> in_force;
  for (std::size_t i = 0; i < package.spine.size(); ++i) {
    const std::string& idref = package.spine[i];
    if (!package.manifest.contains(idref)) {
      result.notes.push_back(fmt::format("EPUB spine item {} is missing from manifest", idref));
      continue;
    }
    // The document the reader shows in its place, so that search hits and
    // the reader's pages are the same text.
    const EpubManifestItem* shown = epub_spine_document(package, idref, fallbacks);
    if (shown == nullptr || !is_spine_text_media_type(shown->media_type)) continue;
    const EpubManifestItem& manifest_item = *shown;
    // Keyed by the document after fallbacks, so two items that fall back to one document count
    // once. The insert comes before the read, so an unreadable document gets a single note.
    if (!read_documents.insert(manifest_item.href).second) continue;
    // A position that the contents list uses its own label and others inherit the one in force;
    // until there is one, by_position serves them too.
    std::optional<std::string> label =
        labels.listed[i] || !in_force ? labels.by_position[i] : in_force;
    if (!label) {
      // Still no label: try the document's full href, then its href_base.
      if (auto hit = labels.by_href.find(manifest_item.href); hit != labels.by_href.end()) {
        label = hit->second;
      } else if (const std::string base = href_base(manifest_item.href); !base.empty()) {
        if (auto by_base = labels.by_href.find(base); by_base != labels.by_href.end()) {
          label = by_base->second;
        }
      }
    }
    auto document = read_epub_entry_text(*archive, manifest_item.href);
    if (!document) {
      result.notes.push_back(fmt::format("cannot read EPUB spine item {}: {}", manifest_item.href,
                                         document.error().display()));
      continue;
    }
    EpubChunkAccumulator acc;
    acc.href = manifest_item.href;
    acc.chapter_label = std::move(label);
    if (auto fragments = labels.by_fragment.find(href_base(manifest_item.href));
        fragments != labels.by_fragment.end()) {
      acc.headings = &fragments->second;
    }
    // The spine position, not a count of documents read, so skipped items leave gaps.
    acc.section_index = static_cast<std::uint32_t>(i);
    extract_epub_document_text(*document, acc);
    // The walk may have moved the label on, so its final value is carried over. An item skipped
    // above leaves in_force as it was.
    in_force = acc.chapter_label;
    for (auto& chunk : acc.chunks) {
      // Counted before the move takes the text away.
      result.searchable_chars += book_extractor::count_searchable_chars(chunk.text);
      result.chunks.push_back(std::move(chunk));
    }
  }
  result.elapsed_ms = book_extractor::elapsed_ms_since(started);
  return result;
}

}  // namespace bq::formats::epub
