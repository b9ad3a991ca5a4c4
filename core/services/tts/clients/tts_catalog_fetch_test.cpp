// The catalogue requests against the loopback speech server, and the
// resolution of a catalogue request against the stored settings.
#include "core/services/tts/clients/tts_catalog_fetch.h"

#include <gtest/gtest.h>

#include "testing/settings/settings_test_support.h"
#include "testing/tts/speech_server.h"

namespace bq::tts {
namespace {

using nlohmann::json;

// Joins the ids with commas, so one comparison checks both the content and the order of a list.
std::string ids(const std::vector<TtsCatalogItem>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item.id;
  return out;
}

// Runs the fetchers against one speech server shared by the tests. SetUp restores the script and
// resets the server, because tests replace the script and read the request log from index 0.
class TtsCatalogFetchTest : public settings::test_support::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    ASSERT_TRUE(server()->set_script(json{{"api_key", "sk-cat"}}));
    ASSERT_TRUE(server()->reset());
  }
  // Marks the endpoint as custom, so fetch_tts_catalog sends requests even with a blank key. A
  // test of preset behaviour has to clear the flag itself.
  TtsCatalogContext context(std::string provider, std::string base_path, std::string model = "",
                            std::string key = "sk-cat") {
    TtsCatalogContext c;
    c.config.provider = std::move(provider);
    c.config.base_url = server()->url(base_path);
    c.config.api_key = std::move(key);
    c.config.model = std::move(model);
    c.custom_endpoint = true;
    return c;
  }
  static testing::SpeechServer* server() { return &testing::shared_speech_server(); }
};

TEST_F(TtsCatalogFetchTest, OpenAiCompatibleListsFromASpeechEndpointUrl) {
  const TtsHttp http = new_tts_http_client();
  // The path ends in the speech endpoint and a slash, so both have to be stripped to reach
  // "/v1/models" and "/v1/audio/voices".
  auto fetched = fetch_openai_compatible_catalog(http, context("openai", "/v1/audio/speech/"));
  ASSERT_TRUE(fetched) << fetched.error().display();
  EXPECT_EQ(ids(fetched->models), "loop-tts,mimo-v2.5-tts,chat-model,whisper-1");
  EXPECT_EQ(ids(fetched->voices), "loop-voice");
  EXPECT_EQ(fetched->voices[0].display_name, "Loop Voice");
  EXPECT_EQ(fetched->voice_catalog_state, VoiceCatalogState::kComplete);
  auto log = server()->log();
  ASSERT_TRUE(log);
  // Exactly one request per list, models before voices.
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0]["path"], "/v1/models");
  EXPECT_EQ((*log)[1]["path"], "/v1/audio/voices");
  EXPECT_EQ((*log)[0]["headers"]["authorization"], "Bearer sk-cat");

  // Voices failing: the models stay, the voices are unavailable.
  ASSERT_TRUE(server()->set_script(json{
      {"api_key", "sk-cat"}, {"rules", {{{"path", "voices"}, {"fault", {{"status", 500}}}}}}}));
  fetched = fetch_openai_compatible_catalog(http, context("openai", "/v1"));
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->voice_catalog_state, VoiceCatalogState::kUnavailable);
  EXPECT_FALSE(fetched->models.empty());
  // Both failing: the models' error; the command then shows the built-in list.
  ASSERT_TRUE(server()->set_script(
      json{{"api_key", "sk-cat"}, {"rules", {{{"fault", {{"status", 502}}}}}}}));
  fetched = fetch_openai_compatible_catalog(http, context("openai", "/v1"));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().display(), "tts catalog request failed: HTTP 502");
  // The 502 rule is still in force, so this goes through the fallback: the error vanishes and the
  // built-in models and default voice appear.
  const TtsCatalog fallback = fetch_tts_catalog(context("openai", "/v1", "tts-1"), http);
  EXPECT_EQ(ids(fallback.models), "gpt-4o-mini-tts,tts-1,tts-1-hd");
  EXPECT_EQ(fallback.resolved_voice, "alloy");
}

TEST_F(TtsCatalogFetchTest, SiliconflowKeepsTheSelectedModelsVoices) {
  // The configured model matters here: voices that name a different model are filtered out of the
  // result.
  auto fetched = fetch_siliconflow_catalog(
      new_tts_http_client(), context("siliconflow", "/v1", "FunAudioLLM/CosyVoice2-0.5B"));
  ASSERT_TRUE(fetched) << fetched.error().display();
  EXPECT_EQ(ids(fetched->voices), "speech:mine:1");
  EXPECT_EQ(fetched->voices[0].display_name, "Mine");
}

// Covers the order of models, the walk through three voice pages and the two broken paging
// replies. Log entry 0 is the model request and the voice pages follow from entry 1.
TEST_F(TtsCatalogFetchTest, ElevenLabsModelsAndPagedVoices) {
  ASSERT_TRUE(server()->set_script(json{{"api_key", "sk-cat"}, {"voice_pages", 3}}));
  const TtsHttp http = new_tts_http_client();
  auto fetched = fetch_elevenlabs_catalog(http, context("elevenlabs", "/v1"));
  ASSERT_TRUE(fetched) << fetched.error().display();
  // can_do_text_to_speech false wins over the word turbo in the name.
  EXPECT_EQ(ids(fetched->models), "eleven_loop_v1,eleven_stt_v1");
  // The model that cannot speak comes second, as the sort puts speech models first.
  EXPECT_FALSE(fetched->models[1].is_tts);
  EXPECT_EQ(ids(fetched->voices), "voice-0,voice-1,voice-2");
  auto log = server()->log();
  ASSERT_TRUE(log);
  // The base path is "/v1", yet the voices are asked under "/v2".
  EXPECT_EQ((*log)[1]["path"], "/v2/voices");
  EXPECT_EQ((*log)[1]["query"], "?page_size=100");
  // The first page has no token; the second carries "page 1" with its space form-encoded as "+".
  EXPECT_EQ((*log)[2]["query"], "?page_size=100&next_page_token=page+1");
  EXPECT_EQ((*log)[0]["headers"]["xi-api-key"], "sk-cat");

  // Both faults strike only the voice list: a token that comes back twice, and has_more without a
  // token.
  for (const char* fault : {"repeat_token", "no_token"}) {
    ASSERT_TRUE(server()->set_script(json{{"api_key", "sk-cat"},
                                          {"voice_pages", 3},
                                          {"rules", {{{"path", "v2/voices"}, {"fault", fault}}}}}));
    fetched = fetch_elevenlabs_catalog(http, context("elevenlabs", "/v1"));
    // The call as a whole succeeds because the models arrived. The voices are empty and not
    // partial, since a paging failure discards the pages already read.
    ASSERT_TRUE(fetched) << fault;
    EXPECT_TRUE(fetched->voices.empty()) << fault;
    EXPECT_EQ(fetched->voice_catalog_state, VoiceCatalogState::kUnavailable) << fault;
  }
}

TEST_F(TtsCatalogFetchTest, MimoModelsAndItsOwnVoices) {
  const TtsHttp http = new_tts_http_client();
  // The chat completions path must be cut back to the root, which the logged "/v1/models"
  // confirms.
  auto fetched = fetch_mimo_catalog(http, context("mimo", "/v1/chat/completions"));
  ASSERT_TRUE(fetched) << fetched.error().display();
  EXPECT_EQ(ids(fetched->models), "mimo-v2.5-tts");
  // These nine come from the built-in table and not from the server.
  EXPECT_EQ(fetched->voices.size(), 9u);
  EXPECT_EQ((*server()->log())[0]["path"], "/v1/models");
  // A key of one space is trimmed to nothing and fails before any request.
  auto blank = fetch_mimo_catalog(http, context("mimo", "/v1", "", " "));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(), "brindlequay.tts_config: missing api_key");
  ASSERT_TRUE(server()->set_script(json{
      {"api_key", "sk-cat"},
      {"rules", {{{"fault", {{"status", 401}, {"body", {{"error", {{"message", "no"}}}}}}}}}}}));
  auto refused = fetch_mimo_catalog(http, context("mimo", "/v1"));
  ASSERT_FALSE(refused);
  // The message from the error body follows the status number.
  EXPECT_EQ(refused.error().display(), "tts catalog request failed: HTTP 401: no");
}

TEST_F(TtsCatalogFetchTest, ABlankKeyWithAPresetEndpointAsksNothing) {
  TtsCatalogContext preset = context("elevenlabs", "/v1", "", "");
  // Undoes the helper's default; with the flag left on, the blank key would not hold back the
  // requests.
  preset.custom_endpoint = false;
  const TtsCatalog catalog = fetch_tts_catalog(preset, new_tts_http_client());
  // The empty log shows that the models below are the built-in ones and not fetched.
  EXPECT_EQ(server()->log()->size(), 0u);
  EXPECT_EQ(catalog.models.front().id, "eleven_v3");
}

TEST_F(TtsCatalogFetchTest, ACustomEndpointIsAskedWithoutCredentialsWhenTheKeyIsBlank) {
  ASSERT_TRUE(server()->set_script(json::object()));
  // The base path already ends in "/models", and the key is a single space that counts as blank.
  const TtsCatalog catalog =
      fetch_tts_catalog(context("openai", "/v1/models", "", " "), new_tts_http_client());
  auto log = server()->log();
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0]["path"], "/v1/models");  // not doubled
  // A blank key must leave the header out altogether, not send an empty bearer value.
  EXPECT_EQ((*log)[0]["headers"].count("authorization"), 0u);
  EXPECT_EQ(catalog.voices.front().id, "loop-voice");
}

// Walks one stored configuration through a preset switch, an unchanged preset, a custom address,
// the system provider and a bad scheme.
TEST_F(TtsCatalogFetchTest, ResolveOverlaysTheFormOnTheStoredSettings) {
  ASSERT_TRUE(db::upsert_setting_row(conn_, "tts.provider", "custom", 1));
  ASSERT_TRUE(db::upsert_setting_row(conn_, "tts.base_url", "https://api.openai.com/v1", 1));
  ASSERT_TRUE(secrets_.write(settings::kSettingsSecretService, "tts.api_key", "k", "sk-stored"));
  TtsCatalogRequest switched;
  // The submitted address is still OpenAI's while the chosen preset is ElevenLabs, which counts as
  // a switch, so the stored key is dropped.
  switched.base_url = "https://api.openai.com/v1";
  switched.selected_preset = TtsProviderPreset::kElevenlabs;
  auto context = resolve_tts_catalog_config(store(), switched);
  ASSERT_TRUE(context) << context.error().display();
  EXPECT_EQ(context->config.base_url, "https://api.elevenlabs.io/v1");
  EXPECT_EQ(context->config.provider, "elevenlabs");
  EXPECT_EQ(context->config.api_key, "");
  EXPECT_TRUE(context->clear_api_key);

  // The request was passed by value, so switched still holds OpenAI's address. It now matches the
  // preset and the stored key survives.
  switched.selected_preset = TtsProviderPreset::kOpenai;
  context = resolve_tts_catalog_config(store(), switched);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->config.api_key, "sk-stored");
  EXPECT_FALSE(context->clear_api_key);
  EXPECT_FALSE(context->custom_endpoint);

  TtsCatalogRequest custom;
  // The surrounding spaces are trimmed. The stored key would travel over plain http to this host,
  // so the request is refused.
  custom.base_url = " http://10.0.0.5/v1 ";
  auto refused = resolve_tts_catalog_config(store(), custom);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("use https"), std::string::npos);
  // Empty is not the same as absent: it replaces the stored key, and without a key to protect the
  // plain http address is accepted.
  custom.api_key = "";
  context = resolve_tts_catalog_config(store(), custom);
  ASSERT_TRUE(context) << context.error().display();
  EXPECT_TRUE(context->custom_endpoint);

  TtsCatalogRequest system;
  system.provider = "system";
  // An empty address passes here because the address checks are skipped for the system provider.
  system.base_url = "";
  EXPECT_TRUE(resolve_tts_catalog_config(store(), system));
  TtsCatalogRequest bad;
  // The scheme is neither http nor https, which gives the same error as an address that cannot be
  // parsed.
  bad.base_url = "ftp://x/";
  EXPECT_EQ(resolve_tts_catalog_config(store(), bad).error().display(),
            "brindlequay.tts_config: invalid base_url");
  // A null provider has to be accepted, and a platform voice is written as an array of id, display
  // name and speech flag.
  auto parsed = json::parse(R"({"provider":null,"platform_voices":[["kal","Kal",false]]})");
  auto request = bq::json::read_value<TtsCatalogRequest>(parsed);
  ASSERT_TRUE(request) << request.error().display();
  EXPECT_EQ(request->platform_voices.at(0).display_name, "Kal");
}

}  // namespace
}  // namespace bq::tts
