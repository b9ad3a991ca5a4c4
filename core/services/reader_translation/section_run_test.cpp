/*
 * Runs whole section translations on the fixture's database with the model call replaced by a
 * lambda, and checks what is sent, stored, reported and returned. The fixture lends its connection
 * to one run at a time and takes it back afterwards, so a later run or query sees the same rows.
 * The callbacks write into fixture fields, which add up over the runs of one test unless the test
 * clears them. The last test needs no database and covers the worker count alone.
 */
#include "core/services/reader_translation/section_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/library/mutations/mutations_test_support.h"
#include "core/services/reader_translation/translation_block_store.h"

namespace bq::services::reader_translation {
namespace {

using ai::translation::ReaderTranslateBatch;
using ai::translation::ReaderTranslateBlockOutcome;
using ai::translation::ReaderTranslatedBlock;
using ai::translation::ReaderTranslateSectionContext;

class SectionRunTest : public library::mutations::test_support::MutationsTest {
 protected:
  // The base is set up first, because the book row is written through it. Without that row a run
  // ends in "translation book not found".
  void SetUp() override {
    MutationsTest::SetUp();
    add_book("b", "Moby-Dick", 1, 0, false, "Herman Melville");
  }

  // Block indexes follow the list, so {"One", "Two"} gives blocks 0 and 1. Title and author stay
  // unset, which lets a test see that the model call gets them from the book row.
  static ReaderTranslateSectionRequest request(std::vector<std::string> texts) {
    ReaderTranslateSectionRequest r;
    r.book_uuid = "b";
    r.source_revision = "rev";
    r.target_locale = "fr";
    r.section_index = 4;
    for (size_t i = 0; i < texts.size(); ++i) {
      domain::ReaderTranslateSectionBlockInput block;
      block.block_index = static_cast<uint32_t>(i);
      block.source_text = texts[i];
      r.blocks.push_back(block);
    }
    return r;
  }

  SectionRunOutcome run(const ReaderTranslateSectionRequest& r, bool with_token = true) {
    // The connection moves into the mutex for the length of the run, so the callbacks must not
    // touch conn_ until it is moved back.
    PoisonedMutex<db::Connection> library(std::move(conn_));
    SectionRunEnv env;
    env.library = &library;
    env.settings = [&](db::Connection&) -> Result<SectionRunSettings> {
      if (config_error_) return fail(*config_error_);
      SectionRunSettings s;
      s.config.model = "loopback-small";
      s.app_language = app_language_;
      return s;
    };
    env.concurrency_setting = [&](db::Connection&) -> Result<std::optional<std::string>> {
      return concurrency_;
    };
    env.translate_batch = [&](const ReaderTranslateSectionContext& context,
                              const ReaderTranslateBatch& batch) {
      std::vector<ReaderTranslateBlockOutcome> out;
      // Several workers may call this at once, so the lock covers each push into the shared
      // vectors.
      std::lock_guard lock(mutex_);
      locales_seen_.push_back(context.target_locale);
      titles_seen_.push_back(context.book_title.value_or("") + "/" +
                             context.book_author.value_or(""));
      for (const auto& block : batch.blocks) {
        sent_.push_back(block.source_text);
        // A text that starts with "FAIL" gives an error outcome; others answer "fr:" and their
        // first eight characters, so "Second text, revised" becomes "fr:Second t".
        if (block.source_text.starts_with("FAIL"))
          out.push_back({block, fail(Error("rate_limited", "translation refused"))});
        else
          out.push_back({block, ReaderTranslatedBlock{"fr:" + block.source_text.substr(0, 8),
                                                      "done", block.uuid, block.block_index}});
      }
      return out;
    };
    // Left empty without a token, as the run has to cope with a missing progress function: calling
    // an empty std::function throws.
    if (with_token)
      env.progress = [&](uint64_t done, uint64_t total) { progress_.emplace_back(done, total); };
    env.stored = [&](uint64_t n) { stored_.push_back(n); };
    env.batch_blocks = [&](const std::vector<SectionBatchBlock>& blocks) {
      std::string line;
      // One string per batch, such as "2:failed:rate_limited/translation refused ", with nothing
      // after the second colon when the block has no error.
      for (const auto& b : blocks)
        line += std::to_string(b.block_index) + ":" + b.status + ":" +
                (b.error ? b.error->code + "/" + b.error->display() : "") + " ";
      batches_.push_back(line);
    };
    env.now = 100;
    auto outcome = run_reader_section_translation(env, r);
    // Has to follow the run: status_of and the next run both read through conn_.
    conn_ = std::move(*library.lock());
    return outcome;
  }

  // Filters by block index alone, so it suits tests that keep one row per index.
  std::string status_of(uint32_t block) {
    return text("SELECT status FROM book_translation_blocks WHERE block_index = " +
                std::to_string(block));
  }

  std::optional<std::string> config_error_;
  std::optional<std::string> app_language_;
  std::optional<std::string> concurrency_;
  // Guards the three vectors that translate_batch fills.
  std::mutex mutex_;
  std::vector<std::string> sent_, locales_seen_, titles_seen_;
  std::vector<std::pair<uint64_t, uint64_t>> progress_;
  std::vector<uint64_t> stored_;
  std::vector<std::string> batches_;
};

// The second run finds three finished rows with unchanged text, so it sends nothing and its only
// progress event already stands at 3 of 3.
TEST_F(SectionRunTest, ARerunAnswersFromStorageWithoutTheModel) {
  const auto r = request({"Call me Ishmael.", "Some years ago.", "Never mind how long."});
  auto first = run(r);
  ASSERT_TRUE(first.reply) << first.reply.error().display();
  EXPECT_EQ(first.reply->size(), 3u);
  EXPECT_EQ(stored_, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(first.changes.translation_book_uuids, std::vector<std::string>{"b"});
  EXPECT_EQ(titles_seen_.front(), "Moby-Dick/Herman Melville");

  // Cleared so that the checks below see the second run alone.
  sent_.clear();
  progress_.clear();
  auto again = run(r);
  ASSERT_TRUE(again.reply);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(progress_, (std::vector<std::pair<uint64_t, uint64_t>>{{3, 3}}));
  ASSERT_EQ(again.reply->size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ((*again.reply)[i].block_index, i);
  // The model's answer ended in a space, since "Call me " is eight characters; the text read back
  // is trimmed.
  EXPECT_EQ((*again.reply)[0].translated_text, "fr:Call me");
}

// Block 0 keeps its source hash and its translation; only block 1, whose hash differs, goes to the
// model again.
TEST_F(SectionRunTest, AChangedSourceTextIsTranslatedAgain) {
  ASSERT_TRUE(run(request({"First text", "Second text"})).reply);
  sent_.clear();
  auto changed = run(request({"First text", "Second text, revised"}));
  ASSERT_TRUE(changed.reply);
  EXPECT_EQ(sent_, std::vector<std::string>{"Second text, revised"});
  EXPECT_EQ((*changed.reply)[1].translated_text, "fr:Second t");
  EXPECT_EQ(status_of(1), "done");
}

TEST_F(SectionRunTest, AFailedBlockIsMarkedAndEveryOtherBatchIsStored) {
  // Five blocks of 7000 characters: five batches.
  std::vector<std::string> texts;
  // Each text has 4 + 6996 = 7000 characters, and the fill letter runs from 'a' to 'e' so that no
  // two are alike.
  for (int i = 0; i < 5; ++i)
    texts.push_back((i == 2 ? "FAIL" : "Text") + std::string(6996, 'a' + i));
  // With one worker the batches finish in order, which the exact sequences below depend on.
  concurrency_ = "1";
  auto outcome = run(request(texts));
  // One failed block is enough to make the reply an error, although the four others are stored.
  ASSERT_FALSE(outcome.reply);
  EXPECT_EQ(outcome.reply.error().message, "translation refused");
  EXPECT_EQ(status_of(0), "done");
  EXPECT_EQ(status_of(1), "done");
  EXPECT_EQ(status_of(2), "failed");
  EXPECT_EQ(status_of(3), "done");
  EXPECT_EQ(status_of(4), "done");
  // Four counts for five blocks: the failed one is not counted as stored, while progress still
  // moves past it to 5.
  EXPECT_EQ(stored_, (std::vector<uint64_t>{1, 2, 3, 4}));
  // One event after preparation, then one per batch, never above the total.
  EXPECT_EQ(progress_, (std::vector<std::pair<uint64_t, uint64_t>>{
                           {0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
  // Each batch's blocks reach the reader as that batch is recorded.
  EXPECT_EQ(batches_, (std::vector<std::string>{
                          "0:done: ", "1:done: ", "2:failed:rate_limited/translation refused ",
                          "3:done: ", "4:done: "}));
  EXPECT_EQ(outcome.changes.translation_book_uuids, std::vector<std::string>{"b"});
}

TEST_F(SectionRunTest, WithoutATokenNoProgressButSyncCountsStillFollow) {
  auto outcome = run(request({"a", "b", "c"}), /*with_token=*/false);
  ASSERT_TRUE(outcome.reply);
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(stored_, (std::vector<uint64_t>{1, 2, 3}));
}

// Two spaces count as no locale, and the model call sees the resolved "ja", not the blank text.
TEST_F(SectionRunTest, BlankLocaleFallsBackToTheAppLanguage) {
  auto r = request({"Hello"});
  r.target_locale = "  ";
  app_language_ = "ja";
  ASSERT_TRUE(run(r).reply);
  EXPECT_EQ(locales_seen_, std::vector<std::string>{"ja"});
}

// Each case spoils one field of a valid request. The app language is unset here, so an empty
// locale has nothing to fall back on.
TEST_F(SectionRunTest, PreparationErrors) {
  struct Case {
    std::function<void(ReaderTranslateSectionRequest&)> change;
    std::string message;
  };
  const Case cases[] = {
      {[](auto& r) { r.target_locale = ""; }, "missing translation target locale"},
      {[](auto& r) { r.book_uuid = " "; }, "missing translation book uuid"},
      {[](auto& r) { r.source_revision = ""; }, "missing translation source revision"},
      {[](auto& r) { r.blocks[1].source_text = " \n"; }, "missing translation source text"},
      {[](auto& r) { r.book_uuid = "nope"; }, "translation book not found"},
  };
  for (const auto& c : cases) {
    auto r = request({"One", "Two"});
    c.change(r);
    auto outcome = run(r);
    ASSERT_FALSE(outcome.reply) << c.message;
    EXPECT_EQ(outcome.reply.error().message, c.message);
  }
  // Checked once for all five cases: none got as far as the model.
  EXPECT_TRUE(sent_.empty());
  // Set only after the loop, since it makes the settings callback fail in every later run.
  config_error_ = "reader translation model is not configured";
  EXPECT_EQ(run(request({"One"})).reply.error().message, *config_error_);
}

// Numbers are held between 1 and 5, other text gives 3. "-2" counts as no number and gives 3, not
// 1, while a run of digits too long for 64 bits still counts as above 5.
TEST(SectionRunWorkers, WorkerCountFromTheSetting) {
  const std::pair<std::optional<std::string>, size_t> cases[] = {
      {std::nullopt, 3}, {"", 3},  {"abc", 3}, {"0", 1},  {"1", 1},
      {" 4 ", 4},        {"5", 5}, {"9", 5},   {"-2", 3}, {"99999999999999999999999", 5}};
  for (const auto& [setting, expected] : cases)
    EXPECT_EQ(translation_worker_count(setting), expected) << setting.value_or("none");
}

}  // namespace
}  // namespace bq::services::reader_translation
