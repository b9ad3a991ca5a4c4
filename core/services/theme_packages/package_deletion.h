// Deleting an installed package together with every reader theme that names
// it: the global theme's `themePackageId` and the books' `theme_package_id`
// overrides are cleared in one transaction, and the package file, moved
// aside first, is removed only after the commit (or put back on failure).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/domain/change_batch.h"
#include "core/services/settings/settings_store.h"
#include "core/utils/error.h"

namespace bq::theme_packages {

// The caller holds the library connection; the theme package lock is taken
// inside. Returns the change notice of the cleared references.
Result<domain::CoreDomainChangeBatch> apply_reader_theme_update(
    const settings::SettingsStore& store, const std::filesystem::path& app_directory,
    std::string_view id, int64_t now);

}  // namespace bq::theme_packages
