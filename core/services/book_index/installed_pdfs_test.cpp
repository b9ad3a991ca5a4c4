// The PDFs this machine's Debian packages install under /usr/share/doc
// (scripts/install-deps.sh installs valgrind, whose manual draws heap graphs
// in spaces and punctuation), and one that groff sets with a table of
// contents of dot leaders, each indexed as a book: every one is done at its
// first attempt and found by a word of its own text (but a picture without
// text, in which pdftotext reads no word either).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/search/search_test_support.h"
#include "core/services/book_index/book_index_fixture.h"
#include "formats/pdf/pdf_test_support.h"

namespace bq::book_index {
namespace {

namespace fs = std::filesystem;
using test_support::BookIndexFixture;

constexpr const char* kDocs = "/usr/share/doc";
constexpr const char* kValgrindManual = "/usr/share/doc/valgrind/valgrind_manual.pdf.gz";

// The file's bytes, gunzipped when it is a .gz.
std::vector<std::uint8_t> pdf_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> raw{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  if (path.extension() != ".gz") return raw;
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::vector<std::uint8_t> out;
  z.next_in = raw.data();
  z.avail_in = static_cast<uInt>(raw.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    std::uint8_t chunk[1 << 16];
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END) << path;
  return out;
}

std::vector<fs::path> installed_pdfs() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           kDocs, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && (name.ends_with(".pdf") || name.ends_with(".pdf.gz")))
      out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A PDF set by groff from -ms text: a table of contents whose entries run to
// their page numbers along dot leaders.
fs::path groff_pdf(const fs::path& dir) {
  const fs::path source = dir / "leaders.ms", pdf = dir / "leaders.pdf";
  std::ofstream ms(source);
  ms << ".TL\nHarbour Almanac\n";
  for (int k = 1; k <= 6; ++k) {
    ms << ".NH\nTide table " << k << "\n.XS\nTide table " << k << "\n.XE\n.PP\n"
       << "The breakwater holds the quay at tide " << k << ".\n";
  }
  ms << ".TC\n";
  ms.close();
  const std::string command =
      "groff -ms -Tpdf '" + source.string() + "' > '" + pdf.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return pdf;
}

// Words of at least seven letters, lowered.
std::set<std::string> words_of(const std::string& text) {
  std::set<std::string> out;
  std::string word;
  for (const char c : text + " ") {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      continue;
    }
    if (word.size() >= 7) out.insert(word);
    word.clear();
  }
  return out;
}

// The text poppler's pdftotext reads from the PDF, as a second opinion.
std::string pdftotext(const fs::path& pdf) {
  const std::string command = "pdftotext -q '" + pdf.string() + "' - 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

class InstalledPdfsTest : public BookIndexFixture {};

TEST_F(InstalledPdfsTest, EveryInstalledPdfIsIndexedAndFoundByItsOwnWords) {
  formats::pdf::testing::use_test_pdfium();
  std::vector<fs::path> pdfs = installed_pdfs();
  ASSERT_NE(std::find(pdfs.begin(), pdfs.end(), fs::path(kValgrindManual)), pdfs.end())
      << kValgrindManual << " is installed by scripts/install-deps.sh (valgrind)";
  pdfs.push_back(groff_pdf(dir_.path()));
  std::map<std::string, fs::path> books;
  // A file installed twice (groff's mom-pdf) is one book.
  std::set<std::vector<std::uint8_t>> seen;
  // Those in which pdftotext reads no word either (a picture).
  std::set<std::string> without_text;
  for (const fs::path& pdf : pdfs) {
    std::vector<std::uint8_t> bytes = pdf_bytes(pdf);
    if (!seen.insert(bytes).second) continue;
    const std::string uuid = "pdf-" + std::to_string(books.size());
    books[uuid] = pdf;
    add_book(uuid, "pdf", bytes, pdf.filename().string());
    if (words_of(pdftotext(app_ / ("src/" + uuid + "/" + uuid + ".source.pdf"))).empty())
      without_text.insert(uuid);
    enqueue(uuid);
  }
  ::testing::internal::CaptureStderr();
  auto summary = run_worker();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(summary->failed_attempts, 0u) << log;

  // Each book's words, and how many books hold each.
  std::map<std::string, std::set<std::string>> words;
  std::map<std::string, int> holders;
  for (const search::StoredFields& d : search::test_support::stored_documents(*index_)) {
    if (d.book_uuid && d.content) words[*d.book_uuid].merge(words_of(*d.content));
  }
  for (const auto& [uuid, set] : words)
    for (const std::string& w : set) ++holders[w];
  for (const auto& [uuid, pdf] : books) {
    SCOPED_TRACE(pdf.string());
    const db::BookIndexJob job = job_of(uuid);
    EXPECT_EQ(job.status, "done") << job.last_error.value_or("");
    EXPECT_EQ(job.attempt_count, 1);
    if (without_text.contains(uuid) && words[uuid].empty()) continue;
    // A word of its own, which no other book holds.
    std::string own;
    for (const std::string& w : words[uuid]) {
      if (holders[w] == 1) {
        own = w;
        break;
      }
    }
    ASSERT_FALSE(own.empty()) << "no text of its own indexed";
    const std::vector<std::string> found = books_found(own);
    EXPECT_NE(std::find(found.begin(), found.end(), uuid), found.end()) << own;
  }
}

}  // namespace
}  // namespace bq::book_index
