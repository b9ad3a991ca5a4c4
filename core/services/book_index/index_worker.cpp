#include "core/services/book_index/index_worker.h"

#include <fmt/format.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <variant>

#include "core/db/rows/jobs/index_job_rows.h"
#include "core/db/unsynced_commits.h"
#include "core/search/index_compaction.h"
#include "core/search/index_operations.h"
#include "core/search/search_workers.h"
#include "core/services/book_index/index_attempt.h"
#include "core/services/books/failure_codes.h"
#include "core/utils/error_codes.h"
#include "core/utils/log.h"

namespace bq::book_index {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// The books of a batch for each lane: the batch's books of one shard are
// written as one run, so that a batch of a few times the lanes puts
// several books in each run.
constexpr size_t kBatchBooksPerLane = 4;

// The connection the books attempted on the calling thread use while it
// serves a batch.
thread_local db::Connection* t_lane_connection = nullptr;

Result<bool> import_jobs_pending(db::Connection& conn) {
  auto st =
      BQ_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM book_import_jobs "
                          "WHERE status IN ('queued', 'awaiting_metadata', 'ingesting'))"));
  BQ_TRY(st.step());
  return st.boolean(0);
}

// The attempt, with an exception that escapes it turned into its error: left
// to unwind, it would end the worker's task with the job still 'running',
// which the next start gives back its attempt, so the job would fail the
// same way at every start and hold up every book queued after it.
IndexAttemptResult guarded_attempt(const IndexAttempt& attempt, db::Connection& conn,
                                   search::SearchIndexHandle& index, const db::BookIndexJob& job,
                                   int64_t now) {
  try {
    return attempt(conn, index, job, now);
  } catch (const std::bad_alloc&) {
    // Shown as a book too large to index.
    return fail(Error(error_code::kLimitExceeded, "book index attempt ran out of memory"));
  } catch (const std::exception& e) {
    return fail(fmt::format("book index attempt failed: {}", e.what()));
  } catch (...) {
    return fail("book index attempt failed");
  }
}

struct Pending {
  std::vector<std::string> indexed;
  domain::CoreDomainChangeBatch batch = domain::new_change_batch();
};

// A damaged index fails every book written to it, at each retry, until a
// search or the next start builds it again: the first damage the call meets
// (a book's write, or the compaction after a run) has it built again at
// once, every book scheduled anew. Damage met after that is only logged.
void heal_once(const DamagedIndexHeal& heal, bool& healed, db::Connection& conn,
               const Error& damage) {
  if (!heal) return;
  if (healed) {
    log::warn("Search index is damaged again, left to the books' retries: {}", damage.chain());
    return;
  }
  healed = true;
  log::warn("Search index is damaged, built again: {}", damage.chain());
  if (auto done = heal(conn); !done) {
    log::warn("Search index could not be built again: {}", done.error().display());
  }
}

class Run {
 public:
  Run(books::BookImportRuntimeState& signal, db::Connection& conn, search::SearchIndexHandle& index,
      const IndexProgressPublisher& publisher, const IndexWorkerClock& clock,
      const IndexAttempt& attempt, const IndexWorkerLanes& lanes, const DamagedIndexHeal& heal,
      bool& healed)
      : signal_(signal),
        conn_(conn),
        index_(index),
        publisher_(publisher),
        clock_(clock),
        attempt_(attempt),
        lanes_(lanes),
        heal_(heal),
        healed_(healed) {}

  Status drain(BookIndexRunSummary& summary);

 private:
  Status publish() {
    std::vector<std::string> indexed = std::exchange(pending_.indexed, {});
    domain::CoreDomainChangeBatch batch = std::exchange(pending_.batch, domain::new_change_batch());
    if (!publisher_) return {};
    return publisher_(conn_, std::move(indexed), std::move(batch));
  }
  void wait(nanoseconds d) { clock_.wait(signal_, d); }
  nanoseconds processor_now() const {
    return clock_.processor_now ? clock_.processor_now() : nanoseconds::zero();
  }
  // A run that ends on a bookkeeping error would otherwise leave its claimed
  // job 'running' until the next start-up; it goes back to the queue with its
  // attempt given back.
  void release_claimed_job(const db::BookIndexJob& job, int64_t now) {
    auto st = conn_.prepare(
        "UPDATE book_index_jobs SET status = 'queued', attempt_count = MAX(attempt_count - 1, 0), "
        "claimed_at = NULL, updated_at = ?3 "
        "WHERE uuid = ?1 AND generation = ?2 AND status = 'running'");
    if (!st) return;
    st->bind_all(job.uuid, job.generation, now);
    (void)st->run();
  }

  // Further jobs due beside `first`, up to a batch's books for the lanes
  // there are connections for.
  Result<std::vector<db::BookIndexJob>> claim_batch(db::BookIndexJob first, int64_t now,
                                                    const std::optional<std::string>& preferred) {
    std::vector<db::BookIndexJob> batch{std::move(first)};
    if (lanes_.count <= 1 || !lanes_.open_connection) return batch;
    // A connection for each lane, not for each book: each holds its own copy
    // of the library's schema and statements (some 450 kB), and sixteen of
    // them, open for as long as a run lasts, held some 7 MB while 1,000 new
    // books were indexed at start.
    while (extra_.size() + 1 < lanes_.count && !connections_failed_) {
      auto opened = lanes_.open_connection();
      if (!opened) {
        log::write_verbatim(
            fmt::format("Book index lane connection failed: {}", opened.error().chain()));
        connections_failed_ = true;
        break;
      }
      // Its commits are bookkeeping as the run's own are (see
      // run_book_index_worker).
      (void)opened->exec("PRAGMA synchronous = NORMAL");
      extra_.push_back(std::move(*opened));
    }
    const size_t books = extra_.empty() ? 1 : (extra_.size() + 1) * kBatchBooksPerLane;
    while (batch.size() < books) {
      auto more = db::claim_due_book_index_job(conn_, now, preferred);
      if (!more) {
        for (const auto& job : batch) release_claimed_job(job, now);
        return fail(std::move(more).error());
      }
      if (!*more) break;
      batch.push_back(std::move(**more));
    }
    return batch;
  }

  // The batch's attempts, side by side on the index's search threads, at
  // most one for each lane at once, their books written to the index as
  // one batch (a shard's books as one run, see search::BookWriteBatch);
  // adds the processor time the threads used, each its own, to `work`.
  // Each thread attempts its books on its lane's connection: a book that
  // waits for its batch's other books to be written holds no statement nor
  // transaction there, and the books the thread takes up meanwhile use the
  // connection one at a time, each to its end before the one it waits in.
  std::vector<IndexAttemptResult> attempt_batch(const std::vector<db::BookIndexJob>& batch,
                                                int64_t now, nanoseconds& work) {
    std::vector<IndexAttemptResult> results(batch.size());
    if (batch.size() == 1) {
      const auto before = processor_now();
      results[0] = guarded_attempt(attempt_, conn_, index_, batch[0], now);
      work += processor_now() - before;
      return results;
    }
    search::BookWriteBatch writes(batch.size(), [&](size_t k) {
      results[k] = guarded_attempt(attempt_, *t_lane_connection, index_, batch[k], now);
    });
    const size_t threads = batch_threads(batch.size());
    std::vector<nanoseconds> used(threads);
    index_.search_workers().run(
        threads,
        [&](size_t t) {
          const auto before = processor_now();
          db::Connection* const outer =
              std::exchange(t_lane_connection, t == 0 ? &conn_ : &extra_[t - 1]);
          writes.serve();
          t_lane_connection = outer;
          used[t] = processor_now() - before;
        },
        search::SearchWorkers::Wait::kBlock);
    for (const nanoseconds thread : used) work += thread;
    return results;
  }

  void heal_damaged_index(const Error& damage) { heal_once(heal_, healed_, conn_, damage); }

  // The threads a batch of `books` is attempted on: one for each lane
  // with a connection.
  size_t batch_threads(size_t books) const { return std::min(books, extra_.size() + 1); }

  books::BookImportRuntimeState& signal_;
  db::Connection& conn_;
  search::SearchIndexHandle& index_;
  const IndexProgressPublisher& publisher_;
  const IndexWorkerClock& clock_;
  const IndexAttempt& attempt_;
  const IndexWorkerLanes& lanes_;
  const DamagedIndexHeal& heal_;
  bool& healed_;
  std::vector<db::Connection> extra_;
  bool connections_failed_ = false;
  Pending pending_;
  uint64_t attempts_ = 0;
  // Work done since the last pause.
  nanoseconds worked_{0};
};

Status Run::drain(BookIndexRunSummary& summary) {
  auto last_emission = clock_.monotonic_now();
  while (!books::queue_stop_requested(signal_)) {
    if (BQ_TRY(import_jobs_block_indexing(signal_, conn_))) {
      wait(250ms);
      continue;
    }
    if (!BQ_TRY(db::has_active_book_index_jobs(conn_))) break;
    const auto availability = BQ_TRY(search::ensure_search_index_available(index_));
    if (const auto* retry = std::get_if<search::SearchIndexRetryAfter>(&availability)) {
      wait(retry->seconds + retry->nanos);
      continue;
    }

    const int64_t now = clock_.unix_now();
    const std::optional<std::string> preferred = books::active_reading_book_uuid(signal_);
    auto job = BQ_TRY(db::claim_due_book_index_job(conn_, now, preferred));
    if (!job) {
      if (!pending_.indexed.empty()) BQ_CHECK(publish());
      if (preferred) {
        wait(2s);
        continue;
      }
      const auto retry_at = BQ_TRY(db::earliest_book_index_retry_at(conn_));
      if (!retry_at) break;
      wait(index_retry_wait(*retry_at, now));
      continue;
    }

    const auto start = clock_.monotonic_now();
    // The run's own bookkeeping and the attempts on their lanes: the index's
    // work, without what the program's other threads did meanwhile.
    auto own_start = processor_now();
    nanoseconds processor{0};
    if (attempts_ == 0) {
      if (auto st = publish(); !st) {
        release_claimed_job(*job, now);
        return st;
      }
    }
    const std::vector<db::BookIndexJob> batch =
        BQ_TRY(claim_batch(std::move(*job), now, preferred));
    processor += processor_now() - own_start;
    std::vector<IndexAttemptResult> results = attempt_batch(batch, now, processor);
    own_start = processor_now();
    bool quiet_success = true;
    std::optional<Error> damage;
    for (size_t k = 0; k < batch.size(); ++k) {
      const db::BookIndexJob& claimed = batch[k];
      auto& attempt = results[k];
      ++attempts_;
      ++summary.attempts;
      if (attempt && *attempt) {
        summary.indexed_book_uuids.push_back(claimed.book_uuid);
        pending_.indexed.push_back(claimed.book_uuid);
        domain::merge_change_batch(pending_.batch, std::move(**attempt));
        continue;
      }
      quiet_success = false;
      if (attempt) continue;
      const Error& error = attempt.error();
      if (books::queue_stop_requested(signal_) && index_attempt_was_stopped(error)) {
        // Cut off by the stop, not failed by its book: it stays queued.
        release_claimed_job(claimed, now);
        continue;
      }
      ++summary.failed_attempts;
      const std::string message = books::error_chain_message(error);
      const std::string code = index_failure_code(error);
      auto recorded = db::record_book_index_attempt_failure(
          conn_, claimed.uuid, claimed.generation, message, code, now,
          /*may_retry=*/!index_failure_is_final(error));
      if (!recorded) {
        // The jobs of the batch not yet recorded go back too; those that
        // ended are left as they are.
        for (size_t j = k; j < batch.size(); ++j) release_claimed_job(batch[j], now);
        return fail(std::move(recorded).error());
      }
      const db::BookIndexJob& stored = *recorded;
      log::warn("Book index attempt failed book_uuid={} attempt={}/{} status={}: {}",
                claimed.book_uuid, stored.attempt_count, stored.max_attempts, stored.status,
                message);
      if (!damage && search::is_index_damaged_error(error)) damage = error;
    }
    if (damage) heal_damaged_index(*damage);

    const bool more = BQ_TRY(db::has_active_book_index_jobs(conn_));
    const auto after = clock_.monotonic_now();
    const bool publish_now =
        !quiet_success || !more || !change_batch_is_empty(pending_.batch) ||
        std::chrono::duration_cast<std::chrono::seconds>(after - last_emission).count() > 1 ||
        after - start >= 500ms;
    if (publish_now) {
      BQ_CHECK(publish());
      last_emission = clock_.monotonic_now();
    }
    // The pause is owed for a stretch of work, not for each batch: books
    // that take a few milliseconds each would otherwise wait the shortest
    // pause after every batch, indexing far below the pace the pause
    // allows. A stretch ends once its work would earn the shortest pause,
    // or at a failure, which is never followed at once by the next job.
    processor += processor_now() - own_start;
    // Shared out among the threads that worked at once, not among the
    // batch's books, which took turns on them.
    worked_ += clock_.processor_now
                   ? index_batch_work(after - start, processor, batch_threads(batch.size()))
                   : after - start;
    if (more && (worked_ >= kIndexWorkStretch || !quiet_success)) {
      const auto deadline = clock_.monotonic_now() + index_throttle_pause(worked_);
      worked_ = nanoseconds::zero();
      // A book's text, its tokens and the segmenter's one-off dictionary
      // load leave freed pages in the worker's malloc arena, which glibc
      // keeps; the runtime hands them back only once no work runs, which a
      // worker draining a long queue never lets happen. They go back within
      // each pause, at a cost of a few milliseconds against its 250 or more.
      malloc_trim(0);
      for (auto t = clock_.monotonic_now(); t < deadline && !books::queue_stop_requested(signal_);
           t = clock_.monotonic_now()) {
        wait(deadline - t);
      }
    }
  }
  if (!pending_.indexed.empty() || attempts_ == 0) BQ_CHECK(publish());
  return {};
}

// A run of indexing leaves the index's tables loosely filled, one commit a
// book; once enough was written the index is compacted. A failure leaves
// the old index in use; one that found the index's files damaged has it
// built again, as a book's write that meets the damage does, since every
// search and write would meet it too.
void compact_after_run(search::SearchIndexHandle& index, db::Connection& conn,
                       const DamagedIndexHeal& heal, bool& healed) {
  auto outcome = search::compact_search_index_if_due(index);
  if (!outcome) {
    log::warn("Search index compaction failed: {}", outcome.error().chain());
    if (search::is_index_damaged_error(outcome.error()))
      heal_once(heal, healed, conn, outcome.error());
  } else if (outcome->compacted) {
    log::info("Search index compacted from {} to {} bytes", outcome->bytes_before,
              outcome->bytes_after);
  } else if (!outcome->skipped.empty()) {
    log::info("Search index compaction skipped: {}", outcome->skipped);
  }
}

}  // namespace

int64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

IndexWorkerClock system_index_worker_clock() {
  IndexWorkerClock clock;
  clock.monotonic_now = [] { return std::chrono::steady_clock::now(); };
  clock.unix_now = [] { return unix_seconds_now(); };
  clock.processor_now = [] {
    timespec ts{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return nanoseconds::zero();
    return std::chrono::seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
  };
  clock.wait = [](books::BookImportRuntimeState& signal, nanoseconds d) {
    const auto ns = d.count() < 0 ? 0 : d.count();
    books::wait_for_index_wakeup(signal, ns / 1000000000, ns % 1000000000);
  };
  return clock;
}

nanoseconds index_batch_work(nanoseconds elapsed, nanoseconds processor, size_t lanes) {
  if (lanes == 0 || processor.count() <= 0) return elapsed;
  return std::min(elapsed, processor / static_cast<int64_t>(lanes));
}

nanoseconds index_throttle_pause(nanoseconds elapsed) {
  constexpr nanoseconds kMin = 250ms;
  constexpr nanoseconds kMax = 30s;
  if (elapsed.count() <= 0) return kMin;
  if (elapsed > kMax / 3) return kMax;
  const nanoseconds pause = elapsed * 3;
  return pause < kMin ? kMin : pause;
}

std::chrono::seconds index_retry_wait(int64_t retry_at, int64_t now) {
  int64_t delta = 0;
  if (retry_at > now) {
    delta = (now < 0 && retry_at > std::numeric_limits<int64_t>::max() + now)
                ? std::numeric_limits<int64_t>::max()
                : retry_at - now;
  }
  if (delta < 1) delta = 1;
  if (delta > 300) delta = 300;
  return std::chrono::seconds(delta);
}

Result<bool> import_jobs_block_indexing(books::BookImportRuntimeState& signal,
                                        db::Connection& conn) {
  if (!books::import_queue_busy(signal)) return false;
  return import_jobs_pending(conn);
}

Result<BookIndexRunSummary> run_book_index_worker(
    books::BookImportRuntimeState& signal, db::Connection& conn, search::SearchIndexHandle& index,
    const IndexProgressPublisher& publisher, const IndexWorkerClock& clock,
    const IndexAttempt& attempt, const IndexWorkerLanes& lanes, const DamagedIndexHeal& heal) {
  BookIndexRunSummary summary;
  bool healed = false;
  while (true) {
    if (!books::begin_index_worker(signal)) return summary;
    // A job's claim and its end are redone when a power cut loses them (the
    // next start puts a running job back in the queue, and a book whose
    // index documents went with them is indexed again), and the documents
    // themselves reach the disk only as the run ends: the run's commits do
    // not wait for the disk one by one, and the checkpoint below writes
    // them out together.
    std::optional<db::UnsyncedCommits> unsynced;
    unsynced.emplace(conn);
    Run run(signal, conn, index, publisher, clock, attempt, lanes, heal, healed);
    // Whatever escapes the run still ends it below, so that a later request
    // can start a worker again.
    Status drained = [&]() -> Status {
      try {
        return run.drain(summary);
      } catch (const std::exception& e) {
        return fail(fmt::format("book index run failed: {}", e.what()));
      } catch (...) {
        return fail("book index run failed");
      }
    }();
    // The run's commits go to disk together, before the compaction copies
    // the index.
    Status synced = search::sync_search_index(index);
    if (!synced) {
      log::warn("Search index sync failed: {}", synced.error().chain());
    }
    unsynced.reset();
    (void)conn.exec("PRAGMA wal_checkpoint(PASSIVE)");
    // Still the active worker, so that work asked for meanwhile waits for
    // the swap instead of writing beside the copy.
    if (drained && synced && !books::queue_stop_requested(signal)) {
      compact_after_run(index, conn, heal, healed);
    }
    const bool again = books::finish_index_worker(signal);
    if (!drained) {
      // A request made during the failed run would otherwise stay marked as
      // scheduled with no task behind it, and no later request could start one.
      if (again) books::cancel_index_request(signal);
      return fail(std::move(drained).error());
    }
    if (!again) return summary;
  }
}

}  // namespace bq::book_index
