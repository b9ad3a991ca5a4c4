#include "core/services/reader_translation/translation_worker.h"

#include <gtest/gtest.h>

#include "core/library/mutations/mutations_test_support.h"
#include "core/services/reader_translation/translation_block_store.h"
#include "core/services/reader_translation/translation_job_store.h"

namespace bq::services::reader_translation {
namespace {

using domain::TranslationJobStatus;

class TranslationWorkerTest : public library::mutations::test_support::MutationsTest {
 protected:
  void SetUp() override {
    MutationsTest::SetUp();
    add_book("b", "B", 1);
  }

  // Moves the fixture's connection under a lock for the worker and back.
  TranslationWorkerOutcome run(
      std::function<Result<std::string>(std::string_view source)> translate) {
    // While the worker runs, the connection lives in this mutex and conn_ is moved from, so a
    // callback has to reach the database through library.lock().
    PoisonedMutex<db::Connection> library(std::move(conn_));
    TranslationWorkerEnv env;
    env.library = &library;
    env.resolve = [&](db::Connection&, std::string_view locale) -> Result<ResolvedBlockTranslation> {
      // resolve_error_ takes the place of a configuration, so the run fails before translate is
      // called.
      if (resolve_error_) return fail(*resolve_error_);
      ResolvedBlockTranslation resolved;
      resolved.config.model = "loopback-small";
      resolved.target_locale = std::string(locale);
      return resolved;
    };
    env.translate = [&](const ResolvedBlockTranslation&, std::string_view source) {
      // The hook takes the library lock from inside the translation call, which needs the worker
      // to have let go of it by then.
      if (during_call_) during_call_(*library.lock());
      return translate(source);
    };
    env.stored = [&](uint64_t completed) { stored_.push_back(completed); };
    env.now = [&] { return now_; };
    env.cancelled = [&] { return exiting_; };
    auto outcome = run_reader_translation_worker(env);
    // Handing the connection back lets the tests query conn_ and call run() again.
    conn_ = std::move(*library.lock());
    return outcome;
  }

  std::string add_job_with_blocks(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      // Ten blocks go to each group: block 17 gets 1, 0 and block index 7, with the text "Block
      // 17". The texts are unique, so a translator or a query can pick out one block by its
      // source.
      auto input = build_translation_block_input("b", "rev", "fr", static_cast<uint32_t>(i / 10), 0,
                                                 static_cast<uint32_t>(i % 10), std::nullopt,
                                                 std::nullopt, "Block " + std::to_string(i),
                                                 std::nullopt, std::nullopt);
      EXPECT_TRUE(upsert_translation_block(conn_, *input, 1));
    }
    // The job is made after its blocks are stored, and its id is what status() looks up.
    return *ensure_reader_translation_job(conn_, "b", "rev", "fr", "", 0, 1);
  }

  TranslationJobStatus status(const std::string& job) {
    return (*load_translation_job(conn_, job))->status;
  }

  // No test moves this clock, so a job that is taken up again or a block that is retried gets
  // there without any time passing.
  int64_t now_ = 10'000;
  std::optional<std::string> resolve_error_;
  std::function<void(db::Connection&)> during_call_;
  std::vector<uint64_t> stored_;
  bool exiting_ = false;
};

Result<std::string> echo(std::string_view source) { return "fr: " + std::string(source); }

TEST_F(TranslationWorkerTest, ABudgetCutJobGoesBackToTheQueueAndTheNextRunFinishesIt) {
  const auto job = add_job_with_blocks(30);
  auto first = run(echo);
  ASSERT_TRUE(first.status) << first.status.error().display();
  // The run stops after 24 of the 30 blocks, and run_again tells the caller that work is left.
  EXPECT_EQ(first.processed, 24u);
  EXPECT_EQ(first.completed, 24u);
  EXPECT_TRUE(first.run_again);
  EXPECT_EQ(status(job), TranslationJobStatus::kQueued);
  // The stored callback gets a running total, from 1 for the first block to 24 for the last, not
  // the size of a batch.
  EXPECT_EQ(stored_.front(), 1u);
  EXPECT_EQ(stored_.back(), 24u);
  // The book is named once although 24 of its blocks changed.
  EXPECT_EQ(first.changes.translation_book_uuids, std::vector<std::string>{"b"});

  // No ten-minute wait: the very next run takes the job up again.
  auto second = run(echo);
  ASSERT_TRUE(second.status);
  // 30 - 24 = 6 blocks remain, which fit in one run, so the job ends as done.
  EXPECT_EQ(second.processed, 6u);
  EXPECT_FALSE(second.run_again);
  EXPECT_EQ(status(job), TranslationJobStatus::kDone);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_translation_blocks WHERE status = 'done' AND "
                  "model = 'loopback-small' AND translated_text LIKE 'fr: Block %'"),
            30);
}

TEST_F(TranslationWorkerTest, AnExitDuringACallLeavesTheJobQueuedAndItsBlocksPending) {
  const auto job = add_job_with_blocks(5);
  // The program starts to exit while the third block waits for the service.
  auto translate = [&](std::string_view source) -> Result<std::string> {
    if (source == "Block 2") {
      // The flag is set before the failure returns, so the worker already sees the exit when it
      // handles the error and can tell it from a failed block.
      exiting_ = true;
      return fail("translation cancelled");
    }
    return echo(source);
  };
  auto outcome = run(translate);
  ASSERT_TRUE(outcome.status) << outcome.status.error().display();
  // Blocks 0 and 1 were stored before the exit; blocks 2, 3 and 4 are the three pending ones
  // counted below.
  EXPECT_EQ(outcome.completed, 2u);
  EXPECT_FALSE(outcome.run_again);
  EXPECT_EQ(status(job), TranslationJobStatus::kQueued);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_translation_blocks WHERE status = 'done'"), 2);
  // The null error shows that the interrupted call was not recorded against block 2.
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_translation_blocks WHERE status = 'pending' AND "
                  "error IS NULL"),
            3);

  // The next start finishes the job at once, without the stale recovery.
  exiting_ = false;
  auto next = run(echo);
  ASSERT_TRUE(next.status);
  EXPECT_EQ(next.completed, 3u);
  EXPECT_EQ(status(job), TranslationJobStatus::kDone);
}

TEST_F(TranslationWorkerTest, AFailingBlockIsRetriedThenFailsTheJob) {
  const auto job = add_job_with_blocks(3);
  auto translate = [](std::string_view source) -> Result<std::string> {
    if (source == "Block 1") return fail("rate limited");
    return echo(source);
  };
  // One run takes the failed block again in its later batches until its
  // attempts are used up.
  auto outcome = run(translate);
  ASSERT_TRUE(outcome.status) << outcome.status.error().display();
  // Blocks 0 and 2 take one attempt each and block 1 takes three, so 2 + 3 = 5 are processed while
  // only 2 complete.
  EXPECT_EQ(outcome.processed, 5u);
  EXPECT_EQ(outcome.completed, 2u);
  EXPECT_EQ(text("SELECT error FROM book_translation_blocks WHERE source_text = 'Block 1'"),
            "rate limited");
  EXPECT_EQ(count("SELECT attempt_count FROM book_translation_blocks WHERE source_text = 'Block 1'"),
            3);
  // One block out of attempts fails the whole job, yet the two finished translations stay stored.
  EXPECT_EQ(status(job), TranslationJobStatus::kFailed);
  EXPECT_EQ((*load_translation_job(conn_, job))->last_error,
            "translation block retry limit reached");
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_translation_blocks WHERE status = 'done'"), 2);
}

TEST_F(TranslationWorkerTest, AConfigurationErrorStopsTheRunAndLeavesTheBlockTaken) {
  add_job_with_blocks(2);
  resolve_error_ = "missing base url";
  auto outcome = run(echo);
  ASSERT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.error().message, "missing base url");
  // Both blocks were claimed before the configuration was resolved, and the error does not release
  // them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_translation_blocks WHERE status = 'translating'"), 2);
  EXPECT_TRUE(stored_.empty());
}

TEST_F(TranslationWorkerTest, ASourceChangedDuringTheCallStoresNothingAndTheRunGoesOn) {
  const auto job = add_job_with_blocks(2);
  bool changed = false;
  during_call_ = [&](db::Connection& conn) {
    // Only the first call edits the source; the later ones, including the second try at block 0,
    // run undisturbed.
    if (changed) return;
    changed = true;
    auto input = build_translation_block_input("b", "rev", "fr", 0, 0, 0, std::nullopt,
                                               std::nullopt, "Block 0 revised", std::nullopt,
                                               std::nullopt);
    // ASSERT_TRUE leaves only this lambda when it fails, not the test around it.
    ASSERT_TRUE(upsert_translation_block(conn, *input, 2));
  };
  auto outcome = run(echo);
  ASSERT_TRUE(outcome.status);
  // The translation of the old text never lands; the block is taken again
  // as stale and translated from its new text.
  EXPECT_EQ(outcome.processed, 3u);
  EXPECT_EQ(text("SELECT translated_text FROM book_translation_blocks WHERE block_index = 0"),
            "fr: Block 0 revised");
  EXPECT_EQ(text("SELECT translated_text FROM book_translation_blocks WHERE block_index = 1"),
            "fr: Block 1");
  EXPECT_EQ(status(job), TranslationJobStatus::kDone);
}

}  // namespace
}  // namespace bq::services::reader_translation
