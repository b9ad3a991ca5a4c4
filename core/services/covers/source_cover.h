// A book's cover worked out again from its source file: the file's own
// cover ("native"), else its default cover under the current settings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/domain/setting_values.h"
#include "core/services/covers/cover_renderer.h"
#include "core/services/covers/default_cover.h"
#include "core/utils/error.h"

namespace bq::covers {

struct SourceCover {
  std::string bytes_base64;
  std::string mime;         // may be empty for a native cover
  std::string source_type;  // "native", "generated" or "manual"
};

Result<SourceCover> resolve_book_source_cover(const std::filesystem::path& app_dir,
                                              const domain::DefaultCoverSettings& settings,
                                              const DefaultCoverSubject& subject,
                                              const std::filesystem::path& source_path,
                                              const std::optional<std::string>& publisher,
                                              const CoverRenderer& renderer);

}  // namespace bq::covers
