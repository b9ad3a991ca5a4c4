#include "app/external_imports.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bq::app
