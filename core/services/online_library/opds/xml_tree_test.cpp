/*
 * Feeds small documents to the XML reader and compares either the error message or the resulting
 * tree. The first two tests cover refusals and limits, with generated documents that land exactly
 * on a limit and one step past it. The others follow namespaces, bases and collected text through
 * a small feed, and the conversion of text by its type.
 */
#include "core/services/online_library/opds/xml_tree.h"

#include <gtest/gtest.h>

namespace bq::online_library {
namespace {

// Parsed on first use and shared by the tests. Its directory /opds/ is what relative bases resolve
// against.
const CatalogUrl& document_url() {
  static const CatalogUrl url = *parse_catalog_url("https://example.org/opds/root.xml");
  return url;
}

// Gives "read" on success, so accepted and refused documents can share one table.
std::string error_text(std::string_view document) {
  const OpdsResult<XmlElement> tree = read_xml_tree(document, document_url());
  return tree ? "read" : tree.error().display();
}

// nested(2) gives "<e><e></e></e>", so the argument equals the deepest level.
std::string nested(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "<e>";
  for (std::size_t i = 0; i < depth; ++i) out += "</e>";
  return out;
}

// The count includes the root: flat(3) gives "<r><e/><e/></r>".
std::string flat(std::size_t elements) {
  std::string out = "<r>";
  for (std::size_t i = 1; i < elements; ++i) out += "<e/>";
  return out + "</r>";
}

TEST(XmlTree, RefusesHostileAndBrokenDocuments) {
  // Entities defined in terms of other entities. The document type declaration alone is enough for
  // a refusal, so nothing gets expanded.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
      "\"&lol;&lol;&lol;&lol;&lol;\">]><lolz>&lol2;</lolz>";
  // An unknown entity is refused even in an element whose text is not kept, while numeric
  // references are read. After the root, white space is accepted but a second element, text, CDATA
  // or a reference is not. In the last two rows the tags <r> and </r> take 7 bytes, so the first
  // document has exactly kCatalogDocumentBytes and the second one byte more.
  const std::pair<std::string, std::string_view> cases[] = {
      {laughs, "invalid OPDS document: DTD is not supported"},
      {"<!DOCTYPE feed><feed/>", "invalid OPDS document: DTD is not supported"},
      {"<feed><title>&copy; x</title></feed>", "invalid OPDS document: unsupported XML entity"},
      {"<feed><other>&copy;</other></feed>", "invalid OPDS document: unsupported XML entity"},
      {"<feed><link title=\"&copy;\"/></feed>", "invalid OPDS document: XML attribute entity"},
      {"<feed><title>&#169; &#xA9;</title><link title=\"&#169;\"/></feed>", "read"},
      {"<feed><title>a & b</title></feed>", "invalid OPDS document: malformed XML"},
      {"<feed><a></b></feed>", "invalid OPDS document: malformed XML"},
      {"<feed><entry><title>x</title>", "invalid OPDS document: truncated XML"},
      {"<feed><entry", "invalid OPDS document: malformed XML"},
      {"<feed>\xFF\xFE</feed>", "invalid OPDS document: malformed XML"},
      {"<feed><title>caf\xE9</title></feed>", "invalid OPDS document: malformed XML"},
      {"<feed a=\"1\" a=\"2\"/>", "invalid OPDS document: XML attributes"},
      {"<feed a=1/>", "invalid OPDS document: XML attributes"},
      {"<feed a/>", "invalid OPDS document: XML attributes"},
      {"<feed a=\"1\"b=\"2\"/>", "invalid OPDS document: XML attributes"},
      {"<x:feed/>", "invalid OPDS document: unbound XML namespace"},
      {"<feed/>\n  \t", "read"},
      {"<feed/>tail", "invalid OPDS document: text outside document root"},
      {"<feed/><feed/>", "invalid OPDS document: multiple document roots"},
      {"<feed/><![CDATA[]]>", "invalid OPDS document: CDATA outside root"},
      {"<feed/>&amp;", "invalid OPDS document: entity outside root"},
      {"</feed>", "invalid OPDS document: unexpected closing element"},
      {"<?xml version=\"1.0\"?><!-- only a comment -->",
       "invalid OPDS document: missing document root"},
      {"", "invalid OPDS document: missing document root"},
      {"<feed xml:base=\"mailto:a@example.org\"/>", "invalid online library URL"},
      {"<feed><e xml:base=\"file:///etc/\"/></feed>", "invalid online library URL"},
      {nested(64), "read"},
      {nested(65), "online library limit exceeded: XML depth"},
      {flat(100000), "read"},
      {flat(100001), "online library limit exceeded: XML nodes"},
      {"<r>" + std::string(kCatalogDocumentBytes - 7, ' ') + "</r>", "read"},
      {"<r>" + std::string(kCatalogDocumentBytes - 6, ' ') + "</r>",
       "online library limit exceeded: document bytes"},
  };
  for (const auto& [document, expected] : cases) {
    // The message shows only the first 80 bytes, as some of the documents are very large.
    EXPECT_EQ(error_text(document), expected) << document.substr(0, 80);
  }
}

TEST(XmlTree, MetadataBytesAreBounded) {
  // 1,900 elements with 4 KiB attributes stay under the document bound;
  // with a 6 KB base each they carry more than 16 MiB of metadata.
  std::string document = "<r>";
  // With the 33-byte document URL as base, an element costs 1 + 1 + 4096 + 33 = 4131 bytes, about
  // 7.8 million for 1,900 of them and well below the limit of 16,777,216.
  const std::string value(4096, 'v');
  for (int i = 0; i < 1900; ++i) document += "<e a=\"" + value + "\"/>";
  document += "</r>";
  EXPECT_EQ(error_text(document), "read");
  // The base is now 6,020 bytes long and charged to each child, so an element costs 10,118 bytes
  // and 1,900 would need about 19.2 million.
  document = "<r xml:base=\"https://example.org/" + std::string(6000, 'p') + "\">";
  for (int i = 0; i < 1900; ++i) document += "<e a=\"" + value + "\"/>";
  document += "</r>";
  EXPECT_EQ(error_text(document), "online library limit exceeded: XML metadata bytes");
}

TEST(XmlTree, ResolvesNamespacesBasesAndCollectedText) {
  // The leading bytes are a byte order mark, which has to be removed before parsing.
  const auto tree = read_xml_tree(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:dc=\"http://purl.org/dc/terms/\" "
      "xml:base=\"sub/\">"
      "<title type=\"html\">A <b>bold</b>\n move<script>no</script><style>no</style>.</title>"
      "<dc:publisher>P</dc:publisher>"
      "<entry xml:base=\"../other/\"><link href=\"x\" title=\"a &amp; &quot;b&quot;\"/></entry>"
      "<plain xmlns=\"\"><![CDATA[<kept>]]></plain>"
      "<ignored>text dropped</ignored>"
      "</feed>",
      document_url());
  ASSERT_TRUE(tree) << tree.error().display();
  EXPECT_EQ(tree->namespace_uri, "http://www.w3.org/2005/Atom");
  EXPECT_EQ(tree->local_name, "feed");
  EXPECT_EQ(tree->base->text, "https://example.org/opds/sub/");
  ASSERT_EQ(tree->children.size(), 5u);
  const XmlElement& title = tree->children[0];
  EXPECT_TRUE(title.collects_text);
  // "A " keeps its own space and gets another before the text of <b>, hence the two spaces. The
  // script and style contents are missing, and element_text() then folds the white space.
  EXPECT_EQ(title.text, "A  bold\n move.");
  EXPECT_EQ(element_text(title), "A bold move.");
  EXPECT_TRUE(tree->children[1].is("http://purl.org/dc/terms/", "publisher"));
  const XmlElement& link = tree->children[2].children.at(0);
  // The link has no base of its own and takes the entry's, which was resolved against the feed's
  // /opds/sub/.
  EXPECT_EQ(link.base->text, "https://example.org/opds/other/");
  EXPECT_EQ(*link.attribute("title"), "a & \"b\"");
  // xmlns="" cancels the feed's default namespace for this element. Its CDATA is dropped, because
  // "plain" is not a collecting name.
  EXPECT_EQ(tree->children[3].namespace_uri, "");
  EXPECT_EQ(tree->children[3].text, "");
  EXPECT_FALSE(tree->children[4].collects_text);
  EXPECT_EQ(tree->children[4].text, "");
}

TEST(XmlTree, ElementTextFollowsType) {
  const auto tree = read_xml_tree(
      "<r><summary type=\"text/html\">&lt;p&gt;One&lt;/p&gt;&lt;p&gt;Two&lt;/p&gt;</summary>"
      "<summary type=\"xhtml\"><div><p>One</p><p>Two</p></div></summary>"
      "<summary>  &lt;b&gt;  </summary></r>",
      document_url());
  ASSERT_TRUE(tree) << tree.error().display();
  // The escaped tags turn into markup inside the text, which the "text/html" type then strips.
  EXPECT_EQ(element_text(tree->children[0]), "One Two");
  // These are real child elements, and the space between the words was added when the second <p>
  // closed.
  EXPECT_EQ(element_text(tree->children[1]), "One Two");
  // Without a type the decoded "<b>" is plain text, so it stays and only the spaces around it go.
  EXPECT_EQ(element_text(tree->children[2]), "<b>");
}

}  // namespace
}  // namespace bq::online_library
