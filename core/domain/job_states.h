// Job-state vocabulary shared with the database layer and the re-run flag of
// a worker that coalesces requests.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/domain/settings_registry.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::domain {

enum class ImportJobOrigin { kImport, kCloudBuffer, kIndexRebuild };
ImportJobOrigin import_job_origin(std::string_view source_kind);

enum class TranslationJobStatus { kQueued, kRunning, kDone, kFailed, kCancelled };
TranslationJobStatus parse_translation_job_status(std::string_view text);

std::string default_highlight_style();

// "unknown setting key: {key}" when no registry entry has exactly this key.
Result<const SettingDefinition*> setting_definition(std::string_view key);

struct WorkerFlagValues {
  bool running = false;
  bool rerun_requested = false;
};
using WorkerFlags = PoisonedMutex<WorkerFlagValues>;

// A request: true when the caller must start a worker, false when a running
// worker was asked to run once more.
bool request_worker_run(WorkerFlags& flags);
// Called by the worker after each run: true means run again.
bool take_rerun_request(WorkerFlags& flags);

}  // namespace bq::domain
