/*
 * Checks the text readers for job states, settings and provider modes, then the on-device model
 * slot and the streaming callbacks. The job readers match exactly and fall back to a default
 * value, while the mode reader trims, ignores case and answers none. The streaming tests follow
 * events through a forwarder and watch the stop flag it shares with its caller.
 */
#include "core/domain/job_states.h"

#include <gtest/gtest.h>

#include "core/domain/model_provider.h"

namespace bq::domain {
namespace {

TEST(JobStates, ExactReadings) {
  EXPECT_EQ(import_job_origin("cloud_buffer"), ImportJobOrigin::kCloudBuffer);
  EXPECT_EQ(import_job_origin("index_rebuild"), ImportJobOrigin::kIndexRebuild);
  // The leading space is not trimmed, so the text counts as unknown and reads as kImport.
  EXPECT_EQ(import_job_origin(" cloud_buffer"), ImportJobOrigin::kImport);
  EXPECT_EQ(parse_translation_job_status("done"), TranslationJobStatus::kDone);
  EXPECT_EQ(parse_translation_job_status("cancelled"), TranslationJobStatus::kCancelled);
  // Matching is case-sensitive: "Done" is unknown and falls back to kQueued.
  EXPECT_EQ(parse_translation_job_status("Done"), TranslationJobStatus::kQueued);
  EXPECT_EQ(default_highlight_style(), "highlight");
  auto found = setting_definition("app.theme_mode");
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ((*found)->key, "app.theme_mode");
  // The key is echoed as given, so the two spaces are one from the message and one from the key.
  EXPECT_EQ(setting_definition(" app.theme_mode").error().display(),
            "unknown setting key:  app.theme_mode");
}

TEST(ModelProvider, ModeAndOnDeviceModel) {
  EXPECT_EQ(parse_llm_provider_mode(" Apple_Intelligence "), LlmProviderMode::AppleIntelligence);
  EXPECT_EQ(parse_llm_provider_mode("CUSTOM"), LlmProviderMode::Custom);
  EXPECT_EQ(parse_llm_provider_mode("openai"), std::nullopt);
  EXPECT_EQ(parse_llm_provider_mode(""), std::nullopt);
  // Asks the process-wide slot, so this holds only while nothing in the test program has filled
  // it.
  EXPECT_FALSE(is_on_device_model_available());

  struct Model : OnDeviceModel {
    bool is_available() override { return true; }
  };
  OnDeviceModelSlot slot;
  slot.write([](auto& m) { m = std::make_shared<Model>(); });
  EXPECT_TRUE(is_on_device_model_available(slot));
  // The slot still holds the model here; poisoning alone turns the answer to false.
  slot.poison();
  EXPECT_FALSE(is_on_device_model_available(slot));
}

TEST(ModelProvider, StreamStopsOnThirdEvent) {
  int seen = 0;
  std::vector<std::string> deltas;
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto forward = stream_event_forwarder([&](const StreamEvent&) { return ++seen == 3; },
                                        [&](std::string_view d) {
                                          deltas.emplace_back(d);
                                          return true;
                                        },
                                        stopped);
  EXPECT_TRUE(forward({"a"}));
  EXPECT_TRUE(forward({"b"}));
  // The stop check runs before the consumer, so "c" ends the stream without reaching deltas.
  EXPECT_FALSE(forward({"c"}));
  EXPECT_EQ(deltas, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(stopped->load());

  auto refused = std::make_shared<std::atomic<bool>>(false);
  // The stop check never fires here, which leaves the consumer's refusal as the one cause of the
  // stop.
  auto consumer_stops = stream_event_forwarder([](const StreamEvent&) { return false; },
                                               [](std::string_view) { return false; }, refused);
  EXPECT_FALSE(consumer_stops({"x"}));
  EXPECT_TRUE(refused->load());

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto go_on = continue_while_not_stopped(stop);
  EXPECT_TRUE(go_on());
  stop->store(true);
  EXPECT_FALSE(go_on());
  EXPECT_TRUE(always_continue()());
}

}  // namespace
}  // namespace bq::domain
