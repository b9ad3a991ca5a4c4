// Our page texts against poppler's pdftotext on the same cairo-made PDF,
// compared word by word so that layout spacing does not matter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/pdf/pdf_test_support.h"
#include "formats/pdf/pdf_text.h"
#include "testing/archive/zip_writer.h"

namespace bq::formats::pdf {
namespace {

namespace zt = archive::testing;

// Succeeds when the shell's command -v finds the name, so the test can skip itself on a machine
// without poppler instead of failing.
bool have_tool(const char* name) {
  const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// Collects the command's whole standard output. An empty string comes back if the pipe cannot be
// opened, and the exit status is dropped, so a failed pdftotext shows up only through the word
// comparison.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Extraction with >> skips any run of whitespace, line ends and form feeds included, so only the
// words and their order remain.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(PdftotextCompare, PageTextsMatchWordForWord) {
  if (!have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  testing::use_test_pdfium();
  zt::TempDir dir;
  const auto path = dir.path() / "compare.pdf";
  const std::vector<std::vector<std::string>> pages = {
      {"The quay at dawn was quiet,", "and the river ran grey under the bridge."},
      {},  // a blank page: no chunk of ours, an empty page of theirs
      {"Chapter 2: Numbers 1, 22 and 333.", "Punctuation; quotes 'single' and (round)."},
      {"Caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9", "last line"}};
  testing::write_pdf(path, pages);

  const auto ours = extract_pdf_text(path);
  ASSERT_TRUE(ours) << ours.error().chain();
  std::map<std::uint32_t, std::vector<std::string>> our_pages;
  for (const auto& chunk : ours->chunks) {
    // Chunks with the same section_index are joined in the order they come, so a page spread over
    // several chunks still gives one word list.
    auto& page = our_pages[chunk.section_index];
    for (auto& w : words(chunk.text)) page.push_back(std::move(w));
  }

  for (std::size_t i = 0; i < pages.size(); ++i) {
    // pdftotext counts pages from 1 while our_pages is keyed from 0, so i = 0 is compared with -f
    // 1 -l 1.
    const int page = static_cast<int>(i) + 1;
    const std::string theirs = run("pdftotext -q -enc UTF-8 -f " + std::to_string(page) + " -l " +
                                   std::to_string(page) + " '" + path.string() + "' -");
    const auto it = our_pages.find(static_cast<std::uint32_t>(i));
    // A page without a chunk counts as an empty word list, which is what lets the blank second
    // page match.
    const std::vector<std::string> mine =
        it == our_pages.end() ? std::vector<std::string>{} : it->second;
    EXPECT_EQ(mine, words(theirs)) << "page " << page;
  }
}

}  // namespace
}  // namespace bq::formats::pdf
