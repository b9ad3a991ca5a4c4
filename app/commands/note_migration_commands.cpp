// The library connection is held for the snapshot and for the migration's
// transaction; reading and matching the two books runs without it.
#include "app/commands/note_migration_commands.h"

#include "app/commands/blocking_reply.h"
#include "app/commands/library_command.h"
#include "app/state/change_events.h"
#include "core/domain/change_batch.h"
#include "core/services/note_migration/thought_migration.h"
#include "core/services/notes/note_saving.h"
#include "core/services/search/lazy_search_adapter.h"

namespace bq::app::commands {

namespace nm = note_migration;
using services::search::LazySearchAdapter;

namespace {

// Runs the migration as snapshot, matching and write, where each BQ_TRY or BQ_CHECK ends it at the
// first error. The plan built by the first step is what later steps work from, so nothing re-reads
// the two uuids.
Result<nm::MigrationOutcome> migrate_body(AppHandle& app, const InvokeRequest& request,
                                          const std::string& source, const std::string& target) {
  auto state = BQ_TRY(take_state<AppState>(app, request, "state"));
  // The lambda is called on the spot so that its guard is released when the plan is returned.
  // Without that scope the lock would last through the matching below.
  auto plan = BQ_TRY([&]() -> Result<nm::MigrationPlan> {
    auto guard = BQ_TRY(lock_connection(state->main_db));
    return nm::prepare_thought_migration(*guard, source, target);
  }());
  BQ_CHECK(nm::match_migrated_anchors(plan, app.app_data_dir()));
  // Checked after the matching and before the write, so a plan that fails here ends the command
  // with no thought moved.
  BQ_CHECK(nm::ensure_migration_source_unchanged(plan));
  auto adapter = BQ_TRY(take_state<LazySearchAdapter>(app, request, "search"));
  // Opened before the second lock is taken. An index that can't be opened ends the command while
  // the books are still untouched.
  auto index = BQ_TRY(adapter->get_or_open_search_index());
  auto outcome = BQ_TRY([&]() -> Result<nm::MigrationOutcome> {
    auto guard = BQ_TRY(lock_connection(state->main_db));
    auto migrated = BQ_TRY(nm::migrate_book_thoughts(*guard, plan, command_now()));
    // Reindexing follows the successful migration under the same guard. The loop looks at no
    // result, so the outcome is returned whatever happens to the index.
    for (const auto& note : migrated.changed_note_uuids)
      services::notes::reindex_note_after_commit(*guard, *index, note);
    return migrated;
  }());
  // A run that changed no note and touched no book's highlights sends no sync job and publishes no
  // notice.
  if (!outcome.changed_note_uuids.empty() || !outcome.changes.highlight_book_uuids.empty()) {
    detail::send_sync_intent(app);
    // This moves the changes out of the outcome, so code added below must not read them.
    publish_app_changes(app, std::move(outcome.changes));
  }
  return outcome;
}

}  // namespace

void migrate_thoughts(AppHandle& app, InvokeRequest request) {
  auto source = take_arg<std::string>(request, "sourceBookUuid");
  if (!source) return reply_error(request, source.error());
  auto target = take_arg<std::string>(request, "targetBookUuid");
  if (!target) return reply_error(request, target.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [source = *source, target = *target](AppHandle& a, const InvokeRequest& r) {
        return migrate_body(a, r, source, target);
      });
}

void get_thought_migration_failures(AppHandle& app, InvokeRequest request) {
  // The caller sends the whole failure list with each page request, and this command keeps no list
  // between pages.
  auto failures = take_arg<std::vector<nm::MigrationFailure>>(request, "failures");
  if (!failures) return reply_error(request, failures.error());
  auto offset = take_arg<uint64_t>(request, "offset");
  if (!offset) return reply_error(request, offset.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [failures = std::move(*failures), offset = *offset](AppHandle& a, const InvokeRequest& r) {
        return with_read_connection(a, r, [&](db::Connection& conn) {
          return nm::list_migration_failure_details(conn, failures, offset);
        });
      });
}

}  // namespace bq::app::commands
