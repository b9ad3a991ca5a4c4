/*
 * Feeds small Atom documents to parse_catalog_document and checks the page that comes back, field
 * by field or as one result string. The helpers wrap, generate and summarise documents; the tests
 * share only these and the address constant, so their order does not matter. The cases go from a
 * full feed through facets, dropped links and item totals to refused documents. Between them they
 * fix one distinction: an address that is no web address costs an entry just that link, while a
 * structural error or such an address at feed level costs the whole page.
 */
#include <gtest/gtest.h>

#include "core/services/online_library/opds/catalog_document.h"

namespace bq::online_library {
namespace {

// The fragment matters: the first test expects the page's url without it.
constexpr std::string_view kUrl = "https://books.example/opds/catalog.xml#top";

// Binds the prefixes used by the fixtures, so `inner` needs no declarations of its own. Two Dublin
// Core namespaces are bound, which lets one feed mix both.
std::string feed(std::string_view inner) {
  return "<feed xmlns=\"http://www.w3.org/2005/Atom\" "
         "xmlns:dc=\"http://purl.org/dc/terms/\" "
         "xmlns:dc11=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:os=\"http://a9.com/-/spec/opensearch/1.1/\" "
         "xmlns:opds=\"http://opds-spec.org/2010/catalog\">" +
         std::string(inner) + "</feed>";
}

// A title comes first because a catalog without one is refused, which would hide the entry limit.
// For count 2 the entries are E0 and E1.
std::string entries(std::size_t count) {
  std::string out = "<title>Many</title>";
  for (std::size_t i = 0; i < count; ++i) {
    out += "<entry><title>E" + std::to_string(i) + "</title></entry>";
  }
  return out;
}

std::string outcome(const OpdsResult<CatalogPage>& page) {
  return page ? "read" : page.error().display();
}

TEST(Opds1Reader, AcquisitionFeedWithPagingFacetsAndBases) {
  const std::string body = feed(R"(
  <id>urn:catalog:root</id>
  <title>Public domain</title>
  <author><name>Feed Keeper</name></author>
  <os:totalResults> 42 </os:totalResults>
  <link rel="self" href="catalog.xml" type="application/atom+xml;profile=opds-catalog;kind=acquisition"/>
  <link rel="next" href="catalog.xml?page=2" type="application/atom+xml"/>
  <link rel="previous" href="/opds/catalog.xml?page=0"/>
  <link rel="search" href="search.xml" type="application/opensearchdescription+xml"/>
  <link rel="http://opds-spec.org/facet" href="?sort=new" title="  Newest
        first " opds:facetGroup="Sort" opds:activeFacet="true"/>
  <entry xml:base="https://cdn.example/files/">
    <id>urn:book:1</id>
    <title type="html">&lt;b&gt;Bold&lt;/b&gt; title</title>
    <updated>2020-01-02T03:04:05Z</updated>
    <author><name>Mary Shelley</name></author>
    <author><name></name></author>
    <dc:publisher>Lackington</dc:publisher>
    <dc11:language>en</dc11:language>
    <dc:language>  fr </dc:language>
    <summary type="text">A   tale.</summary>
    <link rel="http://opds-spec.org/acquisition/open-access" href="frankenstein.epub" type="application/epub+zip"/>
    <link rel="http://opds-spec.org/acquisition" href="frankenstein.bin" type="application/octet-stream"/>
    <link rel="http://opds-spec.org/acquisition/buy" href="https://shop.example/buy/1" type="text/html">
      <opds:indirectAcquisition type="application/vnd.readium.lcp.license.v1.0+json"/>
    </link>
    <link rel="http://opds-spec.org/image/thumbnail other" href="/covers/1.png" type="image/png"/>
    <link rel="http://opds-spec.org/image" href="covers/1-big.png"/>
    <link href="about.html"/>
  </entry>
  <entry>
    <title>Second</title>
    <content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>One</p><p>Two</p></div></content>
    <dc11:publisher>Old Press</dc11:publisher>
  </entry>)");
  const OpdsResult<CatalogPage> page = parse_catalog_document(body, kUrl);
  ASSERT_TRUE(page) << page.error().display();
  EXPECT_EQ(page->url, "https://books.example/opds/catalog.xml");
  EXPECT_EQ(page->protocol, CatalogProtocol::Opds1);
  EXPECT_EQ(page->title, "Public domain");
  EXPECT_EQ(page->id, "urn:catalog:root");
  EXPECT_EQ(page->total_items, 42u);
  // Five links stand at feed level; the facet one moves to a group, which leaves self, next,
  // previous and search.
  ASSERT_EQ(page->links.size(), 4u);
  EXPECT_EQ(page->links[0].href, "https://books.example/opds/catalog.xml");
  EXPECT_EQ(page->links[0].media_type,
            "application/atom+xml;profile=opds-catalog;kind=acquisition");
  EXPECT_EQ(page->links[1].href, "https://books.example/opds/catalog.xml?page=2");
  EXPECT_EQ(page->links[1].rel, std::vector<std::string>{"next"});
  EXPECT_EQ(page->links[2].rel, std::vector<std::string>{"previous"});
  ASSERT_EQ(page->groups.size(), 1u);
  EXPECT_EQ(page->groups[0].kind, CatalogGroupKind::Facet);
  EXPECT_EQ(page->groups[0].title, "Sort");
  ASSERT_EQ(page->groups[0].links.size(), 1u);
  const CatalogLink& facet = page->groups[0].links[0];
  EXPECT_EQ(facet.href, "https://books.example/opds/catalog.xml?sort=new");
  // The line break and the padding inside the attribute shrink to single spaces, and the ends are
  // trimmed.
  EXPECT_EQ(facet.title, "Newest first");
  EXPECT_EQ(facet.rel, std::vector<std::string>{"http://opds-spec.org/facet"});
  EXPECT_EQ(facet.active_facet, true);

  ASSERT_EQ(page->entries.size(), 2u);
  const CatalogEntry& first = page->entries[0];
  EXPECT_EQ(first.id, "urn:book:1");
  // With type html the escaped markup is decoded first and its tags are then removed.
  EXPECT_EQ(first.title, "Bold title");
  EXPECT_EQ(first.modified, "2020-01-02T03:04:05Z");
  EXPECT_EQ(first.authors, std::vector<std::string>{"Mary Shelley"});
  EXPECT_EQ(first.publisher, "Lackington");
  // Both Dublin Core namespaces feed one list, in document order.
  EXPECT_EQ(first.languages, (std::vector<std::string>{"en", "fr"}));
  EXPECT_EQ(first.description, "A tale.");
  // Of the entry's six links, the two with image relations go to images. The last of the remaining
  // four has no rel and counts as alternate.
  ASSERT_EQ(first.links.size(), 4u);
  EXPECT_EQ(first.links[0].href, "https://cdn.example/files/frankenstein.epub");
  EXPECT_FALSE(first.links[1].indirect_acquisition);
  EXPECT_TRUE(first.links[2].indirect_acquisition);
  EXPECT_EQ(first.links[3].rel, std::vector<std::string>{"alternate"});
  EXPECT_FALSE(first.links[3].title);
  ASSERT_EQ(first.images.size(), 2u);
  // A path with a leading slash keeps only the host of the entry's xml:base; the relative path of
  // the next image also keeps the base's folder.
  EXPECT_EQ(first.images[0].href, "https://cdn.example/covers/1.png");
  // The rel attribute is split at white space, and one image relation among its parts is enough to
  // file the link under images.
  EXPECT_EQ(first.images[0].rel.size(), 2u);
  EXPECT_EQ(first.images[1].href, "https://cdn.example/files/covers/1-big.png");
  EXPECT_TRUE(first.acquisitions.empty());
  EXPECT_FALSE(first.navigation_url);
  EXPECT_FALSE(first.local_book_uuid);

  const CatalogEntry& second = page->entries[1];
  EXPECT_FALSE(second.id);
  // Without a summary the content element supplies the description, with a space between the two
  // paragraphs.
  EXPECT_EQ(second.description, "One Two");
  EXPECT_EQ(second.publisher, "Old Press");
  // An entry without authors takes the feed's; the first entry has its own and does not gain this
  // one.
  EXPECT_EQ(second.authors, std::vector<std::string>{"Feed Keeper"});
  EXPECT_FALSE(second.modified);
}

TEST(Opds1Reader, SingleEntryDocumentKeepsImagesInPageLinks) {
  const OpdsResult<CatalogPage> page = parse_catalog_document(
      R"(<entry xmlns="http://www.w3.org/2005/Atom"><id>urn:x</id><title>Alone</title>
         <link rel="http://opds-spec.org/thumbnail" href="t.png"/>
         <link rel="http://opds-spec.org/acquisition" href="a.pdf" type="application/pdf"/></entry>)",
      kUrl);
  ASSERT_TRUE(page) << page.error().display();
  // When the root is an entry, the page takes its title and id from that entry.
  EXPECT_EQ(page->title, "Alone");
  EXPECT_EQ(page->id, "urn:x");
  // The page lists both links, while the entry sorts them: one under links, one under images.
  EXPECT_EQ(page->links.size(), 2u);
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].links.size(), 1u);
  EXPECT_EQ(page->entries[0].images.size(), 1u);
}

TEST(Opds1Reader, FacetLinksGatherUnderTheirGroupsWithTheActiveOneMarked) {
  const OpdsResult<CatalogPage> page = parse_catalog_document(feed(R"(<title>T</title>
    <link rel="http://opds-spec.org/facet" href="?lang=en" title="English" opds:facetGroup="Language" opds:activeFacet="true"/>
    <link rel="http://opds-spec.org/facet" href="?sort=title" title="Title" opds:facetGroup="Sort"/>
    <link rel="http://opds-spec.org/facet" href="?lang=fr" title="French" opds:facetGroup=" Language "/>
    <link rel="http://opds-spec.org/facet" href="?sort=new" title="Newest" opds:facetGroup="Sort" opds:activeFacet="true"/>
    <link rel="http://opds-spec.org/facet" href="?all" title="All"/>
    <link rel="next" href="?page=2" opds:activeFacet="true"/>)"),
                                                              kUrl);
  ASSERT_TRUE(page) << page.error().display();
  // Flattening to strings lets one comparison check group order, link order and the active mark.
  // The links arrive interleaved, so groups keep the order in which they first appear, and the
  // padded name is trimmed, which puts French beside English.
  std::vector<std::string> seen;
  for (const CatalogGroup& group : page->groups) {
    EXPECT_EQ(group.kind, CatalogGroupKind::Facet);
    for (const CatalogLink& link : group.links) {
      seen.push_back(group.title + ": " + *link.title +
                     (link.active_facet.value_or(false) ? " (active)" : ""));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Language: English (active)", "Language: French",
                                            "Sort: Title", "Sort: Newest (active)"}));
  // A facet without a group stays among the page's links; only facets say
  // whether they are active.
  ASSERT_EQ(page->links.size(), 2u);
  EXPECT_EQ(page->links[0].title, "All");
  // An empty optional does not equal false, so this proves the facet has a value. The next link
  // carries activeFacet too, but is no facet and gets none.
  EXPECT_EQ(page->links[0].active_facet, false);
  EXPECT_EQ(page->links[1].active_facet, std::nullopt);
}

TEST(Opds1Reader, AnEntryLinkThatIsNoWebAddressIsLeftOutAndTheEntryKept) {
  const OpdsResult<CatalogPage> page = parse_catalog_document(feed(R"(<title>T</title>
    <entry><title>A</title>
      <link rel="http://opds-spec.org/acquisition" href="file:///srv/books/a.epub" type="application/epub+zip"/>
      <link rel="http://opds-spec.org/acquisition" href="a.epub" type="application/epub+zip"/>
      <link rel="http://opds-spec.org/image" href="mailto:a@b.example"/>
    </entry>
    <entry><title>B</title></entry>)"),
                                                              kUrl);
  ASSERT_TRUE(page) << page.error().display();
  ASSERT_EQ(page->entries.size(), 2u);
  // The file address is dropped without an error, and the sibling is resolved against the
  // catalog's folder.
  ASSERT_EQ(page->entries[0].links.size(), 1u);
  EXPECT_EQ(page->entries[0].links[0].href, "https://books.example/opds/a.epub");
  EXPECT_TRUE(page->entries[0].images.empty());
}

TEST(Opds1Reader, TotalResults) {
  // Text that is no plain whole number gives no total, yet the page is still read. A leading plus
  // is allowed; a minus, a fraction or an exponent is not. 18446744073709551615 is the largest
  // uint64_t, and one more must give no value instead of wrapping to 0.
  const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
      {" 42 ", 42},
      {"+7", 7},
      {"-1", std::nullopt},
      {"4.2e3", std::nullopt},
      {"+", std::nullopt},
      {"1 2", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto page = parse_catalog_document(
        feed("<title>T</title><os:totalResults>" + std::string(text) + "</os:totalResults>"), kUrl);
    ASSERT_TRUE(page) << text;
    EXPECT_EQ(page->total_items, expected) << text;
  }
}

TEST(Opds1Reader, RefusedDocumentsFailWhole) {
  // Only the first title element counts, so an empty one is not replaced by the second, and a
  // title of spaces is as good as missing. The link without href in entry B discards the good
  // entry A too. A feed without the Atom namespace is as unknown as RSS. The entry limit is
  // inclusive: 10000 are read, 10001 fail.
  const std::pair<std::string, std::string_view> cases[] = {
      {feed("<title></title><title>Second</title>"),
       "invalid OPDS document: catalog missing title"},
      {feed("<title>T</title><entry><title> </title></entry>"),
       "invalid OPDS document: entry missing title"},
      {feed("<title>T</title><entry><title>A</title></entry>"
            "<entry><title>B</title><link rel=\"alternate\"/></entry>"),
       "invalid OPDS document: link missing href"},
      {feed("<title>T</title><link href=\"javascript:alert(1)\"/>"), "invalid online library URL"},
      {"<OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">"
       "<ShortName>S</ShortName><Url type=\"application/atom+xml\" "
       "template=\"https://e.example/s?q={searchTerms}\"/></OpenSearchDescription>",
       "unsupported online library document"},
      {"<rss version=\"2.0\"><channel><title>News</title></channel></rss>",
       "unsupported online library document"},
      {"<feed><title>No namespace</title></feed>", "unsupported online library document"},
      {feed(entries(10000)), "read"},
      {feed(entries(10001)), "online library limit exceeded: entries"},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(outcome(parse_catalog_document(body, kUrl)), expected) << body.substr(0, 300);
  }
}

}  // namespace
}  // namespace bq::online_library
