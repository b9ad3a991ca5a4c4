/*
 * Finds lease directories left by ended runs by trying their file locks, renames them aside under
 * the runtime area's gate, and deletes the renamed trees after the gate is let go. A mutex-guarded
 * set shared by the whole process names the directories that this process holds itself; each sweep
 * copies it first and passes over its members. The sweep only renames and reports, so the caller
 * decides when the slow removal happens.
 */
#include "core/services/reader_resource/runtime_leases.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "core/services/reader_resource/reader_resource_service.h"
#include "core/services/reader_resource_cache/cache_files.h"
#include "core/services/reader_resource_cache/reader_cache.h"
#include "core/utils/env.h"
#include "core/utils/text.h"

namespace bq::reader_resource {
namespace {

namespace fs = std::filesystem;
using reader_resource_cache::LockFile;

struct HeldLeaseDirs {
  std::mutex mutex;
  std::set<fs::path> dirs;
};

HeldLeaseDirs& held() {
  static HeldLeaseDirs instance;
  return instance;
}

bool is_partial_name(const std::string& name) {
  return is_valid_utf8(name) && name.ends_with(".partial");
}

// A directory is stale when its lease file is missing or its lock can be
// taken; a lease file that cannot be opened otherwise leaves it alone.
bool is_stale_lease_dir(const fs::path& directory) {
  auto lease = reader_resource_cache::open_lock_file(directory / "lease",
                                                     reader_resource_cache::OpenMode::kExisting);
  if (!lease) return lease.error().sys_errno == ENOENT;
  return reader_resource_cache::try_lock_exclusive(*lease);
}

}  // namespace

void insert_held_lease_dir(const fs::path& lease_dir) {
  std::lock_guard lock(held().mutex);
  held().dirs.insert(lease_dir);
}

void remove_held_lease_dir(const fs::path& lease_dir) {
  std::lock_guard lock(held().mutex);
  held().dirs.erase(lease_dir);
}

std::set<fs::path> held_lease_dirs() {
  std::lock_guard lock(held().mutex);
  return held().dirs;
}

Result<std::vector<fs::path>> sweep_stale_runtime_leases(const fs::path& runtime_area) {
  // A copy keeps the mutex free during the file system work below.
  const std::set<fs::path> held_dirs = held_lease_dirs();
  std::vector<fs::path> moved;
  for (const auto& entry : BQ_TRY(reader_resource_cache::list_directory(runtime_area))) {
    if (entry.type == fs::file_type::not_found) continue;
    if (entry.type != fs::file_type::directory) {
      // The result is ignored: a partial file that cannot be deleted does not stop the sweep.
      if (is_partial_name(entry.name)) ::unlink(entry.path.c_str());
      continue;
    }
    // The held set is asked first, so the process never probes its own leases. A leftover
    // ".trash-" directory takes the same test, so a removal that was cut short is picked up again
    // under a new name.
    if (held_dirs.contains(entry.path) || !is_stale_lease_dir(entry.path)) continue;
    const fs::path trash = runtime_area / (".trash-" + new_resource_id());
    auto aside = Env::default_env().rename_file(entry.path, trash);
    // ENOENT means that the directory has gone since it was listed, which leaves nothing to move.
    if (!aside && aside.error().sys_errno == ENOENT) continue;
    if (!aside) return fail(std::move(aside).error());
    moved.push_back(trash);
  }
  return moved;
}

Status clear_reader_runtime_cache(const fs::path& cache_root) {
  BQ_CHECK(reader_resource_cache::trim_reader_resource_cache(cache_root, true));
  const fs::path runtime_area = cache_root / kRuntimeAreaDir;
  struct stat st {};
  // Without a runtime area this succeeds and creates nothing; the sweep itself would fail on a
  // missing directory.
  if (::stat(runtime_area.c_str(), &st) != 0) return {};
  std::vector<fs::path> stale;
  {
    const LockFile gate = BQ_TRY(reader_resource_cache::open_locked(
        runtime_area / "gate", reader_resource_cache::LockMode::kExclusive));
    stale = BQ_TRY(sweep_stale_runtime_leases(runtime_area));
  }
  for (const fs::path& directory : stale) {
    std::error_code ec;
    // The error code keeps a failed removal from throwing; what remains still has its trash name
    // for a later sweep.
    fs::remove_all(directory, ec);
  }
  return {};
}

}  // namespace bq::reader_resource
