/*
 * Checks the strict XML and EPUB reading through tables of inputs, each with either the expected
 * value or the exact error message. The first three tests call the href, parser and loader
 * functions directly, the loader on an archive written for the test. The last one builds small
 * books with the helpers above it and reads them through parse_migration_publication, so it covers
 * container, package, manifest, spine and chapters together.
 */
#include "core/services/note_migration/migration_xml.h"

#include <gtest/gtest.h>

#include <string>

#include "core/services/note_migration/migration_publication.h"
#include "testing/epub/epub_test_fixtures.h"

namespace bq::note_migration {
namespace {

namespace ar = formats::archive;
using formats::epub::testing::Files;
using formats::epub::testing::write_epub;

// The rows also fix the order of steps: escapes are decoded before the path is split and before
// the external check, so %2F separates segments and %3A makes an href external.
TEST(MigrationHref, ResolvesWithinTheArchive) {
  const struct {
    std::optional<std::string> base;
    std::string href;
    std::string result;  // or the error
  } cases[] = {
      {"OEBPS", "Text/ch1.xhtml#p3", "OEBPS/Text/ch1.xhtml"},
      {"OEBPS/Text", "../Images/a.png", "OEBPS/Images/a.png"},
      {"OEBPS", "../../x.xhtml", "EPUB href escapes archive"},
      {std::nullopt, "./a//b.xhtml?x=1", "a/b.xhtml"},
      {std::nullopt, "ch%201.xhtml", "ch 1.xhtml"},
      {std::nullopt, "a%2Fb.xhtml", "a/b.xhtml"},
      {std::nullopt, "ch%+A.xhtml", "ch\n.xhtml"},
      {std::nullopt, "ch%2", "invalid href"},
      {std::nullopt, "ch%zz.xhtml", "invalid digit found in string"},
      {std::nullopt, "%FF.xhtml", "invalid UTF-8"},
      {std::nullopt, "urn:x", "external EPUB href"},
      {std::nullopt, "/abs.xhtml", "external EPUB href"},
      {std::nullopt, "a%3Ab.xhtml", "external EPUB href"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_epub_href(c.base, c.href);
    // Success and failure share one column, so an error message returned where a path is expected
    // fails the row, and the reverse.
    EXPECT_EQ(resolved ? *resolved : resolved.error().display(), c.result) << c.href;
  }
}

// The <b></a> row gets its message from the tokenizer, the others from the prescan or the tree
// builder. The last row has a declaration but no element, which is noticed only when the tree is
// finished.
TEST(MigrationXml, AcceptsOnlyWhatNeedsNoRepair) {
  const struct {
    std::string xml;
    std::string error;  // empty: accepted
  } cases[] = {
      {"<a xmlns='urn:a' xmlns:b='urn:b'><b:c b:d='1' d='2'>x&amp;&#65;</b:c></a>", ""},
      {"<!DOCTYPE html><html/>", ""},
      {"<!DOCTYPE html [ ]><html/>", "custom XML entities need engine resolution"},
      {"<a><b></a>", "end tag </a> does not match <b>"},
      {"<a>&nbsp;</a>", "undeclared entity &nbsp;"},
      {"<a t='&nbsp;'/>", "undeclared entity in attribute t"},
      {"<p:a/>", "undeclared namespace prefix p"},
      {"<a x:y='1'/>", "undeclared namespace prefix x"},
      {"<a b='1' b='2'/>", "duplicate attribute b"},
      {"<a xmlns:p='urn:x' xmlns:q='urn:x' p:b='1' q:b='2'/>", "duplicate attribute q:b"},
      {"<a/><b/>", "multiple XML roots"},
      {"x<a/>", "text outside XML root"},
      {"<?xml version='1.0'?>", "incomplete XML document"},
  };
  for (const auto& c : cases) {
    auto tree = parse_migration_xml(c.xml);
    // An accepted document maps to the empty string, matching the empty error column.
    EXPECT_EQ(tree ? std::string() : tree.error().display(), c.error) << c.xml;
  }
  // Covers namespace scope: xmlns='' on a child cancels the inherited default, and a prefix may be
  // declared on the element that uses it.
  const auto tree = parse_migration_xml("<r xmlns='urn:r'><c xmlns=''/><p:d xmlns:p='urn:p'/></r>");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->root().ns, "urn:r");
  EXPECT_EQ(tree->at(tree->root().children[0]).ns, "");
  EXPECT_EQ(tree->at(tree->root().children[1]).local_name, "d");
  EXPECT_EQ(tree->at(tree->root().children[1]).ns, "urn:p");
  // One byte over the limit. The size is tested before parsing; otherwise these blanks would be
  // reported as an incomplete document.
  EXPECT_EQ(parse_migration_xml(std::string(kMaxMigrationDocumentBytes + 1, ' ')).error().display(),
            "chapter exceeds migration limit");
}

// The same chapter appears twice, to show that the navigation loader rewrites &nbsp; and the
// publication loader leaves it. The container starts with two byte-order marks, and both must go.
TEST(MigrationXml, LoadsTextEntriesStrictly) {
  const std::string big(kMaxMigrationDocumentBytes, 'x');
  const auto path = write_epub("entries.epub",
                               {{"META-INF/container.xml", "\xEF\xBB\xBF\xEF\xBB\xBF<c>&nbsp;</c>"},
                                {"a.opf", "<p>&nbsp;</p>"},
                                {"ch.xhtml", "\xEF\xBB\xBF<p>&nbsp;</p>"},
                                {"bad.xhtml", "\xFF"},
                                {"big.xhtml", big},
                                {"bigger.xhtml", big + "x"}});
  auto archive = ar::open_archive(path, ar::kDefaultArchiveLimits, true);
  ASSERT_TRUE(archive);
  const struct {
    std::string path;
    bool navigation;
    std::string result;
  } cases[] = {
      {"META-INF/container.xml", false, "<c>&#160;</c>"},
      {"a.opf", false, "<p>&#160;</p>"},
      {"ch.xhtml", false, "<p>&nbsp;</p>"},
      {"ch.xhtml", true, "<p>&#160;</p>"},
      {"bad.xhtml", false, "invalid UTF-8"},
      {"missing.xhtml", false, "missing EPUB resource"},
      {"bigger.xhtml", false, "chapter exceeds migration limit"},
  };
  for (const auto& c : cases) {
    auto text = c.navigation ? load_navigation_text(*archive, c.path)
                             : load_publication_text(*archive, c.path);
    EXPECT_EQ(text ? *text : text.error().display(), c.result) << c.path;
  }
  // An entry of exactly the maximum size loads; bigger.xhtml, one byte longer, is refused in the
  // table.
  EXPECT_EQ(load_publication_text(*archive, "big.xhtml").value().size(), big.size());
}

constexpr char kContainer[] =
    "<container xmlns='urn:oasis:names:tc:opendocument:xmlns:container'><rootfiles>"
    "<rootfile full-path='OEBPS/content.opf' media-type='application/oebps-package+xml'/>"
    "</rootfiles></container>";
// A chapter that passes the strict parse, so a section using it is expected to have text.
constexpr char kChapter[] =
    "<html xmlns='http://www.w3.org/1999/xhtml'><body><p>Text.</p></body></html>";

// Passing an empty ns writes xmlns='', which puts the package in no namespace; one row expects
// that to be accepted.
std::string package(const std::string& inside,
                    const std::string& ns = "http://www.idpf.org/2007/opf") {
  return "<package xmlns='" + ns + "'>" + inside + "</package>";
}

// The package must stay the second entry, because the failure message at the end of the test
// prints files[1]. ent.xhtml holds an undeclared &nbsp;, so its strict parse fails.
Files book(const std::string& opf, const std::string& container = kContainer) {
  return {{"META-INF/container.xml", container},
          {"OEBPS/content.opf", opf},
          {"OEBPS/a.xhtml", kChapter},
          {"OEBPS/b.xhtml", kChapter},
          {"OEBPS/ent.xhtml",
           "<html xmlns='http://www.w3.org/1999/xhtml'><body><p>&nbsp;</p></body></html>"}};
}

// Items a and b are readable chapters. Items e, s and i stand for an undeclared entity, a scripted
// page and an image; out points above the archive root.
constexpr char kManifest[] =
    "<manifest><item id='a' href='a.xhtml' media-type='application/xhtml+xml'/>"
    "<item id='b' href='b.xhtml' media-type='application/xhtml+xml'/>"
    "<item id='e' href='ent.xhtml' media-type='application/xhtml+xml'/>"
    "<item id='s' href='b.xhtml' media-type='application/xhtml+xml' properties='scripted'/>"
    "<item id='i' href='a.svg' media-type='image/svg+xml'/>"
    "<item id='out' href='../../x.xhtml' media-type='application/xhtml+xml'/></manifest>";

// The prefixes count child elements in steps of two: after metadata and manifest the spine is the
// third child, hence /6, and its second itemref is /4. Itemrefs that name no item still take a
// number, which is why b is at /4/8 in the third row. In the last row the package's &nbsp; is
// rewritten on loading, so the error is about the spine.
TEST(MigrationPublicationReading, FollowsTheContainerAndPackageStrictly) {
  const std::string spine_ab = "<spine><itemref idref='a'/><itemref idref='b'/></spine>";
  const struct {
    Files files;
    std::string result;  // the sections' prefixes and whether each has text, or the error
  } cases[] = {
      {book(package(std::string("<metadata/>") + kManifest + spine_ab)), "/6/2+ /6/4+"},
      {book(package(std::string("<metadata/>") + kManifest + "<guide/>" +
                    "<spine linear='no'><itemref idref='a' linear='no'/></spine>")),
       "/8/2+"},
      {book(package(std::string(kManifest) +
                    "<spine><itemref idref='a'/><itemref idref='gone'/><itemref/>"
                    "<itemref idref='b'/></spine>")),
       "/4/2+ /4/8+"},
      {book(package(std::string(kManifest) +
                    "<spine><itemref idref='i'/><itemref idref='s'/><itemref idref='e'/></spine>")),
       "/4/2- /4/4- /4/6-"},
      {book(package(std::string(kManifest) + spine_ab, "")), "/4/2+ /4/4+"},
      {book(package(std::string(kManifest) + "<spine><itemref idref='out'/></spine>")),
       "EPUB href escapes archive"},
      {book(package(std::string(kManifest) + spine_ab), "<container><rootfiles/></container>"),
       "invalid EPUB container namespace"},
      {book(package(""), "<c xmlns='urn:oasis:names:tc:opendocument:xmlns:container'/>"),
       "invalid EPUB container"},
      {book(package(""), "<container xmlns='urn:oasis:names:tc:opendocument:xmlns:container'/>"),
       "missing EPUB rootfiles"},
      {book(package(""),
            "<container xmlns='urn:oasis:names:tc:opendocument:xmlns:container'><rootfiles>"
            "<rootfile full-path='OEBPS/content.opf' media-type='text/xml'/></rootfiles>"
            "</container>"),
       "missing EPUB package"},
      {book("<pkg/>"), "invalid EPUB package"},
      {book(package("<manifest xmlns='urn:other'/>" + spine_ab)),
       "ambiguous EPUB descriptor namespace"},
      {book(package(spine_ab)), "missing EPUB manifest"},
      {book(package("<manifest><link/></manifest>" + spine_ab)), "unsupported EPUB manifest child"},
      {book(package(kManifest)), "missing EPUB spine"},
      {book(package(std::string(kManifest) + "<spine><item idref='a'/></spine>")),
       "unsupported EPUB spine child"},
      {book(package(std::string(kManifest) + "<spine/>")), "no reflowable EPUB sections"},
      {book(package(std::string("<manifest>&nbsp;</manifest>"))), "missing EPUB spine"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets its own file name, so no case reads a book written for another.
    const auto path = write_epub("strict" + std::to_string(n++) + ".epub", c.files);
    auto publication = parse_migration_publication(path);
    std::string result;
    if (!publication) {
      result = publication.error().display();
    } else {
      for (const auto& section : publication->sections) {
        if (!result.empty()) result += ' ';
        // '+' marks a section whose chapter was read and '-' one without, so an unreadable chapter
        // shows up without failing the book.
        result += section.cfi_prefix + (section.chapter ? "+" : "-");
      }
    }
    EXPECT_EQ(result, c.result) << c.files[1].second;
  }
}

}  // namespace
}  // namespace bq::note_migration
