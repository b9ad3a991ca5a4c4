// PDFium, loaded at run time: the process-wide access lock every use takes,
// where the library is (looked up once at start-up), symbol resolution, and
// the small readers of PDFium results that text extraction and metadata share.
//
//   auto located = locate_pdfium_library(pdfium_candidate_paths(resource_dir));  // start-up
//   auto guard = BQ_TRY(acquire_pdfium_lock());
//   const PdfiumLibrary& pdfium = *BQ_TRY(load_pdfium());
//   ... pdfium.load_document(...) ...   // all while `guard` lives
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/utils/error.h"
#include "core/utils/files.h"
#include "core/utils/poisoned_mutex.h"
#include "formats/archive/archive_source.h"

namespace bq::formats::pdf {

inline constexpr std::string_view kPdfiumLibraryFileName = "libpdfium.so";
// Page text and metadata values are refused above this many units or bytes.
inline constexpr std::uint64_t kPdfiumTextLimit = 16'777'216;

using FpdfDocument = void*;
using FpdfPage = void*;
using FpdfTextPage = void*;
using FpdfBitmap = void*;
using FpdfBookmark = void*;
using FpdfDest = void*;
using FpdfAction = void*;

using FpdfInitLibraryFn = void (*)();
using FpdfGetLastErrorFn = unsigned long (*)();
using FpdfLoadDocumentFn = FpdfDocument (*)(const char* file_path, const char* password);
using FpdfCloseDocumentFn = void (*)(FpdfDocument);
using FpdfGetPageCountFn = int (*)(FpdfDocument);
using FpdfLoadPageFn = FpdfPage (*)(FpdfDocument, int index);
using FpdfClosePageFn = void (*)(FpdfPage);
using FpdfGetPageSizeFn = float (*)(FpdfPage);
using FpdfBitmapCreateExFn = FpdfBitmap (*)(int width, int height, int format, void* first_scan,
                                            int stride);
using FpdfBitmapDestroyFn = void (*)(FpdfBitmap);
using FpdfBitmapFillRectFn = int (*)(FpdfBitmap, int left, int top, int width, int height,
                                     unsigned long color);
using FpdfRenderPageBitmapFn = void (*)(FpdfBitmap, FpdfPage, int start_x, int start_y, int size_x,
                                        int size_y, int rotate, int flags);
// PDFium's IFSDK_PAUSE: a progressive drawing asks `need_to_pause_now`
// (given the pause) between its steps and returns to its caller when told
// to. Its pointers are passed untyped, as the library's handles are.
struct FpdfPause {
  int version = 1;
  int (*need_to_pause_now)(void* self) = nullptr;
  void* user = nullptr;
};
// What FPDF_RenderPageBitmap_Start and FPDF_RenderPage_Continue return.
inline constexpr int kFpdfRenderToBeContinued = 1;
inline constexpr int kFpdfRenderDone = 2;
using FpdfRenderPageBitmapStartFn = int (*)(FpdfBitmap, FpdfPage, int start_x, int start_y,
                                            int size_x, int size_y, int rotate, int flags,
                                            void* pause);
using FpdfRenderPageContinueFn = int (*)(FpdfPage, void* pause);
using FpdfRenderPageCloseFn = void (*)(FpdfPage);
using FpdfTextLoadPageFn = FpdfTextPage (*)(FpdfPage);
using FpdfTextClosePageFn = void (*)(FpdfTextPage);
using FpdfTextCountCharsFn = int (*)(FpdfTextPage);
using FpdfTextGetTextFn = int (*)(FpdfTextPage, int start, int count, unsigned short* result);
using FpdfGetMetaTextFn = unsigned long (*)(FpdfDocument, const char* tag, void* buffer,
                                            unsigned long buflen);
using FpdfTextGetCharBoxFn = int (*)(FpdfTextPage, int index, double* left, double* right,
                                     double* bottom, double* top);
using FpdfBookmarkGetChildFn = FpdfBookmark (*)(FpdfDocument, FpdfBookmark);
using FpdfBookmarkGetTitleFn = unsigned long (*)(FpdfBookmark, void* buffer, unsigned long buflen);
using FpdfBookmarkGetDestFn = FpdfDest (*)(FpdfDocument, FpdfBookmark);
using FpdfBookmarkGetActionFn = FpdfAction (*)(FpdfBookmark);
using FpdfActionGetTypeFn = unsigned long (*)(FpdfAction);
using FpdfActionGetDestFn = FpdfDest (*)(FpdfDocument, FpdfAction);
using FpdfDestGetPageIndexFn = int (*)(FpdfDocument, FpdfDest);
using FpdfLink = void*;
// PDFium's FS_RECTF: a rectangle in page space, from the bottom left.
struct FpdfRectF {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};
using FpdfLinkEnumerateFn = int (*)(FpdfPage, int* start_pos, FpdfLink* link);
using FpdfLinkGetAnnotRectFn = int (*)(FpdfLink, FpdfRectF* rect);
using FpdfLinkGetDestFn = FpdfDest (*)(FpdfDocument, FpdfLink);
using FpdfLinkGetActionFn = FpdfAction (*)(FpdfLink);
using FpdfUsesGlyphProgramsFn = int (*)(FpdfDocument, int index);
using FpdfTextLoadPageWithinFn = FpdfTextPage (*)(FpdfPage, void* pause, int* stopped);
using FpdfActionGetUriPathFn = unsigned long (*)(FpdfDocument, FpdfAction, void* buffer,
                                                 unsigned long buflen);

// The loaded library: its handle and the entry points, resolved by their
// exact PDFium names.
struct PdfiumLibrary {
  void* handle = nullptr;
  FpdfGetLastErrorFn get_last_error = nullptr;
  FpdfLoadDocumentFn load_document = nullptr;
  FpdfCloseDocumentFn close_document = nullptr;
  FpdfGetPageCountFn get_page_count = nullptr;
  FpdfLoadPageFn load_page = nullptr;
  FpdfClosePageFn close_page = nullptr;
  FpdfGetPageSizeFn get_page_width_f = nullptr;
  FpdfGetPageSizeFn get_page_height_f = nullptr;
  FpdfBitmapCreateExFn bitmap_create_ex = nullptr;
  FpdfBitmapDestroyFn bitmap_destroy = nullptr;
  FpdfBitmapFillRectFn bitmap_fill_rect = nullptr;
  FpdfRenderPageBitmapFn render_page_bitmap = nullptr;
  FpdfRenderPageBitmapStartFn render_page_bitmap_start = nullptr;
  FpdfRenderPageContinueFn render_page_continue = nullptr;
  FpdfRenderPageCloseFn render_page_close = nullptr;
  FpdfTextLoadPageFn text_load_page = nullptr;
  FpdfTextClosePageFn text_close_page = nullptr;
  FpdfTextCountCharsFn text_count_chars = nullptr;
  FpdfTextGetTextFn text_get_text = nullptr;
  FpdfGetMetaTextFn get_meta_text = nullptr;
  FpdfTextGetCharBoxFn text_get_char_box = nullptr;
  FpdfBookmarkGetChildFn bookmark_get_first_child = nullptr;
  FpdfBookmarkGetChildFn bookmark_get_next_sibling = nullptr;
  FpdfBookmarkGetTitleFn bookmark_get_title = nullptr;
  FpdfBookmarkGetDestFn bookmark_get_dest = nullptr;
  FpdfBookmarkGetActionFn bookmark_get_action = nullptr;
  FpdfActionGetTypeFn action_get_type = nullptr;
  FpdfActionGetDestFn action_get_dest = nullptr;
  FpdfDestGetPageIndexFn dest_get_page_index = nullptr;
  // A page's links. A library without them loads all the same, and its
  // pages have no links.
  FpdfLinkEnumerateFn link_enumerate = nullptr;
  FpdfLinkGetAnnotRectFn link_get_annot_rect = nullptr;
  FpdfLinkGetDestFn link_get_dest = nullptr;
  FpdfLinkGetActionFn link_get_action = nullptr;
  FpdfActionGetUriPathFn action_get_uri_path = nullptr;
  // The stand-in's own: whether a page of the document up to the one given
  // uses fonts whose glyphs are drawn by programs of the file, which it
  // cannot draw safely in the program's process. PDFium has none and draws
  // them itself.
  FpdfUsesGlyphProgramsFn uses_glyph_programs = nullptr;
  // The stand-in's own: FPDFText_LoadPage given up when a pause says so
  // (its reading of a page's content has no steps of its own to stop
  // between). PDFium has none.
  FpdfTextLoadPageWithinFn text_load_page_within = nullptr;

  bool has_links() const {
    return link_enumerate != nullptr && link_get_annot_rect != nullptr &&
           link_get_dest != nullptr && link_get_action != nullptr && action_get_uri_path != nullptr;
  }
};

// What tells a file from another at the same path: a file replaced or
// written since it was opened is opened again.
struct PdfFileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const PdfFileStamp&) const = default;
};

struct KeptPdfDocument {
  std::filesystem::path path;
  PdfFileStamp stamp;
  FpdfDocument document = nullptr;
  bool renew = false;
  // The most pixels an image of the file declares, as its scan found.
  std::uint64_t largest_image_pixels = 0;
};

// The documents kept open between uses: the reader asks for a book's pages,
// their text and its outline one call at a time, and an import may read
// other files between them.
inline constexpr std::size_t kKeptPdfDocuments = 2;

// What the process-wide PDFium access lock guards: the documents kept
// open, the one used last at the end.
struct PdfiumAccess {
  std::vector<KeptPdfDocument> kept;
};

// Holds the access lock. A holder that leaves by an exception poisons the
// lock for the rest of the process.
using PdfiumLockGuard = PoisonedMutex<PdfiumAccess>::Guard;

// "PDFium access lock is poisoned" once a holder has failed inside.
Result<PdfiumLockGuard> acquire_pdfium_lock();

// Where the library may be, in search order: the resource directory's
// "pdfium/libpdfium.so" (when there is one), beside the running program, in
// the bundle folders around it and in the install's library folder
// (lib/brindlequay, lib), the build's own output folder, and the source
// tree's copy (Debug builds only: the source tree is writable, so a release
// build must not load code from it). No path is listed twice.
std::vector<std::filesystem::path> pdfium_candidate_paths(
    const std::optional<std::filesystem::path>& resource_dir);

// Appends unless an equal path (same bytes or same components) is present.
void push_unique_path(std::vector<std::filesystem::path>& candidates, std::filesystem::path path);

// The start-up lookup: configures the first candidate that is a regular file
// (links followed). Failures are returned for the caller to log.
Status locate_pdfium_library(const std::vector<std::filesystem::path>& candidates);

// Sets the library that load_pdfium loads, as its canonical path, once for
// the process: the same canonical path again succeeds without change,
// another one fails.
Status configure_pdfium_library(const std::filesystem::path& candidate);

// The canonical path configured, if any.
std::optional<std::filesystem::path> configured_pdfium_library_path();

// The process-wide library, loaded and initialised on first success from the
// configured path, and failing that from the bare file name, which the
// system loader looks up in its own search path. The caller holds the access
// lock.
Result<const PdfiumLibrary*> load_pdfium();

// The address of `name`; "missing PDFium symbol {name}" with the loader's
// message as cause. A null address without a loader error is returned as null.
Result<void*> resolve_pdfium_symbol(void* handle, const char* name);

// The text of FPDF_GetLastError's code.
std::string pdfium_error_text(const PdfiumLibrary& pdfium);
std::string pdfium_error_code_text(unsigned long code);

// One document-information value, trimmed; nothing when absent or empty.
Result<std::optional<std::string>> read_pdf_meta_text(FpdfGetMetaTextFn get_meta_text,
                                                      FpdfDocument document, const char* tag);

// A page's text (FPDFText_LoadPage) read within `most`: with a library
// that can give the reading up part way, a page whose content takes longer
// to read gives no text and `stopped` is set (the document may then have
// been read in part, and is to be opened afresh); other libraries read it
// whole. Null as FPDFText_LoadPage gives it.
struct BoundedTextPage {
  FpdfTextPage text_page = nullptr;
  bool stopped = false;
};
BoundedTextPage load_text_page_within(const PdfiumLibrary& pdfium, FpdfPage page,
                                      std::chrono::milliseconds most);

// UTF-16 units to UTF-8, unpaired surrogates as U+FFFD.
std::string utf16_to_utf8(const std::uint16_t* units, std::size_t count);

// The file opened for positioned reads (the XMP scan); "cannot read PDF
// document {path}" with the system error as cause.
Result<archive::ArchiveSource> open_pdf_file(const std::filesystem::path& path);
using ::bq::display_path;

// The document of the file at `path`, which PDFium reads as it needs it, so
// that a large file is never held in memory whole; "PDFium could not open
// {path}: {cause}" when PDFium refuses it, and "refused PDF document {path}"
// over check_pdf_object_numbers' failure before PDFium is given a file
// that numbers more objects than its size allows.
// The scan's findings are given to `found` when it is not null.
struct PdfFileScan;
Result<FpdfDocument> load_pdf_document(const PdfiumLibrary& pdfium,
                                       const std::filesystem::path& path,
                                       PdfFileScan* found = nullptr);

// The document of the file at `path` as load_pdf_document opens it, kept
// open in `access` for the next use: the one kept already while the file
// is the same, else loaded (the longest unused of the kept ones closed to
// make room). The caller holds the access lock and does not close it.
Result<FpdfDocument> kept_pdf_document(PdfiumAccess& access, const PdfiumLibrary& pdfium,
                                       const std::filesystem::path& path);

// The most pixels an image of the document kept in `access` declares; 0
// for a document not kept there.
std::uint64_t kept_pdf_largest_image(const PdfiumAccess& access, FpdfDocument document);

// Closes every document kept open (the next use of a file opens it again),
// taking the access lock; how many were closed.
std::size_t close_kept_pdf_documents();

// Has the document of `path` kept in `access`, if there is one, opened
// afresh by its next use: a drawing given up part way may leave the
// library's reading of the file incomplete.
void renew_kept_pdf_document(PdfiumAccess& access, const std::filesystem::path& path);

// What `use` returns given the arguments after `access`, or with them.
template <class Use, class... Args>
using PdfUseResult = typename std::conditional_t<
    std::is_invocable_v<Use, PdfiumAccess&, const PdfiumLibrary&, Args...>,
    std::invoke_result<Use, PdfiumAccess&, const PdfiumLibrary&, Args...>,
    std::invoke_result<Use, const PdfiumLibrary&, Args...>>::type;

template <class Use, class... Args>
PdfUseResult<Use, Args...> call_pdf_use(Use& use, PdfiumAccess& access, const PdfiumLibrary& pdfium,
                                        Args... args) {
  if constexpr (std::is_invocable_v<Use, PdfiumAccess&, const PdfiumLibrary&, Args...>) {
    return use(access, pdfium, args...);
  } else {
    return use(pdfium, args...);
  }
}

// The PDF file at `path` under the access lock, its document kept open
// (kept_pdf_document): returns `use(pdfium, document)`, or `use(access,
// pdfium, document)` for a use that may change what is kept; the lock is
// held until `use` has returned.
template <class Use>
auto with_pdf_document(const std::filesystem::path& path, Use&& use)
    -> PdfUseResult<Use, FpdfDocument> {
  const PdfiumLockGuard guard = BQ_TRY(acquire_pdfium_lock());
  const PdfiumLibrary& pdfium = *BQ_TRY(load_pdfium());
  // Opened first, so that a missing or unreadable file fails with its system error.
  BQ_TRY(open_pdf_file(path));
  FpdfDocument document = BQ_TRY(kept_pdf_document(*guard, pdfium, path));
  return call_pdf_use(use, *guard, pdfium, document);
}

// Opens page `index` (from 0) of the PDF file as with_pdf_document, returns
// `use(pdfium, document, page)` (or `use(access, pdfium, document, page)`)
// and closes the page; "PDF page {n} is out of range ({count} pages)" and
// "PDFium could not load page {n}: {cause}" (n from 1) when it cannot.
template <class Use>
auto with_pdf_page(const std::filesystem::path& path, int index, Use&& use)
    -> PdfUseResult<Use, FpdfDocument, FpdfPage> {
  using Reply = PdfUseResult<Use, FpdfDocument, FpdfPage>;
  return with_pdf_document(
      path, [&](PdfiumAccess& access, const PdfiumLibrary& pdfium, FpdfDocument document) -> Reply {
        const int count = pdfium.get_page_count(document);
        if (index < 0 || index >= count) {
          return fail(fmt::format("PDF page {} is out of range ({} pages)", index + 1,
                                  count < 0 ? 0 : count));
        }
        FpdfPage page = pdfium.load_page(document, index);
        if (page == nullptr) {
          return fail(fmt::format("PDFium could not load page {}: {}", index + 1,
                                  pdfium_error_text(pdfium)));
        }
        Reply result = call_pdf_use(use, access, pdfium, document, page);
        pdfium.close_page(page);
        return result;
      });
}

}  // namespace bq::formats::pdf
