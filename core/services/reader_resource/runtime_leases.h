// The runtime area `reader-resource-v1`: one lease directory per living
// service, whose `lease` file the service keeps exclusively locked; a lease
// directory whose lock nobody holds was left by a run that ended.
#pragma once

#include <filesystem>
#include <set>
#include <vector>

#include "core/utils/error.h"

namespace bq::reader_resource {

// The lease directories of the living services of this process. A sweep
// skips them: a second open of their lease file could not take its lock.
void insert_held_lease_dir(const std::filesystem::path& lease_dir);
void remove_held_lease_dir(const std::filesystem::path& lease_dir);
std::set<std::filesystem::path> held_lease_dirs();

// Deletes the ".partial" files of the runtime area and moves every stale
// lease directory to ".trash-" + a new id; returns the moved paths for the
// caller to remove. The caller holds the area's gate.
Result<std::vector<std::filesystem::path>> sweep_stale_runtime_leases(
    const std::filesystem::path& runtime_area);

// Purges the reader cache, then sweeps the runtime area under its gate and
// removes what the sweep moved aside.
Status clear_reader_runtime_cache(const std::filesystem::path& cache_root);

}  // namespace bq::reader_resource
