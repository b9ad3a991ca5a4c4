/*
 * Turns one sentence of text into an MP3 file on disk and returns its path and size, calling the
 * speech service only when no usable file is there. A hash of the settings and the text names the
 * file, and its first two digits name the lock held from the look-up to the return. Taking the
 * lock before looking lets a caller that had to wait find the finished file. New audio is checked,
 * written to a staging file and then moved into place.
 */
#include "core/services/tts/synthesis/tts_audio_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "core/services/tts/providers/tts_audio_files.h"
#include "core/utils/error_codes.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::tts {
namespace {

namespace fs = std::filesystem;

Status make_directories(const fs::path& dir) {
  std::error_code ec;
  // The return value is false for a directory that already exists, so only ec tells of a failure.
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return {};
}

// An exclusive advisory lock held until destruction.
class LockFile {
 public:
  static Result<LockFile> take(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(Error::from_errno(errno));
    // flock belongs to the open file, so two threads that each open the path exclude one another
    // just as two processes do. A signal can interrupt the wait, which is then resumed.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may change errno.
      const int err = errno;
      ::close(fd);
      return fail(Error::from_errno(err));
    }
    return LockFile(fd);
  }
  // The moved-from object is left with -1, so its destructor does not close the descriptor and
  // drop the lock early.
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~LockFile() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

Status write_new_entry(const fs::path& entry, const fs::path& temp, std::string_view audio) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(Error::from_errno(errno));
  const int written =
      write_all_fd(fd, {reinterpret_cast<const uint8_t*>(audio.data()), audio.size()});
  const int closed = ::close(fd) == 0 ? 0 : errno;
  std::error_code ec;
  if (written != 0 || closed != 0) {
    // An error from the removal is ignored, so the caller gets the write or close error.
    fs::remove(temp, ec);
    return fail(Error::from_errno(written != 0 ? written : closed));
  }
  if (auto placed = replace_file_atomically(temp, entry); !placed) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(std::move(placed).error());
  }
  return {};
}

}  // namespace

std::string tts_speed_key_text(float speed) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, speed, std::chars_format::fixed);
  if (ec != std::errc()) return "nan";
  return std::string(buffer, end);
}

std::string tts_cache_key(const TtsConfig& config, const TtsSynthesisRequest& request) {
  std::string material;
  for (std::string_view part : {std::string_view(config.base_url), std::string_view(config.model),
                                std::string_view(config.voice)}) {
    material.append(part);
    // The NUL after each part keeps the boundaries: "ab" with "c" and "a" with "bc" would
    // otherwise give the same material.
    material.push_back('\0');
  }
  material += tts_speed_key_text(config.speed);
  material.push_back('\0');
  material += request.text;
  material.push_back('\0');
  material += request.language.value_or("");
  material.push_back('\0');
  return sha256_hex(material);
}

Result<TtsSynthesisResult> synthesize_to_tts_cache(const TtsConfig& config,
                                                   const TtsSynthesisRequest& request,
                                                   const fs::path& cache_root,
                                                   const TtsSynthesizer& client) {
  const fs::path dir = cache_root / "tts";
  BQ_CHECK(make_directories(dir));
  const std::string key = tts_cache_key(config, request);
  const fs::path entry = dir / (key + ".mp3");
  BQ_CHECK(make_directories(dir / "locks"));
  // At most 256 lock files arise, one for each pair of hex digits. Different sentences that share
  // a pair wait for each other.
  const LockFile lock = BQ_TRY(LockFile::take(dir / "locks" / key.substr(0, 2)));
  std::error_code ec;
  if (fs::exists(entry, ec) && !cached_audio_is_mp3(entry)) fs::remove(entry, ec);
  bool written = false;
  if (!fs::exists(entry, ec)) {
    const std::string audio = BQ_TRY(client.synthesize(config, request));
    if (!is_mp3_audio({reinterpret_cast<const uint8_t*>(audio.data()), audio.size()})) {
      return fail("tts provider returned invalid MP3 audio");
    }
    // The staging file lies beside the entry, so the move stays within one directory.
    BQ_CHECK(write_new_entry(entry, dir / tts_audio_staging_name(key), audio));
    written = true;
  }
  const uint64_t size = fs::file_size(entry, ec);
  if (ec) return fail(Error::from_error_code(ec));
  // A hit leaves the cache as it is; only a new entry leads to pruning, still under the lock.
  if (written) prune_tts_audio_cache(dir, entry);
  TtsSynthesisResult result;
  result.session_id = request.session_id;
  result.generation = request.generation;
  result.sentence_id = request.sentence_id;
  result.path = utf8_lossy(entry.string());
  result.byte_length = size;
  return result;
}

Result<TtsSynthesisResult> synthesize_tts_sentence(const TtsConfig& config,
                                                   const TtsSynthesisRequest& request,
                                                   const fs::path& cache_root,
                                                   std::function<bool()> cancel) {
  // The system voice speaks in the page; a service voice asking here means
  // the setting changed to it while a service was reading.
  if (normalize_tts_provider(config.provider) == "system") {
    return fail(tts_config_error(error_code::kTtsSystemVoice,
                                 "system provider must be synthesized by the host"));
  }
  // cancel is handed to the HTTP client only; the wait for the lock does not consult it.
  const auto client = make_tts_synthesizer(config.provider, new_tts_http_client(std::move(cancel)));
  return synthesize_to_tts_cache(config, request, cache_root, *client);
}

}  // namespace bq::tts
