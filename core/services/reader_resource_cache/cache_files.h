// The file primitives the reader cache and the runtime area share: listings
// with entry kinds, and whole-file advisory locks that belong to an open file
// (flock). Two opens of one lock file in the same process exclude each other
// as two processes do, so every operation opens its own file for each lock.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/utils/error.h"

namespace bq::reader_resource_cache {

// An open file used as a lock; closing it ends any lock it holds.
class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(int fd) : fd_(fd) {}
  ~LockFile();
  LockFile(LockFile&& other) noexcept : fd_(other.release()) {}
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  int fd() const { return fd_; }
  // Gives up ownership of the descriptor without closing it.
  int release();
  void close();

 private:
  int fd_ = -1;
};

enum class LockMode { kShared, kExclusive };
enum class OpenMode { kCreate, kExisting };

// Opens `path` for reading and writing; kCreate makes a missing file with
// mode 0666 (before the umask).
Result<LockFile> open_lock_file(const std::filesystem::path& path,
                                OpenMode open = OpenMode::kCreate);
// Waits as long as it takes.
Status lock_file(const LockFile& file, LockMode mode);
// True when the exclusive lock was granted at once; a refusal and any
// failure of the attempt are both false.
bool try_lock_exclusive(const LockFile& file);
Status unlock_file(const LockFile& file);

// open_lock_file and lock_file in one step.
Result<LockFile> open_locked(const std::filesystem::path& path, LockMode mode);

struct ListedEntry {
  std::filesystem::path path;
  std::string name;
  // From the listing where it tells, else from the entry's own metadata
  // without following links; not_found for an entry gone meanwhile.
  std::filesystem::file_type type = std::filesystem::file_type::unknown;
};
Result<std::vector<ListedEntry>> list_directory(const std::filesystem::path& directory);

Status create_directory_tree(const std::filesystem::path& path);
// Symbolic links are removed, never followed.
Status remove_tree(const std::filesystem::path& path);

}  // namespace bq::reader_resource_cache
