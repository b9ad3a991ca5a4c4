/*
 * Checks the signature and staging-name rules with tables of cases, and the cache routines on real
 * files in a temporary directory. The pruning tests set modification times themselves, so the
 * order of deletion does not depend on how fast files are created.
 */
#include "core/services/tts/providers/tts_audio_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/utils/files.h"

namespace bq::tts {
namespace {

namespace fs = std::filesystem;

// The cases sit on the boundaries: 0xE0 is the lowest second byte accepted and 0xDF, one less,
// lacks the third sync bit. Two bytes suffice for a frame sync but not for a tag.
TEST(TtsAudioFiles, Mp3SignatureIsAnId3TagOrAFrameSync) {
  const struct {
    std::string bytes;
    bool mp3;
  } cases[] = {
      {"ID3", true},       {"ID", false},   {"\xFF\xFB", true}, {"\xFF\xE0", true},
      {"\xFF\xDF", false}, {"\xFF", false}, {"<html>", false},  {"", false},
  };
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(is_mp3_audio({data, c.bytes.size()}), c.mp3) << c.bytes;
  }
}

class TtsCacheDir : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = create_temp_directory(fs::temp_directory_path(), "tts-cache-test");
    ASSERT_TRUE(made);
    dir_ = *made;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A file of `size` bytes whose modification time is `age` seconds back.
  fs::path put(const std::string& name, size_t size, int age) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    // The temporary stream above is already closed here; a later write would replace this time
    // with the present.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return path;
  }
  fs::path dir_;
};

// Some rejected names have the wrong length, while the upper-case key, the upper-case UUID and the
// "-" separator keep all 105 characters and break one rule each.
TEST(TtsAudioFiles, StagingNamesAreAKeyAUuidAndTmp) {
  const std::string key(64, 'a');
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const struct {
    std::string name;
    bool staged;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef." + uuid + ".tmp", true},
      {key + "." + uuid + ".tmp", true},
      {tts_audio_staging_name(key), true},
      // The entry itself, and names only like a staged one.
      {key + ".mp3", false},
      {std::string(64, 'A') + "." + uuid + ".tmp", false},
      {std::string(63, 'a') + "." + uuid + ".tmp", false},
      {key + "." + "0F8FAD5B-D9CB-469F-A165-70867728950E" + ".tmp", false},
      {key + "." + uuid + ".tmpx", false},
      {key + "-" + uuid + ".tmp", false},
      {"." + key + "." + uuid + ".tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_tts_audio_staging_name(c.name), c.staged) << c.name;
}

TEST_F(TtsCacheDir, CachedEntryOfTwoBytesOrForeignContentIsNotMp3) {
  // These two bytes are a valid frame sync, yet the cached file is refused because it must hold at
  // least three.
  std::ofstream(dir_ / "a.mp3", std::ios::binary) << "\xFF\xFB";
  std::ofstream(dir_ / "b.mp3", std::ios::binary) << "\xFF\xFB\x90";
  std::ofstream(dir_ / "c.mp3", std::ios::binary) << "{\"error\":1}";
  EXPECT_FALSE(cached_audio_is_mp3(dir_ / "a.mp3"));
  EXPECT_TRUE(cached_audio_is_mp3(dir_ / "b.mp3"));
  EXPECT_FALSE(cached_audio_is_mp3(dir_ / "c.mp3"));
  EXPECT_FALSE(cached_audio_is_mp3(dir_ / "missing.mp3"));
}

TEST_F(TtsCacheDir, PruneKeepsAtMost512FilesOldestFirstSparingTheNewEntry) {
  // The spared file is the oldest of all.
  const fs::path spared = put("spared.mp3", 1, 5000);
  // Ages run from 4000 down to 3401 seconds, so f0 is the oldest after the spared file. With 601
  // entries, 601 - 512 = 89 must go: f0 to f88.
  for (int i = 0; i < 600; ++i) put("f" + std::to_string(i) + ".mp3", 1, 4000 - i);
  // Both are older than everything else and would be deleted first if pruning counted them.
  put("notes.txt", 1, 9000);
  put(".mp3", 1, 9000);
  prune_tts_audio_cache(dir_, spared);
  size_t mp3 = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    mp3 += entry.path().extension() == ".mp3" && entry.path().filename() != ".mp3";
  }
  EXPECT_EQ(mp3, 512u);
  EXPECT_TRUE(fs::exists(spared));
  EXPECT_TRUE(fs::exists(dir_ / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir_ / ".mp3"));
  EXPECT_FALSE(fs::exists(dir_ / "f88.mp3"));  // the 89 oldest went, 1 spared
  EXPECT_TRUE(fs::exists(dir_ / "f89.mp3"));
}

TEST_F(TtsCacheDir, PruneBringsTheSizeUnder512MiB) {
  // Sparse files: the sizes count, no disk is used.
  for (int i = 0; i < 10; ++i) {
    const fs::path path = put("s" + std::to_string(i) + ".mp3", 0, 100 - i);
    fs::resize_file(path, 60ull << 20);
    // Resizing changes the modification time, so the age is set again.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(100 - i));
  }
  // The ten files make 600 MiB; removing s0 leaves 540 and removing s1 leaves 480, below the
  // bound. The spared name matches no file.
  prune_tts_audio_cache(dir_, dir_ / "none.mp3");
  EXPECT_FALSE(fs::exists(dir_ / "s1.mp3"));
  EXPECT_TRUE(fs::exists(dir_ / "s2.mp3"));  // 8 x 60 MiB = 480 MiB remain
}

}  // namespace
}  // namespace bq::tts
