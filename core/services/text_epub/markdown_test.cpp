/*
 * Feeds Markdown strings through parsing, rendering and sectioning and compares the results with
 * exact XHTML, section titles, levels, groups and event counts. The small rendering cases go from
 * parse_markdown_events to render_markdown_events; the section cases call section_markdown, which
 * returns finished XHTML per section. Other cases hand-build events or call the nesting bound
 * directly, to reach states that parsed text would not show. The large inputs check the bounds on
 * containers, table cells and planned sections, two of those tests also measuring resident memory
 * around the parse and the sectioning. Tests share only the small helpers and keep no state
 * between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/services/text_epub/markdown_events.h"
#include "core/services/text_epub/markdown_nesting_bound.h"
#include "core/services/text_epub/markdown_sections.h"
#include "testing/memory/peak_rss.h"

namespace bq::text_epub {
namespace {

std::string render(const std::string& markdown) {
  return render_markdown_events(parse_markdown_events(markdown, true));
}

// The whole output is compared, so the newlines between block tags are part of what is fixed here.
// A change in the renderer's spacing fails these cases even where a browser would show the same
// page.
TEST(MarkdownRendering, BlocksAndInlines) {
  struct Case {
    std::string markdown;
    std::string xhtml;
  };
  // Edge cases worth knowing: control characters, surrogates and out-of-range references become
  // U+FFFD, whether written as a reference or as the raw byte \x02. A list's start attribute
  // appears for 3 but not for 1. Blank lines between items put each item's text in its own
  // paragraph. Only the first word of a fence's info string becomes the language class. A quote is
  // written &#x27; in an href but &#39; in a title, and an image's alt keeps the text of its
  // inline markup without the tags.
  const Case cases[] = {
      {"a < b", "<p>a &lt; b</p>\n"},
      {"a&#1;b &#x0B;&#0;\x02 &#xD800;&#x110000;&#xFFFF;",
       "<p>a\uFFFDb \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD</p>\n"},
      {"[&#1;](u \"&#2;\")", "<p><a href=\"u\" title=\"\uFFFD\">\uFFFD</a></p>\n"},
      {"para\n\n---\n", "<p>para</p>\n<hr />\n"},
      {"<div>x</div>\n\n***\n", "<div>x</div>\n<hr />\n"},
      {"3. three\n4. four\n", "<ol start=\"3\">\n<li>three</li>\n<li>four</li>\n</ol>\n"},
      {"1. one\n", "<ol>\n<li>one</li>\n</ol>\n"},
      {"- a\n\n- b\n", "<ul>\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n</li>\n</ul>\n"},
      {"```rust extra\nfn\n```\n", "<pre><code class=\"language-rust\">fn\n</code></pre>\n"},
      {"```\nx\n```\n", "<pre><code>x\n</code></pre>\n"},
      {"    indented\n", "<pre><code>indented\n</code></pre>\n"},
      {"*e* **s** ~~d~~ `c<`",
       "<p><em>e</em> <strong>s</strong> <del>d</del> <code>c&lt;</code></p>\n"},
      {"line  \nnext", "<p>line<br />\nnext</p>\n"},
      {"soft\nbreak", "<p>soft\nbreak</p>\n"},
      {"[x](<a b/é'?q=1&r> \"T'\")",
       "<p><a href=\"a%20b/%C3%A9&#x27;?q=1&amp;r\" title=\"T&#39;\">x</a></p>\n"},
      {"![alt *em* `c`](i.png)", "<p><img src=\"i.png\" alt=\"alt em c\" /></p>\n"},
      {"> quote", "<blockquote>\n<p>quote</p>\n</blockquote>\n"},
      {"# H1\n###### H6", "<h1>H1</h1>\n<h6>H6</h6>\n"},
      {"- [x] done\n- [ ] todo\n",
       "<ul>\n<li><input disabled=\"\" type=\"checkbox\" checked=\"\"/>\ndone</li>\n"
       "<li><input disabled=\"\" type=\"checkbox\"/>\ntodo</li>\n</ul>\n"},
      {"| a | b |\n|:--|---|\n| 1 | 2 |\n",
       "<table><thead><tr><th style=\"text-align: left\">a</th><th>b</th></tr></thead><tbody>\n"
       "<tr><td style=\"text-align: left\">1</td><td>2</td></tr>\n</tbody></table>\n"},
  };
  for (const Case& c : cases) {
    // Names the failing input; the expectation below does not stop the loop, so one run reports
    // every case that differs.
    SCOPED_TRACE(c.markdown);
    EXPECT_EQ(render(c.markdown), c.xhtml);
  }
}

// Numbers follow the order of first reference, not of definition: [^b] is referenced first and
// gets 1, though [^a] is defined first. The definitions keep their place in the text, before the
// last paragraph.
TEST(MarkdownRendering, FootnotesStayBesideTheirReferencesAndNumberPerCall) {
  const std::string md = "One[^b] two[^a].\n\n[^a]: Note a.\n[^b]: Note b.\n\nAfter.\n";
  EXPECT_EQ(render(md),
            "<p>One<sup class=\"footnote-reference\"><a href=\"#b\">1</a></sup> two<sup "
            "class=\"footnote-reference\"><a href=\"#a\">2</a></sup>.</p>\n"
            "<div class=\"footnote-definition\" id=\"a\"><sup "
            "class=\"footnote-definition-label\">2</sup>\n<p>Note a.</p>\n</div>\n"
            "<div class=\"footnote-definition\" id=\"b\"><sup "
            "class=\"footnote-definition-label\">1</sup>\n<p>Note b.</p>\n</div>\n<p>After.</p>\n");
  // Rendered alone, a definition numbers from 1.
  const auto events = parse_markdown_events(md, true);
  const auto blocks = *split_top_level_blocks(events);
  // The four blocks are the first paragraph, note a, note b and the last paragraph. The count is
  // asserted before blocks[2], note b, is indexed.
  ASSERT_EQ(blocks.size(), 4u);
  // Ranges are half open, so the second index serves directly as the end iterator of the copy.
  const std::vector<MdEvent> last_note(events.begin() + static_cast<long>(blocks[2].first),
                                       events.begin() + static_cast<long>(blocks[2].second));
  EXPECT_NE(render_markdown_events(last_note).find("footnote-definition-label\">1<"),
            std::string::npos);
}

// Runs the default profile. A failure is recorded with the error's text and gives an empty vector,
// so callers assert the size before they index. Tests that expect or tolerate an error call
// section_markdown themselves.
std::vector<TextEpubSection> sections(const std::string& md, std::size_t soft = 60000,
                                      std::size_t hard = 120000) {
  auto result = section_markdown(md, domain::default_text_sectioning_profile(), soft, hard);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
  return result ? *result : std::vector<TextEpubSection>{};
}

TEST(MarkdownSections, SplitLevelAndGroups) {
  auto s = sections("Intro\n\n# Book\n\n## One\n\nx\n\n## Two\n\ny\n\n# Other\n\nz\n");
  // The five are the text before any heading, Book, One, Two and Other: a heading above the split
  // level starts a section as well as those at it.
  ASSERT_EQ(s.size(), 5u);
  EXPECT_FALSE(s[0].title.has_value());
  EXPECT_EQ(s[0].level, kUntitledLevel);
  EXPECT_EQ(*s[1].title, "Book");
  EXPECT_EQ(s[1].level, 1);
  EXPECT_EQ(*s[2].title, "One");
  // The group is the title of the higher heading the section stands under. Book and Other stand
  // under none, and for Other the group is absent rather than empty.
  EXPECT_EQ(*s[2].group, "Book");
  EXPECT_EQ(*s[3].group, "Book");
  EXPECT_EQ(*s[4].title, "Other");
  EXPECT_FALSE(s[4].group.has_value());
  // The heading stays in the section's body in addition to giving its title.
  EXPECT_TRUE(s[2].xhtml->starts_with("<h2>One</h2>"));

  // With a single heading at each level nothing is cut at Sub, which stays inside the section of
  // Top.
  auto one_each = sections("# Top\n\ntext\n\n## Sub\n\nmore\n");
  ASSERT_EQ(one_each.size(), 1u);
  EXPECT_EQ(*one_each[0].title, "Top");

  // Headings inside a quote or a list item start no section, since a cut there would fall within
  // an open container. Both end up in the untitled section before Real, which makes three with
  // Also.
  auto nested = sections("> ## Quoted\n\n- ## Listed\n\n## Real\n\nx\n\n## Also\n");
  ASSERT_EQ(nested.size(), 3u);
  EXPECT_EQ(*nested[1].title, "Real");

  // A heading without text still gives a title, an empty one; that differs from the missing title
  // of text before a heading.
  auto image_heading = sections("# ![](x.png)\n\ntext\n");
  ASSERT_EQ(image_heading.size(), 1u);
  EXPECT_EQ(*image_heading[0].title, "");
}

// Even empty input gives one section with a paragraph in it, so a caller gets a document to show
// in both cases.
TEST(MarkdownSections, EmptyAndHeadinglessFiles) {
  auto empty = sections("");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(*empty[0].xhtml, "<p></p>");
  auto plain = sections("just a paragraph\n\nand another\n");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_FALSE(plain[0].title.has_value());
}

// A chapter line that is also a Markdown heading starts one section; in a
// book of 100000 chapter lines each custom heading is checked against the
// starts already taken in a set (against every entry in turn, it took
// seconds per hundred thousand), and its sections start at every k-th.
TEST(MarkdownSections, CustomHeadingsWhereSectionsStartAreTakenOnce) {
  // Chapters 1 and 3 match both as headings and as chapter lines, chapter 2 only as a chapter
  // line. Counting both matches would give more than three starts.
  const auto s = sections("# Chapter 1\n\nOne.\n\nChapter 2\n\nTwo.\n\n## Chapter 3\n\nThree.\n");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(*s[0].title, "Chapter 1");
  EXPECT_EQ(*s[1].title, "Chapter 2");
  std::string many;
  for (int i = 1; i <= 100000; ++i) many += "Chapter " + std::to_string(i) + "\n\nx\n\n";
  const auto grouped =
      section_markdown(many, domain::default_text_sectioning_profile(), 60000, 120000);
  ASSERT_TRUE(grouped) << grouped.error().display();
  // Equality depends on how 100000 divides by the cap. If the cap were 30000, every 4th heading
  // would start a section and only 25000 would result, so a changed kMaxTextDocuments can require
  // another expectation here.
  EXPECT_EQ(grouped->size(), kMaxPlannedSections);
}

// "Chapter 2" is the second line of a paragraph, so it stays body text. A section begun by a
// custom rule has level 0, above the level 1 of a Markdown h1.
TEST(MarkdownSections, CustomRulesOnlyOnFirstLineOfABlock) {
  auto s = sections("Preface text.\n\nChapter 1\n\nBody one.\n\nText then\nChapter 2\n");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(*s[1].title, "Chapter 1");
  EXPECT_EQ(s[1].level, 0);
}

TEST(MarkdownSections, OversizedBlocksAreSplitAtSafePoints) {
  std::string paragraph;
  // Each word takes 6 bytes with its space, so the paragraph is about 120000 bytes, twice the hard
  // budget of 60000, and has to be cut inside its text.
  for (int i = 0; i < 20000; ++i) paragraph += "word" + std::to_string(i % 10) + " ";
  auto big = sections(paragraph + "\n", 30000, 60000);
  ASSERT_GT(big.size(), 1u);
  for (const auto& s : big) {
    EXPECT_LE(s.xhtml->size(), 60000u);
    EXPECT_TRUE(s.xhtml->starts_with("<p>"));
  }

  // The items render to about 77 kB against a hard budget of 20000. Each part closes the list and
  // the next reopens it with the same start tag, attribute included, so each begins with
  // start="3".
  std::string list = "3. first\n";
  for (int i = 0; i < 3000; ++i) list += "4. item number " + std::to_string(i) + "\n";
  auto lists = sections(list, 10000, 20000);
  ASSERT_GT(lists.size(), 1u);
  for (const auto& s : lists) {
    EXPECT_TRUE(s.xhtml->starts_with("<ol start=\"3\">")) << s.xhtml->substr(0, 40);
    EXPECT_TRUE(s.xhtml->ends_with("</ol>\n"));
  }

  // A raw HTML block is opaque to the splitter: its tags cannot be closed and reopened, so 200000
  // bytes over a budget of 120000 give an error rather than broken markup.
  const auto html = section_markdown("<div>\n" + std::string(200000, 'x') + "\n</div>\n",
                                     domain::default_text_sectioning_profile(), 60000, 120000);
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error().display(),
            "oversized markdown raw HTML or metadata cannot be split safely");
}

// Counts start events only; counting end events too would give each element twice.
std::size_t count_tag(const std::vector<MdEvent>& events, MdTag tag) {
  return static_cast<std::size_t>(std::count_if(
      events.begin(), events.end(),
      [&](const MdEvent& e) { return e.kind == MdEventKind::kStart && e.tag == tag; }));
}

// A row with fewer cells than the delimiter row is completed with empty
// ones: a delimiter row of 1000 columns over rows of two bytes made 600000
// cells of 5 kB. A table whose completion would pass the bound stays text,
// wherever it stands; others keep their completed cells.
TEST(MarkdownEvents, TablesCompletedPastTheBoundStayText) {
  std::string columns, delimiter, rows;
  for (int i = 0; i < 1000; ++i) {
    columns += "|c";
    delimiter += "|-";
  }
  for (int i = 0; i < 600; ++i) rows += "x\n";
  // The delimiter row has 1001 pipes, which the bound takes as 1002 columns. Each "x" row counts
  // as one cell and lacks 1001, so 600 rows need 600600 completed cells, far past the 65536
  // allowed.
  const std::string wide = columns + "|\n" + delimiter + "|\n" + rows;
  struct Case {
    const char* name;
    std::string markdown;
    std::size_t tables;
    std::size_t cells;
  };
  // Cell counts include the header and the completed cells: the quoted table has a header and two
  // short rows, 3 × 1000. In the last case the refused table adds nothing to the running totals,
  // so the small table after it is still read as one.
  const Case cases[] = {
      {"wide", wide, 0, 0},
      {"quoted", "> " + columns + "|\n> " + delimiter + "|\n> x\n> y\n", 1, 3000},
      {"in a list", "- " + columns + "|\n  " + delimiter + "|\n", 1, 1000},
      {"two tables of 40 columns",
       "|a|b|c|\n|-|:-:|-|\n|1|\n\n" + wide.substr(0, 80) + "|\n" + delimiter.substr(0, 80) +
           "|\n" + "x\n",
       2, 3 + 3 + 40 + 40},
      {"one within the bound, one past it",
       "|a|b|\n|-|-|\n|1|\n\n" + wide + "\n" + "|a|\n|-|\n|1|\n", 2, 2 + 2 + 1 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<MdEvent> events = parse_markdown_events(c.markdown, true);
    EXPECT_EQ(count_tag(events, MdTag::kTable), c.tables);
    EXPECT_EQ(count_tag(events, MdTag::kTableCell), c.cells);
  }
  // What stays text is the text as written, but for the delimiter row's
  // first dash.
  const std::string shown = render(wide);
  EXPECT_NE(shown.find("|c|c|"), std::string::npos);
  // Only the first dash after a pipe turns into '='; the remaining dashes of the row show as
  // written.
  EXPECT_NE(shown.find("|=|-|-|"), std::string::npos);
}

// Covers an end without a start, a start without an end, and a pair whose heading levels differ, 2
// against 3. The cut of 2 lies past both events, so the mismatched end is reached.
TEST(MarkdownEvents, BalanceChecks) {
  MdEvent start;
  start.kind = MdEventKind::kStart;
  start.tag = MdTag::kHeading;
  start.level = 2;
  MdEvent end = start;
  end.kind = MdEventKind::kEnd;
  end.level = 3;
  EXPECT_EQ(split_top_level_blocks({end}).error().display(), "unbalanced markdown event stream");
  EXPECT_EQ(split_top_level_blocks({start}).error().display(), "unbalanced markdown event stream");
  EXPECT_EQ(open_tags_before({start, end}, 2).error().display(),
            "mismatched markdown event stream");
  // One character cannot leave two non-empty parts, hence no result. Target 0 moves up to 1. Each
  // Chinese character takes 3 bytes, so target 1 moves forward to 3, as 0 would leave the first
  // part empty, and target 4 falls back to 3.
  EXPECT_EQ(find_text_split("a", 1), std::nullopt);
  EXPECT_EQ(find_text_split("ab", 0), 1u);
  EXPECT_EQ(find_text_split("中文", 1), 3u);
  EXPECT_EQ(find_text_split("中文", 4), 3u);
}

// A line's container markers past the bound are blanked: a file of a
// megabyte of '>' nested a million quotes and took gigabytes to read into
// a book. The text after them reads inside the last container kept, and a
// line within the bound is read as written.
TEST(MarkdownEvents, ContainersOfOneLineNestToABound) {
  if (!test_memory::reset_peak_resident_bytes()) GTEST_SKIP() << "no peak memory reset";
  const auto repeated = [](std::string_view marker, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += marker;
    return out;
  };
  // In the mixed case each pair of markers opens one quote and one list, so each gets half of the
  // bound. In the last case the 300 lines continue the same quotes, so the count is that of one
  // line, not 300 times as many.
  const struct {
    const char* name;
    std::string markdown;
    std::size_t quotes;
    std::size_t lists;
  } cases[] = {
      {"a million quotes", repeated(">", 1'000'000) + " deep words\n", kMaxLineContainers, 0},
      {"quotes spaced", repeated("> ", 500'000) + "deep words\n", kMaxLineContainers, 0},
      {"bullets", repeated("- ", 300'000) + "deep words\n", 0, kMaxLineContainers},
      {"numbers", repeated("1. ", 300'000) + "deep words\n", 0, kMaxLineContainers},
      {"mixed", repeated("> * ", 200'000) + "deep words\n", kMaxLineContainers / 2,
       kMaxLineContainers / 2},
      {"at the bound", repeated(">", kMaxLineContainers) + " deep words\n", kMaxLineContainers, 0},
      {"on every line", repeated(repeated("> ", 1000) + "deep words\n", 300),
       kMaxLineContainers, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bounded = c.markdown;
    bound_container_nesting(bounded);
    // Markers are blanked in place, not removed, so byte offsets into the text stay valid.
    EXPECT_EQ(bounded.size(), c.markdown.size());
    // The baseline is read once the input exists, and the peak is reset after it, so the growth
    // measured is that of parsing and sectioning. The events stay alive during section_markdown
    // and count towards the peak.
    const std::uint64_t before = test_memory::resident_bytes("VmRSS");
    ASSERT_TRUE(test_memory::reset_peak_resident_bytes());
    const std::vector<MdEvent> events = parse_markdown_events(c.markdown, true);
    const auto sections =
        section_markdown(c.markdown, domain::default_text_sectioning_profile(), 60000, 120000);
    const std::uint64_t peak = test_memory::resident_bytes();
    EXPECT_EQ(count_tag(events, MdTag::kBlockQuote), c.quotes);
    EXPECT_EQ(count_tag(events, MdTag::kList), c.lists);
    ASSERT_TRUE(sections) << sections.error().display();
    std::string shown;
    for (const auto& s : *sections) shown += *s.xhtml;
    EXPECT_NE(shown.find("deep words"), std::string::npos);
    // The std::min keeps the unsigned difference at 0 when the peak is below the baseline, where
    // it would otherwise wrap to a huge number.
    EXPECT_LT(peak - std::min(peak, before), 256ull << 20)
        << "peak resident memory grew by " << (peak - before);
  }
  // Markers stand only at the start of a line: elsewhere they are text.
  std::string prose = "a > b - c 1. d\n" + repeated(">", 70) + "\n";
  bound_container_nesting(prose);
  EXPECT_EQ(prose, "a > b - c 1. d\n" + repeated(">", kMaxLineContainers) +
                       std::string(70 - kMaxLineContainers, ' ') + "\n");
}

// Either outcome is accepted, an error or sections within the hard budget; getting through 50000
// levels of opener without exhausting the stack is the point.
TEST(MarkdownSections, DeepNestingNeitherCrashesNorOverflows) {
  for (const std::string& opener : {std::string(">"), std::string("- "), std::string("*")}) {
    std::string md;
    for (int i = 0; i < 50000; ++i) md += opener;
    md += " deep text\n";
    const auto result =
        section_markdown(md, domain::default_text_sectioning_profile(), 60000, 120000);
    if (result) {
      for (const auto& s : *result) EXPECT_LE(s.xhtml->size(), 120000u);
    }
  }
}

// The parser reads a table row in time that grows with the square of its
// cells, and holds every cell: a 2 MB table of 200 rows of 5000 cells took
// 9 s to convert, one of a million cells in 60 columns 1.6 GB. Such tables
// stay text, as written; a large table within the bounds stays a table.
TEST(MarkdownEvents, TablesPastTheParsersBoundsStayText) {
  if (!test_memory::reset_peak_resident_bytes()) GTEST_SKIP() << "no peak memory reset";
  // Writes a closing pipe as well, so a row of n cells has n + 1 pipes.
  const auto row = [](std::size_t cells, std::string_view cell) {
    std::string out;
    for (std::size_t i = 0; i < cells; ++i) out += "|" + std::string(cell);
    return out + "|\n";
  };
  const auto rows = [](std::size_t n, const std::string& line) {
    std::string out;
    out.reserve(n * line.size());
    for (std::size_t i = 0; i < n; ++i) out += line;
    return out;
  };
  // Each case aims at one side of a bound. A row of 5000 cells counts 5001² ≈ 25 million, so six
  // pass the limit of 2^27. Rows of 60 cells have 61 pipes, under the 64 that count as wide, and
  // meet only the cell bound: 2001 rows at 62 counted columns make 124062, within 131072, while
  // 16601 rows make over a million. Twenty rows of 1000 cells with header and delimiter count 22 ×
  // 1001², about 22 million, and pass.
  const struct {
    const char* name;
    std::string markdown;
    std::size_t tables;
    std::size_t cells;
  } cases[] = {
      {"200 rows of 5000 cells", row(5000, "a") + row(5000, "-") + rows(200, row(5000, "a")), 0, 0},
      {"a narrow table of wide rows", row(2, "h") + row(2, "-") + rows(400, row(4000, "a")), 0, 0},
      {"a million cells in 60 columns", row(60, "h") + row(60, "-") + rows(16600, row(60, "a")), 0,
       0},
      {"rows that could be delimiter rows",
       row(5000, "h") + row(5000, "-") + rows(200, row(5000, "-")), 0, 0},
      {"120000 cells in 60 columns", row(60, "h") + row(60, "-") + rows(2000, row(60, "a")), 1,
       2001 * 60},
      {"wide rows within the bound", row(1000, "h") + row(1000, "-") + rows(20, row(1000, "a")), 1,
       21 * 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = test_memory::resident_bytes("VmRSS");
    ASSERT_TRUE(test_memory::reset_peak_resident_bytes());
    const std::vector<MdEvent> events = parse_markdown_events(c.markdown, true);
    const auto sections =
        section_markdown(c.markdown, domain::default_text_sectioning_profile(), 60000, 120000);
    const std::uint64_t peak = test_memory::resident_bytes();
    EXPECT_EQ(count_tag(events, MdTag::kTable), c.tables);
    EXPECT_EQ(count_tag(events, MdTag::kTableCell), c.cells);
    ASSERT_TRUE(sections) << sections.error().display();
    EXPECT_LT(peak - std::min(peak, before), 256ull << 20)
        << "peak resident memory grew by " << (peak - before);
    // Pipes of a table read as such vanish from the output, while those of plain text remain.
    // Equal counts therefore show that no row was lost or taken as a table.
    if (c.tables == 0) {
      std::size_t pipes = 0;
      for (const auto& s : *sections) pipes += std::count(s.xhtml->begin(), s.xhtml->end(), '|');
      EXPECT_EQ(pipes,
                static_cast<std::size_t>(std::count(c.markdown.begin(), c.markdown.end(), '|')));
    }
  }
}

// A book of more headings than it may have sections was refused when it
// was opened, as a damaged file: 100,000 one-line chapters made as many
// sections. Its sections now start at every k-th heading, each holding k
// of them, and no heading's text is lost; a book within the bound keeps a
// section per heading.
TEST(MarkdownSections, MoreHeadingsThanSectionsAreGrouped) {
  const auto chapters = [](std::size_t n) {
    std::string md;
    for (std::size_t i = 0; i < n; ++i) md += "# H" + std::to_string(i) + "\n\nx\n\n";
    return md;
  };
  // One heading past the cap makes every second one start a section: (cap + 2) / 2 is cap + 1
  // halved and rounded up, as a last odd heading still gets its own section.
  const struct {
    std::size_t headings;
    std::size_t sections;
  } cases[] = {
      {kMaxPlannedSections, kMaxPlannedSections},
      {kMaxPlannedSections + 1, (kMaxPlannedSections + 2) / 2},
      {100'000, kMaxPlannedSections},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headings);
    const std::string md = chapters(c.headings);
    const auto result =
        section_markdown(md, domain::default_text_sectioning_profile(), 60000, 120000);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->size(), c.sections);
    std::string shown;
    for (const auto& s : *result) shown += *s.xhtml;
    // The first and the last heading are looked for as h1 elements, since a heading that starts no
    // section must still be rendered within the section before it.
    EXPECT_NE(shown.find("<h1>H0</h1>"), std::string::npos);
    const std::string last = "<h1>H" + std::to_string(c.headings - 1) + "</h1>";
    EXPECT_NE(shown.find(last), std::string::npos);
  }
}

}  // namespace
}  // namespace bq::text_epub
