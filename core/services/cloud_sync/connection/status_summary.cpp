/*
 * Collects sync activity from several database sources into one list of items. Each add_ step
 * queries its source, builds Candidates and hands them to push_activity_item, the one place where
 * severity, message key and the shown status are settled. The steps share only the items vector
 * they append to. Grouping then folds routine items by kind, live items are laid over the result,
 * and sorting comes before the cut so that the least urgent items are the ones dropped. Grouping
 * has to come before the overlay, or live items could be folded into a group.
 */
#include "core/services/cloud_sync/connection/status_summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "core/services/cloud_sync/connection/provider_selection.h"
#include "core/sync/local_state/local_only_views.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/storage/failure_classes.h"
#include "core/utils/text.h"

namespace bq::cloud_sync::connection {
namespace {

// Applies to each query by itself and before the filters in code, so rows that are skipped later
// still use up the allowance.
constexpr int64_t kRowsPerQuery = 500;
constexpr uint64_t kMaxItems = 500;

// A stored row on its way to becoming an item.
struct Candidate {
  // Holds the raw stored status until push_activity_item trims and lowercases it.
  CloudSyncActivityItem item;
  // Decides whether the item asks for the user. candidate_of derives it from the status; the run
  // and recovery step overrides it, because its "warning" status does not count as blocked.
  bool blocked = false;
  // Shown only while blocked.
  bool quiet = false;
};

Candidate candidate_of(std::string kind, std::string entity_uuid, std::string status) {
  Candidate c;
  c.item.kind = std::move(kind);
  c.item.entity_uuid = std::move(entity_uuid);
  // Must run before the status is moved into the item on the next line. Only "blocked" counts
  // here: a "failed" row is not blocked and ends up shown as pending.
  c.blocked = is_blocked_status(status);
  c.item.status = std::move(status);
  return c;
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// Subtracts without signed overflow, stopping at the lowest int64_t. b must not be negative, since
// the guard itself adds it to the minimum; the callers pass 300 and 600.
int64_t saturating_sub(int64_t a, int64_t b) {
  if (a < std::numeric_limits<int64_t>::min() + b) return std::numeric_limits<int64_t>::min();
  return a - b;
}

// Shows work whose lock has gone stale as waiting again; only the item changes, not the stored
// row. With a threshold of 300 and a lock taken at 1000, the item is still active at 1299 (999 <
// 1000) and expires at 1300. The status is compared as stored, because this runs before
// push_activity_item normalises it.
void expire_stale_activity_lock(Candidate& c, int64_t now, int64_t threshold,
                                std::string_view replacement) {
  if (!is_one_of(c.item.status, {"downloading", "uploading", "restoring", "running"})) return;
  // Without a lock time, the age is counted from the last update.
  const int64_t since = c.item.locked_at.value_or(c.item.updated_at);
  if (saturating_sub(now, threshold) < since) return;
  c.item.status = std::string(replacement);
  c.item.locked_at.reset();
  // The retry time belonged to the attempt that is now taken as abandoned.
  c.item.next_attempt_at.reset();
}

// Turns a candidate into its final form. A blocked one keeps its status and last_error and becomes
// a warning for the user; any other becomes hidden information without its error text. So a
// "failed" row with an error message comes out as "pending", severity "info" and no last_error.
void push_activity_item(std::vector<CloudSyncActivityItem>& items, Candidate c) {
  if (c.quiet && !c.blocked) return;
  CloudSyncActivityItem item = std::move(c.item);
  item.status = ascii_lower(trim_unicode_whitespace(item.status));
  const bool recovery = item.kind == "remote_recovery";
  if (c.blocked) {
    item.severity = "warning";
    item.indicator_state = "warning";
    item.requires_user_action = true;
    item.user_message_key =
        recovery ? "activity.cloud.remote_recovery_attention" : "activity.cloud.status_failed";
  } else {
    item.severity = "info";
    item.indicator_state = "hidden";
    item.requires_user_action = false;
    item.last_error.reset();
    // Comes before the message key is looked up, so that the key fits the softened status and not
    // the stored one.
    if (is_one_of(item.status, {"error", "blocked", "warning", "failed"})) item.status = "pending";
    item.user_message_key =
        recovery ? "activity.cloud.remote_recovery_pending"
                 : std::string(sync::records::activity_status_message_key(item.status));
  }
  item.detail = item.user_message_key;
  items.push_back(std::move(item));
}

// A missing book id gives false. SELECT EXISTS yields exactly one row, so the result of step needs
// no check beyond its error.
Result<bool> book_row_exists(db::Connection& conn, const std::optional<std::string>& book_uuid) {
  if (!book_uuid) return false;
  auto stmt = BQ_TRY(conn.prepare_cached("SELECT EXISTS(SELECT 1 FROM books WHERE uuid = ?1)"));
  stmt.bind(1, *book_uuid);
  BQ_TRY(stmt.step());
  return stmt.boolean(0);
}

// Adds uploads that are not finished and whose book is still in the books table; an upload without
// a book id is dropped too.
Status add_book_uploads(db::Connection& conn, std::vector<CloudSyncActivityItem>& items,
                        int64_t now) {
  // The CASE reports an 'uploading' row as 'submitted' when it has no lock and no run but already
  // has a file id or a cloud path. Failed rows sort first, so they are the last to be lost to the
  // limit.
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT uuid, book_uuid,\n                CASE\n                    WHEN status = "
      "'uploading' AND locked_at IS NULL AND run_id IS NULL\n                     AND "
      "(TRIM(COALESCE(file_id, '')) != '' OR TRIM(COALESCE(cloud_path, '')) != '')\n           "
      "         THEN 'submitted'\n                    ELSE status\n                END,\n      "
      "          attempt_count, locked_at, next_attempt_at,\n                last_error, "
      "queued_at, queue_position, updated_at, uploaded_at\n         FROM "
      "syncable_cloud_book_files\n         WHERE status != 'uploaded'\n         ORDER BY\n      "
      "      CASE status\n                WHEN 'failed' THEN 0\n                WHEN 'uploading' "
      "THEN 1\n                WHEN 'pending' THEN 2\n                ELSE 3\n            END,\n "
      "           queued_at ASC,\n            queue_position ASC,\n            updated_at DESC,\n "
      "           uuid DESC\n         LIMIT ?1"));
  stmt.bind(1, kRowsPerQuery);
  // Rows are gathered first, so the book lookups below start only after this query has been
  // stepped to its end.
  std::vector<Candidate> found;
  while (BQ_TRY(stmt.step())) {
    Candidate c = candidate_of("book_upload", BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(2)));
    c.item.book_uuid = BQ_TRY(stmt.optional_text(1));
    c.item.attempt_count = BQ_TRY(stmt.integer(3));
    c.item.locked_at = BQ_TRY(stmt.optional_integer(4));
    c.item.next_attempt_at = BQ_TRY(stmt.optional_integer(5));
    c.item.last_error = BQ_TRY(stmt.optional_text(6));
    c.item.updated_at = BQ_TRY(stmt.integer(9));
    c.item.completed_at = BQ_TRY(stmt.optional_integer(10));
    // 'submitted' exists only in the query result, never as a value the table must hold; such
    // uploads are not listed.
    if (c.item.status == "uploaded" || c.item.status == "submitted") continue;
    found.push_back(std::move(c));
  }
  for (Candidate& c : found) {
    if (!BQ_TRY(book_row_exists(conn, c.item.book_uuid))) continue;
    expire_stale_activity_lock(c, now, 300, "pending");
    push_activity_item(items, std::move(c));
  }
  return {};
}

// Adds restores that are not done, leaving out books listed in excluded_book_ids. Unlike uploads,
// there is no check against the books table.
Status add_book_restores(db::Connection& conn, std::vector<CloudSyncActivityItem>& items,
                         int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT uuid, book_uuid, status, priority, attempt_count, locked_at,\n                "
      "next_attempt_at, last_error, updated_at, completed_at\n         FROM cloud_book_buffer\n "
      "        WHERE status != 'done'\n           AND book_uuid NOT IN (SELECT book_uuid FROM "
      "excluded_book_ids)\n         ORDER BY\n            CASE status\n                WHEN "
      "'failed' THEN 0\n                WHEN 'downloading' THEN 1\n                WHEN "
      "'restoring' THEN 2\n                WHEN 'ready' THEN 3\n                WHEN 'queued' "
      "THEN 4\n                ELSE 5\n            END,\n            priority DESC,\n           "
      " updated_at DESC,\n            uuid DESC\n         LIMIT ?1"));
  stmt.bind(1, kRowsPerQuery);
  while (BQ_TRY(stmt.step())) {
    Candidate c = candidate_of("book_buffer", BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(2)));
    if (c.item.status == "done") continue;
    c.item.book_uuid = BQ_TRY(stmt.optional_text(1));
    c.item.attempt_count = BQ_TRY(stmt.integer(4));
    c.item.locked_at = BQ_TRY(stmt.optional_integer(5));
    c.item.next_attempt_at = BQ_TRY(stmt.optional_integer(6));
    c.item.last_error = BQ_TRY(stmt.optional_text(7));
    c.item.updated_at = BQ_TRY(stmt.integer(8));
    c.item.completed_at = BQ_TRY(stmt.optional_integer(9));
    // A restore may hold its lock for 600 seconds, twice as long as an upload, and falls back to
    // "queued". A "ready" row is not among the expiring statuses and keeps its state.
    expire_stale_activity_lock(c, now, 600, "queued");
    push_activity_item(items, std::move(c));
  }
  return {};
}

// Whether an uploaded change of one of the structured records is already
// settled; the table and column come from this fixed list only.
Result<bool> upload_already_synced(db::Connection& conn, std::string_view entity_type,
                                   const std::string& entity_uuid) {
  // Maps an entity type to its table and id column. Both are pasted into the SQL text, since names
  // cannot be bound as parameters.
  static const std::map<std::string_view, std::pair<std::string_view, std::string_view>> kTables = {
      {"bookmark", {"book_bookmarks", "uuid"}},
      {"highlight", {"book_highlights", "uuid"}},
      {"translation_block", {"book_translation_blocks", "uuid"}},
      {"book_tts_progress", {"book_tts_progress", "book_uuid"}}};
  std::string sql;
  if (entity_type == "reading_position") {
    // A reading position is identified by book and device together, so the queue id has to be
    // "book:device".
    sql =
        "SELECT EXISTS(SELECT 1 FROM book_reading_positions WHERE sync_status = 'synced' AND "
        "book_uuid || ':' || device_uuid = ?1)";
  } else if (const auto it = kTables.find(entity_type); it != kTables.end()) {
    const auto [table, column] = it->second;
    // The queue id may be the bare record id or the id prefixed by its book: for bookmark M1 in
    // book B1, both "M1" and "B1:M1" match.
    sql = fmt::format(
        "SELECT EXISTS(SELECT 1 FROM {0} WHERE sync_status = 'synced' AND ({1} = ?1 OR "
        "book_uuid || ':' || {1} = ?1))",
        table, column);
  } else {
    // Types outside the list count as not synced, so their queue rows stay visible.
    return false;
  }
  auto stmt = BQ_TRY(conn.prepare_cached(sql));
  stmt.bind(1, entity_uuid);
  BQ_TRY(stmt.step());
  return stmt.boolean(0);
}

// Chooses the kind under which a queue row is shown, which also decides grouping: "note",
// "structured", "account" and "metadata" can be grouped, "remote_delete" cannot. A cloud_book
// upsert in the upload direction becomes "metadata"; one with another operation and direction
// "upload" falls through and stays "cloud_book".
std::string queue_kind(std::string_view entity_type, std::string_view operation,
                       std::string_view direction) {
  if (entity_type == "note" || entity_type == "note_block") return "note";
  if (is_one_of(entity_type, {"bookmark", "highlight", "translation_block", "book_tts_progress"})) {
    return "structured";
  }
  if (entity_type == "reading_position") return "account";
  if (entity_type == "cloud_book") {
    if (direction == "remote_delete") return "remote_delete";
    if (operation == "upsert" && direction == "upload") return "metadata";
  }
  return std::string(entity_type);
}

// Adds open queue rows after filtering out those that would only be noise. The rows are read
// completely in an inner scope, so the statement is gone before the lookups for each row begin.
Status add_outgoing_queue(db::Connection& conn, std::vector<CloudSyncActivityItem>& items,
                          int64_t now) {
  struct Row {
    Candidate c;
    std::string entity_type, operation, direction;
  };
  std::vector<Row> rows;
  {
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT uuid, entity_type, entity_uuid, book_uuid, operation, direction, status, "
        "priority, attempt_count,\n                next_attempt_at, locked_at, last_error, "
        "payload_json, created_at, updated_at\n         FROM cloud_sync_queue\n         WHERE "
        "status IN ('queued', 'running', 'failed', 'blocked')\n         ORDER BY updated_at "
        "DESC, uuid DESC\n         LIMIT ?1"));
    stmt.bind(1, kRowsPerQuery);
    while (BQ_TRY(stmt.step())) {
      Row row;
      row.entity_type = BQ_TRY(stmt.text(1));
      row.operation = BQ_TRY(stmt.text(4));
      row.direction = BQ_TRY(stmt.text(5));
      // The kind stays empty until queue_kind fills it in below; the filters in between go by
      // entity_type instead.
      row.c = candidate_of("", BQ_TRY(stmt.text(2)), BQ_TRY(stmt.text(6)));
      row.c.item.book_uuid = BQ_TRY(stmt.optional_text(3));
      row.c.item.attempt_count = BQ_TRY(stmt.integer(8));
      row.c.item.next_attempt_at = BQ_TRY(stmt.optional_integer(9));
      row.c.item.locked_at = BQ_TRY(stmt.optional_integer(10));
      row.c.item.last_error = BQ_TRY(stmt.optional_text(11));
      row.c.item.updated_at = BQ_TRY(stmt.integer(14));
      rows.push_back(std::move(row));
    }
  }
  for (Row& row : rows) {
    // Only file rows need an existing book, and only if they name one; a row without a book id
    // passes.
    if (row.entity_type == "cloud_book_file" && row.c.item.book_uuid &&
        !BQ_TRY(book_row_exists(conn, row.c.item.book_uuid))) {
      continue;
    }
    row.c.quiet = row.entity_type == "book_tts_progress" || row.entity_type == "reading_position";
    // push_activity_item would drop these as well; leaving early saves the lookup that follows.
    if (row.c.quiet && !row.c.blocked) continue;
    // The record's own row may already be marked synced while its upload is still queued. Such a
    // row is left out, even if it is blocked.
    if (row.operation == "upsert" && row.direction == "upload" &&
        BQ_TRY(upload_already_synced(conn, row.entity_type, row.c.item.entity_uuid))) {
      continue;
    }
    row.c.item.kind = queue_kind(row.entity_type, row.operation, row.direction);
    expire_stale_activity_lock(row.c, now, 300, "queued");
    push_activity_item(items, std::move(row.c));
  }
  return {};
}

// Describes one table that tracks sync state in its own rows. The strings are inserted into SQL
// unquoted, so they must remain constants from the table below.
struct EntityStateDescriptor {
  std::string_view kind;
  std::string_view table;
  std::string_view id_column;
  // An SQL expression for the book id: "NULL" where there is none, or a column of the joined table
  // such as n.related_book_uuid.
  std::string_view book_expression;
  // May name the base table directly, because the query gives the view that table's name as its
  // alias.
  std::string_view join;
  // Limits the query to 'blocked' rows, so pending or failed work in these tables does not appear.
  bool blocked_only;
};

constexpr EntityStateDescriptor kEntityStates[] = {
    {"account", "user_accounts", "account_uuid", "NULL", "", false},
    {"account", "book_reading_session_slices", "uuid", "book_uuid", "", true},
    {"account", "cloud_devices", "device_uuid", "NULL", "", true},
    {"profile", "user_ai_profile_snapshots", "profile_key", "NULL", "", true},
    {"account", "user_fonts", "uuid", "NULL", "", false},
    {"note", "notes", "uuid", "related_book_uuid", "", false},
    {"note", "note_blocks", "block_uuid", "n.related_book_uuid",
     "JOIN notes n ON n.uuid = note_blocks.note_uuid", false},
    {"ask_book", "ask_book_threads", "uuid", "related_book_uuid", "", false},
    {"ask_book", "ask_book_messages", "message_uuid", "t.related_book_uuid",
     "JOIN ask_book_threads t ON t.uuid = ask_book_messages.thread_uuid", false},
};

// Builds one query from the descriptor. It reads from the view that syncable_view_name returns but
// aliases it to the table name, which lets the column and join fragments refer to the table as
// usual.
Status add_entity_state_activity(db::Connection& conn, std::vector<CloudSyncActivityItem>& items,
                                 const EntityStateDescriptor& d, int64_t now) {
  const std::string_view filter =
      d.blocked_only ? "('blocked')" : "('pending', 'running', 'failed', 'blocked')";
  const std::string sql = fmt::format(
      "SELECT {T}.{ID},\n                {BOOK},\n                {T}.sync_status,\n          "
      "      {T}.sync_attempt_count,\n                {T}.next_sync_attempt_at,\n            "
      "    {T}.last_sync_error,\n                {T}.updated_at\n         FROM {FROM} AS "
      "{T}\n\n         {JOIN}\n         WHERE {T}.sync_status IN {FILTER}\n         ORDER BY\n "
      "           CASE {T}.sync_status\n                WHEN 'blocked' THEN 0\n              "
      "  WHEN 'running' THEN 1\n                ELSE 2\n            END,\n            "
      "{T}.updated_at DESC,\n            {T}.{ID} ASC\n         LIMIT ?1",
      fmt::arg("T", d.table), fmt::arg("ID", d.id_column), fmt::arg("BOOK", d.book_expression),
      fmt::arg("FROM", sync::local_state::syncable_view_name(d.table)), fmt::arg("JOIN", d.join),
      fmt::arg("FILTER", filter));
  auto stmt = BQ_TRY(conn.prepare(sql));
  stmt.bind(1, kRowsPerQuery);
  while (BQ_TRY(stmt.step())) {
    Candidate c = candidate_of(std::string(d.kind), BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(2)));
    c.item.book_uuid = BQ_TRY(stmt.optional_text(1));
    c.item.attempt_count = BQ_TRY(stmt.integer(3));
    c.item.next_attempt_at = BQ_TRY(stmt.optional_integer(4));
    c.item.last_error = BQ_TRY(stmt.optional_text(5));
    c.item.updated_at = BQ_TRY(stmt.integer(6));
    c.quiet = d.blocked_only;
    // These rows carry no lock time, so next_attempt_at tells whether a run is still live. At now
    // = 1000, a running row with 1060 stays running; one with 1000 or no time becomes pending.
    if (c.item.status == "running" && !(c.item.next_attempt_at && *c.item.next_attempt_at > now)) {
      c.item.status = "pending";
      c.item.next_attempt_at.reset();
    }
    push_activity_item(items, std::move(c));
  }
  return {};
}

// One pending row of cloud_sync_intents; all those of an account are folded into a single item.
struct PendingIntent {
  std::string reason;
  std::string coalesce_key;
  int64_t earliest_at = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

// Adds at most two items for the current account: one for remote recovery and one for the sync
// run. Without a chosen provider there is no account key to look up, so it adds nothing.
Status add_run_and_recovery_activity(const settings::SettingsStore& store,
                                     std::vector<CloudSyncActivityItem>& items, int64_t now) {
  db::Connection& conn = store.db;
  const CloudSyncSettings settings = BQ_TRY(settings::read_cloud_sync_settings(store));
  if (!settings.provider_preset) return {};
  const std::string key =
      cloud_account_key_of(*settings.provider_preset, settings.provider_account_id);

  {
    // Groups the account's rows by whether they need the user and keeps only the group that does,
    // if there is one. With 3 such rows and 10 others, the attempt count and times come from the
    // 3. A running repair contributes NULL, which MIN ignores, so the next attempt is empty when
    // every repair in the group is running.
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT reconcile.requires_user_action, MAX(reconcile.attempt_count),\n              "
        "  MIN(CASE repair.status WHEN 'running' THEN NULL\n                    ELSE "
        "COALESCE(repair.earliest_at, reconcile.next_attempt_at) END),\n                "
        "MAX(reconcile.updated_at)\n         FROM cloud_sync_visibility_reconcile AS "
        "reconcile\n         LEFT JOIN cloud_sync_intents AS repair\n           ON "
        "repair.account_key = reconcile.account_key\n           AND repair.coalesce_key = "
        "'remote-repair:' || reconcile.object_key_hash\n           AND repair.status IN "
        "('pending', 'running')\n         WHERE reconcile.account_key = ?1\n         GROUP BY "
        "reconcile.requires_user_action\n         ORDER BY reconcile.requires_user_action DESC "
        "LIMIT 1"));
    stmt.bind(1, key);
    if (BQ_TRY(stmt.step())) {
      const bool attention = BQ_TRY(stmt.boolean(0));
      Candidate c =
          candidate_of("remote_recovery", "remote-recovery", attention ? "warning" : "pending");
      // Set by hand, because "warning" is not a blocked status for candidate_of.
      c.blocked = attention;
      // The aggregates can be NULL, hence the fallbacks to 0.
      c.item.attempt_count = BQ_TRY(stmt.optional_integer(1)).value_or(0);
      c.item.next_attempt_at = BQ_TRY(stmt.optional_integer(2));
      c.item.updated_at = BQ_TRY(stmt.optional_integer(3)).value_or(0);
      push_activity_item(items, std::move(c));
    }
  }

  std::optional<int64_t> lease_acquired_at;
  {
    // A lease counts while its heartbeat is fresh: with heartbeat_at 1000 and stale_after 60 it
    // holds at 1059 and is gone at 1060.
    auto stmt = BQ_TRY(conn.prepare(
        "SELECT acquired_at\n             FROM cloud_sync_run_leases\n             WHERE "
        "account_key = ?1 AND heartbeat_at + stale_after > ?2"));
    stmt.bind_all(key, now);
    if (BQ_TRY(stmt.step())) lease_acquired_at = BQ_TRY(stmt.integer(0));
  }
  const auto runtime = BQ_TRY(sync::local_state::get_provider_runtime_state(conn, key));
  // A block that has already run out is ignored, so it cannot replace a real due time below.
  const bool blocked_ahead = runtime.blocked_until && now < *runtime.blocked_until;
  const auto user_message = [&]() -> std::optional<std::string> {
    if (!runtime.last_error_class) return std::nullopt;
    return sync::storage::cloud_sync_user_message(*runtime.last_error_class);
  };

  // While a run holds the lease, pending intents are not looked at. The run gets an item here only
  // if the user has to act, and the function ends either way.
  if (lease_acquired_at) {
    if (!runtime.requires_user_action) return {};
    Candidate c = candidate_of("cloud_sync_run", "cloud-sync-pending", "warning");
    c.blocked = true;
    c.item.locked_at = lease_acquired_at;
    c.item.updated_at = *lease_acquired_at;
    if (blocked_ahead) c.item.next_attempt_at = runtime.blocked_until;
    c.item.attempt_count = runtime.throttle_streak;
    c.item.last_error = user_message();
    push_activity_item(items, std::move(c));
    return {};
  }

  std::vector<PendingIntent> pending;
  {
    auto stmt =
        BQ_TRY(conn.prepare("SELECT reason, coalesce_key, earliest_at, created_at, updated_at FROM "
                            "cloud_sync_intents WHERE account_key = ?1 AND status = 'pending'"));
    stmt.bind(1, key);
    while (BQ_TRY(stmt.step())) {
      pending.push_back(PendingIntent{BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1)),
                                      BQ_TRY(stmt.integer(2)), BQ_TRY(stmt.integer(3)),
                                      BQ_TRY(stmt.integer(4))});
    }
  }
  if (pending.empty()) return {};
  // One intent with a listed reason is enough to show the item. Remote repairs do not count, as
  // the recovery query above already covers them.
  const bool user_visible_reason =
      std::any_of(pending.begin(), pending.end(), [](const PendingIntent& intent) {
        return !intent.coalesce_key.starts_with("remote-repair:") &&
               is_one_of(trim_unicode_whitespace(intent.reason),
                         {"retry", "manual", "enabled", "data_restore", "full_inventory_repair"});
      });
  if (!runtime.requires_user_action && !user_visible_reason) return {};
  Candidate c = candidate_of("cloud_sync_run", "cloud-sync-pending",
                             runtime.requires_user_action ? "warning" : "pending");
  c.blocked = runtime.requires_user_action;
  int64_t first_created = pending.front().created_at;
  int64_t first_due = pending.front().earliest_at;
  int64_t last_updated = pending.front().updated_at;
  // Goes over all pending intents, not only those with a visible reason. Intents created at 100
  // and 200, due at 500 and 400 and updated at 210 and 220 give 100, 400 and 220.
  for (const PendingIntent& intent : pending) {
    first_created = std::min(first_created, intent.created_at);
    first_due = std::min(first_due, intent.earliest_at);
    last_updated = std::max(last_updated, intent.updated_at);
  }
  c.item.locked_at = first_created;
  // A block still in force takes the place of the earliest due time, whichever of the two is
  // later.
  c.item.next_attempt_at = blocked_ahead ? *runtime.blocked_until : first_due;
  c.item.updated_at = last_updated;
  c.item.attempt_count = runtime.throttle_streak;
  if (runtime.requires_user_action && runtime.last_error_class &&
      !trim_unicode_whitespace(*runtime.last_error_class).empty()) {
    c.item.last_error = user_message();
  }
  push_activity_item(items, std::move(c));
  return {};
}

// Items that need the user are kept apart so that none disappears inside a group.
bool groupable(const CloudSyncActivityItem& item) {
  return !item.requires_user_action &&
         is_one_of(item.kind, {"note", "account", "profile", "metadata", "ask_book", "structured"});
}

// Folds groupable items into one per kind. The others keep their order and come first, then the
// groups by kind; the final sort does not rely on this.
std::vector<CloudSyncActivityItem> group_activity_items(std::vector<CloudSyncActivityItem> items) {
  std::vector<CloudSyncActivityItem> out;
  struct Group {
    CloudSyncActivityItem representative;
    int count = 0;
  };
  std::map<std::string, Group> groups;  // ascending byte order of kind
  for (CloudSyncActivityItem& item : items) {
    if (!groupable(item)) {
      out.push_back(std::move(item));
      continue;
    }
    // try_emplace copies the kind into the map, so the key stays valid when the item is moved from
    // below.
    auto [it, fresh] = groups.try_emplace(item.kind);
    Group& group = it->second;
    group.count += 1;
    if (fresh) {
      group.representative = std::move(item);
      continue;
    }
    CloudSyncActivityItem& rep = group.representative;
    const int candidate_priority = activity_item_priority(item);
    const int rep_priority = activity_item_priority(rep);
    // The more urgent item represents the group, and the newer one on a tie. A winner replaces the
    // representative whole; a loser only raises its figures: a representative updated at 50 with 2
    // attempts, against an equal item with 40 and 5, ends with 50 and 5.
    if (candidate_priority < rep_priority ||
        (candidate_priority == rep_priority && item.updated_at > rep.updated_at)) {
      rep = std::move(item);
    } else {
      rep.updated_at = std::max(rep.updated_at, item.updated_at);
      rep.attempt_count = std::max(rep.attempt_count, item.attempt_count);
    }
  }
  for (auto& [kind, group] : groups) {
    // A group of one keeps its own id. From two items on, the id is the prefix plus the kind,
    // since the item no longer stands for a single record.
    if (group.count >= 2) {
      group.representative.entity_uuid = std::string(sync::records::kActivityGroupPrefix) + kind;
      group.representative.last_error.reset();
    }
    out.push_back(std::move(group.representative));
  }
  return out;
}

// Replaces stored items with live ones of the same kind and id. A stored item that needs the user
// survives beside the live one. Live items skip push_activity_item and keep their own severity and
// status.
void overlay_live_cloud_activity(std::vector<CloudSyncActivityItem>& items,
                                 const CloudSyncActivityLog& live) {
  for (const CloudSyncActivityItem& live_item : live.items()) {
    // The scan also covers live items added in earlier rounds, so of two with the same kind and id
    // the later one wins, unless the earlier needs the user.
    std::erase_if(items, [&](const CloudSyncActivityItem& stored) {
      return stored.kind == live_item.kind && stored.entity_uuid == live_item.entity_uuid &&
             !stored.requires_user_action;
    });
    items.push_back(live_item);
  }
}

}  // namespace

// The order of the tests matters: a syncing item ranks 0 even if it also needs the user.
// push_activity_item sets only "warning" or "hidden", so rank 0 can come only from live items.
// Grouping uses the same ranking to choose a representative.
int activity_item_priority(const CloudSyncActivityItem& item) {
  if (item.indicator_state == "syncing") return 0;
  if (item.requires_user_action) return 1;
  if (is_one_of(item.status, {"running", "uploading", "restoring", "processing", "downloading"})) {
    return 2;
  }
  return 3;
}

Result<std::vector<CloudSyncActivityItem>> summarize_cloud_sync_status(
    const settings::SettingsStore& store, std::optional<uint64_t> limit,
    const CloudSyncActivityLog* live, int64_t now) {
  std::vector<CloudSyncActivityItem> items;
  if (!BQ_TRY(settings::read_bool_setting(store, "cloud.sync.enabled"))) return items;
  db::Connection& conn = store.db;
  BQ_CHECK(add_book_uploads(conn, items, now));
  BQ_CHECK(add_book_restores(conn, items, now));
  BQ_CHECK(add_outgoing_queue(conn, items, now));
  for (const EntityStateDescriptor& d : kEntityStates) {
    BQ_CHECK(add_entity_state_activity(conn, items, d, now));
  }
  BQ_CHECK(add_run_and_recovery_activity(store, items, now));
  items = group_activity_items(std::move(items));
  if (live) overlay_live_cloud_activity(items, *live);
  // Within a rank the newest comes first; kind and id then settle ties, so the order does not
  // depend on which source was read first. Items equal in all four keep their order of insertion.
  std::stable_sort(items.begin(), items.end(),
                   [](const CloudSyncActivityItem& a, const CloudSyncActivityItem& b) {
                     const int pa = activity_item_priority(a);
                     const int pb = activity_item_priority(b);
                     if (pa != pb) return pa < pb;
                     if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
                     if (a.kind != b.kind) return a.kind < b.kind;
                     return a.entity_uuid < b.entity_uuid;
                   });
  // No limit gives 100, a limit of 0 gives 1, and 9999 gives 500.
  const uint64_t cut = std::clamp<uint64_t>(limit.value_or(kDefaultActivityLimit), 1, kMaxItems);
  if (items.size() > cut) items.resize(cut);
  return items;
}

// Tolerates spaces and case because the upload and restore queries exclude only their finished
// status and can pass on other spellings: " Blocked " is true, "failed" is false.
bool is_blocked_status(std::string_view status) {
  return ascii_iequals(trim_unicode_whitespace(status), "blocked");
}

}  // namespace bq::cloud_sync::connection
