/*
 * Lists the open sync conflicts as a read, and settles one as a change that may also touch the
 * search index. Settling checks its arguments first, then opens the index, and enters run_change
 * last, so a bad argument or an index that fails to open is answered before a record is changed.
 */
#include "app/commands/cloud_sync_conflict_commands.h"

#include <string>

#include "app/commands/library_command.h"
#include "core/services/cloud_sync/conflicts/conflict_resolution.h"
#include "core/services/cloud_sync/conflicts/open_conflicts.h"
#include "core/services/search/lazy_search_adapter.h"

namespace bq::app::commands {

namespace {

struct ResolvedSyncConflict {
  bool written = false;
};
BQ_JSON_RECORD(ResolvedSyncConflict, "ResolvedSyncConflict",
               field("written", &ResolvedSyncConflict::written))

}  // namespace

void list_cloud_sync_conflicts(AppHandle& app, InvokeRequest request) {
  run_read(app, request, [](db::Connection& conn) {
    return services::cloud_sync::list_open_sync_conflicts(conn);
  });
}

void resolve_cloud_sync_conflict(AppHandle& app, InvokeRequest request) {
  auto uuid = take_arg<std::string>(request, "conflictUuid");
  if (!uuid) return reply_error(request, uuid.error());
  auto keep = take_arg<std::string>(request, "keep");
  if (!keep) return reply_error(request, keep.error());
  auto side = services::cloud_sync::parse_conflict_side(*keep);
  if (!side) return reply_error(request, side.error());
  const int64_t now = command_now();
  // A kept note is indexed again, as a save of it is.
  auto adapter = take_state<services::search::LazySearchAdapter>(app, request, "search");
  if (!adapter) return reply_error(request, adapter.error());
  auto index = (*adapter)->get_or_open_search_index();
  if (!index) return reply_error(request, index.error());
  // The lambda borrows the arguments and the index by reference, so it must not be kept beyond
  // this call.
  run_change(
      app, request, SyncIntent::kSend,
      [&](db::Connection& conn) -> Result<Changed<ResolvedSyncConflict>> {
        auto resolution =
            BQ_TRY(services::cloud_sync::resolve_sync_conflict(conn, **index, *uuid, *side, now));
        // Changes travel beside the reply value; when the current version is kept, written is
        // false and no change notice follows.
        return Changed<ResolvedSyncConflict>{{resolution.written}, std::move(resolution.changes)};
      });
}

}  // namespace bq::app::commands
