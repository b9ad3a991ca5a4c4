/*
 * Feeds literal replies to the parser and compares either the resulting blocks or the error
 * message. The accepted forms all carry the same two translations, so one pair of expectations
 * serves them all. The rejected ones are table rows that pair a reply with the indexes asked for
 * and the message it must give.
 */
#include "core/ai/translation/batch_response.h"

#include <gtest/gtest.h>

namespace bq::ai::translation {
namespace {

// The blocks carry a uuid although the parser must not pass it on; the expected results below have
// none.
std::vector<ReaderTranslatePendingBlock> asked(const std::vector<uint32_t>& indexes) {
  std::vector<ReaderTranslatePendingBlock> out;
  for (const uint32_t i : indexes) {
    ReaderTranslatePendingBlock block;
    block.block_index = i;
    block.uuid = "u" + std::to_string(i);
    out.push_back(block);
  }
  return out;
}

TEST(BatchResponse, AcceptedFormsGiveTrimmedTextsInReplyOrder) {
  // The forms are a full object with an extra member, a padded array, an array inside a fenced
  // block with prose around it, index and text pairs, and pairs inside `blocks`. In the last form
  // the array is found by its brackets, whatever the member is called.
  const char* replies[] = {
      R"({"blocks":[{"block_index":2,"translated_text":"  deux \n"},{"block_index":1,"translated_text":"un","note":"x"}]})",
      R"(  [{"block_index":2,"translated_text":" deux"},{"block_index":1,"translated_text":"un"}]  )",
      "Here you go:\n```json\n[{\"block_index\":2,\"translated_text\":\"deux\"},"
      "{\"block_index\":1,\"translated_text\":\"un\"}]\n```\nEnjoy.",
      R"([[2, "deux "], [1, "un"]])",
      R"({"blocks":[[2,"deux"],[1,"un"]]})",
      // An object without an array `blocks` falls through to the bracket rule.
      R"({"result":[[2,"deux"],[1,"un"]]})",
  };
  for (const char* reply : replies) {
    auto parsed = parse_reader_translate_batch_response(reply, asked({1, 2}));
    ASSERT_TRUE(parsed) << reply << ": " << parsed.error().message;
    ASSERT_EQ(parsed->size(), 2u) << reply;
    // Block 2 comes first because the reply names it first, though the request asked for 1 and
    // then 2.
    EXPECT_EQ((*parsed)[0], (ReaderTranslatedBlock{"deux", "done", std::nullopt, 2})) << reply;
    EXPECT_EQ((*parsed)[1], (ReaderTranslatedBlock{"un", "done", std::nullopt, 1})) << reply;
  }
}

TEST(BatchResponse, RejectionMessages) {
  struct Case {
    std::string reply;
    std::vector<uint32_t> asked;
    std::string message;  // exact, or a prefix when it ends with ": "
  };
  // The first rows have no usable brackets, the next ones are readable JSON that does not fit the
  // request, and the rest fail the typed read. 4294967296 is 2^32, one more than a uint32_t can
  // hold. The last row starts and ends with brackets, so it is taken whole and fails as JSON.
  const Case cases[] = {
      {"Sorry, I cannot translate that.", {1, 2},
       "translation response is not a JSON array or object"},
      {"] before [", {1, 2}, "translation response is not a JSON array or object"},
      {"only [ opening", {1, 2}, "translation response is not a JSON array or object"},
      {R"([{"block_index":1,"translated_text":"a"},{"block_index":9,"translated_text":"b"}])",
       {1, 2}, "translation response contains unexpected block 9"},
      {R"([[1,"a"],[1,"b"]])", {1, 2}, "translation response repeats block 1"},
      {R"([[1,"a"],[2,"  "]])", {1, 2}, "translation response has empty text for block 2"},
      {R"([[1,"a"]])", {1, 2, 3, 5}, "translation response missing blocks: 2, 3, 5"},
      {R"({"blocks":[]})", {4}, "translation response missing blocks: 4"},
      {R"({"blocks":[{"block_index":-1,"translated_text":"a"}]})", {1}, "invalid translation JSON: "},
      {R"({"blocks":[{"block_index":2.5,"translated_text":"a"}]})", {1}, "invalid translation JSON: "},
      {R"({"blocks":[{"block_index":4294967296,"translated_text":"a"}]})", {1},
       "invalid translation JSON: "},
      {R"({"blocks":[{"block_index":1}]})", {1}, "invalid translation JSON: "},
      {R"({"blocks":[{"block_index":1,"translated_text":"a","block_index":2}]})", {1},
       "invalid translation JSON: "},
      {R"({"blocks":[[1,"a","extra"]]})", {1}, "invalid translation JSON: "},
      {R"({"blocks":[{"block_index":1,"translated_text":7}]})", {1}, "invalid translation JSON: "},
      {"[[1, \"a\"] trailing]", {1}, "invalid translation JSON: "},
  };
  for (const auto& c : cases) {
    auto parsed = parse_reader_translate_batch_response(c.reply, asked(c.asked));
    ASSERT_FALSE(parsed) << c.reply;
    // The text after the prefix comes from the JSON reader, so its wording is left open.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(parsed.error().message.starts_with(c.message)) << c.reply << " -> "
                                                                 << parsed.error().message;
      // Some detail has to follow the prefix, otherwise the message would not say what was wrong.
      EXPECT_GT(parsed.error().message.size(), c.message.size()) << c.reply;
    } else {
      EXPECT_EQ(parsed.error().message, c.message) << c.reply;
    }
  }
}

TEST(BatchResponse, RequestedIndexesAreASet) {
  // Two requested blocks sharing an index need one item only.
  auto parsed = parse_reader_translate_batch_response(R"([[3,"x"]])", asked({3, 3}));
  ASSERT_TRUE(parsed);
  // Two requested blocks give one result here; handing it to a block is left to the caller.
  EXPECT_EQ(parsed->size(), 1u);
}

}  // namespace
}  // namespace bq::ai::translation
