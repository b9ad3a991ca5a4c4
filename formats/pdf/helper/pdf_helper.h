// The PDF work of an import, of the index and of the reader's opening, done
// in a helper process of its own (bq-pdf-helper, installed beside the PDFium
// library) under limits on its memory, processor and wall-clock time, so
// that a hostile book costs that process and never the program's: the
// program neither grows nor stops, no PDFium lock is held meanwhile, and the
// work ends at once when its caller gives it up.
//
//   auto text = extract_pdf_text_in_helper(path, kPdfTextHelperLimits,
//                                          [&] { return stop_requested(); });
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/utils/error.h"
#include "formats/book_extractor/book_metadata.h"
#include "formats/book_extractor/extraction_records.h"
#include "formats/pdf/pdf_page_image.h"
#include "formats/pdf/pdf_page_layout.h"

namespace bq::formats::pdf {

inline constexpr std::string_view kPdfHelperProgramName = "bq-pdf-helper";

struct PdfHelperLimits {
  // Address space, which bounds what the helper may allocate.
  std::uint64_t memory_bytes = 0;
  std::uint64_t cpu_seconds = 0;
  std::chrono::milliseconds wall{0};
};

// A metadata read draws one page (the cover); the text of a long book may
// take minutes; the reader waits on the opening.
inline constexpr PdfHelperLimits kPdfMetadataHelperLimits{1536ull << 20, 60,
                                                          std::chrono::seconds(120)};
inline constexpr PdfHelperLimits kPdfTextHelperLimits{1536ull << 20, 600,
                                                      std::chrono::seconds(1200)};
inline constexpr PdfHelperLimits kPdfLayoutHelperLimits{1024ull << 20, 30,
                                                        std::chrono::seconds(60)};

// Polled while the helper runs; true ends it.
using PdfHelperCancel = std::function<bool()>;

// The results and errors of read_pdf_metadata, extract_pdf_text and
// read_pdf_book_layout, except that a book whose outline the helper cannot
// read within its limits opens without one (and a log line says why); the failures of the helper
// itself under the context of the first two, and under "cannot open PDF book {path}":
//   code "pdf_helper_limit": "PDF reading needed more memory than the {n}
//     MiB it may use", "PDF reading took more than the {n} s of processor
//     time it may use", "PDF reading took longer than the {n} s it may take";
//   code "cancelled": "PDF reading was cancelled";
//   "the PDF reader process ended {by signal n|with status n} without a
//     reply", "the PDF reader program {path} is missing" and the like.
Result<book_extractor::ExtractedBookMetadata> read_pdf_metadata_in_helper(
    const std::filesystem::path& path, const PdfHelperLimits& limits = kPdfMetadataHelperLimits,
    const PdfHelperCancel& cancelled = {});
Result<book_extractor::ExtractedBookText> extract_pdf_text_in_helper(
    const std::filesystem::path& path, const PdfHelperLimits& limits = kPdfTextHelperLimits,
    const PdfHelperCancel& cancelled = {});
Result<PdfBookLayout> read_pdf_book_layout_in_helper(
    const std::filesystem::path& path, const PdfHelperLimits& limits = kPdfLayoutHelperLimits,
    const PdfHelperCancel& cancelled = {});

// A page drawn as the reader shows it (render_pdf_page_pixels and
// render_pdf_page_image, with their errors): in this process, or, for a page
// that fails there with kPdfPageDrawnApart, in the helper process, ended
// when the bound's flag is set, given the bound's time and a few seconds to
// start, and 1 GiB of memory. Its end there is a failure of the page alone
// ("the PDF reader process ended by signal 11 without a reply", a limit).
Result<PdfPagePixels> draw_pdf_page_pixels(const std::filesystem::path& path, int index,
                                           const PageImageBox& box,
                                           const PageDrawingBound& bound = {});
Result<PdfPageImage> draw_pdf_page_image(const std::filesystem::path& path, int index,
                                         const PageImageBox& box,
                                         const PageDrawingBound& bound = {});

// Where the helper program is: beside the configured PDFium library, beside
// the running program, in the install's lib/brindlequay, or where this build
// made it; nothing when none is a file.
std::optional<std::filesystem::path> pdf_helper_program();

}  // namespace bq::formats::pdf
