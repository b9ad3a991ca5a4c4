/*
 * Computes, in one pass over the books table, whether each book's cover faces "ltr" or "rtl". The
 * global theme is loaded once and is the base onto which a book's stored overrides are applied.
 * The path's extension then decides which theme setting counts: the fixed reading direction for
 * PDFs, the writing mode for other files. Package writing modes are looked up through a cache that
 * lives for one call.
 */
#include "core/services/book_themes/cover_directions.h"

#include <nlohmann/json.hpp>

#include "core/domain/reader_theme_entries.h"
#include "core/services/settings/settings_service.h"
#include "core/services/theme_packages/installed_package.h"
#include "core/utils/text.h"

namespace bq::book_themes {

namespace {

// Only the exact text "rtl" gives "rtl"; a null column or any other text gives "ltr".
std::string_view progression(const std::optional<std::string>& page_progression) {
  return page_progression && *page_progression == "rtl" ? "rtl" : "ltr";
}

// The package's own writing mode, when it presents one as text.
std::optional<std::string> package_writing_mode(const std::filesystem::path& app_dir,
                                                const std::string& id) {
  // Each early return leaves the caller on the theme's own writing mode.
  auto package = theme_packages::read_installed_theme_package(app_dir, id);
  if (!package) return std::nullopt;
  const auto& overrides = package->manifest.presentation.overrides;
  const auto it = overrides.find("typography.writing_mode");
  if (it == overrides.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

}  // namespace

Result<std::map<std::string, std::string>> compute_reader_cover_directions(
    const settings::SettingsStore& store, const std::optional<std::filesystem::path>& app_dir,
    const std::optional<std::vector<std::string>>& book_uuids) {
  const domain::ReaderTheme global = BQ_TRY(settings::load_reader_theme(store));
  std::string sql =
      "SELECT b.uuid, b.path, b.page_progression_direction, t.follows_global, t.overrides_json "
      "FROM books b LEFT JOIN book_reader_themes t ON t.book_uuid = b.uuid";
  // The uuids travel as one JSON array in one parameter, so the SQL is the same for any count. An
  // empty list matches no book, while nullopt drops the filter and selects all.
  if (book_uuids) sql += " WHERE b.uuid IN (SELECT value FROM json_each(?1))";
  auto stmt = BQ_TRY(store.db.prepare(sql));
  if (book_uuids) stmt.bind(1, nlohmann::json(*book_uuids).dump());
  std::map<std::string, std::optional<std::string>> package_modes;
  std::map<std::string, std::string> directions;
  while (BQ_TRY(stmt.step())) {
    const std::string uuid = BQ_TRY(stmt.text(0));
    const std::string path = BQ_TRY(stmt.text(1));
    const auto page_progression = BQ_TRY(stmt.optional_text(2));
    const auto follows = BQ_TRY(stmt.optional_integer(3));
    const auto overrides_json = BQ_TRY(stmt.optional_text(4));
    domain::ReaderTheme theme = global;
    // The LEFT JOIN yields nulls for a book without a theme row, so it stays on the global theme,
    // as does a row whose follows_global is not 0.
    if (follows && *follows == 0 && overrides_json) {
      // A stored document that does not parse leaves the book on the global theme.
      if (auto overrides = domain::parse_book_reader_theme_overrides(*overrides_json)) {
        theme = BQ_TRY(domain::apply_book_theme_overrides(*overrides, global));
      }
    }
    std::string_view direction;
    if (ascii_lower(path).ends_with(".pdf")) {
      const std::string& fixed = theme.typography.fixed_reading_direction;
      direction =
          fixed == "original" ? progression(page_progression) : (fixed == "rtl" ? "rtl" : "ltr");
    } else {
      std::string mode = theme.typography.writing_mode;
      if (app_dir && theme.theme_package_id) {
        const std::string& id = *theme.theme_package_id;
        // A package without a mode is cached as nullopt too, so it is not read again for the next
        // book.
        if (!package_modes.contains(id)) package_modes[id] = package_writing_mode(*app_dir, id);
        if (package_modes[id]) mode = *package_modes[id];
      }
      // Any mode other than these two defers to the book's own progression.
      direction = mode == "horizontal" ? "ltr"
                  : mode == "vertical" ? "rtl"
                                       : progression(page_progression);
    }
    directions[uuid] = std::string(direction);
  }
  return directions;
}

}  // namespace bq::book_themes
