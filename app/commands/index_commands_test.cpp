#include "app/commands/index_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/command_test_support.h"
#include "app/commands/import_commands.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/search/index_operations.h"
#include "core/search/query_engine.h"
#include "core/services/search/lazy_search_adapter.h"

namespace bq::app::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class IndexCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
  }
  void TearDown() override {
    // Background work holds the handle; let it end first.
    startup_search_maintenance_state(*app_)->wait_until_idle();
    EXPECT_TRUE(wait_for_index_worker());
    CommandTest::TearDown();
  }

  void add_markdown_book(const std::string& uuid, const std::string& text) {
    const std::string relative = "src/" + uuid + "/" + uuid + ".source.md";
    fs::create_directories((app_->app_data_dir() / relative).parent_path());
    std::ofstream(app_->app_data_dir() / relative) << text;
    auto guard = lock_connection(state_->main_db);
    ASSERT_TRUE(guard);
    auto st = (*guard)->prepare("INSERT INTO books (uuid, title, path) VALUES (?1, 'T', ?2)");
    ASSERT_TRUE(st);
    st->bind_all(uuid, relative);
    ASSERT_TRUE(st->run());
  }

  std::optional<db::BookIndexJob> job_of(const std::string& uuid) {
    auto guard = lock_connection(state_->main_db);
    if (!guard) return std::nullopt;
    auto job = db::get_book_index_job_for_book(**guard, uuid);
    return job ? *job : std::nullopt;
  }

  bool wait_for_index_worker() {
    auto signal = book_import_runtime(*app_);
    auto idle = [&] {
      std::lock_guard lock(signal->index_worker_mutex);
      return !signal->index_worker.scheduled && !signal->index_worker.running;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!idle()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      app_->pump_for(10ms);
    }
    return true;
  }

  // The index worker closes the index it leaves unused once its queue is
  // done, after it reports itself idle.
  bool wait_until_closed(services::search::LazySearchAdapter& adapter) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (adapter.opened()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      app_->pump_for(10ms);
    }
    return true;
  }

  // Empties the book's documents in the index, as a lost index would.
  void drop_documents(const std::string& uuid) {
    auto index = app_->try_state<services::search::LazySearchAdapter>()->get_or_open_search_index();
    ASSERT_TRUE(index);
    ASSERT_TRUE(search::index_book_search_documents(**index, uuid, {}));
  }

  std::vector<std::string> books_found(const std::string& query) {
    auto adapter = app_->try_state<services::search::LazySearchAdapter>();
    auto index = adapter->get_or_open_search_index();
    EXPECT_TRUE(index);
    search::TextSearchRequest request;
    request.query = query;
    auto hits = search::search_text_chunks(**index, request);
    EXPECT_TRUE(hits) << hits.error().chain();
    std::vector<std::string> books;
    if (hits)
      for (const auto& hit : *hits) books.push_back(hit.book_uuid);
    return books;
  }
};

TEST_F(IndexCommandsTest, CompleteMissingQueuesIncompleteBooksAndWorkerIndexesThem) {
  add_markdown_book("b1", "# Garden\n\nThe axolotl swims in the pond.\n");
  // A fresh index carries the rebuild marker, so the first pass is a full one.
  auto first = call("complete_missing_full_text_indexes");
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, "1");
  ASSERT_TRUE(wait_for_index_worker());
  ASSERT_TRUE(job_of("b1"));
  EXPECT_EQ(job_of("b1")->status, "done");
  EXPECT_EQ(books_found("axolotl"), std::vector<std::string>{"b1"});

  // Everything is indexed now: nothing more to queue.
  auto second = call("complete_missing_full_text_indexes");
  ASSERT_TRUE(second.ok) << second.json;
  EXPECT_EQ(second.json, "0");
}

// The reader's search asks for the pass when it finds nothing in a book with
// no job waiting: a book indexed once whose documents are gone from the index
// since is queued and indexed again, one still indexed is left alone.
TEST_F(IndexCommandsTest, CompleteMissingQueuesAgainABookWhoseDocumentsWereLost) {
  add_markdown_book("b1", "# Garden\n\nThe axolotl swims in the pond.\n");
  add_markdown_book("b2", "# Yard\n\nA heron waits.\n");
  ASSERT_TRUE(call("complete_missing_full_text_indexes").ok);
  ASSERT_TRUE(wait_for_index_worker());
  drop_documents("b1");
  ASSERT_TRUE(books_found("axolotl").empty());
  const auto kept = job_of("b2")->generation;

  auto queued = call("complete_missing_full_text_indexes");
  ASSERT_TRUE(queued.ok) << queued.json;
  EXPECT_EQ(queued.json, "1");
  ASSERT_TRUE(wait_for_index_worker());
  EXPECT_EQ(job_of("b1")->status, "done");
  EXPECT_EQ(job_of("b2")->generation, kept);
  EXPECT_EQ(books_found("axolotl"), std::vector<std::string>{"b1"});
}

// A book whose own indexing failed stays failed through the pass, and once
// its job is cleared from Activity nothing lists it: the reader's search
// then retries it by the book, which queues it again; a book with no failed
// job has nothing to retry.
TEST_F(IndexCommandsTest, AFailedIndexingClearedFromActivityIsRetriedByTheBook) {
  add_markdown_book("b1", "# Garden\n\nThe axolotl swims in the pond.\n");
  ASSERT_TRUE(call("complete_missing_full_text_indexes").ok);
  ASSERT_TRUE(wait_for_index_worker());
  drop_documents("b1");
  exec(
      "UPDATE book_index_jobs SET status = 'failed', last_error = 'the book could not be read' "
      "WHERE book_uuid = 'b1'");
  ASSERT_TRUE(call("clear_failed_activity_jobs").ok);
  EXPECT_EQ(ok("list_activity_jobs"), nlohmann::json::array());
  EXPECT_EQ(ok("complete_missing_full_text_indexes"), 0);
  EXPECT_EQ(job_of("b1")->status, "failed");

  EXPECT_EQ(ok("retry_book_import_job", {{"bookUuid", "b1"}, {"kind", "book_index"}}),
            nlohmann::json());
  ASSERT_TRUE(wait_for_index_worker());
  EXPECT_EQ(job_of("b1")->status, "done");
  EXPECT_EQ(books_found("axolotl"), std::vector<std::string>{"b1"});
  EXPECT_EQ(error("retry_book_import_job", {{"bookUuid", "b1"}, {"kind", "book_index"}}),
            "book index job is not retryable");
}

TEST_F(IndexCommandsTest, RebuildEmptiesIndexAnnouncesQueueAndReindexes) {
  add_markdown_book("b1", "# Garden\n\nA heron waits.\n");
  ASSERT_TRUE(call("complete_missing_full_text_indexes").ok);
  ASSERT_TRUE(wait_for_index_worker());
  app_->take_events();

  auto rebuilt = call("rebuild_search_indexes");
  ASSERT_TRUE(rebuilt.ok) << rebuilt.json;
  EXPECT_EQ(rebuilt.json, "null");
  const auto events = app_->take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().event, "book_import_queue_changed");
  ASSERT_TRUE(wait_for_index_worker());
  EXPECT_EQ(job_of("b1")->work_kind, "book_index_rebuild");
  EXPECT_EQ(job_of("b1")->status, "done");
  EXPECT_EQ(books_found("heron"), std::vector<std::string>{"b1"});
}

TEST_F(IndexCommandsTest, StartupMaintenanceRunsOncePerProcess) {
  add_markdown_book("b1", "# One\n\nA gecko naps.\n");
  auto first = call("start_startup_search_maintenance");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.json, "null");
  // A second call while the first runs or after it succeeded starts nothing.
  ASSERT_TRUE(call("start_startup_search_maintenance").ok);
  startup_search_maintenance_state(*app_)->wait_until_idle();
  ASSERT_TRUE(wait_for_index_worker());
  EXPECT_EQ(job_of("b1")->status, "done");
  EXPECT_EQ(books_found("gecko"), std::vector<std::string>{"b1"});

  add_markdown_book("b2", "# Two\n\nA newt naps.\n");
  ASSERT_TRUE(call("start_startup_search_maintenance").ok);
  startup_search_maintenance_state(*app_)->wait_until_idle();
  EXPECT_FALSE(job_of("b2"));
}

TEST_F(IndexCommandsTest, StartupMaintenanceClosesTheIndexWhenNothingGoesOnWithIt) {
  auto adapter = app_->try_state<services::search::LazySearchAdapter>();
  // Indexed already, by a pass of an earlier start.
  add_markdown_book("b1", "# One\n\nA gecko naps.\n");
  ASSERT_TRUE(call("complete_missing_full_text_indexes").ok);
  ASSERT_TRUE(wait_for_index_worker());
  ASSERT_TRUE(wait_until_closed(*adapter));
  ASSERT_EQ(books_found("gecko"), std::vector<std::string>{"b1"});
  ASSERT_TRUE(adapter->release_if_unused());

  ASSERT_TRUE(call("start_startup_search_maintenance").ok);
  startup_search_maintenance_state(*app_)->wait_until_idle();
  EXPECT_FALSE(adapter->opened());
  // The next caller opens it again, with the book's text.
  EXPECT_EQ(books_found("gecko"), std::vector<std::string>{"b1"});
  EXPECT_TRUE(adapter->opened());
}

TEST_F(IndexCommandsTest, FailedStartupMaintenanceMayStartAgain) {
  app_->try_state<services::search::LazySearchAdapter>()->poison_open_lock();
  ASSERT_TRUE(call("start_startup_search_maintenance").ok);
  auto state = startup_search_maintenance_state(*app_);
  state->wait_until_idle();
  EXPECT_FALSE(*state->started.lock());
}

TEST_F(IndexCommandsTest, MaintenanceCommandsNeedTheirStates) {
  // A handle on which set-up registered nothing.
  app_ = std::make_unique<HeadlessAppHandle>(dir_ / "other");
  auto missing = call("rebuild_search_indexes");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("state not managed for field `state`"), std::string::npos)
      << missing.json;
}

}  // namespace
}  // namespace bq::app::commands
