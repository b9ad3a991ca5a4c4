// The file routines of the sentence audio cache: whether bytes (or a cached
// file) start like MP3 audio, the pruning that keeps the cache directory
// within its bounds, and the names of the files an entry's write stages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace bq::tts {

inline constexpr size_t kTtsCacheMaxFiles = 512;
inline constexpr uint64_t kTtsCacheMaxBytes = 512ull << 20;

// An ID3v2 tag or an MPEG audio frame sync at the start.
bool is_mp3_audio(std::span<const uint8_t> bytes);
// False for a missing, unreadable or too short file.
bool cached_audio_is_mp3(const std::filesystem::path& path);
// Deletes the oldest ".mp3" files of `directory` until at most 512 files and
// 512 MiB remain, never `spared`; every failure is ignored.
void prune_tts_audio_cache(const std::filesystem::path& directory,
                           const std::filesystem::path& spared);
// The cache directory below the application data directory.
inline constexpr std::string_view kTtsCacheDir = "cache/tts";
// The name of a new file that the write of the entry of `key` stages before
// its rename: the 64 lowercase hex digits of the key, ".", a new lowercase
// UUID and ".tmp".
std::string tts_audio_staging_name(std::string_view key);
// True for a name that tts_audio_staging_name gives.
bool is_tts_audio_staging_name(std::string_view file_name);

}  // namespace bq::tts
