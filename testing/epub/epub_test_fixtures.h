// Small EPUB books for the tests: an EPUB 3 with a navigation document and an
// EPUB 2 with an NCX, written as ZIP files in the test's temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/archive/zip_writer.h"

namespace bq::formats::epub::testing {

using Files = std::vector<std::pair<std::string, std::string>>;

// Builds the whole ZIP in memory from the path and content pairs, then writes it out and returns
// where it lies, for the test to open. The path depends on nothing but `name`, so tests that may
// run at the same time need different names.
inline std::filesystem::path write_epub(const std::string& name, const Files& files) {
  // The join keeps a plain name inside the temporary directory; an absolute `name` would replace
  // that directory altogether.
  const auto path = std::filesystem::path(::testing::TempDir()) / name;
  archive::testing::write_file(path, archive::testing::make_epub(files).bytes);
  return path;
}

// Package document of the EPUB 3 book. Its folder is the base for the hrefs in the manifest:
// "Text/ch1.xhtml" there is the entry "OEBPS/Text/ch1.xhtml", so moving the package means renaming
// the entries with it.
inline const char kContainer[] =
    "<?xml version=\"1.0\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
    "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
    "media-type=\"application/oebps-package+xml\"/></rootfiles></container>";

// The PNG signature and the start of an IHDR chunk, 16 bytes with no image data, enough to be told
// as PNG but not to be decoded. It has to stay an array: the text holds NUL bytes, so a string
// made from the bare pointer would end after the first 8. Users pass `sizeof kPng - 1`, 17 less
// the closing NUL.
inline const char kPng[] = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR";

// A book whose metadata and reading order hold the awkward cases. The second title, not the first,
// is refined as main; one `refines` lacks its "#", and a contributor carries the author role. The
// spine names an SVG, an id "gone" that the manifest lacks, and a chapter with linear="no", and
// writes its direction in capitals. The cover's href is percent-encoded: "Images/c%20v.png" stands
// for the entry "Images/c v.png".
inline Files epub3_files() {
  // The landmarks list comes before the toc list, so taking the first `nav` would give the wrong
  // contents. Chapter one surrounds its two paragraphs with text in title, style, script, svg, nav
  // and after the body, and splits "Hello" across a tag; chapter two has a stray `</span>` between
  // text to tell apart. Each call returns a new list, which a test may alter before writing it.
  return {
      {"META-INF/container.xml", kContainer},
      {"OEBPS/content.opf",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">"
       "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
       "<dc:identifier id=\"id\">urn:uuid:1</dc:identifier>"
       "<dc:title id=\"t1\">Series Name</dc:title>"
       "<dc:title id=\"t2\">The Quay &amp; the River</dc:title>"
       "<meta refines=\"#t2\" property=\"title-type\">main</meta>"
       "<dc:creator id=\"c1\">Ada Writer</dc:creator>"
       "<meta refines=\"#c1\" property=\"role\" scheme=\"marc:relators\">aut</meta>"
       "<dc:creator id=\"c2\">Ivo Drawer</dc:creator>"
       "<meta refines=\"c2\" property=\"role\">ill</meta>"
       "<dc:contributor id=\"c3\">Co Author</dc:contributor>"
       "<meta refines=\"#c3\" property=\"marc:role\">aut</meta>"
       "<dc:publisher>Quay Press</dc:publisher>"
       "<dc:description>&lt;p&gt;A &lt;b&gt;short&lt;/b&gt; tale.&lt;/p&gt;</dc:description>"
       "<meta property=\"dcterms:modified\">2024-01-01T00:00:00Z</meta>"
       "</metadata>"
       "<manifest>"
       "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
       "properties=\"nav\"/>"
       "<item id=\"ch1\" href=\"Text/ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"
       "<item id=\"pic\" href=\"Images/map.svg\" media-type=\"image/svg+xml\"/>"
       "<item id=\"ch2\" href=\"Text/ch2.xhtml\" media-type=\"application/xhtml+xml\"/>"
       "<item id=\"ch3\" href=\"Text/ch3.xhtml\" media-type=\"application/xhtml+xml\"/>"
       "<item id=\"cover\" href=\"Images/c%20v.png\" media-type=\"image/png\" "
       "properties=\"cover-image\"/>"
       "</manifest>"
       "<spine page-progression-direction=\"RTL\">"
       "<itemref idref=\"ch1\"/><itemref idref=\"pic\"/><itemref idref=\"gone\"/>"
       "<itemref idref=\"ch2\"/><itemref idref=\"ch3\" linear=\"no\"/>"
       "</spine></package>"},
      {"OEBPS/nav.xhtml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
       "<head><title>Nav</title></head><body>"
       "<nav epub:type=\"landmarks\"><ol><li><a "
       "href=\"Text/ch3.xhtml\">Landmark</a></li></ol></nav>"
       "<nav epub:type=\"toc\"><ol>"
       "<li><a href=\"Text/ch1.xhtml\">Chapter <b>One</b>&nbsp;&mdash;</a></li>"
       "<li><a href=\"Text/ch2.xhtml#start\">Chapter Two</a></li>"
       "</ol></nav></body></html>"},
      {"OEBPS/Text/ch1.xhtml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Hidden Title</title>"
       "<style>p { color: red }</style></head><body>"
       "<h1>One</h1><p>First <b>Hel</b>lo paragraph.</p>"
       "<script>var hidden = 1;</script>"
       "<p>Second\n   paragraph &amp; more&mdash;here.</p>"
       "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>svg text</text></svg>"
       "<nav><ol><li>nav text</li></ol></nav>"
       "</body><p>after body</p></html>"},
      {"OEBPS/Images/map.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>map</text></svg>"},
      {"OEBPS/Text/ch2.xhtml",
       "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>"
       "<p>Kept before</p><div>broken</span> lost after</div></body></html>"},
      {"OEBPS/Text/ch3.xhtml",
       "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Appendix</p></body></html>"},
      {"OEBPS/Images/c v.png", std::string(kPng, sizeof kPng - 1)},
  };
}

// Of the three rootfiles, the first names an entry that is not in the book, the second has the
// package media type but no path, and the third alone leads to the package. That lies at the root,
// so manifest hrefs are entry names as they stand. The package is in windows-1252, with é as the
// single byte E9, which is not valid UTF-8 there; a hex digit typed straight after `\xE9` would
// become part of the escape.
inline Files epub2_files() {
  // The cover is reached in steps: the meta names the item "coverpage", which is a page and not an
  // image, and that page shows a data: image before "../images/c.png", which from "Text/" is the
  // entry "images/c.png". Creators come with the author role, another role and none. In the NCX
  // both chapters are nested under Part I, one label has a line break inside, and one target a
  // fragment.
  return {
      {"META-INF/container.xml",
       "<?xml version=\"1.0\"?><container><rootfiles>"
       "<rootfile full-path=\"wrong.opf\" media-type=\"application/xml\"/>"
       "<rootfile media-type=\"application/oebps-package+xml\"/>"
       "<rootfile full-path=\"content.opf\"/>"
       "</rootfiles></container>"},
      {"content.opf",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
       "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
       "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
       "xmlns:opf=\"http://www.idpf.org/2007/opf\">"
       "<dc:title>Caf\xE9 Stories</dc:title>"
       "<dc:creator opf:role=\"aut\" opf:file-as=\"Writer, Bea\">Bea Writer</dc:creator>"
       "<dc:creator opf:role=\"ill\">Ill Ustrator</dc:creator>"
       "<dc:creator>Cy Plain</dc:creator>"
       "<dc:contributor>Not Author</dc:contributor>"
       "<dc:publisher>First House</dc:publisher><dc:publisher>Second House</dc:publisher>"
       "<dc:description>Stories &nbsp;from the caf\xE9.</dc:description>"
       "<meta name=\"cover\" content=\"coverpage\"/>"
       "</metadata>"
       "<manifest>"
       "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
       "<item id=\"coverpage\" href=\"Text/cover.xhtml\" media-type=\"application/xhtml+xml\"/>"
       "<item id=\"p1\" href=\"Text/part1.xhtml\" media-type=\"application/xhtml+xml\"/>"
       "<item id=\"c1\" href=\"Text/chap1.xhtml\" media-type=\"application/xhtml+xml\"/>"
       "<item id=\"c2\" href=\"Text/chap2.xhtml\" media-type=\"text/html\"/>"
       "<item id=\"img\" href=\"images/c.png\" media-type=\"image/png\"/>"
       "</manifest>"
       "<spine toc=\"ncx\"><itemref idref=\"coverpage\"/><itemref idref=\"p1\"/>"
       "<itemref idref=\"c1\"/><itemref idref=\"c2\"/></spine>"
       "<guide><reference type=\"cover title-page\" href=\"Text/cover.xhtml\"/></guide>"
       "</package>"},
      {"toc.ncx",
       "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>"
       "<navPoint id=\"p\"><navLabel><text>Part I</text></navLabel><content "
       "src=\"Text/part1.xhtml\"/>"
       "<navPoint id=\"a\"><navLabel><text>The First\n Chapter</text></navLabel>"
       "<content src=\"Text/chap1.xhtml#top\"/></navPoint>"
       "<navPoint id=\"b\"><navLabel><text>Second &amp; Last</text></navLabel>"
       "<content src=\"Text/chap2.xhtml\"/></navPoint>"
       "</navPoint></navMap></ncx>"},
      {"Text/cover.xhtml",
       "<html><body><img src=\"data:image/png;base64,AAAA\"/><img "
       "src=\"../images/c.png\"/></body></html>"},
      {"Text/part1.xhtml", "<html><body><h1>Part I</h1></body></html>"},
      {"Text/chap1.xhtml", "<html><body><p>Chapter one text.</p></body></html>"},
      {"Text/chap2.xhtml", "<html><body><p>Chapter two text.</p></body></html>"},
      {"images/c.png", std::string(kPng, sizeof kPng - 1)},
  };
}

}  // namespace bq::formats::epub::testing
