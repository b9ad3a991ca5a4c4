// Saving the Thoughts export where the user chose. The document is written
// to a staged file beside the destination, flushed and renamed over it, so
// an existing file either keeps its old content or gets the whole new one.
// There is no fallback that rewrites the destination in place: when the
// folder refuses the staged file, or the rename, the save fails and the
// destination stays as it was.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/utils/error.h"

namespace bq::thought_export {

inline constexpr std::string_view kMissingExportFilename = "missing export filename";
inline constexpr std::string_view kStagedExportPrefix = ".tmp";

// Each failure carries its phrase ("missing export filename", "create staged
// Thoughts export", "write staged Thoughts export", "flush staged Thoughts
// export", "replace Thoughts export destination") with the system's error as
// its cause. No staged file stays behind.
Status write_thoughts_export_file(const std::filesystem::path& destination, std::string_view bytes);

}  // namespace bq::thought_export
