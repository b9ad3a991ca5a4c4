/*
 * Lists the rows whose generation still counts as active, leaves out those the caller reports as
 * live, and rewrites the rest as interrupted. Messages carry their status in a column, while
 * blocks carry it inside the payload JSON, so the two kinds are found and rewritten differently.
 * Within one transaction the rows are listed, grouped by thread and note, updated, and then pushed
 * to sync once per group. The refresh of each touched note comes last, after the commit.
 */
#include "core/services/ai_generation/generation_recovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/db/rows/ai/ask_book_rows.h"
#include "core/library/ask_book/ask_book_store.h"
#include "core/library/notes/note_changes.h"
#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"
#include "core/utils/text.h"

namespace bq::services::ai_generation {
namespace {

// Keeps the parsed payload beside its keys, so that the rewrite changes a few fields and writes
// the others back.
struct ActiveBlock {
  std::string note_uuid;
  std::string block_uuid;
  domain::AiResponsePayload payload;
};

// The generation status sits inside the JSON, so SQL can narrow only by block type and deletion;
// each remaining payload is parsed to learn its status.
Result<std::vector<ActiveBlock>> active_blocks(db::Connection& conn,
                                               const LiveGenerationCheck& is_live) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT b.note_uuid, b.block_uuid, b.payload_json FROM note_blocks b "
      "JOIN notes n ON n.uuid = b.note_uuid WHERE b.deleted_at IS NULL AND n.deleted_at IS NULL "
      "AND b.block_type = ?1"));
  stmt.bind(1, domain::kAiResponseBlockType);
  std::vector<ActiveBlock> out;
  while (BQ_TRY(stmt.step())) {
    // The parse result is tested and not propagated: one unreadable payload is skipped and does
    // not stop the recovery of the others.
    auto payload = domain::parse_ai_response_payload(BQ_TRY(stmt.text(2)));
    if (!payload || !payload->generation_status ||
        !is_active_generation_status(*payload->generation_status)) {
      continue;
    }
    // With an empty check no generation counts as live. A block without a generation uuid cannot
    // be matched to a worker, so it is listed as well.
    if (is_live && payload->generation_uuid && is_live(*payload->generation_uuid)) continue;
    out.push_back({BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1)), std::move(*payload)});
  }
  return out;
}

struct ActiveMessage {
  std::string thread_uuid;
  std::string message_uuid;
};

// The status is a column here, so the query does the filtering that active_blocks does in code;
// the live check works the same way.
Result<std::vector<ActiveMessage>> active_messages(db::Connection& conn,
                                                   const LiveGenerationCheck& is_live) {
  auto stmt = BQ_TRY(
      conn.prepare("SELECT thread_uuid, message_uuid, generation_uuid FROM ask_book_messages "
                   "WHERE deleted_at IS NULL AND generation_status IN (?1, ?2, ?3) "
                   "ORDER BY thread_uuid, message_uuid"));
  stmt.bind_all(kQueued, kStreaming, kStopping);
  std::vector<ActiveMessage> out;
  while (BQ_TRY(stmt.step())) {
    const auto generation = BQ_TRY(stmt.optional_text(2));
    if (is_live && generation && is_live(*generation)) continue;
    out.push_back({BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1))});
  }
  return out;
}

}  // namespace

// Only reads: the same listing that recovery uses, reduced to the uuids.
Result<std::vector<std::pair<std::string, std::string>>> list_active_note_ai_blocks(
    db::Connection& conn, const LiveGenerationCheck& is_live) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& b : BQ_TRY(active_blocks(conn, is_live))) {
    out.emplace_back(std::move(b.note_uuid), std::move(b.block_uuid));
  }
  return out;
}

Result<AiGenerationRecovery> run_ai_generation_recovery(db::Connection& conn, NoteIndex index,
                                                        int64_t now,
                                                        const LiveGenerationCheck& is_live) {
  AiGenerationRecovery recovery;
  // Declared outside the transaction's scope, because the refresh after the commit still needs it.
  std::set<std::string> notes;
  {
    auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
    // Read inside the write transaction, so nothing changes between the
    // listing and the rewrite.
    const std::vector<ActiveMessage> messages = BQ_TRY(active_messages(conn, is_live));
    std::vector<ActiveBlock> blocks = BQ_TRY(active_blocks(conn, is_live));
    // With nothing to recover both counts stay 0 and the notice is a fresh batch; no row is
    // touched.
    if (messages.empty() && blocks.empty()) {
      BQ_CHECK(tx.commit());
      recovery.notice = domain::new_change_batch();
      return recovery;
    }

    // Grouping makes the follow-up work run once per thread or note: three messages in two threads
    // lead to two profile refreshes and two sync pushes, one of them with two uuids.
    std::map<std::string, std::vector<std::string>> by_thread;
    for (const ActiveMessage& m : messages) by_thread[m.thread_uuid].push_back(m.message_uuid);
    std::map<std::string, std::vector<std::string>> by_note;
    for (const ActiveBlock& b : blocks) by_note[b.note_uuid].push_back(b.block_uuid);

    recovery.notice = domain::new_change_batch();
    for (const auto& [thread, _] : by_thread) {
      domain::merge_change_batch(
          recovery.notice,
          BQ_TRY(library::ask_book::ask_book_thread_change_batch_for_uuid(conn, thread)));
    }
    for (const auto& [note, _] : by_note) {
      domain::merge_change_batch(recovery.notice,
                                 BQ_TRY(library::notes::note_change_batch_for_uuid(conn, note)));
    }

    // COALESCE keeps a finish time or error that is already stored; only empty columns take the
    // recovery's values.
    auto update = BQ_TRY(
        conn.prepare("UPDATE ask_book_messages SET generation_status = ?2, "
                     "generation_finished_at = COALESCE(generation_finished_at, ?3), "
                     "generation_error = COALESCE(generation_error, ?4), updated_at = ?5, "
                     "sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
                     "next_sync_attempt_at = NULL WHERE message_uuid = ?1"));
    for (const ActiveMessage& m : messages) {
      // updated_at takes the stamp computed for the thread, while generation_finished_at takes
      // plain now.
      const int64_t at = BQ_TRY(db::ask_book_change_stamp(conn, m.thread_uuid, now));
      BQ_CHECK(update.reset());
      update.bind_all(m.message_uuid, kInterrupted, now, kGenerationInterruptedText, at);
      BQ_CHECK(update.run());
      // Counts the rows the update really changed, so a uuid that matched nothing would add 0.
      recovery.interrupted_messages += static_cast<uint64_t>(conn.changes());
    }
    for (const auto& [thread, uuids] : by_thread) {
      BQ_CHECK(library::ask_book::ask_book_refresh_thread_profile(conn, thread, now));
      BQ_CHECK(library::ask_book::ask_book_push_sync_change(conn, thread, uuids, now));
    }

    auto rewrite = BQ_TRY(conn.prepare(
        "UPDATE note_blocks SET payload_json = ?2, updated_at = ?3, sync_status = 'pending', "
        "last_sync_error = NULL, sync_attempt_count = 0, next_sync_attempt_at = NULL "
        "WHERE block_uuid = ?1 AND deleted_at IS NULL"));
    for (ActiveBlock& b : blocks) {
      domain::AiResponsePayload& p = b.payload;
      // The following lines do for the payload what COALESCE does for messages: the status is
      // always replaced, the finish time and error only when absent.
      p.generation_status = std::string(kInterrupted);
      if (!p.generation_finished_at) p.generation_finished_at = now;
      if (!p.generation_error) p.generation_error = std::string(kGenerationInterruptedText);
      // The display status is separate from the generation status. A block at "streaming" with the
      // text "Hel" becomes "ready", one with blank text becomes "failed", and other values stay.
      if (p.status == "streaming" || p.status == "loading") {
        p.status = is_blank(p.output_text) ? "failed" : "ready";
      }
      const std::string text = BQ_TRY(domain::write_ai_response_payload(p));
      BQ_CHECK(rewrite.reset());
      rewrite.bind_all(b.block_uuid, text, now);
      BQ_CHECK(rewrite.run());
      recovery.interrupted_note_blocks += static_cast<uint64_t>(conn.changes());
    }
    // Runs after all blocks are rewritten, so the evidence of a note with several blocks is taken
    // once, from their final state.
    for (const auto& [note, uuids] : by_note) {
      BQ_CHECK(library::profile::record_note_profile_evidence(conn, note, now));
      BQ_CHECK(library::profile::weigh_profile_evidence(conn, now));
      BQ_CHECK(library::notes::push_note_structured_change(conn, note, uuids, now));
      notes.insert(note);
    }
    BQ_CHECK(tx.commit());
  }
  // Has to follow the closed scope above: refresh_note_after_commit begins a transaction of its
  // own on this connection, and SQLite does not nest BEGIN.
  for (const std::string& note : notes) refresh_note_after_commit(conn, index, note, now);
  return recovery;
}

}  // namespace bq::services::ai_generation
