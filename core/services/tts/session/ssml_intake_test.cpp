/*
 * Runs parse_tts_ssml on literal inputs and compares the complete result: one test lists accepted
 * SSML with the sentences expected from it, the other lists refused input with the exact error
 * text. The size limit is tested from both sides, at 524288 bytes and one byte above.
 */
#include "core/services/tts/session/ssml_intake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bq::tts {
namespace {

// One accepted input. The whole TtsSentence is compared, so the id, which carries the counter and
// the mark, is pinned as well as the text; the name appears in failure output.
struct SsmlCase {
  const char* name;
  std::string ssml;
  std::vector<TtsSentence> want;
};

TEST(ParseTtsSsml, MarksSentencesByteForByte) {
  using L = std::optional<std::string>;
  // In the first case "Intro." opens without a mark and takes the counter, giving sentence-0-0.
  // Mark a closes it and starts number 1; the last mark is followed by blanks alone and yields
  // nothing.
  const std::vector<SsmlCase> cases = {
      {"text before the first mark, break, folding, trailing blank mark",
       "<speak>Intro.<mark name=\"a\"/>First,  one.<break/>Second<mark/>  </speak>",
       {{"sentence-0-0", "0", "Intro.", L()}, {"sentence-1-a", "a", "First, one. Second", L()}}},
      {"a blank lang inherits the outer language",
       "<speak xml:lang=\"de\"><lang lang=\"  \">Text</lang></speak>",
       {{"sentence-0-0", "0", "Text", L("de")}}},
      {"languages nest and pop",
       "<speak xml:lang=\"en\"><lang xml:lang=\"fr\"><mark name=\"a\"/>Bonjour</lang>"
       "<mark name=\"b\"/>Hello</speak>",
       {{"sentence-0-a", "a", "Bonjour", L("fr")}, {"sentence-1-b", "b", "Hello", L("en")}}},
      {"references are the characters they name",
       "<speak>AT&amp;T &lt;b&gt; &#233;t&#xE9; &quot;q&apos;</speak>",
       {{"sentence-0-0", "0", "AT&T <b> \u00e9t\u00e9 \"q'", L()}}},
      {"a reference opens a sentence where text would",
       "<speak><mark name=\"a\"/>One.<mark name=\"b\"/>&amp;</speak>",
       {{"sentence-0-a", "a", "One.", L()}, {"sentence-1-b", "b", "&", L()}}},
      {"an empty name takes the counter",
       "<speak><mark name=\"x\"/>One.<mark name=\"\"/>Two.</speak>",
       {{"sentence-0-x", "x", "One.", L()}, {"sentence-1-1", "1", "Two.", L()}}},
      {"names match by lower-cased local name; CDATA is text",
       "<s:speak xmlns:s=\"u\"><MARK name=\"p1\"/><![CDATA[a < b]]><s:mark "
       "name=\"p2\"/>c</s:speak>",
       {{"sentence-0-p1", "p1", "a < b", L()}, {"sentence-1-p2", "p2", "c", L()}}},
      {"a mark with content is ignored, its text joins the open sentence",
       "<speak><mark name=\"a\"/>One <mark name=\"b\">two</mark> three</speak>",
       {{"sentence-0-a", "a", "One two three", L()}}},
      {"attribute values are taken as written",
       "<speak><mark name=\"a&amp;b\"/>x</speak>",
       {{"sentence-0-a&amp;b", "a&amp;b", "x", L()}}},
      {"unicode whitespace folds",
       "<speak>a\u3000b\n\tc</speak>",
       {{"sentence-0-0", "0", "a b c", L()}}},
      {"no text gives no sentences", "<speak><mark name=\"a\"/> <break/> </speak>", {}},
      {"comments and processing instructions are skipped",
       "<?xml version=\"1.0\"?><speak><!-- note -->Hi<?pi x?>!</speak>",
       {{"sentence-0-0", "0", "Hi!", L()}}},
  };
  for (const SsmlCase& c : cases) {
    auto got = parse_tts_ssml(c.ssml);
    // Stops the test on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.name << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseTtsSsml, RefusesWithTheGuardOrReaderText) {
  const std::string open = "<speak>";
  const std::string close = "</speak>";
  // The two tags take 7 and 8 bytes, so 524273 letters fill the input to exactly the limit.
  const std::string at_limit =
      open + std::string(kMaxTtsSsmlBytes - open.size() - close.size(), 'a') + close;
  ASSERT_EQ(at_limit.size(), 524288u);
  auto read = parse_tts_ssml(at_limit);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->size(), 1u);

  // The added space makes 524289 bytes and trips the size check. The declaration inside a comment
  // is caught by the raw search, the lower-case doctype gets past that search to the reader's
  // event, and the unclosed lang gives the reader's own message.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {at_limit + " ", "tts ssml exceeds size limit"},
      {"<speak><!-- <!DOCTYPE x> -->Hi</speak>", "tts ssml contains unsupported declaration"},
      {"<speak>x <!ENTITY e \"y\"></speak>", "tts ssml contains unsupported declaration"},
      {"<!doctype speak><speak>Hi</speak>", "tts ssml contains unsupported doctype"},
      {"<speak><lang>x</speak>", "end tag </speak> does not match <lang>"},
  };
  for (const auto& [ssml, message] : refused) {
    auto got = parse_tts_ssml(ssml);
    // Cut to 60 bytes, since the first input runs to 524289.
    ASSERT_FALSE(got) << ssml.substr(0, 60);
    EXPECT_EQ(got.error().display(), message);
  }
}

}  // namespace
}  // namespace bq::tts
