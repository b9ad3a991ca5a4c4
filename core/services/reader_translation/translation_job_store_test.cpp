/*
 * Runs the job store and the real block store together on the fixture's database, following jobs
 * from request to close. Times are small integers passed in as `now`, so tie-breaks and the stale
 * cut-off can be checked to the second. Tests add a book first because jobs are refused without
 * one, then register blocks under the key "b", "rev", "fr" that the jobs use.
 */
#include "core/services/reader_translation/translation_job_store.h"

#include <gtest/gtest.h>

#include "core/library/mutations/mutations_test_support.h"
#include "core/services/reader_translation/translation_block_store.h"

namespace bq::services::reader_translation {
namespace {

using domain::TranslationJobStatus;

class TranslationJobStoreTest : public library::mutations::test_support::MutationsTest {
 protected:
  // The chunk is fixed at 0, so reading order depends on section and then index. A failed upsert
  // is reported and gives "", which lets the test run on.
  std::string block(uint32_t section, uint32_t index, std::string_view text = "Text") {
    auto input = build_translation_block_input("b", "rev", "fr", section, 0, index, std::nullopt,
                                               std::nullopt, text, std::nullopt, std::nullopt);
    auto uuid = upsert_translation_block(conn_, *input, 5);
    EXPECT_TRUE(uuid) << uuid.error().display();
    return uuid.value_or("");
  }
  // Falls back to a default row after reporting a failed load, so the comparisons that follow
  // don't dereference an empty optional.
  TranslationJobRow job(std::string_view uuid) {
    auto loaded = load_translation_job(conn_, uuid);
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : TranslationJobRow{};
  }
};

TEST_F(TranslationJobStoreTest, EnsureChecksInOrderAndReusesTheOpenJob) {
  struct Case {
    std::string book, revision, locale, message;
  };
  // Each case passes the checks ahead of its own, so its message also proves the order. The space
  // and the tab are blank only after trimming, and the last case has a full key but no book yet.
  const Case cases[] = {{" ", "rev", "fr", "missing translation job book uuid"},
                        {"b", "", "fr", "missing translation job source revision"},
                        {"b", "rev", "\t", "missing translation job target locale"},
                        {"b", "rev", "fr", "translation book not found"}};
  for (const auto& c : cases)
    EXPECT_EQ(ensure_reader_translation_job(conn_, c.book, c.revision, c.locale, "", 0, 1)
                  .error()
                  .message,
              c.message);
  // Refused requests must leave no row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_translation_jobs"), 0);

  add_book("b", "B", 1);
  // Both the padded book and the blank scope have to be normalised for the later calls to find
  // this job.
  auto first = ensure_reader_translation_job(conn_, " b ", "rev", "fr", "  ", 5, 10);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(job(*first).requested_scope_json, "{}");
  EXPECT_EQ(job(*first).book_uuid, "b");
  // The lower priority 2 must not pull the job down from 5, yet updated_at still moves from 10 to
  // 20.
  auto again = ensure_reader_translation_job(conn_, "b", "rev", "fr", "{}", 2, 20);
  EXPECT_EQ(again, first);
  EXPECT_EQ(job(*first).priority, 5);
  EXPECT_EQ(job(*first).updated_at, 20);
  EXPECT_EQ(ensure_reader_translation_job(conn_, "b", "rev", "fr", "", 9, 30), first);
  EXPECT_EQ(job(*first).priority, 9);
  // Scope is part of the key, so the same book, revision and locale can have two open jobs.
  auto other_scope = ensure_reader_translation_job(conn_, "b", "rev", "fr", "{\"s\":1}", 0, 30);
  ASSERT_TRUE(other_scope);
  EXPECT_NE(*other_scope, *first);
}

TEST_F(TranslationJobStoreTest, OnlyJobsWithLiveBlocksAreClaimed) {
  add_book("b", "B", 1);
  const auto uuid = *ensure_reader_translation_job(conn_, "b", "rev", "fr", "", 0, 10);
  // The book exists but has no blocks, so the queued job is passed over without an error and
  // without a change of status.
  auto none = claim_next_translation_job(conn_, 20);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(job(uuid).status, TranslationJobStatus::kQueued);
  block(0, 0);
  auto claimed = claim_next_translation_job(conn_, 30);
  ASSERT_TRUE(claimed && *claimed);
  EXPECT_EQ((*claimed)->uuid, uuid);
  EXPECT_EQ((*claimed)->status, TranslationJobStatus::kRunning);
  EXPECT_EQ((*claimed)->claimed_at, 30);
  EXPECT_EQ((*claimed)->attempt_count, 1);
  // The only job is running by now, and running jobs are not claimed again.
  EXPECT_FALSE(*claim_next_translation_job(conn_, 40));
}

TEST_F(TranslationJobStoreTest, BlockClaimsFinishAndRetryLimit) {
  add_book("b", "B", 1);
  // Registered out of reading order on purpose: the claims must give c (0,1), b (0,2) and then a
  // (1,0).
  const auto a = block(1, 0), b = block(0, 2), c = block(0, 1);
  ensure_reader_translation_job(conn_, "b", "rev", "fr", "", 0, 10);
  const auto running = **claim_next_translation_job(conn_, 11);
  EXPECT_TRUE(claim_translation_blocks(conn_, running, 0, 3, 12)->empty());

  auto first = claim_translation_blocks(conn_, running, 2, 3, 12);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].uuid, c);
  EXPECT_EQ((*first)[1].uuid, b);
  EXPECT_EQ((*first)[0].status, "translating");
  // At this point b and c are translating and a is pending, so the job has to stay open.
  EXPECT_EQ(*finish_translation_job(conn_, running.uuid, 3, 13), TranslationJobStatus::kRunning);

  ASSERT_TRUE(store_translated_block(conn_, c, (*first)[0].source_text_hash, "x", "m", 14));
  ASSERT_TRUE(store_translated_block(conn_, b, (*first)[1].source_text_hash, "y", "m", 14));
  // Only a is left. It is offered at 0, 1 and 2 recorded failures; the third failure brings it to
  // the limit of 3 and the next claim comes back empty.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto claim = claim_translation_blocks(conn_, running, 4, 3, 15);
    ASSERT_EQ(claim->size(), 1u) << attempt;
    EXPECT_EQ((*claim)[0].uuid, a);
    ASSERT_TRUE(mark_translation_block_failed(conn_, a, "boom", 16));
  }
  EXPECT_TRUE(claim_translation_blocks(conn_, running, 4, 3, 17)->empty());
  // Two of three blocks were translated, but the exhausted one decides the result.
  EXPECT_EQ(*finish_translation_job(conn_, running.uuid, 3, 18), TranslationJobStatus::kFailed);
  EXPECT_EQ(job(running.uuid).last_error, "translation block retry limit reached");
  EXPECT_EQ(job(running.uuid).completed_at, 18);
}

TEST_F(TranslationJobStoreTest, AllDoneClosesDoneAndNoBlocksLeavesTheJob) {
  add_book("b", "B", 1);
  add_book("empty", "E", 1);
  const auto idle = *ensure_reader_translation_job(conn_, "empty", "rev", "fr", "", 0, 10);
  // No blocks means nothing to judge by, so the job stays queued instead of closing as done.
  EXPECT_EQ(*finish_translation_job(conn_, idle, 3, 11), TranslationJobStatus::kQueued);
  EXPECT_FALSE(*finish_translation_job(conn_, "unknown", 3, 11));

  block(0, 0);
  ensure_reader_translation_job(conn_, "b", "rev", "fr", "", 0, 10);
  // The idle job has the same priority and queue time but no blocks, so this claim can only return
  // the job of "b".
  const auto running = **claim_next_translation_job(conn_, 11);
  const auto claimed = *claim_translation_blocks(conn_, running, 4, 3, 12);
  ASSERT_TRUE(store_translated_block(conn_, claimed[0].uuid, claimed[0].source_text_hash, "ok",
                                     "m", 13));
  EXPECT_EQ(*finish_translation_job(conn_, running.uuid, 3, 14), TranslationJobStatus::kDone);
  EXPECT_EQ(job(running.uuid).last_error, std::nullopt);
}

TEST_F(TranslationJobStoreTest, RecoveryRequeuesStaleWorkAndCancelsVanishedBooks) {
  add_book("b", "B", 1);
  add_book("gone", "G", 1);
  const auto stale_block = block(0, 0);
  const auto fresh_block = block(0, 1);
  ensure_reader_translation_job(conn_, "b", "rev", "fr", "", 0, 10);
  const auto running = **claim_next_translation_job(conn_, 1000);
  // Written by SQL to place the two blocks exactly on either side of the cut-off: 1000 is stale,
  // 1001 is one second too young.
  exec("UPDATE book_translation_blocks SET status = 'translating', updated_at = 1000 WHERE uuid = '" +
       stale_block + "'");
  exec("UPDATE book_translation_blocks SET status = 'translating', updated_at = 1001 WHERE uuid = '" +
       fresh_block + "'");
  // The job has to be made while its book still exists, since a request for an unknown book is
  // refused; the book is deleted afterwards.
  const auto orphan = *ensure_reader_translation_job(conn_, "gone", "rev", "fr", "", 0, 10);
  exec("DELETE FROM books WHERE uuid = 'gone'");

  // Exactly 600 s after the last touch counts as stale.
  ASSERT_TRUE(recover_stale_translation_work(conn_, 1600 - 600, 1600));
  EXPECT_EQ(text("SELECT status FROM book_translation_blocks WHERE uuid = '" + stale_block + "'"),
            "pending");
  EXPECT_EQ(text("SELECT status FROM book_translation_blocks WHERE uuid = '" + fresh_block + "'"),
            "translating");
  // Claimed at 1000, the job is stale by its own claim time and is requeued although one of its
  // blocks is still translating.
  EXPECT_EQ(job(running.uuid).status, TranslationJobStatus::kQueued);
  EXPECT_EQ(job(running.uuid).claimed_at, std::nullopt);
  EXPECT_EQ(job(orphan).status, TranslationJobStatus::kCancelled);
  EXPECT_EQ(job(orphan).last_error, "translation book not found");
  // Finishing a job that recovery already cancelled must not turn it into anything else.
  EXPECT_EQ(*finish_translation_job(conn_, orphan, 3, 1700), TranslationJobStatus::kCancelled);
}

TEST_F(TranslationJobStoreTest, RequeueTakesOnlyARunningJob) {
  add_book("b", "B", 1);
  block(0, 0);
  ensure_reader_translation_job(conn_, "b", "rev", "fr", "", 0, 10);
  const auto running = **claim_next_translation_job(conn_, 11);
  ASSERT_TRUE(requeue_translation_job(conn_, running.uuid, 12));
  EXPECT_EQ(job(running.uuid).status, TranslationJobStatus::kQueued);
  EXPECT_EQ(job(running.uuid).claimed_at, std::nullopt);
  // The count of 2 shows both that a requeued job can be claimed at once and that requeueing keeps
  // the earlier attempt.
  EXPECT_EQ((**claim_next_translation_job(conn_, 13)).attempt_count, 2);
}

}  // namespace
}  // namespace bq::services::reader_translation
