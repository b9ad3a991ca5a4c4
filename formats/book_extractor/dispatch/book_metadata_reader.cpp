/*
 * Picks the metadata reader for an extension and builds the record itself for plain text and
 * Markdown files. Extensions are compared as given, so callers pass them in lower case. For the
 * text formats the title is first taken from a file name, and read_front_matter then overwrites
 * what a Markdown file's front matter provides. `name` reaches only the CBZ and text branches, and
 * `cancelled` only the PDF one.
 */
#include "formats/book_extractor/dispatch/book_metadata_reader.h"

#include <fstream>

#include "core/utils/text.h"
#include "formats/book_extractor/metadata_completion.h"
#include "formats/cbz/cbz_metadata.h"
#include "formats/epub/epub_metadata.h"
#include "formats/fb2/fb2_metadata.h"
#include "formats/pdf/helper/pdf_helper.h"
#include "formats/text/markdown_front_matter.h"
#include "formats/text/text_source.h"
#if BQ_HAVE_MOBI
#include "formats/mobi/mobi_metadata.h"
#endif

namespace bq::formats::book_extractor {

namespace {

// Title, authors and language from a Markdown file's front matter, which
// lies within the file's first bytes; a file that cannot be read keeps the
// title of its name, as before.
void read_front_matter(const std::filesystem::path& path, ExtractedBookMetadata& m) {
  // Room for the block in any encoding the decoder reads (UTF-16 doubles it).
  constexpr std::size_t kPrefixBytes = 4 * text::kMaxFrontMatterBytes;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string prefix(kPrefixBytes, '\0');
  in.read(prefix.data(), static_cast<std::streamsize>(prefix.size()));
  // A file shorter than the buffer makes the read fail, yet gcount still tells how many bytes
  // arrived; without this cut the decoder would also get the zero bytes behind them.
  prefix.resize(static_cast<std::size_t>(in.gcount()));
  const auto front = text::read_markdown_front_matter(text::decode_text_source(prefix));
  if (!front) return;
  // Only fields present in the block are replaced, so front matter with just an author keeps the
  // title of the file name.
  if (front->title) m.title = front->title;
  std::string authors;
  for (const std::string& author : front->authors) {
    if (!authors.empty()) authors += ", ";
    authors += author;
  }
  if (!authors.empty()) m.author = std::move(authors);
  if (front->language) m.language = front->language;
}

}  // namespace

Result<ExtractedBookMetadata> read_metadata_for_extension(std::string_view ext,
                                                          const std::filesystem::path& path,
                                                          std::optional<std::string_view> name,
                                                          const std::function<bool()>& cancelled) {
  if (ext == "epub") return epub::read_epub_metadata(path);
#if BQ_HAVE_MOBI
  // Without BQ_HAVE_MOBI these extensions reach the failure at the end.
  if (ext == "mobi" || ext == "azw3" || ext == "azw" || ext == "kf8") {
    return mobi::read_mobi_metadata(path);
  }
#endif
  if (ext == "pdf")
    return pdf::read_pdf_metadata_in_helper(path, pdf::kPdfMetadataHelperLimits, cancelled);
  if (ext == "fb2") return fb2::read_fb2_metadata(path);
  if (ext == "fbz") return fb2::read_fbz_metadata(path);
  if (ext == "cbz") return cbz::read_cbz_metadata(path, name);
  if (ext == "txt" || ext == "md" || ext == "markdown") {
    ExtractedBookMetadata m;
    if (name) m.title = title_from_file_stem(*name);
    // The path's own name serves when no name was given or when the given one yields no title.
    if (!m.title) m.title = title_from_file_stem(utf8_lossy(path.native()));
    if (ext != "txt") read_front_matter(path, m);
    return m;
  }
  return fail("unsupported book metadata format: " + std::string(ext));
}

}  // namespace bq::formats::book_extractor
