/*
 * Calls the platform and screenshot commands by name through the test fixture and compares the
 * replies with exact JSON or error text. Table-driven tests cover the fixed replies, the menu
 * plans and the argument checks. The two data directory tests work on real paths below the
 * fixture's directory, once with creation succeeding and once with a plain file in the way.
 * Because whole replies are compared, a change in key order or wording fails a test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/commands/command_test_support.h"
#include "core/domain/job_states.h"

namespace bq::app::testing {
namespace {

// Registers the managed states before each test. The haptic command in the first table needs this,
// as it replies with an error when AppState can't be taken.
class PlatformCommandsTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
  }
};

TEST_F(PlatformCommandsTest, FixedReplies) {
  struct Case {
    const char* command;
    nlohmann::json payload;
    bool ok;
    // The raw reply text, not a parsed value. That is why the greeting is expected with its own
    // quotation marks, and the extension list in a set order without spaces.
    std::string json;
  };
  const Case cases[] = {
      {"is_linux", {}, true, "true"},
      {"is_macos", {}, true, "false"},
      {"is_windows", {}, true, "false"},
      {"is_debug_build", {}, true, "false"},
      {"interaction_haptics_supported", {}, true, "false"},
      {"greet", {{"name", "x"}}, true, "\"Hello, x! This greeting came from the back end.\""},
      {"set_reader_trackpad_vertical_axis", {{"vertical", true}}, true, "null"},
      {"book_review_prompt_haptic_feedback", {}, true, "null"},
      {"open_devtools",
       {},
       false,
       error_json("developer_tools_not_in_build",
                  "DevTools is only available in debug or test-devtools builds.")},
      {"get_importable_book_extensions",
       {},
       true,
       R"(["epub","mobi","azw","azw3","kf8","fb2","fbz","cbz","txt","md","markdown","pdf","zip"])"},
      {"get_desktop_screenshot_config", {}, true, "null"},
  };
  for (const auto& c : cases) {
    // An empty brace pair makes a null JSON value, so it is turned into an empty object here,
    // which lets the table leave out payloads for commands without arguments.
    auto r = call(c.command, c.payload.is_null() ? nlohmann::json::object() : c.payload);
    EXPECT_EQ(r.ok, c.ok) << c.command;
    EXPECT_EQ(r.json, c.json) << c.command;
  }
}

TEST_F(PlatformCommandsTest, TextMenuPlansNeverFailOnTheConfiguration) {
  // The array form and the text that is not JSON are expected to give the same two plans. Only the
  // object form has its own actions returned, the same in both plans, and its highlight flag kept.
  const std::pair<std::string, std::string> cases[] = {
      {R"(["copy","note","auto"])",
       R"({"short":["copy","note","concept"],"highlightAsMenuItem":false,)"
       R"("long":["copy","note","ask"]})"},
      {"not json", R"({"short":["copy","note","concept"],"highlightAsMenuItem":false,)"
                   R"("long":["copy","note","ask"]})"},
      {R"({"actions":["copy","highlight","note"],"highlightAsMenuItem":true})",
       R"({"short":["copy","highlight","note"],"highlightAsMenuItem":true,)"
       R"("long":["copy","highlight","note"]})"},
  };
  for (const auto& [configuration, reply] : cases) {
    const auto r =
        call("reader_text_menu_plans",
             {{"configuration", configuration}, {"lookup", "ai"}, {"ai", true}, {"system", false}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, reply) << configuration;
  }
  // The system argument is read last, so an error that names it also shows that the other three
  // were accepted, the empty configuration among them.
  EXPECT_EQ(
      call("reader_text_menu_plans", {{"configuration", ""}, {"lookup", "ai"}, {"ai", true}}).json,
      error_json("invalid_args",
                 "invalid args `system` for command `reader_text_menu_plans`: command "
                 "reader_text_menu_plans missing required key system",
                 {{"key", "system"}}));
}

TEST_F(PlatformCommandsTest, SystemDefinitionChecksAllFourArguments) {
  // fontSize is left out because it is checked last: naming it proves that term, x and y passed.
  // The whole number 2 for y shows that a floating-point argument also takes an integer.
  nlohmann::json payload = {{"term", "quay"}, {"x", 1.5}, {"y", 2}};
  EXPECT_EQ(error_text(call("show_system_definition", payload)),
            ("invalid args `fontSize` for command `show_system_definition`: command "
             "show_system_definition missing required key fontSize"));
  // Completes the arguments, so the second call gets past the checks and reaches the fixed false.
  payload["fontSize"] = 14;
  EXPECT_EQ(call("show_system_definition", payload).json, "false");
}

TEST_F(PlatformCommandsTest, AppDataDirIsCreatedOnceAndKept) {
  const auto dir = dir_ / "app";
  // Clears away anything the setup may have left, so that the first call has to create the
  // directory itself.
  std::filesystem::remove_all(dir);
  auto first = call("get_app_data_dir");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.json, nlohmann::json(dir.string()).dump());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // A marker to show that the second call leaves an existing directory alone. If the command
  // emptied or rebuilt it, this file would be gone.
  std::ofstream(dir / "keep") << "x";
  EXPECT_EQ(call("get_app_data_dir").json, first.json);
  EXPECT_TRUE(std::filesystem::exists(dir / "keep"));
}

TEST_F(PlatformCommandsTest, AppDataDirCreationFailureIsTheSystemText) {
  std::filesystem::create_directories(dir_);
  // A plain file stands where a parent directory is needed. Creating a directory below it fails on
  // Linux with error 20, whoever runs the test, which a permission-based setup could not promise
  // for root.
  std::ofstream(dir_ / "file") << "x";
  // Replaces the fixture's app to point it at the blocked path. The states are not registered
  // again, as this command uses nothing but the data directory.
  app_ = std::make_unique<HeadlessAppHandle>(dir_ / "file" / "app");
  auto r = call("get_app_data_dir");
  EXPECT_FALSE(r.ok);
  // The reply is expected to carry the system's own message with its number, with no added context
  // such as the path.
  EXPECT_EQ(error_text(r), "Not a directory (os error 20)");
}

TEST_F(PlatformCommandsTest, ScreenshotCommandsCheckArgumentsThenRefuse) {
  // Expected for each well-formed call below, while malformed ones must get invalid_args. Together
  // they show that arguments are checked before the refusal.
  const std::string inactive =
      error_json("unexpected", "desktop screenshot automation is not active");
  struct Case {
    const char* command;
    nlohmann::json payload;
    std::string json;
  };
  // In nlohmann's brace syntax a list of pairs that start with a string becomes an object, and one
  // more brace level makes an array of it, so entries holds a single object. The cases accept a
  // null lastPercentage, but refuse a missing lastReadAt and a fractional one such as 1.5, because
  // the field is an integer.
  const Case cases[] = {
      {"write_desktop_screenshot_marker", {{"payloadJson", "{}"}}, inactive},
      {"write_desktop_screenshot_marker", nlohmann::json::object(),
       error_json("invalid_args",
                  "invalid args `payloadJson` for command `write_desktop_screenshot_marker`: "
                  "command write_desktop_screenshot_marker missing required key payloadJson",
                  {{"key", "payloadJson"}})},
      {"center_desktop_screenshot_window", {{"label", "main"}}, inactive},
      {"configure_desktop_screenshot_window",
       {{"label", "main"}, {"windowKind", "reader"}, {"hideOtherWindows", false}},
       inactive},
      {"configure_desktop_screenshot_window",
       {{"label", "main"}, {"windowKind", "reader"}},
       error_json("invalid_args",
                  "invalid args `hideOtherWindows` for command "
                  "`configure_desktop_screenshot_window`: command "
                  "configure_desktop_screenshot_window missing required key hideOtherWindows",
                  {{"key", "hideOtherWindows"}})},
      {"set_desktop_screenshot_book_stats", {{"entries", nlohmann::json::array()}}, inactive},
      {"set_desktop_screenshot_book_stats",
       {{"entries", {{{"bookUuid", "b"}, {"lastReadAt", 5}, {"lastPercentage", nullptr}}}}},
       inactive},
      {"set_desktop_screenshot_book_stats",
       {{"entries", {{{"bookUuid", "b"}}}}},
       error_json("invalid_args",
                  "invalid args `entries` for command `set_desktop_screenshot_book_stats`: "
                  "missing field `lastReadAt`",
                  {{"key", "entries"}})},
      {"set_desktop_screenshot_book_stats",
       {{"entries", {{{"bookUuid", "b"}, {"lastReadAt", 1.5}}}}},
       error_json("invalid_args",
                  "invalid args `entries` for command `set_desktop_screenshot_book_stats`: "
                  "invalid type: floating point `1.5`, expected i64",
                  {{"key", "entries"}})},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.payload);
    EXPECT_FALSE(r.ok) << c.command;
    // The payload is printed as well, because several cases share a command name and the name
    // alone would not tell which one failed.
    EXPECT_EQ(r.json, c.json) << c.command << " " << c.payload.dump();
  }
}

}  // namespace
}  // namespace bq::app::testing
