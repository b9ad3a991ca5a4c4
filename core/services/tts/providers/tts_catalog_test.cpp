/*
 * Checks how lists of speech models and voices are scored, sorted, merged and turned into the
 * catalogue of one provider. The first two tests feed small hand-made lists to the scoring,
 * ordering and merge functions and compare the outcome as one comma-joined string of ids. The last
 * test runs build_tts_catalog over a table of provider, model and voice choices and compares the
 * models, the leading voices, the catalogue state and the selection that results.
 */
#include "core/services/tts/providers/tts_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace bq::tts {
namespace {

// A comma goes in front of an item once something is already written, so there is no trailing
// comma and an empty list gives the empty text that the rows without voices expect.
std::string ids(const std::vector<TtsCatalogItem>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item.id;
  return out;
}

TEST(TtsCatalogOrder, ScoresAndOrderings) {
  const struct {
    const char* id;
    const char* name;
    int score;
  } cases[] = {
      {"whisper-tts", nullptr, 0}, {"gpt-realtime-speech", nullptr, 0},
      {"speech-01", nullptr, 1},   {"hexgrad/Kokoro-82M", nullptr, 2},
      {"tts-1", nullptr, 3},       {"my-tts", "STT helper", 0},
      {"x", "Text-To-Speech", 3},  {"chat", nullptr, 0},
  };
  for (const auto& c : cases) {
    TtsCatalogItem item{c.id, c.name ? std::optional<std::string>(c.name) : std::nullopt, false};
    EXPECT_EQ(tts_model_score(item), c.score) << c.id;
  }
  // The expected order follows falling scores: the tts ids, then kokoro, speech-01 and chat. The
  // false passed here is not the final flag of an item, since A-tts ends with is_tts set while
  // chat does not.
  std::vector<TtsCatalogItem> models =
      tts_catalog_items_from_ids({"speech-01", "b-tts", "kokoro", "A-tts", "a-tts", "chat"}, false);
  order_tts_models_by_score(models);
  EXPECT_EQ(ids(models), "A-tts,a-tts,b-tts,kokoro,speech-01,chat");
  EXPECT_FALSE(models.back().is_tts);
  EXPECT_TRUE(models.front().is_tts);

  std::vector<TtsCatalogItem> flagged = {{"b", {}, true}, {"a", {}, false}, {"C", {}, true}};
  // A plain byte comparison would put C (67) before b (98), so the expected b,C rules that out.
  // The item a comes last because its flag is false.
  std::stable_sort(flagged.begin(), flagged.end(), tts_catalog_order_tts_first);
  EXPECT_EQ(ids(flagged), "b,C,a");
}

TEST(TtsCatalogMerge, FirstIdWinsAcrossAndWithinTheSource) {
  std::vector<TtsCatalogItem> target = {{"a", "fetched", false}, {"a", "again", false}};
  // The two a items already in the target both stay, as the merge drops incoming duplicates and
  // does not tidy the target. The incoming a loses to "fetched", and of the two b items the first
  // is kept, with its missing name.
  merge_tts_catalog_items(target, {{"a", "built-in", false}, {"b", {}, false}, {"b", "2", false}});
  EXPECT_EQ(ids(target), "a,a,b");
  EXPECT_EQ(target[0].display_name, "fetched");
  EXPECT_EQ(target[2].display_name, std::nullopt);
}

TEST(TtsCatalogBuild, BuiltInCataloguesAndTheSelectionInEffect) {
  const struct {
    const char* provider;
    const char* model;
    const char* voice;
    // With true the stored voice is given up: verse stays selected in the row with false and
    // yields to alloy in the same row with true.
    bool preset_changed;
    const char* models;
    const char* first_voices;  // the first three voices
    VoiceCatalogState state;
    const char* resolved_model;
    const char* resolved_voice;
  } cases[] = {
      {"openai", "tts-1", "", false, "gpt-4o-mini-tts,tts-1,tts-1-hd", "alloy,ash,coral",
       VoiceCatalogState::kPartial, "tts-1", "alloy"},
      {"custom", "gpt-4o-mini-tts", "", false, "gpt-4o-mini-tts,tts-1,tts-1-hd",
       "marin,cedar,alloy", VoiceCatalogState::kPartial, "gpt-4o-mini-tts", "marin"},
      // verse leaves the 9-voice list, then stays as a typed voice, first.
      {"openai", "tts-1", "verse", false, "gpt-4o-mini-tts,tts-1,tts-1-hd", "verse,alloy,ash",
       VoiceCatalogState::kPartial, "tts-1", "verse"},
      {"openai", "tts-1", "verse", true, "gpt-4o-mini-tts,tts-1,tts-1-hd", "alloy,ash,coral",
       VoiceCatalogState::kPartial, "tts-1", "alloy"},
      {"elevenlabs", "", "", false,
       "eleven_v3,eleven_flash_v2_5,eleven_multilingual_v2,eleven_turbo_v2_5", "",
       VoiceCatalogState::kUnavailable, "eleven_v3", ""},
      {"elevenlabs", "eleven_v3", "myvoice", false,
       "eleven_v3,eleven_flash_v2_5,eleven_multilingual_v2,eleven_turbo_v2_5", "myvoice",
       VoiceCatalogState::kUnavailable, "eleven_v3", "myvoice"},
      {"mimo", "other", "nobody", false, "mimo-v2.5-tts", "mimo_default,冰糖,茉莉",
       VoiceCatalogState::kComplete, "mimo-v2.5-tts", "mimo_default"},
      {"siliconflow", "FunAudioLLM/CosyVoice2-0.5B", "fnlp/MOSS-TTSD-v0.5:alex", false,
       "FunAudioLLM/CosyVoice2-0.5B,fnlp/MOSS-TTSD-v0.5",
       "FunAudioLLM/CosyVoice2-0.5B:alex,FunAudioLLM/CosyVoice2-0.5B:anna,FunAudioLLM/"
       "CosyVoice2-0.5B:bella",
       VoiceCatalogState::kPartial, "FunAudioLLM/CosyVoice2-0.5B",
       "FunAudioLLM/CosyVoice2-0.5B:alex"},
      {"siliconflow", "FunAudioLLM/CosyVoice2-0.5B", "typed", false,
       "FunAudioLLM/CosyVoice2-0.5B,fnlp/MOSS-TTSD-v0.5",
       "typed,FunAudioLLM/CosyVoice2-0.5B:alex,FunAudioLLM/CosyVoice2-0.5B:anna",
       VoiceCatalogState::kPartial, "FunAudioLLM/CosyVoice2-0.5B", "typed"},
      // An unlisted model is replaced, and that model's voices come in.
      {"siliconflow", "unknown/model", "", false, "FunAudioLLM/CosyVoice2-0.5B,fnlp/MOSS-TTSD-v0.5",
       "FunAudioLLM/CosyVoice2-0.5B:alex,FunAudioLLM/CosyVoice2-0.5B:anna,FunAudioLLM/"
       "CosyVoice2-0.5B:bella",
       VoiceCatalogState::kPartial, "FunAudioLLM/CosyVoice2-0.5B",
       "FunAudioLLM/CosyVoice2-0.5B:alex"},
      {"huoshan", "", "", false, "seed-tts-2.0",
       "zh_female_vv_uranus_bigtts,zh_female_xiaohe_uranus_bigtts,zh_male_m191_uranus_bigtts",
       VoiceCatalogState::kPartial, "seed-tts-2.0", "zh_female_vv_uranus_bigtts"},
      {"system", "", "", false, "system", "", VoiceCatalogState::kUnavailable, "system", ""},
  };
  // The mimo row has a complete voice list, so the unknown nobody is replaced by mimo_default,
  // while typed survives in a partial list. A voice prefixed with the other siliconflow model is
  // replaced by the first voice of the current one.
  for (const auto& c : cases) {
    const TtsCatalog catalog =
        build_tts_catalog(c.provider, c.model, c.voice, std::nullopt, false, c.preset_changed);
    SCOPED_TRACE(std::string(c.provider) + " " + c.model + " " + c.voice);
    EXPECT_EQ(ids(catalog.models), c.models);
    // The minimum keeps the end iterator inside a list shorter than three, such as the empty
    // elevenlabs one. The explicit size_t is needed because the literal 3 is an int and the
    // template could not deduce one type.
    std::vector<TtsCatalogItem> first(
        catalog.voices.begin(),
        catalog.voices.begin() + std::min<size_t>(3, catalog.voices.size()));
    EXPECT_EQ(ids(first), c.first_voices);
    EXPECT_EQ(catalog.voice_catalog_state, c.state);
    EXPECT_EQ(catalog.resolved_model, c.resolved_model);
    EXPECT_EQ(catalog.resolved_voice, c.resolved_voice);
  }
}

}  // namespace
}  // namespace bq::tts
