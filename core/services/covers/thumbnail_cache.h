// The on-disk thumbnails of book covers under the application cache
// directory: one directory per book, one file per book in one of four size
// buckets, named by the digest of a key that identifies the cover, found on
// the fast path, committed atomically and pruned to one file per book.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/db/connection.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::covers {

inline constexpr std::array<uint32_t, 4> kThumbnailBuckets = {256, 512, 1024, 1400};
inline constexpr uint8_t kThumbnailJpegQuality = 86;

// A book's cover as `books` stores it.
struct CoverThumbnailSource {
  std::string uuid;
  std::string cover_path;
  std::optional<std::string> cover_sha256;
  std::optional<std::string> cover_mime;
  bool operator==(const CoverThumbnailSource&) const = default;
};

// What a worker needs to make one thumbnail.
struct CoverThumbnailPlan {
  std::string identity;
  std::string cache_key;
  uint32_t bucket = 0;
  std::string book_uuid;
  std::string source_path;
  std::string book_dir_name;
  uint8_t jpeg_quality = kThumbnailJpegQuality;
};

struct CoverThumbnailResult {
  std::string cache_key;
  uint32_t bucket = 0;
  std::string path;
  std::string mime;
  bool operator==(const CoverThumbnailResult&) const = default;
};
BQ_JSON_RECORD(CoverThumbnailResult, "CoverThumbnailResult",
               field("cacheKey", &CoverThumbnailResult::cache_key),
               field("bucket", &CoverThumbnailResult::bucket),
               field("path", &CoverThumbnailResult::path),
               field("mime", &CoverThumbnailResult::mime))

// Ready: a fitting thumbnail exists. Otherwise the plan to make one.
using CoverThumbnailPreparation = std::variant<CoverThumbnailResult, CoverThumbnailPlan>;

struct EncodedCoverThumbnail {
  std::string bytes;
  uint32_t width = 0;
  uint32_t height = 0;
  bool is_png = false;
};

// The process-wide map from (cache root, book directory name) to the source
// identity current for that book; commits and the sweep compare with it.
// The file work on one book directory holds that directory's lock (one of a
// fixed set, by name), so that work on different books runs side by side;
// the map itself is locked only to read or change an entry.
class CoverThumbnailRegistry {
 public:
  using Key = std::pair<std::string, std::string>;
  static Key key(const std::filesystem::path& root, std::string_view dir_name);

  std::mutex& book_mutex(std::string_view dir_name);
  // Takes every book directory lock, in order (clearing the whole cache).
  std::vector<std::unique_lock<std::mutex>> lock_all_books();

  std::optional<std::string> identity(const Key& key);
  void set_identity(const Key& key, std::string identity);
  void forget(const Key& key);
  void forget_root(const std::filesystem::path& root);

 private:
  std::mutex map_mutex_;
  std::map<Key, std::string> identities_;
  std::array<std::mutex, 64> book_mutexes_;
};
CoverThumbnailRegistry& cover_thumbnail_registry();

// cache_dir/BookCoverThumbnails/v3 (nothing is touched).
std::filesystem::path cover_thumbnail_cache_dir(const std::filesystem::path& cache_dir);
// The trimmed uuid's first 80 characters, each outside ASCII letters,
// digits, "-" and "_" made "-", cut to 48 ("book" when empty), then "--" and
// the SHA-256 of the trimmed uuid.
std::string book_thumbnail_dir_name(std::string_view book_uuid);
std::string cover_thumbnail_cache_key(std::string_view identity, uint32_t bucket);
std::filesystem::path cover_thumbnail_artifact_path(const std::filesystem::path& root,
                                                    std::string_view dir_name,
                                                    std::string_view cache_key, bool png);
// The smallest of 256, 512 and 1024 that is at least the edge (at least
// 160) times 1.18 rounded up, else 1400.
uint32_t select_thumbnail_bucket(uint32_t display_long_edge);

// The identity, key and bucket of a source (the paths stay empty).
Result<CoverThumbnailPlan> build_cover_thumbnail_plan(const CoverThumbnailSource& source,
                                                      uint32_t display_long_edge);
// The canonical path of the stored cover, which must be a regular file
// inside the data directory once every symbolic link is resolved.
Result<std::filesystem::path> resolve_cover_thumbnail_source(const std::filesystem::path& app_dir,
                                                             std::string_view stored_path);
Result<std::string> hash_cover_source_file(const std::filesystem::path& path);

// The book's row when it has a stored cover file path (not a data URL).
Result<std::optional<CoverThumbnailSource>> load_cover_thumbnail_source(db::Connection& conn,
                                                                        std::string_view book_uuid);
Result<std::vector<std::string>> list_books_with_stored_covers(db::Connection& conn);

// Reads the book's row again, under whatever lock the caller needs.
using CoverSourceReread = std::function<Result<std::optional<CoverThumbnailSource>>()>;

// The fast path: a thumbnail of this or a larger bucket, or the plan to
// make one. The row must still be the one read before (re-read under the
// registry lock); that makes its identity the book's current one.
Result<CoverThumbnailPreparation> prepare_cover_thumbnail(const std::filesystem::path& app_dir,
                                                          const std::filesystem::path& cache_dir,
                                                          const CoverSourceReread& reread,
                                                          const CoverThumbnailSource& row,
                                                          uint32_t display_long_edge);

// Checks the plan and the encoded file, then writes it through a staged
// file unless a fitting thumbnail appeared meanwhile; refuses when another
// identity became current for the book.
Result<CoverThumbnailResult> commit_cover_thumbnail(const std::filesystem::path& cache_dir,
                                                    const CoverThumbnailPlan& plan,
                                                    const EncodedCoverThumbnail& encoded);

// Removes a thumbnail the front end could not show: true when removed,
// false when it was already gone.
Result<bool> discard_cover_thumbnail_artifact(const std::filesystem::path& cache_dir,
                                              std::string_view artifact_path);

Status prune_book_thumbnail_dir(const std::filesystem::path& root, std::string_view dir_name,
                                const std::optional<std::filesystem::path>& keep);
bool has_thumbnail_extension(const std::filesystem::path& path);
bool thumbnail_artifact_exists(const std::filesystem::path& path);
std::set<std::filesystem::path> expected_thumbnail_artifacts(const std::filesystem::path& root,
                                                             std::string_view dir_name,
                                                             std::string_view identity);

// Whether `path`, symbolic links resolved, lies inside `root` (also
// resolved); false when either cannot be resolved.
bool canonically_within(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace bq::covers
