/*
 * Runs the preview command against a scripted local model server, then feeds part of its reply to
 * the apply command. It checks that a preview sends its progress events, changes none of the
 * counted library rows and publishes no change notice, and that the model key shows up neither in
 * the reply nor in the data directory. The order matters: refusals are tried before a server
 * exists, and the row counts are taken just before the preview.
 */
#include "app/commands/library_organize_preview_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/commands/command_test_support.h"
#include "testing/ai/model_server.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;

// A distinctive text, so that finding it in a reply or a file can only mean that the key got
// there.
constexpr const char* kKey = "sk-preview-command-5512";

class LibraryOrganizePreviewCommand : public app::testing::CommandTest {
 protected:
  // The base setup comes first; then the state's secret store is replaced by one in memory, before
  // a test stores its settings.
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    state_->secrets = std::make_shared<bq::testing::MemorySecretStore>();
  }
  // Every file of the data directory that holds `text`.
  std::vector<std::string> files_holding(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (!entry.is_regular_file()) continue;
      // Binary mode reads the bytes unchanged, so database files are searched as well as text
      // files.
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      if (bytes.str().find(text) != std::string::npos) out.push_back(entry.path().string());
    }
    return out;
  }
};

TEST_F(LibraryOrganizePreviewCommand, RepliesThePreviewAndSendsEveryStepWithoutWriting) {
  EXPECT_NE(error("preview_library_organization")
                .find("invalid args `request` for command `preview_library_organization`"),
            std::string::npos);
  EXPECT_EQ(error("preview_library_organization", {{"request", {{"prompt", "   "}}}}),
            "library organize prompt is empty");

  exec(
      "INSERT INTO books (uuid, title, author, path) VALUES ('b1', 'Emma', 'Jane Austen', "
      "'books/b1.epub'), ('b2', 'Dune', 'Frank Herbert', 'books/b2.epub')");
  // Two scripted turns, each served once: the first asks for the book list, the second proposes a
  // folder, a move into it and a deletion.
  auto server = ai::testing::ModelServer::start(
      {{"rules",
        {{{"times", 1},
          {"reply",
           {{"text",
             json{{"tool_calls", {{{"name", "library.list_books"}, {"arguments", json::object()}}}}}
                 .dump()}}}},
         {{"times", 1},
          {"reply",
           {{"text", json{{"tool_calls",
                           {{{"name", "library.propose_changes"},
                             {"arguments",
                              {{"changes",
                                {{{"kind", "create_folder"}, {"folder_name", "Classics"}},
                                 {{"kind", "move_book_to_folder"},
                                  {"book_uuid", "b1"},
                                  {"to_folder_name", "Classics"}},
                                 {{"kind", "delete_book"}, {"book_uuid", "b2"}}}}}}}}}}
                         .dump()}}}}}}});
  ASSERT_TRUE(server) << server.error().display();
  set("llm.model.base_url", (*server)->url("/v1"));
  set("llm.model.api_key", kKey);
  set("llm.model.model", "loopback-small");
  (void)app_->take_events();

  // Folds three row counts into one number. Two books with no folders or memberships give 2000;
  // writing the proposed folder and move would make it 2101.
  const int64_t before = count("SELECT count(*) FROM books") * 1000 +
                         count("SELECT count(*) FROM book_folders") * 100 +
                         count("SELECT count(*) FROM book_folder_memberships");
  const json reply =
      ok("preview_library_organization", {{"request", {{"prompt", " tidy "}, {"run_id", "r7"}}}});
  // The prompt comes back trimmed, while the run id is carried into the events.
  EXPECT_EQ(reply["prompt"], "tidy");
  ASSERT_EQ(reply["changes"].size(), 3u);
  EXPECT_EQ(reply["changes"][2]["kind"], "delete_book");
  EXPECT_EQ(reply["total_book_count"], 2);

  std::vector<json> sent;
  for (const auto& event : app_->take_events()) {
    // A change notice here would mean that the preview had announced changes nobody confirmed.
    EXPECT_NE(event.event, "brindlequay:core-domain-changes");
    if (event.event == kLibraryOrganizeProgressEvent) sent.push_back(json(event.payload));
  }
  // The events sent during the run must equal the list in the reply, in the same order. The sizes
  // are asserted first because the loop indexes both lists.
  ASSERT_EQ(sent.size(), reply["progress_events"].size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], reply["progress_events"][i]);
  EXPECT_EQ(sent.front()["message_key"], "library.organize.progress.analyzing");
  EXPECT_EQ(sent.back()["message_key"], "library.organize.progress.finalizing");
  EXPECT_EQ(sent.front()["run_id"], "r7");

  EXPECT_EQ(count("SELECT count(*) FROM books") * 1000 +
                count("SELECT count(*) FROM book_folders") * 100 +
                count("SELECT count(*) FROM book_folder_memberships"),
            before);
  EXPECT_EQ(reply.dump().find(kKey), std::string::npos);
  EXPECT_TRUE(files_holding(kKey).empty());

  // The user leaves the deletion unticked: the apply gets only the folder and
  // the move, and every book stays.
  json ticked = json::array();
  // The changes go back exactly as the preview replied them, so this also checks that apply
  // accepts the preview's own format.
  for (const auto& change : reply["changes"]) {
    if (change["kind"] != "delete_book") ticked.push_back(change);
  }
  const json applied = ok("apply_library_organization",
                          {{"request", {{"changes", ticked}, {"updates", json::array()}}}});
  // Two applied changes: the folder, and the move that depends on that folder from the same
  // request.
  EXPECT_EQ(applied["applied_count"], 2);
  EXPECT_EQ(applied["failed_count"], 0);
  EXPECT_EQ(count("SELECT count(*) FROM books"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM book_folder_memberships m JOIN book_folders f ON "
                  "f.uuid = m.folder_uuid WHERE m.book_uuid = 'b1' AND f.name = 'Classics' AND "
                  "m.deleted_at IS NULL"),
            1);
}

}  // namespace
}  // namespace bq::app::commands
