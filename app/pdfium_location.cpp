/*
 * Finds the PDFium library among the candidate paths and keeps its canonical path for the whole
 * process. The path is written at most once and sits behind a mutex, so readers on other threads
 * see either nothing or the final value.
 */
#include "app/pdfium_location.h"

#include <fmt/format.h>

#include <mutex>

namespace bq::app {

namespace {

// Being local to the function, the mutex is made on first use and does not depend on the order in
// which source files are initialised.
std::mutex& cell_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::filesystem::path>& cell() {
  static std::optional<std::filesystem::path> path;
  return path;
}

Status configure_inner(const std::filesystem::path& candidate) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(candidate, ec)) {
    return fail(fmt::format("PDFium library does not exist: {}", candidate.string()));
  }
  // Resolves links and dot segments, so two spellings of one file compare equal below.
  auto canonical = std::filesystem::canonical(candidate, ec);
  if (ec) {
    return fail(Error::from_error_code(ec).context(
        fmt::format("cannot resolve PDFium library {}", candidate.string())));
  }
  // The check and the write share one lock: of two racing callers, one sets the path and the other
  // is compared with it.
  std::lock_guard lock(cell_mutex());
  if (cell()) {
    if (*cell() == canonical) return {};
    return fail(fmt::format("PDFium library is already configured as {}; cannot replace it with {}",
                            cell()->string(), canonical.string()));
  }
  cell() = canonical;
  return {};
}

}  // namespace

std::optional<std::filesystem::path> configured_pdfium_library_path() {
  std::lock_guard lock(cell_mutex());
  return cell();
}

Status configure_pdfium_library(const std::filesystem::path& candidate) {
  if (auto st = configure_inner(candidate); !st) {
    return fail(
        st.error().context(fmt::format("cannot configure PDFium from {}", candidate.string())));
  }
  return {};
}

std::vector<std::filesystem::path> pdfium_library_candidates(
    const std::optional<std::filesystem::path>& resource_dir) {
  std::vector<std::filesystem::path> out;
  if (resource_dir) out.push_back(*resource_dir / "pdfium" / kPdfiumLibraryFileName);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) out.push_back(exe.parent_path() / kPdfiumLibraryFileName);
#ifdef BQ_SOURCE_DIR
  out.push_back(std::filesystem::path(BQ_SOURCE_DIR) / "resources" / "pdfium" /
                kPdfiumLibraryFileName);
#endif
  return out;
}

Status locate_pdfium_library(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // The first regular file decides. If configuring it fails, that error is returned and later
    // candidates are not tried.
    if (std::filesystem::is_regular_file(candidate, ec)) return configure_pdfium_library(candidate);
  }
  return fail(fmt::format("bundled PDFium library {} is missing", kPdfiumLibraryFileName));
}

}  // namespace bq::app
