// Where the PDFium library is: the candidate locations and the process-wide,
// set-once canonical path found at start-up. The loader searches its own
// candidates (formats/pdf/pdfium_library.h).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/utils/error.h"

namespace bq::app {

inline constexpr const char* kPdfiumLibraryFileName = "libpdfium.so";

// The canonical path set at start-up, if any.
std::optional<std::filesystem::path> configured_pdfium_library_path();

// Sets the path once; a second call with the same canonical path succeeds
// without change, with another one it fails.
Status configure_pdfium_library(const std::filesystem::path& candidate);

// In order: resource dir + "pdfium/libpdfium.so" (when given), the running
// executable's directory + "libpdfium.so" (when known), the build-time
// development location.
std::vector<std::filesystem::path> pdfium_library_candidates(
    const std::optional<std::filesystem::path>& resource_dir);

// Picks the first candidate that is a regular file (links followed) and
// configures it. Failures are returned for the caller to log.
Status locate_pdfium_library(const std::vector<std::filesystem::path>& candidates);

}  // namespace bq::app
