// A data directory with data.db, a full-text index, books whose sources are
// written by the test, and a worker clock that never sleeps.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/db/schema.h"
#include "core/search/query_engine.h"
#include "core/search/search_index_store.h"
#include "core/services/book_index/book_index_test_support.h"
#include "core/services/book_index/index_worker.h"
#include "core/services/books/drain.h"
#include "core/services/books/queue_signal.h"

namespace bq::book_index::test_support {

// A test adds books, enqueues jobs and calls `run_worker`, then looks at the job rows, the search
// hits, `waits_` and `published_`. The two hooks let it change something in the middle of a run.
class BookIndexFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = dir_.path();
    auto conn = books::open_database_connection(app_ / "data.db");
    ASSERT_TRUE(conn) << conn.error().chain();
    conn_ = std::move(*conn);
    auto schema = db::initialize_library_schema(conn_);
    ASSERT_TRUE(schema) << schema.error().chain();
    index_ = search::create_search_index_handle(app_ / ".fulltext_index");
    // The clock's functions capture `this`, so the clock must not outlive the fixture.
    clock_.monotonic_now = [this] { return mono_; };
    // Unix time follows the simulated monotonic time in whole seconds: after waits of 2.5 s in
    // total it is 1'700'000'002.
    clock_.unix_now = [this] {
      return base_unix_ +
             std::chrono::duration_cast<std::chrono::seconds>(mono_ - mono_start_).count();
    };
    // Records the wait and moves the time on by it, which is what lets a deadline pass without
    // sleeping. The hook runs last, so `now()` called inside it gives the time after the wait.
    clock_.wait = [this](books::BookImportRuntimeState&, std::chrono::nanoseconds d) {
      waits_.push_back(d);
      mono_ += d;
      if (on_wait_) on_wait_();
    };
  }

  int64_t now() { return clock_.unix_now(); }

  // Writes the source under src/{uuid}/ and adds the book row.
  void add_book(const std::string& uuid, const std::string& extension,
                const std::vector<std::uint8_t>& bytes, const std::string& title = "Title") {
    // For uuid "b1" and extension "txt" this is "src/b1/b1.source.txt". The row stores this
    // relative path, and the job carries the directory it is resolved against.
    const std::string relative = "src/" + uuid + "/" + uuid + ".source." + extension;
    std::filesystem::create_directories((app_ / relative).parent_path());
    // The stream is a temporary and is closed at the end of the statement, so the file is complete
    // before the row names it.
    std::ofstream(app_ / relative, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    auto st = conn_.prepare("INSERT INTO books (uuid, title, path) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(st);
    st->bind_all(uuid, title, relative);
    ASSERT_TRUE(st->run());
  }

  db::BookIndexJob enqueue(const std::string& uuid, bool force = false) {
    auto job = db::enqueue_book_index_job(conn_, uuid, app_.string(), "book_index", now(), force);
    EXPECT_TRUE(job) << job.error().chain();
    return job ? *job : db::BookIndexJob{};
  }

  // A missing job fails the test but returns a default job, so the caller can go on without an
  // empty optional.
  db::BookIndexJob job_of(const std::string& uuid) {
    auto job = db::get_book_index_job_for_book(conn_, uuid);
    EXPECT_TRUE(job && *job);
    return job && *job ? **job : db::BookIndexJob{};
  }

  Result<BookIndexRunSummary> run_worker(const IndexAttempt& attempt = index_claimed_book,
                                         const IndexWorkerLanes& lanes = {},
                                         const DamagedIndexHeal& heal = {}) {
    // Keeps the book uuids of each call, drops the change batch and reports success. The hook runs
    // after the uuids are recorded.
    IndexProgressPublisher publisher = [this](db::Connection&, std::vector<std::string> indexed,
                                              domain::CoreDomainChangeBatch) {
      published_.push_back(std::move(indexed));
      if (on_publish_) on_publish_();
      return Status{};
    };
    return run_book_index_worker(signal_, conn_, *index_, publisher, clock_, attempt, lanes, heal);
  }

  // One entry for each hit in hit order, so a book with two matching chunks is listed twice.
  std::vector<std::string> books_found(const std::string& query) {
    search::TextSearchRequest request;
    request.query = query;
    auto hits = search::search_text_chunks(*index_, request);
    EXPECT_TRUE(hits) << hits.error().chain();
    std::vector<std::string> books;
    if (hits)
      for (const auto& hit : *hits) books.push_back(hit.book_uuid);
    return books;
  }

  // Declared first and so destroyed last: the connection and the fixture's index handle are
  // released before the directory is deleted.
  TempDir dir_;
  std::filesystem::path app_;
  db::Connection conn_;
  std::shared_ptr<search::SearchIndexHandle> index_;
  books::BookImportRuntimeState signal_;
  IndexWorkerClock clock_;
  // Both time points start equal, so their difference is the sum of all waits so far.
  std::chrono::steady_clock::time_point mono_start_{};
  std::chrono::steady_clock::time_point mono_{};
  int64_t base_unix_ = 1'700'000'000;
  std::vector<std::chrono::nanoseconds> waits_;
  std::function<void()> on_wait_;
  std::function<void()> on_publish_;
  std::vector<std::vector<std::string>> published_;
};

}  // namespace bq::book_index::test_support
