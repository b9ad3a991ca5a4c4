/*
 * Tests the metadata reader from the inside out. The first group feeds small package strings to
 * parse_opf_metadata and compares the title, authors and directions that come out; the next checks
 * the href helpers on bare strings. The last group writes whole EPUB files to disk and runs
 * read_epub_metadata on them, covering the container, encodings, the cover and entries that cannot
 * be decoded.
 */
#include "formats/epub/epub_metadata.h"

#include <gtest/gtest.h>

#include "testing/epub/epub_test_fixtures.h"

namespace bq::formats::epub {
namespace {

// Wraps the elements in a bare package without namespace declarations, so these tests also rely on
// prefixes such as dc: being accepted undeclared. The answer is none both when there is no title
// and when the title has no text.
std::optional<std::string> title_of(const std::string& metadata_xml) {
  auto raw = parse_opf_metadata("<package><metadata>" + metadata_xml + "</metadata></package>");
  return raw.title ? book_extractor::value_text(*raw.title) : std::nullopt;
}

// Reads the author through value_name_text, which gives several names as one string joined by a
// comma and a space.
std::optional<std::string> authors_of(const std::string& metadata_xml) {
  auto raw = parse_opf_metadata("<package><metadata>" + metadata_xml + "</metadata></package>");
  return raw.author ? book_extractor::value_name_text(*raw.author) : std::nullopt;
}

// The main title wins over an earlier one: B is second in the document but is refined as main.
TEST(ParseOpfMetadataTest, TitlesAndRefinements) {
  EXPECT_EQ(title_of("<dc:title>A</dc:title><dc:title id=\"b\">B</dc:title>"
                     "<meta refines=\"#b\" property=\"title-type\">main</meta>"),
            "B");
  EXPECT_EQ(title_of("<dc:title>Tom &amp; Jerry</dc:title>"), "Tom & Jerry");
  // A title of white space alone counts as having no text, so its alternate script stands in for
  // it.
  EXPECT_EQ(title_of("<dc:title opf:alt-rep=\"Alt\" opf:alt-rep-lang=\"ja\"> </dc:title>"), "Alt");
  // The older spelling of a refinement works as well: the id without its # and the value in the
  // content attribute rather than as text.
  EXPECT_EQ(title_of("<dc:title id=\"t\">A</dc:title><dc:title id=\"u\">B</dc:title>"
                     "<meta refines=\"u\" property=\"title-type\" content=\"main\"/>"),
            "B");
  EXPECT_EQ(title_of("<dc:language>en</dc:language>"), std::nullopt);
  // An end tag that matches nothing must not lose the title read before it.
  EXPECT_EQ(title_of("<dc:title>Kept</dc:title></bogus><dc:title>x"), "Kept");
}

// Each refinement finds its element by id among a hundred thousand (the
// search went through every element for each refinement, for minutes).
TEST(ParseOpfMetadataTest, RefinementsOfAManyElementPackage) {
  constexpr int kElements = 100000;
  std::string metadata;
  for (int i = 0; i < kElements; ++i) {
    metadata += "<dc:title id=\"t" + std::to_string(i) + "\">T" + std::to_string(i) + "</dc:title>";
  }
  // None of these ids exists, so each lookup is a miss, the dearest case for a linear search:
  // 100000 refinements over 100000 titles would be ten thousand million comparisons.
  for (int i = 0; i < kElements; ++i) {
    metadata += "<meta refines=\"#u" + std::to_string(i) + "\" property=\"title-type\">main</meta>";
  }
  // One refinement that does match, aimed at the last title. Getting T99999 back shows that the
  // misses before it neither stopped the pass nor marked another title as main.
  metadata += "<meta refines=\"#t" + std::to_string(kElements - 1) +
              "\" property=\"title-type\">main</meta>";
  EXPECT_EQ(title_of(metadata), "T" + std::to_string(kElements - 1));
  // A repeated id: the refinement goes to the first element of that id,
  // contributors taken before creators.
  EXPECT_EQ(title_of("<dc:title id=\"x\">A</dc:title><dc:title id=\"x\">B</dc:title>"
                     "<meta refines=\"#x\" property=\"title-type\">main</meta>"),
            "A");
  // The role ill lands on Bo, the contributor, and leaves Ann a creator without a role, who counts
  // as an author. Had it gone to the creator, Ann would be dropped.
  EXPECT_EQ(authors_of("<dc:creator id=\"x\">Ann</dc:creator><dc:contributor id=\"x\">Bo"
                       "</dc:contributor><meta refines=\"#x\" property=\"role\">ill</meta>"),
            "Ann");
}

// Runs of white space in titles, names and publishers are one space, as
// the library shows them and the generated cover draws them; a
// description keeps its line breaks.
TEST(ParseOpfMetadataTest, WhiteSpaceRunsAreOneSpace) {
  const auto raw = parse_opf_metadata(
      "<package><metadata><dc:title opf:alt-rep=\" Alt\n  Title \"> Spaced\n   Title\t Here "
      "</dc:title><dc:creator>Dave    Cramer</dc:creator><dc:contributor id=\"c\">Ann\n Reed"
      "</dc:contributor><meta refines=\"#c\" property=\"role\">aut</meta>"
      "<dc:publisher>Some \n  Press</dc:publisher><dc:description>One.\n\nTwo.</dc:description>"
      "</metadata></package>");
  // An assertion rather than an expectation, because the lines below dereference all four values.
  ASSERT_TRUE(raw.title && raw.author && raw.publisher && raw.description);
  EXPECT_EQ(book_extractor::value_text(*raw.title), "Spaced Title Here");
  EXPECT_EQ(book_extractor::value_name_text(*raw.author), "Dave Cramer, Ann Reed");
  EXPECT_EQ(book_extractor::value_name_text(*raw.publisher), "Some Press");
  EXPECT_EQ(book_extractor::value_text(*raw.description), "One.\n\nTwo.");
}

// Ill is dropped for its role attribute, while Refined stays because its refinement overrides the
// same attribute. A creator without a role is an author but a contributor without one, Helper, is
// not, and the blank creator adds no empty name. Creators are listed before contributors, so Co
// comes last although it precedes Refined in the document.
TEST(ParseOpfMetadataTest, AuthorRoles) {
  EXPECT_EQ(authors_of("<dc:creator opf:role=\"ill\">Ill</dc:creator>"
                       "<dc:creator>Plain</dc:creator>"
                       "<dc:contributor id=\"c\">Co</dc:contributor>"
                       "<meta refines=\"#c\" property=\"role\">aut</meta>"
                       "<dc:creator id=\"r\" role=\"ill\">Refined</dc:creator>"
                       "<meta refines=\"#r\" property=\"marc:role\">aut</meta>"
                       "<dc:contributor>Helper</dc:contributor><dc:creator> </dc:creator>"),
            "Plain, Refined, Co");
}

// The directions of the title and the first author, written as
// "title/author" with "-" for none.
std::string directions_of(const std::string& package_attributes, const std::string& metadata_xml) {
  // Goes one step further than the helpers above, through build_book_metadata, since the
  // directions are read from the finished record and not from the raw values.
  const auto raw = book_extractor::build_book_metadata(
      parse_opf_metadata("<package" + package_attributes + "><metadata>" + metadata_xml +
                         "</metadata></package>"),
      std::nullopt);
  return raw.title_direction.value_or("-") + "/" + raw.author_direction.value_or("-");
}

TEST(ParseOpfMetadataTest, TitleAndAuthorDirections) {
  struct Case {
    const char* package;
    const char* metadata;
    const char* directions;
  };
  // A direction is trimmed and lowered, so " LTR " comes out as ltr. The value auto gives no
  // direction, yet it still counts as the element's own and keeps the package's rtl from applying.
  const Case cases[] = {
      {"", "<dc:title>T</dc:title><dc:creator>A</dc:creator>", "-/-"},
      {"", "<dc:title dir=\"rtl\">T</dc:title><dc:creator dir=\" LTR \">A</dc:creator>", "rtl/ltr"},
      // The package's direction holds where an element has none of its own.
      {" dir=\"rtl\"", "<dc:title>T</dc:title><dc:creator dir=\"ltr\">A</dc:creator>", "rtl/ltr"},
      {" dir=\"rtl\"", "<dc:title dir=\"auto\">T</dc:title><dc:creator>A</dc:creator>", "-/rtl"},
      // The main title's, and the first author's after roles are applied.
      {"",
       "<dc:title dir=\"ltr\">A</dc:title><dc:title id=\"m\" dir=\"rtl\">B</dc:title>"
       "<meta refines=\"#m\" property=\"title-type\">main</meta>"
       "<dc:creator opf:role=\"ill\" dir=\"ltr\">I</dc:creator>"
       "<dc:creator dir=\"rtl\">A</dc:creator><dc:creator>B</dc:creator>",
       "rtl/rtl"},
      // No title or author, no direction for it.
      {" dir=\"rtl\"", "<dc:language>he</dc:language>", "-/-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(directions_of(c.package, c.metadata), c.directions) << c.metadata;
  }
}

TEST(CoverHrefTest, ResolveAndSrcset) {
  // The base is the folder of the package document, OEBPS, which the .. removes again; %20 is
  // decoded in the result.
  EXPECT_EQ(resolve_href("OEBPS/content.opf", "../Images/c%20v.jpg"), "Images/c v.jpg");
  // A leading slash starts from the root of the archive instead of OEBPS, and both the query and
  // the fragment are dropped.
  EXPECT_EQ(resolve_href("OEBPS/content.opf", "/x/../y.png?v=1#f"), "y.png");
  EXPECT_EQ(resolve_href("content.opf", "a.png"), "a.png");
  // 4a is 74, the letter J. An escape with bad digits and one cut short at the end stay as
  // written.
  EXPECT_EQ(percent_decode("%4a%zz%4"), "J%zz%4");
  EXPECT_EQ(first_srcset_url(std::string_view(" a.png 1x, b.png 2x")), "a.png");
  EXPECT_EQ(first_srcset_url(std::nullopt), std::nullopt);
  // The first two hrefs name the same file once %20 is decoded and the fragment is dropped, and
  // the third is blank, so one candidate remains.
  std::vector<ManifestItem> candidates;
  push_cover_candidate(candidates, {"a", "c%20v.png", "", {}});
  push_cover_candidate(candidates, {"b", "c v.png#x", "", {}});
  push_cover_candidate(candidates, {"c", " ", "", {}});
  EXPECT_EQ(candidates.size(), 1u);
}

TEST(ReadEpubMetadataTest, Epub3) {
  auto m = read_epub_metadata(testing::write_epub("meta3.epub", testing::epub3_files()));
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(m) << m.error().chain();
  EXPECT_EQ(m->title, "The Quay & the River");
  EXPECT_EQ(m->author, "Ada Writer, Co Author");
  EXPECT_EQ(m->publisher, "Quay Press");
  EXPECT_EQ(m->description, "A short tale.");
  EXPECT_EQ(m->cover_mime, "image/png");
  // The size of the array includes the terminating zero of the string literal, which is not part
  // of the image.
  EXPECT_EQ(m->cover_bytes->size(), sizeof testing::kPng - 1);
  EXPECT_EQ(m->page_progression_direction, "rtl");
}

TEST(ReadEpubMetadataTest, Epub2WithCoverPageAndLegacyEncoding) {
  auto m = read_epub_metadata(testing::write_epub("meta2.epub", testing::epub2_files()));
  ASSERT_TRUE(m) << m.error().chain();
  // The expected bytes are é in UTF-8, whatever encoding the package was stored in.
  EXPECT_EQ(m->title, "Caf\xC3\xA9 Stories");
  EXPECT_EQ(m->author, "Bea Writer, Cy Plain");
  EXPECT_EQ(m->publisher, "First House, Second House");
  EXPECT_EQ(m->description, "Stories from the caf\xC3\xA9.");
  EXPECT_EQ(m->cover_mime, "image/png");
  EXPECT_EQ(m->page_progression_direction, std::nullopt);
  EXPECT_EQ(m->language, std::nullopt);
}

// The first language of the package, which the book's default cover is
// hyphenated by.
TEST(ReadEpubMetadataTest, TheFirstLanguageOfThePackage) {
  auto files = testing::epub3_files();
  for (auto& [name, text] : files) {
    if (name != "OEBPS/content.opf") continue;
    // The languages go in just before the closing tag. If the fixture lost that tag, insert would
    // throw on npos and the test would fail rather than pass without them.
    const size_t at = text.find("</metadata>");
    text.insert(at, "<dc:language> pl-PL </dc:language><dc:language>en</dc:language>");
  }
  auto m = read_epub_metadata(testing::write_epub("meta-language.epub", files));
  ASSERT_TRUE(m) << m.error().chain();
  EXPECT_EQ(m->language, "pl-PL");
}

// A spine document the archive cannot decode fails the read, and so does
// any other entry in a compression method the reader does not know: the book
// would otherwise open with that part missing.
TEST(ReadEpubMetadataTest, UndecodableEntriesFailTheRead) {
  namespace t = archive::testing;
  // One odd entry per case, described by its raw ZIP flags and method. The encrypted case uses
  // method 0, so that the flag alone causes its failure.
  struct Case {
    const char* what;
    const char* entry;
    std::uint16_t flags;
    std::uint16_t method;
    const char* error;  // empty: the read succeeds
  };
  const Case cases[] = {
      {"encrypted spine document", "OEBPS/a.xhtml", 1, 0,
       "encrypted_archive: ZIP entry cannot be decoded"},
      {"bzip2 spine document", "OEBPS/a.xhtml", 0, 12,
       "unsupported_compression: ZIP entry cannot be decoded"},
      {"bzip2 style sheet", "OEBPS/style.css", 0, 12,
       "unsupported_compression: ZIP entry cannot be decoded"},
      {"LZMA image", "OEBPS/cover.png", 0, 14,
       "unsupported_compression: ZIP entry cannot be decoded"},
      {"deflate64 style sheet", "OEBPS/style.css", 0, 9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t::ZipWriter w;
    w.add_stored("mimetype", "application/epub+zip");
    w.add_deflated("META-INF/container.xml", testing::kContainer);
    // The manifest lists the spine document alone. The style sheet and the image are therefore
    // unknown to the package, and their failures show that the check covers entries the manifest
    // does not mention.
    w.add_deflated(
        "OEBPS/content.opf",
        "<package><metadata><dc:title>T</dc:title></metadata><manifest>"
        "<item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
        "<spine><itemref idref=\"a\"/></spine></package>");
    // The spine document has to exist for the read to get anywhere. It is left out when the odd
    // entry is that document, which would otherwise be in the archive twice.
    if (std::string_view(c.entry) != "OEBPS/a.xhtml") w.add_deflated("OEBPS/a.xhtml", "<html/>");
    // The data is the same in every case, so the outcome depends on the name, flags and method
    // alone.
    t::ZipWriterEntry odd;
    odd.name = c.entry;
    odd.data = t::to_bytes("<html/>");
    odd.flags = c.flags;
    odd.method = c.method;
    w.add(odd);
    const auto path = std::filesystem::path(::testing::TempDir()) / "undecodable.epub";
    t::write_file(path, w.finish().bytes);
    auto m = read_epub_metadata(path);
    if (*c.error == '\0') {
      EXPECT_TRUE(m) << m.error().display();
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().display(), c.error);
    }
  }
}

// Two different failures: a container that names no package document, and one that names a
// document the archive does not hold. The messages tell them apart.
TEST(ReadEpubMetadataTest, ContainerFailures) {
  auto none = read_epub_metadata(testing::write_epub(
      "noroot.epub", {{"META-INF/container.xml", "<container><rootfiles/></container>"}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "EPUB container does not define an OPF rootfile");
  auto missing = read_epub_metadata(
      testing::write_epub("noopf.epub", {{"META-INF/container.xml", testing::kContainer}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "missing zip entry OEBPS/content.opf");
}

}  // namespace
}  // namespace bq::formats::epub
