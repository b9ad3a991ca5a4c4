// What a batch theme session does: the operations that edit its draft, the
// save that writes the draft into `book_reader_themes`, and the view that
// summarises the session for the editor. Books whose theme comes from a
// theme package keep the entries that package controls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/domain/change_batch.h"
#include "core/services/book_themes/batch_theme_session.h"

namespace bq::book_themes {

struct SetEntryOperation {
  std::string entry_id;
  nlohmann::json value;
};
struct SetFollowsGlobalOperation {
  bool follows_global = false;
};
struct ResetOperation {};
struct SaveOperation {};
BQ_JSON_STRICT_VARIANT(SetEntryOperation, "BatchReaderThemeOperation", "SetEntry", "setEntry",
                       field("entryId", &SetEntryOperation::entry_id),
                       field("value", &SetEntryOperation::value))
BQ_JSON_STRICT_VARIANT(SetFollowsGlobalOperation, "BatchReaderThemeOperation", "SetFollowsGlobal",
                       "setFollowsGlobal",
                       field("followsGlobal", &SetFollowsGlobalOperation::follows_global))
BQ_JSON_VARIANT(ResetOperation, "BatchReaderThemeOperation", "Reset", "reset")
BQ_JSON_VARIANT(SaveOperation, "BatchReaderThemeOperation", "Save", "save")
using BatchReaderThemeOperation =
    std::variant<SetEntryOperation, SetFollowsGlobalOperation, ResetOperation, SaveOperation>;
BQ_JSON_CHOICE(BatchReaderThemeOperation, "BatchReaderThemeOperation", "kind")

// What an installed package controls of the themes that name it.
struct PackagePolicy {
  std::set<std::string> owns;
  std::map<std::string, nlohmann::json> presentation_overrides;
  std::string font_scale;
  std::string publication_fonts;
};
// By package id.
using ThemePackagePolicies = std::map<std::string, PackagePolicy>;

struct BatchThemeOperationResult {
  BatchThemeSnapshot snapshot;  // the new draft
  domain::CoreDomainChangeBatch changes;
  uint64_t changed_count = 0;
  uint64_t skipped_count = 0;
};
// None: the draft changed since the snapshot was taken; take a new one.
using BatchThemeOutcome = std::optional<BatchThemeOperationResult>;

// The theme a row shows before package effects.
Result<domain::ReaderTheme> batch_row_book_theme(const domain::ReaderTheme& global,
                                                 const BatchThemeRow& row);

// The policies of the installed packages the snapshot's themes name;
// packages that cannot be read are left out.
Result<ThemePackagePolicies> collect_theme_package_policies(const BatchThemeSnapshot& snapshot,
                                                            const std::filesystem::path& app_dir);

// Runs one operation against the draft, which must still equal `snapshot`.
// The caller holds the session's operation lock and the connection lock.
Result<BatchThemeOutcome> apply_batch_theme_operation(
    const settings::SettingsStore& store, BatchThemeSession& session,
    const BatchThemeSnapshot& snapshot, const ThemePackagePolicies& policies,
    const BatchReaderThemeOperation& operation, int64_t now, const std::filesystem::path& app_dir);

// The file of a stored background image in `ReaderThemeAssets`.
Result<std::filesystem::path> theme_background_path(const std::filesystem::path& app_dir,
                                                    std::string_view stored_filename);

struct BatchThemeEntryView {
  std::string state = "empty";  // "empty", "uniform" or "mixed"
  std::optional<nlohmann::json> value;
};
BQ_JSON_RECORD(BatchThemeEntryView, "BatchThemeEntryView",
               field("state", &BatchThemeEntryView::state),
               field("value", &BatchThemeEntryView::value))

struct BatchThemeView {
  std::string session_id;
  uint64_t book_count = 0;
  domain::ReaderTheme global_theme;
  domain::ReaderTheme display_theme;
  std::optional<bool> follows_global;
  std::map<std::string, BatchThemeEntryView> entries;
  std::vector<std::string> override_entry_ids;
  uint64_t changed_count = 0;
  uint64_t skipped_count = 0;
  bool has_changes = false;
};
BQ_JSON_RECORD(BatchThemeView, "BatchReaderThemeView",
               field("sessionId", &BatchThemeView::session_id),
               field("bookCount", &BatchThemeView::book_count),
               field("globalTheme", &BatchThemeView::global_theme),
               field("displayTheme", &BatchThemeView::display_theme),
               field("followsGlobal", &BatchThemeView::follows_global, null_when_absent),
               field("entries", &BatchThemeView::entries),
               field("overrideEntryIds", &BatchThemeView::override_entry_ids),
               field("changedCount", &BatchThemeView::changed_count),
               field("skippedCount", &BatchThemeView::skipped_count),
               field("hasChanges", &BatchThemeView::has_changes))

// The draft's rows differ from the base's.
bool batch_theme_has_changes(const BatchThemeDraftState& state);

// The view of `snapshot` (a draft snapshot) with its policies.
Result<BatchThemeView> batch_theme_session_view(BatchThemeSession& session,
                                                const BatchThemeSnapshot& snapshot,
                                                const ThemePackagePolicies& policies);

}  // namespace bq::book_themes
