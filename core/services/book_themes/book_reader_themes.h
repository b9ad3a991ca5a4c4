// Per-book reader themes: a book follows the global reader theme, or shows
// it with the book's override entries applied (`book_reader_themes` rows).
// Every operation returns the book's whole theme state; the writing ones
// also return the change notice to publish. Per-book themes stay on this
// device: nothing is recorded for synchronisation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain/change_batch.h"
#include "core/domain/reader_theme.h"
#include "core/json/record.h"
#include "core/services/settings/settings_store.h"

namespace bq::book_themes {

struct BookReaderThemeView {
  uint32_t schema_version = 2;
  std::string book_uuid;
  bool follows_global = true;
  bool has_overrides = false;
  std::vector<std::string> override_entry_ids;
  domain::ReaderTheme global_theme;
  domain::ReaderTheme book_theme;
  domain::ReaderTheme active_theme;
  std::optional<int64_t> updated_at;
};
BQ_JSON_RECORD(BookReaderThemeView, "BookReaderThemeView",
               field("schemaVersion", &BookReaderThemeView::schema_version),
               field("bookUuid", &BookReaderThemeView::book_uuid),
               field("followsGlobal", &BookReaderThemeView::follows_global),
               field("hasOverrides", &BookReaderThemeView::has_overrides),
               field("overrideEntryIds", &BookReaderThemeView::override_entry_ids),
               field("globalTheme", &BookReaderThemeView::global_theme),
               field("bookTheme", &BookReaderThemeView::book_theme),
               field("activeTheme", &BookReaderThemeView::active_theme),
               field("updatedAt", &BookReaderThemeView::updated_at, null_when_absent))

using ThemeChange = std::pair<BookReaderThemeView, domain::CoreDomainChangeBatch>;

// A new batch naming one book in `reader_theme_book_uuids`.
domain::CoreDomainChangeBatch reader_theme_change_batch(std::string_view book_uuid);

// Each fails with "book not found: " and the uuid as given for a blank uuid
// or one without a `books` row.
Result<BookReaderThemeView> load_book_reader_theme(const settings::SettingsStore& store,
                                                   std::string_view book_uuid);
Result<ThemeChange> delete_book_reader_theme(const settings::SettingsStore& store,
                                             std::string_view book_uuid);
// `value_json` holds one JSON value. A book without a row gets one that no
// longer follows the global theme; a book with a row keeps its flag.
Result<ThemeChange> save_book_reader_theme_override(const settings::SettingsStore& store,
                                                    std::string_view book_uuid,
                                                    std::string_view entry_id,
                                                    std::string_view value_json, int64_t now);
Result<ThemeChange> save_book_reader_theme_follows_global(const settings::SettingsStore& store,
                                                          std::string_view book_uuid,
                                                          bool follows_global, int64_t now);

}  // namespace bq::book_themes
