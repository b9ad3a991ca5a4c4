/*
 * Checks which archive entries count as listed by a package's manifest. Each case builds an EPUB
 * in memory from file names and manifest addresses, runs epub_listed_entries, and turns the
 * resulting indices back into names to compare as sets.
 */
#include "core/services/publication/epub_listed_entries.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/archive/zip_writer.h"

namespace bq::publication {
namespace {

namespace ar = formats::archive;
namespace zt = formats::archive::testing;

// The package sits in OEBPS, so a plain address such as "ch.xhtml" must resolve to
// "OEBPS/ch.xhtml".
constexpr const char* kContainer =
    R"(<?xml version="1.0"?><container xmlns="urn:oasis:names:tc:opendocument:xmlns:container" version="1.0"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";

// Gives the items the ids i0, i1 and so on, since the manifest is keyed by id and items sharing
// one could displace each other. Addresses are inserted as they are, so they must not contain
// characters that XML would need escaped.
std::string package_listing(const std::vector<std::string>& hrefs) {
  std::string items;
  int n = 0;
  for (const std::string& href : hrefs)
    items += "<item id=\"i" + std::to_string(n++) + "\" href=\"" + href +
             "\" media-type=\"application/octet-stream\"/>";
  return R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata/><manifest>)" +
         items + "</manifest><spine/></package>";
}

// The names of the entries of a container of `files` whose package lists `hrefs`.
std::set<std::string> listed_names(const std::vector<std::string>& files,
                                   const std::vector<std::string>& hrefs,
                                   const char* container = kContainer) {
  zt::ZipWriter zip;
  // EPUB requires this entry to come first and uncompressed.
  zip.add_stored("mimetype", "application/epub+zip");
  // A null container leaves the file out altogether.
  if (container) zip.add_deflated("META-INF/container.xml", container);
  zip.add_deflated("OEBPS/content.opf", package_listing(hrefs));
  for (const std::string& file : files) zip.add_stored(file, "bytes");
  auto archive =
      ar::open_archive_bytes(std::make_shared<const std::vector<std::uint8_t>>(zip.finish().bytes),
                             ar::kDefaultArchiveLimits, true);
  // ASSERT_TRUE can't be used in a function that returns a value, so the failure is recorded and
  // an empty set returned.
  EXPECT_TRUE(archive);
  if (!archive) return {};
  std::set<std::string> names;
  for (std::uint64_t index : epub_listed_entries(*archive))
    names.insert(archive->entries().at(index).name);
  return names;
}

TEST(EpubListedEntries, TheManifestsFilesAloneAsTheirReferencesFindThem) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> hrefs;
    std::set<std::string> listed;
  };
  // "../Styles/book.css" climbs out of OEBPS to the root. In the decomposed case the file is named
  // with 65 CC 81 and the address uses C3 A9, so only the NFC lookup can join them. "gone.png"
  // must be passed over without losing the item before it. No case expects the mimetype, container
  // or package entries, though the archives hold them.
  const Case cases[] = {
      {"a listed picture, and one the manifest does not list",
       {"OEBPS/ch.xhtml", "OEBPS/red.png", "OEBPS/blue.png"},
       {"ch.xhtml", "blue.png"},
       {"OEBPS/ch.xhtml", "OEBPS/blue.png"}},
      {"addresses climbing and escaped",
       {"OEBPS/images/a b.png", "Styles/book.css"},
       {"images/a%20b.png", "../Styles/book.css"},
       {"OEBPS/images/a b.png", "Styles/book.css"}},
      {"a name whose case differs from the file's",
       {"OEBPS/Images/Cover.JPG"},
       {"images/cover.jpg"},
       {"OEBPS/Images/Cover.JPG"}},
      {"a name written composed, of a file named decomposed",
       {"OEBPS/cafe\xcc\x81.png"},
       {"caf\xc3\xa9.png"},
       {"OEBPS/cafe\xcc\x81.png"}},
      {"an item with a fragment, and one naming no file",
       {"OEBPS/ch.xhtml"},
       {"ch.xhtml#start", "gone.png"},
       {"OEBPS/ch.xhtml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(listed_names(c.files, c.hrefs), c.listed);
  }
}

TEST(EpubListedEntries, NothingIsListedWithoutAPackage) {
  // The package document is still in the archive and lists red.png, so an empty result shows that
  // it is reached only through the container.
  EXPECT_TRUE(listed_names({"OEBPS/red.png"}, {"red.png"}, nullptr).empty());
  EXPECT_TRUE(
      listed_names({"OEBPS/red.png"}, {"red.png"}, "<container><rootfiles/></container>").empty());
}

}  // namespace
}  // namespace bq::publication
