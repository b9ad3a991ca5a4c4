// The commands that list and edit the user's reading prompts
// (`ai.reading_prompts.v1`). Edits carry the revision of the list the front
// end last saw, so that two editors cannot overwrite each other unseen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/domain/change_batch.h"
#include "core/domain/reading_prompts.h"
#include "core/services/settings/settings_store.h"

namespace bq::settings {

// The stored list, checked and normalised.
Result<domain::ReadingPromptCatalog> load_reading_prompts(const SettingsStore& store);

// The stored item with the identity of the requested one, so that an edited
// prompt gives its current text; none when none was requested; "reading
// prompt was removed; choose another prompt" when the list no longer holds it.
Result<std::optional<domain::ReadingPromptPreset>> resolve_reading_prompt(
    const SettingsStore& store, const std::optional<domain::ReadingPromptPreset>& requested);

// Runs one command (`action` get, add, edit, remove or move) in one
// transaction; replies the listing of the resulting list. The notice is
// empty unless the stored list changed.
Result<std::pair<std::string, domain::CoreDomainChangeBatch>> run_reading_prompts_command(
    const SettingsStore& store, std::string_view command_json,
    std::optional<std::string_view> locale, int64_t now);

}  // namespace bq::settings
