#include "formats/book_extractor/dispatch/book_metadata_reader.h"

#include "core/utils/text.h"
#include "formats/book_extractor/metadata_completion.h"
#include "formats/cbz/cbz_metadata.h"
#include "formats/epub/epub_metadata.h"
#include "formats/fb2/fb2_metadata.h"
#include "formats/pdf/pdf_metadata.h"
#if BQ_HAVE_MOBI
#include "formats/mobi/mobi_metadata.h"
#endif

namespace bq::formats::book_extractor {

Result<ExtractedBookMetadata> read_metadata_for_extension(std::string_view ext,
                                                          const std::filesystem::path& path,
                                                          std::optional<std::string_view> name) {
  if (ext == "epub") return epub::read_epub_metadata(path);
#if BQ_HAVE_MOBI
  if (ext == "mobi" || ext == "azw3" || ext == "azw" || ext == "kf8") {
    return mobi::read_mobi_metadata(path);
  }
#endif
  if (ext == "pdf") return pdf::read_pdf_metadata(path);
  if (ext == "fb2") return fb2::read_fb2_metadata(path);
  if (ext == "fbz") return fb2::read_fbz_metadata(path);
  if (ext == "cbz") return cbz::read_cbz_metadata(path, name);
  if (ext == "txt" || ext == "md" || ext == "markdown") {
    ExtractedBookMetadata m;
    if (name) m.title = title_from_file_stem(*name);
    if (!m.title) m.title = title_from_file_stem(utf8_lossy(path.native()));
    return m;
  }
  return fail("unsupported book metadata format: " + std::string(ext));
}

}  // namespace bq::formats::book_extractor
