// Retiring content objects: the references become the content-object paths
// they name, and each object that still exists is marked as a collection
// candidate for review a day later. Nothing is deleted or written remotely.
#include <algorithm>

#include "core/sync/engine/content_gc.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/log/objects/object_paths.h"

namespace bq::sync::engine {

Result<std::vector<std::string>> FileBackedV3Store::retire_content_objects(
    const std::vector<std::string>& references, int64_t now) {
  std::vector<std::string> paths;
  for (const std::string& reference : references) {
    if (auto path = log::objects::content_object_path(reference)) paths.push_back(std::move(*path));
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  if (!state_store_) return paths;
  std::vector<log::objects::CloudFileBackedV3ContentGcCandidate> candidates;
  for (const std::string& path : paths) {
    const auto object = BQ_TRY(provider_->stat(path));
    if (object) candidates.push_back(content_gc_candidate(*object, now));
  }
  BQ_CHECK(state_store_->record_content_gc_candidates(candidates, now));
  return paths;
}

}  // namespace bq::sync::engine
