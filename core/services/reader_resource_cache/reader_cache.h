// The reader cache below the application cache directory
// (`reader-resource-v2`): one directory per book cache key, leased under a
// file-lock gate that also excludes a second running instance, stamped on
// every use and trimmed to a few books and a byte budget.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/utils/error.h"
#include "core/utils/sha256.h"
#include "formats/archive/archive_source.h"

namespace bq::reader_resource_cache {

inline constexpr std::string_view kReaderCacheDir = "reader-resource-v2";
inline constexpr std::uint64_t kMaxCachedBooks = 6;
inline constexpr std::uint64_t kMaxCachedBytes = 134217728;

// A book cache directory with a shared lock on the book's lock file, held for
// the lifetime of this value. While any lease on a book exists its directory
// is never removed.
class BookCacheLease {
 public:
  BookCacheLease() = default;
  BookCacheLease(std::filesystem::path directory, int lock_fd)
      : directory_(std::move(directory)), lock_fd_(lock_fd) {}
  ~BookCacheLease();
  BookCacheLease(BookCacheLease&& other) noexcept;
  BookCacheLease& operator=(BookCacheLease&& other) noexcept;
  BookCacheLease(const BookCacheLease&) = delete;
  BookCacheLease& operator=(const BookCacheLease&) = delete;

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
  int lock_fd_ = -1;
};

// Takes the book's directory under the gate: sweeps stale staging when nobody
// else uses the book, takes the shared lock, renews `access` and trims.
Result<BookCacheLease> lock_reader_resource_gate(const std::filesystem::path& cache_root,
                                                 std::string_view key);

// With `purge`, removes every book directory nobody holds; otherwise trims to
// kMaxCachedBooks and kMaxCachedBytes, least recently used first.
Status trim_reader_resource_cache(const std::filesystem::path& cache_root, bool purge);

// Removes what cut-off builds left (see remove_stale_staging) in every book
// directory nobody holds, under the gate: a book not opened again would keep
// it until evicted. Run at start-up.
Status remove_stale_staging_of_idle_books(const std::filesystem::path& cache_root);

// The pieces of the trim; the caller holds the gate. `cache_dir` is
// `reader-resource-v2`.
Status evict_book_caches(const std::filesystem::path& cache_dir, std::uint64_t max_books,
                         std::uint64_t max_bytes);
Status remove_orphan_book_locks(const std::filesystem::path& cache_dir);
Status remove_stale_staging(const std::filesystem::path& directory);
Result<std::uint64_t> directory_size(const std::filesystem::path& directory);

// A temporary file beside `path` renamed over it; parents created. It is not
// synced: what the cache holds is made again when lost, and the session
// manifests written this way live no longer than the process, so an opening
// does not wait for the disk.
Status write_cache_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Size, both times (16 bytes each) and the file identity, little-endian.
void hash_file_fingerprint(Sha256& digest, const formats::archive::SourceFingerprint& fingerprint);

// The source path as the cache keys hash it: canonical when it resolves,
// else as given, as text with invalid UTF-8 replaced by U+FFFD.
void hash_source_path(Sha256& digest, const std::filesystem::path& source_path);

// 64 lowercase hex digits naming an archive publication's cache directory.
std::string archive_cache_key(std::string_view book_uuid, std::string_view format,
                              const std::filesystem::path& source_path,
                              const formats::archive::SourceFingerprint& fingerprint);

// {"code":..,"phase":..,"protocol_version":1}
std::string reader_error_payload(std::string_view code, std::string_view phase);

}  // namespace bq::reader_resource_cache
