/*
 * Tests the theme tools at two levels: the definitions offered to the model go through the
 * argument checker, and the tools themselves run against a real draft opened in a temporary app
 * directory. The fixture owns the draft, the record of added fonts and the font catalogue, and
 * each run hands references to them to run_theme_tool, so one call sees what an earlier call
 * changed. Runs through the fixture skip the schema check, so their arguments must already have
 * the right shape. Several tests look at the draft after a refused call to show that it was left
 * alone.
 */
#include "core/services/theme_packages/theme_ai_tools.h"

#include <gtest/gtest.h>

#include <ctime>

#include "core/services/theme_packages/draft_editor.h"
#include "core/utils/sha256.h"
#include "testing/theme_packages/package_test_support.h"

namespace bq::theme_packages {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;
using nlohmann::json;

// Read once at start-up, so every fixture in this program opens its draft with the same time.
const int64_t kNow = static_cast<int64_t>(std::time(nullptr));

// Opens a new draft for each test and keeps the state that an agent run would hold between its
// calls.
class ThemeAiToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_theme_package_draft(app(), std::nullopt, kNow);
    ASSERT_TRUE(opened) << opened.error().display();
    draft_ = *opened;
    // Both entries leave the file path empty, which is what makes them built-in fonts; tests that
    // need an imported font add one with a path.
    catalogue_ = {{"builtin:classic", "Classic — Source Han Serif / Times New Roman", {}},
                  {"builtin:modern", "Modern — system sans serif", {}}};
  }
  fs::path app() const { return dir_.path() / "app"; }

  // The context is rebuilt for every call but only refers to the members, so the draft and the
  // added fonts carry over. `calls` stands for the number of tool calls in the model's reply,
  // which matters to theme.finish.
  tl::expected<json, ThemeToolFailure> run(std::string_view name, const json& arguments,
                                           size_t calls = 1) {
    ThemeToolContext context{draft_, added_, catalogue_, app_dir_};
    return run_theme_tool(name, arguments, calls, context);
  }
  // Success becomes "ok", so a call that unexpectedly works shows up as a plain string mismatch.
  std::string error_of(std::string_view name, const json& arguments, size_t calls = 1) {
    auto result = run(name, arguments, calls);
    return result ? "ok" : result.error().message;
  }

  zt::TempDir dir_;
  // Initialised from dir_, so it has to be declared after it.
  fs::path app_dir_ = dir_.path() / "app";
  ReaderThemePackageDraft draft_;
  std::map<std::string, std::string> added_;
  std::vector<ThemeAiFontOption> catalogue_;
};

// The result refers into `tools`, so the vector must outlive it. An unknown name throws, which
// fails the test instead of checking against the wrong schema.
const ai::AiToolDefinition& tool(const std::vector<ai::AiToolDefinition>& tools,
                                 std::string_view name) {
  for (const auto& t : tools) {
    if (t.name == name) return t;
  }
  throw std::runtime_error("no tool");
}

TEST(ThemeToolDefinitions, OfferFiveToolsInOrderAndCheckTheirArguments) {
  const auto tools = theme_tool_definitions();
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"theme.read", "theme.fonts", "theme.add_font",
                                             "theme.update", "theme.finish"}));
  // The indexes rely on the order checked just above: 0 is theme.read, 1 is theme.fonts and 3 is
  // theme.update.
  EXPECT_EQ(tools[0].effect_class, kThemeToolReadOnly);
  EXPECT_EQ(tools[1].effect_class, kThemeToolReadOnly);
  EXPECT_EQ(tools[3].effect_class, kThemeToolChangesDraft);
  EXPECT_EQ(tools[3].effect_summary, "Only the current working draft; user saves explicitly");

  // Repeated in the cases below: four copies pass and five fail, because the schema limits the
  // number of edits but not repeated fields. Running the tool is what refuses a duplicate.
  const json edit = {{"field", "commonCss"}, {"value", "p{}"}};
  struct Case {
    const char* tool;
    json arguments;
    // Either "ok" or the checker's full message, including the path to the offending value.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"theme.read", json::object(), "ok"},
      {"theme.read", {{"x", 1}}, "$: unknown property `x`"},
      {"theme.update", {{"edits", json::array({edit, edit, edit, edit})}}, "ok"},
      {"theme.update",
       {{"edits", json::array({edit, edit, edit, edit, edit})}},
       "$.edits: expected at most 4 items"},
      {"theme.update",
       {{"edits", json::array({{{"field", "author"}, {"value", ""}}})}},
       "$.edits[0].field: value is not in enum"},
      {"theme.update",
       {{"edits", json::array({{{"field", "name"}, {"value", std::string(131'073, 'a')}}})}},
       "$.edits[0].value: string is longer than 131072"},
      {"theme.fonts", {{"query", ""}}, "$: missing required property `offset`"},
      {"theme.fonts", {{"query", ""}, {"offset", 1.5}}, "$.offset: expected integer"},
  };
  for (const Case& c : cases) {
    // "$" names the root of the arguments and is the prefix of each path in the expected messages,
    // as in `$.edits[0].field`.
    auto status = ai::validate_tool_arguments(tool(tools, c.tool).parameters, c.arguments, "$");
    EXPECT_EQ(status ? "ok" : status.error().display(), c.expected) << c.tool << c.arguments;
  }
}

TEST_F(ThemeAiToolsTest, SnapshotHidesIdentityAndShowsAbsentStylesheetsAsNull) {
  const json snapshot = theme_draft_snapshot_json(draft_);
  EXPECT_TRUE(snapshot.at("lightCss").is_null());
  EXPECT_TRUE(snapshot.at("darkCss").is_null());
  EXPECT_FALSE(snapshot.contains("token"));
  EXPECT_FALSE(snapshot.contains("id"));
  // Searching the serialised text also catches the token or id when it appears as a value under
  // some other key.
  EXPECT_EQ(snapshot.dump().find(draft_.token), std::string::npos);
  EXPECT_EQ(snapshot.dump().find(draft_.manifest.id), std::string::npos);
  EXPECT_EQ(json::parse(run("theme.read", json::object())->dump()), snapshot);
}

TEST_F(ThemeAiToolsTest, FontsMatchCaseInsensitivelyAndPage) {
  catalogue_.clear();
  // Makes 31 matching fonts, one more than a page holds, so offset 30 leaves just "font-30". The
  // "Modern" entry added afterwards ends in "serif" with no " f" after it, so the query "SERIF F"
  // skips it and the total stays 31 of 32.
  for (int i = 0; i < 31; ++i) {
    catalogue_.push_back(
        {"font-" + std::to_string(i), "Serif Face " + std::to_string(i), fs::path("/fonts/x.ttf")});
  }
  catalogue_.push_back({"builtin:modern", "Modern — system sans serif", {}});
  auto page = run("theme.fonts", {{"query", "SERIF F"}, {"offset", 30}});
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["total"], 31);
  ASSERT_EQ((*page)["fonts"].size(), 1u);
  EXPECT_EQ((*page)["fonts"][0],
            (json{{"displayName", "Serif Face 30"}, {"id", "font-30"}, {"source", "imported"}}));

  auto all = run("theme.fonts", {{"query", ""}, {"offset", 0}});
  EXPECT_EQ((*all)["total"], 32);
  EXPECT_EQ((*all)["fonts"].size(), 30u);
  // "builtin:" occurs in no display name, so a hit here shows that the query is matched against
  // ids too.
  auto by_id = run("theme.fonts", {{"query", "builtin:"}, {"offset", 0}});
  EXPECT_EQ((*by_id)["fonts"][0]["source"], "builtin");
  EXPECT_EQ(error_of("theme.fonts", {{"query", ""}, {"offset", -1}}), "offset must be nonnegative");
}

TEST_F(ThemeAiToolsTest, BuiltinFontsGetOneAliasWithTheFirstFreeFamily) {
  // Family names are compared without regard to case: "themefont1" occupies ThemeFont1 and
  // ThemeFont3 is taken, so the first free number is 2.
  draft_.manifest.font_aliases = {{"themefont1", BuiltinFontSource{"builtin:other"}},
                                  {"ThemeFont3", BuiltinFontSource{"builtin:third"}}};
  auto first = run("theme.add_font", {{"id", "builtin:classic"}});
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["family"], "ThemeFont2");
  added_.clear();  // a later run: the alias in the draft is found again
  auto again = run("theme.add_font", {{"id", "builtin:classic"}});
  EXPECT_EQ((*again)["family"], "ThemeFont2");
  // Two aliases to begin with plus one added; the repeated request made no fourth.
  EXPECT_EQ(draft_.manifest.font_aliases.size(), 3u);

  const auto before = draft_.manifest.font_aliases.size();
  EXPECT_EQ(error_of("theme.add_font", {{"id", "missing"}}), "unknown App font ID");
  EXPECT_EQ(draft_.manifest.font_aliases.size(), before);
}

TEST_F(ThemeAiToolsTest, ImportedFontIsCopiedOnceAndReturnsItsAlias) {
  // Starts with the WOFF2 signature, followed by filler, so the content agrees with the file
  // extension.
  const std::string font = "wOF2" + std::string(40, 'f');
  const fs::path source = dir_.path() / "User.woff2";
  zt::write_file(source, zt::to_bytes(font));
  catalogue_.push_back({"user-font", "User Face", source});
  auto result = run("theme.add_font", {{"id", "user-font"}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)["family"], "ThemeFont1");
  ASSERT_EQ(draft_.manifest.resources.size(), 1u);
  // The stored name comes from the SHA-256 of the content, not from the user's file name
  // "User.woff2".
  EXPECT_EQ(draft_.manifest.resources[0].path, "assets/" + sha256_hex(font) + ".woff2");
  fs::remove(source);  // a second call answers from the run's record
  EXPECT_EQ((*run("theme.add_font", {{"id", "user-font"}}))["family"], "ThemeFont1");
  EXPECT_EQ(draft_.manifest.resources.size(), 1u);
}

TEST_F(ThemeAiToolsTest, UpdateAppliesNamedFieldsOnlyAndRefusesDuplicates) {
  draft_.common_css = "p { color: black; }";
  EXPECT_EQ(error_of("theme.update",
                     {{"edits", json::array({{{"field", "commonCss"}, {"value", "a{}"}},
                                             {{"field", "commonCss"}, {"value", "b{}"}}})}}),
            "duplicate edit field");
  // Neither edit was applied, not even the first, so duplicates are found before the draft is
  // touched.
  EXPECT_EQ(draft_.common_css, "p { color: black; }");

  ASSERT_TRUE(
      run("theme.update", {{"edits", json::array({{{"field", "name"}, {"value", "Sepia"}},
                                                  {{"field", "lightCss"}, {"value", ""}}})}}));
  EXPECT_EQ(draft_.manifest.name, "Sepia");
  EXPECT_EQ(draft_.common_css, "p { color: black; }");
  // An empty value gives a stylesheet that is present but empty and has a manifest path. The dark
  // one, which no edit named, stays absent in both places.
  EXPECT_EQ(draft_.light_css, "");
  EXPECT_EQ(draft_.manifest.styles.light, "styles/light.css");
  EXPECT_FALSE(draft_.dark_css);
  EXPECT_FALSE(draft_.manifest.styles.dark);
}

TEST_F(ThemeAiToolsTest, FinishStandsAloneValidatesAndNeedsASummary) {
  EXPECT_EQ(error_of("theme.finish", {{"summary", "ok"}}, 2),
            "finish must be the only call in its response");
  EXPECT_EQ(error_of("theme.finish", {{"summary", " \n "}}), "provide a short nonempty summary");
  EXPECT_EQ(error_of("theme.finish", {{"summary", std::string(4'097, 's')}}),
            "provide a short nonempty summary");
  // The limit is inclusive: 4,096 characters pass where 4,097 were refused above.
  auto done = run("theme.finish", {{"summary", std::string(4'096, 's')}});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ((*done)["finished"], true);
  EXPECT_EQ(*run("theme.finish", {{"summary", "  Warmer colours \n"}}),
            (json{{"finished", true}, {"summary", "Warmer colours"}}));

  // Model CSS passes the stylesheet guard before a finish is accepted.
  draft_.common_css = "@import url(\"https://example.com/x.css\");";
  // Unlike the earlier refusals, this one comes from validating the draft, so the flag must be set
  // and the message must name the rule that was broken.
  auto refused = run("theme.finish", {{"summary", "ok"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().failed_validation);
  EXPECT_NE(refused.error().message.find("@import"), std::string::npos) << refused.error().message;
}

}  // namespace
}  // namespace bq::theme_packages
