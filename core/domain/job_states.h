// Job-state vocabulary shared with the database layer.
#pragma once

#include <string>
#include <string_view>

#include "core/domain/settings_registry.h"
#include "core/utils/error.h"

namespace bq::domain {

enum class ImportJobOrigin { kImport, kCloudBuffer, kIndexRebuild };
ImportJobOrigin import_job_origin(std::string_view source_kind);

enum class TranslationJobStatus { kQueued, kRunning, kDone, kFailed, kCancelled };
TranslationJobStatus parse_translation_job_status(std::string_view text);

std::string default_highlight_style();

// "unknown setting key: {key}" when no registry entry has exactly this key.
Result<const SettingDefinition*> setting_definition(std::string_view key);

}  // namespace bq::domain
