// The scope loads of the engine: the records of one scope from the cached
// remote state (or from a degraded load), with the fingerprint that lets a
// pull skip a scope nothing changed in, shaped into the scope's view.
#include <algorithm>

#include "core/sync/engine/entry_records.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/records/engine_errors.h"

namespace bq::sync::engine {

namespace {

// Keeps the input order and copies the matches, so the result stays valid after the caller has let
// go of the database state lock. A scope without records gives an empty list, not an error.
std::vector<CloudFileBackedChangeRecord> records_of_scope(
    const std::vector<CloudFileBackedChangeRecord>& records, CloudSyncScope scope) {
  std::vector<CloudFileBackedChangeRecord> out;
  for (const auto& record : records) {
    if (record.scope == scope) out.push_back(record);
  }
  return out;
}

// Hands build no since bound, so the view covers the whole scope. When known is still current, the
// record list arrives empty and build shapes an empty view, so the caller has to compare
// fingerprints to tell an unchanged scope from an empty one. Partial comes first in that check: a
// partial pull returns the caller's own fingerprint and yet carries records.
template <class View, class Build>
Result<ScopePull<View>> pull_view(FileBackedV3Store& engine, CloudSyncScope scope,
                                  std::optional<std::string> known, Build build) {
  ScopeRecords loaded = BQ_TRY(engine.load_scope_records(scope, std::move(known)));
  ScopePull<View> pull;
  pull.view = BQ_TRY(build(loaded.records, std::nullopt));
  pull.fingerprint = std::move(loaded.fingerprint);
  pull.partial = loaded.partial;
  return pull;
}

// Passes no known fingerprint, because a match would bring back an empty record list and the view
// would look like an empty scope. The since bound reaches build after the whole scope has been
// loaded, so it does not reduce what the load reads.
template <class View, class Build>
Result<View> load_view(FileBackedV3Store& engine, CloudSyncScope scope,
                       std::optional<int64_t> since, Build build) {
  ScopeRecords loaded = BQ_TRY(engine.load_scope_records(scope, std::nullopt));
  return build(loaded.records, since);
}

}  // namespace

Result<ScopeRecords> FileBackedV3Store::load_scope_records(CloudSyncScope scope,
                                                           std::optional<std::string> known) {
  // The status is kept instead of being returned at once, because a degraded load in the database
  // state can still answer. The error is reported below when there is no such load.
  Status loaded = ensure_remote_state_loaded();
  std::string fingerprint;
  std::vector<CloudFileBackedChangeRecord> source;
  {
    // Fingerprint and records are taken under one lock, so they describe the same state. With the
    // lock released between them, a reload could pair a new fingerprint with old records, and the
    // next pull would skip the change.
    auto guard = BQ_TRY(records::lock_v3_database_state(*database_state_));
    if (!guard->degraded) {
      if (!loaded) return fail(std::move(loaded).error());
      fingerprint = scope_fingerprint(scope, guard->known_heads);
      // Nothing to copy when the caller's fingerprint is current.
      if (!(known && *known == fingerprint)) source = records_of_scope(guard->records, scope);
    } else {
      const DegradedLoad& degraded = *guard->degraded;
      // A problem counts against the scopes it concerns. If the one problem concerns Notes alone,
      // a pull of Catalog goes on below with the degraded load's heads and comes back with partial
      // false.
      const bool concerned =
          std::any_of(degraded.problems->begin(), degraded.problems->end(),
                      [scope](const LoadProblem& p) { return problem_concerns_scope(p, scope); });
      if (concerned) {
        // The caller gets its own fingerprint back: known "A" returns "A" with partial set, and no
        // known returns none. A fingerprint computed here could match on a later pull and make it
        // skip records that this load could not deliver.
        return ScopeRecords{records_of_scope(degraded.records, scope), std::move(known), true};
      }
      fingerprint = scope_fingerprint(scope, degraded.heads);
      if (!(known && *known == fingerprint)) source = records_of_scope(degraded.records, scope);
    }
  }
  if (known && *known == fingerprint) return ScopeRecords{{}, std::move(fingerprint), false};
  return ScopeRecords{std::move(source), std::move(fingerprint), false};
}

Result<StructuredScopeEntries> FileBackedV3Store::load_structured_entries(
    std::optional<int64_t> since) {
  return load_view<StructuredScopeEntries>(
      *this, CloudSyncScope::Structured, since,
      [](const auto& r, std::optional<int64_t> s) { return materialize_structured_records(r, s); });
}

Result<NotesScopeEntries> FileBackedV3Store::load_note_entries(std::optional<int64_t> since) {
  return load_view<NotesScopeEntries>(
      *this, CloudSyncScope::Notes, since,
      [](const auto& r, std::optional<int64_t> s) { return materialize_note_records(r, s); });
}

Result<ScopePull<AccountScopeEntries>> FileBackedV3Store::pull_account_entries(
    std::optional<std::string> known) {
  return pull_view<AccountScopeEntries>(
      *this, CloudSyncScope::Account, std::move(known),
      [](const auto& r, std::optional<int64_t> s) { return materialize_account_records(r, s); });
}

Result<ScopePull<StructuredScopeEntries>> FileBackedV3Store::pull_structured_entries(
    std::optional<std::string> known) {
  return pull_view<StructuredScopeEntries>(
      *this, CloudSyncScope::Structured, std::move(known),
      [](const auto& r, std::optional<int64_t> s) { return materialize_structured_records(r, s); });
}

Result<ScopePull<NotesScopeEntries>> FileBackedV3Store::pull_note_entries(
    std::optional<std::string> known) {
  return pull_view<NotesScopeEntries>(
      *this, CloudSyncScope::Notes, std::move(known),
      [](const auto& r, std::optional<int64_t> s) { return materialize_note_records(r, s); });
}

Result<ScopePull<AskBookScopeEntries>> FileBackedV3Store::pull_ask_book_entries(
    std::optional<std::string> known) {
  return pull_view<AskBookScopeEntries>(
      *this, CloudSyncScope::AskBook, std::move(known),
      [](const auto& r, std::optional<int64_t> s) { return materialize_ask_book_records(r, s); });
}

Result<ScopePull<CatalogScopeEntries>> FileBackedV3Store::pull_catalog_entries(
    std::optional<std::string> known) {
  return pull_view<CatalogScopeEntries>(
      *this, CloudSyncScope::Catalog, std::move(known),
      [](const auto& r, std::optional<int64_t> s) -> Result<CatalogScopeEntries> {
        CatalogScopeEntries view;
        view.books = BQ_TRY(collect_catalog_books(r, s, &view.unreadable));
        view.files = BQ_TRY(collect_catalog_book_files(r, s, &view.unreadable));
        // Has to follow both collect calls, since it works on the finished book and file lists
        // together and shares their list of unreadable entries.
        set_aside_unsafe_book_uuids(view.books, view.files, view.unreadable);
        return view;
      });
}

namespace {

// Unlike load_scope_records, this stops at a failed load and does not turn to a degraded one, so
// the caller gets the load error instead of a partial list.
Result<std::vector<CloudFileBackedChangeRecord>> loaded_catalog_records(FileBackedV3Store& engine) {
  BQ_CHECK(engine.ensure_remote_state_loaded());
  auto guard = BQ_TRY(records::lock_v3_database_state(engine.database_state()));
  return records_of_scope(guard->records, CloudSyncScope::Catalog);
}

}  // namespace

Result<std::vector<CloudBookCatalogEntry>> FileBackedV3Store::load_catalog_books_since(
    std::optional<int64_t> since) {
  const auto records = BQ_TRY(loaded_catalog_records(*this));
  return collect_catalog_books(records, since);
}

}  // namespace bq::sync::engine
