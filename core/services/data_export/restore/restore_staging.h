// The staging directory of one restore and the installation of its staged
// files over the library's own.
//
// The installations are written to a journal in the staging directory (and
// synced) before the first rename, and the merge transaction records,
// keyed by the directory's name, that the restore committed. A process that
// is killed half-way leaves a directory that `recover_restore_staging` finds
// at the next start: without the commit record it puts every file named in
// the journal back as it was, with it it only removes the directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/restore_rollback.h"
#include "core/utils/env.h"
#include "core/utils/error.h"

namespace bq::services::data_export::restore {

inline constexpr std::string_view kRestoreStagingDirName = "restore-staging";
// The prefix of the `brindlequay_data_migrations` key that marks a committed
// restore; the rest of the key is the staging directory's name.
inline constexpr std::string_view kRestoreCommitKeyPrefix = "data-restore-committed:";

struct StagedRestoreFile {
  std::filesystem::path staged;
  std::filesystem::path target;
};

class RestoreStaging {
 public:
  // A new record for a directory "restore-staging/{now}-{uuid}" under the data
  // directory. Nothing is created on disk.
  static RestoreStaging create(const std::filesystem::path& data_dir, int64_t now);

  const std::filesystem::path& dir() const { return guard_.staging_dir(); }
  std::string name() const { return dir().filename().string(); }
  std::filesystem::path incoming_dir() const { return dir() / "incoming"; }
  const std::vector<StagedRestoreFile>& staged() const { return staged_; }
  void add_staged(std::filesystem::path staged, std::filesystem::path target);
  // False when a file of this restore already goes to `target`.
  bool claim(const std::filesystem::path& target);
  const domain::RestoreStagingGuard& guard() const { return guard_; }

  // A target that holds the archive's bytes already: nothing is installed
  // there, but the rows the merge writes name it, so it is synced with the
  // installed files.
  void add_in_place(std::filesystem::path target);

  // Moves every staged file onto its target, an existing target first to
  // "backup/{i}", then waits (through `env`) until the installed files and
  // those in place are on the disk, with their names and folders up to the
  // data directory, so that the merge's rows never outlive them across a
  // power cut; a failed sync fails with "cannot put the restored files on
  // the disk: <cause>". The first failure stops; what was installed stays
  // recorded and is rolled back when the record is dropped while still
  // armed.
  Status install(Env& env = Env::default_env());
  // The merge committed: dropping the record keeps the installed files.
  void disarm() { guard_.commit(); }

 private:
  RestoreStaging(std::filesystem::path data_dir, std::filesystem::path dir)
      : data_dir_(std::move(data_dir)), guard_(std::move(dir)) {}

  // The renames of install.
  Status install_staged();
  // Every installation, each with whether a file stood at its target.
  Status write_journal(const std::vector<bool>& has_backup);

  std::filesystem::path data_dir_;
  domain::RestoreStagingGuard guard_;
  std::vector<StagedRestoreFile> staged_;
  std::vector<std::filesystem::path> in_place_;
  std::set<std::string> claimed_;
  int journal_fd_ = -1;

 public:
  RestoreStaging(RestoreStaging&& other) noexcept;
  RestoreStaging& operator=(RestoreStaging&&) = delete;
  ~RestoreStaging();
};

// The key of the commit record of a staging directory name.
std::string restore_commit_key(std::string_view staging_name);
// Written inside the merge transaction: from its commit on, the restore's
// files stay even if the process dies before it removes its staging.
Status record_restore_commit(db::Connection& conn, std::string_view staging_name, int64_t now);
// Removes the record once the staging directory is gone.
Status forget_restore_commit(db::Connection& conn, std::string_view staging_name);

// Start-up clean-up of restores that did not finish: every directory in
// "restore-staging" is rolled back from its journal unless the library holds
// its commit record, then removed; commit records without a directory and
// database copies left in `tmp` are removed too. The caller makes sure no
// restore is running in another process.
Status recover_restore_staging(db::Connection& conn, const std::filesystem::path& data_dir);

}  // namespace bq::services::data_export::restore
