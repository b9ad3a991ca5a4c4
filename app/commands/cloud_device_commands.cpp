#include "app/commands/cloud_device_commands.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_dir.h"
#include "app/commands/cloud_sync_library_lock.h"
#include "app/commands/library_command.h"
#include "app/state/change_events.h"
#include "core/db/rows/books/library_book.h"
#include "core/services/cloud_sync/run/local_device_profile.h"
#include "core/sync/local_state/device_positions.h"
#include "core/sync/local_state/devices.h"
#include "core/sync/local_state/due_intents/sync_overview.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/user_account.h"

namespace bq::sync::local_state {
// Both members may be absent or null; another type fails the argument.
BQ_JSON_RECORD(UserAccountInput, "UserAccountInput",
               field("username", &UserAccountInput::username, defaulted),
               field("avatar", &UserAccountInput::avatar, defaulted))
}  // namespace bq::sync::local_state

namespace bq::db {
BQ_JSON_RECORD(RecentDeviceReading, "RecentCloudReadingBook",
               field("book", &RecentDeviceReading::book),
               field("position", &RecentDeviceReading::position))
}  // namespace bq::db

namespace bq::app::commands {

namespace {

namespace ls = sync::local_state;

// A batch naming the one device as given.
domain::CoreDomainChangeBatch new_device_change_batch(const std::string& device_uuid) {
  domain::CoreDomainChangeBatch batch = domain::new_change_batch();
  batch.device_uuids.push_back(device_uuid);
  domain::normalize_change_batch(batch);
  return batch;
}

// Runs `op(db::Connection&) -> Result<T>` under the library lock and
// replies its value; the lock is released before replying.
template <class Op>
void run_locked(AppHandle& app, InvokeRequest& request, Op&& op) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  using R = std::invoke_result_t<Op&, db::Connection&>;
  std::optional<R> result;
  {
    auto guard = lock_app_database(**state);
    if (!guard) return reply_error(request, guard.error());
    result.emplace(op(**guard));
  }
  reply_result(request, *result);
}

// A device change: the core under the lock, then the device's notice, then
// the row.
template <class Op>
void change_device(AppHandle& app, InvokeRequest& request, const std::string& device_uuid,
                   Op&& op) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  std::optional<Result<db::CloudDevice>> result;
  {
    auto guard = lock_app_database(**state);
    if (!guard) return reply_error(request, guard.error());
    result.emplace(op(**guard, command_now()));
  }
  if (!*result) return reply_error(request, result->error());
  publish_app_changes(app, new_device_change_batch(device_uuid));
  reply_value(request, ls::CloudDeviceRow{std::move(**result)});
}

}  // namespace

void remove_cloud_sync_device(AppHandle& app, InvokeRequest request) {
  auto uuid = take_arg<std::string>(request, "deviceUuid");
  if (!uuid) return reply_error(request, uuid.error());
  change_device(app, request, *uuid, [&](db::Connection& conn, int64_t now) {
    return ls::remove_cloud_device(conn, *uuid, now);
  });
}

void set_cloud_sync_device_kind(AppHandle& app, InvokeRequest request) {
  auto uuid = take_arg<std::string>(request, "deviceUuid");
  if (!uuid) return reply_error(request, uuid.error());
  auto kind = take_arg<std::string>(request, "deviceKind");
  if (!kind) return reply_error(request, kind.error());
  change_device(app, request, *uuid, [&](db::Connection& conn, int64_t now) {
    return ls::set_cloud_device_kind(conn, *uuid, *kind, now);
  });
}

void rename_cloud_sync_device(AppHandle& app, InvokeRequest request) {
  auto uuid = take_arg<std::string>(request, "deviceUuid");
  if (!uuid) return reply_error(request, uuid.error());
  auto name = take_arg<std::string>(request, "deviceName");
  if (!name) return reply_error(request, name.error());
  change_device(app, request, *uuid, [&](db::Connection& conn, int64_t now) {
    return ls::rename_cloud_device(conn, *uuid, *name, now);
  });
}

void list_cloud_sync_devices(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  std::optional<Result<ls::CloudSyncDeviceListing>> listing;
  {
    auto guard = lock_app_database(**state);
    if (!guard) return reply_error(request, guard.error());
    const int64_t now = command_now();
    listing.emplace([&]() -> Result<ls::CloudSyncDeviceListing> {
      auto profile = BQ_TRY(cloud_sync::build_local_device_profile(**guard, kAppVersion));
      return ls::list_cloud_sync_devices(**guard, profile, now);
    }());
  }
  if (!*listing) return reply_error(request, listing->error());
  if ((*listing)->changes) publish_app_changes(app, std::move(*(*listing)->changes));
  reply_value(request, (*listing)->list);
}

void get_user_account(AppHandle& app, InvokeRequest request) {
  run_locked(app, request, [](db::Connection& conn) -> Result<ls::UserAccountRow> {
    return ls::UserAccountRow{BQ_TRY(ls::load_user_account(conn))};
  });
}

void update_user_account(AppHandle& app, InvokeRequest request) {
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto input = take_arg<ls::UserAccountInput>(request, "input");
  if (!input) return reply_error(request, input.error());
  std::optional<Result<ls::SavedUserAccount>> saved;
  {
    auto guard = lock_app_database(**state);
    if (!guard) return reply_error(request, guard.error());
    saved.emplace(ls::save_user_account(**guard, *input, command_now()));
  }
  if (!*saved) return reply_error(request, saved->error());
  publish_app_changes(app, std::move((*saved)->changes));
  reply_value(request, ls::UserAccountRow{std::move((*saved)->account)});
}

void get_book_reading_positions(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto before_open = take_optional_arg<int64_t>(request, "localLastReadAtBeforeOpen");
  if (!before_open) return reply_error(request, before_open.error());
  run_locked(app, request, [&](db::Connection& conn) {
    return ls::load_book_reading_positions(conn, *book_uuid, *before_open);
  });
}

void get_recent_cloud_reading_books(AppHandle& app, InvokeRequest request) {
  auto excluded = take_arg<std::vector<std::string>>(request, "excludedBookUuids");
  if (!excluded) return reply_error(request, excluded.error());
  auto limit = take_optional_arg<int64_t>(request, "limit");
  if (!limit) return reply_error(request, limit.error());
  run_locked(app, request,
             [&](db::Connection& conn) -> Result<std::vector<ls::RecentCloudReadingBook>> {
               if (!BQ_TRY(ls::get_cloud_sync_overview_counts(conn)).enabled) {
                 return std::vector<ls::RecentCloudReadingBook>{};
               }
               return ls::query_recent_cloud_reading_books(conn, *excluded, limit->value_or(6));
             });
}

}  // namespace bq::app::commands
