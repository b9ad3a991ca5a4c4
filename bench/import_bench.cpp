// Imports generated EPUBs (about 200 KB each) through the import queue until
// their jobs are done and reports books per second and peak memory.
//   bq_import_bench [COUNT]   (default 1000)
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/db/schema.h"
#include "core/services/books/drain.h"
#include "core/services/books/enqueue.h"
#include "formats/archive/zip_writer.h"

namespace fs = std::filesystem;
using namespace bq;

namespace {

// Identifier and title are unique per book, while the 37 author names repeat: books 0 and 37 are
// both by "Author 0".
std::string opf(int n) {
  return fmt::format(
      "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
      "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:identifier id=\"id\">bench-{0}</dc:identifier><dc:title>Bench Book {0}</dc:title>"
      "<dc:creator>Author {1}</dc:creator><dc:language>en</dc:language></metadata><manifest>"
      "<item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/><item id=\"img\" "
      "href=\"img.bin\" media-type=\"application/octet-stream\"/></manifest><spine><itemref "
      "idref=\"c\"/></spine></package>",
      n, n % 37);
}

bool write_epub(const fs::path& path, int n, std::mt19937& rng) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  formats::archive::ZipFileWriter zip(fd, {});
  std::string text = "<html><body>";
  // The paragraph number is the text length so far, not a running index: the first is 12, the
  // length of the opening tags. The loop ends with the first paragraph that reaches 120 KiB.
  while (text.size() < 120 * 1024)
    text += fmt::format("<p>Paragraph {} of book {}.</p>", text.size(), n);
  text += "</body></html>";
  std::string noise(80 * 1024, '\0');
  // The generator is shared by all books and runs on between them, so each book gets different
  // noise.
  for (char& c : noise) c = static_cast<char>(rng());
  // The chain stops at the first entry that fails. EPUB wants mimetype as the first entry and
  // uncompressed. The chapter and the noise are stored too, which keeps the file near 200 KB;
  // deflate would shrink the repetitive text to a fraction. The result is kept in a variable so
  // that the descriptor is closed on failure as well.
  const bool ok =
      zip.add_stored("mimetype", "application/epub+zip") &&
      zip.add_deflated("META-INF/container.xml",
                       "<?xml version=\"1.0\"?><container version=\"1.0\" "
                       "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                       "<rootfile full-path=\"OEBPS/content.opf\" "
                       "media-type=\"application/oebps-package+xml\"/></rootfiles></container>") &&
      zip.add_deflated("OEBPS/content.opf", opf(n)) && zip.add_stored("OEBPS/c.xhtml", text) &&
      zip.add_stored("OEBPS/img.bin", noise) && zip.finish();
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi turns an argument that is not a number into 0, which gives an empty import.
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char tmpl[] = "/tmp/bq-import-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path dir(tmpl);
  fs::create_directories(dir / "src" / "incoming");
  auto conn = books::open_database_connection(dir / "data.db");
  // As the program runs it: write-ahead log on data.db.
  if (!conn || !db::set_wal_journal_mode(*conn) || !db::initialize_library_schema(*conn)) {
    std::fprintf(stderr, "cannot open the bench database\n");
    return 1;
  }
  // The fixed seed gives the same books on each run with the same count.
  std::mt19937 rng(7);
  std::vector<books::BookIngestInput> inputs;
  uint64_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    fs::path path = dir / "src" / "incoming" / fmt::format("book-{}.epub", i);
    if (!write_epub(path, i, rng)) return 1;
    bytes += fs::file_size(path);
    books::BookIngestInput input;
    input.source_kind = "local";
    input.app_directory = dir.string();
    input.incoming_source_path = path.string();
    input.original_filename = fmt::format("Book {}.epub", i);
    inputs.push_back(std::move(input));
  }
  books::BookImportRuntimeState runtime;
  // The clock starts after the EPUBs are written and covers both queueing and draining.
  const auto start = std::chrono::steady_clock::now();
  // One choice per input; the vector has to be sized before the next statement moves the inputs
  // away.
  std::vector<books::ImportSyncChoice> choices(inputs.size(), books::ImportSyncChoice::kUnset);
  auto enqueued = books::enqueue_book_import(runtime, *conn, std::move(inputs), "local",
                                             books::drain_clock_now(), choices);
  if (!enqueued) {
    std::fprintf(stderr, "enqueue failed: %s\n", enqueued.error().chain().c_str());
    return 1;
  }
  auto drained = books::run_import_drain(runtime, *conn, {}, books::drain_clock_now());
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!drained) {
    std::fprintf(stderr, "drain failed: %s\n", drained.error().chain().c_str());
    return 1;
  }
  // Linux gives ru_maxrss in kilobytes, hence the division by 1024 below. The peak is that of the
  // whole process, including the generation of the books.
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // The rate divides the requested count by the time, so failed jobs are included in it; failed
  // shows how many there were. The average size guards against a count of 0.
  std::printf(
      "books=%zu failed=%llu avg_size_kb=%.0f seconds=%.2f books_per_s=%.1f "
      "peak_rss_mb=%.1f\n",
      drained->completed_book_uuids.size(), static_cast<unsigned long long>(drained->failed_count),
      count ? bytes / 1024.0 / count : 0.0, secs, count / secs, usage.ru_maxrss / 1024.0);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing and so from changing the exit
  // status.
  fs::remove_all(dir, ec);
  // A single failed job makes the exit status nonzero, so scripts can detect it.
  return drained->failed_count == 0 ? 0 : 1;
}
