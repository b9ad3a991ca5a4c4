/*
 * Puts restored files in place of library files in a way that a later start can undo. Staged
 * copies are flushed, a journal of their targets is made durable, and only then are the originals
 * moved to a backup folder and the copies renamed in. A commit record in the database, keyed by
 * the name of the staging directory, decides what recovery does: with it the new files stay,
 * without it the journal is rolled back. Files must be registered before the install.
 */
#include "core/services/data_export/restore/restore_staging.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/utils/env.h"
#include "core/utils/error_codes.h"
#include "core/utils/files.h"
#include "core/utils/hex.h"
#include "core/utils/log.h"
#include "core/utils/uuid.h"

namespace bq::services::data_export::restore {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJournalName = "install-journal";
// Recovery deletes files in tmp only if they start with this and end in ".db", so whoever writes
// such copies must keep to both.
constexpr std::string_view kCopyPrefix = "brindlequay-restore-";

Error io_error(std::string message, const std::error_code& ec) {
  return Error::from_error_code(ec).context(std::move(message));
}

// A rename through the Env, as the error code the install steps report.
std::error_code rename_error_code(const fs::path& from, const fs::path& to) {
  auto moved = Env::default_env().rename_file(from, to);
  if (moved) return {};
  // An error without an errno becomes EIO: a code of 0 would read as success to the callers.
  return {moved.error().sys_errno != 0 ? moved.error().sys_errno : EIO, std::generic_category()};
}

// Turns "2f61" into "/a": 2*16+15 is 47, 6*16+1 is 97. An odd length or a character that is not
// hex gives an empty string, which the journal reader takes as a bad line.
std::string hex_decode(std::string_view hex) {
  std::string out;
  if (hex.size() % 2 != 0) return out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit_value(hex[i]);
    const int low = hex_digit_value(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

// Makes new names in the folder durable where it can; failures are not reported.
void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync_fd(fd);
  ::close(fd);
}

// One journal line. The index is also the file name of the original under "backup".
struct JournalRecord {
  size_t index = 0;
  bool has_backup = false;
  fs::path target;
};

// Records in the order written; a torn last line (the process died while
// writing it, before any rename of its entry) is left out.
std::vector<JournalRecord> read_journal(const fs::path& staging_dir) {
  std::vector<JournalRecord> records;
  std::ifstream in(staging_dir / kJournalName, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // no newline: torn
    std::istringstream fields(line);
    size_t index = 0;
    int backup = 0;
    std::string hex;
    // The first malformed line ends the reading; the records before it still count.
    if (!(fields >> index >> backup >> hex) || (backup != 0 && backup != 1)) break;
    const std::string target = hex_decode(hex);
    if (target.empty()) break;
    records.push_back({index, backup == 1, fs::path(target)});
  }
  return records;
}

// Undoes the installations a journal lists, latest first. A target with a
// backup gets the backup back; a target without one had no file before, so
// whatever stands there now came from the archive.
void roll_back_journal(const fs::path& staging_dir) {
  const auto records = read_journal(staging_dir);
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    std::error_code ec;
    if (!it->has_backup) {
      // No file here means the rename of this entry was never reached.
      if (exists_no_follow(it->target)) fs::remove(it->target, ec);
      continue;
    }
    const fs::path backup = staging_dir / "backup" / std::to_string(it->index);
    // No backup: the original was never moved aside (or is back already).
    if (!exists_no_follow(backup)) continue;
    if (exists_no_follow(it->target)) fs::remove(it->target, ec);
    fs::create_directories(it->target.parent_path(), ec);
    if (auto back = Env::default_env().rename_file(backup, it->target); !back) {
      log::warn("restore recovery could not put back {}: {}", it->target.string(),
                back.error().display());
    }
  }
}

Result<bool> has_commit_record(db::Connection& conn, std::string_view name) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT EXISTS(SELECT 1 FROM brindlequay_data_migrations WHERE migration_key = ?1)"));
  stmt.bind(1, restore_commit_key(name));
  // SELECT EXISTS yields one row in any case, so only an error of the step matters, not its value.
  BQ_CHECK(stmt.step());
  return stmt.boolean(0);
}

Status delete_commit_record(db::Connection& conn, std::string_view name) {
  auto stmt =
      BQ_TRY(conn.prepare("DELETE FROM brindlequay_data_migrations WHERE migration_key = ?1"));
  stmt.bind(1, restore_commit_key(name));
  return stmt.run();
}

}  // namespace

// Recovery gets the staging name back by cutting the prefix off, so the name must stay the whole
// rest of the key.
std::string restore_commit_key(std::string_view staging_name) {
  return fmt::format("{}{}", kRestoreCommitKeyPrefix, staging_name);
}

// The uuid keeps two restores that start in the same second apart.
RestoreStaging RestoreStaging::create(const fs::path& data_dir, int64_t now) {
  return RestoreStaging(
      data_dir, data_dir / kRestoreStagingDirName / fmt::format("{}-{}", now, new_uuid_string()));
}

// The source gives up its descriptor and holds -1, or both destructors would close the same one.
RestoreStaging::RestoreStaging(RestoreStaging&& other) noexcept
    : data_dir_(std::move(other.data_dir_)),
      guard_(std::move(other.guard_)),
      staged_(std::move(other.staged_)),
      in_place_(std::move(other.in_place_)),
      claimed_(std::move(other.claimed_)),
      journal_fd_(std::exchange(other.journal_fd_, -1)) {}

RestoreStaging::~RestoreStaging() {
  if (journal_fd_ >= 0) ::close(journal_fd_);
}

void RestoreStaging::add_staged(fs::path staged, fs::path target) {
  staged_.push_back({std::move(staged), std::move(target)});
}

// For files already written at their destination: they get no journal entry and no backup here,
// only the flush in install.
void RestoreStaging::add_in_place(fs::path target) { in_place_.push_back(std::move(target)); }

// Takes one flag per staged file, in the same order. Target "/a" at index 0 with an original gives
// the line "0 1 2f61"; hex keeps spaces and newlines in a path from splitting the fields.
Status RestoreStaging::write_journal(const std::vector<bool>& has_backup) {
  const fs::path path = dir() / kJournalName;
  journal_fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (journal_fd_ < 0) {
    return fail(Error::from_errno(errno).context("cannot create restore journal " + path.string()));
  }
  std::string text;
  for (size_t i = 0; i < staged_.size(); ++i) {
    text +=
        fmt::format("{} {} {}\n", i, has_backup[i] ? 1 : 0, hex_encode(staged_[i].target.native()));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (const int err = write_all_fd(journal_fd_, {bytes, text.size()}); err != 0) {
    return fail(Error::from_errno(err).context("cannot write restore journal"));
  }
  if (const int err = fsync_fd(journal_fd_); err != 0) {
    return fail(Error::from_errno(err).context("cannot write restore journal"));
  }
  // Flushing the file does not make its name durable; that takes a flush of the folder.
  sync_directory(dir());
  return {};
}

Status RestoreStaging::install(Env& env) {
  BQ_CHECK(install_staged());
  // The staged copies were flushed before their renames: only the names and
  // folders are left, but a file in place may still be waiting for the disk.
  std::vector<fs::path> installed;
  installed.reserve(staged_.size());
  for (const StagedRestoreFile& file : staged_) installed.push_back(file.target);
  // Files in place need content and names flushed, installed ones only names. The second call is
  // left out if the first fails, so the first error is the one reported.
  Status synced = sync_files_and_folders(in_place_, data_dir_, env);
  if (synced) synced = sync_files_and_folders(installed, data_dir_, env, /*content_synced=*/true);
  if (!synced) {
    return fail(Error(
        error_code::kIoError,
        fmt::format("cannot put the restored files on the disk: {}", synced.error().display())));
  }
  return {};
}

Status RestoreStaging::install_staged() {
  if (staged_.empty()) return {};
  // One flush of every staged copy (and of the file system they are on)
  // before any of them replaces a library file.
  {
    const int fd = ::open(incoming_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return fail(Error::from_errno(errno).context("cannot open " + incoming_dir().string()));
    const int rc = ::syncfs(fd);
    // Saved at once, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (rc != 0) return fail(Error::from_errno(err).context("cannot flush the staged files"));
  }
  std::vector<bool> has_backup(staged_.size());
  // This pass only looks, so an unfit destination is refused before anything has moved. Links are
  // not followed: a symbolic link counts as no regular file and is refused too.
  for (size_t i = 0; i < staged_.size(); ++i) {
    const fs::path& target = staged_[i].target;
    std::error_code ec;
    const auto own = fs::symlink_status(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return fail(io_error("cannot read existing restore destination " + target.string(), ec));
    }
    if (!fs::exists(own)) continue;
    if (!fs::is_regular_file(own)) {
      return fail("restore destination is not a file: " + target.string());
    }
    has_backup[i] = true;
  }
  // Durable before the first rename, so that a restart can tell what the
  // renames below may have done.
  BQ_CHECK(write_journal(has_backup));
  for (size_t i = 0; i < staged_.size(); ++i) {
    const fs::path& target = staged_[i].target;
    std::optional<fs::path> backup;
    std::error_code ec;
    // The journal must still be true at the rename. If it says 0 and a file has appeared since, a
    // rollback would delete that file as the archive's.
    if (exists_no_follow(target) != has_backup[i]) {
      return fail("restore destination changed during the restore: " + target.string());
    }
    if (has_backup[i]) {
      backup = dir() / "backup" / std::to_string(i);
      fs::create_directories(backup->parent_path(), ec);
      if (!ec) ec = rename_error_code(target, *backup);
      if (ec) {
        return fail(io_error("cannot stage existing restore destination " + target.string(), ec));
      }
    }
    // Recorded between the two renames: if the second fails, the guard already knows where the
    // original went.
    guard_.record_replacement(target, backup);
    fs::create_directories(target.parent_path(), ec);
    if (!ec) ec = rename_error_code(staged_[i].staged, target);
    if (ec) return fail(io_error("cannot install restored file " + target.string(), ec));
  }
  return {};
}

// True for the first caller only. Paths are compared as normalised text, so "books/./a" and
// "books/a" are one target, but links are not resolved.
bool RestoreStaging::claim(const fs::path& target) {
  return claimed_.insert(target.lexically_normal().native()).second;
}

// Clears every staging directory, one in use included, so it must not run while a restore is under
// way.
Status recover_restore_staging(db::Connection& conn, const fs::path& data_dir) {
  const fs::path root = data_dir / kRestoreStagingDirName;
  std::error_code ec;
  std::vector<fs::path> leftovers;
  if (fs::is_directory(fs::symlink_status(root, ec))) {
    // Listed first, since the loop below removes these entries.
    for (const auto& entry : fs::directory_iterator(root, ec)) leftovers.push_back(entry.path());
    if (ec) return fail(io_error("cannot list " + root.string(), ec));
  }
  for (const fs::path& dir : leftovers) {
    const std::string name = dir.filename().string();
    // With a record only the staging directory goes, backups included. Without one the rollback
    // comes first, as it reads the journal and backups from that directory.
    if (!BQ_TRY(has_commit_record(conn, name))) {
      log::warn("rolling back the files of an interrupted restore in {}", dir.string());
      roll_back_journal(dir);
    }
    fs::remove_all(dir, ec);
    if (ec) return fail(io_error("cannot remove restore staging " + dir.string(), ec));
  }
  // Removes the folder only if it is empty; a failure does not matter.
  fs::remove(root, ec);

  // Commit records whose directory is gone, whoever removed it.
  std::vector<std::string> keys;
  {
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT migration_key FROM brindlequay_data_migrations WHERE substr(migration_key, 1, "
        "?1) = ?2"));
    stmt.bind_all(static_cast<int64_t>(kRestoreCommitKeyPrefix.size()), kRestoreCommitKeyPrefix);
    while (BQ_TRY(stmt.step())) keys.push_back(BQ_TRY(stmt.text(0)));
  }
  // Only after the directories are gone: were a record deleted first and the process stopped, the
  // next start would roll back a restore that was committed.
  for (const std::string& key : keys) {
    BQ_CHECK(
        delete_commit_record(conn, std::string_view(key).substr(kRestoreCommitKeyPrefix.size())));
  }

  const fs::path tmp = data_dir / "tmp";
  if (fs::is_directory(fs::symlink_status(tmp, ec))) {
    for (const auto& entry : fs::directory_iterator(tmp, ec)) {
      const std::string file = entry.path().filename().string();
      if (file.starts_with(kCopyPrefix) && file.ends_with(".db")) {
        fs::remove(entry.path(), ec);
        // SQLite's side files go with their database. Errors in this cleanup are ignored.
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
          fs::remove(entry.path().string() + suffix, ec);
        }
      }
    }
  }
  return {};
}

// From the moment this row is durable, recovery keeps the installed files. Written in one
// transaction with the merged rows, it makes files and rows stand or fall together.
Status record_restore_commit(db::Connection& conn, std::string_view staging_name, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT OR REPLACE INTO brindlequay_data_migrations (migration_key, completed_at) "
      "VALUES (?1, ?2)"));
  stmt.bind_all(restore_commit_key(staging_name), now);
  return stmt.run();
}

// For use once the staging directory is removed; a directory left without its record would be
// rolled back.
Status forget_restore_commit(db::Connection& conn, std::string_view staging_name) {
  return delete_commit_record(conn, staging_name);
}

}  // namespace bq::services::data_export::restore
