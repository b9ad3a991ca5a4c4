/*
 * Pins the text cleaning, the JSON form of a page and the error messages to exact results. The
 * text tests are tables of input and expected output, with the input printed on a failure. The
 * JSON tests cover both directions: a page is written and compared as one string, and an entry is
 * read back, with defaults for what may be absent and refusals for what may not.
 */
#include "core/services/online_library/opds/catalog_page.h"

#include <gtest/gtest.h>

namespace bq::online_library {
namespace {

TEST(CatalogText, CleanText) {
  // The rows with a control character between spaces show that collapsing comes before removal: "a
  // \x01 b" keeps two spaces. Some literals are split because a hex escape takes every hex digit
  // after it, so "\x01b" would be one character.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  a\tb\n", "a b"},
      {"a\x01"
       "b",
       "ab"},
      {"a \x01 b", "a  b"},
      {"\x01 b \x7F", " b "},
      {"\x1F\x1C"
       "a",
       "a"},
      {"\x01 caf\xC3\xA9 \x02", " caf\xC3\xA9 "},
      {"\xC2\xA0x\xE2\x80\x83y\xC2\x85", "x y"},
      {"a\xC2\x9F", "a"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(clean_text(text), expected) << text;
}

TEST(CatalogText, HtmlToText) {
  // The rows cover tag names in either case, a script closed by the wrong tag, references that
  // decode, and ones that stay: "&NBSP;" and "&copy;" come out as written. Where a stray "&" comes
  // first, its distance to the next semicolon decides whether decoding goes on after it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<p>One</p><p>Two</p>", "One Two"},
      {"<style>p { color: red }</style>Text", "Text"},
      {"<SCRIPT type='x'>var a = '<b>';</script >after", "after"},
      {"<script>x</style>still hidden", ""},
      {"a &amp; b", "a & b"},
      {"x&nbsp;y", "x y"},
      {"x&NBSP;y", "x&NBSP;y"},
      {"&#65;&#x42;&lt;", "AB<"},
      {"&copy; 2020", "&copy; 2020"},
      {"a & b &amp; c", "a & b &amp; c"},
      {"a &amp; b & no semicolon within reach &amp;", "a & b & no semicolon within reach &amp;"},
      {"a <b", "a"},
      {"<br/>", ""},
      {"line<br />break", "line break"},
  };
  for (const auto& [html, expected] : cases) EXPECT_EQ(html_to_text(html), expected) << html;
}

TEST(CatalogPageJson, WritesEveryFieldInOrderWithNulls) {
  CatalogPage page;
  page.url = "https://e.org/opds";
  page.title = "Shelf";
  page.protocol = CatalogProtocol::Opds2;
  CatalogEntry entry;
  entry.title = "Book";
  // The link sets no title and no active_facet. The title is written as null, while active_facet,
  // declared without null_when_absent, leaves no key at all.
  entry.links.push_back({.href = "https://e.org/b.epub",
                         .rel = {"http://opds-spec.org/acquisition"},
                         .media_type = "application/epub+zip"});
  entry.acquisitions.push_back({.link_index = 0, .extension = "epub"});
  page.entries.push_back(entry);
  page.groups.push_back({.kind = CatalogGroupKind::Facet, .title = "Sort", .total_items = 12});
  // Comparing the whole string makes the order of the keys part of the test, so moving a field in
  // a record declaration fails here.
  EXPECT_EQ(
      json::write(page),
      R"({"url":"https://e.org/opds","title":"Shelf","id":null,"protocol":"opds2","links":[],)"
      R"("entries":[{"id":null,"title":"Book","description":null,"publisher":null,)"
      R"("modified":null,"authors":[],"languages":[],"links":[{"href":"https://e.org/b.epub",)"
      R"("rel":["http://opds-spec.org/acquisition"],"media_type":"application/epub+zip",)"
      R"("title":null,"templated":false,"indirect_acquisition":false}],"images":[],)"
      R"("acquisitions":[{"link_index":0,"extension":"epub"}],"local_book_uuid":null,)"
      R"("navigation_url":null}],"groups":[{"kind":"facet","title":"Sort","links":[],)"
      R"("entries":[],"total_items":12}],"total_items":null})");
}

TEST(CatalogPageJson, ReadsAnEntryHandedBack) {
  // The keys id, description, acquisitions and media_type are among those left out; they read as
  // no value or an empty list.
  const auto entry = json::read_text<CatalogEntry>(
      R"({"title":"Book","authors":["A"],"languages":[],"images":[],"links":[)"
      R"({"href":"https://e.org/b","rel":[],"templated":false,"indirect_acquisition":true}]})");
  ASSERT_TRUE(entry) << entry.error().display();
  EXPECT_EQ(entry->title, "Book");
  EXPECT_FALSE(entry->id);
  EXPECT_TRUE(entry->acquisitions.empty());
  EXPECT_TRUE(entry->links.at(0).indirect_acquisition);
  EXPECT_FALSE(entry->links.at(0).media_type);

  // Each text breaks one rule: a required key is missing, at the top or inside a link or
  // acquisition, or a key appears twice. The second value is the key the error has to name.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"authors":[],"languages":[],"links":[],"images":[]})", "`title`"},
      {R"({"title":"B","authors":[],"languages":[],"links":[]})", "`images`"},
      {R"({"title":"B","title":"C","authors":[],"languages":[],"links":[],"images":[]})",
       "`title`"},
      {R"({"title":"B","authors":[],"languages":[],"images":[],"links":[{"href":"h","rel":[],)"
       R"("templated":false}]})",
       "`indirect_acquisition`"},
      {R"({"title":"B","authors":[],"languages":[],"images":[],"links":[],)"
       R"("acquisitions":[{"link_index":0}]})",
       "`extension`"},
  };
  for (const auto& [text, key] : refused) {
    const auto read = json::read_text<CatalogEntry>(text);
    ASSERT_FALSE(read) << text;
    // Only the key in backquotes is looked for, so the rest of the message may change freely.
    EXPECT_NE(read.error().display().find(key), std::string::npos) << read.error().display();
  }
}

// One case for each Kind; the detail shows up in the invalid document and limit messages only.
TEST(OpdsError, DisplayTexts) {
  EXPECT_EQ(OpdsError::invalid_url().display(), "invalid online library URL");
  EXPECT_EQ(OpdsError::invalid_document("malformed XML").display(),
            "invalid OPDS document: malformed XML");
  EXPECT_EQ(OpdsError::unsupported_format().display(), "unsupported online library document");
  EXPECT_EQ(OpdsError::limit_exceeded("entries").display(),
            "online library limit exceeded: entries");
}

}  // namespace
}  // namespace bq::online_library
