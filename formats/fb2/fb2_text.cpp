/*
 * Turns FB2 or FBZ bytes into labelled, numbered text chunks. extract_fb2_text loads the bytes,
 * decodes them to UTF-8, has read_fb2_sections stream the markup through the tokenizer, and cuts
 * the resulting sections into chunks. During the stream SectionWalk gathers text and headings
 * while BinarySize counts picture data, and either can stop the parse with an error. The decoded
 * view may point into the source bytes, so these must outlive the parse.
 */
#include "formats/fb2/fb2_text.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/utils/error_codes.h"
#include "core/utils/extensions.h"
#include "core/utils/text.h"
#include "formats/archive/archive.h"
#include "formats/fb2/fb2_file.h"
#include "formats/text/encoding.h"
#include "formats/text/segments.h"
#include "formats/text/unicode.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xml_encoding.h"
#include "formats/xml/xml_text.h"

namespace bq::formats::fb2 {
namespace {

using book_extractor::ExtractedTextChunk;
using xml::EventKind;

// The content of these elements is dropped whole, alternative text inside an image included.
bool is_skipped_element(std::string_view name) { return name == "image" || name == "binary"; }

// Takes tags and text in document order and fills one builder at a time, held in open_. In the
// main body each direct child opens a builder and its end tag finishes it; a later body keeps one
// builder from its start tag to its end tag. finish() comes last and consumes the walk.
class SectionWalk {
 public:
  Status start_tag(std::string_view name) {
    if (depth_ >= kFb2NestingLimit) return fail("FB2 XML nesting exceeds the configured limit");
    // Inside a skipped element only the nesting is counted, so that its own end tag, not a
    // child's, ends the skipping.
    if (skip_depth_ > 0) {
      ++skip_depth_;
    } else if (is_skipped_element(name)) {
      skip_depth_ = 1;
    } else if (name == "body") {
      in_body_ = true;
      body_depth_ = 0;
      body_index_ = bodies_seen_++;
      // The main body gets no builder of its own, so text lying directly in it has nowhere to go
      // and is dropped.
      if (body_index_ > 0) open_.emplace();
    } else if (in_body_) {
      // body_depth_ is still the depth before this tag, so 0 means a direct child of the main
      // body.
      if (open_ || (body_index_ == 0 && body_depth_ == 0)) {
        if (!open_) open_.emplace();
        Fb2SectionBuilder& s = *open_;
        // Tags nested in a title are counted, so title_depth returns to 0 at the title's own end.
        // The separator added below goes into the title as well, so the first title is kept even
        // if blank and a later one cannot replace it. The lead works the same way.
        if (s.title_depth > 0) {
          ++s.title_depth;
        } else if (s.title.empty() && (name == "title" || name == "subtitle")) {
          s.title_depth = 1;
        }
        if (s.lead_depth > 0) {
          ++s.lead_depth;
        } else if (s.lead.empty() && (name == "subtitle" || name == "p" || name == "v")) {
          s.lead_depth = 1;
        }
        // Has to come after the title and lead checks, whose buffers take this space too, and
        // before the heading check, so that heading_offset falls after the separator.
        if (is_fb2_block_element(name)) add_separator();
        // A top-level element starts at depth 0, a section directly inside it at 1 and that
        // section's title at 2. Titles of deeper sections start at 3 or more and add no heading.
        if (s.heading_depth > 0) {
          ++s.heading_depth;
        } else if (body_index_ == 0 && body_depth_ == 2 && in_subsection_ && name == "title") {
          s.heading_depth = 1;
          s.heading_offset = s.text.size();
          s.heading.clear();
        }
        if (body_index_ == 0 && body_depth_ == 1 && name == "section") in_subsection_ = true;
      }
      ++body_depth_;
    }
    ++depth_;
    return {};
  }

  Status empty_tag(std::string_view name) {
    if (depth_ >= kFb2NestingLimit) return fail("FB2 XML nesting exceeds the configured limit");
    // An empty block tag still parts the words around it: "one<empty-line/>two" reads "one two".
    if (skip_depth_ == 0 && !is_skipped_element(name) && in_body_ && open_ &&
        is_fb2_block_element(name)) {
      add_separator();
    }
    return {};
  }

  Status end_tag(std::string_view name) {
    if (depth_ == 0) return fail("FB2 XML element stack is inconsistent");
    --depth_;
    if (skip_depth_ > 0) {
      --skip_depth_;
    } else if (name == "body") {
      // Only a later body has its builder finished here; the main body's children were finished at
      // their own end tags.
      if (in_body_ && body_index_ != 0) BQ_CHECK(finish_section());
      in_body_ = false;
      body_depth_ = 0;
    } else if (in_body_) {
      if (open_) {
        // Added before the counters go down, so that a closing title, lead or heading gets the
        // space as well; squeezing removes it later.
        if (is_fb2_block_element(name)) add_separator();
        if (open_->title_depth > 0) --open_->title_depth;
        if (open_->lead_depth > 0) --open_->lead_depth;
        if (open_->heading_depth > 0 && --open_->heading_depth == 0) end_heading(*open_);
      }
      // The depth before this end tag: at 2 an element directly inside a top-level one closes, at
      // 1 the top-level element itself, which finishes its section.
      const std::size_t before = body_depth_;
      if (before == 2) in_subsection_ = false;
      if (body_depth_ > 0) --body_depth_;
      if (body_index_ == 0 && before < 2) BQ_CHECK(finish_section());
    }
    return {};
  }

  void append_text(std::string_view piece) {
    if (skip_depth_ > 0 || !open_) return;
    append_text_unchecked(piece);
  }

  Result<std::vector<Fb2Section>> finish() && {
    // Input that ends with elements still open is caught here, by the walk's own count.
    if (depth_ != 0) return fail("FB2 XML is truncated");
    BQ_CHECK(finish_section());
    return std::move(sections_);
  }

 private:
  void add_separator() { append_text_unchecked(" "); }

  // Needs an open builder. The piece goes to the section text and to each buffer whose depth is
  // above 0, so a title's words stand both in the text and in the label.
  void append_text_unchecked(std::string_view piece) {
    Fb2SectionBuilder& s = *open_;
    s.text.append(piece);
    if (s.title_depth > 0) s.title.append(piece);
    if (s.lead_depth > 0) s.lead.append(piece);
    if (s.heading_depth > 0) s.heading.append(piece);
  }

  // A blank title gives no label and so no heading; what follows it stays under the heading before
  // it.
  static void end_heading(Fb2SectionBuilder& s) {
    if (std::optional<std::string> label = xml::squeeze_whitespace(s.heading))
      s.headings.push_back({s.heading_offset, std::move(*label)});
    s.heading.clear();
  }

  // The section's text with its white space squeezed, and its headings'
  // places in it: each heading starts after a block's separator, so the
  // text squeezed piece by piece and joined by a space is the text squeezed
  // whole.
  static std::optional<std::string> squeezed_text(Fb2SectionBuilder& builder) {
    std::string out;
    std::size_t from = 0;
    std::vector<Fb2Heading> placed;
    for (std::size_t k = 0; k <= builder.headings.size(); ++k) {
      const std::size_t to =
          k < builder.headings.size() ? builder.headings[k].offset : builder.text.size();
      std::optional<std::string> piece =
          xml::squeeze_whitespace(std::string_view(builder.text).substr(from, to - from));
      if (piece) {
        if (!out.empty()) out += ' ';
        out += *piece;
      }
      if (k < builder.headings.size()) {
        // Counts the space that will join the next piece. With raw text " One  Sub" and a heading
        // at 6, the first piece is "One", the heading moves to 3 + 1 = 4 and the result is "One
        // Sub".
        placed.push_back({out.empty() ? 0 : out.size() + 1, std::move(builder.headings[k].label)});
      }
      from = to;
    }
    builder.headings = std::move(placed);
    if (out.empty()) return std::nullopt;
    return out;
  }

  Status finish_section() {
    if (!open_) return {};
    // open_ is emptied before any return, so that a section without text leaves no builder behind
    // for the next child to write into.
    Fb2SectionBuilder builder = std::move(*open_);
    open_.reset();
    std::optional<std::string> text = squeezed_text(builder);
    // Sections without text return before the limit check and before a number is taken, so they do
    // not count and the ids stay consecutive.
    if (!text) return {};
    if (sections_.size() >= kFb2SectionLimit) {
      return fail(Error(error_code::kLimitExceeded, "FB2 section count exceeds the limit"));
    }
    const auto n = static_cast<std::uint32_t>(sections_.size());
    Fb2Section section;
    section.id = fmt::format("fb2-section:{}", n);
    section.text = std::move(*text);
    // A heading at the end of the text has nothing under it.
    for (Fb2Heading& heading : builder.headings)
      if (heading.offset < section.text.size()) section.headings.push_back(std::move(heading));
    section.label = xml::squeeze_whitespace(builder.title);
    if (!section.label) section.label = xml::squeeze_whitespace(builder.lead);
    section.index = n;
    sections_.push_back(std::move(section));
    return {};
  }

  std::size_t depth_ = 0;
  // Above 0 inside an image or binary element, counting that element itself.
  std::size_t skip_depth_ = 0;
  bool in_body_ = false;
  std::uint32_t bodies_seen_ = 0;
  std::uint32_t body_index_ = 0;
  // Open elements inside the current body, without the body itself and without skipped ones.
  std::size_t body_depth_ = 0;
  std::optional<Fb2SectionBuilder> open_;
  // Inside a section that is a direct child of the main body's top-level element.
  bool in_subsection_ = false;
  std::vector<Fb2Section> sections_;
};

// The bytes the Base64 of the binary being read decodes to, counted as it
// comes, so that a binary over the limit is refused before the rest of it is
// read (and before anything collects or decodes it). White space is not
// Base64 and padding decodes to nothing; a malformed binary is left to the
// readers that decode it.
class BinarySize {
 public:
  explicit BinarySize(std::uint64_t limit) : limit_(limit) {}

  bool open() const { return depth_ != 0; }
  // `depth` counts the element itself, as the tokenizer does after its start tag.
  void start_tag(std::string_view local_name, std::size_t depth) {
    // The count starts again at each binary, so the limit holds for one picture and not for their
    // sum.
    if (depth_ == 0 && local_name == "binary") {
      depth_ = depth;
      digits_ = 0;
    }
  }
  // `depth` is the tokenizer's after the end tag.
  void end_tag(std::size_t depth) {
    // For a binary opened at depth 2, a child's end tag leaves 2 and keeps it open; its own leaves
    // 1 and closes it.
    if (depth_ != 0 && depth < depth_) depth_ = 0;
  }
  // The count carries over between calls, so Base64 split by a comment or a CDATA section is still
  // added up.
  Status add(std::string_view base64) {
    for (char c : base64) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != '=') ++digits_;
    }
    // Four digits are three bytes; a last group of two or three digits one or two.
    if (digits_ / 4 * 3 + (digits_ % 4 == 0 ? 0 : digits_ % 4 - 1) > limit_) {
      return fail(Error(error_code::kLimitExceeded,
                        fmt::format("FB2 binary (picture) holds more than {} bytes", limit_)));
    }
    return {};
  }

 private:
  std::uint64_t limit_;
  std::size_t depth_ = 0;
  std::uint64_t digits_ = 0;
};

Result<Fb2Source> read_fbz_source(const std::filesystem::path& path) {
  namespace ar = archive;
  auto index = ar::open_archive(path, ar::kDefaultArchiveLimits, /*book_mode=*/true);
  if (!index) {
    return fail(index.error().with_code_prefix().context(
        fmt::format("cannot open FBZ zip {}", display_path(path))));
  }
  const ar::ArchiveEntry* found = ar::find_entry_by_extension(*index, "fb2");
  if (found == nullptr) return fail("FBZ archive does not contain an .fb2 entry");
  const ar::ArchiveEntry* entry = ar::find_entry_by_index(*index, found->index);
  if (entry == nullptr) return fail("FBZ FB2 entry is unavailable");
  // The size recorded in the index is tested first, so that an oversized entry is not unpacked;
  // the bytes actually obtained are measured again below.
  if (entry->uncompressed_size > kFb2SizeLimit) return fail(std::string(kLimitMessage));
  auto bytes = ar::materialize_entry(*index, entry->index);
  if (!bytes) {
    return fail(bytes.error().with_code_prefix().context(
        fmt::format("cannot read FB2 zip entry {}", entry->name)));
  }
  if (bytes->size() > kFb2SizeLimit) return fail(std::string(kLimitMessage));
  Fb2Source source;
  source.bytes = std::move(*bytes);
  source.note = fmt::format("FBZ native extraction used zip entry {}.", entry->name);
  return source;
}

}  // namespace

// Inline elements such as emphasis are not listed, so they do not split a word. The comparison is
// exact and expects a name without its prefix.
bool is_fb2_block_element(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "p",        "v",        "td",         "th",         "tr",         "cite",
      "date",     "poem",     "table",      "title",      "stanza",     "section",
      "epigraph", "subtitle", "annotation", "empty-line", "text-author"};
  for (std::string_view b : kBlocks) {
    if (b == name) return true;
  }
  return false;
}

Result<std::vector<Fb2Section>> read_fb2_sections(std::string_view xml_text,
                                                  std::uint64_t binary_limit) {
  xml::TokenizerLimits limits;
  limits.max_input_bytes = kFb2SizeLimit;
  // One level more than the walk allows, so that the walk's check fails first and gives its own
  // message.
  limits.max_depth = kFb2NestingLimit + 1;
  xml::Tokenizer tokenizer(xml_text, limits);
  SectionWalk walk;
  BinarySize binary(binary_limit);
  for (;;) {
    const xml::Event& ev = tokenizer.next();
    switch (ev.kind) {
      case EventKind::kStartTag: {
        const std::string name = xml::local_name(ev.name);
        binary.start_tag(name, tokenizer.depth());
        BQ_CHECK(walk.start_tag(name));
        break;
      }
      case EventKind::kEmptyTag:
        BQ_CHECK(walk.empty_tag(xml::local_name(ev.name)));
        break;
      case EventKind::kEndTag:
        binary.end_tag(tokenizer.depth());
        BQ_CHECK(walk.end_tag(xml::local_name(ev.name)));
        break;
      case EventKind::kText:
        // Picture data is only counted here; the walk would drop it anyway.
        if (binary.open()) {
          BQ_CHECK(binary.add(ev.content));
        } else {
          walk.append_text(xml::decode_xml_text(ev.content));
        }
        break;
      case EventKind::kCData:
        if (binary.open()) {
          BQ_CHECK(binary.add(ev.content));
        } else {
          // CDATA is passed on as it stands, since references are not resolved inside it.
          walk.append_text(ev.content);
        }
        break;
      case EventKind::kReference:
        walk.append_text(xml::resolve_xml_reference(ev.name));
        break;
      case EventKind::kError:
        return fail(fmt::format("cannot parse FB2 XML: {}", ev.error));
      case EventKind::kEnd:
        return std::move(walk).finish();
      default:
        break;
    }
  }
}

std::vector<ExtractedTextChunk> build_fb2_chunks(const std::vector<Fb2Section>& sections) {
  std::vector<ExtractedTextChunk> chunks;
  for (const Fb2Section& section : sections) {
    // Numbers run on across the headings of a section and start at 0 again in the next one.
    std::uint32_t k = 0;
    // The text before the first heading is under the section's label, each
    // heading's text and what follows it under the heading's.
    const std::string_view text = section.text;
    for (std::size_t h = 0; h <= section.headings.size(); ++h) {
      // In "One alphaword One B foxtrotword" with a heading at 14, the ranges are 0 to 14 under
      // the section's label and 14 to the end under the heading's.
      const std::size_t from = h == 0 ? 0 : section.headings[h - 1].offset;
      const std::size_t to = h < section.headings.size() ? section.headings[h].offset : text.size();
      const std::optional<std::string> label =
          h == 0 ? book_extractor::chunk_chapter_label(section.label)
                 : book_extractor::chunk_chapter_label(
                       std::string_view(section.headings[h - 1].label));
      for (std::string& segment :
           text::split_text_segments(text::trim_unicode_whitespace(text.substr(from, to - from)))) {
        ExtractedTextChunk chunk;
        // Taken before the text is moved out of the segment on the next line.
        chunk.source_snapshot = book_extractor::chunk_source_snapshot(segment);
        chunk.text = std::move(segment);
        chunk.href = section.id;
        chunk.chapter_label = label;
        chunk.section_index = section.index;
        chunk.chunk_index = k++;
        // The locator is built from the chunk, so the fields above have to be set first.
        chunk.locator_json = book_extractor::chunk_locator_json(
            "foliate", chunk, {{"source_kind", std::string("fb2_xml")}});
        chunks.push_back(std::move(chunk));
      }
    }
  }
  return chunks;
}

Result<Fb2Source> read_fb2_source(const std::filesystem::path& path) {
  const std::optional<std::string_view> ext = file_extension(path.native());
  // A path without an extension is read as an archive too, and so is "book.fb2.zip".
  if (!ext || !text::ascii_iequals(*ext, "fb2")) return read_fbz_source(path);

  Fb2Source source;
  source.bytes =
      BQ_TRY(read_fb2_file(path, fmt::format("cannot stat FB2 file {}", display_path(path)),
                           fmt::format("cannot read FB2 file {}", display_path(path))));
  return source;
}

// The result views `bytes` or `storage`, so both must outlive it. Pass `storage` empty: the caller
// below takes a filled one as the sign that the text was decoded into it.
Result<std::string_view> decode_fb2_bytes(std::string_view bytes, std::string& storage) {
  if (bytes.size() > kFb2SizeLimit) return fail(std::string(kLimitMessage));
  if (auto sniffed = xml::sniff_xml_encoding(bytes);
      sniffed && *sniffed->encoding == text::utf8_encoding()) {
    // What the decoder would give for it, without the copy: a second mark after
    // the first would be taken off too, so such a document is decoded.
    const std::string_view rest = bytes.substr(sniffed->bom_length);
    if (!rest.starts_with("\xEF\xBB\xBF") && is_valid_utf8(rest)) return rest;
  }
  storage = xml::decode_xml_bytes_lossy(bytes);
  // Decoding can make the text longer, as when an invalid byte becomes a three-byte replacement
  // character, so the limit is tested again.
  if (storage.size() > kFb2SizeLimit) return fail(std::string(kLimitMessage));
  return std::string_view(storage);
}

Result<book_extractor::ExtractedBookText> extract_fb2_text(const std::filesystem::path& path) {
  const auto start = std::chrono::steady_clock::now();
  Fb2Source source = BQ_TRY(read_fb2_source(path));
  std::string storage;
  const std::string_view decoded = BQ_TRY(decode_fb2_bytes(
      std::string_view(reinterpret_cast<const char*>(source.bytes.data()), source.bytes.size()),
      storage));
  // With the text in storage nothing views the source bytes any more, and they are freed before
  // the parse. With storage empty `decoded` still views them, so they have to stay.
  if (!storage.empty()) source.bytes = {};
  const std::vector<Fb2Section> sections = BQ_TRY(read_fb2_sections(decoded));

  book_extractor::ExtractedBookText out;
  out.extractor = std::string(kFb2ExtractorLabel);
  out.format = book_extractor::BookTextFormat::kFb2;
  out.chunks = build_fb2_chunks(sections);
  for (const ExtractedTextChunk& chunk : out.chunks) {
    out.searchable_chars += book_extractor::count_searchable_chars(chunk.text);
  }
  if (source.note) out.notes.push_back(std::move(*source.note));
  out.elapsed_ms = book_extractor::elapsed_ms_since(start);
  return out;
}

}  // namespace bq::formats::fb2
