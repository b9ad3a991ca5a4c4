/*
 * Covers the choice of file type, the choice of entry key and the lookup of imported books. The
 * first two tests are tables over plain CatalogLink and CatalogEntry values and need no database.
 * The third opens an in-memory database, creates the library schema, inserts its own rows and
 * finally drops a table to see a failing query reported.
 */
#include "core/services/online_library/opds/entry_keys.h"

#include <gtest/gtest.h>

#include "core/db/schema.h"

namespace bq::online_library {
namespace {

constexpr std::string_view kBorrow = "http://opds-spec.org/acquisition/borrow";

// Defaults to the generic acquisition relation, so a case names relations only when they are what
// it tests.
CatalogLink acquisition(std::string href, std::optional<std::string> type,
                        std::vector<std::string> rel = {std::string(kAcquisitionRelation)}) {
  return {.href = std::move(href), .rel = std::move(rel), .media_type = std::move(type)};
}

TEST(AcquisitionExtension, MediaTypesRelationsAndUrls) {
  // This link and the templated one below have a usable relation and an epub type, so only the
  // flag that is set can make them fail.
  CatalogLink indirect = acquisition("https://e.org/b.epub", "application/epub+zip");
  indirect.indirect_acquisition = true;
  CatalogLink templated = acquisition("https://e.org/b{?x}.epub", "application/epub+zip");
  templated.templated = true;
  const std::pair<CatalogLink, std::optional<std::string>> cases[] = {
      {acquisition("https://e.org/b", "application/epub+zip;profile=x"), "epub"},
      {acquisition("https://e.org/b", "  APPLICATION/EPUB+ZIP "), "epub"},
      {acquisition("https://e.org/b", "application/x-mobipocket-ebook"), "mobi"},
      {acquisition("https://e.org/b", "application/x-mobi8-ebook"), "azw3"},
      {acquisition("https://e.org/b", "application/vnd.amazon.ebook"), "azw"},
      {acquisition("https://e.org/b", "application/x-fictionbook+xml"), "fb2"},
      {acquisition("https://e.org/b", "application/x-zip-compressed-fb2"), "fbz"},
      {acquisition("https://e.org/b", "application/vnd.comicbook+zip"), "cbz"},
      {acquisition("https://e.org/b", "text/x-markdown"), "md"},
      {acquisition("https://e.org/b", "text/plain; charset=utf-8"), "txt"},
      {acquisition("https://e.org/b.pdf", "application/pdf", {"download"}), "pdf"},
      {acquisition("https://e.org/b", "application/pdf", {"x", std::string(kOpenAccessRelation)}),
       "pdf"},
      {acquisition("https://e.org/b", "application/vnd.readium.lcp.license.v1.0+json"),
       std::nullopt},
      {acquisition("https://e.org/b.epub", "text/html"), std::nullopt},
      {indirect, std::nullopt},
      {templated, std::nullopt},
      {acquisition("https://e.org/b.epub", "application/epub+zip", {std::string(kBorrow)}),
       std::nullopt},
      {acquisition("https://e.org/b.epub", "application/epub+zip",
                   {"HTTP://opds-spec.org/acquisition"}),
       std::nullopt},
      {acquisition("https://e.org/files/Book.EPUB?sig=1#x", "application/octet-stream"), "epub"},
      {acquisition("https://e.org/get/book.fb2", std::nullopt), "fb2"},
      {acquisition("https://e.org/get/book", "application/octet-stream"), std::nullopt},
      {acquisition("https://e.org/get/.epub", "application/octet-stream"), std::nullopt},
      {acquisition("https://e.org/get/books.zip", "application/octet-stream"), std::nullopt},
      {acquisition("https://e.org/get/book.%65pub", ""), std::nullopt},
      {acquisition("ftp://e.org/book.epub", std::nullopt), std::nullopt},
  };
  for (const auto& [link, expected] : cases) {
    EXPECT_EQ(acquisition_extension(link), expected)
        << link.href << " " << link.media_type.value_or("(none)");
  }
}

TEST(CatalogEntryKey, IdThenSelfThenDirectAcquisition) {
  // "self" stands second in the relation list, so the search has to go through every relation of a
  // link and not just the first.
  const CatalogLink self{.href = "https://e.org/self", .rel = {"alternate", "self"}};
  CatalogLink templated = acquisition("https://e.org/t{?x}", "application/epub+zip");
  templated.templated = true;
  const CatalogLink direct = acquisition("https://e.org/d.epub", "application/epub+zip");
  // In the second row the id is only whitespace and the direct link comes first, yet the self link
  // must win. The fourth row has its self link among the images, which are not searched, so it has
  // no key. The templated link is passed over in the third row and leaves the last row with
  // nothing.
  const std::pair<CatalogEntry, std::optional<std::string>> cases[] = {
      {{.id = " a ", .title = "T", .links = {self}}, "id: a "},
      {{.id = " \t", .title = "T", .links = {direct, self}}, "url:https://e.org/self"},
      {{.title = "T", .links = {templated, direct}}, "url:https://e.org/d.epub"},
      {{.title = "T", .images = {self}}, std::nullopt},
      {{.title = "T", .links = {templated}}, std::nullopt},
  };
  for (const auto& [entry, expected] : cases) {
    EXPECT_EQ(catalog_entry_key(entry), expected) << entry.id.value_or("(none)");
  }
}

TEST(FindImportedBook, MatchesTheSourceKeyAndAnExistingBook) {
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(db::initialize_library_schema(*conn));
  // Both imports belong to s1, and the second one names a book uuid that has no row in books. s2
  // exists but has no imports, which lets the test tell a wrong source from a missing record.
  ASSERT_TRUE(
      conn->exec("INSERT INTO online_library_sources (id, name, provider, catalog_url, created_at, "
                 "updated_at, sort_order) VALUES ('s1','One','opds','https://e.org/',0,0,0),"
                 "('s2','Two','opds','https://f.org/',0,0,1);"
                 "INSERT INTO books (uuid, title) VALUES ('book-1', 'Kept');"
                 "INSERT INTO online_library_imports (source_id, entry_key, book_uuid) VALUES "
                 "('s1','id:urn:1','book-1'),('s1','id:urn:gone','book-removed');"));
  const CatalogEntry imported{.id = "urn:1", .title = "T"};
  const CatalogEntry removed{.id = "urn:gone", .title = "T"};
  const CatalogEntry keyless{.title = "T"};
  // The entries are held by reference, so they are named variables that outlive the loop rather
  // than temporaries.
  const struct {
    std::string_view source;
    const CatalogEntry& entry;
    std::optional<std::string> expected;
  } cases[] = {
      {"s1", imported, "book-1"},
      {"s2", imported, std::nullopt},
      {"s1", removed, std::nullopt},
      {"s1", keyless, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = find_imported_book(*conn, c.source, c.entry);
    // A lookup that finds nothing is still a success with an empty optional inside, so the outer
    // result is checked first and the value afterwards.
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(*found, c.expected) << c.source << " " << c.entry.id.value_or("(none)");
  }
  // Without the table the query cannot run. The lookup must then report an error and not "not
  // imported", even though the same SQL has already been prepared on this connection.
  ASSERT_TRUE(conn->exec("DROP TABLE online_library_imports"));
  EXPECT_FALSE(find_imported_book(*conn, "s1", imported));
}

}  // namespace
}  // namespace bq::online_library
