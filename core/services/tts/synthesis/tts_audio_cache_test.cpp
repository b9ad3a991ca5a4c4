/*
 * Checks the sentence cache against an in-memory synthesizer and, for the concurrent case, against
 * a speech server started by the test. Each fixture test works in its own temporary directory with
 * a default configuration and request, and changes a field where the case needs it. Call counts
 * show whether the cache was hit, and the number of regular files shows whether a staging file was
 * left behind.
 */
#include "core/services/tts/synthesis/tts_audio_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/utils/files.h"
#include "testing/tts/speech_server.h"

namespace bq::tts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A speech service in memory that counts its calls.
class CountingSynthesizer final : public TtsSynthesizer {
 public:
  explicit CountingSynthesizer(std::string audio) : audio_(std::move(audio)) {}
  Result<std::string> synthesize(const TtsConfig&, const TtsSynthesisRequest&) const override {
    ++calls;
    return audio_;
  }
  // Mutable because synthesize is const, and atomic so that calls from several threads are counted
  // correctly.
  mutable std::atomic<int> calls{0};

 private:
  std::string audio_;
};

// 404 bytes in all: four bytes with their length given, then 400 zero bytes. The tests rely on
// this passing the MP3 check.
const std::string kMp3 = std::string("\xFF\xFB\x90\x64", 4) + std::string(400, '\0');

class TtsAudioCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = create_temp_directory(fs::temp_directory_path(), "tts-cache");
    ASSERT_TRUE(made);
    // root_ itself is not created here, so a test can tell whether the code under test made it.
    root_ = *made / "cache";
    config_ = {"openai", "https://speech.example/v1", "sk-first", "tts-1", "alloy", 1.0f};
  }
  void TearDown() override { fs::remove_all(root_.parent_path()); }
  size_t files_in_cache() {
    size_t n = 0;
    // The locks directory is not a regular file and is not entered, so just entries and stray
    // staging files count.
    for (const auto& e : fs::directory_iterator(root_ / "tts")) n += e.is_regular_file();
    return n;
  }
  fs::path root_;
  TtsConfig config_;
  TtsSynthesisRequest request_{"session", 3, "mark-1", "One sentence.", std::nullopt};
};

TEST(TtsCacheKey, SpeedTextAndLanguageNormalisation) {
  EXPECT_EQ(tts_speed_key_text(1.0f), "1");
  EXPECT_EQ(tts_speed_key_text(1.25f), "1.25");
  EXPECT_EQ(tts_speed_key_text(0.8f), "0.8");
  EXPECT_EQ(tts_speed_key_text(4.0f), "4");
  TtsConfig config{"openai", "u", "key-a", "m", "v", 1.0f};
  TtsSynthesisRequest request{"s", 1, "m", "text", std::nullopt};
  const std::string key = tts_cache_key(config, request);
  EXPECT_EQ(key.size(), 64u);
  // An empty language and an absent one put the same bytes into the key.
  request.language = "";
  config.api_key = "key-b";
  config.provider = "siliconflow";
  EXPECT_EQ(tts_cache_key(config, request), key);
  request.language = "en";
  EXPECT_NE(tts_cache_key(config, request), key);
}

TEST_F(TtsAudioCacheTest, SecondCallIsAHitAndAChangedKeyKeepsThePath) {
  CountingSynthesizer client(kMp3);
  auto first = synthesize_to_tts_cache(config_, request_, root_, client);
  ASSERT_TRUE(first) << first.error().display();
  // Both sides go through a json object before dump, so the order of the fields does not matter.
  EXPECT_EQ(json::parse(bq::json::write(*first)).dump(), json({{"session_id", "session"},
                                                               {"generation", 3},
                                                               {"sentence_id", "mark-1"},
                                                               {"path", first->path},
                                                               {"mime_type", "audio/mpeg"},
                                                               {"byte_length", kMp3.size()}})
                                                             .dump());
  EXPECT_EQ(fs::path(first->path).parent_path(), root_ / "tts");
  config_.api_key = "sk-second";
  auto second = synthesize_to_tts_cache(config_, request_, root_, client);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path, first->path);
  EXPECT_EQ(client.calls, 1);
  EXPECT_EQ(files_in_cache(), 1u);  // no temporary file is left
  EXPECT_TRUE(
      fs::exists(root_ / "tts" / "locks" / fs::path(first->path).filename().string().substr(0, 2)));
}

TEST_F(TtsAudioCacheTest, ABrokenEntryIsSynthesisedAgainAndNonMp3IsRefused) {
  CountingSynthesizer client(kMp3);
  const std::string key = tts_cache_key(config_, request_);
  fs::create_directories(root_ / "tts");
  // Two bytes do not pass as MP3 audio, so the entry is removed and made again under the same
  // name.
  std::ofstream(root_ / "tts" / (key + ".mp3"), std::ios::binary) << "\xFF\xFB";
  auto healed = synthesize_to_tts_cache(config_, request_, root_, client);
  ASSERT_TRUE(healed);
  EXPECT_EQ(client.calls, 1);
  EXPECT_EQ(healed->byte_length, kMp3.size());

  CountingSynthesizer html("<html>rate limited</html>");
  request_.text = "Another sentence.";
  auto refused = synthesize_to_tts_cache(config_, request_, root_, html);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "tts provider returned invalid MP3 audio");
  // The one file is the healed entry; the refused audio left neither an entry nor a staging file.
  EXPECT_EQ(files_in_cache(), 1u);
}

TEST_F(TtsAudioCacheTest, TheSystemVoiceTouchesNoFile) {
  config_.provider = "system";
  auto refused = synthesize_tts_sentence(config_, request_, root_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "brindlequay.tts_config: system provider must be synthesized by the host");
  // The provider is checked before any directory is created.
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(TtsAudioCacheTest, TwoConcurrentCallsForOneSentenceSynthesiseOnce) {
  // The 300 ms delay keeps the first request open, which gives the other thread time to reach the
  // lock.
  auto server = testing::start_speech_server(json{{"api_key", "sk-first"}, {"delay_ms", 300}});
  ASSERT_TRUE(server) << server.error().display();
  config_.base_url = (*server)->url("/v1");
  request_.text = "Both readers ask for this sentence.";
  // Each thread writes its own slot, and both are joined before the slots are read.
  Result<TtsSynthesisResult> results[2] = {fail("unset"), fail("unset")};
  std::thread a([&] { results[0] = synthesize_tts_sentence(config_, request_, root_); });
  std::thread b([&] { results[1] = synthesize_tts_sentence(config_, request_, root_); });
  a.join();
  b.join();
  ASSERT_TRUE(results[0]) << results[0].error().display();
  ASSERT_TRUE(results[1]) << results[1].error().display();
  EXPECT_EQ(results[0]->path, results[1]->path);
  auto log = (*server)->log();
  ASSERT_TRUE(log);
  // The thread that gets the lock second finds the entry in place and sends no request.
  EXPECT_EQ(testing::count_requests(*log, "/audio/speech"), 1u);
  std::ifstream in(results[0]->path, std::ios::binary);
  const std::string audio((std::istreambuf_iterator<char>(in)), {});
  auto checked = testing::check_speech_audio(audio, request_.text);
  EXPECT_TRUE(checked) << checked.error().display();
  // The key is in no cached file or lock file.
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream f(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(bytes.find("sk-first"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace bq::tts
