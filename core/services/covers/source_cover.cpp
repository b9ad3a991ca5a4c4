/*
 * Reads a book's source file again to find its cover, and renders a default one only when the
 * metadata carries none. A step that fails ends the call with its error, so a source whose
 * metadata cannot be read gets no default cover.
 */
#include "core/services/covers/source_cover.h"

#include <system_error>

#include "core/utils/base64.h"
#include "formats/book_extractor/dispatch/book_metadata_reader.h"
#include "formats/book_extractor/metadata_completion.h"

namespace bq::covers {

namespace fs = std::filesystem;
namespace bx = formats::book_extractor;

Result<SourceCover> resolve_book_source_cover(const fs::path& app_dir,
                                              const domain::DefaultCoverSettings& settings,
                                              const DefaultCoverSubject& subject,
                                              const fs::path& source_path,
                                              const std::optional<std::string>& publisher,
                                              const CoverRenderer& renderer) {
  std::error_code ec;
  // The error_code overload reports a missing path without throwing; a folder is refused too, even
  // one named like a book.
  if (!fs::is_regular_file(source_path, ec) || ec) return fail("book source is unavailable");
  const auto ext = bx::lowercase_extension(source_path, std::nullopt);
  if (!ext) return fail("unsupported book metadata format: ");
  auto metadata = BQ_TRY(bx::read_metadata_for_extension(*ext, source_path, std::nullopt));
  metadata = bx::complete_metadata_defaults(std::move(metadata), std::nullopt, source_path);
  // A native cover returns before the renderer is reached, so settings, subject and publisher have
  // no effect on it.
  if (metadata.cover_bytes) {
    return SourceCover{base64_encode(*metadata.cover_bytes), metadata.cover_mime.value_or(""),
                       "native"};
  }
  auto made = BQ_TRY(render_book_default_cover(app_dir, settings, subject, publisher, renderer));
  return SourceCover{std::move(made.cover.bytes_base64), std::move(made.cover.mime),
                     std::move(made.source_type)};
}

}  // namespace bq::covers
