/*
 * Checks where the planner cuts, how it measures size and what context it hands on. Helpers build
 * blocks of given lengths and reduce a plan to its block counts, so the table cases compare plain
 * lists of numbers. The later tests cover multi-byte text, context taken from the batch edges and
 * clipping at a character boundary.
 */
#include "core/ai/translation/batch_planning.h"

#include <gtest/gtest.h>

namespace bq::ai::translation {
namespace {

// The filler is a one-byte letter, so a size given here is both the byte and the character count.
std::vector<ReaderTranslatePendingBlock> blocks_of(const std::vector<size_t>& sizes) {
  std::vector<ReaderTranslatePendingBlock> out;
  for (size_t i = 0; i < sizes.size(); ++i) {
    ReaderTranslatePendingBlock block;
    block.block_index = static_cast<uint32_t>(i);
    block.source_text = std::string(sizes[i], 'a');
    out.push_back(std::move(block));
  }
  return out;
}

std::vector<size_t> batch_lengths(const std::vector<ReaderTranslateBatch>& batches) {
  std::vector<size_t> out;
  for (const auto& b : batches) out.push_back(b.blocks.size());
  return out;
}

TEST(BatchPlanning, CutsMinimiseTheCost) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    std::vector<size_t> expected;
  };
  // Eleven blocks of 500 must split because of the ten-block limit. 5 and 6 cost 5500² + 5000²
  // plus two penalties, less than 1 and 10 with 7500² + 3000²; 6 and 5 cost the same and lose the
  // tie.
  const Case cases[] = {
      {"empty", {}, {}},
      {"single block", {300}, {1}},
      {"ten small blocks fit one batch", std::vector<size_t>(10, 500), {10}},
      {"eleven small blocks split 5 and 6", std::vector<size_t>(11, 500), {5, 6}},
      {"two 7000 blocks exceed the hard limit", {7000, 7000}, {1, 1}},
      {"one huge block stands alone", {20000}, {1}},
      {"huge block between small ones", {100, 20000, 100}, {1, 1, 1}},
      {"tie keeps the smaller first batch", {4000, 4000, 4000}, {1, 2}},
      {"at most ten blocks, spread evenly", std::vector<size_t>(25, 10), {8, 8, 9}},
  };
  for (const auto& c : cases) {
    const auto batches = plan_reader_translate_batches(blocks_of(c.sizes));
    EXPECT_EQ(batch_lengths(batches), c.expected) << c.name;
    // The counter runs on across batches, so a lost, repeated or reordered block shows up as a
    // wrong index.
    uint32_t next = 0;
    for (const auto& b : batches)
      for (const auto& block : b.blocks) EXPECT_EQ(block.block_index, next++) << c.name;
    EXPECT_EQ(next, c.sizes.size()) << c.name;
  }
}

TEST(BatchPlanning, SizesCountCharactersNotBytes) {
  // 1500 three-byte characters per block: 4500 bytes but 1500 characters, so
  // five of them (7500 characters) still belong together.
  std::vector<ReaderTranslatePendingBlock> pending = blocks_of({0, 0, 0, 0, 0});
  for (auto& b : pending) {
    b.source_text.clear();
    for (int i = 0; i < 1500; ++i) b.source_text += "\xE4\xB8\xAD";
  }
  EXPECT_EQ(batch_lengths(plan_reader_translate_batches(pending)), std::vector<size_t>{5});
}

TEST(BatchPlanning, ContextComesFromTheBatchEdgesClipped) {
  // These sizes are cut into 5 and 6, so index 4 ends the first batch and index 5 opens the
  // second.
  auto pending = blocks_of(std::vector<size_t>(11, 500));
  pending.front().previous_text = "  " + std::string(1500, 'p') + "  ";
  pending[4].next_text = "inner next";
  pending[5].previous_text = "\t before six \n";
  // Blank context stays present as an empty string, while a block without context, as in `bare`,
  // gives no value at all.
  pending.back().next_text = "   ";
  const auto batches = plan_reader_translate_batches(pending);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].context_before, std::string(900, 'p'));
  EXPECT_EQ(batches[0].context_after, "inner next");
  EXPECT_EQ(batches[1].context_before, "before six");
  EXPECT_EQ(batches[1].context_after, "");

  auto bare = blocks_of({10});
  EXPECT_FALSE(plan_reader_translate_batches(bare)[0].context_before.has_value());
  EXPECT_FALSE(plan_reader_translate_batches(bare)[0].context_after.has_value());
}

TEST(BatchPlanning, ClipKeepsWholeCharacters) {
  // Each character takes four bytes in UTF-8, so 900 kept characters are 3600 bytes.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "\xF0\x9F\x98\x80";
  const std::string clipped = clip_translation_context(text);
  EXPECT_EQ(clipped.size(), 900u * 4);
  EXPECT_EQ(clip_translation_context(" \n\t "), "");
}

}  // namespace
}  // namespace bq::ai::translation
