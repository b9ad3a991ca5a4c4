/*
 * Edits and saves the draft of a batch theme session and summarises it for display. An operation
 * enters through apply_batch_theme_operation, which hands it to commit_operation: a save goes on
 * to save_draft, while other operations run edit_row over a copy of the draft rows. The caller's
 * snapshot must still equal the draft, otherwise nothing changes and an empty outcome comes back.
 * After an edit, track_backgrounds settles which background image files to keep, and its failure
 * rolls the edit back. The draft, the last set values (anchors) and the closed flag are shared
 * through the session, and batch_theme_session_view reads them too.
 */
#include "core/services/book_themes/batch_theme_operations.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/domain/reader_theme_entries.h"
#include "core/services/book_themes/book_reader_themes.h"
#include "core/services/settings/settings_service.h"
#include "core/services/theme_packages/installed_package.h"
#include "core/services/theme_packages/presentation_values.h"
#include "core/utils/error_codes.h"

namespace bq::book_themes {

namespace fs = std::filesystem;
using domain::BookReaderThemeOverrides;
using domain::ReaderTheme;

namespace {

constexpr std::string_view kThemeAssetsDir = "ReaderThemeAssets";
// A group key: a package that names it controls all four language font entries below, even if it
// names none of them itself.
constexpr std::string_view kLanguageFonts = "typography.language_fonts";

bool is_language_font_entry(std::string_view id) {
  return id == "typography.latin_serif_font" || id == "typography.latin_sans_font" ||
         id == "typography.cjk_serif_font" || id == "typography.cjk_sans_font";
}

// A row without JSON yields an empty document, so callers can treat "no row stored" and "nothing
// overridden" alike. Malformed JSON is an error, not an empty document.
Result<BookReaderThemeOverrides> stored_document(const BatchThemeRow& row) {
  if (!row.overrides_json) return BookReaderThemeOverrides{};
  return domain::parse_book_reader_theme_overrides(*row.overrides_json);
}

// Null means that the theme names no package or that the package has no entry in `policies`;
// either way callers treat the theme as uncontrolled. The pointer points into `policies` and lasts
// only as long as that map's entry.
const PackagePolicy* policy_of(const ReaderTheme& theme, const ThemePackagePolicies& policies) {
  if (!theme.theme_package_id) return nullptr;
  const auto it = policies.find(*theme.theme_package_id);
  return it == policies.end() ? nullptr : &it->second;
}

// Whether the book's package keeps `entry_id` for itself.
bool package_controls(const PackagePolicy& policy, std::string_view entry_id) {
  // The policy containers have std::string keys and no transparent comparator, so a lookup needs a
  // real string.
  const std::string id(entry_id);
  auto presents = [&](const std::string& key) {
    return policy.owns.contains(key) || policy.presentation_overrides.contains(key);
  };
  if (presents(id)) return true;
  if (entry_id == "typography.font_scale" && policy.font_scale == "fixed") return true;
  if (is_language_font_entry(entry_id) && presents(std::string(kLanguageFonts))) return true;
  // Controlled by whatever package has a policy, even one that lists nothing, because
  // apply_package_effects overwrites this entry each time and an override would never show.
  return entry_id == "typography.original_font_priority";
}

// What the reader shows of a theme whose package is installed.
Status apply_package_effects(ReaderTheme& theme, const PackagePolicy& policy) {
  // The overrides come first and the policy's own rules after them, so the rules win: with a
  // "fixed" font scale, an override of 120 would still end as 100. The check comes last, on the
  // finished combination.
  for (const auto& [id, value] : policy.presentation_overrides) {
    BQ_CHECK(theme_packages::resolve_theme_package_values(theme, id, value));
  }
  if (policy.font_scale == "fixed") theme.typography.font_scale = 100;
  theme.typography.original_font_priority = policy.publication_fonts == "preserveEmbedded";
  return domain::validate_reader_theme(theme);
}

// One row after a SetEntry, SetFollowsGlobal or Reset; false when the
// package keeps the entry and the row stays as it is.
Result<bool> edit_row(BatchThemeRow& row, const ReaderTheme& global,
                      const ThemePackagePolicies& policies,
                      const BatchReaderThemeOperation& operation) {
  if (const auto* set = std::get_if<SetEntryOperation>(&operation)) {
    // Control is judged on the theme the row has now, since an override can decide which package
    // applies. A following row is judged by the global theme's package.
    const ReaderTheme theme = BQ_TRY(batch_row_book_theme(global, row));
    if (const auto* policy = policy_of(theme, policies);
        policy && package_controls(*policy, set->entry_id)) {
      return false;
    }
    // A following row starts from an empty document, so overrides it kept while following are
    // dropped and only the new entry remains. A row with its own theme keeps its other overrides.
    BookReaderThemeOverrides document;
    if (!row.follows_global) document = BQ_TRY(stored_document(row));
    BQ_CHECK(domain::set_book_reader_theme_entry(document, global, set->entry_id, set->value));
    row.follows_global = false;
    row.overrides_json = domain::serialize_book_reader_theme_overrides(document);
  } else if (const auto* follows = std::get_if<SetFollowsGlobalOperation>(&operation)) {
    // A following row with nothing stored needs no row, so it stays without one. In the other
    // cases a document is written, even an empty one: without it, "does not follow, overrides
    // nothing" would be lost, as save_draft deletes rows that have no JSON. Turning following on
    // keeps the existing overrides, so turning it off again brings them back.
    const bool untouched = !row.overrides_json && follows->follows_global;
    row.follows_global = follows->follows_global;
    if (!untouched) {
      row.overrides_json =
          domain::serialize_book_reader_theme_overrides(BQ_TRY(stored_document(row)));
    }
  } else {
    // This is the state load_batch_theme_snapshot gives a book without a row, so saving a reset
    // row deletes it from the table.
    row.follows_global = true;
    row.overrides_json.reset();
  }
  return true;
}

// A plain substring search over the serialized theme. It can match too much, as "a.png" is also
// found in "aa.png", but that only keeps an image longer than needed. An empty name would match
// every text, hence the guard.
bool mentions(const std::string& text, const std::string& name) {
  return !name.empty() && text.find(name) != std::string::npos;
}

// Searches every book's stored row, not just the session's books, because a book outside the
// session may use the same image. The global theme is tried first, which can spare the query.
Result<bool> stored_themes_mention(db::Connection& conn, const std::string& global_json,
                                   const std::string& name) {
  if (mentions(global_json, name)) return true;
  const auto found = BQ_TRY(db::query_optional<int64_t>(
      conn, "SELECT 1 FROM book_reader_themes WHERE instr(overrides_json, ?1) > 0 LIMIT 1",
      &db::Statement::integer, name));
  return found.has_value();
}

// The in-memory counterpart of stored_themes_mention, limited to the rows of one snapshot. It
// reads overrides of following rows too, since those can come back when following is turned off.
bool snapshot_mentions(const BatchThemeSnapshot& snapshot, const std::string& global_json,
                       const std::string& name) {
  if (mentions(global_json, name)) return true;
  return std::any_of(snapshot.rows.begin(), snapshot.rows.end(), [&](const BatchThemeRow& row) {
    return row.overrides_json && mentions(*row.overrides_json, name);
  });
}

std::optional<std::string> plain_file_name(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// The picked image of a SetEntry on a background entry, if any.
Result<std::optional<fs::path>> new_background(const BatchReaderThemeOperation& operation,
                                               const fs::path& app_dir) {
  const auto* set = std::get_if<SetEntryOperation>(&operation);
  if (!set || !set->entry_id.ends_with(".background") || !set->value.is_object()) {
    return std::optional<fs::path>();
  }
  const auto image = set->value.find("image");
  if (image == set->value.end() || !image->is_object()) return std::optional<fs::path>();
  const auto name = image->find("storedFilename");
  if (name == image->end() || !name->is_string()) return std::optional<fs::path>();
  return std::optional<fs::path>(BQ_TRY(theme_background_path(app_dir, name->get<std::string>())));
}

// Drops images that neither stored data nor the session uses any more;
// images that stored data uses leave the session's care.
Status track_backgrounds(const settings::SettingsStore& store, BatchThemeSession& session,
                         const BatchReaderThemeOperation& operation, const fs::path& app_dir) {
  auto state = BQ_TRY(session.draft_state.lock_or_fail(std::string(kDraftLockFailed)));
  if (!*state) return fail(std::string(kSessionClosed));
  // Images left pending by earlier operations are looked at again each time, because this edit may
  // have removed the last use of one. If a.png is picked and then b.png replaces it everywhere,
  // the second call sees both, finds only b.png in the draft and deletes a.png.
  std::set<fs::path> candidates = (*state)->pending_backgrounds;
  if (auto picked = BQ_TRY(new_background(operation, app_dir))) candidates.insert(*picked);
  if (candidates.empty()) return {};
  const std::string stored_global =
      BQ_TRY(domain::serialize_reader_theme(BQ_TRY(settings::load_reader_theme(store))));
  const BatchThemeSnapshot& draft = (*state)->draft;
  const std::string draft_global = BQ_TRY(domain::serialize_reader_theme(draft.global_theme));
  struct Scan {
    fs::path path;
    bool stored = false;
    bool session = false;
  };
  // Every lookup is done before the pending set or a file is touched. A failed query therefore
  // leaves both as they were, which the rollback in apply_batch_theme_operation relies on.
  std::vector<Scan> scans;
  for (const auto& path : candidates) {
    const std::string name = plain_file_name(path).value_or("");
    scans.push_back({path, BQ_TRY(stored_themes_mention(store.db, stored_global, name)),
                     snapshot_mentions(draft, draft_global, name)});
  }
  auto& pending = (*state)->pending_backgrounds;
  for (const auto& scan : scans) {
    if (scan.stored) {
      pending.erase(scan.path);
      continue;
    }
    // Used by no stored theme, so the session is responsible for it: it stays pending while the
    // draft mentions it and is deleted otherwise. That also covers a picked image that no row took
    // because packages control the entry.
    pending.insert(scan.path);
    if (scan.session) continue;
    std::error_code ec;
    // A missing file sets no error code, so it counts as removed. If the removal does fail, the
    // path stays pending and the next edit tries again.
    fs::remove(scan.path, ec);
    if (!ec) pending.erase(scan.path);  // gone now, or never there
  }
  return {};
}

Status clear_anchors(BatchThemeSession& session) {
  auto anchors = BQ_TRY(session.anchors.lock_or_fail(std::string(kAnchorLockFailed)));
  anchors->clear();
  return {};
}

// Writes the draft rows that differ from the base, inside one transaction,
// refusing to overwrite what someone else changed since the base was read.
Result<BatchThemeOperationResult> save_draft(const settings::SettingsStore& store,
                                             BatchThemeSession& session,
                                             BatchThemeDraftState& state, int64_t now) {
  // The comparison with stored data and the writes share one transaction, so that nothing can slip
  // in between them. The early returns below leave before the commit.
  auto tx = BQ_TRY(db::Transaction::begin(store.db, store.db.default_transaction_kind()));
  const BatchThemeSnapshot fresh = BQ_TRY(load_batch_theme_snapshot(store, session));
  // The drafted overrides were made against the global theme read at the base, so a changed one
  // stops the save even if no book row conflicts.
  if (!(fresh.global_theme == state.base.global_theme)) {
    return fail(Error(error_code::kBatchThemeStale,
                      "global theme changed while editing; reopen batch theme"));
  }
  // The keys are views into the uuids of state.base and fresh, so neither may be replaced while
  // the maps are in use; state.base is reassigned only after the last lookup.
  std::map<std::string_view, const BatchThemeRow*> base_rows, fresh_rows;
  for (const auto& row : state.base.rows) base_rows[row.book_uuid] = &row;
  for (const auto& row : fresh.rows) fresh_rows[row.book_uuid] = &row;
  auto upsert = BQ_TRY(store.db.prepare(
      "INSERT INTO book_reader_themes(book_uuid,follows_global,overrides_json,updated_at) VALUES "
      "(?1,?2,?3,?4) ON CONFLICT(book_uuid) DO UPDATE SET "
      "follows_global=excluded.follows_global,overrides_json=excluded.overrides_json,"
      "updated_at=excluded.updated_at"));
  auto remove = BQ_TRY(store.db.prepare("DELETE FROM book_reader_themes WHERE book_uuid=?1"));
  std::vector<std::string> written;
  for (const auto& row : state.draft.rows) {
    if (session.closed.load(std::memory_order_acquire)) return fail(std::string(kSessionClosed));
    const auto base = base_rows.find(row.book_uuid);
    // Rows not edited here are left alone, even if they were changed elsewhere in the meantime;
    // such a change does not block the save.
    if (base != base_rows.end() && *base->second == row) continue;
    const auto now_stored = fresh_rows.find(row.book_uuid);
    if (now_stored == fresh_rows.end()) continue;  // deleted since: nothing to theme
    // Three versions meet here: base, draft and stored. If a book was at A, the draft has B and
    // the database now holds C, writing B would lose C, so the whole save fails, including rows
    // already written in this transaction.
    if (base == base_rows.end() || !(*now_stored->second == *base->second)) {
      return fail("book theme changed while editing; reopen batch theme");
    }
    if (row.overrides_json) {
      BQ_CHECK(upsert.reset());
      upsert.bind_all(row.book_uuid, row.follows_global, *row.overrides_json, now);
      BQ_CHECK(upsert.run());
    } else {
      BQ_CHECK(remove.reset());
      remove.bind_all(row.book_uuid);
      BQ_CHECK(remove.run());
    }
    written.push_back(row.book_uuid);
  }
  // Read back inside the transaction, so the new base holds what is stored: the rows just written,
  // changes made elsewhere to unedited rows, and no deleted books.
  BatchThemeSnapshot saved = BQ_TRY(load_batch_theme_snapshot(store, session));
  const std::string saved_global = BQ_TRY(domain::serialize_reader_theme(saved.global_theme));
  // Images that the saved themes mention now belong to stored data. They are only collected here
  // and leave the pending set after the commit, so a failed commit does not make the session
  // forget them.
  std::vector<fs::path> released;
  for (const auto& path : state.pending_backgrounds) {
    const auto name = plain_file_name(path);
    if (name && snapshot_mentions(saved, saved_global, *name)) released.push_back(path);
  }
  BQ_CHECK(tx.commit());
  for (const auto& path : released) state.pending_backgrounds.erase(path);
  // Base and draft become equal, so batch_theme_has_changes reports false until the next edit.
  state.base = saved;
  state.draft = std::move(saved);

  BatchThemeOperationResult result;
  result.snapshot = state.draft;
  result.changes = domain::new_change_batch();
  result.changes.reader_theme_book_uuids = written;
  domain::normalize_change_batch(result.changes);
  result.changed_count = written.size();
  return result;
}

// Checks that the draft still equals the snapshot and changes it.
Result<BatchThemeOutcome> commit_operation(const settings::SettingsStore& store,
                                           BatchThemeSession& session,
                                           const BatchThemeSnapshot& snapshot,
                                           const ThemePackagePolicies& policies,
                                           const BatchReaderThemeOperation& operation,
                                           int64_t now) {
  if (session.closed.load(std::memory_order_acquire)) return fail(std::string(kSessionClosed));
  BatchThemeOperationResult result;
  {
    // The lock is held from the comparison until the draft is replaced; otherwise another edit
    // could land in between and be overwritten.
    auto state = BQ_TRY(session.draft_state.lock_or_fail(std::string(kDraftLockFailed)));
    if (!*state) return fail(std::string(kSessionClosed));
    if (!same_snapshot((*state)->draft, snapshot)) return BatchThemeOutcome();
    if (std::holds_alternative<SaveOperation>(operation)) {
      result = BQ_TRY(save_draft(store, session, **state, now));
    } else {
      if (const auto* set = std::get_if<SetEntryOperation>(&operation)) {
        // Tries the value on an empty document first, so an invalid one is refused even when the
        // session has no books or each row would be skipped.
        BookReaderThemeOverrides probe;
        BQ_CHECK(domain::set_book_reader_theme_entry(probe, snapshot.global_theme, set->entry_id,
                                                     set->value));
      }
      result.snapshot = snapshot;
      for (auto& row : result.snapshot.rows) {
        // A row counts as skipped when its package keeps the entry, as changed when it comes out
        // different, and otherwise as neither. With 5 books, 2 of them controlled and 1 coming out
        // identical, the result is 2 skipped and 2 changed.
        const BatchThemeRow before = row;
        if (!BQ_TRY(edit_row(row, snapshot.global_theme, policies, operation))) {
          ++result.skipped_count;
        } else if (!(row == before)) {
          ++result.changed_count;
        }
      }
      // The edits went into a copy, so closing during the loop, or an error in one row, leaves the
      // draft untouched.
      if (session.closed.load(std::memory_order_acquire)) return fail(std::string(kSessionClosed));
      (*state)->draft = result.snapshot;
      // An edit stores nothing in the database, so its change batch names no books; save_draft
      // fills one in.
      result.changes = domain::new_change_batch();
    }
  }
  // The draft lock is already released, so the two locks are not held together. The view shows an
  // anchor where books differ; following, resetting or saving makes the earlier picks obsolete, so
  // they are cleared.
  if (const auto* set = std::get_if<SetEntryOperation>(&operation)) {
    auto anchors = BQ_TRY(session.anchors.lock_or_fail(std::string(kAnchorLockFailed)));
    (*anchors)[set->entry_id] = set->value;
  } else {
    BQ_CHECK(clear_anchors(session));
  }
  return BatchThemeOutcome(std::move(result));
}

}  // namespace

// The name must be a single path component. Both kinds of slash are refused on every platform, and
// ".." anywhere in the name, so "a..b.png" fails just like "../b.png".
Result<fs::path> theme_background_path(const fs::path& app_dir, std::string_view stored_filename) {
  if (stored_filename.empty() || stored_filename.find('/') != std::string_view::npos ||
      stored_filename.find('\\') != std::string_view::npos ||
      stored_filename.find("..") != std::string_view::npos) {
    return fail("invalid theme background filename");
  }
  return app_dir / kThemeAssetsDir / std::string(stored_filename);
}

// A following row shows the global theme whatever overrides it still stores; its document is not
// even parsed.
Result<ReaderTheme> batch_row_book_theme(const ReaderTheme& global, const BatchThemeRow& row) {
  if (row.follows_global) return global;
  return domain::apply_book_theme_overrides(BQ_TRY(stored_document(row)), global);
}

Result<ThemePackagePolicies> collect_theme_package_policies(const BatchThemeSnapshot& snapshot,
                                                            const fs::path& app_dir) {
  // Packages are gathered from the effective themes, so one named only by the global theme counts
  // as soon as a row follows it. The set makes sure each package is looked up once, however many
  // books use it.
  std::set<std::string> ids;
  for (const auto& row : snapshot.rows) {
    const ReaderTheme theme = BQ_TRY(batch_row_book_theme(snapshot.global_theme, row));
    if (theme.theme_package_id) ids.insert(*theme.theme_package_id);
  }
  ThemePackagePolicies policies;
  for (auto& package : theme_packages::installed_theme_packages_of_session(app_dir, ids)) {
    const auto& manifest = package.manifest;
    policies[package.id] = PackagePolicy{{manifest.policy.owns.begin(), manifest.policy.owns.end()},
                                         manifest.presentation.overrides,
                                         manifest.policy.font_scale,
                                         manifest.policy.publication_fonts};
  }
  return policies;
}

Result<BatchThemeOutcome> apply_batch_theme_operation(const settings::SettingsStore& store,
                                                      BatchThemeSession& session,
                                                      const BatchThemeSnapshot& snapshot,
                                                      const ThemePackagePolicies& policies,
                                                      const BatchReaderThemeOperation& operation,
                                                      int64_t now, const fs::path& app_dir) {
  using Anchors = std::map<std::string, nlohmann::json>;
  // Copied before the edit, since commit_operation changes the anchors and a rollback needs the
  // old ones.
  const Anchors anchors_before = BQ_TRY([&]() -> Result<Anchors> {
    auto anchors = BQ_TRY(session.anchors.lock_or_fail(std::string(kAnchorLockFailed)));
    return *anchors;
  }());
  auto outcome = BQ_TRY(commit_operation(store, session, snapshot, policies, operation, now));
  // A save skips the tracking because save_draft has already released the images now in use.
  if (!outcome || std::holds_alternative<SaveOperation>(operation)) return outcome;
  const Status tracked = track_backgrounds(store, session, operation, app_dir);
  if (!tracked) {
    // Undo the edit, so that the session matches its files again.
    {
      auto state = BQ_TRY(session.draft_state.lock_or_fail(std::string(kDraftLockFailed)));
      // commit_operation proved the old draft equal to `snapshot`, so assigning it restores the
      // draft exactly. The caller's operation lock keeps other operations from building on the
      // edit meanwhile.
      if (*state) (*state)->draft = snapshot;
    }
    auto anchors = BQ_TRY(session.anchors.lock_or_fail(std::string(kAnchorLockFailed)));
    *anchors = anchors_before;
    return fail(tracked.error());
  }
  return outcome;
}

bool batch_theme_has_changes(const BatchThemeDraftState& state) {
  return state.base.rows != state.draft.rows;
}

// Folds the rows into one state per entry, then builds a single theme to display from the result.
// Values are taken after package effects, so they are what a reader would see rather than what is
// stored. The changed and skipped counts keep their zero defaults.
Result<BatchThemeView> batch_theme_session_view(BatchThemeSession& session,
                                                const BatchThemeSnapshot& snapshot,
                                                const ThemePackagePolicies& policies) {
  if (session.closed.load(std::memory_order_acquire)) return fail(std::string(kSessionClosed));
  BatchThemeView view;
  view.session_id = session.id;
  view.book_count = snapshot.rows.size();
  view.global_theme = snapshot.global_theme;
  for (const auto id : domain::kBookReaderThemeEntryIds) view.entries[std::string(id)];
  // Gathers entries overridden by at least one book that does not follow the global theme; the set
  // gives them sorted and without duplicates.
  std::set<std::string> override_ids;
  bool following_seen = false;
  for (const auto& row : snapshot.rows) {
    if (row.follows_global) {
      if (following_seen) continue;  // they all show the same theme
      following_seen = true;
    }
    ReaderTheme theme = BQ_TRY(batch_row_book_theme(snapshot.global_theme, row));
    if (!row.follows_global && row.overrides_json) {
      for (const auto& [id, value] : BQ_TRY(stored_document(row)).entries) override_ids.insert(id);
    }
    if (const auto* policy = policy_of(theme, policies)) {
      BQ_CHECK(apply_package_effects(theme, *policy));
    }
    for (auto& [id, entry] : view.entries) {
      // "mixed" is final. For values 100, 100, 120, 100 an entry goes from "empty" to "uniform"
      // with 100, stays so, turns "mixed" and drops its value, and the last book is no longer
      // compared. Without books each entry stays "empty".
      if (entry.state == "mixed") continue;
      nlohmann::json value = BQ_TRY(domain::book_reader_theme_entry_value(theme, id));
      if (entry.state == "empty") {
        entry = {"uniform", std::move(value)};
      } else if (*entry.value != value) {
        entry = {"mixed", std::nullopt};
      }
    }
  }
  view.override_entry_ids.assign(override_ids.begin(), override_ids.end());
  // Starts from the global theme and takes over the values all books share. A mixed entry shows
  // the value last set in this session if there is one, and the global value otherwise.
  view.display_theme = snapshot.global_theme;
  for (const auto id : domain::kBookReaderThemeEntryIds) {
    const auto& entry = view.entries[std::string(id)];
    if (entry.value) {
      BQ_CHECK(domain::apply_book_reader_theme_entry(view.display_theme, id, *entry.value));
    }
  }
  {
    auto anchors = BQ_TRY(session.anchors.lock_or_fail(std::string(kAnchorLockFailed)));
    for (const auto& [id, value] : *anchors) {
      if (view.entries[id].state == "mixed") {
        BQ_CHECK(domain::apply_book_reader_theme_entry(view.display_theme, id, value));
      }
    }
  }
  // The pieces come from the global theme, the books and the anchors, so together they may form a
  // combination that no single theme had; it is checked as a whole.
  BQ_CHECK(domain::validate_reader_theme(view.display_theme));
  // The flag is set only when all books agree; a disagreement or an empty session leaves it
  // absent.
  if (!snapshot.rows.empty()) {
    const bool first = snapshot.rows.front().follows_global;
    const bool all_same =
        std::all_of(snapshot.rows.begin(), snapshot.rows.end(),
                    [&](const BatchThemeRow& r) { return r.follows_global == first; });
    if (all_same) view.follows_global = first;
  }
  auto state = BQ_TRY(session.draft_state.lock_or_fail(std::string(kDraftLockFailed)));
  // Taken from the live draft and its base, not from `snapshot`, which carries no base to compare
  // with.
  view.has_changes = *state && batch_theme_has_changes(**state);
  return view;
}

}  // namespace bq::book_themes
