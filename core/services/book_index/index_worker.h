// The index worker: one run drains the due index jobs one attempt at a time,
// yields to a busy import drain and to the book being read, paces itself
// after each stretch of work and announces progress in coalesced events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/search/search_index_store.h"
#include "core/services/book_index/index_attempt.h"
#include "core/services/books/queue_signal.h"
#include "core/utils/error.h"

namespace bq::book_index {

struct BookIndexRunSummary {
  std::vector<std::string> indexed_book_uuids;
  uint64_t attempts = 0;
  uint64_t failed_attempts = 0;
};

// Sends `book_import_queue_changed` with the books indexed since the last
// event and their merged change batch.
using IndexProgressPublisher =
    std::function<Status(db::Connection& conn, std::vector<std::string> indexed_book_uuids,
                         domain::CoreDomainChangeBatch domain_changes)>;

// The clocks and the wait of a run; tests replace them to run without
// sleeping.
struct IndexWorkerClock {
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;
  std::function<int64_t()> unix_now;
  // One wait on the signal, ended early by any request.
  std::function<void(books::BookImportRuntimeState&, std::chrono::nanoseconds)> wait;
  // The processor time the calling thread has used so far, read around
  // each attempt on its lane and around the run's own steps; without it, a
  // batch's work is its time on the monotonic clock.
  std::function<std::chrono::nanoseconds()> processor_now;
};

// The work a batch of `lanes` attempts did: the processor time its lanes
// and the run's steps used, shared out among its lanes, and never more than
// the time it took. On a machine whose cores are busy with other programs,
// a book takes longer while it waits for a core; that wait is no work of the
// index, and paused for three times over it would make indexing yield
// twice. What the program's other threads do meanwhile (covers being drawn,
// books being fetched) is no work of the index either.
std::chrono::nanoseconds index_batch_work(std::chrono::nanoseconds elapsed,
                                          std::chrono::nanoseconds processor, size_t lanes);

IndexWorkerClock system_index_worker_clock();

// Whole Unix seconds; 0 before 1970.
int64_t unix_seconds_now();

// The pause after a stretch of work that took `elapsed`: three times as
// long, within 250 ms and 30 s.
std::chrono::nanoseconds index_throttle_pause(std::chrono::nanoseconds elapsed);
// A stretch of work goes on (job after job, batch after batch) until its
// work has come to this, a third of the shortest pause, so that the pause
// after it is three times its work however short its books are.
inline constexpr std::chrono::nanoseconds kIndexWorkStretch = std::chrono::milliseconds(250) / 3;
// The idle wait until the earliest retry: t - now seconds within 1 and 300.
std::chrono::seconds index_retry_wait(int64_t retry_at, int64_t now);

// True while the import drain is busy and import jobs are still ahead of
// indexing (queued, awaiting metadata or ingesting).
Result<bool> import_jobs_block_indexing(books::BookImportRuntimeState& signal,
                                        db::Connection& conn);

// One attempt on a claimed job; index_claimed_book, or a stand-in in tests.
using IndexAttempt =
    std::function<IndexAttemptResult(db::Connection& conn, search::SearchIndexHandle& index,
                                     const db::BookIndexJob& job, int64_t now)>;

// Books indexed side by side: a batch of a few times `count` claimed jobs
// is attempted on `count` of the index's search threads, each thread with
// a connection of its own, so that books of different shards are written in
// parallel and the batch's books of one shard are written together, as
// one run of the index. The run's own connection serves the first thread
// and all the job bookkeeping.
struct IndexWorkerLanes {
  size_t count = 1;
  // A further connection to the library database, for each lane beside the
  // first; opened once per run, when first needed.
  std::function<Result<db::Connection>()> open_connection;
};

// Empties the index and schedules every book again, given the run's own
// connection: what the run asks for when a book's write met the index's
// files damaged (a block that cannot be read, a structure Xapian calls
// corrupt, a pair file that fails its check), which no retry of the book
// mends, as a search that meets the damage does.
using DamagedIndexHeal = std::function<Status(db::Connection& conn)>;

// Attempts of one batch all end before the run looks at a stop request, so
// a run stopped with work in flight ends cleanly once they have; a claimed
// job that a failing run leaves unrecorded goes back to the queue.
// An empty summary when another run is active. An attempt that throws (an
// allocation refused while a huge book is read, say) is a failed attempt
// like any other: the job goes on to its retries and, after its last one,
// to 'failed' with the exception's text, and the queue goes on.
// With `heal`, the first write of the call, or compaction after a run, that
// meets a damaged index has it built again; damage met after that is left
// to the jobs' retries, so that an index damaged again and again is not
// rebuilt without end.
Result<BookIndexRunSummary> run_book_index_worker(
    books::BookImportRuntimeState& signal, db::Connection& conn, search::SearchIndexHandle& index,
    const IndexProgressPublisher& publisher, const IndexWorkerClock& clock,
    const IndexAttempt& attempt = index_claimed_book, const IndexWorkerLanes& lanes = {},
    const DamagedIndexHeal& heal = {});

}  // namespace bq::book_index
