/*
 * Checks how command inputs are read from JSON: defaults, array forms, unknown members and the
 * exact messages for rejected input. Each test reads small JSON samples and looks at the value or
 * the error text.
 */
#include "core/domain/command_inputs.h"

#include <gtest/gtest.h>

namespace bq::domain {
namespace {

TEST(CommandInputs, SyncDirective) {
  struct Case {
    const char* json;
    bool network, host;
    // Empty when the read must succeed; otherwise the full message, and the row's two flags are
    // not compared.
    std::string error;
  };
  // An array fills the members from the left, so `[false]` sets the network flag and leaves the
  // host flag at its default, true.
  const std::vector<Case> cases = {
      {"{}", true, true, ""},
      {"[false]", false, true, ""},
      {"[true,false]", true, false, ""},
      {R"({"host_available":false,"other":1})", true, false, ""},
      {"[true,true,true]", true, true, "invalid length 3, expected fewer elements in array"},
      {"\"x\"", true, true, "invalid type: string \"x\", expected struct CloudSyncDirectiveInput"},
  };
  for (const auto& c : cases) {
    auto r = read_cloud_sync_host_conditions(nlohmann::json::parse(c.json));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.json << ": " << r.error().display();
      EXPECT_EQ(r->network_available, c.network) << c.json;
      EXPECT_EQ(r->host_available, c.host) << c.json;
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
  // Read from raw text because a parsed nlohmann object holds one value per key, so the repeat
  // would be lost. Only the start of the message is compared.
  EXPECT_EQ(json::read_text<CloudSyncDirectiveInput>(
                R"({"network_available":true,"network_available":false})")
                .error()
                .display()
                .rfind("duplicate field `network_available`", 0),
            0u);
}

TEST(CommandInputs, ExportOrderAndPromptPreset) {
  EXPECT_EQ(json::read_text<ThoughtsExportOrder>("\"reading\"").value(),
            ThoughtsExportOrder::Reading);
  EXPECT_EQ(json::read_value<ThoughtsExportOrder>(nlohmann::json("Newest")).error().display(),
            "unknown variant `Newest`, expected one of `newest`, `oldest`, `reading`");

  auto read = [](const char* text) {
    return json::read_value<ReadingPromptPreset>(nlohmann::json::parse(text));
  };
  EXPECT_EQ(read("\"humanities\"")->index(), 0u);
  // A preset without data may also be an object holding null; `true` in its place is refused, as
  // is `custom` without its members.
  EXPECT_EQ(read(R"({"humanities":null})")->index(), 0u);
  EXPECT_FALSE(read(R"({"humanities":true})"));
  EXPECT_FALSE(read("\"custom\""));
  auto custom = read(R"({"custom":{"id":"p1","name":"Mine","instruction":"Be brief"}})");
  ASSERT_TRUE(custom) << custom.error().display();
  EXPECT_EQ(std::get<prompt_preset::Custom>(*custom).instruction, "Be brief");
  EXPECT_EQ(read(R"({"custom":{"name":"Mine","instruction":"x"}})").error().display(),
            "missing field `id`");
  EXPECT_EQ(read("\"poetry\"").error().display(),
            "unknown variant `poetry`, expected one of `humanities`, `spoiler_free`, "
            "`plain_explanation`, `knowledge_structure`, `critical_reading`, `guided_thinking`, "
            "`custom`");
}

TEST(CommandInputs, ThemePackagePresentation) {
  auto empty = json::read_text<ReaderThemePackagePresentation>("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->overrides.empty());
  auto given = json::read_text<ReaderThemePackagePresentation>(R"([{"a":1}])");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->overrides["a"], 1);
  // This record is strict: an unknown member fails the read, where the sync directive ignores one.
  auto other =
      json::read_value<ReaderThemePackagePresentation>(nlohmann::json::parse(R"({"x":1})"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(), "unknown field `x`, expected `overrides`");
}

}  // namespace
}  // namespace bq::domain
