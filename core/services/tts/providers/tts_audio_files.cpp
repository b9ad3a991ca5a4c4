/*
 * Recognises MP3 data by its first bytes, names and recognises staging files, and prunes the cache
 * directory. Pruning looks only at names ending in ".mp3", so staged ".tmp" files are neither
 * counted nor deleted by it. File errors turn into false or a skipped entry instead of being
 * reported.
 */
#include "core/services/tts/providers/tts_audio_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "core/utils/uuid.h"

namespace bq::tts {

// A frame sync is eleven set bits: 0xFF and then a byte whose top three bits are set, hence 0xE0
// or more.
bool is_mp3_audio(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') return true;
  return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] >= 0xE0;
}

bool cached_audio_is_mp3(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size <= 2) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t head[3];
  size_t got = 0;
  // A read may return fewer bytes than asked or be interrupted by a signal, so it repeats until
  // three bytes, the end of the file or an error.
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == sizeof head && is_mp3_audio(head);
}

// The new UUID keeps two writes of the same key from sharing one staging file.
std::string tts_audio_staging_name(std::string_view key) {
  return std::string(key) + "." + new_uuid_string() + ".tmp";
}

bool is_tts_audio_staging_name(std::string_view name) {
  constexpr size_t kKeySize = 64;
  constexpr size_t kUuidSize = 36;
  constexpr std::string_view kSuffix = ".tmp";
  // The length must be 64 + 1 + 36 + 4 = 105, which also keeps the index and the substrings below
  // within the name.
  if (name.size() != kKeySize + 1 + kUuidSize + kSuffix.size() || !name.ends_with(kSuffix) ||
      name[kKeySize] != '.') {
    return false;
  }
  for (const char c : name.substr(0, kKeySize)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return is_lower_uuid(name.substr(kKeySize + 1, kUuidSize));
}

void prune_tts_audio_cache(const std::filesystem::path& directory,
                           const std::filesystem::path& spared) {
  struct Entry {
    std::filesystem::path path;
    uint64_t size;
    std::optional<std::filesystem::file_time_type> modified;
  };
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) return;
  std::vector<Entry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    const std::string name = path.filename().string();
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".mp3") != 0) continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    const uint64_t size = it->file_size(entry_ec);
    if (entry_ec) continue;
    std::optional<std::filesystem::file_time_type> modified = it->last_write_time(entry_ec);
    if (entry_ec) modified.reset();
    entries.push_back({path, size, modified});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Files of unknown age sort first and so go first; two of them compare as equal, which the
    // sort needs for a consistent order.
    if (!a.modified || !b.modified) return !a.modified && b.modified;
    return *a.modified < *b.modified;
  });
  uint64_t total = 0;
  for (const auto& entry : entries) total += entry.size;
  size_t count = entries.size();
  for (const auto& entry : entries) {
    if (count <= kTtsCacheMaxFiles && total <= kTtsCacheMaxBytes) break;
    // Paths are compared as written, so `spared` must be spelled with the same directory prefix.
    // The spared file still counts towards both bounds.
    if (entry.path == spared) continue;
    std::error_code remove_ec;
    // A file that cannot be removed stays in the totals, so the loop goes on to a newer one.
    if (!std::filesystem::remove(entry.path, remove_ec) || remove_ec) continue;
    total = entry.size > total ? 0 : total - entry.size;
    --count;
  }
}

}  // namespace bq::tts
