/*
 * Converts whole books in scratch folders and looks inside the resulting EPUBs. The tests cover
 * sectioning, revision choice, cache naming and reuse, the marker check for the oldest naming
 * scheme, and hostile or oversized input such as control characters, deep nesting and dense
 * markup. Reuse and rebuilding are told apart by deleting or overwriting the cached file between
 * two calls with the same request. Checks that need an outside tool or a resettable memory counter
 * are skipped where it is lacking.
 */
#include "core/services/text_epub/text_epub_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/services/text_epub/markdown_nesting_bound.h"
#include "core/services/text_epub/text_epub_test_support.h"
#include "core/utils/sha256.h"
#include "formats/text/markdown_marks.h"
#include "formats/xml/tokenizer.h"
#include "testing/memory/peak_rss.h"

namespace bq::text_epub {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::ScratchDir;
using testing::zip_entries;

// Also the limit for chinese_novel, which indexes this array by chapter: ten entries allow at most
// ten chapters.
const char* const kChineseNumbers[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};

// The book-title line comes before the first chapter heading and so ends up in a front section of
// its own. Twelve indented paragraphs give each chapter a body, so that its heading is not
// followed at once by the next one.
std::string chinese_novel(int chapters) {
  std::string text = "书名：测试\n\n";
  for (int i = 0; i < chapters; ++i) {
    text += std::string("第") + kChineseNumbers[i] + "章 风起云涌\n\n";
    for (int p = 0; p < 12; ++p)
      text += "　　他慢慢地走在长长的街道上，心里想着昨天发生的事情。\n\n";
  }
  return text;
}

// Leaves profile and revision unset, so the defaults apply unless a test sets them. The fixed book
// id puts all sources of one scratch folder in the same cache folder, where their hashes keep them
// apart.
TextEpubConversionRequest request_for(const ScratchDir& dir, const fs::path& source) {
  TextEpubConversionRequest request;
  request.data_dir = dir.path() / "data";
  request.book_uuid = "0b9c8a1e-3f0a-4c7e-9d2b-1a2b3c4d5e6f";
  request.source_path = source;
  request.title = "测试小说";
  request.author = "作者";
  return request;
}

// Returns names in the order the archive lists them; the tests mostly use the count.
std::vector<std::string> section_names(const fs::path& epub) {
  std::vector<std::string> names;
  for (const auto& [name, content] : zip_entries(epub)) {
    if (name.starts_with("EPUB/text-")) names.push_back(name);
  }
  return names;
}

TEST(TextEpubConversion, GbkNovelWithChineseChapters) {
  ScratchDir dir;
  const std::string gbk = testing::to_gbk(chinese_novel(10));
  ASSERT_FALSE(gbk.empty());
  const auto source = dir.write("novel.txt", gbk);
  auto converted = convert_text_to_epub(request_for(dir, source));
  ASSERT_TRUE(converted.has_value()) << converted.error().chain();
  EXPECT_EQ(converted->revision, TextEpubConverterRevision::kTxtV5);
  // The expected hash is over the GBK bytes as stored on disk, not over the decoded UTF-8 text.
  EXPECT_EQ(converted->source_sha256, sha256_hex(std::string_view(gbk)));

  // The untitled front section, then one section per chapter.
  const auto entries = zip_entries(converted->epub_path);
  ASSERT_EQ(section_names(converted->epub_path).size(), 11u);
  std::string nav;
  for (const auto& [name, content] : entries) {
    if (name == "EPUB/nav.xhtml") nav = content;
  }
  // The leading '>' and closing tag tie the match to the full text of a link, so a heading cut
  // short or joined to other words would fail.
  for (const char* n : kChineseNumbers) {
    EXPECT_NE(nav.find(std::string(">第") + n + "章 风起云涌</a>"), std::string::npos) << n;
  }
  // The fixed index pins the order of the archive's entries. An entry added ahead of the sections
  // moves chapter two away from 6 and breaks this line.
  EXPECT_NE(entries[6].second.find("<h2>第二章 风起云涌</h2>"), std::string::npos);

  const std::string bytes = read_all(converted->epub_path);
  // Without the removal the second call would return the cached file and the byte comparison would
  // prove nothing. Deleted, it must be built anew, so equal bytes show that no time stamp or
  // random id gets into the archive.
  fs::remove(converted->epub_path);
  auto again = convert_text_to_epub(request_for(dir, source));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->epub_path, converted->epub_path);
  EXPECT_EQ(read_all(again->epub_path), bytes);

  // Kept last because the skip ends the test; everything above has run by then, even where the
  // tool is missing.
  if (!testing::have_epubcheck()) GTEST_SKIP() << "epubcheck is not installed";
  std::string report;
  EXPECT_TRUE(testing::epubcheck_accepts(converted->epub_path, report)) << report;
}

TEST(TextEpubConversion, GfmMarkdownBook) {
  ScratchDir dir;
  const std::string markdown =
      "Opening words before any heading.\n\n"
      "## The Table\n\n| Name | Count |\n|:-----|------:|\n| apples | 3 |\n| pears & figs | 12 "
      "|\n\n"
      "## The Tasks\n\n- [x] written\n- [ ] checked\n\nA ~~struck~~ word and `code`.\n\n"
      "## The Notes\n\nA claim[^src] with a note.\n\n[^src]: The source of the claim.\n\n"
      "```cpp\nint main() { return 0; }\n```\n\n> quoted <b>bold</b>\n\n---\n\n"
      "A [link](https://example.org/?a=1&b=2) to follow.\n";
  const auto source = dir.write("notes.md", markdown);
  auto request = request_for(dir, source);
  request.author.reset();
  auto converted = convert_text_to_epub(request);
  ASSERT_TRUE(converted.has_value()) << converted.error().chain();
  EXPECT_EQ(converted->revision, TextEpubConverterRevision::kMarkdownV5);
  const auto entries = zip_entries(converted->epub_path);
  // The opening words form one section and the three second-level headings one each, which makes
  // four.
  ASSERT_EQ(section_names(converted->epub_path).size(), 4u);
  // Joining every entry lets the searches below ignore which section a construct landed in. It
  // also makes the missing creator element a statement about the whole archive.
  std::string all;
  for (const auto& [name, content] : entries) all += content;
  EXPECT_NE(all.find("<th style=\"text-align: left\">Name</th>"), std::string::npos);
  EXPECT_NE(all.find("<input disabled=\"\" type=\"checkbox\" checked=\"\"/>"), std::string::npos);
  EXPECT_NE(all.find("<div class=\"footnote-definition\" id=\"src\">"), std::string::npos);
  EXPECT_EQ(all.find("<dc:creator>"), std::string::npos);

  const std::string bytes = read_all(converted->epub_path);
  // Forces a real second build, as in the novel test, this time over tables, footnotes and code.
  fs::remove(converted->epub_path);
  auto again = convert_text_to_epub(request);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(read_all(again->epub_path), bytes);

  if (!testing::have_epubcheck()) GTEST_SKIP() << "epubcheck is not installed";
  std::string report;
  EXPECT_TRUE(testing::epubcheck_accepts(converted->epub_path, report)) << report;
}

TEST(TextEpubConversion, RevisionMustFitTheExtension) {
  ScratchDir dir;
  struct Case {
    std::string file;
    std::optional<TextEpubConverterRevision> revision;
    std::string error;  // empty: converts, and the file name carries `name`
    std::string name;
  };
  using R = TextEpubConverterRevision;
  // A name that is not txt falls to the Markdown revision by default, and the fit check then
  // refuses "book.text". ".txt" meets the same end because a leading dot starts a file name, not
  // an extension. "book.TXT" converts, so the extension is compared without regard to case.
  const Case cases[] = {
      {"book.TXT", std::nullopt, "", ".txt-v5."},
      {"book.txt", R::kTxtV4, "", ".txt-v4."},
      {"book.md", std::nullopt, "", ".markdown-v5."},
      {"book.markdown", std::nullopt, "", ".markdown-v5."},
      {"book.md", R::kMarkdownV4, "", ".markdown-v4."},
      {"book.md", R::kV3, "", ".v3.epub"},
      {"book.text", std::nullopt,
       "text converter revision markdown-v5 does not match source extension", ""},
      {"book.txt", R::kMarkdownV4,
       "text converter revision markdown-v4 does not match source extension", ""},
      {"book.md", R::kTxtV5, "text converter revision txt-v5 does not match source extension", ""},
      {".txt", std::nullopt, "text converter revision markdown-v5 does not match source extension",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto request = request_for(dir, dir.write(c.file, "Line one.\n"));
    request.revision = c.revision;
    auto converted = convert_text_to_epub(request);
    if (!c.error.empty()) {
      ASSERT_FALSE(converted.has_value());
      // The message is compared whole, so it must name the revision that was chosen, also when the
      // request left it unset.
      EXPECT_EQ(converted.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(converted.has_value()) << converted.error().chain();
    // The dots around each expected name matter: ".txt-v5." is followed by the key, while
    // ".v3.epub" shows that the old scheme puts nothing between revision and suffix.
    EXPECT_NE(converted->epub_path.filename().string().find(c.name), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(converted->epub_path));
  }
}

TEST(TextEpubConversion, CacheNamesFollowTheInputs) {
  ScratchDir dir;
  const auto source = dir.write("book.txt", "Line one.\n");
  auto request = request_for(dir, source);
  // The slash and the space would split or clutter the path, so both turn into dashes in the
  // folder and in the file name.
  request.book_uuid = "a/b c";
  request.title = "  ";
  request.author = " \t";
  auto first = convert_text_to_epub(request);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->epub_path.parent_path(), dir.path() / "data" / "reader-cache" / "a-b-c");
  EXPECT_TRUE(first->epub_path.filename().string().starts_with("a-b-c." + first->source_sha256 +
                                                               ".txt-v5."));
  std::string opf;
  for (const auto& [name, content] : zip_entries(first->epub_path)) {
    if (name == "EPUB/package.opf") opf = content;
  }
  // The identifier inside the book keeps the id as given, "a/b c", since only path components are
  // sanitized.
  EXPECT_NE(opf.find("<dc:identifier id=\"book-id\">urn:brindlequay:a/b c:" + first->source_sha256),
            std::string::npos);
  EXPECT_NE(opf.find("<dc:title>Untitled Book</dc:title>"), std::string::npos);
  EXPECT_EQ(opf.find("<dc:creator>"), std::string::npos);

  // Same inputs: the cached file is returned as it stands.
  const auto stamp = fs::last_write_time(first->epub_path);
  auto second = convert_text_to_epub(request);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->epub_path, first->epub_path);
  // An unchanged write time shows the file was not written again, which equal paths alone would
  // not.
  EXPECT_EQ(fs::last_write_time(second->epub_path), stamp);

  // The key: blank author is no author; a changed profile is a new file.
  EXPECT_EQ(text_epub_revision_key(TextEpubConverterRevision::kTxtV5, "Untitled Book", std::nullopt,
                                   domain::default_text_sectioning_profile(), "txt"),
            sha256_hex(std::string_view(
                std::string("txt-v5\0text-sectioning-score-v1\0text-"
                            "decoding-v1\0Untitled Book\0\0",
                            64) +
                domain::text_sectioning_profile_digest(domain::default_text_sectioning_profile()) +
                std::string("\0txt", 4))));
  domain::TextSectioningProfile profile = domain::default_text_sectioning_profile();
  profile.custom_rules.push_back(
      {"extra", "Scene \\d+", domain::TextSectioningRuleKind::kChapter, true});
  request.profile = profile;
  auto third = convert_text_to_epub(request);
  ASSERT_TRUE(third.has_value());
  // The profile's digest is part of the key, so one added rule moves the output to another path
  // and leaves the first file in place.
  EXPECT_NE(third->epub_path, first->epub_path);

  ASSERT_TRUE(remove_text_epub_cache(request.data_dir, request.book_uuid).has_value());
  EXPECT_FALSE(fs::exists(first->epub_path.parent_path()));
  // The second removal finds no folder and must still succeed.
  EXPECT_TRUE(remove_text_epub_cache(request.data_dir, request.book_uuid).has_value());
}

TEST(TextEpubConversion, LegacyCacheChecksTheDecoderMarker) {
  ScratchDir dir;
  const auto ascii = dir.write("plain.txt", "plain ascii text\n");
  auto request = request_for(dir, ascii);
  // Just this revision consults the marker; with any other the steps below would reuse the file
  // unconditionally.
  request.revision = TextEpubConverterRevision::kV3;
  auto built = convert_text_to_epub(request);
  ASSERT_TRUE(built.has_value());
  const fs::path marker = text_decoder_marker_path(built->epub_path);
  // A fresh conversion leaves a marker, so later calls need not read the source again for
  // decoding.
  ASSERT_TRUE(fs::exists(marker));

  // Without its marker an ASCII source keeps the EPUB and regains the marker.
  remove_text_decoder_marker(built->epub_path);
  EXPECT_FALSE(fs::exists(marker));
  // The overwritten content works as a tracer: reuse leaves "kept" in place, a rebuild would
  // replace it with a real archive. The temporary stream closes at the end of the statement, so
  // the bytes are on disk before the next call.
  std::ofstream(built->epub_path, std::ios::binary | std::ios::trunc) << "kept";
  ASSERT_TRUE(convert_text_to_epub(request).has_value());
  EXPECT_EQ(read_all(built->epub_path), "kept");
  EXPECT_EQ(read_all(marker), "text-decoding-v1");

  // A source that needs decoding (a byte order mark) is rebuilt.
  const auto bom = dir.write("bom.txt", "\xEF\xBB\xBFtext with a mark\n");
  // The other source has another hash, so its EPUB and marker do not collide with those of the
  // ASCII file.
  request.source_path = bom;
  auto first = convert_text_to_epub(request);
  ASSERT_TRUE(first.has_value());
  remove_text_decoder_marker(first->epub_path);
  std::ofstream(first->epub_path, std::ios::binary | std::ios::trunc) << "stale";
  ASSERT_TRUE(convert_text_to_epub(request).has_value());
  // With the marker gone and a byte order mark in the source, the conversion falls through to the
  // writer, which replaces the file at the same path.
  EXPECT_NE(read_all(first->epub_path), "stale");
}

TEST(TextEpubConversion, UserPatternsThatFailOrStallFallBack) {
  ScratchDir dir;
  std::string text;
  for (int i = 1; i <= 3; ++i) {
    // The long run of a's ending in "!" is bait for the slow pattern further down: it matches up
    // to the last character and fails there.
    text += "\nChapter " + std::to_string(i) + "\n\n" + std::string(80, 'a') + "!\n\n";
    for (int p = 0; p < 5; ++p) text += "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!\n\n";
  }
  const auto source = dir.write("book.txt", text);

  const auto invalid = domain::text_sectioning_profile_from_heading_pattern("Chapter (");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().display(), "invalid text sectioning rule 'user'");
  auto request = request_for(dir, source);
  domain::TextSectioningProfile broken = domain::default_text_sectioning_profile();
  // Setting the pattern directly goes round the factory that refused it above, so this shows that
  // the conversion checks profiles itself.
  broken.custom_rules[0].pattern = "Chapter (";
  request.profile = broken;
  auto refused = convert_text_to_epub(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "invalid text sectioning rule 'user'");

  // Exponential backtracking on every "aaa…!" line hits the match limit and
  // counts as no match; the built-in rules still find the chapters.
  const auto slow = domain::text_sectioning_profile_from_heading_pattern("(a|a)+");
  ASSERT_TRUE(slow.has_value());
  request.profile = *slow;
  auto converted = convert_text_to_epub(request);
  ASSERT_TRUE(converted.has_value()) << converted.error().chain();
  // The text has three chapter headings; the count shows they still divide the book although the
  // user's pattern was given up.
  EXPECT_EQ(section_names(converted->epub_path).size(), 4u);
}

TEST(TextEpubConversion, EmptyAndHeadingLessTexts) {
  ScratchDir dir;
  for (const std::string file : {"empty.txt", "empty.md"}) {
    SCOPED_TRACE(file);
    auto converted = convert_text_to_epub(request_for(dir, dir.write(file, "")));
    ASSERT_TRUE(converted.has_value()) << converted.error().chain();
    // An empty source still yields one section, so the book has a page to open.
    EXPECT_EQ(section_names(converted->epub_path).size(), 1u);
  }
  std::string prose;
  // Each line is 52 bytes, so 3000 of them make 156,000 bytes, more than the 131,072 allowed for
  // one entry below. The prose therefore cannot fit in a single section.
  for (int i = 0; i < 3000; ++i) prose += "It was a quiet evening and nothing happened at all.\n";
  auto converted = convert_text_to_epub(request_for(dir, dir.write("prose.txt", prose)));
  ASSERT_TRUE(converted.has_value());
  const auto names = section_names(converted->epub_path);
  EXPECT_GT(names.size(), 1u);  // one untitled section cut by size
  for (const auto& [name, content] : zip_entries(converted->epub_path)) {
    // The limit is checked on every entry, so the navigation and package files are held to it as
    // well.
    EXPECT_LE(content.size(), 131072u) << name;
  }
}

// A control character or a reference to one, wherever a text book holds
// it, becomes U+FFFD: a chapter with a character XML forbids is not XML,
// and the reader shows it as damaged.
TEST(TextEpubConversion, EveryEntryHoldsOnlyCharactersXmlAllows) {
  using R = TextEpubConverterRevision;
  // References stand in a heading, a paragraph, link and image titles, alt text, a table and a
  // footnote, so that each kind of output is tried. Beside control characters there are a
  // surrogate, D800, a value past the end of Unicode, 110000, and the noncharacter FFFE.
  const std::string references =
      "# Refs &#1; here\n\nText &#1;a &#x0B;b &#0;c &#xD800;d &#x110000;e &#xFFFE;f &#x1F;g\n\n"
      "[link &#2;](u \"title &#3;\") ![alt &#4;](i.png \"img &#5;\")\n\n"
      "| h &#6; |\n|---|\n| c &#7; |\n\nNote[^n].\n\n[^n]: foot &#8;\n";
  // The NUL is added as a one-character string because a literal converted from a C string would
  // end at it. 7F is the odd one out: XML 1.0 allows it.
  const std::string literal = std::string("# Lit\x01 head\n\nText \x01 a \x0B b \x1F c \x7F d ") +
                              std::string(1, '\0') +
                              " e\n\n`code \x02`\n\n```lang\x03\nblock \x04\n```\n\n"
                              "[l\x05](u \"t\x06\")\n";
  const std::string plain =
      std::string("Chapter 1\n\nplain \x01 \x0B \x1F &#1; ") + std::string(1, '\0') + " end\n";
  struct Case {
    std::string file;
    std::string text;
    std::optional<R> revision;
  };
  // The older revisions are listed too, since books already converted with them can be built again
  // and must also be readable XML.
  const Case cases[] = {
      {"refs.md", references, std::nullopt}, {"refs.md", references, R::kMarkdownV4},
      {"refs.md", references, R::kV3},       {"literal.md", literal, std::nullopt},
      {"literal.md", literal, R::kV3},       {"plain.txt", plain, std::nullopt},
      {"plain.txt", plain, R::kTxtV4},       {"plain.txt", plain, R::kV3},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(
        c.file + " " +
        (c.revision ? std::string(text_epub_revision_name(*c.revision)) : std::string("current")));
    auto request = request_for(dir, dir.write(c.file, c.text));
    request.revision = c.revision;
    // Title and author do not come from the source text, so they need their own bad characters to
    // try the package metadata.
    request.title = "Title \x01 of";
    request.author = "Author \x0B";
    auto converted = convert_text_to_epub(request);
    ASSERT_TRUE(converted.has_value()) << converted.error().chain();
    const auto entries = zip_entries(converted->epub_path);
    ASSERT_FALSE(entries.empty());
    std::string all;
    for (const auto& [name, content] : entries) {
      EXPECT_EQ(testing::forbidden_xml_character(content), std::nullopt) << name;
      all += content;
    }
    // Clean entries could also mean that the characters were dropped; finding U+FFFD shows that at
    // least some were replaced.
    EXPECT_NE(all.find("\xEF\xBF\xBD"), std::string::npos);
    // Empties the cache so the next case starts with nothing to reuse.
    fs::remove_all(request.data_dir);
  }
}

// A markdown-v5 book does not show its front matter and carries its
// language and date; a markdown-v4 book keeps the shape it was converted
// with, the block shown as text, so that places in it still hold.
TEST(TextEpubConversion, FrontMatterIsMetadataFromMarkdownV5On) {
  ScratchDir dir;
  const std::string text =
      "---\ntitle: Harbour Notes\nauthor: Ann Lee\nlang: en-GB\ndate: 2024-05-01\n---\n\n"
      "# Arrival\n\nThe quay was quiet.\n";
  struct Case {
    std::optional<TextEpubConverterRevision> revision;
    bool shown;
    std::string language;
  };
  // The second expectation runs on into "<meta" to show that no date element follows the language.
  // An undetermined language is written as "und".
  const Case cases[] = {
      {std::nullopt, false, "<dc:language>en-GB</dc:language><dc:date>2024-05-01</dc:date>"},
      {TextEpubConverterRevision::kMarkdownV4, true, "<dc:language>und</dc:language><meta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown ? "markdown-v4" : "current");
    auto request = request_for(dir, dir.write("harbour.md", text));
    request.revision = c.revision;
    // The title comes from the request here, so the test says nothing about taking it from the
    // front matter.
    request.title = "Harbour Notes";
    auto converted = convert_text_to_epub(request);
    ASSERT_TRUE(converted.has_value()) << converted.error().chain();
    std::string chapters;
    std::string opf;
    for (const auto& [name, content] : zip_entries(converted->epub_path)) {
      if (name.starts_with("EPUB/text-")) chapters += content;
      if (name == "EPUB/package.opf") opf = content;
    }
    EXPECT_NE(chapters.find("The quay was quiet."), std::string::npos);
    // Comparing with the flag checks both directions: the block must be visible in the older
    // revision and absent from the current one.
    EXPECT_EQ(chapters.find("author: Ann Lee") != std::string::npos, c.shown);
    EXPECT_NE(opf.find(c.language), std::string::npos) << opf;
    if (!c.shown && testing::have_epubcheck()) {
      std::string report;
      EXPECT_TRUE(testing::epubcheck_accepts(converted->epub_path, report)) << report;
    }
  }
}

// Lines of growing indentation nest each list in the item before, and runs
// of emphasis markers nest emphasis: a Markdown book 3000 lists deep was
// converted into a chapter deeper than the reader's XML parser reads, and
// opened on a page that called it damaged. Past the bound the nesting is
// flattened; every text stays, an item's on a line of its own.
TEST(TextEpubConversion, DeepNestingIsFlattenedWithItsTextKept) {
  // The line builder is a generic parameter, so each case can compute its indentation from the
  // line number.
  const auto lines = [](int n, const auto& line) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line(i);
    return out;
  };
  struct Case {
    const char* name;
    std::string markdown;
    std::vector<std::string> shown;
    std::size_t nesting;
  };
  // The indentation grows by the width of the marker, 2 for "- " and 3 for "1. ", so each line
  // falls inside the item before it. Item 0 is within the bound and keeps its li, while items 1500
  // and 2999 lie past it and appear as paragraphs. The first case alone holds about 9 MB of
  // leading spaces.
  const Case cases[] = {
      {"bullets indented 3000 deep",
       lines(3000,
             [](int i) { return std::string(2 * i, ' ') + "- item " + std::to_string(i) + "\n"; }),
       {"<li>item 0", "<p>item 2999</p>", "<p>item 1500</p>"},
       kMaxBlockNesting},
      {"loose numbered items 400 deep",
       lines(
           400,
           [](int i) { return std::string(3 * i, ' ') + "1. step " + std::to_string(i) + "\n\n"; }),
       {"<p>step 0</p>", "<p>step 399</p>"},
       kMaxBlockNesting},
      {"quotes in items 300 deep",
       lines(
           300,
           [](int i) { return std::string(4 * i, ' ') + "- > said " + std::to_string(i) + "\n"; }),
       {"<p>said 0</p>", "<p>said 299</p>"},
       kMaxBlockNesting},
      {"emphasis 5000 deep",
       std::string(5000, '*') + "deep words" + std::string(5000, '*') + "\n",
       {"deep words"},
       kMaxEventNesting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto converted = convert_text_to_epub(request_for(dir, dir.write("deep.md", c.markdown)));
    ASSERT_TRUE(converted.has_value()) << converted.error().chain();
    std::string chapters;
    std::size_t deepest = 0;
    for (const auto& [name, content] : zip_entries(converted->epub_path)) {
      if (!name.starts_with("EPUB/text-")) continue;
      chapters += content;
      formats::xml::Tokenizer tokens(content);
      // The tokenizer hands out a reference, so the loop takes the address again after each step
      // and stops at the end event.
      for (auto* e = &tokens.next(); e->kind != formats::xml::EventKind::kEnd; e = &tokens.next()) {
        EXPECT_NE(e->kind, formats::xml::EventKind::kError) << name << ": " << e->error;
        deepest = std::max(deepest, tokens.depth());
      }
    }
    // The document's own html, body and section elements, and a paragraph
    // for a flattened item, stand around the bounded nesting.
    EXPECT_LE(deepest, c.nesting + 6);
    for (const std::string& text : c.shown)
      EXPECT_NE(chapters.find(text), std::string::npos) << text;
  }
}

// Each emphasis, link and code span of a Markdown text is a parser node
// and some events: 2 MB of "*a* " took a gigabyte to import. A text of more
// marks than the bound is converted as plain text, every character shown
// as written; one within it is read as Markdown.
TEST(TextEpubConversion, MarkdownOfTooManyMarksIsShownAsWritten) {
  // Peak memory belongs to the whole process, so without a reset an earlier test's peak would be
  // measured instead.
  if (!test_memory::reset_peak_resident_bytes()) GTEST_SKIP() << "no peak memory reset";
  const auto repeated = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // The first text is 500,000 times 4 bytes, the second 200,000 times 9, so both stay near 2 MB
  // while far apart in kind. In the last one each piece has two asterisks, so half the bound less
  // 8 pieces stays about 16 asterisks below it.
  const struct {
    const char* name;
    std::string markdown;
    std::string shown;
  } cases[] = {
      {"2 MB of emphasis", repeated("*a* ", 500'000), "*a* *a* *a*"},
      {"links and code", repeated("[`x`](u) ", 200'000), "[`x`](u) [`x`](u)"},
      {"within the bound", repeated("*a* ", formats::text::kMaxMarkdownMarks / 2 - 8),
       "<em>a</em> <em>a</em>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // The baseline is taken after the source text was built, so the text itself does not count as
    // growth.
    const std::uint64_t before = test_memory::resident_bytes("VmRSS");
    ASSERT_TRUE(test_memory::reset_peak_resident_bytes());
    auto converted = convert_text_to_epub(request_for(dir, dir.write("dense.md", c.markdown)));
    // Read before the archive is unpacked, otherwise the test's own copies of the chapters would
    // raise the peak.
    const std::uint64_t peak = test_memory::resident_bytes();
    ASSERT_TRUE(converted.has_value()) << converted.error().chain();
    std::string chapters;
    for (const auto& [name, content] : zip_entries(converted->epub_path)) {
      if (name.starts_with("EPUB/text-")) chapters += content;
    }
    EXPECT_NE(chapters.find(c.shown), std::string::npos);
    // The values are unsigned, so the smaller of the two is subtracted: with a peak of 100 and a
    // baseline of 120 the growth is 0 and does not wrap round. The limit is 384 MiB.
    EXPECT_LT(peak - std::min(peak, before), 384ull << 20)
        << "peak resident memory grew by " << (peak - before);
  }
}

}  // namespace
}  // namespace bq::text_epub
