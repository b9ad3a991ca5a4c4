/*
 * Runs small Markdown texts through the event parser and the event renderer and compares the
 * result with the exact XHTML expected. Each result is also put in a body element and read by the
 * XML tokenizer, so a faulty expectation cannot hide output that is not well-formed. A separate
 * stress case checks only well-formedness and surviving text, because its input is too deep to
 * spell out.
 */
#include "core/services/text_epub/raw_html_xhtml.h"

#include <gtest/gtest.h>

#include <string>

#include "core/services/text_epub/markdown_events.h"
#include "formats/xml/tokenizer.h"

namespace bq::text_epub {
namespace {

std::string render(const std::string& markdown) {
  return render_markdown_events(parse_markdown_events(markdown, true));
}

// Empty when the fragment, put in a body, is well-formed XML with no
// reference XML does not define; else what is wrong.
std::string xml_fault(const std::string& fragment) {
  // The wrapper gives the fragment a single root, which XML requires, and puts bare text such as
  // the lone newline left by a dropped script inside an element.
  const std::string document =
      "<body xmlns=\"http://www.w3.org/1999/xhtml\">" + fragment + "</body>";
  formats::xml::Tokenizer tokenizer(document);
  while (true) {
    const formats::xml::Event& e = tokenizer.next();
    if (e.kind == formats::xml::EventKind::kEnd) break;
    if (e.kind == formats::xml::EventKind::kError) return e.error;
    // Numeric references start with '#' and need no declaration. Of the named ones XML predefines
    // just these five, so a surviving &nbsp; is reported here although HTML knows it.
    if (e.kind == formats::xml::EventKind::kReference && !e.name.starts_with('#') &&
        e.name != "amp" && e.name != "lt" && e.name != "gt" && e.name != "quot" && e.name != "apos")
      return "undefined reference &" + std::string(e.name) + ";";
  }
  return tokenizer.depth() == 0 ? "" : "elements left open";
}

TEST(MarkdownRawHtml, ComesOutAsWellFormedXhtmlWithItsContent) {
  struct Case {
    std::string markdown;
    std::string xhtml;
  };
  // The split literal "\xFF\x01" "b" is needed because a hex escape takes in every hex digit after
  // it and would swallow the b. In the span case a=1 a=2 keeps the first value, as XML forbids a
  // repeated attribute.
  const Case cases[] = {
      {"<img src=\"a.png\">\n", "<img src=\"a.png\" />\n"},
      {"<IMG SRC=p.png ALT=\"A & B\">\n", "<img src=\"p.png\" alt=\"A &amp; B\" />\n"},
      {"Line<br>next", "<p>Line<br />next</p>\n"},
      {"<p>open\n\nafter\n", "<p>open\n<p>after</p>\n</p>"},
      {"<div>a&nbsp;b &hellip; &bogus; &#1; & x</div>\n",
       "<div>a\u00A0b \u2026 &amp;bogus;  &amp; x</div>\n"},
      {"<div t=\"\xFF\">a\xFF\x01" "b\xEF\xBF\xBE</div>\n",
       "<div t=\"\uFFFD\">a\uFFFDb</div>\n"},
      {"<div class=note id=x title='it&apos;s'>t</div>\n",
       "<div class=\"note\" id=\"x\" title=\"it&#39;s\">t</div>\n"},
      {"<table><tr><td nowrap>c<td>d<tr><td>e</table>\n",
       "<table><tr><td nowrap=\"\">c</td><td>d</td></tr><tr><td>e</td></tr></table>\n"},
      {"<div>\n\n*md*\n\n</div>\n", "<div>\n<p><em>md</em></p>\n</div>\n"},
      {"a <span>open\n\nnext", "<p>a <span>open</span></p>\n<p>next</p>\n"},
      {"<em>a *b</em> c*", "<p><em>a <em>b c</em></em></p>\n"},
      {"stray </div> end", "<p>stray  end</p>\n"},
      {"<span a=1 a=2 b>x</span>", "<p><span a=\"1\" b=\"\">x</span></p>\n"},
      {"<div title=\"x <b>bold</b> 1 < 2\n", "&lt;div title=\"x <b>bold</b> 1 &lt; 2\n"},
      {"<o:p>x</o:p>", "<p>&lt;o:p&gt;x&lt;/o:p&gt;</p>\n"},
      {"<div><!-- a -- b --><![CDATA[x < y]]></div>\n", "<div>x &lt; y</div>\n"},
      {"<div xmlns=\"urn:x\" xlink:href=\"#a\" xml:lang=\"fr\">f</div>\n",
       "<div xml:lang=\"fr\">f</div>\n"},
      {"<style>p > b { color: red }</style>\n", "<style>p &gt; b { color: red }</style>\n"},
      // A converted book gains no script: no script element, no handler, no
      // script address.
      {"<div onclick=\"x()\" onload=y>a</div>\n", "<div>a</div>\n"},
      {"<script>alert(1 < 2)</script>\n", "\n"},
      {"[<a href=\" JavaScript:x()\">l</a>](b.html)", "<p><a href=\"b.html\"><a>l</a></a></p>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    const std::string xhtml = render(c.markdown);
    // Checked before the exact text, and without aborting, so a failing case reports both what is
    // malformed and how it differs.
    EXPECT_EQ(xml_fault(xhtml), "");
    EXPECT_EQ(xhtml, c.xhtml);
  }
}

TEST(MarkdownRawHtml, DeepRawNestingStaysReadable) {
  std::string md;
  // None of the 5000 spans is closed, so well-formed output depends on the renderer supplying or
  // dropping tags by itself.
  for (int i = 0; i < 5000; ++i) md += "<span>";
  md += "deep";
  const std::string xhtml = render(md);
  EXPECT_EQ(xml_fault(xhtml), "");
  EXPECT_NE(xhtml.find("deep"), std::string::npos);
}

}  // namespace
}  // namespace bq::text_epub
