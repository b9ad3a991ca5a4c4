/*
 * Keeps one derived-data directory per book under "books", with a lock file of the same name under
 * "locks" and a single "gate" file beside them. A reader holds a shared lock on its book through a
 * BookCacheLease, and cleanup touches a book only after getting its exclusive lock without
 * waiting, so books in use are skipped. The gate is taken before any book lock and serializes
 * opening, trimming and stale-file removal. The remaining functions write cache files through a
 * staged copy and compute the hashes and error text that go with the cache.
 */
#include "core/services/reader_resource_cache/reader_cache.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/services/reader_resource_cache/cache_files.h"
#include "core/utils/error_codes.h"
#include "core/utils/files.h"
#include "core/utils/log.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::reader_resource_cache {
namespace {

namespace fs = std::filesystem;

Result<LockFile> lock_gate(const fs::path& cache_dir) {
  // Opening the gate creates the file but not its directories, so the tree has to exist first.
  BQ_CHECK(create_directory_tree(cache_dir / "locks"));
  return open_locked(cache_dir / "gate", LockMode::kExclusive);
}

// In a purge the stamp and the size stay zero, because evict_book_caches does not read them then.
struct CachedBook {
  ListedEntry entry;
  timespec access{0, 0};
  std::uint64_t size = 0;
};

timespec access_stamp(const fs::path& book_dir) {
  struct stat st {};
  // A book without a stamp gets time zero, so it sorts as the oldest and is evicted first.
  if (::stat((book_dir / "access").c_str(), &st) != 0) return timespec{0, 0};
  return st.st_mtim;
}

// Writes eight bytes, lowest first, so the digest does not depend on the machine's byte order:
// 0x0102 goes in as 02 01 and six zeros.
void put_le(Sha256& digest, std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  digest.update(bytes);
}

void put_nanos(Sha256& digest, const std::optional<formats::archive::Nanos>& nanos) {
  // A missing time is hashed as zero, so each time takes sixteen bytes, low half first.
  const formats::archive::Nanos value = nanos.value_or(0);
  put_le(digest, static_cast<std::uint64_t>(value));
  put_le(digest, static_cast<std::uint64_t>(value >> 64));
}

bool earlier(const CachedBook& a, const CachedBook& b) {
  return std::pair(a.access.tv_sec, a.access.tv_nsec) <
         std::pair(b.access.tv_sec, b.access.tv_nsec);
}

}  // namespace

BookCacheLease::~BookCacheLease() {
  // Closing the descriptor ends the shared lock, and from then on cleanup may take the book.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

BookCacheLease::BookCacheLease(BookCacheLease&& other) noexcept
    : directory_(std::move(other.directory_)), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

BookCacheLease& BookCacheLease::operator=(BookCacheLease&& other) noexcept {
  if (this != &other) {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    directory_ = std::move(other.directory_);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

// The key is used as a file name under both "locks" and "books". The gate is held until return, so
// no cleanup that takes the gate can run between the steps below.
Result<BookCacheLease> lock_reader_resource_gate(const fs::path& cache_root, std::string_view key) {
  const fs::path cache_dir = cache_root / kReaderCacheDir;
  const LockFile gate = BQ_TRY(lock_gate(cache_dir));
  LockFile book_lock = BQ_TRY(open_lock_file(cache_dir / "locks" / key));
  const fs::path book_dir = cache_dir / "books" / key;
  BQ_CHECK(create_directory_tree(book_dir));
  // Nobody holds the book: what an interrupted build left is stale.
  if (try_lock_exclusive(book_lock)) {
    BQ_CHECK(remove_stale_staging(book_dir));
    // The exclusive lock is dropped before the shared one is taken, which leaves the book unlocked
    // for a moment. The gate covers that gap.
    BQ_CHECK(unlock_file(book_lock));
  }
  BQ_CHECK(lock_file(book_lock, LockMode::kShared));
  {
    // Opening with O_TRUNC renews the file's modification time, which access_stamp reads as the
    // book's last use. LockFile serves here only to close the descriptor.
    const LockFile stamp(
        ::open((book_dir / "access").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (stamp.fd() < 0) return fail(Error::from_errno(errno));
  }
  // The shared lock must be held by now: eviction opens the lock file anew, so its exclusive
  // attempt fails and the book being opened survives even when the limits are exceeded. A failed
  // cleanup is only logged, since the lease is still good.
  if (auto trimmed = evict_book_caches(cache_dir, kMaxCachedBooks, kMaxCachedBytes); !trimmed) {
    log::warn("Reader derived cache cleanup deferred: {}", trimmed.error().display());
  }
  // release hands the descriptor to the lease, otherwise book_lock would close it on return and
  // end the shared lock.
  return BookCacheLease(book_dir, book_lock.release());
}

Status trim_reader_resource_cache(const fs::path& cache_root, bool purge) {
  const fs::path cache_dir = cache_root / kReaderCacheDir;
  const LockFile gate = BQ_TRY(lock_gate(cache_dir));
  return purge ? evict_book_caches(cache_dir, 0, 0)
               : evict_book_caches(cache_dir, kMaxCachedBooks, kMaxCachedBytes);
}

Status remove_stale_staging_of_idle_books(const fs::path& cache_root) {
  const fs::path cache_dir = cache_root / kReaderCacheDir;
  const fs::path books_dir = cache_dir / "books";
  struct stat st {};
  // Tested before lock_gate, which would create the directories of a cache that was never used.
  if (::stat(books_dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(Error::from_errno(errno));
  }
  const LockFile gate = BQ_TRY(lock_gate(cache_dir));
  for (const ListedEntry& entry : BQ_TRY(list_directory(books_dir))) {
    if (entry.type != fs::file_type::directory) continue;
    const LockFile lock = BQ_TRY(open_lock_file(cache_dir / "locks" / entry.name));
    // A held lock means the book is in use and its staging files may belong to a running build.
    if (!try_lock_exclusive(lock)) continue;
    BQ_CHECK(remove_stale_staging(entry.path));
  }
  return {};
}

// Removes idle books, least recently used first, until both limits are met. The callers here hold
// the gate, which this function does not take itself. Limits of zero and zero remove every idle
// book.
Status evict_book_caches(const fs::path& cache_dir, std::uint64_t max_books,
                         std::uint64_t max_bytes) {
  const fs::path books_dir = cache_dir / "books";
  struct stat books_stat {};
  if (::stat(books_dir.c_str(), &books_stat) == 0) {
    std::vector<CachedBook> books;
    for (ListedEntry& entry : BQ_TRY(list_directory(books_dir))) {
      if (entry.type == fs::file_type::directory) books.push_back(CachedBook{std::move(entry)});
    }
    // A purge skips the stamps and the sizes. The total then stays zero and the count alone keeps
    // the loop going.
    const bool limited = max_books != 0 || max_bytes != 0;
    std::uint64_t total = 0;
    if (limited) {
      for (CachedBook& book : books) {
        book.access = access_stamp(book.entry.path);
        book.size = BQ_TRY(directory_size(book.entry.path));
        total += book.size;
      }
      std::stable_sort(books.begin(), books.end(), earlier);
    }
    std::uint64_t count = books.size();
    for (const CachedBook& book : books) {
      // Both limits must hold before it stops. With limits of 2 books and 100 bytes and sizes 60,
      // 50 and 40 from the oldest on, removing the first leaves 90 bytes in 2 books, and the loop
      // ends.
      if (total <= max_bytes && count <= max_books) break;
      const LockFile lock = BQ_TRY(open_lock_file(cache_dir / "locks" / book.entry.name));
      // A busy book stays in the count and the total, so newer idle books may be removed in its
      // place.
      if (!try_lock_exclusive(lock)) continue;
      BQ_CHECK(remove_tree(book.entry.path));
      --count;
      total -= std::min(total, book.size);
    }
  }
  // Comes after the loop, when the locks on the removed books are closed and their files can be
  // locked again and unlinked.
  return remove_orphan_book_locks(cache_dir);
}

// Needs the gate held. Without it, a reader that had just opened a lock file could lock it after
// the unlink, while the next opener creates a new file under the same name, and the two would no
// longer exclude each other.
Status remove_orphan_book_locks(const fs::path& cache_dir) {
  for (const ListedEntry& entry : BQ_TRY(list_directory(cache_dir / "locks"))) {
    if (entry.type != fs::file_type::regular) continue;
    struct stat st {};
    if (::lstat((cache_dir / "books" / entry.name).c_str(), &st) == 0) continue;
    // Only a definite "no such entry" makes a lock an orphan. Any other error ends the pass.
    if (errno != ENOENT) return fail(Error::from_errno(errno));
    const LockFile lock = BQ_TRY(open_lock_file(entry.path, OpenMode::kExisting));
    if (!try_lock_exclusive(lock)) continue;
    if (::unlink(entry.path.c_str()) != 0) return fail(Error::from_errno(errno));
  }
  return {};
}

// Walks the whole tree, deleting ".building-" directories whole and unlinking ".partial" entries
// that are not directories. The callers hold the book's exclusive lock, since the names alone do
// not tell a running build from an interrupted one.
Status remove_stale_staging(const fs::path& directory) {
  for (const ListedEntry& entry : BQ_TRY(list_directory(directory))) {
    const std::string name = utf8_lossy(entry.name);
    if (entry.type == fs::file_type::directory) {
      if (name.starts_with(".building-")) {
        BQ_CHECK(remove_tree(entry.path));
      } else {
        BQ_CHECK(remove_stale_staging(entry.path));
      }
    } else if (name.ends_with(".partial")) {
      if (::unlink(entry.path.c_str()) != 0) return fail(Error::from_errno(errno));
    }
  }
  return {};
}

// Adds up the lengths of regular files, not the disk blocks they take. Links add nothing and are
// not followed, and a missing directory counts as zero.
Result<std::uint64_t> directory_size(const fs::path& directory) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec == std::errc::no_such_file_or_directory) return 0;
  if (ec) return fail(Error::from_error_code(ec));
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(Error::from_error_code(ec));
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      // An entry may vanish between the listing and this call, and is then left out of the sum.
      if (errno == ENOENT) continue;
      return fail(Error::from_errno(errno));
    }
    if (S_ISREG(st.st_mode)) {
      total += static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      total += BQ_TRY(directory_size(it->path()));
    }
  }
  if (ec) return fail(Error::from_error_code(ec));
  return total;
}

Status write_cache_file_atomically(const fs::path& path, std::string_view bytes) {
  // Refuses an empty path and a bare root. A plain file name passes, and its staged copy goes to
  // the current directory.
  if (path.empty() || !path.has_relative_path()) {
    return fail(Error(error_code::kInvalidInput, "path has no parent directory"));
  }
  const fs::path parent = path.parent_path();
  if (!parent.empty()) BQ_CHECK(create_directory_tree(parent));
  int fd = -1;
  fs::path staged;
  do {
    // Staged beside its target, so that putting it in place does not cross file systems.
    staged = parent / (".tmp" + random_alphanumerics(6));
    // O_EXCL refuses a name already taken, and the loop then draws another one.
    fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && (errno == EEXIST || errno == EINTR));
  if (fd < 0) return fail(Error::from_errno(errno));
  int err = write_all_fd(
      fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // close can report a write that failed late, so its error counts too, unless an earlier one is
  // already kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) {
    if (auto placed = replace_file_atomically(staged, path); !placed)
      err = placed.error().sys_errno;
  }
  if (err != 0) {
    ::unlink(staged.c_str());
    return fail(Error::from_errno(err));
  }
  return {};
}

// The order and width of the fields are part of the key: changing either gives unchanged books new
// keys.
void hash_file_fingerprint(Sha256& digest, const formats::archive::SourceFingerprint& fingerprint) {
  put_le(digest, fingerprint.size);
  put_nanos(digest, fingerprint.modified_ns);
  put_nanos(digest, fingerprint.created_ns);
  // The fingerprint always carries the file identity.
  const std::uint8_t identity_known = 1;
  digest.update(std::span(&identity_known, 1));
  put_le(digest, fingerprint.device);
  put_le(digest, fingerprint.inode);
}

void hash_source_path(Sha256& digest, const fs::path& source_path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(source_path, ec);
  // Links to one file resolve to one path and hash alike. If the path can't be resolved, it is
  // hashed as given.
  digest.update(utf8_lossy((ec ? source_path : canonical).native()));
}

std::string archive_cache_key(std::string_view book_uuid, std::string_view format,
                              const fs::path& source_path,
                              const formats::archive::SourceFingerprint& fingerprint) {
  Sha256 digest;
  // Changing this tag changes every key, so entries made under the old one are no longer found.
  digest.update("archive-v1");
  digest.update(book_uuid);
  digest.update(format);
  hash_source_path(digest, source_path);
  hash_file_fingerprint(digest, fingerprint);
  return digest.finish_hex();
}

std::string reader_error_payload(std::string_view code, std::string_view phase) {
  const nlohmann::json payload = {{"code", code}, {"phase", phase}, {"protocol_version", 1}};
  // Bytes that are not valid UTF-8 are replaced, where the default handler would throw.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace bq::reader_resource_cache
