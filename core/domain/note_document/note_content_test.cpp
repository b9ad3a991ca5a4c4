/*
 * Fixes the exact behaviour of the note splitter and the text operations, mostly by tables of
 * input and expected output. Cluster stepping is compared with a plain ICU walk over the same
 * text, which shows that the ASCII shortcut changes no boundary. The last test feeds long and
 * random input, where the point is that each call returns and that the splitter still gives at
 * least one token.
 */
#include "core/domain/note_document/note_content.h"

#include <gtest/gtest.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <random>
#include <string>
#include <vector>

namespace bq::domain {
namespace {

NoteContentToken paragraph(std::string html) {
  return {std::move(html), std::nullopt, std::nullopt};
}

// The id and the type are separate because a div may carry either one alone. Only the id makes a
// token a block for is_block().
NoteContentToken block(std::string html, std::optional<std::string> id,
                       std::optional<std::string> type) {
  return {std::move(html), std::move(id), std::move(type)};
}

TEST(TokenizeNoteContent, SplitsTopLevelDivs) {
  struct Case {
    std::string content;
    std::vector<NoteContentToken> expected;
  };
  // The nested case ends at the first "</div>", so "b" is lost. Input without a complete div comes
  // back whole as one paragraph, tags included, and "tail" between two divs is dropped.
  const std::vector<Case> cases = {
      {"", {paragraph("")}},
      {"Hello <b>world</b>", {paragraph("Hello <b>world</b>")}},
      {"<div>a</div>tail<div>b</div>", {paragraph("a"), paragraph("b")}},
      {"<DIV Data-x=1>a</DIV>", {paragraph("a")}},
      {"<divx>a</div>", {paragraph("<divx>a</div>")}},
      {"<div><div>a</div>b</div>", {paragraph("<div>a")}},
      {"<div>unclosed", {paragraph("<div>unclosed")}},
      {"<div\nclass=\"p\">line\none</div>", {paragraph("line\none")}},
      // A Unicode letter after "div" is a word character too.
      {"<divé>a</div>", {paragraph("<divé>a</div>")}},
      {"<div data-note-block-id='u1'>x</div>", {paragraph("x")}},
      {"<div data-note-block-id = \"u1\" data-note-block-type=\"book_excerpt\"></div>",
       {block("", "u1", "book_excerpt")}},
      {"<div data-note-block-id=\"\">kept</div>", {block("kept", "", std::nullopt)}},
      {"<div data-note-block-type=\"ai_response\">p</div>",
       {block("p", std::nullopt, "ai_response")}},
      {"<div data-note-block-id\u3000=\u00A0\"a&amp;b\" data-note-block-id=\"second\">z</div>",
       {block("z", "a&amp;b", std::nullopt)}},
      // Ill-formed UTF-8 is carried through untouched.
      {"<div>\xFF\xFE</div>", {paragraph("\xFF\xFE")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokenize_note_content(c.content), c.expected) << c.content;
  }
}

TEST(NoteBlockAttribute, OnlyTheTwoNamesAreRecognised) {
  std::string attributes = " data-note-block-id=\"u\" class=\"c\"";
  EXPECT_EQ(note_block_attribute(kBlockIdAttribute, attributes), "u");
  EXPECT_EQ(note_block_attribute(kBlockTypeAttribute, attributes), std::nullopt);
  EXPECT_EQ(note_block_attribute("class", attributes), std::nullopt);
  // Attribute names are matched with case, unlike the div tag itself, which is accepted in any
  // case.
  EXPECT_EQ(note_block_attribute(kBlockIdAttribute, " DATA-NOTE-BLOCK-ID=\"u\""), std::nullopt);
}

TEST(NoteText, PlainTextAndEntities) {
  // "a&amp;lt;b" shows that decoding happens once, "a<b" that an unclosed "<" drops the rest, and
  // "&copy;" and the unfinished "&amp" that unknown references stay as they are.
  const std::vector<std::pair<std::string, std::string>> plain = {
      {"Hello <b>world</b>", "Hello world"},
      {"a&amp;lt;b", "a&lt;b"},
      {"x&nbsp;&nbsp;y", "x y"},
      {"1 > 0", "1 0"},
      {"a<b", "a"},
      {"&lt;b&gt;", "<b>"},
      {"&quot;q&quot; &copy; &amp", "\"q\" &copy; &amp"},
      {"  <p>one</p>\n\t<p>two</p>  ", "one two"},
      {"<p>one</p><p>two</p>", "onetwo"},
  };
  for (const auto& [html, text] : plain) {
    EXPECT_EQ(html_to_plain_text(html), text) << html;
  }
  // "&gt" has no semicolon and is kept, while the "&lt;" right behind it is still decoded.
  EXPECT_EQ(decode_html_entities("&amp;amp; &gt&lt;"), "&amp; &gt<");
}

TEST(NoteText, CollapsesUnicodeWhiteSpace) {
  // The ideographic space, the no-break space, the line separator and the next-line control all
  // count as white space, also in a mixed run such as U+00A0 followed by U+2028.
  EXPECT_EQ(collapse_whitespace("\u3000 a\u00A0\u2028b\n\u0085c \t"), "a b c");
  EXPECT_EQ(collapse_whitespace(" \n\u2003 "), "");
  EXPECT_EQ(non_blank_text(" \n "), std::nullopt);
  EXPECT_EQ(non_blank_text(" x  y "), "x y");
}

TEST(TruncateGraphemes, CountsExtendedGraphemeClusters) {
  const std::string letters420(420, 'x');
  struct Case {
    std::string text;
    size_t max;
    std::string expected;
  };
  // Four emoji joined by three zero-width joiners: seven code points that form a single cluster.
  // The flag below is two regional indicators, also one cluster.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  const std::string flag = "\U0001F1EF\U0001F1F5";
  // A text exactly at its limit gets no dots: 420 letters stay whole, and one more gives 420
  // letters plus "...". White space is collapsed before counting, so " a \n b\n " counts as the
  // three clusters of "a b". A limit of 0 gives "..." for any text that is not empty after
  // collapsing.
  const std::vector<Case> cases = {
      {letters420 + "y", 420, letters420 + "..."},
      {letters420, 420, letters420},
      {" a \n b\n ", 3, "a b"},
      {" a \n b\n ", 10, "a b"},
      {" a \n b\n ", 2, "a ..."},
      {family + family + "z", 2, family + family + "..."},
      {family + "z", 2, family + "z"},
      {"e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301..."},
      {flag + flag, 1, flag + "..."},
      {"abc", 0, "..."},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_graphemes(c.text, c.max), c.expected) << c.text << " max " << c.max;
  }
}

// Every cluster end of the text as ICU's character break iterator finds it
// walking from the start.
std::vector<size_t> icu_cluster_ends(std::string_view text) {
  std::vector<size_t> ends;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
  ubrk_setUText(it, ut, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  // Puts the iterator at offset 0, which is a boundary but not the end of a cluster, so its result
  // is not collected.
  ubrk_first(it);
  for (int32_t b = ubrk_next(it); b != UBRK_DONE; b = ubrk_next(it)) ends.push_back(b);
  ubrk_close(it);
  utext_close(ut);
  return ends;
}

TEST(GraphemeClusters, AsciiStepsAgreeWithIcuOverMixedText) {
  // The texts mix the places where the shortcut has to hand over or stay away: CR LF pairs, marks
  // after ASCII letters and after line breaks, joiners, a prepended sign in front of digits, and
  // cut UTF-8 sequences.
  const std::vector<std::string> texts = {
      "plain ascii, with punctuation!",
      "a\r\nb\r\n\r\n",
      "\r\r\n\n\r",
      "\n\r",
      "tab\tand\x01control\x7f",
      "e\u0301 and a\u0308\u0323 marks",
      "x\u0301",
      "\u0301leading mark",
      "zwj a\u200Db \u200D",
      "\U0001F468\u200D\U0001F469\u200D\U0001F467 family, \U0001F44D\U0001F3FD thumbs",
      "\U0001F1EF\U0001F1F5\U0001F1FA\U0001F1F8\U0001F1EB flags",
      "\u4E2D\u6587\u6DF7\u5408 text \u3002\u3001",
      "\u1100\u1161\u11A8 \uAC01 hangul",
      "\u0915\u094D\u0937\u093F devanagari",
      "\u0600123 prepend",
      "a\r\u0301b\n\u0301",
      "bad \xC3 byte \xFF\xFE and \xE4\xB8 cut",
      "\xC3\xA9\xCC\x81",
      "",
  };
  for (const std::string& text : texts) {
    const std::vector<size_t> expected = icu_cluster_ends(text);
    // Asks for five more ends than exist, so the list has to stop at the end of the text by
    // itself.
    EXPECT_EQ(grapheme_ends(text, expected.size() + 5), expected) << text;
    if (!expected.empty()) {
      // A limit of 1 has to stop early and still give the same first end.
      EXPECT_EQ(grapheme_ends(text, 1), std::vector<size_t>{expected[0]}) << text;
    }
    // The same ends from every cluster start, as a walk from the middle
    // meets them.
    GraphemeCursor cursor(text);
    // One cursor serves all starts, so ASCII steps and ICU steps take turns on the same object and
    // must not disturb each other.
    size_t start = 0;
    for (size_t end : expected) {
      EXPECT_EQ(cursor.next_end(start), end) << text << " from " << start;
      start = end;
    }
  }
}

TEST(NoteContent, HostileContentNeverBreaksIt) {
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  // The first text is all "<" and holds no div. In the second, the "a" after "<div" is a word
  // character, so there is no div start either.
  std::vector<std::string> texts = {std::string(100000, '<'), "<div" + std::string(50000, 'a')};
  std::string many;
  for (int i = 0; i < 20000; ++i) {
    // Each element holds a lone UTF-8 lead byte right before its end tag, which must not swallow
    // the "<" that follows.
    many += "<div data-note-block-id=\"x\">\xC3</div>";
  }
  texts.push_back(many);
  for (int n = 0; n < 30; ++n) {
    std::string noise(3000, '\0');
    for (char& c : noise) {
      // The literal has 14 bytes and its closing zero is the 15th, so the noise also contains zero
      // bytes. The pieces of "<div", "</div>" and "&" can line up by chance, as can broken UTF-8.
      c = "<>/div&; \"=\xE4\xB8\xFF"[rng() % 15];
    }
    texts.push_back(noise);
  }
  for (const std::string& text : texts) {
    EXPECT_FALSE(tokenize_note_content(text).empty());
    // The results are not looked at: these two calls only have to return.
    html_to_plain_text(text);
    truncate_graphemes(text, 10);
  }
  // Each of the 20000 elements has to come out as a token of its own, broken byte included.
  EXPECT_EQ(tokenize_note_content(many).size(), 20000u);
}

}  // namespace
}  // namespace bq::domain
