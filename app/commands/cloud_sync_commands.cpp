/*
 * Answers the front end's sync commands and connects the sync services to the application.
 * Commands that run, join or schedule work parse their arguments first and then reply from the
 * blocking pool, while the host failure and the two overviews are answered directly under the
 * database lock. Recording an intent stores it and returns the next action; the run itself is
 * asked for by a separate command. That run goes through `cloud_sync_run_services`, which picks up
 * the runner that `register_cloud_sync_states` manages, so registration has to come before the
 * first run.
 */
#include "app/commands/cloud_sync_commands.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_dir.h"
#include "app/commands/blocking_reply.h"
#include "app/commands/cloud_drive_signin_commands.h"
#include "app/commands/cloud_sync_library_lock.h"
#include "app/commands/import_commands.h"
#include "app/commands/library_command.h"
#include "app/covers/cover_services.h"
#include "app/ipc/error_reply.h"
#include "app/runtime/runtime.h"
#include "app/state/change_events.h"
#include "core/services/books/cloud_buffer_import.h"
#include "core/services/cloud_sync/activity/activity_log.h"
#include "core/services/cloud_sync/host/library_sync_host.h"
#include "core/services/cloud_sync/request_budget/host_failure.h"
#include "core/services/cloud_sync/run/due_sync_run.h"
#include "core/services/cloud_sync/run/local_device_profile.h"
#include "core/services/cloud_sync/scan/sync_pass.h"
#include "core/services/search/lazy_search_adapter.h"
#include "core/services/settings/settings_store.h"
#include "core/sync/local_state/due_intents/next_action.h"
#include "core/sync/local_state/due_intents/sync_overview.h"
#include "core/sync/local_state/due_intents/user_requested_run.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/run_completion.h"
#include "core/utils/error_codes.h"

namespace bq::cloud_sync {
// Only `error_class` is required; an absent condition counts as available.
BQ_JSON_RECORD(CloudSyncHostFailureInput, "CloudSyncHostFailureInput",
               field("error_class", &CloudSyncHostFailureInput::error_class),
               field("provider_blocked", &CloudSyncHostFailureInput::provider_blocked, defaulted),
               field("network_available", &CloudSyncHostFailureInput::network_available, defaulted),
               field("host_available", &CloudSyncHostFailureInput::host_available, defaulted))
}  // namespace bq::cloud_sync

namespace bq::app::commands {

namespace {

namespace ls = sync::local_state;
using sync::records::CloudSyncRunResult;

// What the front end sends to ask for a sync. Just `reason` must be present; an absent field keeps
// the default given here, so a missing network flag counts as available.
struct CloudSyncIntentCommandInput {
  std::string reason;
  std::vector<std::string> scopes;
  std::vector<std::string> entity_keys;
  // When absent, the reason takes its place as the key, so intents with the same reason and no key
  // of their own share one key.
  std::optional<std::string> coalesce_key;
  bool requires_scan = false;
  bool network_available = true;
};
BQ_JSON_RECORD(CloudSyncIntentCommandInput, "CloudSyncIntentCommandInput",
               field("reason", &CloudSyncIntentCommandInput::reason),
               field("scopes", &CloudSyncIntentCommandInput::scopes, defaulted),
               field("entity_keys", &CloudSyncIntentCommandInput::entity_keys, defaulted),
               field("coalesce_key", &CloudSyncIntentCommandInput::coalesce_key, defaulted),
               field("requires_scan", &CloudSyncIntentCommandInput::requires_scan, defaulted),
               field("network_available", &CloudSyncIntentCommandInput::network_available,
                     defaulted))

// An absent condition counts as available; only an explicit false holds
// work back.
struct CloudSyncDirectiveInput {
  bool network_available = true;
  bool host_available = true;
};
BQ_JSON_RECORD(CloudSyncDirectiveInput, "CloudSyncDirectiveInput",
               field("network_available", &CloudSyncDirectiveInput::network_available, defaulted),
               field("host_available", &CloudSyncDirectiveInput::host_available, defaulted))

int64_t now_secs() { return command_now(); }

// Reads the outcome of a run without waiting for it. An error means the read failed; an empty
// optional means there is no outcome to hand over yet, which is the case the join command waits
// on.
Result<std::optional<cloud_sync::CloudSyncRunReply>> load_outcome(AppHandle& app,
                                                                  const std::string& run_id) {
  // Kept in a local because the services are built from its members and must not outlast it.
  auto state = require_state<AppState>(app);
  auto services = cloud_sync_run_services(app, *state);
  return cloud_sync::join_cloud_sync_run(services, run_id);
}

}  // namespace

// Gathers what a run needs from the application. The initialisers are positional, so they must
// follow the order of the struct's fields; the empty ones are filled by name below or stay empty.
// The change publisher refers to `app`, so the services must not outlive the handle.
cloud_sync::CloudSyncRunServices cloud_sync_run_services(AppHandle& app, AppState& state) {
  cloud_sync::CloudSyncRunServices services{state.main_db,
                                            *state.secrets,
                                            app.app_data_dir(),
                                            kAppVersion,
                                            {},
                                            {},
                                            &now_secs,
                                            {},
                                            {},
                                            {},
                                            {}};
  services.publish_changes = [&app](domain::CoreDomainChangeBatch batch) {
    publish_app_changes(app, std::move(batch));
  };
  // Without a registered runner `run_pass` stays empty.
  if (auto runner = app.try_state<CloudSyncRunner>()) services.run_pass = runner->run_pass;
  // The same list is given to `expire_gone_local_run_lease`, so a run and the lease check identify
  // this machine from the same files.
  services.machine_id_paths.assign(std::begin(cloud_sync::kMachineIdPaths),
                                   std::end(cloud_sync::kMachineIdPaths));
  // All three hooks are empty when no drive tables are registered.
  DriveRunHooks drives = drive_run_hooks(app);
  services.drive_credentials_available = std::move(drives.credentials_available);
  services.drive_account_id = std::move(drives.account_id);
  services.drive_storage = std::move(drives.storage);
  return services;
}

namespace {

// After a catalogue apply removed books: their search documents, the index
// documents of notes that pointed at them and their cover thumbnails.
void clear_removed_books_local_data(AppHandle& app, AppState& state,
                                    const sync::apply::CatalogPullSummary& summary) {
  // Changed notes alone start no clean-up; they matter here just when books were removed too.
  if (summary.removed_book_uuids.empty()) return;
  // Done before the adapter is looked up, so the thumbnails go even when search has not been
  // registered.
  covers::remove_deleted_books_thumbnails(app, summary.removed_book_uuids);
  auto adapter = app.try_state<services::search::LazySearchAdapter>();
  if (!adapter) return;
  services::search::DeletedBooksOutcome outcome;
  outcome.removed_book_uuids = summary.removed_book_uuids;
  // Every changed note of the summary is passed on, without checking whether it belonged to a
  // removed book.
  for (const auto& note : summary.changed_notes) outcome.note_uuids.push_back(note.entity_uuid);
  services::search::DeletedBooksCleanupHost host;
  // Takes the database lock for the length of one call. If the lock fails, `body` does not run and
  // the error goes back to the clean-up.
  host.with_app_database = [&state](const std::function<void(db::Connection&)>& body) -> Status {
    auto guard = BQ_TRY(lock_connection(state.main_db));
    body(*guard);
    return {};
  };
  services::search::cleanup_deleted_books_local_data(*adapter, host, outcome);
}

// The account of the sync set-up, which must be ready, once a run lease
// that this device's dead process left behind has been let go.
Result<std::string> ready_account_without_gone_lease(AppHandle& app, AppState& state,
                                                     db::Connection& conn, int64_t now) {
  // Readiness comes first: it yields the account key that the lease check needs, and when sync is
  // off or not set up the function returns here with the leases untouched. The caller passes
  // `now`, so the lease check and the caller's later steps use the same time.
  std::string account_key = BQ_TRY(cloud_sync::require_cloud_sync_ready(conn, *state.secrets));
  BQ_CHECK(cloud_sync::expire_gone_local_run_lease(conn, app.app_data_dir(),
                                                   cloud_sync::kMachineIdPaths, account_key, now));
  return account_key;
}

}  // namespace

// Manages the activity log and the runner whose `run_pass` joins the sync engine to the library,
// covers, imports and search. The library state is looked up when a pass starts, not here, so it
// may be managed after this call.
void register_cloud_sync_states(AppHandle& app) {
  // A log that is already managed is kept, together with its entries.
  if (!app.try_state<cloud_sync::CloudSyncActivityLog>()) {
    app.manage(std::make_shared<cloud_sync::CloudSyncActivityLog>());
  }
  auto runner = std::make_shared<CloudSyncRunner>();
  // The callbacks below copy this pointer, so the application handle must outlive the runner.
  AppHandle* handle = &app;
  runner->run_pass =
      [handle](const cloud_sync::CloudSyncPassRequest& request) -> Result<CloudSyncRunResult> {
    auto state = handle->try_state<AppState>();
    if (!state) return fail("cloud sync run needs the library state");
    // Generated covers are drawn once the run's books are fetched.
    const covers::GeneratedCoverHold covers_wait(*handle);
    cloud_sync::LibrarySyncHostServices services;
    services.emit = [handle](std::string_view event, const nlohmann::ordered_json& payload) {
      handle->emit_ordered(event, payload);
    };
    services.error_reply = [](const Error& error) { return error_reply_object(error); };
    // The services take a raw pointer, so this local keeps hold of the log until the pass is over.
    // The pointer is null when no log is managed.
    auto activity = handle->try_state<cloud_sync::CloudSyncActivityLog>();
    services.activity_log = activity.get();
    // Turns true once the runtime begins to stop, which lets a pass in progress end early at
    // shutdown.
    services.should_stop = [] { return runtime::Runtime::shared().stopping(); };
    services.lease_device = request.lease_device;
    // Restored books join the import queue; the notice and the drain wait
    // until the run has given the connection back.
    services.queue_buffered_imports = [handle](db::Connection& conn,
                                               const std::vector<std::string>& book_uuids,
                                               const std::filesystem::path& data_dir,
                                               int64_t now) -> Result<std::function<void()>> {
      // Queues the books on the connection the run is using, so the jobs are stored before the
      // function for the later steps is handed back.
      auto queued = BQ_TRY(books::enqueue_downloaded_buffer_books(
          *book_import_runtime(*handle), conn, book_uuids, data_dir.string(), now));
      // Read now, while the connection is at hand. The returned function then needs no connection:
      // it sends this snapshot and schedules the drain with the captured `wake`.
      auto jobs = BQ_TRY(snapshot_book_import_jobs(conn, queued.jobs));
      return std::function<void()>([handle, jobs = std::move(jobs), wake = queued.wake]() {
        emit_book_import_queue_changed(*handle, jobs, {}, {}, domain::new_change_batch());
        schedule_book_import_drain(*handle, wake);
      });
    };
    // Captures the state pointer by value, so the library state lives as long as the callback.
    services.cleanup_deleted_books = [handle,
                                      state](const sync::apply::CatalogPullSummary& summary) {
      clear_removed_books_local_data(*handle, *state, summary);
    };
    services.discard_cover_thumbnails = [handle](std::string_view book_uuid) {
      covers::remove_deleted_books_thumbnails(*handle, {std::string(book_uuid)});
    };
    // The services are moved into the host, so each callback has to be set before this line. The
    // host is made before the inputs because they refer to it.
    cloud_sync::LibrarySyncHost host(state->main_db, handle->app_data_dir(), std::move(services));
    // Filled by position. The inner braces carry the claimed intents, their reason and whether a
    // scan is required, in that order.
    cloud_sync::CloudSyncPassInputs inputs{
        host,
        request.engine,
        request.objects,
        request.account_id,
        {request.claim.intent_ids, request.claim.reason, request.claim.requires_scan},
        request.account_key,
        request.claim.run_id,
        request.claim.focus_entity_key};
    auto result = cloud_sync::run_cloud_sync_pass(inputs);
    // What the run pulled reaches every window (the reader's highlights as
    // much as the library), also after a partial run; a generated cover the
    // run took for a book (another device's restored cover, a new title) is
    // drawn now, as after a change made here.
    if (result && !change_batch_is_empty(result->content_changes)) {
      // A pass that returns an error publishes nothing, and an empty batch is not sent.
      // `covers_wait` is still held here; it is let go when the lambda returns, on the error path
      // as well.
      publish_app_changes(*handle, result->content_changes);
    }
    return result;
  };
  app.manage(std::move(runner));
}

// Stores a request for sync and answers with what to do next. The readiness check, the lifting of
// pauses, the scheduling and the answer share one database guard and one `now`, so other users of
// this connection cannot step in between and the times agree.
void record_cloud_sync_intent(AppHandle& app, InvokeRequest request) {
  auto input = take_arg<CloudSyncIntentCommandInput>(request, "input");
  if (!input) return reply_error(request, input.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [input = std::move(*input)](AppHandle& a,
                                  const InvokeRequest&) -> Result<ls::CloudSyncNextAction> {
        auto state = require_state<AppState>(a);
        auto guard = BQ_TRY(lock_app_database(*state));
        const int64_t now = now_secs();
        const std::string account_key =
            BQ_TRY(ready_account_without_gone_lease(a, *state, *guard, now));
        ls::LocalChangeIntent intent;
        intent.reason = input.reason;
        intent.scopes = input.scopes;
        intent.entity_keys = input.entity_keys;
        // For example, reason "manual" without a key is stored under the key "manual".
        intent.coalesce_key = input.coalesce_key.value_or(input.reason);
        intent.requires_scan = input.requires_scan;
        intent.evidence_json = "{}";
        intent.now = now;
        // The user asked for this run: it goes through the pause a passing
        // failure left behind.
        if (input.reason == "manual" || input.reason == "retry") {
          // Has to come before the next action is worked out, or the answer could still name the
          // pause just lifted. Other reasons leave a pause in force.
          BQ_CHECK(ls::lift_pauses_for_user_run(*guard, account_key, now));
        }
        BQ_TRY(ls::schedule_cloud_sync_intent(*guard, account_key, std::move(intent)));
        // Works out the answer after the new intent is stored, so it takes that intent into
        // account. This input has no host flag, so the host is passed as available, where the
        // next-action command passes the caller's value.
        return ls::repair_legacy_sync_obligations(
            *guard, {account_key, now, input.network_available, true, true});
      });
}

void get_cloud_sync_next_action(AppHandle& app, InvokeRequest request) {
  auto input = take_arg<CloudSyncDirectiveInput>(request, "input");
  if (!input) return reply_error(request, input.error());
  // On the blocking pool: the answer may wait for another connection's
  // write, which must not hold up the window.
  reply_from_blocking_pool(
      app, std::move(request),
      [input = *input](AppHandle& a, const InvokeRequest&) -> Result<ls::CloudSyncNextAction> {
        auto state = require_state<AppState>(a);
        auto guard = BQ_TRY(lock_app_database(*state));
        const int64_t now = now_secs();
        // Kept as a result instead of being unwrapped at once, because two of its error codes are
        // turned into a normal answer below.
        auto ready = ready_account_without_gone_lease(a, *state, *guard, now);
        // Sync switched off or without a provider is a state the answer
        // names, not a failure: there is nothing to pace until a setting
        // changes.
        if (!ready && (ready.error().code == error_code::kCloudSyncDisabled ||
                       ready.error().code == error_code::kCloudProviderNotSelected)) {
          // With sync switched off the front end gets a successful "idle" reply with no time set
          // and the disabled code as its reason.
          return ls::CloudSyncNextAction{"idle", std::nullopt, {}, ready.error().code};
        }
        // Any other readiness error leaves here as the command's error.
        const std::string account_key = BQ_TRY(std::move(ready));
        return ls::repair_legacy_sync_obligations(
            *guard, {account_key, now, input.network_available, input.host_available, true});
      });
}

// Records a failure that the host saw outside a run. It works on the calling thread: input, state
// and lock are taken in turn, and the first one to fail is answered with its own error and ends
// the command. The guard lives until the reply is made, since the settings store uses its
// connection.
void record_cloud_sync_host_failure(AppHandle& app, InvokeRequest request) {
  auto input = take_arg<cloud_sync::CloudSyncHostFailureInput>(request, "input");
  if (!input) return reply_error(request, input.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto guard = lock_app_database(**state);
  if (!guard) return reply_error(request, guard.error());
  // The error class and the blocked flag travel together as the failure; the two availability
  // flags are passed separately, after the time.
  reply_result(request, cloud_sync::record_cloud_sync_host_failure_core(
                            settings::SettingsStore{**guard, *(*state)->secrets},
                            {input->error_class, input->provider_blocked}, now_secs(),
                            input->network_available, input->host_available));
}

// Runs the work that is due and replies once the run function returns, so the caller may wait for
// a whole pass. No database guard is taken here: the pass gets `main_db` itself, and its clean-up
// of removed books locks it when needed.
void run_due_cloud_sync_core(AppHandle& app, InvokeRequest request) {
  auto input = take_arg<CloudSyncDirectiveInput>(request, "input");
  if (!input) return reply_error(request, input.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [input = *input](AppHandle& a,
                       const InvokeRequest&) -> Result<cloud_sync::CloudSyncRunReply> {
        auto state = require_state<AppState>(a);
        auto services = cloud_sync_run_services(a, *state);
        return cloud_sync::run_due_cloud_sync(services, input.network_available,
                                              input.host_available);
      });
}

// Waits for a run to finish and returns its outcome. It registers, looks, waits and looks again,
// so a run that has already ended is answered without a wait.
void join_cloud_sync_run_core(AppHandle& app, InvokeRequest request) {
  auto run_id = take_arg<std::string>(request, "runId");
  if (!run_id) return reply_error(request, run_id.error());
  reply_from_blocking_pool(app, std::move(request),
                           [run_id = std::move(*run_id)](AppHandle& a, const InvokeRequest&)
                               -> Result<std::optional<cloud_sync::CloudSyncRunReply>> {
                             // Taken before the first look. If the run ends between that look and
                             // the wait, `seen` still dates from before the end, so the wait can
                             // tell that the completion has already happened. Registering after
                             // the look would lose that completion and wait out the full timeout.
                             const uint64_t seen = ls::register_run_completion_waiter(run_id);
                             auto first = load_outcome(a, run_id);
                             // Either the read failed or the outcome is there. Both skip the wait,
                             // so the registration is given back here.
                             if (!first || *first) {
                               ls::release_run_completion_waiter(run_id);
                               return first;
                             }
                             // Bounded by the timeout, and its end proves nothing about the run;
                             // the second look decides. If there is still no outcome, the reply is
                             // an empty optional and not an error.
                             ls::wait_for_run_completion(run_id, seen,
                                                         ls::kRunCompletionJoinTimeout);
                             return load_outcome(a, run_id);
                           });
}

// Counts from the database alone. There is no readiness check, so the command does not refuse when
// sync is off or has no provider.
void get_cloud_sync_overview(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto guard = lock_app_database(**state);
  if (!guard) return reply_error(request, guard.error());
  reply_result(request, ls::get_cloud_sync_overview_counts(**guard));
}

// Reads what the local database holds about the remote side, under the same lock and again without
// a readiness check; no provider is handed to the call.
void get_cloud_sync_remote_overview(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto guard = lock_app_database(**state);
  if (!guard) return reply_error(request, guard.error());
  reply_result(request, ls::get_cloud_sync_remote_overview_core(**guard));
}

}  // namespace bq::app::commands
