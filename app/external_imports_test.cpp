#include "app/external_imports.h"

#include <gtest/gtest.h>

#include "testing/books/books_test_support.h"

namespace bq::app {
namespace {

TEST(PendingImportArguments, SelectsOnlyNamesWithAnImportableExtension) {
  struct Case {
    const char* arg;
    bool selected;
  };
  const Case cases[] = {
      {"Book.EPUB", true},
      {"notes.md", true},
      {"x/archive.tar.zip", true},
      {"comic.CBZ", true},
      {"dir/./book.pdf", true},
      {"dir/book.fb2/", true},
      {"book.azw4", false},
      {"README", false},
      {".epub", false},
      {"book.", false},
      {"x/..", false},
      {".", false},
      {"", false},
      {"/", false},
      {"dir/.hidden.epub/..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_pending_import_argument(c.arg), c.selected) << c.arg;
  }
}

TEST(PendingImportArguments, KeepsArgumentsAsGivenInOrderWithDuplicates) {
  const std::vector<std::string> args = {"--flag", "rel/a.epub", "b.txt", "rel/a.epub", "c.doc"};
  EXPECT_EQ(select_pending_import_paths(args),
            (std::vector<std::string>{"rel/a.epub", "b.txt", "rel/a.epub"}));
  EXPECT_TRUE(select_pending_import_paths({}).empty());
}

TEST(ForwardedImportPaths, RelativePathsAreTakenFromTheLaterStartsDirectory) {
  const std::vector<std::string> args = {"rel/a.epub", "/abs/b.fb2", "notes.txt", "c.doc", "x.pdf"};
  EXPECT_EQ(select_forwarded_import_paths(args, "/home/u/Books"),
            (std::vector<std::string>{"/home/u/Books/rel/a.epub", "/abs/b.fb2",
                                      "/home/u/Books/notes.txt", "/home/u/Books/x.pdf"}));
  // Without a directory the paths stay as given.
  EXPECT_EQ(select_forwarded_import_paths({"rel/a.epub"}, ""),
            (std::vector<std::string>{"rel/a.epub"}));
}

TEST(ForwardedImportPaths, WaitBehindTheCommandLinesUntilTheFrontEndIsReady) {
  ExternalBookImportState state;
  *state.pending_paths.lock() = {"first.epub"};
  // Before the front end is ready a later start's paths join the pending
  // ones, in order, and nothing is sent yet.
  EXPECT_TRUE(queue_forwarded_import_paths(state, {"/x/second.epub"}).empty());
  EXPECT_TRUE(queue_forwarded_import_paths(state, {}).empty());
  EXPECT_EQ(take_pending_import_paths(state),
            (std::vector<std::string>{"first.epub", "/x/second.epub"}));
  // Afterwards they go straight to the front end and nothing is queued.
  EXPECT_EQ(queue_forwarded_import_paths(state, {"/x/third.epub"}),
            (std::vector<std::string>{"/x/third.epub"}));
  EXPECT_TRUE(state.pending_paths.lock()->empty());
  EXPECT_TRUE(take_pending_import_paths(state).empty());
}

TEST(CommandLineImportPaths, TakenByTheBackEndAreNotTheFrontEndsAndComeBackIfRefused) {
  ExternalBookImportState state;
  *state.pending_paths.lock() = {"a.epub", "b.pdf"};
  EXPECT_EQ(take_command_line_import_paths(state), (std::vector<std::string>{"a.epub", "b.pdf"}));
  // A later start's paths still wait for the front end, which finds only
  // them; refused paths given back before it is ready wait with them.
  EXPECT_TRUE(queue_forwarded_import_paths(state, {"/x/c.epub"}).empty());
  EXPECT_TRUE(queue_forwarded_import_paths(state, {"a.epub", "b.pdf"}).empty());
  EXPECT_EQ(take_pending_import_paths(state),
            (std::vector<std::string>{"/x/c.epub", "a.epub", "b.pdf"}));
}

// The wait for the first command-line book against a real queue: the
// import's reply (await) and the queue's publications come in any order.
class CommandLineBookWaitTest : public books::test_support::BookImportTest {
 protected:
  struct Step {
    enum Kind { kAwait, kPublish, kPublishCompleting, kFail, kFinish, kCancel } kind;
    // For kPublish/kPublishCompleting and kAwait: whether the call reports
    // the wait settled (kAwait: settled by then).
    bool settled = false;
  };
  struct Case {
    const char* name;
    bool job;  // a queued import job for the book; else none (already imported)
    std::vector<Step> steps;
    // The one outcome: imported (true), failed (false), none.
    std::optional<bool> outcome;
  };

  void run(const Case& c) {
    SCOPED_TRACE(c.name);
    const std::string book =
        c.job ? enqueue_file(std::string(c.name) + ".epub", books::test_support::small_epub(c.name),
                             std::string(c.name) + ".epub")
              : "sha256-no-job";
    ASSERT_FALSE(book.empty());
    std::vector<std::pair<std::string, bool>> settled;
    std::string failure;
    CommandLineBookWait wait([&](const std::string& uuid, bool imported, const std::string& code) {
      settled.emplace_back(uuid, imported);
      failure = code;
    });
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::kAwait:
          wait.await(conn_, book);
          EXPECT_EQ(!settled.empty(), step.settled) << "after the reply";
          break;
        case Step::kPublish:
          EXPECT_EQ(wait.on_publication(conn_, {"sha256-other"}), step.settled);
          break;
        case Step::kPublishCompleting:
          EXPECT_EQ(wait.on_publication(conn_, {"sha256-other", book}), step.settled);
          break;
        case Step::kFail:
          exec("UPDATE book_import_jobs SET status = 'failed', failure_code = 'invalid_archive'");
          break;
        case Step::kFinish:
          exec("UPDATE book_import_jobs SET status = 'done'");
          break;
        case Step::kCancel:
          wait.cancel();
          break;
      }
    }
    ASSERT_LE(settled.size(), 1u) << "settled more than once";
    if (!c.outcome) {
      EXPECT_TRUE(settled.empty());
      return;
    }
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].first, book);
    EXPECT_EQ(settled[0].second, *c.outcome);
    // A failed import names its cause, so the window can say it.
    EXPECT_EQ(failure, *c.outcome ? "" : "invalid_archive");
  }
};

TEST_F(CommandLineBookWaitTest, SettlesOnceWhateverTheOrderOfReplyAndPublications) {
  using S = Step;
  const Case cases[] = {
      {"already_imported", false, {{S::kAwait, true}, {S::kPublish, true}}, true},
      // Completed before the reply named it: its job row still reads queued
      // here, the publication's list is what counts.
      {"completed_before_reply", true, {{S::kPublishCompleting, false}, {S::kAwait, true}}, true},
      {"completed_after_reply",
       true,
       {{S::kPublish, false},
        {S::kAwait, false},
        {S::kPublish, false},
        {S::kPublishCompleting, true},
        {S::kPublishCompleting, true}},
       true},
      {"done_by_the_reply", true, {{S::kFinish}, {S::kAwait, true}}, true},
      {"failed_after_reply", true, {{S::kAwait, false}, {S::kFail}, {S::kPublish, true}}, false},
      {"failed_before_reply", true, {{S::kFail}, {S::kPublish, false}, {S::kAwait, true}}, false},
      {"refused", true, {{S::kCancel}, {S::kPublishCompleting, true}, {S::kAwait, false}}, {}},
  };
  for (const Case& c : cases) run(c);
}

TEST(ImportPublicationWatch, DropsAnObserverOnceItHasWhatItWaitedFor) {
  ImportPublicationWatch watch;
  int calls = 0;
  watch.add([&](db::Connection&, const std::vector<std::string>& completed) {
    ++calls;
    return !completed.empty();
  });
  db::Connection conn;
  watch.publish(conn, {});
  watch.publish(conn, {"b"});
  watch.publish(conn, {"c"});
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace bq::app
