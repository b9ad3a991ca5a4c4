/*
 * Serialises exports with a file lock and finds and removes what interrupted ones left. Leftovers
 * are recognised by strict name patterns and must be regular files, so that other files in the
 * same directories are not listed. The clean-up takes the export lock first and holds it until it
 * returns, so the snapshot of a running export is never deleted under it. It then unlinks the
 * listed snapshots and, if that went well, clears abandoned save workspaces.
 */
#include "core/services/data_export/export_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include "core/services/data_export/prepared_export.h"
#include "core/services/theme_packages/uuid_text.h"
#include "core/utils/error_codes.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::data_export {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSnapshotPrefix = "brindlequay-export-";
constexpr std::string_view kTempArchivePrefix = ".brindlequay-export-";

// Returns 0 or the errno value, starting again when a signal interrupts the call. With LOCK_NB a
// lock held elsewhere comes back as EWOULDBLOCK and is not retried.
int flock_retrying(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// An optional sign and at least one digit, within a signed 64-bit value.
bool is_decimal_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars accepts a leading '-' but not a '+', so the plus is dropped: "+17" is parsed as
  // "17", "-5" as it stands. text[0] exists because empty text has already returned. Twenty nines
  // pass the digit loop but fail here as out of range.
  std::string_view signed_text = text[0] == '+' ? text.substr(1) : text;
  int64_t value = 0;
  const auto [end, ec] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  return ec == std::errc() && end == signed_text.data() + signed_text.size();
}

bool is_uuid_text(std::string_view text) {
  return theme_packages::parse_uuid_text(text).has_value();
}

bool is_snapshot_name(std::string_view name) {
  // At most one side-file suffix is removed: "brindlequay-export-7.db-wal-shm" becomes a name
  // ending in "-wal" and is refused below.
  for (const std::string_view suffix : {"-journal", "-wal", "-shm"}) {
    if (name.ends_with(suffix)) {
      name.remove_suffix(suffix.size());
      break;
    }
  }
  if (!name.starts_with(kSnapshotPrefix) || !name.ends_with(".db")) return false;
  name.remove_prefix(kSnapshotPrefix.size());
  // The 3 is the length of ".db". The prefix contains no dot, so prefix and suffix cannot overlap.
  name.remove_suffix(3);
  return is_decimal_integer(name);
}

bool is_stale_archive_name(std::string_view name, const std::optional<std::string>& keep_name) {
  // The 8 is the length of ".zip.tmp"; the size test keeps the subtraction below from wrapping
  // around. A name of this shape is decided here by its UUID alone.
  if (name.starts_with(kTempArchivePrefix) && name.ends_with(".zip.tmp") &&
      name.size() >= kTempArchivePrefix.size() + 8) {
    return is_uuid_text(
        name.substr(kTempArchivePrefix.size(), name.size() - kTempArchivePrefix.size() - 8));
  }
  if (!name.starts_with('.') || !name.ends_with(".tmp") || name.size() < 5) return false;
  // The 5 counts the leading dot and ".tmp"; the size test above rejects the bare name ".tmp". For
  // ".library.zip.<uuid>.tmp" the inner text splits at its last dot into the stem "library.zip"
  // and the UUID.
  const std::string_view inner = name.substr(1, name.size() - 5);
  const size_t dot = inner.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view stem = inner.substr(0, dot);
  if (!is_uuid_text(inner.substr(dot + 1))) return false;
  // A UUID alone is not enough: the stem must be the caller's own file name or an export archive
  // name, or the file may belong to something else.
  return (keep_name && stem == *keep_name) || is_export_archive_name(stem);
}

Error system_error(int err) { return Error::from_errno(err); }

// Appends the regular files of `dir` that `wanted` accepts.
Status list_directory(const fs::path& dir, auto wanted, std::vector<StaleExportFile>& out) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) {
    if (errno == ENOENT) return {};
    return fail(system_error(errno));
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(handle, ::closedir);
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // must be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (entry == nullptr) {
      if (errno != 0) return fail(system_error(errno));
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool regular = entry->d_type == DT_REG;
    // Some file systems do not report the type, so it is looked up. The link itself is examined,
    // not its target, so a symbolic link never counts as regular.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(handle), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(system_error(errno));
      }
      regular = S_ISREG(st.st_mode);
    }
    if (!regular || !is_valid_utf8(name) || !wanted(name)) continue;
    out.push_back(StaleExportFile{dir, std::string(name)});
  }
}

}  // namespace

Result<HeldLock> acquire_data_export_lock(const fs::path& data_dir) {
  const fs::path tmp = data_dir / "tmp";
  std::error_code ec;
  fs::create_directories(tmp, ec);
  if (ec) return fail(Error::from_error_code(ec));
  const fs::path path = tmp / kExportLockFileName;
  // The lock belongs to the open file, not to the file's existence, so a lock file left by a crash
  // blocks nobody. O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and
  // with it the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(system_error(errno));
  // The descriptor gets its owner before flock is tried, so the failure returns below close it.
  HeldLock lock(fd);
  const int err = flock_retrying(fd, LOCK_EX | LOCK_NB);
  if (err == EWOULDBLOCK)
    return fail(Error(error_code::kExportRunning, std::string(kExportRunningMessage)));
  if (err != 0) return fail(system_error(err));
  return lock;
}

Result<HeldLock> acquire_theme_asset_session_lock(const fs::path& data_dir) {
  theme_packages::ThemeAssetLocks locks =
      BQ_TRY(theme_packages::acquire_theme_asset_locks(data_dir));
  // Without LOCK_NB this waits. The gate in `locks` is still held during the wait.
  if (const int err = flock_retrying(locks.session.fd(), LOCK_SH); err != 0) {
    return fail(system_error(err).context("lock theme asset session"));
  }
  // The gate closes (and unlocks) when `locks` goes.
  return std::move(locks.session);
}

bool is_export_archive_name(std::string_view name) {
  constexpr std::string_view kExportPrefix = "Brindlequay-export-";
  constexpr std::string_view kShortPrefix = "Brindlequay-";
  if (!name.ends_with(".zip")) return false;
  name.remove_suffix(4);
  // The longer prefix is tested first, because the shorter one matches as well and would leave
  // "export-17", which is no number. "Brindlequay--17.zip" passes through the shorter prefix with
  // N = -17.
  if (name.starts_with(kExportPrefix)) return is_decimal_integer(name.substr(kExportPrefix.size()));
  if (name.starts_with(kShortPrefix)) return is_decimal_integer(name.substr(kShortPrefix.size()));
  return false;
}

Result<std::vector<StaleExportFile>> list_stale_export_files(
    const fs::path& data_dir, const std::optional<fs::path>& target_dir,
    const std::optional<std::string>& keep_name) {
  std::vector<StaleExportFile> out;
  BQ_CHECK(list_directory(data_dir / "tmp", is_snapshot_name, out));
  if (target_dir) {
    BQ_CHECK(list_directory(
        *target_dir, [&](std::string_view name) { return is_stale_archive_name(name, keep_name); },
        out));
  }
  return out;
}

CleanupCategory cleanup_data_export_staging(const fs::path& data_dir) {
  CleanupCategory category;
  category.kind = "data_exports";
  auto lock = acquire_data_export_lock(data_dir);
  if (!lock) {
    category.error = lock.error().chain();
    return category;
  }
  auto files = list_stale_export_files(data_dir, std::nullopt, std::nullopt);
  if (!files) {
    category.error = files.error().chain();
    return category;
  }
  for (const auto& file : *files) {
    const fs::path path = file.path();
    struct stat st {};
    // The size has to be read before the unlink, and is added to the totals only once the file is
    // gone. The first failure ends the loop, with the counts so far kept in the reply.
    if (::lstat(path.c_str(), &st) != 0 || ::unlink(path.c_str()) != 0) {
      category.error = system_error(errno).chain();
      break;
    }
    ++category.removed_files;
    category.removed_bytes += static_cast<uint64_t>(st.st_size);
  }
  if (category.error) return category;
  auto workspaces = clear_abandoned_save_workspaces(data_dir);
  if (!workspaces) {
    category.error = workspaces.error().chain();
    return category;
  }
  category.removed_files += workspaces->files;
  category.removed_dirs += workspaces->directories;
  category.removed_bytes += workspaces->bytes;
  return category;
}

}  // namespace bq::data_export
