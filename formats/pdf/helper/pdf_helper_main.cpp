// The PDF helper process: reads one PDF file as the import, the index or the
// reader's opening asks (its metadata and cover, its pages' text, or its
// page count and outline) under limits on its memory and processor time,
// and writes the reply to its standard output, so that a hostile file costs
// this process and never the program's.
//
//   bq-pdf-helper {metadata|text|layout} FILE PDFIUM_LIBRARY MEMORY_BYTES CPU_SECONDS
//   bq-pdf-helper page:INDEX:WIDTH:HEIGHT:PIXEL_RATIO FILE ...  (a page drawn, as BGRA)
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "formats/pdf/helper/pdf_helper_reply.h"
#include "formats/pdf/pdf_metadata.h"
#include "formats/pdf/pdf_page_image.h"
#include "formats/pdf/pdf_page_layout.h"
#include "formats/pdf/pdfium_library.h"

namespace pdf = bq::formats::pdf;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Written before anything may be short of memory.
constexpr char kOutOfMemory[] = "out of memory";

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool parse_u64(std::string_view text, unsigned long long& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The address space bounds the memory the library may take, the processor
// limit its time (SIGXCPU at the soft limit, SIGKILL a second later), and no
// core file is left of a helper that dies.
void limit_self(unsigned long long memory_bytes, unsigned long long cpu_seconds) {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  const rlimit cpu{cpu_seconds, cpu_seconds + 1};
  ::setrlimit(RLIMIT_CPU, &cpu);
  // A sanitizer's shadow memory reserves terabytes of address space.
  if (!kSanitized) {
    const rlimit memory{memory_bytes, memory_bytes};
    ::setrlimit(RLIMIT_AS, &memory);
  }
}

// "page:INDEX:WIDTH:HEIGHT:PIXEL_RATIO": the page drawn to fit the box.
std::string page_reply(std::string_view operation, const std::filesystem::path& path) {
  int index = -1;
  pdf::PageImageBox box;
  std::string_view rest = operation.substr(5);
  const auto next = [&](auto& value) {
    const std::size_t colon = rest.find(':');
    const std::string_view field = rest.substr(0, colon);
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    return ec == std::errc() && end == field.data() + field.size();
  };
  if (!next(index) || !next(box.width) || !next(box.height) || !next(box.pixel_ratio) ||
      !rest.empty()) {
    return pdf::encode_helper_error(bq::Error("invalid PDF helper page request"));
  }
  auto pixels = pdf::render_pdf_page_pixels(path, index, box);
  return pixels ? pdf::encode_helper_page_pixels(*pixels)
                : pdf::encode_helper_error(pixels.error());
}

std::string reply_for(std::string_view operation, const std::filesystem::path& path) {
  if (operation.starts_with("page:")) return page_reply(operation, path);
  if (operation == "layout") {
    auto book = pdf::read_pdf_book_summary(path);
    if (!book) return pdf::encode_helper_error(book.error());
    // Out before the outline is read, which may cost the helper its life.
    if (!write_all(pdf::encode_helper_book_summary(*book))) return {};
    auto outline = pdf::read_pdf_outline(path);
    return outline ? pdf::encode_helper_outline(*outline)
                   : pdf::encode_helper_error(outline.error());
  }
  if (operation == "metadata") {
    // The metadata out before the cover is drawn, which may cost the helper
    // its life (a glyph program that recurses).
    bool sent = true;
    auto metadata = pdf::read_pdf_metadata(path, [&](const auto& read) {
      sent = write_all(pdf::encode_helper_metadata_summary(read));
    });
    if (!metadata) return pdf::encode_helper_error(metadata.error());
    return sent ? pdf::encode_helper_cover(*metadata) : std::string();
  }
  if (operation == "text") {
    auto texts = pdf::read_pdf_page_texts(path, pdf::kPdfBookTextLimit);
    return texts ? pdf::encode_helper_page_texts(*texts) : pdf::encode_helper_error(texts.error());
  }
  return pdf::encode_helper_error(bq::Error("unknown PDF helper operation"));
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long memory = 0, cpu = 0;
  if (argc != 6 || !parse_u64(argv[4], memory) || !parse_u64(argv[5], cpu)) {
    std::fputs(
        "usage: bq-pdf-helper {metadata|text|layout} FILE PDFIUM_LIBRARY MEMORY_BYTES "
        "CPU_SECONDS\n",
        stderr);
    return 2;
  }
  limit_self(memory, cpu);
  // Every page this process is asked for, and the first as the cover, is
  // drawn here, whatever its fonts: this process's end costs the program
  // nothing.
  pdf::draw_every_page_in_process();
  try {
    if (argv[3][0] != '\0') {
      if (auto st = pdf::configure_pdfium_library(argv[3]); !st) {
        return write_all(pdf::encode_helper_error(st.error())) ? 0 : 1;
      }
    }
    return write_all(reply_for(argv[1], argv[2])) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    // The parent tells this from the text on standard error.
    (void)!::write(STDERR_FILENO, kOutOfMemory, sizeof kOutOfMemory - 1);
    return 3;
  }
}
