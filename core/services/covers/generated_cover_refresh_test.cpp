/*
 * Runs the refresh pass, the start-up queueing and the worker flags against their promises, with a
 * fake renderer in place of real drawing. The fixture's connection seeds books and queue rows and
 * reads the outcome, while each pass opens its own connection to the same data.db, so the two meet
 * only through committed rows. Tests that loop over cases empty the queue, the books and the
 * covers folder before each one. Where the order of disk and database matters, hooks on a
 * recording Env look at the database in the middle of a pass. The last three tests need no
 * database: they compare two book values or step the flags through a sequence of calls.
 */
#include "core/services/covers/generated_cover_refresh.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/db/schema.h"
#include "core/services/covers/cover_test_support.h"
#include "core/utils/usable_cores.h"
#include "testing/sync_recording_env.h"

namespace bq::covers {
namespace {

namespace fs = std::filesystem;
using test_support::FakeRenderer;
using test_support::TempDir;

class GeneratedCoverRefreshTest : public ::testing::Test {
 protected:
  // The file must be named data.db directly under the folder, because the pass is given only the
  // folder and opens that name itself.
  void SetUp() override {
    conn_ = std::move(*db::Connection::open(tmp_.path() / "data.db"));
    // Spares this connection the wait for the disk. The setting belongs to the connection, so the
    // pass's own is not changed by it, and other connections still see what is committed here.
    ASSERT_TRUE(conn_.exec("PRAGMA synchronous = OFF"));
    ASSERT_TRUE(db::initialize_library_schema(conn_));
  }
  // A failed ASSERT leaves only this helper, so the test goes on after a bad statement; the SQL is
  // printed to tell which one it was.
  void exec(const std::string& sql) { ASSERT_TRUE(conn_.exec(sql)) << sql; }
  // A missing row and a NULL column both come back as nullopt, so a check against nullopt does not
  // prove that the row exists.
  std::optional<std::string> text(const std::string& sql) {
    return db::query_optional<std::optional<std::string>>(conn_, sql, &db::Statement::optional_text)
        .value()
        .value_or(std::nullopt);
  }
  // No row gives -1, which no COUNT returns, so it cannot pass for an expected zero.
  int64_t count(const std::string& sql) {
    return db::query_optional<int64_t>(conn_, sql, &db::Statement::integer).value().value_or(-1);
  }
  TempDir tmp_;
  // Declared after tmp_, so it is destroyed first and the database is closed before the folder
  // object goes.
  db::Connection conn_;
};

// Of the four queued uuids two are generated books. c-3 has a cover of another source and ghost
// has no book, so queued_book deletes both from the queue without drawing them.
TEST_F(GeneratedCoverRefreshTest, RedrawsQueuedGeneratedCoversAndDropsTheRest) {
  exec(
      "INSERT INTO books (uuid, title, author, path, cover_source_type) VALUES "
      "('b-2', 'Second', 'Two', 'books/b.fb2', 'generated'), "
      "('a-1', 'First', NULL, 'books/a.epub', 'generated'), "
      "('c-3', 'Own', NULL, 'books/c.epub', 'native')");
  exec("PRAGMA foreign_keys = OFF");
  exec(
      "INSERT INTO generated_cover_refreshes (book_uuid) VALUES ('b-2'), ('a-1'), ('c-3'), "
      "('ghost')");
  FakeRenderer renderer;
  auto batch = run_generated_cover_refresh_pass(tmp_.path(), renderer);
  ASSERT_TRUE(batch) << batch.error().display();
  // The covers may finish in either order, but the pass normalizes its batch before returning it,
  // so the uuids can be compared as an ordered list.
  EXPECT_EQ(batch->library_book_uuids, (std::vector<std::string>{"a-1", "b-2"}));
  // Drawn side by side, in either order.
  ASSERT_EQ(renderer.layouts.size(), 2u);
  std::sort(renderer.layouts.begin(), renderer.layouts.end(),
            [](const auto& x, const auto& y) { return x.title < y.title; });
  EXPECT_EQ(renderer.layouts[0].title, "First");
  // A NULL author reaches the layout as no text at all, not as an empty string.
  EXPECT_EQ(renderer.layouts[0].author_text, std::nullopt);
  EXPECT_EQ(renderer.layouts[1].author_text, std::optional<std::string>("Two"));
  // All four rows are gone by two routes: a-1 and b-2 in the transaction that set their cover, c-3
  // and ghost when the pass looked them up.
  EXPECT_EQ(count("SELECT COUNT(*) FROM generated_cover_refreshes"), 0);
  const auto path = text("SELECT cover_path FROM books WHERE uuid = 'a-1'");
  ASSERT_TRUE(path);
  EXPECT_TRUE(fs::is_regular_file(tmp_.path() / *path));
  EXPECT_EQ(text("SELECT cover_mime FROM books WHERE uuid = 'b-2'"), "image/png");
  EXPECT_EQ(text("SELECT cover_path FROM books WHERE uuid = 'c-3'"), std::nullopt);
}

TEST_F(GeneratedCoverRefreshTest, FailuresAndEditsMeanwhileLeaveTheRowsQueued) {
  exec(
      "INSERT INTO books (uuid, title, cover_source_type) VALUES ('a', 'A', 'generated'), "
      "('b', 'B', 'generated')");
  exec("INSERT INTO generated_cover_refreshes (book_uuid) VALUES ('a'), ('b')");
  // This renderer yields no cover, so draw_book fails for both books. The pass logs each failure
  // and still succeeds, with an empty batch.
  FakeRenderer blank(false);
  auto none = run_generated_cover_refresh_pass(tmp_.path(), blank);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->library_book_uuids.empty());
  // A failed drawing never reaches point_book_at, where a drawn book's queue row is deleted, so
  // both books are still there for the second half of the test.
  EXPECT_EQ(count("SELECT COUNT(*) FROM generated_cover_refreshes"), 2);

  // The title of "a" changes while its cover is drawn.
  class EditingRenderer : public FakeRenderer {
   public:
    explicit EditingRenderer(fs::path db) : db_(std::move(db)) {}
    Result<std::optional<RenderedCover>> render_generated_cover(
        const GeneratedCoverLayout& layout) const override {
      // Only the old title triggers the edit. The later pass draws "A2", so nothing changes under
      // it and that cover can settle.
      if (layout.title == "A") {
        // The pass took its snapshot of the book before drawing began, so this commit falls
        // between the snapshot and the re-read in point_book_at. There "A" against "A2" fails
        // refresh_still_current and the transaction is rolled back.
        auto other = db::Connection::open(db_);
        EXPECT_TRUE(other->exec("UPDATE books SET title = 'A2' WHERE uuid = 'a'"));
      }
      return FakeRenderer::render_generated_cover(layout);
    }

   private:
    fs::path db_;
  } editing(tmp_.path() / "data.db");
  auto batch = run_generated_cover_refresh_pass(tmp_.path(), editing);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->library_book_uuids, std::vector<std::string>{"b"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM generated_cover_refreshes WHERE book_uuid = 'a'"), 1);
  // The cover file of "a" was written, but no row names it, because the update and the removal
  // from the queue happen together or not at all.
  EXPECT_EQ(text("SELECT cover_path FROM books WHERE uuid = 'a'"), std::nullopt);
  auto again = run_generated_cover_refresh_pass(tmp_.path(), editing);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->library_book_uuids, std::vector<std::string>{"a"});
  // Only "a" was still queued, so the last layout drawn is the one of this pass, made from a fresh
  // snapshot with the new title.
  EXPECT_EQ(editing.layouts.back().title, "A2");
}

TEST_F(GeneratedCoverRefreshTest, AStopEndsThePassBeforeTheNextBookAndLeavesTheRestQueued) {
  exec(
      "INSERT INTO books (uuid, title, cover_source_type) VALUES ('a', 'A', 'generated'), "
      "('b', 'B', 'generated'), ('c', 'C', 'generated')");
  exec("INSERT INTO generated_cover_refreshes (book_uuid) VALUES ('a'), ('b'), ('c')");
  FakeRenderer renderer;
  // The program starts ending once the first cover has begun: it is drawn
  // and its row written, and no other book is started.
  int asked = 0;
  // The pass asks before each book, the first included: 0 > 0 is false and "a" starts, then 1 > 0
  // is true and the pass stops for good. It asks on its own thread, so a plain int is enough.
  auto batch = run_generated_cover_refresh_pass(tmp_.path(), renderer, [&] { return asked++ > 0; });
  ASSERT_TRUE(batch) << batch.error().display();
  EXPECT_EQ(batch->library_book_uuids, std::vector<std::string>{"a"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM generated_cover_refreshes WHERE book_uuid IN ('b', 'c')"),
            2);
  // The cover in flight at the stop is still collected, and the settle after the loop commits it
  // although its group holds one cover instead of eight.
  EXPECT_EQ(count("SELECT COUNT(*) FROM generated_cover_refreshes WHERE book_uuid = 'a'"), 0);
}

// Drawing is processor work, done for a few books at once: on a machine
// whose cores are busy, one book at a time got a fraction of one core.
TEST_F(GeneratedCoverRefreshTest, SeveralCoversAreDrawnAtOnce) {
  // The pass uses as many lanes as there are usable cores, up to four, so with one core no two
  // covers can meet.
  if (usable_cores() < 2) GTEST_SKIP() << "one core: covers are drawn one at a time";
  std::string values;
  for (int i = 0; i < 12; ++i) {
    values += fmt::format("{}('b{:02}', 'Title {}', 'generated')", i ? ", " : "", i, i);
  }
  exec("INSERT INTO books (uuid, title, cover_source_type) VALUES " + values);
  exec("INSERT INTO generated_cover_refreshes (book_uuid) SELECT uuid FROM books");
  // Each cover waits until another is being drawn beside it, or until a
  // deadline that only a pass drawing one at a time reaches, once.
  class MeetingRenderer : public FakeRenderer {
   public:
    Result<std::optional<RenderedCover>> render_generated_cover(
        const GeneratedCoverLayout& layout) const override {
      {
        // The first cover raises drawing_ to 1 and waits, which frees the mutex. The second raises
        // it to 2, sets most_ to 2 and wakes the first. As most_ never falls, later covers pass
        // straight through.
        std::unique_lock lock(mutex_);
        ++drawing_;
        most_ = std::max(most_, drawing_);
        met_.notify_all();
        met_.wait_for(lock, std::chrono::seconds(10), [&] { return most_ >= 2 || alone_; });
        // True only when the wait ran out with no second cover seen. A pass drawing one at a time
        // then loses ten seconds once, not once for each of the twelve books.
        alone_ = most_ < 2;
      }
      // Drawn without the lock, so that a cover counted in drawing_ does not keep the next one
      // from being counted.
      auto drawn = FakeRenderer::render_generated_cover(layout);
      std::lock_guard lock(mutex_);
      --drawing_;
      return drawn;
    }
    int most() const {
      std::lock_guard lock(mutex_);
      return most_;
    }

   private:
    mutable std::mutex mutex_;
    mutable std::condition_variable met_;
    mutable int drawing_ = 0;
    mutable int most_ = 0;
    // A cover waited out the deadline alone: the rest need not.
    mutable bool alone_ = false;
  } renderer;
  auto batch = run_generated_cover_refresh_pass(tmp_.path(), renderer);
  ASSERT_TRUE(batch) << batch.error().display();
  // At least two, not an exact number, because the count of lanes depends on the machine's cores.
  EXPECT_GE(renderer.most(), 2);
  EXPECT_EQ(batch->library_book_uuids.size(), 12u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE cover_path IS NOT NULL"), 12);
  EXPECT_EQ(count("SELECT COUNT(*) FROM generated_cover_refreshes"), 0);
}

// The books whose row pointed at a cover when a sync of a path in their
// cover folder under `app_dir` began.
std::function<void(const fs::path&)> note_rows_pointing(const fs::path& app_dir,
                                                        std::vector<std::string>& pointed) {
  // The folder is copied but the list is held by reference, so the list must outlive the env that
  // carries this hook.
  return [app_dir, &pointed](const fs::path& path) {
    const fs::path within = path.lexically_relative(app_dir / "covers");
    // Skips the covers folder itself, which gives ".", and the data folder above it, which gives
    // "..". A path such as covers/c/x.png gives c/x.png, whose first part is the book's uuid.
    if (within.empty() || *within.begin() == "." || *within.begin() == "..") return;
    const std::string book = within.begin()->string();
    // A connection of its own sees only committed rows, which is what a power cut could keep.
    auto conn = db::Connection::open(app_dir / "data.db");
    auto row = db::query_optional<int64_t>(
        *conn, "SELECT cover_path IS NOT NULL FROM books WHERE uuid = ?1", &db::Statement::integer,
        book);
    // A failed read and a missing row both count as not pointing.
    if (row.value_or(std::nullopt).value_or(0) != 0) pointed.push_back(book);
  };
}

TEST_F(GeneratedCoverRefreshTest, ARowPointsAtItsCoverOnlyOnceTheFileIsOnTheDisk) {
  const fs::path covers = tmp_.path() / "covers";
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> refused;
    std::vector<std::string> covered;
  };
  // Ten books make one group of eight and one of two. A refused file or folder of "c" costs that
  // book alone, while the covers folder is shared, so its failure is charged to every cover in the
  // group.
  const Case cases[] = {
      {"every sync taken", {}, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
      {"the file of c refused",
       [](const fs::path& p) { return p.parent_path().filename() == "c" && p.has_extension(); },
       {"a", "b", "d", "e", "f", "g", "h", "i", "j"}},
      {"the folder of c refused",
       [](const fs::path& p) { return p.filename() == "c"; },
       {"a", "b", "d", "e", "f", "g", "h", "i", "j"}},
      {"the covers folder refused", [&](const fs::path& p) { return p == covers; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM generated_cover_refreshes");
    exec("DELETE FROM books");
    fs::remove_all(covers);
    std::string values;
    for (const char* uuid : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}) {
      values +=
          fmt::format("{}('{}', 'Title {}', 'generated')", values.empty() ? "" : ", ", uuid, uuid);
    }
    exec("INSERT INTO books (uuid, title, cover_source_type) VALUES " + values);
    exec("INSERT INTO generated_cover_refreshes (book_uuid) SELECT uuid FROM books");
    // A new env for each case, so that was_synced cannot answer from the syncs of an earlier one.
    bq::test_support::SyncRecordingEnv env;
    std::vector<std::string> pointed_before_durable;
    env.before_sync = note_rows_pointing(tmp_.path(), pointed_before_durable);
    env.refused = c.refused;
    FakeRenderer renderer;
    auto batch = run_generated_cover_refresh_pass(tmp_.path(), renderer, {}, env);
    ASSERT_TRUE(batch) << batch.error().display();
    EXPECT_EQ(batch->library_book_uuids, c.covered);
    // Each sync inside a book's folder must begin while its row names no cover; one entry here
    // means that a row was committed too early.
    EXPECT_TRUE(pointed_before_durable.empty());
    for (const std::string& uuid : c.covered) {
      const auto path = text("SELECT cover_path FROM books WHERE uuid = '" + uuid + "'");
      ASSERT_TRUE(path) << uuid;
      const fs::path file = tmp_.path() / *path;
      EXPECT_TRUE(env.was_synced(file) && env.was_synced(file.parent_path()) &&
                  env.was_synced(covers))
          << uuid;
    }
    // What was not covered stays queued, for the next pass.
    EXPECT_EQ(count("SELECT COUNT(*) FROM generated_cover_refreshes"),
              10 - int64_t(c.covered.size()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE cover_path IS NOT NULL"),
              int64_t(c.covered.size()));
  }
}

// The books whose rows point at a cover and have left the queue, as another
// connection reads them.
std::vector<std::string> committed_covers(const fs::path& app_dir) {
  auto conn = db::Connection::open(app_dir / "data.db");
  EXPECT_TRUE(conn);
  // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value, so
  // a failed open needs this return.
  if (!conn) return {};
  std::vector<std::string> books;
  // Both conditions change in one transaction, so a book appears here exactly when its commit has
  // gone through.
  auto select = conn->prepare(
      "SELECT uuid FROM books WHERE cover_path IS NOT NULL AND uuid NOT IN "
      "(SELECT book_uuid FROM generated_cover_refreshes) ORDER BY uuid");
  EXPECT_TRUE(select);
  while (select && select->step().value_or(false)) books.push_back(select->text(0).value());
  return books;
}

// The library's tiles fill as covers are drawn: each group's books are
// announced once their rows are committed, before the next group is put on
// the disk, and a stopped pass has announced all it committed.
TEST_F(GeneratedCoverRefreshTest, EachGroupIsAnnouncedAsSoonAsItsRowsAreCommitted) {
  std::vector<std::string> all;
  for (int i = 0; i < 20; ++i) all.push_back(fmt::format("b{:02}", i));
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> refused;
    // Stops the pass once this many books have been started.
    std::optional<int> stop_after;
    size_t notices;
    size_t announced;
  };
  // Twenty books settle as 8, 8 and 4, hence three notices. A refused b05 still fills its place in
  // a group, so three notices name 19 books. Ten started books make 8 and 2. With the covers
  // folder refused no row is updated, and an empty group sends no notice.
  const Case cases[] = {
      {"every cover settled", {}, std::nullopt, 3, 20},
      {"the file of b05 refused",
       [](const fs::path& p) { return p.parent_path().filename() == "b05" && p.has_extension(); },
       std::nullopt, 3, 19},
      {"stopped after ten books", {}, 10, 2, 10},
      {"the covers folder refused", [&](const fs::path& p) { return p == tmp_.path() / "covers"; },
       std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM generated_cover_refreshes");
    exec("DELETE FROM books");
    fs::remove_all(tmp_.path() / "covers");
    std::string values;
    for (const std::string& uuid : all) {
      values +=
          fmt::format("{}('{}', 'Title {}', 'generated')", values.empty() ? "" : ", ", uuid, uuid);
    }
    exec("INSERT INTO books (uuid, title, cover_source_type) VALUES " + values);
    exec("INSERT INTO generated_cover_refreshes (book_uuid) SELECT uuid FROM books");

    std::mutex mutex;
    std::vector<std::vector<std::string>> notices;
    std::vector<std::string> announced;
    // What was committed but not announced when a later group went to the
    // disk, or when a notice came; what a notice named before its commit.
    std::vector<std::string> faults;
    // Equality catches both faults: a book committed but not yet announced, and one announced
    // before its commit.
    auto check_committed = [&](const char* when) {
      const auto committed = committed_covers(tmp_.path());
      std::vector<std::string> sorted = announced;
      std::sort(sorted.begin(), sorted.end());
      if (committed != sorted) {
        faults.push_back(
            fmt::format("{}: committed {} announced {}", when, committed.size(), sorted.size()));
      }
    };
    bq::test_support::SyncRecordingEnv env;
    env.refused = c.refused;
    env.before_sync = [&](const fs::path& path) {
      // The covers folder is synced once for each group, after the group's files and before its
      // rows. At that moment the database may hold only the groups already announced.
      if (path != tmp_.path() / "covers") return;
      std::lock_guard lock(mutex);
      check_committed("a group went to the disk");
    };
    int started = 0;
    std::function<bool()> stop;
    // The first ten questions see 0 to 9 and let a book start; the eleventh sees 10 and stops the
    // pass. Without a limit the function stays empty, and the pass does not call it.
    if (c.stop_after) stop = [&] { return started++ >= *c.stop_after; };
    FakeRenderer renderer;
    auto batch = run_generated_cover_refresh_pass(
        tmp_.path(), renderer, stop, env, [&](domain::CoreDomainChangeBatch group) {
          std::lock_guard lock(mutex);
          notices.push_back(group.library_book_uuids);
          announced.insert(announced.end(), group.library_book_uuids.begin(),
                           group.library_book_uuids.end());
          check_committed("a notice came");
        });
    ASSERT_TRUE(batch) << batch.error().display();
    for (const std::string& fault : faults) ADD_FAILURE() << fault;
    EXPECT_EQ(notices.size(), c.notices);
    for (const auto& notice : notices) {
      // One notice per group of covers put on the disk together.
      EXPECT_FALSE(notice.empty());
      // Repeats kCoversPerSync, which is private to the source file, so the two must change
      // together.
      EXPECT_LE(notice.size(), 8u);
    }
    std::sort(announced.begin(), announced.end());
    // The list is sorted just above, so a uuid named in two notices would stand next to itself.
    EXPECT_EQ(std::adjacent_find(announced.begin(), announced.end()), announced.end())
        << "a book announced twice";
    EXPECT_EQ(announced.size(), c.announced);
    // The pass's own reply names what it announced, and nothing else was
    // committed.
    EXPECT_EQ(batch->library_book_uuids, announced);
    EXPECT_EQ(committed_covers(tmp_.path()), announced);
    EXPECT_EQ(count("SELECT COUNT(*) FROM generated_cover_refreshes"),
              int64_t(all.size() - c.announced));
  }
}

TEST_F(GeneratedCoverRefreshTest, BooksThatNeverGotACoverAreQueuedAtStart) {
  exec(
      "INSERT INTO books (uuid, title, cover_path, cover_source_type) VALUES "
      "('none-1', 'N', NULL, 'none'), ('blank', 'B', '  ', 'none'), "
      "('own', 'O', 'covers/o.jpg', 'native'), ('drawn', 'D', 'covers/d.png', 'generated'), "
      "('undrawn', 'U', NULL, 'generated')");
  // Books none-1 and blank turn from "none" to "generated", a path of spaces counting as no path,
  // and undrawn is generated already. The other two have a path and are left alone. The number
  // returned is the size of the whole queue, which was empty before.
  EXPECT_EQ(queue_missing_generated_covers(conn_).value(), 3u);
  EXPECT_EQ(text("SELECT cover_source_type FROM books WHERE uuid = 'none-1'"), "generated");
  EXPECT_EQ(text("SELECT cover_source_type FROM books WHERE uuid = 'own'"), "native");
  EXPECT_EQ(count("SELECT COUNT(*) FROM generated_cover_refreshes WHERE book_uuid IN "
                  "('none-1', 'blank', 'undrawn')"),
            3);
}

TEST(GeneratedCoverRefresh, AnyChangedInputSkipsTheRefresh) {
  db::LibraryBook book;
  book.title = "T";
  book.path = "p";
  book.cover_source_type = "generated";
  // Shows that the unchanged book passes; otherwise every case below would succeed without testing
  // its change.
  EXPECT_TRUE(refresh_still_current(book, book));
  struct Case {
    const char* change;
    void (*apply)(db::LibraryBook&);
  };
  // Each case changes one field. An empty author differs from no author, and a trailing space
  // makes another title, since the values are compared exactly.
  const Case cases[] = {
      {"manual cover", [](db::LibraryBook& b) { b.cover_source_type = "manual"; }},
      {"author added", [](db::LibraryBook& b) { b.author = ""; }},
      {"title changed", [](db::LibraryBook& b) { b.title = "T "; }},
      {"path changed", [](db::LibraryBook& b) { b.path = "q"; }},
      {"cover replaced", [](db::LibraryBook& b) { b.cover_path = "c.png"; }},
      {"cover hashed", [](db::LibraryBook& b) { b.cover_sha256 = "h"; }},
  };
  for (const Case& c : cases) {
    db::LibraryBook changed = book;
    c.apply(changed);
    EXPECT_FALSE(refresh_still_current(book, changed)) << c.change;
  }
}

TEST(GeneratedCoverRefreshFlags, ManyRequestsWhileAWorkerRunsMakeOneMorePass) {
  GeneratedCoverRefreshState state;
  EXPECT_TRUE(state.request());  // start a worker
  // All ten come before the first take, so they only set a flag that is already set and are served
  // by the first pass.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(state.request());
  EXPECT_TRUE(state.take());   // the first pass
  EXPECT_FALSE(state.take());  // nothing asked for since: the worker ends
  // The failed take cleared the running flag, so this request must start a new worker.
  EXPECT_TRUE(state.request());
}

TEST(GeneratedCoverRefreshFlags, AHoldDefersEveryStartUntilTheLastHoldEnds) {
  // Requests made while held start no worker; the last release does.
  GeneratedCoverRefreshState state;
  state.hold();
  state.hold();
  EXPECT_FALSE(state.request());
  EXPECT_FALSE(state.request());
  // One of the two holds is left, so the pending request still waits.
  EXPECT_FALSE(state.release());
  EXPECT_TRUE(state.held());
  EXPECT_TRUE(state.release());
  EXPECT_FALSE(state.held());
  EXPECT_TRUE(state.take());
  EXPECT_FALSE(state.take());
  // A hold that saw no request starts nothing.
  state.hold();
  // The takes above used up the pending request, so the end of this hold finds nothing due.
  EXPECT_FALSE(state.release());

  // A worker running when a hold begins ends after its pass, however much
  // was asked for, and the release starts it again.
  EXPECT_TRUE(state.request());
  EXPECT_TRUE(state.take());
  state.hold();
  EXPECT_FALSE(state.request());
  // Ending for a hold marks a pass as due by itself, because the pass may have left books queued;
  // the requests around it add nothing more.
  EXPECT_FALSE(state.take());
  EXPECT_FALSE(state.request());
  EXPECT_TRUE(state.release());
  EXPECT_TRUE(state.take());
  EXPECT_FALSE(state.take());
}

}  // namespace
}  // namespace bq::covers
