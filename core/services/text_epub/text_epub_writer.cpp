/*
 * Turns one plain-text or Markdown source into an EPUB: the source is decoded, cut into sections,
 * wrapped as XHTML documents and written as a ZIP to a staging file, which is then moved to the
 * output path. write_text_epub drives this and opens the staging file before it reads anything.
 * The kV3 revision branches off to a layout with a single text document, while the others get one
 * document per section. One FdCloser owns the descriptor that the ZIP writer uses, so finish_file,
 * which closes it, has to be the last step on it. In the sectioned layout a document's index in
 * the vector ties together its file name, manifest id and spine position. An error before the
 * final move returns early and leaves the output path as it was.
 */
#include "core/services/text_epub/text_epub_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/services/text_epub/heading_line.h"
#include "core/services/text_epub/markdown_events.h"
#include "core/services/text_epub/markdown_nesting_bound.h"
#include "core/services/text_epub/markdown_sections.h"
#include "core/services/text_epub/plain_text_sections.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "formats/archive/zip_writer.h"
#include "formats/text/markdown_front_matter.h"
#include "formats/text/markdown_marks.h"
#include "formats/text/text_source.h"

namespace bq::text_epub {
namespace {

namespace fs = std::filesystem;
using formats::archive::ZipEntryTime;
using formats::archive::ZipFileWriter;

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kXhtmlNs = "http://www.w3.org/1999/xhtml";
constexpr std::string_view kOpsNs = "http://www.idpf.org/2007/ops";
constexpr std::string_view kOpfNs = "http://www.idpf.org/2007/opf";
constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
// Inlined into every sectioned document by build_section_document, so its length counts against
// each document's size budget. The legacy layout carries its own rules, with different margins,
// and does not use this string.
constexpr std::string_view kStyle =
    "body { font-family: ui-serif, serif; line-height: 1.72; margin: 5%; } h1 { font-size: 1.7em; "
    "line-height: 1.25; } h2 { margin-top: 1.5em; } h3 { margin-top: 1.25em; } .author { color: "
    "#666; margin-bottom: 2em; } .plain-text { white-space: pre-wrap; overflow-wrap: break-word; } "
    "p { margin: 0 0 1em; }";

// Names the same package path as kContainerLegacy and differs from it only in whitespace. Merging
// the two would change the bytes of one layout.
constexpr std::string_view kContainerSectioned =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles><rootfile full-path=\"EPUB/package.opf\" "
    "media-type=\"application/oebps-package+xml\"/></rootfiles>\n"
    "</container>\n";

constexpr std::string_view kContainerLegacy =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n"
    "    <rootfile full-path=\"EPUB/package.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n"
    "</container>\n";

// Owns a descriptor, with -1 meaning none. Moving it sets the source to -1 so that only one
// destructor closes the number, which is what lets create_staging return it by value inside a
// Result. Assignment is deleted, so a held descriptor cannot be overwritten that way and leaked.
struct FdCloser {
  int fd = -1;
  FdCloser() = default;
  FdCloser(FdCloser&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Puts the readable message on the outside and the errno text in the cause. sys_errno is repeated
// on the outer error so that a caller can test it without walking the cause chain.
Error io_context(std::string message, int err) {
  Error error(std::move(message));
  error.cause = std::make_shared<const Error>(Error::from_errno(err));
  error.sys_errno = err;
  return error;
}

Result<std::string> read_source_bytes(const fs::path& path) {
  auto bytes = read_file_bounded(path, kMaxTextSourceBytes);
  if (!bytes) {
    const auto& e = bytes.error();
    Error error(fmt::format("cannot read text source for EPUB conversion: {}", display_path(path)));
    // Size and file-type refusals carry only a cause text. The remaining kinds also pass on
    // sys_errno.
    if (e.kind == FileReadError::Kind::kTooLarge) {
      error.cause = std::make_shared<const Error>(Error(std::string(kTextSourceTooLarge)));
    } else if (e.kind == FileReadError::Kind::kNotRegular) {
      error.cause = std::make_shared<const Error>(Error("not a regular file"));
    } else {
      error.cause = std::make_shared<const Error>(Error::from_errno(e.sys_errno));
      error.sys_errno = e.sys_errno;
    }
    return fail(std::move(error));
  }
  return std::string(bytes->begin(), bytes->end());
}

// Makes decoded text fit for XML 1.0 and gives it one kind of line end. CRLF and a lone CR both
// become LF, so "a\r\nb\rc" turns into "a\nb\nc". Control characters below 0x20 other than tab and
// LF, broken UTF-8 units and U+FFFE and U+FFFF become kReplacementChar, because escaping cannot
// make a forbidden character legal in XML.
std::string normalize_source_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (b == '\r') {
        out.push_back('\n');
        // Steps over the LF of a CRLF pair here. The common ++pos below then moves past the other
        // byte, so the pair gives one line end and not two.
        if (pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
      } else if (b < 0x20 && b != '\t' && b != '\n') {
        append_utf8(out, kReplacementChar);
      } else {
        out.push_back(static_cast<char>(b));
      }
      ++pos;
      continue;
    }
    const Utf8Unit u = decode_utf8_at(text, pos);
    if (!u.valid || u.code_point == 0xFFFE || u.code_point == 0xFFFF) {
      append_utf8(out, kReplacementChar);
    } else {
      out.append(text.substr(pos, u.length));
    }
    pos += u.length;
  }
  return out;
}

// Key for comparing titles only. It is lowercased and normalized, so it must not be shown to a
// reader.
std::string comparable_title(std::string_view text) {
  return unicode_lowercase(normalize_title_for_comparison(text));
}

// Pads to five digits, so index 7 gives "text-00007.xhtml". The padding is a minimum width, so a
// larger index simply gets more digits and stays unique.
std::string section_file_name(std::size_t index) { return fmt::format("text-{:05}.xhtml", index); }

// Builds the OPF package. Manifest ids and spine idrefs are both formatted from the same index, so
// the two loops must keep the same format and range or the spine would point at items that do not
// exist. The dcterms:modified value is required by EPUB 3 and is a constant here, so the package
// text depends on the inputs alone and not on the time of conversion.
std::string package_document(const TextEpubWriteInput& input,
                             const std::vector<TextEpubDocument>& documents,
                             const std::optional<formats::text::MarkdownFrontMatter>& front) {
  std::string out(kXmlDeclaration);
  out +=
      fmt::format("<package xmlns=\"{}\" version=\"3.0\" unique-identifier=\"book-id\">", kOpfNs);
  out += fmt::format("<metadata xmlns:dc=\"{}\">", kDcNs);
  out += "<dc:identifier id=\"book-id\">" + escape_xml_text(input.identifier) + "</dc:identifier>";
  out += "<dc:title>" + escape_xml_text(input.title) + "</dc:title>";
  if (input.author) out += "<dc:creator>" + escape_xml_text(*input.author) + "</dc:creator>";
  // EPUB requires a dc:language, so "und" (undetermined) stands in when there is no front matter
  // or it names no language. dc:date is optional and is simply left out.
  const std::optional<std::string> language = front ? front->language : std::nullopt;
  out += "<dc:language>" + escape_xml_text(language.value_or("und")) + "</dc:language>";
  if (front && front->date) out += "<dc:date>" + escape_xml_text(*front->date) + "</dc:date>";
  out += "<meta property=\"dcterms:modified\">2020-01-01T00:00:00Z</meta></metadata>";
  out +=
      "<manifest><item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
      "properties=\"nav\"/>";
  for (std::size_t i = 0; i < documents.size(); ++i) {
    out += fmt::format("<item id=\"text-{:05}\" href=\"{}\" media-type=\"application/xhtml+xml\"/>",
                       i, escape_xml_text(documents[i].file_name));
  }
  out += "</manifest><spine>";
  for (std::size_t i = 0; i < documents.size(); ++i) {
    out += fmt::format("<itemref idref=\"text-{:05}\"/>", i);
  }
  out += "</spine></package>\n";
  return out;
}

// Inserts items as they are, so they must already be escaped li elements, as
// build_navigation_items produces them.
std::string navigation_document(std::string_view items) {
  std::string out(kXmlDeclaration);
  out += fmt::format("<html xmlns=\"{}\" xmlns:epub=\"{}\">", kXhtmlNs, kOpsNs);
  out +=
      "<head><meta charset=\"UTF-8\"/><title>目录</title></head><body><nav epub:type=\"toc\" "
      "id=\"toc\"><h1>目录</h1><ol>";
  out += items;
  out += "</ol></nav></body></html>\n";
  return out;
}

// O_EXCL makes an existing staging path an error instead of truncating it, so the caller has to
// supply a path that is not in use. An open interrupted by a signal is tried again.
Result<FdCloser> create_staging(const fs::path& staging) {
  FdCloser file;
  do {
    file.fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) {
    return fail(io_context(
        fmt::format("cannot create text EPUB temp file: {}", display_path(staging)), errno));
  }
  return file;
}

// Completes the archive, flushes it, closes it and only then moves it into place. The fsync comes
// before the move so that a crash should not leave the output name pointing at content that never
// reached the disk. input.env must not be null, as it is dereferenced here.
Status finish_file(FdCloser& file, ZipFileWriter& zip, const TextEpubWriteInput& input) {
  BQ_CHECK(zip.finish());
  int rc;
  do {
    rc = ::fsync(file.fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(Error::from_errno(errno));
  const int fd = file.fd;
  // Ownership is given up before the close, so that FdCloser does not close the same number a
  // second time, even when this close reports an error.
  file.fd = -1;
  if (::close(fd) != 0) return fail(Error::from_errno(errno));
  if (auto moved = replace_file_atomically(input.staging_path, input.output_path, *input.env);
      !moved) {
    Error error(fmt::format("cannot move text EPUB into place: {} -> {}",
                            display_path(input.staging_path), display_path(input.output_path)));
    error.cause = std::make_shared<const Error>(std::move(moved).error());
    return fail(std::move(error));
  }
  return {};
}

// Writes the whole source as one text.xhtml, with one navigation entry and one spine item. Plain
// text is escaped into a pre-wrap block, which keeps its line breaks, while Markdown is parsed,
// flattened and rendered to markup. No section size limits apply on this path.
Status write_legacy(const TextEpubWriteInput& input, std::string_view text, FdCloser& file) {
  std::string body;
  if (input.source_kind == TextSourceKind::kPlainText) {
    body = "<div class=\"plain-text\">" + escape_xml_text(text) + "</div>";
  } else {
    std::vector<MdEvent> events = parse_markdown_events(text, false);
    flatten_event_nesting(events);
    body = render_markdown_events(events);
    // Markdown that renders to nothing but whitespace still gets one empty paragraph, so the
    // section is not left without an element.
    if (trim_unicode_whitespace(body).empty()) body = "<p></p>";
  }
  const std::string title = escape_xml_text(input.title);
  const std::string identifier = escape_xml_text(input.identifier);
  const std::string author_line =
      input.author ? "<p class=\"author\">" + escape_xml_text(*input.author) + "</p>" : "";
  std::string text_doc(kXmlDeclaration);
  text_doc += "<!DOCTYPE html>\n";
  text_doc += fmt::format("<html xmlns=\"{}\" xml:lang=\"und\" lang=\"und\">\n", kXhtmlNs);
  text_doc += "<head>\n  <meta charset=\"UTF-8\"/>\n  <title>" + title + "</title>\n  <style>\n";
  text_doc += "    body { font-family: ui-serif, serif; line-height: 1.72; margin: 5%; }\n";
  text_doc += "    h1 { font-size: 1.7em; line-height: 1.25; margin: 0 0 0.4em; }\n";
  text_doc += "    .author { color: #666; margin: 0 0 2em; }\n";
  text_doc += "    .plain-text { white-space: pre-wrap; overflow-wrap: break-word; }\n";
  text_doc += "    p { margin: 0 0 1em; }\n  </style>\n</head>\n<body>\n";
  text_doc += "  <h1>" + title + "</h1>\n  " + author_line + "\n  <section>" + body +
              "</section>\n</body>\n</html>\n";

  std::string nav(kXmlDeclaration);
  nav += "<!DOCTYPE html>\n";
  nav += fmt::format("<html xmlns=\"{}\" xmlns:epub=\"{}\" xml:lang=\"und\" lang=\"und\">\n",
                     kXhtmlNs, kOpsNs);
  nav += "<head>\n  <meta charset=\"UTF-8\"/>\n  <title>目录</title>\n</head>\n<body>\n";
  nav += "  <nav epub:type=\"toc\" id=\"toc\">\n    <h1>目录</h1>\n    <ol>\n";
  nav += "      <li><a href=\"text.xhtml\">" + title + "</a></li>\n";
  nav += "    </ol>\n  </nav>\n</body>\n</html>\n";

  std::string opf(kXmlDeclaration);
  opf +=
      fmt::format("<package xmlns=\"{}\" version=\"3.0\" unique-identifier=\"book-id\">\n", kOpfNs);
  opf += fmt::format("  <metadata xmlns:dc=\"{}\">\n", kDcNs);
  opf += "    <dc:identifier id=\"book-id\">" + identifier + "</dc:identifier>\n";
  opf += "    <dc:title>" + title + "</dc:title>";
  if (input.author) opf += "\n    <dc:creator>" + escape_xml_text(*input.author) + "</dc:creator>";
  opf += "\n    <dc:language>und</dc:language>\n";
  opf += "    <meta property=\"dcterms:modified\">2020-01-01T00:00:00Z</meta>\n  </metadata>\n";
  opf +=
      "  <manifest>\n    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
      "properties=\"nav\"/>\n";
  opf += "    <item id=\"text\" href=\"text.xhtml\" media-type=\"application/xhtml+xml\"/>\n";
  opf += "  </manifest>\n  <spine>\n    <itemref idref=\"text\"/>\n  </spine>\n</package>\n";

  ZipFileWriter zip(file.fd, ZipEntryTime{});
  // The EPUB container format wants mimetype as the first entry and uncompressed, so that a reader
  // can recognise the file from its leading bytes. Keep this call ahead of the others.
  BQ_CHECK(zip.add_stored("mimetype", "application/epub+zip"));
  BQ_CHECK(zip.add_deflated("META-INF/container.xml", kContainerLegacy));
  BQ_CHECK(zip.add_deflated("EPUB/package.opf", opf));
  BQ_CHECK(zip.add_deflated("EPUB/nav.xhtml", nav));
  BQ_CHECK(zip.add_deflated("EPUB/text.xhtml", text_doc));
  BQ_CHECK(finish_file(file, zip, input));
  (void)write_text_decoder_marker(input.output_path, *input.env);
  return {};
}

}  // namespace

Result<std::string> read_text_source_for_epub(const fs::path& source_path) {
  const std::string bytes = BQ_TRY(read_source_bytes(source_path));
  return normalize_source_text(formats::text::decode_text_source(bytes));
}

// Wraps a body in the sectioned layout. The title and author are escaped here, but the body goes
// in verbatim and must already be valid XHTML. write_text_epub also calls this with an empty body
// to measure the wrapper, so the final size is the wrapper's size plus the body's, and markup
// added here is counted in the budget automatically.
std::string build_section_document(std::string_view title, const std::optional<std::string>& author,
                                   std::string_view body, bool with_heading, bool with_author) {
  const std::string escaped_title = escape_xml_text(title);
  std::string out(kXmlDeclaration);
  out += "<!DOCTYPE html>\n";
  out += fmt::format(
      "<html xmlns=\"{}\" xml:lang=\"und\" lang=\"und\"><head><meta charset=\"UTF-8\"/>", kXhtmlNs);
  out += "<title>" + escaped_title + "</title><style>";
  out += kStyle;
  out += "</style></head><body>";
  if (with_heading) out += "<h1>" + escaped_title + "</h1>";
  if (with_author && author) out += "<p class=\"author\">" + escape_xml_text(*author) + "</p>";
  out += "<section>";
  out += body;
  out += "</section></body></html>\n";
  return out;
}

// Builds a list at most two levels deep in one pass, with at most one group open at a time. Take a
// level 1 document "A", a level 0 document "One" in group "A" and a level 0 document "Two" in
// group "B". "A" opens a group that links to its own file, and "One" goes inside it. "Two" closes
// "A", opens "B" with a link to the file of "Two", and is then listed inside it.
std::string build_navigation_items(const std::vector<TextEpubDocument>& documents) {
  std::string out;
  bool group_open = false;
  std::string open_label;
  auto item = [&](const TextEpubDocument& d) {
    out += "<li><a href=\"" + escape_xml_text(d.file_name) + "\">" + escape_xml_text(*d.nav_title) +
           "</a></li>";
  };
  auto open = [&](const TextEpubDocument& d, const std::string& label) {
    out += "<li><a href=\"" + escape_xml_text(d.file_name) + "\">" + escape_xml_text(label) +
           "</a><ol>";
    group_open = true;
    open_label = label;
  };
  auto close = [&] {
    if (group_open) out += "</ol></li>";
    // open_label keeps its old value, which does no harm because it is read only while group_open
    // is true.
    group_open = false;
  };
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const TextEpubDocument& d = documents[i];
    // An untitled document has no entry and leaves an open group open. This check also guards the
    // dereferences of nav_title below.
    if (!d.nav_title) continue;
    if (d.level == 0 && d.group) {
      if (!group_open || open_label != *d.group) {
        close();
        open(d, *d.group);
      }
      item(d);
    } else if (d.level == 1) {
      close();
      bool has_members = false;
      // Looks ahead for a member, but no further than the next level 1 document. Without one the
      // heading becomes a plain entry, since EPUB navigation does not allow an empty ol. nav_title
      // holds a value here, so a document with no group cannot match it.
      for (std::size_t j = i + 1; j < documents.size() && documents[j].level != 1; ++j) {
        if (documents[j].group == d.nav_title) {
          has_members = true;
          break;
        }
      }
      if (has_members) {
        open(d, *d.nav_title);
      } else {
        item(d);
      }
    } else {
      close();
      item(d);
    }
  }
  close();
  return out;
}

// Writes a hidden file beside the EPUB: "out/book.epub" gets "out/.book.epub.decoder". A path that
// ends in a separator has no file name, and the call then succeeds without writing anything.
Status write_text_decoder_marker(const fs::path& epub_path, Env& env) {
  if (!epub_path.has_filename()) return {};
  const fs::path marker =
      epub_path.parent_path() / ("." + epub_path.filename().string() + ".decoder");
  return write_file_atomically(marker, "text-decoding-v1", env);
}

Status write_text_epub(const TextEpubWriteInput& input) {
  FdCloser file = BQ_TRY(create_staging(input.staging_path));
  const bool legacy = input.revision == TextEpubConverterRevision::kV3;
  std::string text;
  // Legacy Markdown is decoded but not normalized, so its line ends and control characters reach
  // the parser unchanged. Every other combination, legacy plain text included, goes through
  // normalize_source_text.
  if (legacy && input.source_kind == TextSourceKind::kMarkdown) {
    text = formats::text::decode_text_source(BQ_TRY(read_source_bytes(input.source_path)));
  } else {
    text = BQ_TRY(read_text_source_for_epub(input.source_path));
  }
  if (legacy) return write_legacy(input, text, file);
  // The front matter gives the book's metadata (the library took its title
  // and authors at import) and is not shown; earlier revisions showed it as
  // text, and their publications keep that shape.
  std::optional<formats::text::MarkdownFrontMatter> front;
  if (input.source_kind == TextSourceKind::kMarkdown &&
      input.revision == TextEpubConverterRevision::kMarkdownV5) {
    front = formats::text::read_markdown_front_matter(text);
    // Removed before the plain-text test and the sectioning below, so neither sees the metadata
    // block. For other revisions and sources front stays empty, and the package then gets "und"
    // and no date.
    if (front) text.erase(0, front->length);
  }

  // The bytes a document needs besides its body, taken from the larger of the two wrapper forms.
  // If that is 900 bytes, a body gets a soft target of kSoftDocumentBudget - 900 and a hard limit
  // of kSectionDocumentLimit - 900.
  const std::size_t metadata_block =
      std::max(build_section_document(input.title, input.author, "", true, true).size(),
               build_section_document(input.title, input.author, "", false, false).size());
  if (metadata_block > kMetadataBlockLimit) {
    return fail("book metadata exceeds XHTML section size limit");
  }
  // The sizes are unsigned, so a plain subtraction would wrap to a huge budget once the wrapper
  // reached the soft budget. The floor of 1 still leaves the sectioner a positive target.
  const std::size_t soft =
      metadata_block < kSoftDocumentBudget ? kSoftDocumentBudget - metadata_block : 1;
  const std::size_t hard = kSectionDocumentLimit - metadata_block;

  std::vector<TextEpubSection> sections;
  if (input.source_kind == TextSourceKind::kPlainText) {
    sections = BQ_TRY(section_plain_text(text, input.profile, soft, hard,
                                         input.revision == TextEpubConverterRevision::kTxtV5));
  } else if (formats::text::markdown_reads_as_plain_text(text)) {
    // Markdown that reads as plain text takes the plain-text sectioner, with the same last
    // argument that kTxtV5 gives for text sources.
    sections = BQ_TRY(section_plain_text(text, input.profile, soft, hard, true));
  } else {
    sections = BQ_TRY(section_markdown(text, input.profile, soft, hard));
  }
  // The sections own their strings, so the source can be released before the documents are built
  // and both need not be held in memory together.
  text.clear();
  text.shrink_to_fit();
  if (sections.empty() || sections.size() > kMaxTextDocuments) {
    return fail("invalid text section count");
  }

  const std::string book_title = comparable_title(input.title);
  std::vector<TextEpubDocument> documents;
  documents.reserve(sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    TextEpubSection& section = sections[i];
    // A section with xhtml is used as it stands, while one with text is escaped first. If it has
    // neither, the result is an empty plain-text block.
    std::string body = section.xhtml ? std::move(*section.xhtml)
                                     : "<div class=\"plain-text\">" +
                                           escape_xml_text(section.text.value_or("")) + "</div>";
    const bool first = i == 0;
    // Only the first document can show the book title, and it leaves it out when its own section
    // title matches apart from case and normalization, which would print the title twice. The
    // author line does not depend on this and stays on the first document.
    const bool with_heading =
        first && !(section.title && comparable_title(*section.title) == book_title);
    TextEpubDocument document;
    document.xhtml = build_section_document(input.title, input.author, body, with_heading, first);
    // Measured on the finished document, because escaping lengthens text: one "&" becomes the five
    // bytes of "&amp;".
    if (document.xhtml.size() > kSectionDocumentLimit) {
      return fail("generated XHTML section exceeds absolute size limit");
    }
    document.file_name = section_file_name(i);
    // The first document falls back to the book title, so the navigation list has at least one
    // entry. Later untitled documents get no entry but remain in the spine and are still read in
    // order.
    document.nav_title = section.title ? section.title
                         : first       ? std::optional<std::string>(input.title)
                                       : std::nullopt;
    document.group = std::move(section.group);
    document.level = section.level;
    documents.push_back(std::move(document));
  }

  ZipFileWriter zip(file.fd, ZipEntryTime{});
  BQ_CHECK(zip.add_stored("mimetype", "application/epub+zip"));
  BQ_CHECK(zip.add_stored("META-INF/container.xml", kContainerSectioned));
  BQ_CHECK(zip.add_stored("EPUB/package.opf", package_document(input, documents, front)));
  BQ_CHECK(
      zip.add_stored("EPUB/nav.xhtml", navigation_document(build_navigation_items(documents))));
  // Names come from the same file_name that the manifest and navigation used, so each href there
  // resolves to an entry written here.
  for (const TextEpubDocument& document : documents) {
    BQ_CHECK(zip.add_stored("EPUB/" + document.file_name, document.xhtml));
  }
  return finish_file(file, zip, input);
}

}  // namespace bq::text_epub
