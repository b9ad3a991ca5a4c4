/*
 * Checks claiming and file promotion in the download buffer against a real database. The first
 * tests drive the claim with chosen clock values to pin down stale recovery, due times and order.
 * The concurrent tests empty one buffer from two threads and then from two processes, counting how
 * often each book was taken. The last group puts staged files in a temporary directory and
 * compares the disk with the row after promotion.
 */
#include "core/sync/local_state/book_files/buffer_claims.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

namespace fs = std::filesystem;

// Must return void, because ASSERT_TRUE leaves the function with a plain return. The doubled
// braces in the format string come out as an empty JSON object.
void add_task(test_support::DatabaseTest& t, db::Connection& conn, std::string_view book,
              std::string_view status, int64_t priority, int64_t updated_at,
              std::optional<int64_t> locked_at = std::nullopt) {
  auto st = conn.exec(fmt::format(
      "INSERT INTO cloud_book_buffer(uuid, book_uuid, status, priority, locked_at, book_json, "
      "created_at, updated_at) VALUES ('task-{0}', '{0}', '{1}', {2}, {3}, '{{}}', 1, {4})",
      book, status, priority, locked_at ? std::to_string(*locked_at) : "NULL", updated_at));
  ASSERT_TRUE(st) << st.error().display();
  (void)t;
}

class BufferClaimsTest : public test_support::LocalStateTest {
 protected:
  void task(std::string_view book, std::string_view status, int64_t priority, int64_t updated_at,
            std::optional<int64_t> locked_at = std::nullopt) {
    add_task(*this, conn_, book, status, priority, updated_at, locked_at);
  }
  // Gives the claimed book, or nothing when no task is due, and checks that the returned item
  // already shows the claim: status downloading and a lock equal to now.
  std::optional<std::string> claim(int64_t now) {
    auto claimed = claim_next_cloud_book_buffer(conn_, now);
    EXPECT_TRUE(claimed) << claimed.error().display();
    if (!*claimed) return std::nullopt;
    EXPECT_EQ((*claimed)->status, "downloading");
    EXPECT_EQ((*claimed)->locked_at, now);
    return (*claimed)->book_uuid;
  }
};

TEST_F(BufferClaimsTest, StaleTasksComeBackAfterTenMinutes) {
  const int64_t now = 10'000;
  // The cutoff is 9400, so this lock from 9399 is stale and the next one, from 9401, is not.
  task("stale", "downloading", 0, now - 601, now - 601);
  task("fresh", "restoring", 0, now - 599, now - 599);
  task("unlocked", "downloading", 0, now, std::nullopt);
  // Recovery sets updated_at to now on both tasks and their priorities are equal, so the uuid
  // decides: task-stale sorts before task-unlocked.
  EXPECT_EQ(claim(now), "stale");
  EXPECT_EQ(claim(now), "unlocked");
  EXPECT_EQ(claim(now), std::nullopt);
  EXPECT_EQ(text("SELECT status FROM cloud_book_buffer WHERE book_uuid = 'fresh'"), "restoring");
  // Recovery does not touch the counter; the 1 comes from the claim alone.
  EXPECT_EQ(integer("SELECT attempt_count FROM cloud_book_buffer WHERE book_uuid = 'stale'"), 1);
}

TEST_F(BufferClaimsTest, RecoveryIsKeptWithoutAClaim) {
  // The book is local-only, so its task is recovered but cannot be claimed. The queued status read
  // below shows that the transaction commits even when it returns nothing.
  exec("INSERT INTO local_only_books VALUES ('stale')");
  task("stale", "restoring", 0, 1, 1);
  EXPECT_EQ(claim(1000), std::nullopt);
  EXPECT_EQ(text("SELECT status || '|' || last_error FROM cloud_book_buffer"),
            "queued|Recovered stale cloud book buffer task.");
}

TEST_F(BufferClaimsTest, PriorityDueTimeAndLocalOnlyBooks) {
  task("low", "queued", 1, 1);
  task("high", "failed", 5, 50);
  task("local", "queued", 9, 1);
  task("later", "failed", 9, 1);
  exec("INSERT INTO local_only_books VALUES ('local')");
  exec("UPDATE cloud_book_buffer SET next_attempt_at = 200 WHERE book_uuid = 'later'");
  // At time 100 the two tasks with priority 9 are out, one as local-only and one as not yet due.
  // Priority 5 then beats 1, although high was updated later and has failed before.
  EXPECT_EQ(claim(100), "high");
  EXPECT_EQ(claim(100), "low");
  EXPECT_EQ(claim(100), std::nullopt);
  // The due time is inclusive: a task set for 200 can be claimed at 200.
  EXPECT_EQ(claim(200), "later");
  // The earlier claims were locked at 100 and 200, far less than 600 seconds ago, so they are not
  // offered again either.
  EXPECT_EQ(claim(250), std::nullopt);  // local-only, never claimed
}

class ConcurrentBufferClaimsTest : public test_support::FileDatabaseTest {};

TEST_F(ConcurrentBufferClaimsTest, TwoClaimersNeverTakeOneTask) {
  constexpr int kRounds = 10;
  constexpr int kTasks = 12;
  for (int round = 0; round < kRounds; ++round) {
    exec("DELETE FROM cloud_book_buffer");
    for (int i = 0; i < kTasks; ++i) {
      // The tasks differ only in updated_at, so both claimers want the same one each time, which
      // gives the most contention.
      add_task(*this, conn_, fmt::format("b{}", i), "queued", 0, i);
    }
    // Each thread appends to its own list, so the test needs no lock that could hide a race in the
    // claim.
    std::vector<std::string> taken[2];
    std::thread claimers[2];
    for (int c = 0; c < 2; ++c) {
      claimers[c] = std::thread([&, c] {
        // A connection per thread leaves the database's write lock as the only thing that orders
        // the two claimers.
        db::Connection conn = open();
        for (;;) {
          auto claimed = claim_next_cloud_book_buffer(conn, 100);
          // A failed assertion only ends this thread's lambda; the test body goes on to the joins.
          ASSERT_TRUE(claimed) << claimed.error().display();
          if (!*claimed) break;
          taken[c].push_back((*claimed)->book_uuid);
        }
      });
    }
    // The lists may be read only after both threads have ended.
    for (auto& t : claimers) t.join();
    std::map<std::string, int> count;
    for (const auto& list : taken) {
      for (const auto& book : list) ++count[book];
    }
    // The size shows that no task was lost, and the check for 1 below shows that none was taken
    // twice.
    ASSERT_EQ(count.size(), static_cast<size_t>(kTasks)) << round;
    for (const auto& [book, n] : count) ASSERT_EQ(n, 1) << book << " in round " << round;
  }
}

// Two processes of their own, each with its own connection, claim the same
// buffer until it is empty, a hundred times over: each book goes to one.
TEST_F(ConcurrentBufferClaimsTest, TwoProcessesClaimEachBookOnce) {
  constexpr int kRounds = 100;
  constexpr int kTasks = 8;
  for (int round = 0; round < kRounds; ++round) {
    exec("DELETE FROM cloud_book_buffer");
    for (int i = 0; i < kTasks; ++i) {
      add_task(*this, conn_, fmt::format("b{}", i), "queued", 0, i);
    }
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
      // The child opens a connection of its own below and leaves the inherited conn_ alone.
      children[c] = fork();
      ASSERT_GE(children[c], 0);
      if (children[c] == 0) {
        // The child reports through its file and its exit status only.
        std::ofstream out(dir_ / fmt::format("taken-{}", c));
        db::Connection conn = open();
        for (;;) {
          auto claimed = claim_next_cloud_book_buffer(conn, 100);
          // A test failure recorded in the child would not reach the parent, so an error is passed
          // on as exit status 2, which the parent's check rejects.
          if (!claimed) _exit(2);
          if (!*claimed) break;
          out << (*claimed)->book_uuid << "\n";
        }
        // _exit does not flush C++ streams, so without this close the last book names could be
        // lost.
        out.close();
        // Skips destructors and the fixture's teardown, which belong to the parent and would
        // otherwise run a second time in the child.
        _exit(0);
      }
    }
    for (pid_t child : children) {
      int status = 0;
      // Waiting for both children also ensures that their files are complete before they are read.
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    std::map<std::string, int> count;
    // Opening for output truncates, so the files hold this round's books only.
    for (int c = 0; c < 2; ++c) {
      std::ifstream in(dir_ / fmt::format("taken-{}", c));
      for (std::string book; std::getline(in, book);) ++count[book];
    }
    ASSERT_EQ(count.size(), static_cast<size_t>(kTasks)) << "round " << round;
    for (const auto& [book, n] : count) ASSERT_EQ(n, 1) << book << " in round " << round;
  }
}

class BufferFilesTest : public test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "bq_buffer_files_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The row starts with neither a staging path nor a stored download result, and its record
    // gives a size of 3. The tests below build on both facts.
    exec(
        "INSERT INTO cloud_book_buffer_files(uuid, book_uuid, sha256, status, file_json, "
        "updated_at) VALUES ('f1', 'b1', 'h1', 'downloading', "
        "'{\"uuid\":\"f1\",\"book_uuid\":\"b1\",\"sha256\":\"h1\",\"size_bytes\":3}', 1)");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }
  std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Loads the row anew on each call, so the checks see what was written to the database.
  CloudBookBufferFile row() {
    auto files = load_cloud_book_buffer_files(conn_, "b1");
    EXPECT_TRUE(files);
    return files->at(0);
  }
  fs::path dir_;
};

TEST_F(BufferFilesTest, DownloadedFileReplacesAnEarlierOne) {
  write(dir_ / "book.epub.partial", "new");
  // An older file already has the final name, so the promotion has to replace it and not stop at
  // it.
  write(dir_ / "book.epub", "older");
  CloudBookDownloadedFile download;
  download.file = {"b1", "h1", "{}"};
  download.local_path = (dir_ / "book.epub.partial").string();
  download.sha256 = "h1";
  download.size_bytes = 3;
  ASSERT_TRUE(record_downloaded_buffer_file(conn_, download, 5));
  EXPECT_EQ(read(dir_ / "book.epub"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "book.epub.partial"));
  const auto stored = row();
  EXPECT_EQ(stored.status, "downloaded");
  EXPECT_EQ(stored.staging_path, (dir_ / "book.epub").string());
  // Promoted already: handing it over again rewrites nothing.
  exec("UPDATE cloud_book_buffer_files SET updated_at = 77");
  // The stored path no longer ends in .partial, so the call returns early. updated_at stays at the
  // marker 77 and does not become 90.
  auto final_path = finalize_downloaded_buffer_file(conn_, row(), 90);
  ASSERT_TRUE(final_path);
  EXPECT_EQ(*final_path, (dir_ / "book.epub").string());
  EXPECT_EQ(row().updated_at, 77);
}

TEST_F(BufferFilesTest, HandOverPromotesAStagedFileAndMeasuresIt) {
  // Five bytes against the recorded size of 3: finding 5 in the stored result shows that the file
  // was measured.
  write(dir_ / "a.pdf.partial", "12345");
  exec(fmt::format("UPDATE cloud_book_buffer_files SET status = 'downloaded', staging_path = '{}'",
                   (dir_ / "a.pdf.partial").string()));
  auto final_path = finalize_downloaded_buffer_file(conn_, row(), 9);
  ASSERT_TRUE(final_path) << final_path.error().display();
  EXPECT_EQ(*final_path, (dir_ / "a.pdf").string());
  const auto stored = row();
  EXPECT_EQ(stored.staging_path, *final_path);
  ASSERT_TRUE(stored.download_json);
  // Matches the JSON text itself, so it relies on there being no space after the colon.
  EXPECT_NE(stored.download_json->find("\"size_bytes\":5"), std::string::npos)
      << *stored.download_json;
  EXPECT_NE(stored.download_json->find("\"reused_existing_file\":false"), std::string::npos);
}

TEST_F(BufferFilesTest, BadRecordOfAStagedFileIsAnError) {
  write(dir_ / "a.pdf.partial", "12345");
  exec(
      fmt::format("UPDATE cloud_book_buffer_files SET status = 'downloaded', staging_path = '{}', "
                  "file_json = 'not json'",
                  (dir_ / "a.pdf.partial").string()));
  // The staged file is there and can be renamed, but the new result cannot be built from a record
  // that does not parse.
  EXPECT_FALSE(finalize_downloaded_buffer_file(conn_, row(), 9));
  // A path without the staging suffix is handed over as it is.
  exec(fmt::format("UPDATE cloud_book_buffer_files SET staging_path = '{}'",
                   (dir_ / "plain.epub").string()));
  // file_json is still unreadable and plain.epub was never created. The call succeeds because an
  // unchanged path is returned before either is looked at.
  auto plain = finalize_downloaded_buffer_file(conn_, row(), 9);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (dir_ / "plain.epub").string());
}

}  // namespace
}  // namespace bq::sync::local_state
