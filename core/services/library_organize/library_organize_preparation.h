// The preparation of an organisation run, under the database lock: the
// prompt checked, the model configuration resolved and checked, and the
// library read in the orders the agent relies on.
#pragma once

#include "core/services/library_organize/change_preview.h"
#include "core/services/library_organize/library_organize_run.h"
#include "core/services/settings/settings_store.h"

namespace bq::library_organize {

inline constexpr std::string_view kEmptyPrompt = "library organize prompt is empty";
inline constexpr std::string_view kPromptTooLong = "library organize prompt is too long";
inline constexpr std::string_view kEmptyLibrary = "library is empty";

Result<PreparedLibraryOrganization> prepare_library_organization(
    const settings::SettingsStore& store, const LibraryOrganizeRequest& request);

}  // namespace bq::library_organize
