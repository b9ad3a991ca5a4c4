// The direction in which each book's cover faces in the library: how the
// reader lays the book out, from its effective theme's writing mode (with
// its theme package's presentation), for PDF books the theme's fixed
// reading direction, else the book's own page progression.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/services/settings/settings_store.h"

namespace bq::book_themes {

// Book uuid to "ltr" or "rtl", for every book or the listed ones. Without a
// data directory no theme package is consulted.
Result<std::map<std::string, std::string>> compute_reader_cover_directions(
    const settings::SettingsStore& store, const std::optional<std::filesystem::path>& app_dir,
    const std::optional<std::vector<std::string>>& book_uuids);

}  // namespace bq::book_themes
