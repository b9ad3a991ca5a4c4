/*
 * Feeds whole records through parse_kindle_clippings and checks fields, skipped pieces, errors and
 * identities, then the text helpers directly. Most inputs come from `record`, which lays out the
 * lines of one clipping, so that a test varies only the part it is about. `parse` unwraps the
 * result for the tests that expect success; the test of oversized locations calls the parser
 * itself to see the error.
 */
#include "core/services/clippings/kindle_clippings.h"

#include <gtest/gtest.h>

namespace bq::clippings {
namespace {

// The line break lets the title of a following record start on a line of its own.
constexpr std::string_view kSep = "==========\n";

std::string record(std::string_view title, std::string_view header, std::string_view body) {
  return std::string(title) + "\n" + std::string(header) + "\n\n" + std::string(body) + "\n" +
         std::string(kSep);
}

// A failed parse is recorded and gives an empty list, so the caller's loop can go on.
std::vector<KindleClipping> parse(std::string_view text) {
  auto parsed = parse_kindle_clippings(text);
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().display());
  return parsed ? *parsed : std::vector<KindleClipping>();
}

TEST(KindleClippingsTest, HeadersOfBothDeviceLanguagesGiveTheirFields) {
  // A single location must come back as both start and end. The page 99999999999 is too large and
  // is dropped, yet its record is kept with location 3. Spaces around the added-on text do not
  // belong to it.
  const struct {
    std::string header;
    KindleClippingKind kind;
    std::optional<int32_t> page;
    int32_t start;
    int32_t end;
    std::string added;
  } cases[] = {
      {"- 您在第 5 页（位置 #80-81）的标注 | 添加于 2024年1月1日星期一 上午10:00:00",
       KindleClippingKind::kHighlight, 5, 80, 81, "2024年1月1日星期一 上午10:00:00"},
      {"- 您在第 12 页（位置 #200）的笔记 | 添加于 2024年1月2日", KindleClippingKind::kNote, 12,
       200, 200, "2024年1月2日"},
      {"- 您在第5页（位置 #7-9）的标注 | 添加于   x  ", KindleClippingKind::kHighlight, 5, 7, 9,
       "x"},
      {"- 您在第 99999999999 页（位置 #3）的标注 | 添加于 d", KindleClippingKind::kHighlight,
       std::nullopt, 3, 3, "d"},
      {"- Your Highlight on page 5 | Location 80-81 | Added on Monday, 1 January 2024 10:00:00",
       KindleClippingKind::kHighlight, 5, 80, 81, "Monday, 1 January 2024 10:00:00"},
      {"- Your Note on page 5 | Location 81 | Added on Monday, 1 January 2024 10:01:00",
       KindleClippingKind::kNote, 5, 81, 81, "Monday, 1 January 2024 10:01:00"},
      {"- your highlight ON PAGE 7 |Location 10-12|  Added on  Tuesday",
       KindleClippingKind::kHighlight, 7, 10, 12, "Tuesday"},
  };
  for (const auto& c : cases) {
    const auto got = parse(record("Book (Ann)", c.header, "text"));
    // Has to stop the test on a mismatch, because got[0] is read below.
    ASSERT_EQ(got.size(), 1u) << c.header;
    EXPECT_EQ(got[0].kind, c.kind) << c.header;
    EXPECT_EQ(got[0].page, c.page) << c.header;
    EXPECT_EQ(got[0].location_start, c.start) << c.header;
    EXPECT_EQ(got[0].location_end, c.end) << c.header;
    EXPECT_EQ(got[0].created_at_label, c.added) << c.header;
  }
}

TEST(KindleClippingsTest, UnrecognisedRecordsAreSkippedWithoutError) {
  // Most of the built records lack just one thing: the page, a known kind word, text behind the
  // added-on word, or a body.
  const std::string skipped[] = {
      "",
      std::string(kSep) + std::string(kSep),
      "\xEF\xBB\xBF",
      record("Book", "- 您在位置 #80-81的标注 | 添加于 x", "located only"),
      record("Book", "- 您在第 5 页（位置 #80）的书签 | 添加于 x", "bookmark"),
      record("Book", "- Your Bookmark on page 5 | Location 80 | Added on Monday", "bookmark"),
      record("Book", "- Your Highlight at location 80-81 | Added on Monday", "no page"),
      record("Book", "- 您在第 5 页（位置 #80）的标注 | 添加于", "no added-on text"),
      record("Book", "- 您在第 5 页（位置 #80）的标注 | 添加于 x", ""),
      "Only a title\n" + std::string(kSep),
  };
  for (const auto& text : skipped) EXPECT_TRUE(parse(text).empty()) << text;
}

TEST(KindleClippingsTest, LocationsBeyondThirtyTwoBitsFailTheWholeParse) {
  // 2147483648 is one above the largest 32-bit signed number; 4294967296 is 2^32, which would turn
  // into 0 if it were merely cut to 32 bits.
  const std::pair<std::string, std::string> cases[] = {
      {"- 您在第 1 页（位置 #2147483648）的标注 | 添加于 x",
       "number too large to fit in target type"},
      {"- 您在第 1 页（位置 #1-99999999999）的标注 | 添加于 x",
       "number too large to fit in target type"},
      // Arabic-Indic digits are decimal digits to the header, but not numbers.
      {"- 您在第 1 页（位置 #\u0661\u0662）的标注 | 添加于 x", "invalid digit found in string"},
      {"- Your Note on page 1 | Location 4294967296 | Added on x",
       "number too large to fit in target type"},
  };
  for (const auto& [header, message] : cases) {
    // The valid record comes first, to show that a clipping already collected is given up with the
    // rest.
    const std::string text = record("Good", "- 您在第 1 页（位置 #1）的标注 | 添加于 x", "kept") +
                             record("Bad", header, "text");
    auto parsed = parse_kindle_clippings(text);
    ASSERT_FALSE(parsed) << header;
    EXPECT_EQ(parsed.error().display(), message);
  }
}

TEST(KindleClippingsTest, TitleLinesGiveTitleAndAuthor) {
  // Only ASCII brackets at the end of the line give an author: full-width ones, a bracket pair in
  // the middle and one that makes up the whole line stay in the title.
  const struct {
    std::string line;
    std::string title;
    std::optional<std::string> author;
  } cases[] = {
      {"The Book (Ann Lee)", "The Book", "Ann Lee"},
      {"The Book ( )", "The Book", std::nullopt},
      {"(Ann Lee)", "(Ann Lee)", std::nullopt},
      {"A (first) (Ann)", "A (first)", "Ann"},
      {"A (Ann) more", "A (Ann) more", std::nullopt},
      {"书名（作者）", "书名（作者）", std::nullopt},
      {"\xEF\xBB\xBF  Book (Ann)", "Book", "Ann"},
  };
  for (const auto& c : cases) {
    const auto got = parse(record(c.line, "- 您在第 1 页（位置 #1）的标注 | 添加于 x", "t"));
    ASSERT_EQ(got.size(), 1u) << c.line;
    EXPECT_EQ(got[0].title, c.title) << c.line;
    EXPECT_EQ(got[0].author, c.author) << c.line;
  }
}

TEST(KindleClippingsTest, TheIdentityIgnoresLayoutAndPageButNotContent) {
  const std::string header = "- 您在第 5 页（位置 #80-81）的标注 | 添加于 d";
  const std::string base = parse(record("《书》 (Ann)", header, "one two"))[0].external_id;
  EXPECT_TRUE(base.starts_with("kindle-clipping:v1:"));
  // The prefix is followed by the 16 hexadecimal digits of the hash.
  EXPECT_EQ(base.size(), std::string("kindle-clipping:v1:").size() + 16);
  // In turn: other line ends and a line break for a space, folded title marks and letter case with
  // wider spacing, and another page.
  const std::string same[] = {
      "《书》 (Ann)\r\n" + header + "\r\n\r\none\r\ntwo\r\n==========\r\n",
      record("书 (ANN)", header, "one   two"),
      record("《书》 (Ann)", "- 您在第 6 页（位置 #80-81）的标注 | 添加于 d", "one two"),
  };
  for (const auto& text : same) EXPECT_EQ(parse(text)[0].external_id, base) << text;
  // Each differs from the base in one respect: end location, kind, added-on text, letter case of
  // the body, author.
  const std::string different[] = {
      record("《书》 (Ann)", "- 您在第 5 页（位置 #80-82）的标注 | 添加于 d", "one two"),
      record("《书》 (Ann)", "- 您在第 5 页（位置 #80-81）的笔记 | 添加于 d", "one two"),
      record("《书》 (Ann)", "- 您在第 5 页（位置 #80-81）的标注 | 添加于 e", "one two"),
      record("《书》 (Ann)", header, "One two"),
      record("《书》 (Bob)", header, "one two"),
  };
  for (const auto& text : different) EXPECT_NE(parse(text)[0].external_id, base) << text;
  EXPECT_EQ(parse("\xEF\xBB\xBF" + record("《书》 (Ann)", header, "one two"))[0].external_id, base);
}

TEST(KindleClippingsTest, ASeparatorInsideTheTextEndsTheClipping) {
  // The cut leaves "after" as a piece of one line, too short for a record, so the count stays at
  // one.
  const auto got =
      parse("Book\n- 您在第 1 页（位置 #1）的标注 | 添加于 x\n\nbefore==========after\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "before");
  // There is no separator here, and the record is still read. The trim takes the space before "a"
  // but not the one before "b", which is inside the body.
  const auto lines = parse("Book\n- 您在第 1 页（位置 #1）的标注 | 添加于 x\n\n a\n\n b \n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "a\n\n b");
}

TEST(KindleClippingsTest, LongHeadersAreMatchedInOnePass) {
  // Many page and location words that never complete a header.
  std::string header = "- ";
  // Each repeat offers a page and a location that breaks off only at the kind word. Trying all
  // later locations anew for each page would take about 20000 × 20000 / 2, or 200 million,
  // attempts.
  for (int i = 0; i < 20000; ++i) header += "第 1 页 位置 #1）的";
  header += "标";
  EXPECT_TRUE(parse(record("Book", header, "text")).empty());
  // Completes the kind word of the last repeat, so now a tail exists that the very first page can
  // use.
  header += "注 | 添加于 x";
  EXPECT_EQ(parse(record("Book", header, "text")).size(), 1u);
}

TEST(KindleClippingsTest, FoldingAndLabels) {
  // Brackets, "!", "、" and "「」" are not in the list of removed characters and stay. In the last
  // pair one capital letter becomes two code points.
  const std::pair<std::string, std::string> folds[] = {
      {"《三体》：地球往事", "三体地球往事"},
      {"The Left-Hand of Darkness", "thelefthandofdarkness"},
      {"A、B (C)! 「D」", "a、b(c)!「d」"},
      {"\"it's_a.test,\u3002\uff0c\u3000x", "itsatestx"},
      {"ÀB\u0130", "àbi\u0307"},
  };
  for (const auto& [text, folded] : folds) EXPECT_EQ(normalize_kindle_text(text), folded) << text;
  EXPECT_EQ(format_kindle_location_label(5, 80, 81), "第 5 页，位置 #80-81");
  // Equal start and end are shown as one number.
  EXPECT_EQ(format_kindle_location_label(5, 80, 80), "第 5 页，位置 #80");
  EXPECT_EQ(format_kindle_location_label(std::nullopt, 80, 81), "位置 #80-81");
  EXPECT_EQ(format_kindle_location_label(std::nullopt, 80, 80), "位置 #80");
  // With no bytes to mix in, the result is the start value of the hash in hexadecimal.
  EXPECT_EQ(fnv1a_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a_hex("a"), "af63dc4c8601ec8c");
}

}  // namespace
}  // namespace bq::clippings
