/*
 * Drives the dispatcher with real commands and compares the replies, mostly word for word, because
 * callers see these texts. The cases run from looking up a name, through reading arguments and
 * finding states, to a fault inside a command's body. Requests go through the fixture's call
 * helpers, which wait for the reply, so synchronous and asynchronous commands are tested alike.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "app/commands/command_catalog.h"
#include "app/commands/command_registry.h"
#include "app/commands/command_test_support.h"

namespace bq::app::testing {
namespace {

using commands::CommandKind;
using commands::kCommandCatalog;

// The totals are fixed: 299 names, of which 178 are synchronous, leaving 121 others. Adding,
// removing or changing the kind of a command means updating them here.
TEST(CommandCatalog, HoldsEveryNameOnceWithItsKind) {
  std::set<std::string_view> names;
  size_t sync = 0;
  for (const auto& info : kCommandCatalog) {
    // insert() reports false for a name already in the set, which is how a duplicate shows.
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
    EXPECT_GE(info.name.size(), 5u);
    EXPECT_LE(info.name.size(), 41u);
    if (info.kind == CommandKind::kSync) ++sync;
  }
  EXPECT_EQ(names.size(), 299u);
  EXPECT_EQ(sync, 178u);
  for (const auto& entry : commands::registered_commands()) {
    // Compares addresses, so the lookup must return this very entry; a second entry of the same
    // name would fail for one of the two.
    EXPECT_EQ(commands::find_command(entry.name), &entry);
  }
}

// Registers no states by itself. Tests that need them call manage_states(), which leaves the
// others free to show what happens without them.
class DispatchTest : public CommandTest {};

TEST_F(DispatchTest, NamesMatchExactlyOrNotAtAll) {
  manage_states();
  // Wrong case, a space at either end, a name cut short and names with something added: each is
  // one small step from a real command and must not match.
  for (const char* name : {"Greet", "greet ", " greet", "gree", "", "greet_", "IS_LINUX",
                           "reconcile_cloud_sync_provider_credentials_x"}) {
    EXPECT_FALSE(call(name).dispatched) << name;
  }
  EXPECT_TRUE(call("greet", {{"name", "x"}}).dispatched);
}

TEST_F(DispatchTest, ArgumentErrorsGiveTheFrameTexts) {
  manage_states();
  struct Case {
    const char* command;
    nlohmann::json payload;
    std::string text;
  };
  // An array payload reads like an object without the key. A null value differs from a missing key
  // and is reported as a wrong type, and keys are case-sensitive, so "Name" does not supply
  // "name".
  const Case cases[] = {
      {"greet", nlohmann::json::object(),
       "invalid args `name` for command `greet`: command greet missing required key name"},
      {"greet", nlohmann::json::array(),
       "invalid args `name` for command `greet`: command greet missing required key name"},
      {"greet",
       {{"name", nullptr}},
       "invalid args `name` for command `greet`: invalid type: null, expected a string"},
      {"greet",
       {{"Name", "x"}},
       "invalid args `name` for command `greet`: command greet missing required key name"},
      {"close_reader_window",
       {{"closeOwner", 1}},
       "invalid args `closeOwner` for command `close_reader_window`: invalid type: integer `1`, "
       "expected a boolean"},
      {"set_reader_trackpad_vertical_axis",
       {{"vertical", "yes"}},
       "invalid args `vertical` for command `set_reader_trackpad_vertical_axis`: invalid type: "
       "string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.payload);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(error_text(r), c.text) << c.command;
  }
}

TEST_F(DispatchTest, BytesPayloadIsRefusedForEveryArgument) {
  manage_states();
  // Built by hand, because call() takes a JSON payload and cannot mark the request as raw bytes.
  InvokeRequest request;
  request.command = "greet";
  request.bytes_payload = true;
  auto r = call_request(std::move(request));
  EXPECT_EQ(error_text(r), ("invalid args `name` for command `greet`: command greet expected a "
                            "value for key name but the IPC call used a bytes payload"));
}

// The files below the data directory, with their sizes.
std::map<std::string, uintmax_t> files_below(const std::filesystem::path& dir) {
  // Comparing two of these maps shows files added, removed or changed in size; directories, and
  // new content of the same size, go unnoticed.
  std::map<std::string, uintmax_t> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().string()] = entry.file_size();
  }
  return files;
}

TEST_F(DispatchTest, APathWithANulByteIsRefusedBeforeTheCommandRuns) {
  manage_states();
  namespace fs = std::filesystem;
  // Each path names, up to its NUL, a file or folder that exists: cut
  // there, the command would reach it.
  const fs::path in = dir_ / "in";
  fs::create_directories(in / "folder");
  for (const char* name : {"font", "book", "clippings", "package", "image", "out"}) {
    std::ofstream(in / name) << "x";
  }
  std::error_code ec;
  // With the error code overload a machine without this font does not fail the test; the one-byte
  // file written above then stays in place. Where the font exists, the cut path leads to a real
  // font that could be imported.
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", in / "font",
                fs::copy_options::overwrite_existing, ec);
  const auto cut = [&](const char* name, const char* tail) {
    // The NUL is added as a string of length 1, since a literal such as "\0.ttf" would be taken as
    // empty. cut("font", ".ttf") gives the path of `font`, a NUL, then ".ttf".
    return (in / name).string() + std::string(1, '\0') + tail;
  };
  struct Case {
    const char* command;
    const char* key;
    nlohmann::json payload;
  };
  // The book import gets one good path before the bad one, so a single NUL must refuse the whole
  // list. The draft resource is a relative path instead: "assets/a.png" has 12 characters, and the
  // length 13 keeps the NUL.
  const Case cases[] = {
      {"import_user_fonts", "paths", {{"paths", {cut("font", ".ttf")}}}},
      {"import_and_process_books",
       "filePaths",
       {{"filePaths", {(in / "book").string(), cut("book", ".epub")}}}},
      {"local_import_choice_names", "paths", {{"paths", {cut("book", ".epub")}}}},
      {"archive_kindle_clippings_txt", "sourcePath", {{"sourcePath", cut("clippings", ".txt")}}},
      {"preview_kindle_clippings_import", "rawPath", {{"rawPath", cut("clippings", ".txt")}}},
      {"apply_kindle_clippings_import",
       "rawPath",
       {{"rawPath", cut("clippings", ".txt")}, {"decisions", nlohmann::json::array()}}},
      {"save_thoughts_export", "path", {{"path", cut("out", ".md")}, {"markdown", "# x"}}},
      {"export_book_source_to_file",
       "outputPath",
       {{"bookUuid", "b1"}, {"outputPath", cut("out", ".epub")}}},
      {"export_book_source_to_directory",
       "directoryPath",
       {{"bookUuid", "b1"}, {"directoryPath", cut("folder", "")}}},
      {"import_reader_theme_package", "path", {{"path", cut("package", ".bqtheme")}}},
      {"export_reader_theme_package",
       "path",
       {{"themeJson", "{}"}, {"path", cut("out", ".bqtheme")}}},
      {"add_reader_theme_draft_resource", "path", {{"path", cut("image", ".png")}}},
      {"add_reader_theme_draft_font", "path", {{"path", cut("font", ".ttf")}}},
      {"remove_reader_theme_draft_resource", "path", {{"path", std::string("assets/a.png\0", 13)}}},
      {"save_reader_image", "outputPath", {{"encoded", "x"}, {"outputPath", cut("out", ".png")}}},
      {"read_cover_data_url", "path", {{"path", cut("image", ".png")}}},
      {"discard_corrupt_book_cover_thumbnail", "path", {{"path", cut("image", ".png")}}},
  };
  // Throws away notices published so far, so that the empty list expected at the end speaks only
  // for the refused calls.
  take_change_notices();
  // Taken after the input files are made, so any later difference comes from a command.
  const auto before = files_below(dir_);
  for (const auto& c : cases) {
    EXPECT_EQ(error(c.command, c.payload),
              fmt::format("invalid args `{}` for command `{}`: file name contained an unexpected "
                          "NUL byte",
                          c.key, c.command))
        << c.command;
  }
  // The error text alone would not show that nothing ran first; files, rows and notices together
  // do.
  EXPECT_EQ(files_below(dir_), before);
  EXPECT_EQ(count("SELECT count(*) FROM user_fonts"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM book_import_jobs"), 0);
  EXPECT_TRUE(take_change_notices().empty());
  // A path without one still reaches the command.
  EXPECT_EQ(error("import_user_fonts", {{"paths", {(in / "package").string()}}}),
            "unsupported font format");
}

TEST_F(DispatchTest, ExtraKeysAreIgnoredEvenWhenNamedLikeStates) {
  // Runs without registered states, which this command does not need, so the payload's "state" and
  // "queue" are plain extra keys.
  auto r = call("greet", {{"name", "Ada"}, {"state", 1}, {"queue", "x"}, {"extra", true}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "\"Hello, Ada! This greeting came from the back end.\"");
}

TEST_F(DispatchTest, UnregisteredStateIsNamedInTheReply) {
  // The payload has a "state" key too: a value sent by the caller must not stand in for a state
  // the application registers.
  auto r = call("interaction_haptic_feedback", {{"state", {}}});
  EXPECT_EQ(error_code(r), "state_not_managed");
  EXPECT_EQ(error_text(r), ("state not managed for field `state` on command "
                            "`interaction_haptic_feedback`. You must call `.manage()` before "
                            "using this command"));
  manage_states();
  EXPECT_EQ(call("interaction_haptic_feedback").json, "null");
}

TEST_F(DispatchTest, NestedRecordsReadAsObjectsOrArrays) {
  manage_states();
  // The command's own refusal in this build. Getting it means that `input` was read successfully,
  // so it serves as the success result for the parsing cases.
  const std::string fixed =
      error_json("developer_tools_not_in_build",
                 "AI eval capture is only available in debug or test-devtools builds.");
  const std::string prefix = "invalid args `input` for command `capture_ai_eval_case`: ";
  struct Case {
    nlohmann::json input;
    std::string reply;
  };
  // A record may come as an object or as an array in field order: id, task, source, input, actual.
  // Five elements are accepted, while 4 and 6 are refused with different texts; a null source is
  // allowed, but a missing `actual` is not.
  const Case cases[] = {
      {{{"id", "a"}, {"task", "t"}, {"source", nullptr}, {"input", {1, 2}}, {"actual", "x"}},
       fixed},
      {nlohmann::json::array({"a", "t", nullptr, 1, {{"k", 1}}}), fixed},
      {{{"id", "a"}, {"task", "t"}, {"source", 1}, {"input", 1}},
       error_json("invalid_args", prefix + "missing field `actual`", {{"key", "input"}})},
      {nlohmann::json::array({"a", "t", 1, 2}),
       error_json("invalid_args",
                  prefix + "invalid length 4, expected struct AiEvalCaptureInput with 5 elements",
                  {{"key", "input"}})},
      {nlohmann::json::array({"a", "t", 1, 2, 3, 4}),
       error_json("invalid_args", prefix + "invalid length 6, expected fewer elements in array",
                  {{"key", "input"}})},
      {{{"id", 5}, {"task", "t"}, {"source", 1}, {"input", 1}, {"actual", 1}},
       error_json("invalid_args", prefix + "invalid type: integer `5`, expected a string",
                  {{"key", "input"}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("capture_ai_eval_case", {{"input", c.input}}).json, c.reply) << c.input.dump();
  }
}

TEST_F(DispatchTest, AsynchronousCommandsReplyFromTheRuntime) {
  // Needs no state, and the reply reaches the test only because call() pumps the main queue while
  // it waits.
  EXPECT_EQ(call("system_lookup_available").json, "false");
  auto r = call("request_app_review");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(error_code(r), "macos_only");
  EXPECT_EQ(error_text(r), "App review prompts are only available on macOS.");
}

TEST_F(DispatchTest, AStateMissingInsideABodyFailsTheRequestOnce) {
  // Set-up registers this state; without it the body faults, and the fault
  // still answers the request exactly once.
  auto r = call("take_pending_widget_url");
  EXPECT_FALSE(r.ok);
  // This is the exception's own text: run_handler catches it and sends it as the reply.
  EXPECT_EQ(error_text(r), "#state() called before manage() for bq::app::ExternalBookImportState");
}

}  // namespace
}  // namespace bq::app::testing
