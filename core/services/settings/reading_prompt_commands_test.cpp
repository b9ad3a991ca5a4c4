/*
 * Drives the prompt commands as a front end would, by sending JSON and reading the JSON reply. The
 * tests usually start with a get to learn the revision, pass it to an edit and take the next
 * revision from that reply, because a successful change makes the old one useless. The fixture's
 * `run` expects success and remembers the change notice, while `error` expects failure and returns
 * its message. Some tests also read the stored row directly, to see what was really saved.
 */
#include "core/services/settings/reading_prompt_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/settings/settings_test_support.h"

namespace bq::settings {
namespace {

using nlohmann::json;

class ReadingPromptCommands : public test_support::SettingsTest {
 protected:
  json run(const json& command, std::optional<std::string_view> locale = "en") {
    auto result = run_reading_prompts_command(store(), command.dump(), locale, 50);
    EXPECT_TRUE(result) << command.dump() << ": " << result.error().display();
    // A failed command has already been reported above; the null value only avoids reading a
    // missing result.
    if (!result) return json();
    last_batch_ = result->second;
    return json::parse(result->first);
  }
  // Leaves `last_batch_` alone, so that still holds the notice of the last successful `run`.
  std::string error(const json& command) {
    auto result = run_reading_prompts_command(store(), command.dump(), "en", 50);
    EXPECT_FALSE(result) << command.dump();
    return result ? std::string() : result.error().display();
  }
  std::vector<std::string> ids(const json& reply) {
    std::vector<std::string> out;
    for (const auto& item : reply["items"]) out.push_back(item["id"]);
    return out;
  }
  std::string stored() {
    return text("SELECT value FROM settings WHERE key = 'ai.reading_prompts.v1'");
  }
  domain::CoreDomainChangeBatch last_batch_;
};

// "fr-CA" gets the French names, so a region does not prevent a match on the language, and a
// request without a locale gets the English ones. A get must also leave the change notice empty.
TEST_F(ReadingPromptCommands, GetListsTheBuiltInStylesInTheRequestedLocale) {
  const json reply = run({{"action", "get"}}, "fr-CA");
  EXPECT_EQ(ids(reply), (std::vector<std::string>{"humanities", "spoiler_free", "plain_explanation",
                                                  "knowledge_structure", "critical_reading",
                                                  "guided_thinking"}));
  EXPECT_EQ(reply["items"][1]["name"], "Sans divulgâchage");
  EXPECT_EQ(reply["min_items"], 3);
  EXPECT_TRUE(last_batch_.settings.empty());
  EXPECT_EQ(run({{"action", "get"}}, std::nullopt)["items"][0]["name"], "Humanities close reading");
  EXPECT_EQ(run({{"action", "get"}}, "zh-Hans")["items"][0]["name"], "人文精读");
}

// A revision works until the list changes: the stale one is refused, the current one is accepted
// once, and using it again after the add is refused.
TEST_F(ReadingPromptCommands, EditsNeedTheCurrentRevision) {
  const std::string revision = run({{"action", "get"}})["revision"];
  EXPECT_EQ(error({{"action", "remove"}, {"revision", "stale"}, {"id", "humanities"}}),
            "reading prompts changed; reload before saving");

  const json added = run(
      {{"action", "add"}, {"revision", revision}, {"name", "  Mine "}, {"instruction", "Slowly."}});
  // Six built-in prompts and the new one, which goes to the end at index 6.
  ASSERT_EQ(added["items"].size(), 7u);
  EXPECT_EQ(added["items"][6]["name"], "Mine");
  EXPECT_EQ(last_batch_.settings.at(0).key, "ai.reading_prompts.v1");
  EXPECT_NE(added["revision"], revision);
  // The old revision no longer fits.
  EXPECT_EQ(error({{"action", "remove"}, {"revision", revision}, {"id", "humanities"}}),
            "reading prompts changed; reload before saving");
}

// Editing replaces the built-in entry with a custom one that keeps the id and the second place in
// the list.
TEST_F(ReadingPromptCommands, EditingABuiltInStyleKeepsItsIdentity) {
  const std::string revision = run({{"action", "get"}})["revision"];
  const json edited = run({{"action", "edit"},
                           {"revision", revision},
                           {"id", "spoiler_free"},
                           {"name", "Careful"},
                           {"instruction", "Nothing ahead."}});
  EXPECT_EQ(
      edited["items"][1]["preset"],
      json::parse(
          R"({"custom":{"id":"spoiler_free","name":"Careful","instruction":"Nothing ahead."}})"));
  // Looks at the stored text itself, since the reply alone would not show in which form the entry
  // was saved.
  EXPECT_NE(stored().find(R"({"custom":{"id":"spoiler_free")"), std::string::npos);

  // The same edit again changes nothing: same revision, no notice.
  const json same = run({{"action", "edit"},
                         {"revision", edited["revision"]},
                         {"id", "spoiler_free"},
                         {"name", " Careful "},
                         {"instruction", "Nothing ahead."}});
  // The spaces around the name disappear in validation, so the result equals the stored list and
  // nothing is written.
  EXPECT_EQ(same["revision"], edited["revision"]);
  EXPECT_TRUE(last_batch_.settings.empty());
}

TEST_F(ReadingPromptCommands, AResolvedPromptIsTheStoredItemOfItsIdentity) {
  // A built-in prompt is written in JSON as a bare string, a custom one as an object with its
  // texts.
  const auto preset = [](std::string_view text) {
    return ::bq::json::read_text<domain::ReadingPromptPreset>(text).value();
  };
  EXPECT_EQ(resolve_reading_prompt(store(), std::nullopt).value(), std::nullopt);
  const std::string revision = run({{"action", "get"}})["revision"];
  const json edited = run({{"action", "edit"},
                           {"revision", revision},
                           {"id", "spoiler_free"},
                           {"name", "Careful"},
                           {"instruction", "Nothing ahead."}});
  // The request names the built-in style, but the answer is the custom entry that replaced it,
  // because both have the same identity.
  auto resolved = resolve_reading_prompt(store(), preset(R"("spoiler_free")"));
  ASSERT_TRUE(resolved) << resolved.error().display();
  EXPECT_EQ(::bq::json::write(resolved->value()),
            R"({"custom":{"id":"spoiler_free","name":"Careful","instruction":"Nothing ahead."}})");
  // Uses the revision from the edit, as the first one no longer fits.
  run({{"action", "remove"}, {"revision", edited["revision"]}, {"id", "humanities"}});
  EXPECT_EQ(resolve_reading_prompt(store(), preset(R"("humanities")")).error().display(),
            "reading prompt was removed; choose another prompt");
  // A complete custom preset is refused as well when its id is not in the list; its own texts are
  // not used instead.
  EXPECT_EQ(resolve_reading_prompt(
                store(), preset(R"({"custom":{"id":"gone","name":"n","instruction":"i"}})"))
                .error()
                .display(),
            "reading prompt was removed; choose another prompt");
}

TEST_F(ReadingPromptCommands, MovesAndTheirLimits) {
  std::string revision = run({{"action", "get"}})["revision"];
  const json moved =
      run({{"action", "move"}, {"revision", revision}, {"id", "humanities"}, {"offset", 2}});
  // "humanities" starts at index 0, so an offset of 2 puts it at index 2.
  EXPECT_EQ(ids(moved)[2], "humanities");
  revision = moved["revision"];
  // "guided_thinking" is last of six, at index 5, so 1 leads outside the list. Offsets 0 and 25
  // are refused before the item is looked up, while "nobody" has a valid offset and so reaches the
  // lookup. Failed moves store nothing, which is why one revision serves all four cases.
  const struct {
    const char* id;
    int offset;
    const char* error;
  } cases[] = {
      {"guided_thinking", 1, "invalid prompt position"},
      {"guided_thinking", 0, "invalid prompt move"},
      {"guided_thinking", 25, "invalid prompt move"},
      {"nobody", 1, "reading prompt not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        error({{"action", "move"}, {"revision", revision}, {"id", c.id}, {"offset", c.offset}}),
        c.error);
  }
}

TEST_F(ReadingPromptCommands, TheListKeepsBetweenThreeAndTwentyFourItems) {
  std::string revision = run({{"action", "get"}})["revision"];
  // Three removals bring the six prompts down to the minimum of three, with each reply giving the
  // revision for the next.
  for (const char* id : {"humanities", "spoiler_free", "plain_explanation"}) {
    revision = run({{"action", "remove"}, {"revision", revision}, {"id", id}})["revision"];
  }
  const std::string before = stored();
  // A fourth removal would leave two items. The error comes from the validator, after the item was
  // already taken out of the list in memory.
  EXPECT_EQ(error({{"action", "remove"}, {"revision", revision}, {"id", "critical_reading"}}),
            "reading prompts require between 3 and 24 items");
  // The count would be allowed here, so it is the empty name that is refused.
  EXPECT_EQ(error({{"action", "add"}, {"revision", revision}, {"name", ""}, {"instruction", "x"}}),
            "invalid reading prompt");
  // Neither failure may reach the stored row, although both had changed the list in memory.
  EXPECT_EQ(stored(), before);
  // An unknown action already fails when the command is parsed, before the list is loaded.
  EXPECT_FALSE(run_reading_prompts_command(store(), R"({"action":"rename"})", "en", 1));
}

}  // namespace
}  // namespace bq::settings
