/*
 * Runs the front matter reader over two tables: blocks that must be accepted, with the fields
 * expected from each, and texts that must be left as Markdown. Accepted blocks may still yield
 * empty fields, which separates an ignored value from a rejected block.
 */
#include "formats/text/markdown_front_matter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace bq::formats::text {
namespace {

TEST(MarkdownFrontMatter, SimpleScalarsAndAuthorListsAreRead) {
  // One block and the fields it must give; nullopt or an empty list means the key is absent or its
  // value was ignored.
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> title;
    std::vector<std::string> authors;
    std::optional<std::string> language;
    std::optional<std::string> date;
  };
  // Some rows cover more than their name says. "March 2020" has 10 characters, so it passes the
  // date's length test and fails on its digits. The null row ends without a line end, which
  // exercises the closing line at the end of the text.
  const Case cases[] = {
      {"plain",
       "---\ntitle: A Book\nauthor: Ann Lee\nlang: en-GB\ndate: 2024-03-01\n---\nText\n",
       "A Book",
       {"Ann Lee"},
       "en-GB",
       "2024-03-01"},
      {"quoted, closed by dots",
       "---\ntitle: \"Say \\\"hi\\\" \\\\ now\"\nauthor: 'O''Brien'\n...\n",
       "Say \"hi\" \\ now",
       {"O'Brien"},
       std::nullopt,
       std::nullopt},
      {"author list, comments, CRLF",
       "\xEF\xBB\xBF---\r\ntitle: Two # a comment\r\nauthor:\r\n  - Ann\r\n  - \"Bo: B\"\r\n"
       "- Cy\r\n# note\r\n---\r\n",
       "Two",
       {"Ann", "Bo: B", "Cy"},
       std::nullopt,
       std::nullopt},
      {"title with a colon, unknown keys",
       "---\ntitle: Book: A Subtitle\nkeywords: [a, b]\nabstract: |\n  Long text.\n---\n",
       "Book: A Subtitle",
       {},
       std::nullopt,
       std::nullopt},
      {"what is not simple is ignored",
       "---\ntitle: [x]\nauthor:\n  - name: Ann\n    affiliation: U\nlang: not a tag\ndate: "
       "March 2020\n---\n",
       std::nullopt,
       {},
       std::nullopt,
       std::nullopt},
      {"a folded title is ignored, the first of a key counts",
       "---\ntitle: One\n  two\ndate: 2020\ndate: 2021\nlang: zh-Hans\n---\n",
       std::nullopt,
       {},
       "zh-Hans",
       "2020"},
      {"null values and an empty block of keys",
       "---\ntitle: ~\nauthor: null\n---",
       std::nullopt,
       {},
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_markdown_front_matter(c.text);
    // Stops before `read` is dereferenced when a block is rejected.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->title, c.title);
    EXPECT_EQ(read->authors, c.authors);
    EXPECT_EQ(read->language, c.language);
    EXPECT_EQ(read->date, c.date);
    // The block must end where the body "Text\n" begins, or at the end of the text when there is
    // no body. A new row with another body would need this marker changed.
    const std::size_t body = c.text.find("Text\n");
    EXPECT_EQ(read->length, body == std::string::npos ? c.text.size() : body);
  }
}

TEST(MarkdownFrontMatter, OnlyAMappingBlockAtTheVeryStartCounts) {
  // Well formed and closed, so size alone rejects it: the note line ends at byte 4 + 9 + 6 + 65536
  // + 1 = 65556, past the limit of 65536.
  const std::string too_long =
      "---\ntitle: T\nnote: " + std::string(kMaxFrontMatterBytes, 'x') + "\n---\n";
  const std::string cases[] = {
      "Intro\n---\ntitle: T\n---\n",        // not at the start
      "\n---\ntitle: T\n---\n",             // not at the very start
      "---\n\ntitle: T\n---\n",             // a blank line after the rule
      "---\n---\n",                         // two rules
      "---\ntitle: T\n",                    // never closed
      "---\nSome words here\n---\nText\n",  // a setext heading, not a mapping
      "---\n- a list\n---\n",               // a list, not a mapping
      "----\ntitle: T\n----\n",             // a longer rule
      "  ---\ntitle: T\n---\n",             // an indented rule
      "---\ntitle:T\n---\n",                // no space after the colon
      too_long,
  };
  for (const std::string& text : cases) {
    // The message is cut to 40 bytes so that the oversized row does not flood the output.
    EXPECT_FALSE(read_markdown_front_matter(text).has_value()) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace bq::formats::text
