/*
 * Loads the process's one PDFium library and keeps a few documents open in it.
 * locate_pdfium_library or configure_pdfium_library fixes the path, which must happen before
 * load_pdfium first succeeds to have an effect; load_pdfium then fills a table of function
 * pointers and publishes it for good. The other functions call PDFium through that table. Open
 * documents live in the PdfiumAccess behind g_pdfium_lock, least recently used first, and are
 * reused while the stamp of their file stays the same.
 */
#include "formats/pdf/pdfium_library.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "formats/book_extractor/book_file.h"
#include "formats/pdf/pdf_object_bounds.h"
#include "formats/text/unicode.h"

namespace bq::formats::pdf {
namespace {

// PDFium is not thread-safe, so its calls need this lock, which also guards the list of kept
// documents.
PoisonedMutex<PdfiumAccess> g_pdfium_lock;

// Separate from the PDFium lock, so that asking for the path does not wait for a long reading.
std::mutex g_configured_mutex;
std::optional<std::filesystem::path> g_configured_path;

// The first path wins: giving the same file again succeeds, and giving another one fails, even if
// nothing has been loaded yet.
Status configure_canonical(const std::filesystem::path& candidate) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(candidate, ec)) {
    return fail(fmt::format("PDFium library does not exist: {}", candidate.string()));
  }
  // Links are resolved so that two names of one file compare as equal below.
  auto canonical = std::filesystem::canonical(candidate, ec);
  if (ec) {
    return fail(Error::from_error_code(ec).context(
        fmt::format("cannot resolve PDFium library {}", candidate.string())));
  }
  std::lock_guard<std::mutex> lock(g_configured_mutex);
  if (g_configured_path) {
    if (*g_configured_path == canonical) return {};
    return fail(fmt::format("PDFium library is already configured as {}; cannot replace it with {}",
                            g_configured_path->string(), canonical.string()));
  }
  g_configured_path = std::move(canonical);
  return {};
}

// Filled once and never emptied; the library is never closed.
std::atomic<const PdfiumLibrary*> g_loaded{nullptr};

// Compares the text of the paths part by part and asks nothing of the file system. Empty parts are
// skipped, so "lib/" equals "lib", but links are not followed.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  auto ia = a.begin(), ib = b.begin();
  for (;;) {
    while (ia != a.end() && ia->empty()) ++ia;
    while (ib != b.end() && ib->empty()) ++ib;
    // One path has run out; they are equal only if the other has too.
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (ia->native() != ib->native()) return false;
    ++ia;
    ++ib;
  }
}

// Leaves the slot as it was when the symbol is missing. The cast trusts that Fn matches the
// library's function, which nothing checks.
template <class Fn>
bool resolve_into(void* handle, const char* name, Fn& slot) {
  auto address = resolve_pdfium_symbol(handle, name);
  if (!address || *address == nullptr) return false;
  slot = reinterpret_cast<Fn>(*address);
  return true;
}

}  // namespace

// A poisoned lock comes back as an error rather than as access to the documents.
Result<PdfiumLockGuard> acquire_pdfium_lock() {
  return g_pdfium_lock.lock_or_fail("PDFium access lock is poisoned");
}

// A duplicate keeps its earlier place, since the order of the list is the order of preference.
void push_unique_path(std::vector<std::filesystem::path>& candidates, std::filesystem::path path) {
  for (const auto& existing : candidates) {
    if (same_path(existing, path)) return;
  }
  candidates.push_back(std::move(path));
}

// Lists places to look, best first, without checking that any exists: the resource directory, then
// places around the program, then the build's own paths.
std::vector<std::filesystem::path> pdfium_candidate_paths(
    const std::optional<std::filesystem::path>& resource_dir) {
  std::vector<std::filesystem::path> candidates;
  if (resource_dir) push_unique_path(candidates, *resource_dir / "pdfium" / kPdfiumLibraryFileName);
  std::error_code ec;
  // The link leads to the running program. If it cannot be read, just the places around the
  // program are left out.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    const std::filesystem::path dir = exe.parent_path();
    push_unique_path(candidates, dir / kPdfiumLibraryFileName);
    push_unique_path(candidates, dir / "Frameworks" / kPdfiumLibraryFileName);
    // The root directory is its own parent, so there is no level above it to add.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
      // For /opt/app/bin/reader this is /opt/app, which gives places such as /opt/app/lib.
      const std::filesystem::path up = dir.parent_path();
      push_unique_path(candidates, up / "Frameworks" / kPdfiumLibraryFileName);
      push_unique_path(candidates, up / "Resources" / "pdfium" / kPdfiumLibraryFileName);
      push_unique_path(candidates,
                       up / "Resources" / "resources" / "pdfium" / kPdfiumLibraryFileName);
      // An installed program keeps its private libraries in lib/brindlequay.
      push_unique_path(candidates, up / "lib" / "brindlequay" / kPdfiumLibraryFileName);
      push_unique_path(candidates, up / "lib" / kPdfiumLibraryFileName);
    }
  }
#ifdef BQ_PDFIUM_BUILD_LIBRARY
  // Where this build puts its own copy, so that every program of the build
  // tree (the window, the headless driver, the tools) finds it.
  push_unique_path(candidates, BQ_PDFIUM_BUILD_LIBRARY);
#endif
#ifdef BQ_PDFIUM_DEV_LIBRARY
  push_unique_path(candidates, BQ_PDFIUM_DEV_LIBRARY);
#endif
  return candidates;
}

// The first candidate that is a regular file decides. If configuring it fails, that error is
// returned and later candidates are not tried.
Status locate_pdfium_library(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return configure_pdfium_library(candidate);
  }
  return fail(fmt::format("bundled PDFium library {} is missing", kPdfiumLibraryFileName));
}

Status configure_pdfium_library(const std::filesystem::path& candidate) {
  if (auto st = configure_canonical(candidate); !st) {
    return fail(
        st.error().context(fmt::format("cannot configure PDFium from {}", candidate.string())));
  }
  return {};
}

// Returns a copy made under the lock, so the caller holds no reference to the guarded value.
std::optional<std::filesystem::path> configured_pdfium_library_path() {
  std::lock_guard<std::mutex> lock(g_configured_mutex);
  return g_configured_path;
}

// A symbol may exist with a null address, so only a message from dlerror means failure, and older
// messages are cleared first. Success can therefore carry null, which resolve_into tests for.
Result<void*> resolve_pdfium_symbol(void* handle, const char* name) {
  ::dlerror();
  void* address = ::dlsym(handle, name);
  if (address == nullptr) {
    if (const char* message = ::dlerror()) {
      return fail(Error(message).context(fmt::format("missing PDFium symbol {}", name)));
    }
  }
  return address;
}

// Tries the configured path and then the bare file name, which dlopen looks up in the system's
// search path. A candidate counts only if it loads and has each required symbol; the reasons of
// the failed ones are gathered into the final error.
Result<const PdfiumLibrary*> load_pdfium() {
  // The acquire pairs with the exchange below, so a thread that sees the pointer also sees the
  // filled table.
  if (const PdfiumLibrary* loaded = g_loaded.load(std::memory_order_acquire)) return loaded;

  std::vector<std::filesystem::path> candidates;
  if (auto configured = configured_pdfium_library_path()) candidates.push_back(*configured);
  candidates.emplace_back(kPdfiumLibraryFileName);
  std::vector<std::string> failures;
  for (const std::filesystem::path& candidate : candidates) {
    const std::string shown = display_path(candidate);
    const std::string& raw = candidate.native();
    // A path with a zero byte would be cut short by c_str and could name another file, so it
    // counts as not loadable.
    void* handle = raw.find('\0') == std::string::npos
                       ? ::dlopen(raw.c_str(), RTLD_LAZY | RTLD_LOCAL)
                       : nullptr;
    if (handle == nullptr) {
      failures.push_back(fmt::format("{}: cannot load PDFium dynamic library {}", shown, shown));
      continue;
    }
    // A fresh table for each candidate, so that no pointer from a rejected library is carried
    // over.
    PdfiumLibrary lib;
    lib.handle = handle;
    FpdfInitLibraryFn init = nullptr;
    const char* missing = nullptr;
    // Only the first missing name is kept; after it the remaining lookups are skipped.
    auto need = [&](const char* name, auto& slot) {
      if (missing == nullptr && !resolve_into(handle, name, slot)) missing = name;
    };
    need("FPDF_InitLibrary", init);
    need("FPDF_GetLastError", lib.get_last_error);
    need("FPDF_LoadDocument", lib.load_document);
    need("FPDF_CloseDocument", lib.close_document);
    need("FPDF_GetPageCount", lib.get_page_count);
    need("FPDF_LoadPage", lib.load_page);
    need("FPDF_ClosePage", lib.close_page);
    need("FPDF_GetPageWidthF", lib.get_page_width_f);
    need("FPDF_GetPageHeightF", lib.get_page_height_f);
    need("FPDFBitmap_CreateEx", lib.bitmap_create_ex);
    need("FPDFBitmap_Destroy", lib.bitmap_destroy);
    need("FPDFBitmap_FillRect", lib.bitmap_fill_rect);
    need("FPDF_RenderPageBitmap", lib.render_page_bitmap);
    need("FPDF_RenderPageBitmap_Start", lib.render_page_bitmap_start);
    need("FPDF_RenderPage_Continue", lib.render_page_continue);
    need("FPDF_RenderPage_Close", lib.render_page_close);
    need("FPDFText_LoadPage", lib.text_load_page);
    need("FPDFText_ClosePage", lib.text_close_page);
    need("FPDFText_CountChars", lib.text_count_chars);
    need("FPDFText_GetText", lib.text_get_text);
    need("FPDF_GetMetaText", lib.get_meta_text);
    need("FPDFText_GetCharBox", lib.text_get_char_box);
    need("FPDFBookmark_GetFirstChild", lib.bookmark_get_first_child);
    need("FPDFBookmark_GetNextSibling", lib.bookmark_get_next_sibling);
    need("FPDFBookmark_GetTitle", lib.bookmark_get_title);
    need("FPDFBookmark_GetDest", lib.bookmark_get_dest);
    need("FPDFBookmark_GetAction", lib.bookmark_get_action);
    need("FPDFAction_GetType", lib.action_get_type);
    need("FPDFAction_GetDest", lib.action_get_dest);
    need("FPDFDest_GetDestPageIndex", lib.dest_get_page_index);
    // From here on the functions are optional and a failed lookup is ignored. Callers must test
    // the pointer before use, as load_text_page_within does.
    resolve_into(handle, "FPDFLink_Enumerate", lib.link_enumerate);
    resolve_into(handle, "FPDFLink_GetAnnotRect", lib.link_get_annot_rect);
    resolve_into(handle, "FPDFLink_GetDest", lib.link_get_dest);
    resolve_into(handle, "FPDFLink_GetAction", lib.link_get_action);
    resolve_into(handle, "FPDFAction_GetURIPath", lib.action_get_uri_path);
    resolve_into(handle, "BQ_FPDF_UsesGlyphPrograms", lib.uses_glyph_programs);
    resolve_into(handle, "BQ_FPDFText_LoadPageWithin", lib.text_load_page_within);
    if (missing != nullptr) {
      ::dlclose(handle);
      failures.push_back(fmt::format("{}: missing PDFium symbol {}", shown, missing));
      continue;
    }
    // Called only once the required symbols are known to be there, so a rejected library is closed
    // without having been initialized.
    init();
    // On the heap and not deleted once published, so that pointers handed out stay valid.
    auto* published = new PdfiumLibrary(lib);
    const PdfiumLibrary* expected = nullptr;
    // If another thread published first, this table is dropped and the winner's is returned below.
    // dlopen counts its users, so closing this handle leaves the other's library loaded.
    if (!g_loaded.compare_exchange_strong(expected, published, std::memory_order_acq_rel)) {
      ::dlclose(handle);
      delete published;
    }
    if (const PdfiumLibrary* loaded = g_loaded.load(std::memory_order_acquire)) return loaded;
    return fail("PDFium library initialization was lost");
  }
  return fail(fmt::format("PDFium library is unavailable; checked {}", fmt::join(failures, "; ")));
}

// Takes the numbers of FPDF_GetLastError.
std::string pdfium_error_code_text(unsigned long code) {
  switch (code) {
    case 0:
      return "success";
    case 1:
      return "unknown error";
    case 2:
      return "file error";
    case 3:
      return "invalid or corrupt PDF format";
    case 4:
      return "password required or incorrect password";
    case 5:
      return "unsupported security scheme";
    case 6:
      return "page error";
    default:
      return "unrecognized PDFium error";
  }
}

// Must be called right after the failing call, because the library holds only one last error.
std::string pdfium_error_text(const PdfiumLibrary& pdfium) {
  return pdfium_error_code_text(pdfium.get_last_error());
}

namespace {

// The pause a bounded text reading asks, from the library's watching
// thread: past the deadline it says to stop.
struct TextPause {
  // Its user field points back to this whole struct, which is how the callback finds the deadline.
  FpdfPause pause;
  std::chrono::steady_clock::time_point deadline;
};

// self is the inner FpdfPause, and its user field leads to the TextPause around it. It only reads
// the deadline, which is not changed once the reading has begun.
int text_deadline_passed(void* self) {
  const auto* pause = static_cast<TextPause*>(static_cast<FpdfPause*>(self)->user);
  return std::chrono::steady_clock::now() >= pause->deadline ? 1 : 0;
}

}  // namespace

BoundedTextPage load_text_page_within(const PdfiumLibrary& pdfium, FpdfPage page,
                                      std::chrono::milliseconds most) {
  // Without the optional function the page is read with no time limit, and stopped is false
  // however long it takes.
  if (pdfium.text_load_page_within == nullptr) return {pdfium.text_load_page(page), false};
  TextPause pause;
  pause.pause.need_to_pause_now = text_deadline_passed;
  // pause is a local variable, so this address is good only while the call below runs.
  pause.pause.user = &pause;
  pause.deadline = std::chrono::steady_clock::now() + most;
  int stopped = 0;
  FpdfTextPage text_page = pdfium.text_load_page_within(page, &pause.pause, &stopped);
  return {text_page, stopped != 0};
}

// Bad input does not fail: a surrogate without its partner becomes the replacement character, and
// the units around it are kept.
std::string utf16_to_utf8(const std::uint16_t* units, std::size_t count) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t u = units[i];
    char32_t c = u;
    // The bound is tested before the next unit is read, so a high surrogate at the very end falls
    // to the branch below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i skips the
      // second half of the pair.
      c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      c = text::kReplacementChar;
    }
    text::append_utf8(out, c);
  }
  return out;
}

// Asks twice: first without a buffer for the size in bytes, then for the text itself. A tag that
// is missing or blank gives no value, while a size out of range is an error.
Result<std::optional<std::string>> read_pdf_meta_text(FpdfGetMetaTextFn get_meta_text,
                                                      FpdfDocument document, const char* tag) {
  const unsigned long needed = get_meta_text(document, tag, nullptr, 0);
  if (needed == 0) return std::nullopt;
  // Checked before the buffer is allocated from this size.
  if (needed > kPdfiumTextLimit) {
    return fail(fmt::format("PDF metadata tag is too large: {} bytes", needed));
  }
  std::vector<std::uint8_t> buffer(needed, 0);
  const unsigned long written = get_meta_text(document, tag, buffer.data(), needed);
  // A larger count than the buffer would make the loop below read past its end.
  if (written < 1 || written > needed) {
    return fail(fmt::format("PDFium returned an invalid metadata length: {}/{}", written, needed));
  }
  // The text is UTF-16 with the low byte first, so bytes 41 00 give 0x0041 whatever the byte order
  // of the machine. An odd last byte is dropped by the division.
  std::vector<std::uint16_t> units(written / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<std::uint16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
  }
  while (!units.empty() && units.back() == 0) units.pop_back();
  const std::string decoded = utf16_to_utf8(units.data(), units.size());
  const std::string_view trimmed = text::trim_unicode_whitespace(decoded);
  // An empty tag comes as just a terminator: its 2 bytes make one zero unit, which is removed
  // above.
  if (trimmed.empty()) return std::nullopt;
  // trimmed points into decoded, so the text is copied before that goes.
  return std::string(trimmed);
}

Result<archive::ArchiveSource> open_pdf_file(const std::filesystem::path& path) {
  auto file = book_extractor::open_book_file(path);
  if (!file) {
    return fail(std::move(file).error().context(
        fmt::format("cannot read PDF document {}", display_path(path))));
  }
  return file;
}

namespace {

// Device, inode, size and modification time together tell whether a path still leads to the same
// content. A file replaced by another of equal size and time still differs by inode.
Result<PdfFileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return fail(Error::from_errno(errno).context(
        fmt::format("cannot read PDF document {}", display_path(path))));
  }
  return PdfFileStamp{
      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
      static_cast<std::int64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

// The handle belongs to the list, so callers must not close it, and a later call here may close
// it. Taking the PdfiumAccess means that the caller already holds the lock.
Result<FpdfDocument> kept_pdf_document(PdfiumAccess& access, const PdfiumLibrary& pdfium,
                                       const std::filesystem::path& path) {
  // Taken before the file is loaded: if it changes during loading, the next call sees another
  // stamp and reads it again.
  const PdfFileStamp stamp = BQ_TRY(stamp_of(path));
  auto& kept = access.kept;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->path != path) continue;
    if (it->stamp == stamp && !it->renew) {
      // Moves the entry to the back as the latest used: a hit on A turns A, B, C into B, C, A.
      std::rotate(it, it + 1, kept.end());
      return kept.back().document;
    }
    // The file changed since, or is to be read afresh: its old document goes.
    pdfium.close_document(it->document);
    // Removed before the new load, so that a failed load leaves no entry with a closed document.
    // Erasing also spoils the iterator, hence the break.
    kept.erase(it);
    break;
  }
  PdfFileScan scan;
  // Loaded before another document is given up, so a file that cannot be opened does not cost a
  // kept one its place.
  FpdfDocument document = BQ_TRY(load_pdf_document(pdfium, path, &scan));
  // The front is the document unused for the longest time.
  if (kept.size() >= kKeptPdfDocuments) {
    pdfium.close_document(kept.front().document);
    kept.erase(kept.begin());
  }
  kept.push_back({path, stamp, document, false, scan.largest_image_pixels});
  return document;
}

// 0 is also the answer for a document that is not in the list.
std::uint64_t kept_pdf_largest_image(const PdfiumAccess& access, FpdfDocument document) {
  for (const KeptPdfDocument& kept : access.kept) {
    if (kept.document == document) return kept.largest_image_pixels;
  }
  return 0;
}

std::size_t close_kept_pdf_documents() {
  auto guard = acquire_pdfium_lock();
  // Returning early on an empty list avoids loading PDFium just to close nothing.
  if (!guard || (*guard)->kept.empty()) return 0;
  // A document is kept only once the library has loaded.
  auto pdfium = load_pdfium();
  if (!pdfium) return 0;
  std::vector<KeptPdfDocument>& kept = (*guard)->kept;
  for (const KeptPdfDocument& document : kept) (*pdfium)->close_document(document.document);
  // Counted before the list is cleared, for the result.
  const std::size_t closed = kept.size();
  kept.clear();
  return closed;
}

// Only marks the entry. The document stays open until kept_pdf_document is next called for this
// path, which closes it and loads the file again.
void renew_kept_pdf_document(PdfiumAccess& access, const std::filesystem::path& path) {
  for (KeptPdfDocument& kept : access.kept) {
    if (kept.path == path) kept.renew = true;
  }
}

// The caller owns the document returned and must see that it is closed; kept_pdf_document does so
// through its list.
Result<FpdfDocument> load_pdf_document(const PdfiumLibrary& pdfium,
                                       const std::filesystem::path& path, PdfFileScan* found) {
  // Runs before PDFium gets the file, so that a file failing this check is never opened by the
  // library.
  auto bounded = check_pdf_object_numbers(path);
  if (!bounded) {
    return fail(std::move(bounded).error().context(
        fmt::format("refused PDF document {}", display_path(path))));
  }
  // Filled in even if PDFium then fails to open the file.
  if (found != nullptr) *found = *bounded;
  // No password is given, so a file that needs one fails with code 4.
  FpdfDocument document = pdfium.load_document(path.c_str(), nullptr);
  if (document == nullptr) {
    return fail(
        fmt::format("PDFium could not open {}: {}", display_path(path), pdfium_error_text(pdfium)));
  }
  return document;
}

}  // namespace bq::formats::pdf
