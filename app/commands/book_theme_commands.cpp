/*
 * Serves the commands that edit reader themes for many books in one session, and the one that
 * lists cover directions. Opening registers a session and records the calling window's label as
 * its owner; later reads and operations check that label before they touch the session. Work on a
 * session holds its operation lock and takes the main database lock only for short steps inside
 * it. Except for closing, the commands run as blocking tasks and reply with JSON text.
 */
#include "app/commands/book_theme_commands.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "app/app_dir.h"
#include "app/commands/blocking_command.h"
#include "app/commands/library_command.h"
#include "app/ipc/window_host.h"
#include "core/services/book_themes/batch_theme_operations.h"
#include "core/services/book_themes/cover_directions.h"
#include "core/services/book_themes/theme_backgrounds.h"
#include "core/utils/error_codes.h"

namespace bq::app::commands {

namespace fs = std::filesystem;
namespace bt = ::bq::book_themes;

namespace {

// The first try and two more.
constexpr int kApplyAttempts = 3;

// Callers pass a connection whose lock they hold, and use the store only while they hold it.
settings::SettingsStore store_of(AppState& state, db::Connection& conn) {
  return settings::SettingsStore{conn, *state.secrets};
}

// Shared ownership keeps both states alive for as long as a blocking task works with them.
struct BatchContext {
  std::shared_ptr<BatchThemeState> themes;
  std::shared_ptr<AppState> state;
};

Result<BatchContext> batch_context(AppHandle& app) {
  auto themes = app.try_state<BatchThemeState>();
  if (!themes) return fail("state not managed: BatchThemeState");
  auto state = app.try_state<AppState>();
  if (!state) return fail("state not managed: AppState");
  return BatchContext{std::move(themes), std::move(state)};
}

Result<fs::path> data_dir(AppHandle& app) {
  if (app.app_data_dir().empty()) return fail(app_data_dir_missing());
  return app.app_data_dir();
}

// Runs no query, but holds the database lock while copying the draft. `apply_operation` changes
// the session under the same lock, so the copy cannot fall in the middle of a change.
Result<bt::BatchThemeSnapshot> draft_snapshot(AppState& state, bt::BatchThemeSession& session) {
  auto guard = BQ_TRY(lock_connection(state.main_db));
  return bt::batch_theme_draft_snapshot(session);
}

// The counts describe the operation just applied; a plain read passes 0 for both.
Result<std::string> view_text(bt::BatchThemeSession& session, const bt::BatchThemeSnapshot& draft,
                              const fs::path& dir, uint64_t changed, uint64_t skipped) {
  const auto policies = BQ_TRY(bt::collect_theme_package_policies(draft, dir));
  bt::BatchThemeView view = BQ_TRY(bt::batch_theme_session_view(session, draft, policies));
  view.changed_count = changed;
  view.skipped_count = skipped;
  return ::bq::json::write(view);
}

// The view of an owned session, under its operation lock.
Result<std::string> batch_theme_view_json(AppHandle& app, const BatchContext& context,
                                          std::string_view id, std::string_view label) {
  BQ_CHECK(ensure_batch_theme_session_owner(*context.themes, id, label));
  const bt::SessionHandle session = BQ_TRY(context.themes->registry.find(id));
  // Held until the text is written, so a read waits for a running operation on the same session
  // instead of showing it half done.
  auto operation =
      BQ_TRY(session->operation_lock.lock_or_fail(std::string(bt::kOperationLockFailed)));
  const auto draft = BQ_TRY(draft_snapshot(*context.state, *session));
  return view_text(*session, draft, BQ_TRY(data_dir(app)), 0, 0);
}

// Whether the window still exists; asked on the main thread, where the
// shell's windows live. Without a shell every label counts as open.
bool window_is_open(AppHandle& app, const std::string& label) {
  if (!app.window_host()) return true;
  // Shared with the posted task, which may run after the wait below has given up. The promise must
  // then still exist, and the label is captured by copy for the same reason.
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  app.run_on_main([&app, label, answer] {
    // Asked for again on the main thread, because the host may have gone since the check above.
    WindowHost* host = app.window_host();
    answer->set_value(host == nullptr || host->has_window(label));
  });
  // No answer within 10 seconds counts as open, so a busy main thread does not cost the window its
  // session.
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return true;
  return result.get();
}

Result<std::string> open_session(AppHandle& app, const std::string& label,
                                 const bt::ReaderThemeCollection& collection) {
  const BatchContext context = BQ_TRY(batch_context(app));
  // The inner function limits the database lock to opening the session. `batch_theme_view_json`
  // takes that lock itself further down.
  const bt::SessionHandle session = BQ_TRY([&]() -> Result<bt::SessionHandle> {
    auto guard = BQ_TRY(lock_connection(context.state->main_db));
    return context.themes->registry.open(store_of(*context.state, *guard), collection);
  }());
  {
    auto owners = BQ_TRY(context.themes->owners.lock_or_fail(std::string(kPoisonedLockText)));
    (*owners)[session->id] = label;
  }
  // Must come after the owner entry is stored. A window destroyed before that point had no entry
  // for its clean-up to find, so the session is closed here; one destroyed later is found by the
  // clean-up.
  if (!window_is_open(app, label)) {
    (void)close_batch_theme_session(*context.themes, session->id);
    return fail("window closed");
  }
  auto view = batch_theme_view_json(app, context, session->id, label);
  // Without a view the window never learns the session id and could not close it, so it must not
  // stay registered.
  if (!view) (void)close_batch_theme_session(*context.themes, session->id);
  return view;
}

Result<std::string> apply_operation(AppHandle& app, const std::string& label, const std::string& id,
                                    const std::string& operation_json) {
  const BatchContext context = BQ_TRY(batch_context(app));
  BQ_CHECK(ensure_batch_theme_session_owner(*context.themes, id, label));
  const bt::SessionHandle session = BQ_TRY(context.themes->registry.find(id));
  // Held to the end, so operations on one session run one after another, each from the draft the
  // last one left.
  auto operation_lock =
      BQ_TRY(session->operation_lock.lock_or_fail(std::string(bt::kOperationLockFailed)));
  const fs::path dir = BQ_TRY(data_dir(app));
  // Dropping an imported background deletes its file unless an operation used it.
  bt::ParsedBatchThemeOperation parsed =
      BQ_TRY(bt::parse_batch_theme_operation(operation_json, dir));
  // Stays empty while the snapshot handed to the apply step is out of date; a real error leaves
  // the function at once.
  std::optional<bt::BatchThemeOperationResult> result;
  for (int attempt = 0; attempt < kApplyAttempts && !result; ++attempt) {
    // Taken anew for each attempt. The policies are collected with the database lock released, so
    // the draft may have moved on by the time the lock is taken again.
    const auto snapshot = BQ_TRY(draft_snapshot(*context.state, *session));
    const auto policies = BQ_TRY(bt::collect_theme_package_policies(snapshot, dir));
    auto guard = BQ_TRY(lock_connection(context.state->main_db));
    result =
        BQ_TRY(bt::apply_batch_theme_operation(store_of(*context.state, *guard), *session, snapshot,
                                               policies, parsed.operation, command_now(), dir));
  }
  if (!result) return fail("batch theme changed concurrently; retry");
  // An imported background that changed no book is not kept, and its file goes when `parsed` is
  // destroyed. The same happens on every error return above.
  if (parsed.background && result->changed_count != 0) parsed.background->keep();
  // An edit of the draft alone reports no changes and is not announced; a save reports the books
  // it stored.
  if (!change_batch_is_empty(result->changes)) publish_app_changes(app, result->changes);
  return view_text(*session, result->snapshot, dir, result->changed_count, result->skipped_count);
}

}  // namespace

void register_batch_theme_state(AppHandle& app) { app.manage(std::make_shared<BatchThemeState>()); }

Status ensure_batch_theme_session_owner(BatchThemeState& state, std::string_view id,
                                        std::string_view label) {
  auto owners = BQ_TRY(state.owners.lock_or_fail(std::string(kPoisonedLockText)));
  const auto it = owners->find(id);
  // An unknown id and a foreign owner give the same error, so the caller cannot tell which it was.
  if (it == owners->end() || it->second != label) return fail(std::string(bt::kSessionClosed));
  return {};
}

Status close_batch_theme_session(BatchThemeState& state, std::string_view id) {
  {
    auto owners = BQ_TRY(state.owners.lock_or_fail(std::string(kPoisonedLockText)));
    // A missing entry is no error, which lets a session be closed twice. The owners lock is
    // released before the registry is asked.
    if (const auto it = owners->find(id); it != owners->end()) owners->erase(it);
  }
  return state.registry.remove(id);
}

void close_batch_theme_sessions_for_window(AppHandle& app, std::string_view label) {
  auto state = app.try_state<BatchThemeState>();
  if (!state) return;
  // The ids are copied first because closing a session takes the owners lock again and erases from
  // the map being walked here.
  std::vector<std::string> owned;
  {
    auto owners = state->owners.lock();
    if (owners.poisoned()) return;
    for (const auto& [id, owner] : *owners) {
      if (owner == label) owned.push_back(id);
    }
  }
  // Each result is dropped so that one failure does not keep the other sessions open.
  for (const auto& id : owned) (void)close_batch_theme_session(*state, id);
}

void open_batch_reader_theme(AppHandle& app, InvokeRequest request) {
  auto text = take_arg<std::string>(request, "collectionJson");
  if (!text) return reply_error(request, text.error());
  auto collection = ::bq::json::read_text<bt::ReaderThemeCollection>(*text);
  if (!collection) return reply_error(request, collection.error());
  // Copied out before the request is moved into the task below. The task captures `app` by
  // reference, so the handle must outlive it.
  std::string label = request.window_label;
  reply_from_blocking<std::string>(
      std::move(request), [&app, label = std::move(label), collection = std::move(*collection)] {
        return open_session(app, label, collection);
      });
}

void get_batch_reader_theme(AppHandle& app, InvokeRequest request) {
  auto id = take_arg<std::string>(request, "sessionId");
  if (!id) return reply_error(request, id.error());
  std::string label = request.window_label;
  reply_from_blocking<std::string>(
      std::move(request),
      [&app, label = std::move(label), id = std::move(*id)]() -> Result<std::string> {
        return batch_theme_view_json(app, BQ_TRY(batch_context(app)), id, label);
      });
}

void apply_batch_reader_theme(AppHandle& app, InvokeRequest request) {
  auto id = take_arg<std::string>(request, "sessionId");
  if (!id) return reply_error(request, id.error());
  auto operation = take_arg<std::string>(request, "operationJson");
  if (!operation) return reply_error(request, operation.error());
  std::string label = request.window_label;
  reply_from_blocking<std::string>(
      std::move(request),
      [&app, label = std::move(label), id = std::move(*id), operation = std::move(*operation)] {
        return apply_operation(app, label, id, operation);
      });
}

void close_batch_reader_theme(AppHandle& app, InvokeRequest request) {
  auto id = take_arg<std::string>(request, "sessionId");
  if (!id) return reply_error(request, id.error());
  auto state = app.try_state<BatchThemeState>();
  if (!state)
    return reply_error(request,
                       Error(error_code::kStateNotManaged, "state not managed: BatchThemeState"));
  // An id without an owner skips the ownership check, so closing a session that is already gone
  // replies null instead of an error.
  bool owned = false;
  {
    auto owners = state->owners.lock_or_fail(std::string(kPoisonedLockText));
    if (!owners) return reply_error(request, owners.error());
    owned = (*owners)->contains(*id);
  }
  // The owners lock is released by now; both calls below take it themselves.
  if (owned) {
    if (auto st = ensure_batch_theme_session_owner(*state, *id, request.window_label); !st) {
      return reply_error(request, st.error());
    }
  }
  if (auto st = close_batch_theme_session(*state, *id); !st)
    return reply_error(request, st.error());
  reply_null(request);
}

void get_reader_cover_directions(AppHandle& app, InvokeRequest request) {
  reply_from_blocking<std::string>(std::move(request), [&app]() -> Result<std::string> {
    auto state = app.try_state<AppState>();
    if (!state) return fail("state not managed: AppState");
    // A missing data folder is no error here, unlike in the batch commands: the directions are
    // computed without it.
    std::optional<fs::path> dir;
    if (!app.app_data_dir().empty()) dir = app.app_data_dir();
    auto guard = BQ_TRY(lock_connection(state->main_db));
    const auto directions =
        BQ_TRY(bt::compute_reader_cover_directions(store_of(*state, *guard), dir, std::nullopt));
    return nlohmann::json(directions).dump();
  });
}

}  // namespace bq::app::commands
