/*
 * Compares the Markdown helpers and the note conversion with exact output, line feeds and trailing
 * spaces included. The note tests are tables with one conversion per row, split into ordinary
 * markup, fence lengths and refused notes. Refusals match the whole message, so rewording an error
 * fails here as well.
 */
#include "core/services/thought_export/markdown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace bq::thought_export {
namespace {

TEST(MarkdownText, EscapesCollapsesAndQuotes) {
  EXPECT_EQ(escape_markdown_text("a*b_c 读书 (x) + - ."), "a\\*b\\_c 读书 (x) + - .");
  EXPECT_EQ(escape_markdown_text("\\`*_{}[]<>#!|~"), "\\\\\\`\\*\\_\\{\\}\\[\\]\\<\\>\\#\\!\\|\\~");
  // The ideographic space U+3000 counts as white space and collapses like the others.
  EXPECT_EQ(collapse_markdown_line("  # One\n\ttwo\u3000three  "), "\\# One two three");
  EXPECT_EQ(collapse_markdown_line(" \n\t "), "");
  EXPECT_EQ(markdown_blockquote("one\r\ntwo"), "> one\n> two");
  // The empty middle line keeps its marker and space, and the final line feed adds no fourth line.
  EXPECT_EQ(markdown_blockquote("one\n\nthree\n"), "> one\n> \n> three");
  EXPECT_EQ(markdown_blockquote(""), "");
}

TEST(MarkdownText, FormatsTimestampsAtAFixedOffset) {
  // 84,600 seconds is 23:30 on the first day, so an offset of one hour moves the date to
  // 1970-01-02. The negative offset moves a UTC midnight back to 14:30 of the day before. The two
  // extreme values must be refused before the offset is added.
  const struct {
    int64_t seconds;
    int32_t offset;
    std::string pattern;
    std::string expected;
  } cases[] = {
      {0, 28'800, "%Y-%m-%d %H:%M %:z", "1970-01-01 08:00 +08:00"},
      {-1, 0, "%Y-%m-%d %H:%M:%S %z", "1969-12-31 23:59:59 +0000"},
      {84'600, 3'600, "%Y-%m-%d", "1970-01-02"},
      {1'772'668'800, -34'200, "%Y-%m-%d %H:%M %:z", "2026-03-04 14:30 -09:30"},
      {INT64_MAX, 0, "%Y-%m-%d", ""},
      {INT64_MIN, 0, "%Y-%m-%d", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_export_timestamp(c.seconds, c.offset, c.pattern), c.expected) << c.seconds;
  }
}

TEST(NoteHtmlToMarkdown, ConvertsTheNoteMarkup) {
  // A bare ampersand passes as text, the non-breaking space stays U+00A0 instead of a plain space,
  // and code inside preformatted text gains no backticks.
  const struct {
    std::string html;
    // Leading and trailing line feeds are absent because the converter trims its result, but the
    // four between two paragraphs remain.
    std::string markdown;
  } cases[] = {
      {"<p>One</p><p>Two</p>", "One\n\n\n\nTwo"},
      {"<div>a<br/>b</div>", "a  \nb"},
      {"<p><b>bold</b> <em>it</em> <s>gone</s> <u>under</u></p>",
       "**bold** *it* ~~gone~~ <u>under</u>"},
      {"<P>caps</P>", "caps"},
      {"<p>1*2 [x] &lt;tag&gt; &amp; &#x4E66;&nbsp;end</p>",
       "1\\*2 \\[x\\] \\<tag\\> & 书\u00A0end"},
      {"<p>Tom & Jerry</p>", "Tom & Jerry"},
      {"<a href=\"https://e.org/a b(c)\">site</a>", "[site](https://e.org/a%20b%28c%29)"},
      {"<a href=\"javascript:alert(1)\">x</a> <a>y</a> <a href='rel/p'>z</a>", "[x] [y] [z]"},
      {"<ol start='5'><li>a</li><li>b</li><li>c<ul><li>d</li></ul></li></ol>",
       "1. a\n2. b\n3. c\n\n  - d"},
      {"<pre>*raw* <code>x</code></pre>", "````\n*raw* x\n````"},
      {"<p>use <code>a_b</code></p>", "use `a_b`"},
      {"<h2>Head</h2><p>para</p>", "Head\n\npara"},
      {"<!-- c --><p>x<![CDATA[dropped]]></p>", "x"},
  };
  for (const auto& c : cases) {
    auto markdown = note_html_to_markdown(c.html);
    ASSERT_TRUE(markdown) << c.html << ": " << markdown.error().display();
    EXPECT_EQ(*markdown, c.markdown) << c.html;
  }
}

// Backtick runs inside preformatted text or inline code never close their
// fence early: the fence is longer than any run inside.
TEST(NoteHtmlToMarkdown, FencesOutgrowBacktickRuns) {
  // A run of four needs a fence of five, and a run of six a fence of seven. The inline row that
  // starts and ends with backticks is padded with spaces; outside code they are escaped instead.
  const struct {
    std::string html;
    std::string markdown;
  } cases[] = {
      {"<pre>a ```` b</pre>", "`````\na ```` b\n`````"},
      {"<pre>``````</pre>", "```````\n``````\n```````"},
      {"<p><code>a `b` c</code></p>", "``a `b` c``"},
      {"<p><code>``</code></p>", "``` `` ```"},
      {"<p>four ```` ticks</p>", "four \\`\\`\\`\\` ticks"},
  };
  for (const auto& c : cases) {
    auto markdown = note_html_to_markdown(c.html);
    ASSERT_TRUE(markdown) << c.html;
    EXPECT_EQ(*markdown, c.markdown) << c.html;
  }
}

TEST(NoteHtmlToMarkdown, Refusals) {
  // An image is refused whether or not its tag closes itself. The last row shows a tokenizer error
  // handed on unchanged, even though the paragraph before it was converted.
  const struct {
    std::string html;
    std::string message;
  } cases[] = {
      {"<p>x<img src='a.png'/></p>", std::string(kImageNotExportable)},
      {"<p><img src='a.png'>", std::string(kImageNotExportable)},
      {"<p>&mdash;</p>", "unknown entity reference &mdash;"},
      {"<p>x</p><b", "unclosed tag"},
  };
  for (const auto& c : cases) {
    auto markdown = note_html_to_markdown(c.html);
    ASSERT_FALSE(markdown) << c.html;
    EXPECT_EQ(markdown.error().display(), c.message) << c.html;
  }
}

}  // namespace
}  // namespace bq::thought_export
