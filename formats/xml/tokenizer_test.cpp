/*
 * Checks the tokenizer by turning whole documents into lists of short strings through events(),
 * while the attribute test looks at an event directly. The cases go from well-formed markup
 * through recoverable errors, doctypes and limits to large or random-looking input, where reaching
 * the end is the thing tested.
 */
#include "formats/xml/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bq::formats::xml {
namespace {

// One line per event: "S:a", "E:a", "T:text", "R:amp", "!:message"...
std::vector<std::string> events(std::string_view doc, TokenizerLimits limits = {}) {
  std::vector<std::string> out;
  Tokenizer t(doc, limits);
  // Bounds the loop in case the tokenizer stops advancing. An event other than kEnd uses up at
  // least one byte or ends the document, so doc.size() + 3 calls are more than enough.
  for (std::size_t guard = 0; guard <= doc.size() + 2; ++guard) {
    const Event& e = t.next();
    switch (e.kind) {
      case EventKind::kStartTag:
        out.push_back("S:" + std::string(e.name));
        break;
      case EventKind::kEndTag:
        out.push_back("E:" + std::string(e.name));
        break;
      case EventKind::kEmptyTag:
        out.push_back("0:" + std::string(e.name));
        break;
      case EventKind::kText:
        out.push_back("T:" + std::string(e.content));
        break;
      case EventKind::kCData:
        out.push_back("C:" + std::string(e.content));
        break;
      case EventKind::kReference:
        out.push_back("R:" + std::string(e.name));
        break;
      case EventKind::kComment:
        out.push_back("#:" + std::string(e.content));
        break;
      case EventKind::kDeclaration:
        out.push_back("?xml");
        break;
      case EventKind::kProcessingInstruction:
        out.push_back("?:" + std::string(e.name));
        break;
      case EventKind::kDocType:
        out.push_back("D");
        break;
      case EventKind::kError:
        out.push_back("!");
        break;
      case EventKind::kEnd:
        return out;
    }
  }
  ADD_FAILURE() << "tokenizer did not reach the end";
  return out;
}

using V = std::vector<std::string>;

TEST(TokenizerTest, DeliversMarkupTextAndReferences) {
  EXPECT_EQ(
      events("<?xml version=\"1.0\"?><a x='1'>Fish &amp; Chips<b/><![CDATA[<raw>]]>"
             "<!--c--><?pi data?></a>"),
      (V{"?xml", "S:a", "T:Fish ", "R:amp", "T: Chips", "0:b", "C:<raw>", "#:c", "?:pi", "E:a"}));
  // A bare '&' or one without a closing ';' stays in the text.
  EXPECT_EQ(events("<p>Tom & Jerry &x</p>"), (V{"S:p", "T:Tom & Jerry &x", "E:p"}));
  EXPECT_EQ(events("<p>&#xZZ;&mdash;</p>"), (V{"S:p", "R:#xZZ", "R:mdash", "E:p"}));
}

TEST(TokenizerTest, ReadsAttributesAndSkipsUnreadableOnes) {
  Tokenizer t("<item id=\"a\" bare href='x>y.xhtml' q=unquoted media-type = \"text/html\"/>");
  const Event& e = t.next();
  ASSERT_EQ(e.kind, EventKind::kEmptyTag);
  // Five attributes are written; the bare one and the unquoted q are skipped, which puts
  // media-type at index 2.
  ASSERT_EQ(e.attributes.size(), 3u);
  EXPECT_EQ(e.attributes[0].name, "id");
  EXPECT_EQ(e.attributes[1].raw_value, "x>y.xhtml");
  EXPECT_EQ(e.attributes[2].name, "media-type");
  EXPECT_EQ(e.attributes[2].raw_value, "text/html");
}

TEST(TokenizerTest, MismatchedEndTagIsAnErrorAndReadingGoesOn) {
  EXPECT_EQ(events("<a><b>x</c><d/></a>"), (V{"S:a", "S:b", "T:x", "!", "0:d", "E:a"}));
  EXPECT_EQ(events("</x><y/>"), (V{"!", "0:y"}));
  EXPECT_EQ(events("a < b <i>c</i>"), (V{"T:a ", "!", "T: b ", "S:i", "T:c", "E:i"}));
  // HTML fragments: end tags are taken as written, matched or not.
  TokenizerLimits html;
  html.match_end_tags = false;
  // </c> pops b and </a> pops a, so </p> arrives with nothing open and is still delivered.
  EXPECT_EQ(events("<a><b>x</c><d/></a></p>", html),
            (V{"S:a", "S:b", "T:x", "E:c", "0:d", "E:a", "E:p"}));
  EXPECT_EQ(events("<P>x</P >", html), (V{"S:P", "T:x", "E:P"}));
}

TEST(TokenizerTest, DoctypeWithEntitiesIsSkippedAndNeverExpanded) {
  const std::string doc =
      "<!DOCTYPE lolz [\n"
      "  <!ENTITY lol \"lol\">\n"
      "  <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      "  <!ENTITY ext SYSTEM \"file:///etc/passwd\">\n"
      "  <!-- ] > -->\n"
      "]>\n<lolz>&lol2;&ext;</lolz>";
  // The ']' and '>' in the subset's comment do not end the declaration, and lol2 and ext come
  // through as bare names.
  EXPECT_EQ(events(doc), (V{"D", "T:\n", "S:lolz", "R:lol2", "R:ext", "E:lolz"}));
  EXPECT_EQ(events("<!doctype html><p/>"), (V{"D", "0:p"}));
}

TEST(TokenizerTest, LimitsAndUnclosedConstructsEndTheDocument) {
  TokenizerLimits limits;
  limits.max_depth = 4;
  // Four elements fit; the fifth start tag is the fatal error, and nothing after it is delivered.
  EXPECT_EQ(events("<a><a><a><a><a>deep</a></a></a></a></a>", limits),
            (V{"S:a", "S:a", "S:a", "S:a", "!"}));
  limits = {};
  limits.max_attributes = 2;
  EXPECT_EQ(events("<a x='1' y='2' z='3'/>", limits), (V{"!"}));
  limits = {};
  limits.max_name_bytes = 8;
  EXPECT_EQ(events("<abcdefghijk/>", limits), (V{"!"}));
  limits = {};
  limits.max_input_bytes = 4;
  // Five bytes against a limit of four: the size is tested before reading, so not even <a/> is
  // reported.
  EXPECT_EQ(events("<a/>x", limits), (V{"!"}));

  EXPECT_EQ(events("<a>text<!-- open"), (V{"S:a", "T:text", "!"}));
  EXPECT_EQ(events("<a href=\"x"), (V{"!"}));
  EXPECT_EQ(events("<![CDATA[x"), (V{"!"}));
  EXPECT_EQ(events("<!DOCTYPE [ <!ENTITY"), (V{"!"}));
  // Elements left open at the end are not an error.
  EXPECT_EQ(events("<a><b>"), (V{"S:a", "S:b"}));
}

TEST(TokenizerTest, HostileInputsAlwaysReachTheEnd) {
  // The results are thrown away: a run that does not reach kEnd fails through ADD_FAILURE in
  // events().
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  events(deep);
  events(std::string(50000, '<'));
  events(std::string(50000, '&'));
  events("<" + std::string(100000, 'a'));
  // The length is given because the literal holds NUL bytes, at the first of which a plain
  // std::string conversion would stop.
  events(std::string("<a\0b>\0&\0;</a\0b>", 15));
  std::string junk;
  // 7919 is odd, so 256 steps in a row produce each byte value once; 4096 steps repeat that
  // sixteen times.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) & 0xFF);
  events(junk);
}

}  // namespace
}  // namespace bq::formats::xml
