/*
 * Checks the package reader on markup held in string literals, without opening an archive: href
 * resolution, rootfile choice, manifest and spine parsing, the document shown for a spine item,
 * both table of contents parsers and the chapter labels. Each parser is given the path of the
 * document it reads and resolves hrefs against it, so the expected hrefs are archive paths rather
 * than the text in the markup. The long chain test runs parsing, fallback lookup and labelling
 * together. The tests share no state and can run in any order.
 */
#include "formats/epub/epub_package.h"

#include <gtest/gtest.h>

namespace bq::formats::epub {
namespace {

// The base loses its last segment before the href is applied. For "../Text/ch%201.xhtml#p3"
// against "OEBPS/content.opf", the directory is OEBPS, ".." removes it, and "Text/ch 1.xhtml" gets
// its fragment back. A leading slash starts at the archive root, and surplus ".." steps stop
// there.
TEST(ResolveEpubHrefTest, Cases) {
  struct Case {
    const char* base;
    const char* href;
    const char* expected;
  };
  // The last two rows hold the edge cases. Backslashes separate segments like slashes, and an
  // empty fragment loses its '#'. "%2x" is no valid escape and stays as written, "%41" becomes
  // "A", and a lone "%e9" is not valid UTF-8, so it becomes U+FFFD (EF BF BD). The fragment keeps
  // its "%20" undecoded.
  const Case cases[] = {
      {"OEBPS/content.opf", "../Text/ch%201.xhtml#p3", "Text/ch 1.xhtml#p3"},
      {"OEBPS/content.opf", "/OEBPS/x.xhtml", "OEBPS/x.xhtml"},
      {"OEBPS/content.opf", "../../../a.xhtml", "a.xhtml"},
      {"OEBPS/content.opf", "Text/./a.xhtml", "OEBPS/Text/a.xhtml"},
      {"OEBPS\\Text\\nav.xhtml", "..\\b.xhtml#", "OEBPS/b.xhtml"},
      {"content.opf", "a%2x%41%e9.xhtml#%20", "a%2xA\xEF\xBF\xBD.xhtml#%20"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_epub_href(c.base, c.href), c.expected) << c.href;
}

TEST(FindEpubRootfileTest, PassesOverUnusableRootfiles) {
  // The first rootfile has no path and the second declares another type. The third declares no
  // type at all and is still taken, so a missing media type does not rule a rootfile out, but a
  // wrong one does.
  EXPECT_EQ(find_epub_rootfile("<container><rootfiles>"
                               "<rootfile media-type=\"application/oebps-package+xml\"/>"
                               "<rootfile full-path=\"a.opf\" media-type=\"application/xml\"/>"
                               "<rootfile full-path=\"b.opf\"/></rootfiles></container>"),
            "b.opf");
  auto none = find_epub_rootfile("<container><rootfiles/></container>");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "EPUB container does not define an OPF rootfile");
  // The mismatched end tag comes before a usable rootfile and still fails the lookup. This is
  // stricter than parse_epub_package, which reads on past such markup.
  EXPECT_FALSE(find_epub_rootfile("<container><a></b><rootfile full-path=\"x.opf\"/>"));
}

TEST(ParseEpubPackageTest, ManifestSpineAndTocDocuments) {
  const EpubPackage p = parse_epub_package(
      "<package><manifest>"
      "<item id=\"a\" href=\"one.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"a\" href=\"two.xhtml\" media-type=\"text/html\" properties=\" x  nav \"/>"
      "<item href=\"noid.xhtml\"/><item id=\"noref\"/>"
      "<item id=\"n\" href=\"toc.ncx\" media-type=\" Application/X-DTBNCX+XML \"/>"
      "</manifest><bad></oops>"
      "<spine><itemref idref=\"a\"/><itemref/><itemref idref=\"a\" linear=\"no\"/></spine>"
      "</package>",
      "OPS/package.opf");
  // Five items leave two entries: those without an id or an href are dropped, and the second "a"
  // replaces the first, along with its type and properties.
  ASSERT_EQ(p.manifest.size(), 2u);
  EXPECT_EQ(p.manifest.at("a").href, "OPS/two.xhtml");
  EXPECT_EQ(p.manifest.at("a").properties, (std::vector<std::string>{"x", "nav"}));
  // A spine position is an index into this list, so a repeated idref and a linear="no" one each
  // keep their place. Only the itemref without an idref takes none. The spine also follows the
  // mismatched tags, which must not end the parse.
  EXPECT_EQ(p.spine, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(p.nav_href, "OPS/two.xhtml");
  // The declared type has outer spaces and mixed case, so it is matched trimmed and without regard
  // to case.
  EXPECT_EQ(p.ncx_href, "OPS/toc.ncx");
}

// The document read for each spine item, by its type and fallback chain.
TEST(EpubSpineDocumentTest, FollowsFallbackChainsToADocument) {
  // The longest finite chain is json to xml to svg. The xml item is passed over there because it
  // has a fallback of its own, while lonexml, with none, is shown as itself. The fallback " xml "
  // finds its item only if the id is trimmed.
  const EpubPackage p = parse_epub_package(
      "<package><manifest>"
      "<item id=\"page\" href=\"page.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"html\" href=\"h.html\" media-type=\"text/html\" fallback=\"page\"/>"
      "<item id=\"json\" href=\"d.json\" media-type=\"application/json\" fallback=\" xml \"/>"
      "<item id=\"xml\" href=\"d.xml\" media-type=\"application/xml\" fallback=\"svg\"/>"
      "<item id=\"svg\" href=\"p.svg\" media-type=\"Image/SVG+XML\"/>"
      "<item id=\"custom\" href=\"c.x\" media-type=\"application/x-c+xml; v=1\" "
      "fallback=\"page\"/>"
      "<item id=\"loopA\" href=\"a.json\" media-type=\"application/json\" fallback=\"loopB\"/>"
      "<item id=\"loopB\" href=\"b.json\" media-type=\"application/json\" fallback=\"loopA\"/>"
      "<item id=\"dead\" href=\"x.json\" media-type=\"application/json\" fallback=\"gone\"/>"
      "<item id=\"bare\" href=\"y.json\" media-type=\"application/json\"/>"
      "<item id=\"lonexml\" href=\"z.xml\" media-type=\"text/xml\"/>"
      "<item id=\"png\" href=\"i.png\" media-type=\"image/png\"/>"
      "<item id=\"pngdoc\" href=\"j.png\" media-type=\"image/png\" fallback=\"page\"/>"
      "<item id=\"jpegdoc\" href=\"k.jpg\" media-type=\"Image/JPEG\" fallback=\"page\"/>"
      "<item id=\"webpdoc\" href=\"l.webp\" media-type=\"image/webp\" fallback=\"json\"/>"
      "<item id=\"tohtml\" href=\"t.json\" media-type=\"application/json\" fallback=\"html\"/>"
      "<item id=\"intoloop\" href=\"u.json\" media-type=\"application/json\" "
      "fallback=\"loopB\"/>"
      "</manifest><spine/></package>",
      "OPS/p.opf");
  const struct {
    const char* idref;
    const char* shown;  // the href read, or "" for none
  } cases[] = {
      {"page", "OPS/page.xhtml"},
      {"html", "OPS/h.html"},
      {"json", "OPS/p.svg"},
      {"custom", "OPS/page.xhtml"},
      {"loopA", ""},
      {"dead", ""},
      {"bare", ""},
      {"lonexml", "OPS/z.xml"},
      {"png", "OPS/i.png"},
      {"pngdoc", "OPS/j.png"},
      {"jpegdoc", "OPS/k.jpg"},
      {"webpdoc", "OPS/l.webp"},
      // HTML is shown as itself in the spine, but not in another's chain.
      {"tohtml", "OPS/page.xhtml"},
      {"intoloop", ""},
      {"missing", ""},
  };
  // Alone, and with the answers of the items looked up before kept, in
  // both orders: what one item's chain teaches never changes another's.
  EpubFallbackMemo forward, backward;
  // The shared memo must keep "shown as itself" apart from "reached through a chain". In this
  // order html is answered with h.html before tohtml passes through it, and tohtml must still get
  // page.xhtml.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idref);
    const EpubManifestItem* item = epub_spine_document(p, c.idref);
    // A null item compares as the empty string, which is how the table marks idrefs that have no
    // document to show.
    EXPECT_EQ(item ? item->href : "", c.shown);
    item = epub_spine_document(p, c.idref, forward);
    EXPECT_EQ(item ? item->href : "", c.shown);
  }
  // In reverse, tohtml walks through html first, and html must still answer with its own file.
  // Likewise intoloop enters the loop before loopB or loopA has been looked up.
  for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) {
    SCOPED_TRACE(c->idref);
    const EpubManifestItem* item = epub_spine_document(p, c->idref, backward);
    EXPECT_EQ(item ? item->href : "", c->shown);
  }
  EXPECT_EQ(p.manifest.at("json").fallback, "xml");
  // An absent attribute stays nullopt rather than becoming an empty id, which would look like a
  // fallback to a missing item.
  EXPECT_EQ(p.manifest.at("page").fallback, std::nullopt);
}

// A package of a few megabytes chaining a hundred thousand items, each in
// the spine: every item's chain ends at the one document, and looking them
// all up walks the chain once, not once per item (which took hours).
TEST(EpubSpineDocumentTest, ALongChainListedInTheSpineIsWalkedOnce) {
  // Walking every chain separately would take 100000 + 99999 + ... + 1 steps, about five billion.
  constexpr int kItems = 100000;
  std::string opf = "<package><manifest>";
  for (int i = 0; i < kItems; ++i) {
    // Each item names the next one, so the last item of this loop, i99999, points to i100000,
    // which is added after it as the only readable document.
    opf += "<item id=\"i" + std::to_string(i) + "\" href=\"d" + std::to_string(i) +
           ".bin\" media-type=\"application/x-d\" fallback=\"i" + std::to_string(i + 1) + "\"/>";
  }
  opf += "<item id=\"i" + std::to_string(kItems) +
         "\" href=\"end.xhtml\" media-type=\"application/xhtml+xml\"/></manifest><spine>";
  for (int i = 0; i < kItems; ++i) opf += "<itemref idref=\"i" + std::to_string(i) + "\"/>";
  opf += "</spine></package>";
  const EpubPackage p = parse_epub_package(opf, "p.opf");
  // The entry names the document at the end of the chain and none of the .bin files, so a position
  // is labelled by the document shown for it. The package path has no directory, which keeps
  // "end.xhtml" unchanged.
  const EpubChapterLabels labels = build_epub_chapter_labels({{"end.xhtml", "End"}}, p);
  ASSERT_EQ(labels.by_position.size(), std::size_t{kItems});
  // Nothing comes before the first position, so its label cannot be carried and must come from
  // following i0's whole chain.
  EXPECT_EQ(labels.by_position.front(), "End");
  EXPECT_EQ(labels.by_position.back(), "End");
}

TEST(ParseEpubNavTest, OnlyTheTableOfContentsCounts) {
  // The landmarks nav and the link outside any nav are ignored. Nested markup adds its text to the
  // label, giving "A one". A link with no content is labelled with its resolved href, but one
  // holding only spaces is dropped, as is one without an href.
  const auto entries = parse_epub_nav(
      "<html><body><nav epub:type=\"landmarks\"><a href=\"land.xhtml\">Land</a></nav>"
      "<nav role=\"doc-toc\"><ol><li><a href=\"a.xhtml\"> A <i>one</i></a></li>"
      "<li><a>no href</a></li><li><a href=\"e.xhtml\"/></li><li><a href=\"b.xhtml\">  </a></li>"
      "</ol></nav><a href=\"outside.xhtml\">Out</a></body></html>",
      "OPS/nav.xhtml");
  EXPECT_EQ(entries,
            (std::vector<EpubTocEntry>{{"OPS/a.xhtml", "A one"}, {"OPS/e.xhtml", "OPS/e.xhtml"}}));
}

// Element names match with a prefix or in capitals, and a point without a src is left out. In the
// second document the b.xhtml point has no label when its child opens: it is not listed, and
// "late" does not end up on the child.
TEST(ParseEpubNcxTest, NestedNavPointsAreListedBeforeTheirChildren) {
  const auto entries = parse_epub_ncx(
      "<ncx><navMap><navPoint><navLabel><text>Part</text></navLabel><content src=\"p.xhtml\"/>"
      "<ncx:navPoint><navLabel><text>Ch &amp; 1</text></navLabel><content "
      "src=\"c1.xhtml#x\"/></ncx:navPoint>"
      "<NAVPOINT><navLabel><text>Ch 2</text></navLabel><content src=\"c2.xhtml\"/></NAVPOINT>"
      "</navPoint><navPoint><navLabel><text>No src</text></navLabel></navPoint></navMap></ncx>",
      "toc.ncx");
  EXPECT_EQ(entries, (std::vector<EpubTocEntry>{
                         {"p.xhtml", "Part"}, {"c1.xhtml#x", "Ch & 1"}, {"c2.xhtml", "Ch 2"}}));
  // Three levels, a label after the subsections, and a point without a label.
  EXPECT_EQ(
      parse_epub_ncx(
          "<ncx><navMap><navPoint><navLabel><text>1</text></navLabel><content src=\"a.xhtml\"/>"
          "<navPoint><navLabel><text>1.1</text></navLabel><content src=\"a.xhtml#s1\"/>"
          "<navPoint><navLabel><text>1.1.1</text></navLabel><content src=\"a.xhtml#s11\"/>"
          "</navPoint></navPoint><navPoint><navLabel><text>1.2</text></navLabel>"
          "<content src=\"a.xhtml#s2\"/></navPoint></navPoint>"
          "<navPoint><content src=\"b.xhtml\"/><navPoint><navLabel><text>2.1</text></navLabel>"
          "<content src=\"b.xhtml#s1\"/></navPoint><navLabel><text>late</text></navLabel>"
          "</navPoint><navPoint><navLabel><text>3</text></navLabel><content src=\"c.xhtml\"/>"
          "</navPoint></navMap></ncx>",
          "toc.ncx"),
      (std::vector<EpubTocEntry>{{"a.xhtml", "1"},
                                 {"a.xhtml#s1", "1.1"},
                                 {"a.xhtml#s11", "1.1.1"},
                                 {"a.xhtml#s2", "1.2"},
                                 {"b.xhtml#s1", "2.1"},
                                 {"c.xhtml", "3"}}));
}

TEST(BuildEpubChapterLabelsTest, LabelsCarryForwardAndFirstEntryWins) {
  EpubPackage p;
  for (int i = 0; i < 5; ++i) {
    const std::string id = "s" + std::to_string(i);
    p.spine.push_back(id);
    p.manifest[id] =
        EpubManifestItem{"d" + std::to_string(i) + ".xhtml", "application/xhtml+xml", {}};
  }
  // Position 0 precedes every entry and has no label. Position 2 carries "A" from position 1.
  // Position 3 takes "B", the first of its two entries, and position 4 carries that on.
  const auto labels =
      build_epub_chapter_labels({{"d1.xhtml", "A"}, {"d3.xhtml#x", "B"}, {"d3.xhtml#y", "C"}}, p);
  EXPECT_EQ(labels.by_position,
            (std::vector<std::optional<std::string>>{std::nullopt, "A", "A", "B", "B"}));
  // Both entries for d3.xhtml have fragments, yet the bare path is a key too and holds the first
  // one's label. The full href keeps its own, "C".
  EXPECT_EQ(labels.by_href.at("d3.xhtml"), "B");
  EXPECT_EQ(labels.by_href.at("d3.xhtml#y"), "C");
}

}  // namespace
}  // namespace bq::formats::epub
