// The four speech service commands through the dispatcher.
#include <gtest/gtest.h>

#include "app/commands/command_test_support.h"
#include "core/services/settings/settings_store.h"
#include "testing/secrets/memory_secret_store.h"
#include "testing/tts/speech_server.h"

namespace bq::app::testing {
namespace {

using nlohmann::json;

class TtsProviderCommandsTest : public CommandTest {
 protected:
  // The base set-up and manage_states() come first; only then is the secret store replaced, so
  // that the API key a test writes ends up in memory.
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    state_->secrets = std::make_shared<bq::testing::MemorySecretStore>();
  }
  // Key and value are pasted into the SQL text as they are, so neither may contain a single quote.
  // Setting a key again replaces its value and leaves updated_at alone.
  void set(const std::string& key, const std::string& value) {
    exec("INSERT INTO settings (key, value, updated_at) VALUES ('" + key + "', '" + value +
         "', 1) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  }
};

TEST_F(TtsProviderCommandsTest, PresetsAndErrorFields) {
  // The locale decides which service heads the list, and it may be spelled with an underscore or a
  // hyphen.
  EXPECT_EQ(ok("list_tts_provider_presets", {{"locale", "zh_CN"}})[0]["display_name"], "硅基流动");
  EXPECT_EQ(ok("list_tts_provider_presets", {{"locale", "zh-TW"}})[0]["id"], "elevenlabs");
  // Arguments of the wrong shape, with a text the error must contain: a number as locale, an array
  // of four where the sentence below has five, and a number as provider.
  expect_errors_containing(
      {{"list_tts_provider_presets", {{"locale", 5}}, "locale"},
       {"synthesize_tts_sentence_command",
        {{"request", json::array({"s", 1, "m", "text"})}},
        "request"},
       {"list_tts_catalog_command", {{"request", {{"provider", 3}}}}, "request"}});
}

TEST_F(TtsProviderCommandsTest, SynthesisThroughTheConfiguredServiceAndItsErrors) {
  // Positional: the reply below gives back the 2 as generation and "mark-3" as sentence_id.
  const json sentence =
      json::array({"session", 2, "mark-3", "A sentence for the reader.", nullptr});
  // The system voice speaks in the page: a service voice asking for it (the
  // setting changed meanwhile) is told so under a code of its own.
  const auto system_voice = call("synthesize_tts_sentence_command", {{"request", sentence}});
  // tts.provider has not been set in this test yet, so this is what the untouched settings lead
  // to.
  EXPECT_EQ(error_text(system_voice),
            "brindlequay.tts_config: system provider must be synthesized by the host");
  EXPECT_EQ(error_code(system_voice), "tts_system_voice");
  set("tts.provider", "custom");
  // This fails on the missing setting before the server below has even been started.
  EXPECT_EQ(error("synthesize_tts_sentence_command", {{"request", sentence}}),
            "brindlequay.tts_config: missing base_url");

  auto server = tts::testing::start_speech_server(json{{"api_key", "sk-command"}});
  ASSERT_TRUE(server) << server.error().display();
  set("tts.base_url", (*server)->url("/v1"));
  set("tts.model", "tts-1");
  set("tts.voice", "alloy");
  // The same key the server was started with; it goes to the secret store, unlike the other
  // settings.
  ASSERT_TRUE(
      state_->secrets->write(settings::kSettingsSecretService, "tts.api_key", "key", "sk-command"));
  const json reply = ok("synthesize_tts_sentence_command", {{"request", sentence}});
  EXPECT_EQ(reply["sentence_id"], "mark-3");
  EXPECT_EQ(reply["generation"], 2);
  // The reply names a file instead of carrying the audio, and byte_length has to agree with that
  // file's size on disk.
  EXPECT_EQ(std::filesystem::path(reply["path"].get<std::string>()).parent_path(),
            app_->app_data_dir() / "cache" / "tts");
  EXPECT_EQ(reply["byte_length"], std::filesystem::file_size(reply["path"].get<std::string>()));

  // An empty request falls back on the saved settings, so resolved_voice is the tts.voice set
  // above.
  const json catalog = ok("list_tts_catalog_command", {{"request", json::object()}});
  EXPECT_EQ(catalog["resolved_voice"], "alloy");
  EXPECT_EQ(catalog["voices"][0]["id"], "loop-voice");
  // The provider in the request wins over the saved "custom", and the voices returned are the ones
  // the caller passed in.
  const json system = ok("list_tts_catalog_command",
                         {{"request",
                           {{"provider", "system"},
                            {"platform_voices", {{{"id", "kal"}, {"display_name", "Kal"}}}}}}});
  // Scored like every list but ElevenLabs's: "system" names no speech model.
  EXPECT_EQ(system["models"], json::array({{{"id", "system"}, {"is_tts", false}}}));
  EXPECT_EQ(system["voices"][0]["id"], "kal");
  EXPECT_EQ(system["voice_catalog_state"], "complete");
}

}  // namespace
}  // namespace bq::app::testing
