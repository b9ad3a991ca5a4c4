// libFuzzer entry: the bytes as a PDF book, through what the program does
// with one it imports (the information dictionary, the XMP packet and the
// first-page cover; the text of every page for the index) and opens in the
// reader (page count, title, author and outline; the size, text runs and a
// small drawing of the first pages), and an open with a password as an
// encrypted book's would be. PDFium is the stand-in library of this build.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "formats/pdf/helper/pdf_helper_reply.h"
#include "formats/pdf/pdf_metadata.h"
#include "formats/pdf/pdf_object_bounds.h"
#include "formats/pdf/pdf_page_image.h"
#include "formats/pdf/pdf_page_layout.h"
#include "formats/pdf/pdf_text.h"
#include "formats/pdf/pdfium_library.h"

namespace pdf = bq::formats::pdf;

namespace {

// The reader's first pages; a book's later pages take the same calls.
constexpr int kPagesOpened = 3;

std::filesystem::path g_folder;

// Opens the file with a password, and closes the documents the calls above
// kept open, so that each input starts as the first did.
void open_with_password_and_close(const std::filesystem::path& path) {
  auto guard = pdf::acquire_pdfium_lock();
  if (!guard) std::abort();
  auto loaded = pdf::load_pdfium();
  if (!loaded) std::abort();
  const pdf::PdfiumLibrary& pdfium = **loaded;
  // The program hands PDFium no file that numbers more objects than its
  // size allows.
  pdf::FpdfDocument document = pdf::check_pdf_object_numbers(path)
                                   ? pdfium.load_document(path.c_str(), "password")
                                   : nullptr;
  if (document != nullptr) {
    (void)pdfium.get_page_count(document);
    pdfium.close_document(document);
  }
  for (const pdf::KeptPdfDocument& kept : (*guard)->kept) pdfium.close_document(kept.document);
  (*guard)->kept.clear();
}

}  // namespace

// Fontconfig keeps what it allocates for the process (poppler asks it for
// the fonts a page names): that is no leak of the code fuzzed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:cairo_scaled_font_create\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (auto st = pdf::configure_pdfium_library(BQ_FUZZ_PDFIUM_LIBRARY); !st) {
    std::fprintf(stderr, "%s\n", st.error().chain().c_str());
    std::abort();
  }
  std::string folder = (std::filesystem::temp_directory_path() / "bq_pdf_fuzz.XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) std::abort();
  g_folder = folder;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A new name each time: the documents kept open are told apart by path
  // and file stamp, and a rewritten file of the same size could match.
  static std::uint64_t serial = 0;
  const std::filesystem::path path = g_folder / (std::to_string(serial++) + ".pdf");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The object numbers and image sizes the bytes name are the same read
  // whole or in pieces.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pdf::PdfObjectNumberScan whole, pieces;
  whole.feed(bytes);
  whole.finish();
  pieces.feed(bytes.substr(0, size / 2));
  pieces.feed(bytes.substr(size / 2));
  pieces.finish();
  if (whole.largest() != pieces.largest()) std::abort();
  if (whole.largest_image_pixels() != pieces.largest_image_pixels()) std::abort();
  // The same bytes as a helper process's reply, which a helper a hostile
  // book took over could send.
  if (auto reply = pdf::parse_helper_reply(bytes)) {
    (void)pdf::decode_helper_error(reply->fields);
    (void)pdf::decode_helper_metadata(reply->fields);
    if (pdf::helper_metadata_before_cover(reply->fields)) {
      (void)pdf::decode_helper_metadata_without_cover(reply->fields);
    }
    (void)pdf::decode_helper_page_texts(reply->fields);
    (void)pdf::decode_helper_book_layout(reply->fields);
    (void)pdf::decode_helper_page_pixels(reply->fields);
  }
  (void)pdf::read_pdf_metadata(path);
  (void)pdf::extract_pdf_text(path);
  if (auto book = pdf::read_pdf_book_layout(path)) {
    const pdf::PageImageBox box{200, 200, 1};
    for (int i = 0; i < book->pages && i < kPagesOpened; ++i) {
      (void)pdf::read_pdf_page_layout(path, i);
      (void)pdf::render_pdf_page_image(path, i, box);
    }
  }
  open_with_password_and_close(path);
  std::filesystem::remove(path);
  return 0;
}
