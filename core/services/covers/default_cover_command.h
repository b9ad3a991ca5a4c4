// The body of the default-cover settings page's command: storing a picked
// picture as a default-cover image, a small preview of a stored image, and
// a preview of the default cover that unsaved settings would draw.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/services/covers/cover_renderer.h"
#include "core/utils/error.h"

namespace bq::covers {

// Runs one request ({"action": "import_path" | "image" | "preview", ...})
// and returns the JSON text of its result.
Result<std::string> run_default_cover_command(const std::filesystem::path& app_dir,
                                              std::string_view command_json,
                                              const CoverRenderer& renderer);

}  // namespace bq::covers
