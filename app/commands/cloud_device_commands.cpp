/*
 * Runs the device, account and reading position commands on the blocking pool, each holding the
 * library lock for its core call. Reads go through one helper that locks, calls and replies.
 * Device edits go through another that also publishes a notice, while listing and the account
 * update do the same by hand because their core calls return the changes to publish. In each
 * changing command the guard is dropped before the notice goes out, and a failed core call returns
 * before reaching it.
 */
#include "app/commands/cloud_device_commands.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_dir.h"
#include "app/commands/blocking_reply.h"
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
// Each reply element keeps the book and the position as two nested objects, so fields that both
// have, such as an update time, do not collide.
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

// Runs `op(db::Connection&) -> Result<T>` under the library lock on the
// blocking pool and replies its value: a run or an import holding the lock
// or the write lock makes the command wait there, never the window.
template <class Op>
void run_locked(AppHandle& app, InvokeRequest request, Op op) {
  using R = std::invoke_result_t<Op&, db::Connection&>;
  // R is whatever `op` returns and has to be a Result, because a failed lock is returned through
  // the same type. The guard lives until `op` has returned, so the value must own its data and not
  // refer to the connection. No notice is published here, which makes this helper fit for reads
  // only.
  reply_from_blocking_pool(app, std::move(request),
                           [op = std::move(op)](AppHandle& a, const InvokeRequest&) -> R {
                             auto state = require_state<AppState>(a);
                             auto guard = BQ_TRY(lock_app_database(*state));
                             return op(*guard);
                           });
}

// A device change: the core under the lock, then the device's notice, then
// the row, all on the blocking pool.
template <class Op>
void change_device(AppHandle& app, InvokeRequest request, std::string device_uuid, Op op) {
  reply_from_blocking_pool(app, std::move(request),
                           [device_uuid = std::move(device_uuid), op = std::move(op)](
                               AppHandle& a, const InvokeRequest&) -> Result<ls::CloudDeviceRow> {
                             auto state = require_state<AppState>(a);
                             // Declared outside the block so that the row outlives the guard. If
                             // `op` fails, the function returns from inside the block and no
                             // notice is sent.
                             db::CloudDevice device;
                             {
                               auto guard = BQ_TRY(lock_app_database(*state));
                               // The time is read once the lock is held, so a command that waited
                               // behind a long run stamps its change with the moment it was made.
                               device = BQ_TRY(op(*guard, command_now()));
                             }
                             publish_app_changes(a, new_device_change_batch(device_uuid));
                             return ls::CloudDeviceRow{std::move(device)};
                           });
}

}  // namespace

// The uuid is copied twice, once for the notice and once for the core call. It is passed on
// exactly as received, so a uuid with blanks around it matches no device.
void remove_cloud_sync_device(AppHandle& app, InvokeRequest request) {
  auto uuid = take_arg<std::string>(request, "deviceUuid");
  if (!uuid) return reply_error(request, uuid.error());
  change_device(app, std::move(request), *uuid, [uuid = *uuid](db::Connection& conn, int64_t now) {
    return ls::remove_cloud_device(conn, uuid, now);
  });
}

// The kind is only checked to be a string here. The core call judges its value, so an unsupported
// kind is refused under the lock, with no notice.
void set_cloud_sync_device_kind(AppHandle& app, InvokeRequest request) {
  auto uuid = take_arg<std::string>(request, "deviceUuid");
  if (!uuid) return reply_error(request, uuid.error());
  auto kind = take_arg<std::string>(request, "deviceKind");
  if (!kind) return reply_error(request, kind.error());
  change_device(app, std::move(request), *uuid,
                [uuid = *uuid, kind = *kind](db::Connection& conn, int64_t now) {
                  return ls::set_cloud_device_kind(conn, uuid, kind, now);
                });
}

// The name is passed on untrimmed; the row in the reply carries the name as the core call stored
// it, so a caller should show that one and not its own input.
void rename_cloud_sync_device(AppHandle& app, InvokeRequest request) {
  auto uuid = take_arg<std::string>(request, "deviceUuid");
  if (!uuid) return reply_error(request, uuid.error());
  auto name = take_arg<std::string>(request, "deviceName");
  if (!name) return reply_error(request, name.error());
  change_device(app, std::move(request), *uuid,
                [uuid = *uuid, name = *name](db::Connection& conn, int64_t now) {
                  return ls::rename_cloud_device(conn, uuid, name, now);
                });
}

void list_cloud_sync_devices(AppHandle& app, InvokeRequest request) {
  // Listing refreshes this device's own row, a write.
  reply_from_blocking_pool(
      app, std::move(request),
      [](AppHandle& a, const InvokeRequest&) -> Result<ls::CloudSyncDeviceList> {
        auto state = require_state<AppState>(a);
        ls::CloudSyncDeviceListing listing;
        {
          auto guard = BQ_TRY(lock_app_database(*state));
          // The profile is read through the same guard as the listing, so both see the library in
          // one state and the lock is taken once.
          auto profile = BQ_TRY(cloud_sync::build_local_device_profile(*guard, kAppVersion));
          listing = BQ_TRY(ls::list_cloud_sync_devices(*guard, profile, command_now()));
        }
        // Absent changes mean there is nothing to announce. The list is a separate member, so
        // moving the changes out first leaves it whole.
        if (listing.changes) publish_app_changes(a, std::move(*listing.changes));
        return std::move(listing.list);
      });
}

void get_user_account(AppHandle& app, InvokeRequest request) {
  // Reading the account does not create it: a library without a stored account gets default values
  // and still has no account row afterwards.
  run_locked(app, std::move(request), [](db::Connection& conn) -> Result<ls::UserAccountRow> {
    return ls::UserAccountRow{BQ_TRY(ls::load_user_account(conn))};
  });
}

void update_user_account(AppHandle& app, InvokeRequest request) {
  auto input = take_arg<ls::UserAccountInput>(request, "input");
  if (!input) return reply_error(request, input.error());
  reply_from_blocking_pool(app, std::move(request),
                           [input = std::move(*input)](
                               AppHandle& a, const InvokeRequest&) -> Result<ls::UserAccountRow> {
                             auto state = require_state<AppState>(a);
                             ls::SavedUserAccount saved;
                             {
                               auto guard = BQ_TRY(lock_app_database(*state));
                               // The input replaces the whole profile: an avatar left out is
                               // cleared, not kept. The core call reports what really changed, and
                               // saving the same values again leads to no notice.
                               saved = BQ_TRY(ls::save_user_account(*guard, input, command_now()));
                             }
                             publish_app_changes(a, std::move(saved.changes));
                             return ls::UserAccountRow{std::move(saved.account)};
                           });
}

void get_book_reading_positions(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  // Two layers: the Result tells whether the argument could be read, the optional inside it
  // whether it was given. Dereferencing once therefore still yields an optional, which the core
  // call receives.
  auto before_open = take_optional_arg<int64_t>(request, "localLastReadAtBeforeOpen");
  if (!before_open) return reply_error(request, before_open.error());
  run_locked(app, std::move(request),
             [book_uuid = *book_uuid, before_open = *before_open](db::Connection& conn) {
               return ls::load_book_reading_positions(conn, book_uuid, before_open);
             });
}

void get_recent_cloud_reading_books(AppHandle& app, InvokeRequest request) {
  // This list is required; a caller with nothing to exclude sends an empty array.
  auto excluded = take_arg<std::vector<std::string>>(request, "excludedBookUuids");
  if (!excluded) return reply_error(request, excluded.error());
  auto limit = take_optional_arg<int64_t>(request, "limit");
  if (!limit) return reply_error(request, limit.error());
  // Only a missing limit becomes 6. A given number is passed on as it is, zero and negatives
  // included.
  run_locked(app, std::move(request),
             [excluded = std::move(*excluded), limit = limit->value_or(6)](
                 db::Connection& conn) -> Result<std::vector<ls::RecentCloudReadingBook>> {
               // With sync off the answer is an empty list and not an error, even when positions
               // from other devices are still stored. The switch and the books are read under one
               // lock, so they belong to the same state.
               if (!BQ_TRY(ls::get_cloud_sync_overview_counts(conn)).enabled) {
                 return std::vector<ls::RecentCloudReadingBook>{};
               }
               return ls::query_recent_cloud_reading_books(conn, excluded, limit);
             });
}

}  // namespace bq::app::commands
