/*
 * Maps stored texts to job enums and looks up setting definitions by exact key.
 */
#include "core/domain/job_states.h"

#include <fmt/format.h>

#include <algorithm>

namespace bq::domain {

ImportJobOrigin import_job_origin(std::string_view source_kind) {
  if (source_kind == "cloud_buffer") return ImportJobOrigin::kCloudBuffer;
  if (source_kind == "index_rebuild") return ImportJobOrigin::kIndexRebuild;
  // Unknown kinds count as a plain import.
  return ImportJobOrigin::kImport;
}

TranslationJobStatus parse_translation_job_status(std::string_view text) {
  if (text == "running") return TranslationJobStatus::kRunning;
  if (text == "done") return TranslationJobStatus::kDone;
  if (text == "failed") return TranslationJobStatus::kFailed;
  if (text == "cancelled") return TranslationJobStatus::kCancelled;
  // Any other text, including an empty one, reads as queued.
  return TranslationJobStatus::kQueued;
}

std::string default_highlight_style() { return "highlight"; }

Result<const SettingDefinition*> setting_definition(std::string_view key) {
  // The loop variable must stay a reference: the returned pointer is to the registry's entry, not
  // to a local copy.
  for (const SettingDefinition& d : settings_registry()) {
    if (d.key == key) return &d;
  }
  return bq::fail(fmt::format("unknown setting key: {}", key));
}

}  // namespace bq::domain
