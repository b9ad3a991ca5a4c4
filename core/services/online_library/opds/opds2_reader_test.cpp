/*
 * Runs JSON catalogs through parse_catalog_document and checks the page or the exact error text,
 * then how JSON and Atom bodies are told apart. Small builders generate bodies that land right at
 * a limit or just past it. The tests share only those helpers and the address constant, with no
 * state passed between them. Full pages are checked field by field; the tables pair a body with
 * the message or title it must produce, so most new rules need just one more row.
 */
#include <gtest/gtest.h>

#include "core/services/online_library/opds/catalog_document.h"

namespace bq::online_library {
namespace {

constexpr std::string_view kUrl = "https://books.example/opds2/home.json";

std::string outcome(const OpdsResult<CatalogPage>& page) {
  return page ? "read" : page.error().display();
}

// Each item costs three JSON values: the object, its metadata and the title. 10001 items thus stay
// near 30000 values and meet the entry limit, not the node limit.
std::string publications(std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    out += std::string(i ? "," : "") + R"({"metadata":{"title":"P"}})";
  }
  return out + "]";
}

// Starts from one zero, so count must be at least 1 for the length to match.
std::string zeros(std::size_t count) {
  std::string out = "0";
  for (std::size_t i = 1; i < count; ++i) out += ",0";
  return out;
}

// The number sits inside `depth` arrays: depth 2 gives [[1]].
std::string nested_value(std::size_t depth) {
  return std::string(depth, '[') + "1" + std::string(depth, ']');
}

TEST(Opds2Reader, FeedWithNavigationPublicationsGroupsAndFacets) {
  const std::string body = R"({
    "metadata": {"title": {"fr": "Accueil", "de": "Start"}, "identifier": "urn:home",
                 "numberOfItems": 3},
    "links": [
      {"rel": "self", "href": "home.json", "type": "application/opds+json"},
      {"rel": ["search", "alternate"], "href": "search{?query}", "type": "application/opds+json"},
      {"rel": "next", "href": "home.json?page=2", "templated": false}
    ],
    "navigation": [
      {"href": "/new", "title": {"en": "New", "und": "Nouveau"}, "type": "application/opds+json"}
    ],
    "publications": [{
      "metadata": {
        "identifier": " urn:isbn:1 ", "title": "Moby-Dick",
        "description": "<p>Call me <i>Ishmael</i>.</p>",
        "author": ["Herman Melville", {"name": {"en": "Second"}}, {"sortAs": "none"}, [["Nested"]]],
        "publisher": [{"name": "Harper"}, "Bentley"],
        "language": ["en", 5, "fr"],
        "modified": "  2021-01-01  "
      },
      "links": [{"rel": "http://opds-spec.org/acquisition", "href": "/b/moby.epub",
                 "type": "application/epub+zip",
                 "properties": {"indirectAcquisition": [{"type": "application/epub+zip"}]}}],
      "images": [{"href": "/c/moby.jpg", "type": "image/jpeg"}]
    }],
    "groups": [{
      "metadata": {"title": "Popular", "numberOfItems": 12},
      "links": [{"href": "/popular", "rel": "self"}],
      "publications": [{"metadata": {"title": "Walden", "description": "<br/>"}}],
      "navigation": [{"href": "/popular/all", "title": "All"}]
    }],
    "facets": [{
      "metadata": {"title": "Sort", "numberOfItems": 12.0},
      "links": [{"href": "?sort=title", "title": "Title"}]
    }]
  })";
  const OpdsResult<CatalogPage> page = parse_catalog_document(body, kUrl);
  ASSERT_TRUE(page) << page.error().display();
  EXPECT_EQ(page->protocol, CatalogProtocol::Opds2);
  // Neither und nor en is present, so the smallest key decides: de sorts before fr, although fr is
  // written first.
  EXPECT_EQ(page->title, "Start");
  EXPECT_EQ(page->id, "urn:home");
  EXPECT_EQ(page->total_items, 3u);
  ASSERT_EQ(page->links.size(), 3u);
  EXPECT_EQ(page->links[0].rel, std::vector<std::string>{"self"});
  EXPECT_EQ(page->links[1].href, "https://books.example/opds2/search{?query}");
  // The braces survive resolving, and they alone mark the link as templated, since its JSON has no
  // such flag.
  EXPECT_TRUE(page->links[1].templated);
  EXPECT_EQ(page->links[1].rel, (std::vector<std::string>{"search", "alternate"}));
  EXPECT_FALSE(page->links[2].templated);

  // The publication comes first, although navigation stands earlier in the JSON.
  ASSERT_EQ(page->entries.size(), 2u);
  const CatalogEntry& book = page->entries[0];
  EXPECT_EQ(book.id, " urn:isbn:1 ");
  EXPECT_EQ(book.title, "Moby-Dick");
  // A removed tag leaves a space, so the closing i tag separates the name from the full stop.
  EXPECT_EQ(book.description, "Call me Ishmael .");
  // The object with only sortAs has no name and is skipped, and the nested arrays are flattened.
  EXPECT_EQ(book.authors, (std::vector<std::string>{"Herman Melville", "Second", "Nested"}));
  EXPECT_EQ(book.publisher, "Harper, Bentley");
  EXPECT_EQ(book.languages, (std::vector<std::string>{"en", "fr"}));
  EXPECT_EQ(book.modified, "2021-01-01");
  ASSERT_EQ(book.links.size(), 1u);
  EXPECT_EQ(book.links[0].href, "https://books.example/b/moby.epub");
  EXPECT_TRUE(book.links[0].indirect_acquisition);
  EXPECT_EQ(book.images.at(0).href, "https://books.example/c/moby.jpg");
  EXPECT_FALSE(book.navigation_url);

  const CatalogEntry& nav = page->entries[1];
  EXPECT_EQ(nav.title, "Nouveau");
  EXPECT_EQ(nav.navigation_url, "https://books.example/new");
  EXPECT_EQ(nav.links.size(), 1u);

  ASSERT_EQ(page->groups.size(), 2u);
  const CatalogGroup& group = page->groups[0];
  EXPECT_EQ(group.kind, CatalogGroupKind::Group);
  EXPECT_EQ(group.title, "Popular");
  EXPECT_EQ(group.total_items, 12u);
  ASSERT_EQ(group.entries.size(), 2u);
  // A description made of a single tag becomes an empty string, which differs from having no
  // description.
  EXPECT_EQ(group.entries[0].description, "");
  EXPECT_EQ(group.entries[1].navigation_url, "https://books.example/popular/all");
  const CatalogGroup& facet = page->groups[1];
  EXPECT_EQ(facet.kind, CatalogGroupKind::Facet);
  // 12.0 is parsed as a float and not taken as a count, though its value is whole.
  EXPECT_FALSE(facet.total_items);
  // A reference that is only a query keeps the path and file name of the catalog's address.
  EXPECT_EQ(facet.links.at(0).href, "https://books.example/opds2/home.json?sort=title");
}

TEST(Opds2Reader, ActiveFacetsAreMarkedAndUnusableLinksLeftOut) {
  const OpdsResult<CatalogPage> page = parse_catalog_document(R"({
    "metadata": {"title": "T"},
    "publications": [{
      "metadata": {"title": "A"},
      "links": [{"rel": "http://opds-spec.org/acquisition", "href": "file:///srv/a.epub",
                 "type": "application/epub+zip"},
                {"rel": "http://opds-spec.org/acquisition", "href": "/a.epub",
                 "type": "application/epub+zip"}],
      "images": [{"href": "mailto:a@b.example"}]
    }],
    "facets": [{
      "metadata": {"title": "Sort"},
      "links": [{"href": "?sort=title", "title": "Title"},
                {"href": "?sort=new", "title": "Newest", "rel": "self"}]
    }]
  })",
                                                              kUrl);
  ASSERT_TRUE(page) << page.error().display();
  ASSERT_EQ(page->entries.size(), 1u);
  // The file address is dropped and its sibling kept. The mailto image goes the same way, which
  // leaves its list empty without an error.
  ASSERT_EQ(page->entries[0].links.size(), 1u);
  EXPECT_EQ(page->entries[0].links[0].href, "https://books.example/a.epub");
  EXPECT_TRUE(page->entries[0].images.empty());
  ASSERT_EQ(page->groups.size(), 1u);
  ASSERT_EQ(page->groups[0].links.size(), 2u);
  // Each facet link gets a value: true when its rel holds self, otherwise false. Publication links
  // get none, which the nullopt comparison below tells apart from false.
  EXPECT_EQ(page->groups[0].links[0].active_facet, false);
  EXPECT_EQ(page->groups[0].links[1].active_facet, true);
  EXPECT_EQ(page->entries[0].links[0].active_facet, std::nullopt);
}

TEST(Opds2Reader, LonePublication) {
  const std::string with_links =
      R"({"metadata":{"title":"Alone"},"links":[{"rel":"self","href":"alone.json"}]})";
  const OpdsResult<CatalogPage> page = parse_catalog_document(with_links, kUrl);
  ASSERT_TRUE(page) << page.error().display();
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].title, "Alone");
  // The root object is page and publication at once, so its one link shows up in both.
  EXPECT_EQ(page->links.size(), 1u);
  EXPECT_EQ(page->entries[0].links.size(), 1u);
  // A lone publication needs at least one link; a missing list and an empty one are refused alike.
  EXPECT_EQ(outcome(parse_catalog_document(R"({"metadata":{"title":"Alone"}})", kUrl)),
            "unsupported online library document");
  EXPECT_EQ(outcome(parse_catalog_document(R"({"metadata":{"title":"Alone"},"links":[]})", kUrl)),
            "unsupported online library document");
  // The key alone makes this a feed, so null means no publications and the absence of links is no
  // obstacle.
  const auto empty =
      parse_catalog_document(R"({"metadata":{"title":"T"},"publications":null})", kUrl);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
}

TEST(Opds2Reader, RefusedDocumentsFailWhole) {
  // Ends inside the open group object, so each case that uses it adds the group's publications and
  // the closing brackets.
  const std::string feed_6000 = R"({"metadata":{"title":"T"},"publications":)" +
                                publications(6000) + R"(,"groups":[{"metadata":{"title":"G"},)";
  // The message shows which check fires first. 70 nested arrays exceed the depth limit, yet the
  // body also breaks off, and that is what gets reported. With 63 arrays the depth is accepted and
  // the complaint is about metadata; 64 are one too many. An array as metadata counts as present
  // but has no title. The last rows add up entries across root and group: 6000 and 4000 are read,
  // one more fails.
  const std::pair<std::string, std::string_view> cases[] = {
      {"{\"metadata\":", "invalid OPDS document: malformed JSON"},
      {"{\"metadata\":{\"title\":\"caf\xE9\"}}", "invalid OPDS document: malformed JSON"},
      {"{} trailing", "invalid OPDS document: malformed JSON"},
      {"{\"a\":" + nested_value(70) + ",", "invalid OPDS document: malformed JSON"},
      {"{\"a\":" + nested_value(63) + "}", "invalid OPDS document: missing metadata"},
      {"{\"a\":" + nested_value(64) + ",\"metadata\":{\"title\":\"T\"}}",
       "online library limit exceeded: JSON depth"},
      // The root, the array, its items and metadata: 100,001 values.
      {"{\"a\":[" + zeros(99998) + "],\"metadata\":{}}",
       "online library limit exceeded: JSON nodes"},
      {"[]", "unsupported online library document"},
      {"{\"links\":[]}", "invalid OPDS document: missing metadata"},
      {R"({"metadata":{"title":""}})", "invalid OPDS document: missing title"},
      {R"({"metadata":{"title":{"und":5,"en":"E"}}})", "invalid OPDS document: missing title"},
      {R"({"metadata":[]})", "invalid OPDS document: missing title"},
      {R"({"metadata":{"title":"T"},"publications":{}})",
       "invalid OPDS document: collection must be an array"},
      {R"({"metadata":{"title":"T"},"groups":{}})",
       "invalid OPDS document: collection must be an array"},
      {R"({"metadata":{"title":"T"},"navigation":[],"facets":"x"})",
       "invalid OPDS document: collection must be an array"},
      {R"({"metadata":{"title":"T"},"navigation":[{"href":"/a"}]})",
       "invalid OPDS document: navigation missing title"},
      {R"({"metadata":{"title":"T"},"navigation":[{"title":"A"}]})",
       "invalid OPDS document: link missing href"},
      {R"({"metadata":{"title":"T"},"links":[{"href":"/a","rel":1}]})",
       "invalid OPDS document: invalid link relation"},
      {R"({"metadata":{"title":"T"},"links":[{"href":"/a","rel":["x",{}]}]})",
       "invalid OPDS document: invalid link relation"},
      {R"({"metadata":{"title":"T"},"links":[{"href":"mailto:a@b.example"}]})",
       "invalid online library URL"},
      {R"({"metadata":{"title":"T"},"publications":[{"title":"x"}]})",
       "invalid OPDS document: publication missing metadata"},
      {R"({"metadata":{"title":"T"},"publications":[{"metadata":{"title":{}}}]})",
       "invalid OPDS document: publication missing title"},
      {R"({"metadata":{"title":"T"},"groups":[{"metadata":{}}]})",
       "invalid OPDS document: group missing title"},
      {feed_6000 + R"("publications":)" + publications(4000) + "}]}", "read"},
      {feed_6000 + R"("publications":)" + publications(4001) + "}]}",
       "online library limit exceeded: entries"},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(outcome(parse_catalog_document(body, kUrl)), expected) << body.substr(0, 200);
  }
}

TEST(CatalogDocument, DispatchAndBodyChecks) {
  const std::string atom = R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>A</title></feed>)";
  const std::string json = R"({"metadata":{"title":"J"},"navigation":[]})";
  std::string at_limit = atom;
  // The closing feed tag is seven characters long, so the spaces go in just before it and pad the
  // body to exactly kCatalogDocumentBytes, leaving the title alone.
  at_limit.insert(at_limit.size() - 7, std::string(kCatalogDocumentBytes - atom.size(), ' '));
  // A byte order mark and ordinary white space may precede the document, but a vertical tab or a
  // no-break space may not. One byte over the size limit is refused, even if it is a space.
  // Addresses with a user name, an ftp scheme or no host are refused, and the last row shows that
  // the address is judged ahead of the empty body.
  const struct {
    std::string body;
    std::string_view url;
    std::string_view expected;
  } cases[] = {
      {"", kUrl, "unsupported online library document"},
      {" \t\r\n\f", kUrl, "unsupported online library document"},
      {"\v{}", kUrl, "unsupported online library document"},
      {"\xC2\xA0{}", kUrl, "unsupported online library document"},
      {"[1]", kUrl, "unsupported online library document"},
      {"<html><body>Not a feed</body></html>", kUrl, "unsupported online library document"},
      {"\xEF\xBB\xBF" + json, kUrl, "J"},
      {"\xEF\xBB\xBF\n  " + atom, kUrl, "A"},
      {"\n" + json, kUrl, "J"},
      {at_limit, kUrl, "A"},
      {at_limit + " ", kUrl, "online library limit exceeded: document bytes"},
      {json, "https://user@books.example/", "invalid online library URL"},
      {json, "ftp://books.example/", "invalid online library URL"},
      {json, "https:", "invalid online library URL"},
      {"", "file:///etc/passwd", "invalid online library URL"},
  };
  for (const auto& c : cases) {
    const OpdsResult<CatalogPage> page = parse_catalog_document(c.body, c.url);
    // A page is reported by its title, so J and A also tell whether the JSON or the Atom body was
    // read.
    EXPECT_EQ(page ? page->title : page.error().display(), c.expected) << c.body.substr(0, 60);
  }
}

}  // namespace
}  // namespace bq::online_library
