// Books made by pandoc at test time, read back through the metadata reader
// and the spine text extractor. Skipped when pandoc is not installed.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/archive/archive.h"
#include "formats/epub/epub_metadata.h"
#include "formats/epub/epub_package.h"
#include "formats/epub/epub_text.h"

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawn so that
// pandoc runs with this process's environment.
extern char** environ;

namespace bq::formats::epub {
namespace {

namespace fs = std::filesystem;

// A 2x2 red PNG.
const unsigned char kCoverPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd,
    0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0x00, 0x44, 0x0c, 0x10, 0x0a, 0x00, 0x1f, 0xee, 0x03, 0xfd, 0x8b, 0x5f, 0x14,
    0xd4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The ampersands here and in the description have to be escaped in the package document and
// decoded again by the reader, so a missed or doubled decoding shows up in the comparison.
constexpr const char* kTitle = "The Quay & the River";
constexpr const char* kDescription = "Tales & tides of the quay.";
// The heading and both paragraphs are joined by single spaces, and the emphasis leaves no trace.
// The full stop also ends the hex escape before it; a letter from a to f in its place would be
// read as part of the escape.
constexpr const char* kChapterOne =
    "First Chapter Opening paragraph of the first chapter. Second paragraph, with caf\xC3\xA9.";

// Long enough that the second chapter is cut into more than one chunk.
std::string long_chapter_words() {
  // The numbered words are all different, so a word lost, repeated or moved where the chapter is
  // cut changes the rejoined text. The words and their single spaces come to 13,289 characters.
  std::string words;
  for (int i = 0; i < 1600; ++i) {
    if (i > 0) words += ' ';
    words += "tide" + std::to_string(i);
  }
  return words;
}

std::string markdown_source() {
  // The lines starting with "%" are pandoc's title block, which has to open the file. The
  // semicolon separates two authors, which the metadata reader later gives as "Ada Writer, Bo
  // Second".
  return std::string("% ") + kTitle +
         "\n% Ada Writer; Bo Second\n\n"
         "# First Chapter\n\n"
         "Opening paragraph of the *first* chapter.\n\n"
         "Second paragraph, with caf\xC3\xA9.\n\n"
         "# Second Chapter\n\n" +
         long_chapter_words() + "\n";
}

std::optional<fs::path> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  // For "/usr/bin:/bin" the first pass tries /usr/bin and leaves "/bin". The second finds no
  // colon, so substr takes all that remains and rest becomes empty, which ends the loop. Empty
  // entries are skipped rather than taken as the current directory.
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

bool run_program(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  // posix_spawn wants pointers to non-const characters, so the arguments are copied. The copies
  // are complete before their addresses are taken, since a vector that grew afterwards could move
  // the strings, and they must live until the spawn returns.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns an error number directly instead of setting errno. It does not search
  // PATH, so the program must come as a full path from find_on_path.
  if (posix_spawn(&pid, name.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Waiting reaps the child and ensures that its output file is finished before the caller opens
  // it.
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal has no exit status, so WIFEXITED is tested first and such an end
  // counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  // The stream closes when the function returns, so pandoc, started later, sees the whole file.
  // Binary mode keeps the PNG's CR and LF bytes as they are.
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The name serves as test suffix, output directory and cache key, so it must be unique among the
// cases.
struct PandocCase {
  std::string name;
  std::string writer;  // pandoc output format
  // A cover without a known extension is declared application/octet-stream,
  // so its type can only come from its bytes.
  std::string cover_file;
  // Pandoc's NCX lists the title page under the book's title; the nav does not.
  std::optional<std::string> title_page_label;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PandocCase.
void PrintTo(const PandocCase& c, std::ostream* os) { *os << c.name; }

class PandocEpubTest : public ::testing::TestWithParam<PandocCase> {
 protected:
  void SetUp() override {
    pandoc_ = find_on_path("pandoc");
    // A skip in SetUp keeps the test body from running. That is why book() and the tests can
    // dereference pandoc_ without checking it.
    if (!pandoc_) GTEST_SKIP() << "pandoc is not installed";
  }

  // Made once per case and kept for the other tests of the case.
  fs::path book() {
    // GoogleTest builds a new fixture object for every test, so the cache is static to outlive it.
    // It lasts for one process only.
    static std::map<std::string, fs::path> made;
    const PandocCase& c = GetParam();
    if (auto hit = made.find(c.name); hit != made.end()) return hit->second;
    const fs::path dir = fs::path(::testing::TempDir()) / ("pandoc_" + c.name);
    fs::create_directories(dir);
    write_bytes(dir / "book.md", markdown_source());
    write_bytes(dir / c.cover_file,
                std::string_view(reinterpret_cast<const char*>(kCoverPng), sizeof kCoverPng));
    const fs::path out = dir / (c.name + ".epub");
    // A book left by an earlier run would satisfy the exists check below even if pandoc wrote
    // nothing this time.
    fs::remove(out);
    const bool ok = run_program(
        *pandoc_, {(dir / "book.md").string(), "-f", "markdown", "-t", c.writer,
                   "--epub-cover-image=" + (dir / c.cover_file).string(), "-M",
                   "publisher=Quay Press", "-M", std::string("description=") + kDescription, "-M",
                   "page-progression-direction=rtl", "-o", out.string()});
    // ASSERT macros work only in functions returning void, so a failure is recorded here and the
    // path is returned and cached anyway. Later tests of the case then fail on reading it instead
    // of running pandoc again.
    EXPECT_TRUE(ok && fs::exists(out)) << "pandoc failed for " << c.name;
    made.emplace(c.name, out);
    return out;
  }

  // The package document as pandoc wrote it.
  std::string package_text(const fs::path& path) {
    // Follows the route a reader takes: the container names the rootfile, and the rootfile is the
    // package document. Each failed step is recorded and gives an empty string, so callers must
    // not take an empty result for a package that says nothing.
    auto archive = archive::open_archive(path, archive::kDefaultArchiveLimits, /*book_mode=*/true);
    EXPECT_TRUE(archive);
    if (!archive) return {};
    auto container = read_epub_entry_text(*archive, kContainerPath);
    EXPECT_TRUE(container);
    if (!container) return {};
    auto rootfile = find_epub_rootfile(*container);
    EXPECT_TRUE(rootfile);
    if (!rootfile) return {};
    auto text = read_epub_entry_text(*archive, *rootfile);
    EXPECT_TRUE(text);
    return text ? *text : std::string();
  }

  std::optional<fs::path> pandoc_;
};

TEST_P(PandocEpubTest, MetadataAndCover) {
  const fs::path path = book();
  auto m = read_epub_metadata(path);
  ASSERT_TRUE(m) << m.error().chain();
  EXPECT_EQ(m->title, kTitle);
  EXPECT_EQ(m->author, "Ada Writer, Bo Second");
  EXPECT_EQ(m->publisher, "Quay Press");
  EXPECT_EQ(m->description, kDescription);
  ASSERT_TRUE(m->cover_bytes);
  EXPECT_EQ(*m->cover_bytes, std::vector<std::uint8_t>(std::begin(kCoverPng), std::end(kCoverPng)));
  EXPECT_EQ(m->cover_mime, "image/png");
  // Pandoc writes the direction on EPUB 3 spines; older versions leave it
  // off EPUB 2 ones.
  const bool declared =
      package_text(path).find("page-progression-direction=\"rtl\"") != std::string::npos;
  // Only the EPUB 3 case insists on the attribute. For EPUB 2 the expected value below follows
  // what the installed pandoc wrote, so the reader is checked either way.
  if (GetParam().writer == "epub3") {
    EXPECT_TRUE(declared);
  }
  EXPECT_EQ(m->page_progression_direction,
            declared ? std::optional<std::string>("rtl") : std::nullopt);
}

TEST_P(PandocEpubTest, SpineTextInLabelledChunks) {
  auto result = extract_epub_text(book());
  ASSERT_TRUE(result) << result.error().chain();
  const PandocCase& c = GetParam();
  EXPECT_EQ(result->format, book_extractor::BookTextFormat::kEpub);
  EXPECT_EQ(result->extractor, kEpubExtractorLabel);
  // The streamed part is evaluated only when the check fails, which means there is a note, so
  // front() is never called on an empty list.
  EXPECT_TRUE(result->notes.empty()) << result->notes.front();

  // Spine: cover page (an SVG only, so no text), title page, two chapters,
  // the second cut into two chunks.
  ASSERT_EQ(result->chunks.size(), 4u);
  const auto& title_page = result->chunks[0];
  // section_index is the position in the spine, counted from 0, not among the chunks. The cover at
  // position 0 gives no chunk but still uses its number.
  EXPECT_EQ(title_page.section_index, 1u);
  EXPECT_EQ(title_page.href, "EPUB/text/title_page.xhtml");
  EXPECT_TRUE(title_page.text.starts_with(std::string(kTitle) + " Ada Writer Bo Second"))
      << title_page.text;
  // In the EPUB 3 case no entry points to this page or to anything before it, so there is no label
  // to carry.
  EXPECT_EQ(title_page.chapter_label, c.title_page_label);

  const auto& one = result->chunks[1];
  EXPECT_EQ(one.text, kChapterOne);
  EXPECT_EQ(one.section_index, 2u);
  EXPECT_EQ(one.chunk_index, 0u);
  EXPECT_EQ(one.chapter_label, "First Chapter");
  // The locator is compared byte for byte: keys in alphabetical order, no spaces, and the accented
  // letter as raw UTF-8. The chapter text can be pasted in unescaped because it has no quotes,
  // backslashes or control characters.
  EXPECT_EQ(one.locator_json,
            std::string("{\"chapter_label\":\"First Chapter\",\"chunk_index\":0,"
                        "\"engine\":\"foliate\",\"href\":\"EPUB/text/ch001.xhtml\","
                        "\"section_index\":2,\"source_kind\":\"epub_spine_xhtml\","
                        "\"source_snapshot\":\"") +
                kChapterOne + "\",\"target_kind\":\"locator\",\"version\":1}");

  std::string second;
  std::uint64_t searchable = 0;
  for (std::size_t i = 2; i < result->chunks.size(); ++i) {
    const auto& chunk = result->chunks[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(chunk.section_index, 3u);
    // chunk_index starts again at 0 in each section, so chunks 2 and 3 of the book are 0 and 1 of
    // the second chapter.
    EXPECT_EQ(chunk.chunk_index, i - 2);
    EXPECT_EQ(chunk.href, "EPUB/text/ch002.xhtml");
    EXPECT_EQ(chunk.chapter_label, "Second Chapter");
    ASSERT_TRUE(chunk.locator_json);
    // The comma closes the number, so that index 1 would not match 10 or 12.
    EXPECT_NE(chunk.locator_json->find("\"chunk_index\":" + std::to_string(i - 2) + ","),
              std::string::npos);
    // Chunks are cut between words and carry no space at the cut, so one space between them
    // restores the chapter. An overlap between chunks would show as repeated words.
    if (!second.empty()) second += ' ';
    second += chunk.text;
  }
  EXPECT_EQ(second, "Second Chapter " + long_chapter_words());
  for (const auto& chunk : result->chunks) {
    searchable += book_extractor::count_searchable_chars(chunk.text);
  }
  EXPECT_EQ(result->searchable_chars, searchable);
}

TEST_P(PandocEpubTest, TableOfContentsLabelsSpinePositions) {
  const fs::path path = book();
  auto archive = archive::open_archive(path, archive::kDefaultArchiveLimits, /*book_mode=*/true);
  ASSERT_TRUE(archive);
  const std::string opf = package_text(path);
  // The path is the base for every href in the package, which is why the expected hrefs here begin
  // with "EPUB/".
  const EpubPackage package = parse_epub_package(opf, "EPUB/content.opf");
  if (GetParam().writer == "epub3") {
    EXPECT_EQ(package.nav_href, "EPUB/nav.xhtml");
  } else {
    EXPECT_EQ(package.nav_href, std::nullopt);
  }
  // Both writers produce an NCX. In the EPUB 3 case the expected entries lack the title page that
  // only the NCX lists, which shows that the navigation document was preferred.
  EXPECT_EQ(package.ncx_href, "EPUB/toc.ncx");
  std::vector<std::string> notes;
  const auto toc = read_epub_toc(*archive, package, notes);
  EXPECT_TRUE(notes.empty());
  std::vector<EpubTocEntry> expected;
  if (GetParam().title_page_label) {
    expected.push_back({"EPUB/text/title_page.xhtml", *GetParam().title_page_label});
  }
  // Pandoc's entries point to the heading's id within the file. The position is labelled from them
  // all the same, as the checks on by_position show.
  expected.push_back({"EPUB/text/ch001.xhtml#first-chapter", "First Chapter"});
  expected.push_back({"EPUB/text/ch002.xhtml#second-chapter", "Second Chapter"});
  EXPECT_EQ(toc, expected);
  const auto labels = build_epub_chapter_labels(toc, package);
  ASSERT_EQ(labels.by_position.size(), 4u);
  // The cover comes before every entry, so nothing can be carried to it.
  EXPECT_EQ(labels.by_position[0], std::nullopt);
  EXPECT_EQ(labels.by_position[1], GetParam().title_page_label);
  EXPECT_EQ(labels.by_position[2], "First Chapter");
  EXPECT_EQ(labels.by_position[3], "Second Chapter");
}

// Several headings in one file, as pandoc writes a chapter with its
// sections: each passage is labelled by the nearest heading before it, as
// the Contents names it (nested entries of the nav or the NCX).
TEST_P(PandocEpubTest, NestedHeadingsLabelTheirPassages) {
  const PandocCase& c = GetParam();
  const fs::path dir = fs::path(::testing::TempDir()) / ("pandoc_nested_" + c.name);
  fs::create_directories(dir);
  // The first section is long enough to be cut into two chunks.
  std::string long_section;
  // Adds swell0 to swell1499, about 13,900 characters with their spaces.
  for (int i = 0; i < 1500; ++i) long_section += "swell" + std::to_string(i) + " ";
  // Each passage has a marker word found nowhere else. "deltaword" follows a third-level heading
  // but belongs to the next second-level one, so the label has to come back up from the deeper
  // section.
  write_bytes(dir / "nested.md",
              "% Nested\n\n# Harbour\n\nalphaword opens the chapter.\n\n"
              "## Harbour Moorings\n\n" +
                  long_section +
                  "\n\nbravoword ends the long section.\n\n"
                  "### Harbour Moorings Chains\n\ncharlieword in the third level.\n\n"
                  "## Harbour Tides\n\ndeltaword after a deeper section.\n\n"
                  "# River\n\nechoword opens the second chapter.\n\n"
                  "## River Locks\n\nfoxtrotword in its section.\n");
  const fs::path out = dir / "nested.epub";
  fs::remove(out);
  ASSERT_TRUE(run_program(*pandoc_, {(dir / "nested.md").string(), "-f", "markdown", "-t", c.writer,
                                     "-o", out.string()}));
  auto result = extract_epub_text(out);
  ASSERT_TRUE(result) << result.error().chain();
  // Returns the label of the first chunk containing the word. A word that was lost is reported by
  // name, and the nullopt returned for it matches no expected label.
  const auto label_of = [&](std::string_view word) -> std::optional<std::string> {
    for (const auto& chunk : result->chunks)
      if (chunk.text.find(word) != std::string::npos) return chunk.chapter_label;
    ADD_FAILURE() << word << " is in no chunk";
    return std::nullopt;
  };
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"alphaword", "Harbour"},
      {"swell0 ", "Harbour Moorings"},
      {"swell1499", "Harbour Moorings"},
      {"bravoword", "Harbour Moorings"},
      {"charlieword", "Harbour Moorings Chains"},
      {"deltaword", "Harbour Tides"},
      {"echoword", "River"},
      {"foxtrotword", "River Locks"},
  };
  for (const auto& [word, label] : cases) EXPECT_EQ(label_of(word), label) << word;
  // The long section is cut into more than one chunk, each under its heading.
  std::size_t under_moorings = 0;
  // The label checks above would pass even if the section were a single chunk, so the chunks are
  // counted too. A chunk without a label compares unequal and adds nothing.
  for (const auto& chunk : result->chunks)
    under_moorings += chunk.chapter_label == "Harbour Moorings" ? 1 : 0;
  EXPECT_GE(under_moorings, 2u);
}

// The EPUB 2 cover file has no extension, so that case tests detection of the type from the bytes.
// The last argument uses the case name as suffix, as in
// Writers/PandocEpubTest.MetadataAndCover/epub3, so names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Writers, PandocEpubTest,
                         ::testing::Values(PandocCase{"epub3", "epub3", "cover.png", std::nullopt},
                                           PandocCase{"epub2", "epub2", "coverimage", kTitle}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace bq::formats::epub
