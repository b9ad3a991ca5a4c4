/*
 * Tests the speech configuration from single helper functions up to the full path from stored
 * settings to a validated result. The plain tests cover provider ids, the transport rule for keys
 * and the preset lists without a settings store. The fixture tests write settings and secrets
 * first and then load, resolve or migrate them, so they also cover how these steps work together.
 * Most outcomes are compared as exact error texts, which means a changed message has to be changed
 * here too.
 */
#include "core/services/tts/providers/tts_config.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/json/record.h"
#include "testing/settings/settings_test_support.h"

namespace bq::tts {
namespace {

// Adds speech-specific helpers to the shared settings fixture, which supplies the connection, the
// secret store and the query helpers used below.
class TtsConfigTest : public settings::test_support::SettingsTest {
 protected:
  // The API key goes to the secret store and not to the settings table, so the time is unused for
  // it. ASSERT_TRUE needs a function returning void, and a failure in it leaves this helper but
  // not the calling test.
  void set(std::string_view key, std::string_view value, int64_t at = 7) {
    if (key == "tts.api_key") {
      ASSERT_TRUE(secrets_.write(settings::kSettingsSecretService, key, "key", value));
      return;
    }
    ASSERT_TRUE(db::upsert_setting_row(conn_, key, value, at));
  }
  // A complete service configuration that passes every check.
  void set_service(std::string_view base_url, std::string_view model, std::string_view voice) {
    set("tts.provider", "custom");
    set("tts.base_url", base_url);
    set("tts.api_key", "sk-test");
    set("tts.model", model);
    set("tts.voice", voice);
  }
  // Runs the full path of loading and validating. Success is mapped to "ok", so a table can hold
  // passing and failing cases in one column of texts.
  std::string resolve_error() {
    auto resolved = resolve_tts_synthesis_config(store());
    return resolved ? std::string("ok") : resolved.error().display();
  }
};

TEST(TtsProviderIds, NormaliseInferAndMapPresets) {
  EXPECT_EQ(normalize_tts_provider("  MiMo "), "mimo");
  EXPECT_EQ(normalize_tts_provider("custom"), "openai");
  EXPECT_EQ(normalize_tts_provider(""), "openai");
  EXPECT_EQ(normalize_tts_provider("azure"), "openai");
  EXPECT_EQ(default_tts_base_url("system"), "system://tts");
  EXPECT_EQ(default_tts_base_url("nonsense"), "https://api.openai.com/v1");
  EXPECT_EQ(default_tts_base_url("huoshan"),
            "https://openspeech.bytedance.com/api/v3/tts/unidirectional");
  const struct {
    const char* provider;
    const char* base_url;
    const char* inferred;
  } cases[] = {
      {"custom", "https://api.siliconflow.cn/v1", "siliconflow"},
      {"custom", "HTTPS://API.ElevenLabs.io/v1", "elevenlabs"},
      {"custom", "https://token-plan-cn.xiaomimimo.com/v1", "mimo"},
      {"custom", "https://openspeech.bytedance.com/x", "huoshan"},
      // A subdomain or a longer name is another host.
      {"custom", "https://eu.api.elevenlabs.io/v1", "openai"},
      {"custom", "https://api.siliconflow.cn.example/v1", "openai"},
      {"custom", "", "openai"},
      {"custom", "not a url", "openai"},
      {" SYSTEM ", "https://api.siliconflow.cn/v1", "system"},
  };
  // The last row shows that "system" wins over an address that would otherwise mean siliconflow,
  // and that its case and spaces do not matter.
  for (const auto& c : cases) {
    EXPECT_EQ(infer_tts_provider(c.provider, c.base_url), c.inferred) << c.base_url;
  }
  EXPECT_EQ(tts_preset_for_base_url("https://api.openai.com/v1"), TtsProviderPreset::kOpenai);
  // An unknown host has no preset here, whereas infer_tts_provider turns the same answer into
  // "openai".
  EXPECT_EQ(tts_preset_for_base_url("https://localhost/v1"), std::nullopt);
}

TEST_F(TtsConfigTest, LoadReadsTheSixSettingsThroughTheRegistryRules) {
  // A capitalised Custom is not an allowed value and reads as the system voice.
  set("tts.provider", "Custom");
  set("tts.base_url", "  https://api.siliconflow.cn/v1 ");
  set("tts.speed", "1.5x");
  auto config = load_tts_config(store());
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->provider, "system");
  EXPECT_EQ(config->base_url, "https://api.siliconflow.cn/v1");
  // The trailing x makes the whole text invalid. Loading still succeeds, since the speed is judged
  // at validation.
  EXPECT_TRUE(std::isnan(config->speed));

  set("tts.provider", "custom");
  set("tts.speed", "1.25");
  set("tts.api_key", "sk-secret");
  config = load_tts_config(store());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->provider, "siliconflow");
  // Exact comparison works because 1.25 has an exact binary form.
  EXPECT_EQ(config->speed, 1.25f);
  EXPECT_EQ(config->api_key, "sk-secret");
}

TEST_F(TtsConfigTest, SynthesisChecksInOrder) {
  EXPECT_EQ(resolve_error(), "ok");  // the system voice needs nothing
  // Most failing rows break one rule. The row with "mimo-v2" and "mia" breaks two and shows that
  // the model is reported before the voice, and the model with a trailing space shows that the
  // comparison trims it.
  const struct {
    const char* base_url;
    const char* model;
    const char* voice;
    const char* speed;
    const char* expected;
  } cases[] = {
      {"", "m", "v", "1.0", "brindlequay.tts_config: missing base_url"},
      {"https://example.com/v1", " ", "v", "1.0", "brindlequay.tts_config: missing model"},
      {"https://example.com/v1", "m", "", "1.0", "brindlequay.tts_config: missing voice"},
      {"ftp://example.com/v1", "m", "v", "1.0", "brindlequay.tts_config: invalid base_url"},
      {"example.com/v1", "m", "v", "1.0", "brindlequay.tts_config: invalid base_url"},
      {"HTTPS://example.com/v1", "m", "v", "1.0", "ok"},
      {"https://example.com/v1", "m", "v", "fast", "brindlequay.tts_config: invalid speed"},
      {"https://example.com/v1", "m", "v", "0.25", "ok"},
      {"https://example.com/v1", "m", "v", "4", "ok"},
      {"https://example.com/v1", "m", "v", "0.24", "brindlequay.tts_config: invalid speed"},
      {"https://example.com/v1", "m", "v", "4.01", "brindlequay.tts_config: invalid speed"},
      {"https://api.xiaomimimo.com/v1", "mimo-v2.5-tts ", "Mia", "1", "ok"},
      {"https://api.xiaomimimo.com/v1", "mimo-v2.5-tts", "mia", "1",
       "brindlequay.tts_config: unsupported voice"},
      {"https://api.xiaomimimo.com/v1", "mimo-v2", "mia", "1",
       "brindlequay.tts_config: unsupported model"},
      {"https://api.siliconflow.cn/v1", "FunAudioLLM/CosyVoice2-0.5B", "speech:mine", "1", "ok"},
      {"https://api.siliconflow.cn/v1", "FunAudioLLM/CosyVoice2-0.5B",
       "FunAudioLLM/CosyVoice2-0.5B:anna", "1", "ok"},
      {"https://api.siliconflow.cn/v1", "FunAudioLLM/CosyVoice2-0.5B", "anna", "1",
       "brindlequay.tts_config: voice does not match model"},
  };
  for (const auto& c : cases) {
    // Together with the speed below, this overwrites all the settings a row depends on, so nothing
    // carries over from the row before.
    set_service(c.base_url, c.model, c.voice);
    set("tts.speed", c.speed);
    EXPECT_EQ(resolve_error(), c.expected) << c.base_url << " " << c.voice << " " << c.speed;
  }
  // The speed is still "1" from the last row, which is valid, and example.com brings in no
  // provider rules, so the empty key is the one thing left to report.
  set_service("https://example.com/v1", "m", "v");
  set("tts.api_key", "");
  EXPECT_EQ(resolve_error(), "brindlequay.tts_config: missing api_key");
}

TEST(TtsCredentialTransport, PlainHttpCarriesAKeyOnlyToThisComputerOrAConfirmedPrivateHost) {
  const std::string refused =
      "brindlequay.tts_config: api_key goes over http only to this computer or, after "
      "confirmation, to a private network; use https";
  const struct {
    const char* url;
    bool confirmed;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8080/v1", false, true}, {"http://127.9.9.9/v1", false, true},
      {"http://[::1]:9/v1", false, true},        {"http://localhost/v1", false, true},
      {"http://10.1.2.3/v1", false, false},      {"http://10.1.2.3/v1", true, true},
      {"http://172.16.0.9/v1", true, true},      {"http://192.168.1.20/v1", true, true},
      {"http://169.254.3.3/v1", true, true},     {"http://[fd00::5]/v1", true, true},
      {"http://[fe80::1]/v1", true, true},       {"http://172.32.0.1/v1", true, false},
      {"http://8.8.8.8/v1", true, false},        {"https://8.8.8.8/v1", false, true},
  };
  for (const auto& c : cases) {
    TtsTransportRules rules;
    rules.private_http_confirmed = c.confirmed;
    // Replaces the default resolver with one that finds no addresses, so the test does not depend
    // on the network or its name service.
    rules.resolve = [](const std::string&) { return std::vector<std::string>{}; };
    auto checked = check_tts_credential_transport(c.url, "sk-key", rules);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.url << " confirmed " << c.confirmed;
    if (!checked) {
      EXPECT_EQ(checked.error().display(), refused);
      // The code points the settings view at the key's field.
      EXPECT_EQ(checked.error().code, "tts_plain_http");
    }
    // A request without a credential is never refused.
    EXPECT_TRUE(check_tts_credential_transport(c.url, "  ", rules)) << c.url;
  }
}

TEST_F(TtsConfigTest, ConfirmationIsReadFromItsSetting) {
  set_service("http://192.168.7.7/v1", "m", "v");
  // The same private address is refused first and accepted after one setting changes, so the
  // difference can come only from the confirmation.
  EXPECT_NE(resolve_error(), "ok");
  set("tts.private_http_confirmed", "1");
  EXPECT_EQ(resolve_error(), "ok");
}

TEST_F(TtsConfigTest, MigrationRewritesAPresetIdOnceKeepingTheRowTime) {
  set("tts.provider", " OpenAI ", 41);
  ASSERT_TRUE(migrate_legacy_tts_provider(conn_));
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'tts.provider'"), "custom");
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'tts.base_url'"),
            "https://api.openai.com/v1");
  EXPECT_EQ(integer("SELECT updated_at FROM settings WHERE key = 'tts.provider'"), 41);
  EXPECT_EQ(integer("SELECT updated_at FROM settings WHERE key = 'tts.base_url'"), 41);
  // The provider now reads "custom", and the service is recognised again from the address that the
  // migration stored.
  EXPECT_EQ(load_tts_config(store())->provider, "openai");
  ASSERT_TRUE(migrate_legacy_tts_provider(conn_));  // a second run changes nothing
  EXPECT_EQ(integer("SELECT updated_at FROM settings WHERE key = 'tts.provider'"), 41);

  set("tts.provider", "mimo", 50);
  set("tts.base_url", "https://mine.example/v1", 3);
  // The provider was stored at 50 and the address at 3. The address already exists, so neither its
  // value nor its time may change.
  ASSERT_TRUE(migrate_legacy_tts_provider(conn_));
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'tts.base_url'"),
            "https://mine.example/v1");
  EXPECT_EQ(integer("SELECT updated_at FROM settings WHERE key = 'tts.base_url'"), 3);

  // None of these equals a preset id after trimming and lower-casing, so the row must keep its
  // exact spelling, including the capital in "Custom".
  for (const char* kept : {"system", "Custom", "azure"}) {
    set("tts.provider", kept, 9);
    ASSERT_TRUE(migrate_legacy_tts_provider(conn_));
    EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'tts.provider'"), kept);
  }
}

TEST_F(TtsConfigTest, MigrationFailureRollsBackAndIsReturned) {
  set("tts.provider", "elevenlabs", 5);
  // With no address stored, the migration writes one before it reaches the provider row. That
  // first write is what the rollback has to undo.
  exec("DELETE FROM settings WHERE key = 'tts.base_url'");
  // The trigger refuses the second write of the migration. In SQLite, ABORT undoes just the
  // failing statement and leaves the transaction open, so the earlier address row disappears only
  // if the transaction itself is rolled back.
  exec(
      "CREATE TRIGGER refuse_provider BEFORE UPDATE ON settings WHEN NEW.key = 'tts.provider' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto migrated = migrate_legacy_tts_provider(conn_);
  ASSERT_FALSE(migrated);
  EXPECT_NE(migrated.error().display().find("refused"), std::string::npos);
  // The sum is 1 when the count is 0, which means that no address row was left behind.
  EXPECT_EQ(integer("SELECT COUNT(*) + 1 FROM settings WHERE key = 'tts.base_url'"), 1);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'tts.provider'"), "elevenlabs");
}

TEST(TtsProviderPresets, ChineseListOnlyForSimplifiedChineseLocales) {
  // Joins the ids in list order with a comma after each, so the order of the entries is compared
  // as well as their presence.
  const auto ids = [](std::string_view locale) {
    std::string out;
    for (const auto& entry : tts_provider_presets(locale)) out += entry.id + ",";
    return out;
  };
  // The spaces, the underscore and the capitals all have to be normalised before this locale
  // matches "zh-cn".
  EXPECT_EQ(ids(" zh_CN "), "siliconflow,huoshan,mimo,elevenlabs,openai,");
  EXPECT_EQ(ids("zh-Hans"), "siliconflow,huoshan,mimo,elevenlabs,openai,");
  for (const char* english : {"en-US", "zh-TW", "zh", ""}) {
    EXPECT_EQ(ids(english), "elevenlabs,openai,mimo,siliconflow,huoshan,") << english;
  }
  // Index 2 is mimo in the Chinese list. Comparing the whole JSON text fixes the field names and
  // their order, and shows that the localised name and the default address end up in the same
  // entry.
  EXPECT_EQ(
      json::write(tts_provider_presets("zh-sg")[2]),
      R"({"id":"mimo","display_name":"小米 MiMo","base_url":"https://api.xiaomimimo.com/v1","monochrome_icon":true})");
}

}  // namespace
}  // namespace bq::tts
