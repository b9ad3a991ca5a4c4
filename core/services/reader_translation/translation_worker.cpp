/*
 * Drives one worker run: recover stale work, then claim a job, claim a small batch of its blocks,
 * translate them one by one and settle the job, until the queue is empty or the block budget is
 * used up. Database steps each take the library lock for themselves, and the model call happens
 * between them with the lock free. A block that fails to translate is recorded and the run goes
 * on; lock and database errors and a failed `resolve` end it. Changes and counters gather in one
 * outcome, which is returned even when the run stops early.
 */
#include "core/services/reader_translation/translation_worker.h"

#include <limits>
#include <optional>

#include "core/ai/translation/translation_calls.h"
#include "core/services/reader_translation/translation_block_store.h"
#include "core/services/reader_translation/translation_job_store.h"

namespace bq::services::reader_translation {
namespace {

constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

class WorkerRun {
 public:
  explicit WorkerRun(const TranslationWorkerEnv& env)
      : env_(env), outcome_{.status = {}, .changes = domain::new_change_batch()} {}

  TranslationWorkerOutcome run() {
    outcome_.status = drive();
    return std::move(outcome_);
  }

 private:
  // The lock is held until `step` returns, so whatever one step reads and writes belongs together.
  // A lock failure comes back in the step's own result type.
  template <class F>
  auto locked(F&& step) -> decltype(step(std::declval<db::Connection&>())) {
    auto guard = env_.library->lock_or_fail(std::string(kPoisoned));
    if (!guard) return fail(guard.error());
    return step(**guard);
  }

  Status settle(const TranslationJobRow& job) {
    return locked([&](db::Connection& conn) -> Status {
      BQ_CHECK(finish_translation_job(conn, job.uuid, kTranslationAttemptLimit, env_.now()));
      return {};
    });
  }

  // Takes the lock twice, to resolve the settings and to store the result. A returned error stops
  // the run, so a failed model call returns success once it is recorded.
  Status handle(const db::BookTranslationBlock& block) {
    auto resolved = locked([&](db::Connection& conn) { return env_.resolve(conn, block.target_locale); });
    if (!resolved) return fail(resolved.error());
    Result<std::string> text =
        env_.translate ? env_.translate(*resolved, block.source_text)
                       : ai::translation::translate_reader_block(
                             resolved->config, {block.source_text, resolved->target_locale},
                             resolved->prompt_overrides, env_.cancelled);
    // Asked only after a failure: a call cut short by the exit must not use up one of the block's
    // attempts, while a text that did arrive is still stored.
    if (!text && cancelled()) {
      cut_off_ = true;
      return {};
    }
    if (!text) {
      auto marked = locked([&](db::Connection& conn) {
        return mark_translation_block_failed(conn, block.uuid, text.error().display(), env_.now());
      });
      if (!marked) return fail(marked.error());
      domain::merge_change_batch(outcome_.changes, std::move(*marked));
      return {};
    }
    auto stored = locked([&](db::Connection& conn) {
      return store_translated_block(conn, block.uuid, block.source_text_hash, *text,
                                    resolved->config.model, env_.now());
    });
    if (!stored) return fail(stored.error());
    domain::merge_change_batch(outcome_.changes, std::move(*stored));
    if (outcome_.completed < std::numeric_limits<uint64_t>::max()) ++outcome_.completed;
    if (env_.stored) env_.stored(outcome_.completed);
    return {};
  }

  Status drive() {
    BQ_CHECK(locked([&](db::Connection& conn) {
      const int64_t now = env_.now();
      return recover_stale_translation_work(conn, now - kTranslationStaleAgeSecs, now);
    }));
    for (;;) {
      auto claimed = locked([&](db::Connection& conn) {
        return claim_next_translation_job(conn, env_.now());
      });
      if (!claimed) return fail(claimed.error());
      if (!*claimed) return {};
      const TranslationJobRow job = std::move(**claimed);
      for (;;) {
        // The subtraction can't wrap: a batch never exceeds what is left, and the run returns once
        // 24 is reached. After 22 blocks the limit is 2.
        const size_t limit =
            std::min(kTranslationBatchBlocks, kTranslationRunBudget - outcome_.processed);
        auto blocks = locked([&](db::Connection& conn) {
          return claim_translation_blocks(conn, job, limit, kTranslationAttemptLimit, env_.now());
        });
        if (!blocks) return fail(blocks.error());
        // Nothing claimable is left, so the job is closed if its blocks allow it and the outer
        // loop takes the next one.
        if (blocks->empty()) {
          BQ_CHECK(settle(job));
          break;
        }
        for (size_t i = 0; i < blocks->size(); ++i) {
          if (!cut_off_ && cancelled()) cut_off_ = true;
          if (!cut_off_) BQ_CHECK(handle((*blocks)[i]));
          // Index i still belongs to the unfinished block, so that block is released along with
          // the rest.
          if (cut_off_) return stop_cut_off(job, *blocks, i);
          ++outcome_.processed;
        }
        // Settled before the budget test, so a job whose last block was also the run's last is
        // closed and not requeued.
        BQ_CHECK(settle(job));
        if (outcome_.processed >= kTranslationRunBudget) return stop_at_budget(job);
      }
    }
  }

  // A job cut at the budget would otherwise stay running until the stale
  // recovery, ten minutes later: put it back and ask for another run.
  Status stop_at_budget(const TranslationJobRow& job) {
    return locked([&](db::Connection& conn) -> Status {
      const auto current = BQ_TRY(load_translation_job(conn, job.uuid));
      // A job that was just closed needs no further run, so run_again stays false.
      if (!current || current->status != domain::TranslationJobStatus::kRunning) return {};
      BQ_CHECK(requeue_translation_job(conn, job.uuid, env_.now()));
      outcome_.run_again = true;
      return {};
    });
  }

  bool cancelled() const { return env_.cancelled && env_.cancelled(); }

  // The program is exiting: the block in hand and those after it go back
  // to pending and the job to the queue, so the next start carries on
  // instead of waiting for the stale recovery.
  Status stop_cut_off(const TranslationJobRow& job, const std::vector<db::BookTranslationBlock>& blocks,
                      size_t from) {
    std::vector<std::string> rest;
    for (size_t i = from; i < blocks.size(); ++i) rest.push_back(blocks[i].uuid);
    return locked([&](db::Connection& conn) -> Status {
      BQ_CHECK(release_translation_blocks(conn, rest, env_.now()));
      return requeue_translation_job(conn, job.uuid, env_.now());
    });
  }

  // Held by reference, so the environment has to outlive the run.
  const TranslationWorkerEnv& env_;
  TranslationWorkerOutcome outcome_;
  bool cut_off_ = false;
};

}  // namespace

TranslationWorkerOutcome run_reader_translation_worker(const TranslationWorkerEnv& env) {
  return WorkerRun(env).run();
}

}  // namespace bq::services::reader_translation
