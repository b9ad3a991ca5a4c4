/*
 * Replays notes, ask-book threads, highlights and books through their evidence recorders, then
 * weighs what is active and records the change for synchronisation. Both refresh functions commit
 * this rebuild before they build their overview, so an error in the second step leaves the new
 * evidence stored and returns no notice.
 */
#include "core/library/profile/profile_rebuild.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/db/rows/devices/account_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_keys.h"
#include "core/library/profile/profile_weighing.h"
#include "core/library/queries/shared_query_routines.h"
#include "core/sync/local_state/intents.h"

namespace bq::library::profile {

namespace {

// Collects the complete list before returning, so the loops that use it write evidence without
// this query still being open.
Result<std::vector<std::string>> strings_of(db::Connection& conn, std::string_view sql) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  return queries::collect_query_strings(stmt);
}

Status rederive_everything(db::Connection& conn, int64_t now) {
  // Rows are switched off, not deleted. The weighing reads only active rows, so old evidence
  // counts again only if one of the recorders below brings it back; evidence whose source is gone
  // stays retired.
  BQ_CHECK(conn.exec("UPDATE user_profile_evidence SET active = 0"));
  BQ_CHECK(db::delete_user_ai_profile_snapshots(conn));
  for (const auto& note : BQ_TRY(db::list_note_rows(conn))) {
    BQ_CHECK(record_note_profile_evidence(conn, note.uuid, now));
  }
  for (const auto& thread :
       BQ_TRY(strings_of(conn,
                         "SELECT uuid FROM ask_book_threads WHERE deleted_at IS NULL "
                         "ORDER BY updated_at DESC, created_at DESC, uuid DESC"))) {
    BQ_CHECK(record_ask_book_profile_evidence(conn, thread, now));
  }
  // The inner join leaves out highlights whose book row does not exist.
  auto highlights = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM book_highlights h JOIN books b ON b.uuid = h.book_uuid "
                  "ORDER BY h.created_at ASC, h.uuid ASC",
                  db::row_columns<db::BookHighlight>("h"))));
  // Lives across the whole loop so that highlights of the same book can share one lookup.
  ProfileBookMap books;
  while (BQ_TRY(highlights.step())) {
    const auto highlight = BQ_TRY(db::book_highlight_from_row(highlights));
    const auto* book = BQ_TRY(lookup_profile_book_cached(conn, highlight.book_uuid, books));
    BQ_CHECK(write_highlight_profile_evidence(conn, highlight, book, now));
  }
  for (const auto& book : BQ_TRY(strings_of(conn, "SELECT uuid FROM books ORDER BY uuid"))) {
    BQ_CHECK(record_book_profile_evidence(conn, book, now));
  }
  // Has to follow the last recorder: the weighing reads the evidence table as it stands, and a
  // source recorded later would be missing from the snapshots.
  BQ_CHECK(weigh_profile_evidence(conn, now));
  return record_ai_profile_change(conn, now);
}

domain::CoreDomainChangeBatch ai_profile_notice() {
  auto batch = domain::new_change_batch();
  batch.ai_profile_changed = true;
  return batch;
}

}  // namespace

Status record_ai_profile_change(db::Connection& conn, int64_t now) {
  sync::local_state::LocalChangeIntent intent;
  intent.reason = "local_mutation";
  intent.scopes = {"account"};
  // Each key becomes one entity of the same intent, for example
  // "user_ai_profile:curiosity_profile", so receivers of the intent see the whole profile as
  // changed, not a single key.
  for (std::string_view key : kProfileKeys) {
    intent.entity_keys.push_back(fmt::format("user_ai_profile:{}", key));
  }
  intent.coalesce_key = "user-profile";
  intent.now = now;
  BQ_CHECK(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  return {};
}

Status rebuild_profile_evidence(db::Connection& conn, int64_t now) {
  // The commit is reached only when every step has succeeded; an early return leaves the
  // transaction uncommitted.
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  BQ_CHECK(rederive_everything(conn, now));
  return tx.commit();
}

Result<std::pair<ProfileOverview, domain::CoreDomainChangeBatch>> refresh_profile_overview(
    db::Connection& conn, int64_t now) {
  BQ_CHECK(rebuild_profile_evidence(conn, now));
  return std::pair{BQ_TRY(build_profile_overview(conn, now)), ai_profile_notice()};
}

Result<std::pair<ProfileAuditOverview, domain::CoreDomainChangeBatch>> refresh_profile_audit(
    db::Connection& conn, int64_t now) {
  BQ_CHECK(rebuild_profile_evidence(conn, now));
  return std::pair{BQ_TRY(build_profile_audit_overview(conn, now)), ai_profile_notice()};
}

}  // namespace bq::library::profile
