// Batch theme sessions: the per-book themes of many books (a folder, an
// author, a tag or a selection) edited at once. Opening fixes the books and
// takes a snapshot of the global theme and of their `book_reader_themes`
// rows; the session keeps an edited copy (the draft) until it is saved or
// closed. Sessions live only in memory, in a registry of at most four.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/domain/reader_theme.h"
#include "core/json/record.h"
#include "core/services/settings/settings_store.h"
#include "core/services/theme_packages/reader_theme_collections.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::book_themes {

// The books a session covers are named as the theme packages name them.
using theme_packages::AuthorCollection;
using theme_packages::FolderCollection;
using theme_packages::ReaderThemeCollection;
using theme_packages::SelectionCollection;
using theme_packages::TagCollection;

// One session book as stored: no `overrides_json` means the book has no row.
struct BatchThemeRow {
  std::string book_uuid;
  bool follows_global = true;
  std::optional<std::string> overrides_json;

  bool operator==(const BatchThemeRow&) const = default;
};

struct BatchThemeSnapshot {
  domain::ReaderTheme global_theme;
  // The session's books that still exist, by ascending uuid.
  std::vector<BatchThemeRow> rows;
};
// Equal global themes and equal rows in order.
bool same_snapshot(const BatchThemeSnapshot& a, const BatchThemeSnapshot& b);

struct BatchThemeDraftState {
  BatchThemeSnapshot base;   // as stored at opening or at the last save
  BatchThemeSnapshot draft;  // the edited copy
  // Background images this session stored that no stored theme uses yet.
  std::set<std::filesystem::path> pending_backgrounds;
};

inline constexpr std::string_view kSessionClosed = "batch theme session closed";
inline constexpr std::string_view kOperationLockFailed = "batch theme operation lock failed";
inline constexpr std::string_view kAnchorLockFailed = "batch theme anchor lock failed";
inline constexpr std::string_view kDraftLockFailed = "batch theme draft lock failed";
inline constexpr std::string_view kRegistryLockFailed = "batch theme session lock failed";

struct BatchThemeSession {
  std::string id;
  std::vector<std::string> book_uuids;  // ascending, fixed at opening
  // Held for a whole apply or view, so that operations never overlap.
  PoisonedMutex<std::monostate> operation_lock;
  // Entry id to the value last set for it in this session.
  PoisonedMutex<std::map<std::string, nlohmann::json>> anchors;
  PoisonedMutex<std::optional<BatchThemeDraftState>> draft_state;
  std::atomic<bool> closed{false};
};
using SessionHandle = std::shared_ptr<BatchThemeSession>;

inline constexpr size_t kMaxBatchThemeSessions = 4;

class BatchThemeRegistry {
 public:
  // Resolves the collection's books and snapshots them; the caller holds the
  // library connection lock. Nothing is registered on failure.
  Result<SessionHandle> open(const settings::SettingsStore& store,
                             const ReaderThemeCollection& collection);
  // "batch theme session closed" for an id that is not registered.
  Result<SessionHandle> find(std::string_view id);
  // Removes the id and marks the session closed; an absent id is no error.
  Status remove(std::string_view id);

 private:
  PoisonedMutex<std::map<std::string, SessionHandle, std::less<>>> sessions_;
};

// The collection's book uuids in ascending order, each once.
Result<std::vector<std::string>> resolve_collection_books(db::Connection& conn,
                                                          const ReaderThemeCollection& collection);

// The snapshot as the database holds it now; fails when the session is
// closed.
Result<BatchThemeSnapshot> load_batch_theme_snapshot(const settings::SettingsStore& store,
                                                     const BatchThemeSession& session);
// A copy of the current draft.
Result<BatchThemeSnapshot> batch_theme_draft_snapshot(BatchThemeSession& session);

}  // namespace bq::book_themes
