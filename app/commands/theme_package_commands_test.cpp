/*
 * Calls the theme package commands by name through the fixture's ok and error helpers, and checks
 * the JSON replies together with the files, events and change notices they leave. Drafts travel as
 * JSON from one reply into the next command, the way the editor passes them. One test follows a
 * draft to an installed package, another takes a package from import through export to deletion.
 * The theme AI is tested first without a model and then against a model server with scripted
 * answers.
 */
#include "app/commands/theme_package_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/commands/command_test_support.h"
#include "testing/ai/model_server.h"
#include "testing/archive/zip_writer.h"
#include "testing/secrets/memory_secret_store.h"
#include "testing/theme_packages/package_test_support.h"

namespace bq::app::testing {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;
namespace tpt = bq::theme_packages::testing;

// Keeps a test's own files directly in dir_ and looks for the app's data under dir_/app, so an
// imported or exported file is never confused with the installed one.
class ThemePackageCommandsTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
  }
  // Writes the sample package, whose id is tpt::kPackageId whatever the file is called.
  fs::path package_file(const std::string& name) {
    const fs::path path = dir_ / name;
    zt::write_file(path, tpt::sample_package_writer().finish().bytes);
    return path;
  }
  // take_events empties the queue, so a call sees only events since the last one, and events of
  // other kinds are dropped along the way.
  std::vector<std::string> saved_events() {
    std::vector<std::string> ids;
    for (const auto& event : app_->take_events()) {
      if (event.event == commands::kReaderThemePackageSavedEvent)
        ids.push_back(event.payload.get<std::string>());
    }
    return ids;
  }
  // Fixes the layout on disk: one file per package, named by its id.
  fs::path installed(const std::string& id) {
    return dir_ / "app" / "ReaderThemePackages" / (id + ".bqtheme");
  }
};

TEST_F(ThemePackageCommandsTest, ADraftGetsAFontAndIsSavedAsAnInstalledPackage) {
  // No id is sent, so this is a new draft instead of a copy of an installed package.
  nlohmann::json draft = ok("open_reader_theme_draft");
  ASSERT_TRUE(draft.contains("token"));
  EXPECT_EQ(draft["manifest"]["name"], "Untitled");
  EXPECT_EQ(draft["lightCss"], nullptr);
  EXPECT_EQ(draft["fontNames"], nlohmann::json::object());

  const fs::path font = dir_ / "face.woff2";
  // Only the WOFF2 signature is real, the 32 bytes after it are filler; that is enough for the
  // font to be added.
  zt::write_file(font, zt::to_bytes("wOF2" + std::string(32, 'x')));
  draft = ok("add_reader_theme_draft_font", {{"draft", draft}, {"path", font.string()}});
  ASSERT_EQ(draft["manifest"]["fontAliases"].size(), 1u);
  EXPECT_EQ(draft["manifest"]["fontAliases"][0]["family"], "ThemeFont1");
  // Stylesheets are edited directly in the JSON; the family is the alias the font was just given.
  draft["commonCss"] = "p { font-family: ThemeFont1 }";
  EXPECT_EQ(ok("validate_reader_theme_draft", {{"draft", draft}}),
            (nlohmann::json{{"valid", true}, {"diagnostic", nullptr}, {"problem", nullptr}}));

  const nlohmann::json summary = ok("save_reader_theme_draft", {{"draft", draft}});
  // The draft already has its id, and the installed package keeps it.
  const std::string id = draft["manifest"]["id"];
  EXPECT_EQ(summary["id"], id);
  EXPECT_TRUE(fs::is_regular_file(installed(id)));
  // Also empties the queue, so the check at the end of the test sees only what the second save
  // does.
  EXPECT_EQ(saved_events(), std::vector<std::string>{id});
  const nlohmann::json listed = ok("list_reader_theme_packages");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], summary);

  // The draft cannot be saved again: the error names origin.json, and no second event follows.
  EXPECT_EQ(
      error("save_reader_theme_draft", {{"draft", draft}}).find("origin.json") != std::string::npos,
      true);
  EXPECT_TRUE(saved_events().empty());
}

// The editor is told what is wrong with a draft by a code, with the
// stylesheet or file it is about, never by the words of the sentence.
TEST_F(ThemePackageCommandsTest, ADraftsProblemIsRepliedByItsCodeAndWhereItIs) {
  struct Case {
    const char* name;
    // Changes a freshly opened draft so that exactly the expected problem arises.
    std::function<void(nlohmann::json&)> spoil;
    nlohmann::json problem;  // the reply's problem without its message
  };
  const Case cases[] = {
      {"an @import in the light stylesheet",
       [](nlohmann::json& d) {
         // The manifest has to declare the light stylesheet as well, and its path is what the
         // problem then reports.
         d["manifest"]["styles"]["light"] = "styles/light.css";
         d["lightCss"] = "@import \"https://example.com/x.css\";";
       },
       {{"code", "theme_css_import"}, {"stylesheet", "styles/light.css"}}},
      {"the page's geometry",
       [](nlohmann::json& d) { d["commonCss"] = "body { position: fixed }"; },
       {{"code", "theme_css_geometry"}}},
      {"an image the theme does not hold",
       [](nlohmann::json& d) { d["commonCss"] = "p { background: url(\"assets/none.png\") }"; },
       {{"code", "theme_css_undeclared_asset"}, {"path", "assets/none.png"}}},
      {"no name",
       [](nlohmann::json& d) { d["manifest"]["name"] = " "; },
       {{"code", "theme_name_invalid"}}},
      {"a long author",
       [](nlohmann::json& d) { d["manifest"]["author"] = std::string(129, 'a'); },
       {{"code", "theme_metadata_too_long"}}},
      {"an appearance value it does not have",
       [](nlohmann::json& d) { d["manifest"]["presentation"]["overrides"]["nope"] = 1; },
       {{"code", "theme_presentation_invalid"}}},
      {"a built-in font it does not have",
       [](nlohmann::json& d) {
         // json::array states that this is a list with one alias; with bare braces nlohmann::json
         // would itself choose between an array and an object.
         d["manifest"]["fontAliases"] = nlohmann::json::array(
             {{{"family", "Face"}, {"source", {{"kind", "builtin"}, {"id", "nope"}}}}});
       },
       {{"code", "theme_font_invalid"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new draft for each case keeps one case's damage out of the next.
    nlohmann::json draft = ok("open_reader_theme_draft");
    c.spoil(draft);
    // ok and not error: a faulty draft is still a successful validation command.
    nlohmann::json reply = ok("validate_reader_theme_draft", {{"draft", draft}});
    EXPECT_EQ(reply["valid"], false);
    ASSERT_TRUE(reply["problem"].is_object()) << reply.dump();
    EXPECT_EQ(reply["problem"]["message"], reply["diagnostic"]);
    nlohmann::json problem = reply["problem"];
    problem.erase("message");
    // Rows about the common stylesheet leave it out of their expected problem. If the reply names
    // one anyway, it must be the common one, and it is then erased so that the comparison below
    // holds. The @import row names styles/light.css itself and skips this.
    if (!c.problem.contains("stylesheet") && problem.contains("stylesheet")) {
      EXPECT_EQ(problem["stylesheet"], draft["manifest"]["styles"]["common"]);
      problem.erase("stylesheet");
    }
    // Compares the whole object, so an unexpected extra key fails too.
    EXPECT_EQ(problem, c.problem);
  }
}

TEST_F(ThemePackageCommandsTest, ImportRuntimeExportAndDelete) {
  const nlohmann::json summary =
      ok("import_reader_theme_package", {{"path", package_file("p.bqtheme").string()}});
  EXPECT_EQ(summary["id"], tpt::kPackageId);
  EXPECT_EQ(summary["description"], nullptr);
  // p.zip is never created, so the message shows that the extension is checked before the file is
  // opened.
  EXPECT_EQ(error("import_reader_theme_package", {{"path", (dir_ / "p.zip").string()}}),
            "theme package must have a .bqtheme extension");

  // A theme refers to its package by id alone; the other theme fields are left out.
  const std::string theme = std::string(R"({"themePackageId":")") + tpt::kPackageId + R"("})";
  const nlohmann::json runtime = ok("read_reader_theme_package_runtime", {{"themeJson", theme}});
  EXPECT_EQ(runtime["info"], summary);
  EXPECT_EQ(runtime["commonCss"], tpt::sample_css());
  // The package is a single archive, but the reader gets a directory in which its assets lie as
  // plain files.
  EXPECT_TRUE(fs::is_regular_file(fs::path(runtime["assetDirectory"].get<std::string>()) /
                                  "assets" / "paper.png"));
  EXPECT_EQ(runtime["effectiveTheme"]["themePackageId"], tpt::kPackageId);
  EXPECT_EQ(ok("read_reader_theme_package_runtime", {{"themeJson", "{}"}}), nullptr);

  const fs::path exported = dir_ / "out" / "copy.bqtheme";
  fs::create_directories(exported.parent_path());
  EXPECT_EQ(ok("export_reader_theme_package", {{"themeJson", theme}, {"path", exported.string()}}),
            nullptr);
  // Exporting an unchanged package gives the installed file byte for byte.
  EXPECT_EQ(zt::read_file(exported), zt::read_file(installed(tpt::kPackageId)));
  // "{}" names no package either, so this also shows that the destination's name is checked first.
  EXPECT_EQ(error("export_reader_theme_package", {{"themeJson", "{}"}, {"path", "/"}}),
            "missing export filename");
  // An export over an existing file replaces it whole (a new file renamed
  // over it), never rewrites it in place; nothing is left beside it.
  struct stat before {};
  // Remembers the inode: writing in place would keep it, while a new file renamed over the old one
  // brings its own.
  ASSERT_EQ(::stat(exported.c_str(), &before), 0);
  EXPECT_EQ(ok("export_reader_theme_package", {{"themeJson", theme}, {"path", exported.string()}}),
            nullptr);
  struct stat after {};
  ASSERT_EQ(::stat(exported.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(zt::read_file(exported), zt::read_file(installed(tpt::kPackageId)));
  // Export does not create missing parent directories: it fails and leaves none behind.
  EXPECT_NE(error("export_reader_theme_package",
                  {{"themeJson", theme}, {"path", (dir_ / "missing" / "x.bqtheme").string()}}),
            "");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
    EXPECT_EQ(entry.path().filename(), "copy.bqtheme");
  }
  expect_save_workspaces_recorded_and_gone();

  // Makes the package part of the stored theme, so that deleting it has a setting to change.
  ok("update_reader_theme", {{"json", theme}});
  // Throws away the notices of the update above, leaving only those of the deletion to be counted.
  take_change_notices();
  EXPECT_EQ(ok("delete_reader_theme_package", {{"id", tpt::kPackageId}}), nullptr);
  EXPECT_FALSE(fs::exists(installed(tpt::kPackageId)));
  const auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["settings"][0]["key"], "reader.theme.v1");
  // The same theme text that gave a runtime before now gives null, as its package is gone.
  EXPECT_EQ(ok("read_reader_theme_package_runtime", {{"themeJson", theme}}), nullptr);
  EXPECT_EQ(error("delete_reader_theme_package", {{"id", "NOT-A-UUID"}}),
            "invalid theme package id");
  // A refused id must not publish a change.
  EXPECT_TRUE(take_change_notices().empty());
}

// A session can be opened and closed with no model configured; only generating needs one.
TEST_F(ThemePackageCommandsTest, ThemeAiSessionsAnswerWithoutAModel) {
  const nlohmann::json draft = ok("open_reader_theme_draft");
  const std::string session = ok("open_theme_ai_session", {{"token", draft["token"]}});
  const nlohmann::json request = {{"sessionId", session},
                                  {"requestId", "r1"},
                                  {"draft", draft},
                                  {"prompt", "sepia"},
                                  {"locale", "en"}};
  EXPECT_EQ(error("generate_theme_ai", {{"request", request}}),
            "brindlequay.ai_config: missing professional llm base url");
  // The model address is still missing here, yet the error is about the prompt, so the prompt is
  // checked before the configuration.
  nlohmann::json blank = request;
  blank["prompt"] = " ";
  EXPECT_EQ(error("generate_theme_ai", {{"request", blank}}), "theme_ai.empty_prompt");
  EXPECT_EQ(ok("stop_theme_ai_session", {{"sessionId", session}, {"close", true}}), nullptr);
  // The session was closed by the call before, so even a stop that does not ask to close it fails.
  EXPECT_EQ(error("stop_theme_ai_session", {{"sessionId", session}, {"close", false}}),
            "theme AI session ended");
}

// Plays a whole generation: the scripted model reads the theme, changes the common stylesheet and
// finishes. Nothing may be installed until the save command is called.
TEST_F(ThemePackageCommandsTest, GeneratedDraftChangesAreSavedOnlyByTheUser) {
  constexpr const char* kKey = "sk-theme-command-8821";
  // Keeps secrets in memory, so the scan at the end can expect the key in no file at all.
  state_->secrets = std::make_shared<bq::testing::MemorySecretStore>();
  const std::string css = "body { background-color: #f5f0e6; } h1 { font-size: 1.6em; }";
  // Builds one model answer. The tool call is dumped to a string and sent as the reply's text, and
  // "times" 1 uses each answer once, so the three rules are served in order.
  auto text_turn = [](nlohmann::json call) {
    return nlohmann::json{
        {"times", 1},
        {"reply", {{"text", nlohmann::json{{"tool_calls", {std::move(call)}}}.dump()}}}};
  };
  auto server = ai::testing::ModelServer::start(
      {{"rules",
        {text_turn({{"name", "theme.read"}, {"arguments", nlohmann::json::object()}}),
         text_turn({{"name", "theme.update"},
                    {"arguments", {{"edits", {{{"field", "commonCss"}, {"value", css}}}}}}}),
         text_turn({{"name", "theme.finish"}, {"arguments", {{"summary", "Warm sepia"}}}})}}});
  ASSERT_TRUE(server) << server.error().display();
  // Points the model settings at the loopback server, so no request leaves the machine.
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"llm.model.base_url", (*server)->url("/v1")},
           {"llm.model.api_key", kKey},
           {"llm.model.model", "loopback-small"}}) {
    set(key, value);
  }
  const nlohmann::json draft = ok("open_reader_theme_draft");
  const std::string session = ok("open_theme_ai_session", {{"token", draft["token"]}});
  const nlohmann::json reply = ok("generate_theme_ai", {{"request",
                                                         {{"sessionId", session},
                                                          {"requestId", "r1"},
                                                          {"draft", draft},
                                                          {"prompt", "warm sepia, larger headings"},
                                                          {"locale", "en"}}}});
  EXPECT_EQ(reply["sessionId"], session);
  EXPECT_EQ(reply["requestId"], "r1");
  EXPECT_EQ(reply["summary"], "Warm sepia");
  EXPECT_EQ(reply["draft"]["commonCss"], css);
  // The token is unchanged: the reply is the same draft with new contents, and it can be saved
  // like one edited by hand.
  EXPECT_EQ(reply["draft"]["token"], draft["token"]);
  const std::string id = draft["manifest"]["id"];
  // Generating returned the changes but installed nothing.
  EXPECT_FALSE(fs::exists(installed(id)));

  // Saves the draft from the reply; the local `draft` is still the one from before the generation.
  ok("save_reader_theme_draft", {{"draft", reply["draft"]}});
  EXPECT_TRUE(fs::is_regular_file(installed(id)));
  // Runs after both generating and saving, so the files either of them wrote under dir_ are
  // searched for the key. They are read as binary because packages are archives, not text.
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str().find(kKey), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace bq::app::testing
