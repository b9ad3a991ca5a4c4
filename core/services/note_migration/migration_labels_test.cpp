/*
 * Checks the two halves of chapter labelling: reading a table of contents out of an archive, and
 * choosing the entry in force at an index of a section's text. The first test writes small EPUB
 * files and loads their entries. The second needs no file: it feeds hand-made entries to
 * build_section_labels and passes the result to label_at with chapters that hold nothing but id
 * positions.
 */
#include "core/services/note_migration/migration_labels.h"

#include <gtest/gtest.h>

#include "core/services/note_migration/migration_publication.h"
#include "testing/epub/epub_test_fixtures.h"

namespace bq::note_migration {
namespace {

namespace ar = formats::archive;

// Flattens entries to "label@path#fragment" joined by ", ", so one comparison covers labels,
// paths, fragments and order, and a failure prints the whole list.
std::string labels_of(const std::vector<NavEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ", ";
    out += e.label + "@" + e.path + (e.fragment ? "#" + *e.fragment : "");
  }
  return out;
}

TEST(MigrationLabels, ReadsTheTableOfContents) {
  constexpr char kNcx[] =
      "<ncx xmlns='http://www.daisy.org/z3986/2005/ncx/'><navMap>"
      "<navPoint><navLabel><text> From\n NCX </text></navLabel><content src='Text/a.xhtml'/>"
      "<navPoint><navLabel><text>Inner</text></navLabel><content src='Text/b.xhtml#x%20y'/>"
      "</navPoint></navPoint></navMap></ncx>";
  // The first case expects a link with blank text to take its title, and both the heading without
  // a link and the target outside the archive to give no entry. The other two, a nav without the
  // toc type and one with an undeclared entity, expect the NCX entries instead.
  const struct {
    std::string nav;
    std::string entries;
  } cases[] = {
      {"<html xmlns='http://www.w3.org/1999/xhtml' xmlns:epub='http://www.idpf.org/2007/ops'>"
       "<body><nav epub:type='landmarks toc'><ol>"
       "<li><a href='Text/a.xhtml#c1'>One &amp; <b>only</b></a>"
       "<ol><li><span>No link</span><ol><li><a href='b.xhtml' title='By title'> </a></li></ol>"
       "</li></ol></li><li><a href='../../out.xhtml'>Outside</a></li></ol></nav></body></html>",
       "One & only@OEBPS/Text/a.xhtml#c1, By title@OEBPS/b.xhtml"},
      {"<html xmlns='http://www.w3.org/1999/xhtml' xmlns:epub='http://www.idpf.org/2007/ops'>"
       "<body><nav epub:type='landmarks'><ol><li><a href='a.xhtml'>L</a></li></ol></nav>"
       "</body></html>",
       "From NCX@OEBPS/Text/a.xhtml, Inner@OEBPS/Text/b.xhtml#x y"},
      {"<html><body>&nbsp;</body></html>",
       "From NCX@OEBPS/Text/a.xhtml, Inner@OEBPS/Text/b.xhtml#x y"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto path =
        formats::epub::testing::write_epub("toc" + std::to_string(n++) + ".epub",
                                           {{"OEBPS/nav.xhtml", c.nav}, {"OEBPS/toc.ncx", kNcx}});
    auto archive = ar::open_archive(path, ar::kDefaultArchiveLimits, true);
    ASSERT_TRUE(archive);
    EXPECT_EQ(labels_of(load_navigation_entries(*archive, "OEBPS/nav.xhtml", "OEBPS/toc.ncx")),
              c.entries)
        << c.nav;
  }
}

TEST(MigrationLabels, TheEntryInForceAtAPlace) {
  const std::vector<NavEntry> entries = {
      {"Intro", "intro.xhtml", std::nullopt}, {"Part I", "a.xhtml", std::nullopt},
      {"Chapter 1", "a.xhtml", "c1"},         {"Chapter 2", "a.xhtml", "c2"},
      {"Chapter 3", "b.xhtml", "c3"},         {"Missing", "b.xhtml", "nowhere"},
  };
  const auto labels =
      build_section_labels({"cover.xhtml", "a.xhtml", "b.xhtml", "c.xhtml"}, entries);
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_FALSE(labels[0]);
  ChapterText a;
  // "Part I" has no fragment and holds from index 0 until c1 takes over at 10. "nowhere" is left
  // out of b's ids on purpose: its entry is expected to count from where the entry before it does.
  a.id_positions = {{"c1", 10}, {"c2", 20}};
  ChapterText b;
  b.id_positions = {{"c3", 5}};
  const struct {
    size_t section;
    const ChapterText* chapter;
    size_t index;
    std::optional<std::string> label;
  } cases[] = {
      {0, &a, 0, std::nullopt},
      {1, &a, 3, "Part I"},
      {1, &a, 10, "Chapter 1"},
      {1, &a, 25, "Chapter 2"},
      // Before the first entry's element: the entry before it in the whole table.
      {2, &b, 2, "Chapter 2"},
      {2, &b, 5, "Missing"},
      // A section without entries carries the last one of the section before.
      {3, &b, 0, "Missing"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(label_at(labels[c.section], *c.chapter, c.index), c.label)
        << c.section << ":" << c.index;
  // With no earlier entry in the table, index 0 lies before c3 at 5 and still gets the section's
  // first label.
  const auto first_only = build_section_labels({"b.xhtml"}, {{"Chapter 3", "b.xhtml", "c3"}});
  EXPECT_EQ(label_at(first_only[0], b, 0), "Chapter 3");
  const auto single = build_section_labels({"a.xhtml"}, {{"Whole", "a.xhtml", std::nullopt}});
  EXPECT_EQ(label_at(single[0], a, 99), "Whole");
}

}  // namespace
}  // namespace bq::note_migration
