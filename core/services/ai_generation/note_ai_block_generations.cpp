/*
 * Carries a note's AI block through its generation: queued by a start or retry, set to streaming
 * on load, and closed as stopped, failed, completed or interrupted. The state lives in the block's
 * payload JSON, which is loaded, changed and saved back whole; the stop registry adds the requests
 * that a worker has yet to notice. Changes to the payload run in a write transaction together with
 * the profile evidence and the sync push. The start, retry, stop and finish operations then call
 * refresh_note_after_commit, whose failures are logged and do not undo the saved change.
 */
#include "core/services/ai_generation/note_ai_block_generations.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "core/library/notes/note_changes.h"
#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"
#include "core/services/notes/note_saving.h"
#include "core/utils/log.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::services::ai_generation {
namespace {

// Takes the write lock at the start, so what a transaction reads cannot be changed by another
// connection before it commits.
constexpr db::TransactionKind kWrite = db::TransactionKind::kImmediate;
constexpr std::string_view kBlockNotFound = "note block not found";
constexpr std::string_view kGenerationNotFound = "note ai generation not found";
constexpr std::string_view kNotRetryable = "note ai block generation is not retryable";

// Ends inside the WHERE clause so that callers can append further AND conditions. The column order
// matters: find_note_ai_generation_block reads payload_json as column 3.
constexpr std::string_view kLiveBlockSelect =
    "SELECT b.block_uuid, b.note_uuid, b.block_type, b.payload_json, b.sort_order, b.created_at, "
    "b.updated_at, b.deleted_at FROM note_blocks b JOIN notes n ON n.uuid = b.note_uuid "
    "WHERE b.deleted_at IS NULL AND n.deleted_at IS NULL";

// A deleted block, a block of a deleted note and an unknown uuid all give the same "not found"
// error.
Result<db::NoteBlock> get_live_note_block(db::Connection& conn, std::string_view block_uuid) {
  auto stmt = BQ_TRY(conn.prepare(fmt::format("{} AND b.block_uuid = ?1", kLiveBlockSelect)));
  stmt.bind(1, block_uuid);
  if (!BQ_TRY(stmt.step())) return fail(std::string(kBlockNotFound));
  return db::note_block_from_row(stmt);
}

// Passes a parse error on to the caller, unlike find_note_ai_generation_block, which skips
// unreadable payloads.
Result<domain::AiResponsePayload> load_note_ai_block_payload(db::Connection& conn,
                                                             std::string_view block_uuid) {
  const db::NoteBlock block = BQ_TRY(get_live_note_block(conn, block_uuid));
  return domain::parse_ai_response_payload(block.payload_json);
}

Result<NoteAiBlockGenerationInput> load_note_ai_generation_input(
    const domain::AiResponsePayload& payload) {
  if (!payload.generation_request_json) return fail("note ai generation request is missing");
  return deserialize_note_ai_block_generation_input(*payload.generation_request_json);
}

// The generation status wins when present. A payload without one falls back to its display status:
// "ready" then counts as neither active nor terminal.
std::optional<std::string> effective_status(const domain::AiResponsePayload& payload) {
  if (payload.generation_status) return payload.generation_status;
  return payload.status;
}

// The evidence is recorded first, so that the weighing takes the note's new state into account.
Status record_note_evidence(db::Connection& conn, std::string_view note_uuid, int64_t now) {
  BQ_CHECK(library::profile::record_note_profile_evidence(conn, note_uuid, now));
  return library::profile::weigh_profile_evidence(conn, now);
}

// The queuing transaction of start and retry.
Result<AiGenerationStatus> insert_queued_note_ai_block(db::Connection& conn,
                                                       const NoteAiBlockGenerationInput& input,
                                                       int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, kWrite));
  // Checked inside the write transaction, so the note cannot be deleted between this look and the
  // upsert. The early return leaves before the commit, with nothing queued.
  const auto note = BQ_TRY(db::query_optional<int64_t>(
      conn, "SELECT 1 FROM notes WHERE uuid = ?1 AND deleted_at IS NULL", &db::Statement::integer,
      input.note_uuid));
  if (!note) return fail("note not found");
  // A new uuid for each call: a retry keeps its block uuid but runs as a different generation.
  std::string generation_uuid = new_uuid_string();
  const domain::AiResponsePayload payload = new_note_ai_block_payload(input, generation_uuid, now);
  const std::string text = BQ_TRY(domain::write_ai_response_payload(payload));
  const db::NoteBlockUpsert block{input.block_uuid, std::string(domain::kAiResponseBlockType),
                                  text};
  // An upsert because both callers come through here: a retry passes the uuid of a block that
  // already exists.
  BQ_CHECK(db::upsert_note_blocks(conn, input.note_uuid,
                                  std::span<const db::NoteBlockUpsert>(&block, 1)));
  BQ_CHECK(record_note_evidence(conn, input.note_uuid, now));
  BQ_CHECK(
      library::notes::push_note_structured_change(conn, input.note_uuid, {input.block_uuid}, now));
  BQ_CHECK(tx.commit());
  // Reported as retryable from the start, since the new payload carries the request that a retry
  // would read.
  return AiGenerationStatus{std::move(generation_uuid), std::string(kNoteAiBlockTarget),
                            input.block_uuid, std::string(kQueued), true};
}

}  // namespace

// Returns nothing on purpose: the note's change is already committed, so a failure here must not
// look like a failed operation. The evidence and the index are handled one after the other, and
// trouble with the first does not skip the second. It begins its own transaction, so the caller
// must have closed any transaction on this connection.
void refresh_note_after_commit(db::Connection& conn, NoteIndex index, std::string_view note_uuid,
                               int64_t now) {
  auto tx = db::Transaction::begin(conn, kWrite);
  // A transaction that could not begin becomes an ordinary evidence error, so both cases share the
  // one warning below.
  Status evidence = tx ? record_note_evidence(conn, note_uuid, now) : Status(fail(tx.error()));
  if (evidence && tx) evidence = tx->commit();
  if (!evidence) {
    log::warn("Note AI block evidence refresh failed for {}: {}", note_uuid,
              evidence.error().display());
  }
  if (index.handle) {
    notes::reindex_note_after_commit(conn, *index.handle, note_uuid);
    return;
  }
  // Without an open index the note cannot be reindexed now, so a marker in the index directory
  // asks for a rebuild instead.
  log::warn("Note search indexing skipped for {}: the index could not be opened", note_uuid);
  // The directory may not exist yet. The error code is not looked at, because a directory that
  // could not be made shows up as a failed marker write, which is logged.
  std::error_code ec;
  std::filesystem::create_directories(index.dir, ec);
  if (auto st = bq::search::write_search_rebuild_marker(index.dir, "note ai block\n"); !st) {
    log::error("Search rebuild marker could not be written: {}", st.error().display());
  }
}

// The generation uuid is stored only inside the payload, so this walks the live AI blocks until
// one matches. The cost grows with the number of such blocks.
Result<NoteAiGenerationBlock> find_note_ai_generation_block(db::Connection& conn,
                                                            std::string_view generation_uuid) {
  auto stmt = BQ_TRY(conn.prepare(fmt::format("{} AND b.block_type = ?1", kLiveBlockSelect)));
  stmt.bind(1, domain::kAiResponseBlockType);
  while (BQ_TRY(stmt.step())) {
    // A cheap look before the whole payload is read.
    const auto raw = stmt.text_view(3);
    if (!raw || raw->find(generation_uuid) == std::string_view::npos) continue;
    db::NoteBlock block = BQ_TRY(db::note_block_from_row(stmt));
    auto payload = domain::parse_ai_response_payload(block.payload_json);
    // The text search above can also hit the uuid elsewhere in the JSON, for instance in an output
    // text; only an equal generation_uuid field counts.
    if (!payload || payload->generation_uuid != std::optional<std::string>(generation_uuid)) {
      continue;
    }
    return NoteAiGenerationBlock{std::move(block), std::move(*payload)};
  }
  return fail(std::string(kGenerationNotFound));
}

// Replaces the whole payload, so callers load the stored one, change fields and pass it back
// complete; a payload built from scratch would drop the rest. It opens its own transaction and
// cannot be called inside another. Row, evidence and sync change are committed together.
Status save_note_ai_block_payload(db::Connection& conn, std::string_view block_uuid,
                                  const domain::AiResponsePayload& payload, int64_t now) {
  // Needed for the note uuid, which the evidence and the sync push below are keyed by.
  const db::NoteBlock block = BQ_TRY(get_live_note_block(conn, block_uuid));
  auto tx = BQ_TRY(db::Transaction::begin(conn, kWrite));
  const std::string text = BQ_TRY(domain::write_ai_response_payload(payload));
  // Repeats the liveness conditions because the block was read before the transaction began; block
  // or note may have been deleted since.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE note_blocks SET payload_json = ?2, updated_at = ?3, sync_status = 'pending', "
      "last_sync_error = NULL, sync_attempt_count = 0, next_sync_attempt_at = NULL "
      "WHERE block_uuid = ?1 AND deleted_at IS NULL AND EXISTS (SELECT 1 FROM notes "
      "WHERE notes.uuid = note_blocks.note_uuid AND notes.deleted_at IS NULL)"));
  stmt.bind_all(block_uuid, text, now);
  BQ_CHECK(stmt.run());
  // No row changed means that the block or its note is gone, and returning here skips the
  // evidence, the push and the commit.
  if (conn.changes() == 0) return fail(std::string(kBlockNotFound));
  BQ_CHECK(record_note_evidence(conn, block.note_uuid, now));
  BQ_CHECK(library::notes::push_note_structured_change(conn, block.note_uuid,
                                                       {std::string(block_uuid)}, now));
  return tx.commit();
}

Result<WithNotice<AiGenerationStatus>> begin_note_ai_block_generation(
    db::Connection& conn, NoteIndex index, const NoteAiBlockGenerationInput& input, int64_t now) {
  // Built before the insert, so an error here leaves nothing queued.
  domain::CoreDomainChangeBatch notice =
      BQ_TRY(library::notes::note_change_batch_for_uuid(conn, input.note_uuid));
  AiGenerationStatus status = BQ_TRY(insert_queued_note_ai_block(conn, input, now));
  refresh_note_after_commit(conn, index, input.note_uuid, now);
  return WithNotice<AiGenerationStatus>{std::move(status), std::move(notice)};
}

Result<WithNotice<AiGenerationStatus>> begin_note_ai_block_retry(db::Connection& conn,
                                                                 NoteIndex index,
                                                                 std::string_view block_uuid,
                                                                 int64_t now) {
  const db::NoteBlock block = BQ_TRY(get_live_note_block(conn, block_uuid));
  domain::CoreDomainChangeBatch notice =
      BQ_TRY(library::notes::note_change_batch_for_uuid(conn, block.note_uuid));
  const domain::AiResponsePayload payload =
      BQ_TRY(domain::parse_ai_response_payload(block.payload_json));
  const std::optional<std::string> status = effective_status(payload);
  // A generation that failed with no text or that completed is refused, as is one still running. A
  // payload without a generation status is judged by its display status, so "ready" is refused
  // too.
  const bool retryable =
      status && (*status == kStopped || *status == kInterrupted || *status == kFailedPartial);
  if (!retryable || !payload.generation_request_json) return fail(std::string(kNotRetryable));
  NoteAiBlockGenerationInput input = BQ_TRY(load_note_ai_generation_input(payload));
  // The stored request names a block itself; setting the uuid makes sure that the retry lands on
  // the block that was asked for.
  input.block_uuid = std::string(block_uuid);
  AiGenerationStatus queued = BQ_TRY(insert_queued_note_ai_block(conn, input, now));
  // The queuing transaction has committed by now. The block is read back under its new generation
  // uuid, and a second save adds the retry mark to the payload just written.
  NoteAiGenerationBlock armed = BQ_TRY(find_note_ai_generation_block(conn, queued.generation_uuid));
  armed.payload.generation_retry_of_block_uuid = std::string(block_uuid);
  BQ_CHECK(save_note_ai_block_payload(conn, queued.target_uuid, armed.payload, now));
  refresh_note_after_commit(conn, index, block.note_uuid, now);
  return WithNotice<AiGenerationStatus>{std::move(queued), std::move(notice)};
}

Result<WithNotice<AiGenerationStatus>> begin_note_ai_block_stop(GenerationStopRegistry* registry,
                                                                db::Connection& conn,
                                                                NoteIndex index,
                                                                std::string_view generation_uuid,
                                                                int64_t now) {
  const NoteAiGenerationBlock found = BQ_TRY(find_note_ai_generation_block(conn, generation_uuid));
  domain::CoreDomainChangeBatch notice =
      BQ_TRY(library::notes::note_change_batch_for_uuid(conn, found.block.note_uuid));
  // Taken before the stop is registered: it tells whether the generation had already ended when
  // the stop came, which decides the notice returned at the end.
  const bool terminal = is_terminal_generation_status(effective_status(found.payload));
  // Registered before the second read, so a worker that polls the registry can see the stop before
  // the row says "stopping".
  if (registry) registry->request(generation_uuid);
  // Read again because the worker may have saved its outcome since the first read. An outcome
  // found here is kept: a "completed" generation is not turned back into "stopping".
  NoteAiGenerationBlock fresh = BQ_TRY(find_note_ai_generation_block(conn, generation_uuid));
  if (!is_terminal_generation_status(effective_status(fresh.payload))) {
    fresh.payload.generation_status = std::string(kStopping);
    BQ_CHECK(save_note_ai_block_payload(conn, fresh.block.block_uuid, fresh.payload, now));
  }
  // Reports the status as it now stands: "stopping" for a running generation, "completed" for one
  // that had completed. A retry needs the stored request, hence the last value.
  AiGenerationStatus status{std::string(generation_uuid), std::string(kNoteAiBlockTarget),
                            fresh.block.block_uuid,
                            fresh.payload.generation_status.value_or(std::string(kStopping)),
                            fresh.payload.generation_request_json.has_value()};
  refresh_note_after_commit(conn, index, found.block.note_uuid, now);
  // A generation that had ended before the stop changes nothing for listeners, so it gets a fresh
  // batch in place of the note's.
  return WithNotice<AiGenerationStatus>{std::move(status),
                                        terminal ? domain::new_change_batch() : std::move(notice)};
}

// Prepares a queued generation for its worker. The stored request is parsed before anything is
// written, so a missing or unreadable one fails with the block unchanged.
Result<LoadedNoteAiGeneration> load_note_ai_block_generation(const settings::SettingsStore& store,
                                                             GenerationStopRegistry* registry,
                                                             std::string_view generation_uuid,
                                                             int64_t now,
                                                             const ai::LlmTransportRules& rules) {
  db::Connection& conn = store.db;
  NoteAiGenerationBlock found = BQ_TRY(find_note_ai_generation_block(conn, generation_uuid));
  const NoteAiBlockGenerationInput input = BQ_TRY(load_note_ai_generation_input(found.payload));
  LoadedNoteAiGeneration out;
  out.generation_uuid = std::string(generation_uuid);
  out.block_uuid = found.block.block_uuid;
  out.text_so_far = found.payload.output_text;
  // A stop asked before the stream started ends the generation here.
  if (stop_stands_at_load(registry, generation_uuid, found.payload.generation_status)) {
    // Nothing is written on this path: the block keeps its stored status and out.job is not filled
    // in, so a caller has to look at stopped_at_load before using the job.
    out.stopped_at_load = true;
    return out;
  }
  if (registry) registry->clear(generation_uuid);
  // Both statuses move together here: the display status reads "streaming" as well, which is the
  // value that recovery later looks for when it settles an abandoned block.
  found.payload.status = std::string(kStreaming);
  found.payload.generation_status = std::string(kStreaming);
  BQ_CHECK(save_note_ai_block_payload(conn, out.block_uuid, found.payload, now));

  // Filled from the stored request alone, so a retry asks the same question with the same segments
  // as the first run.
  ai::AskBookAnswerGenerateRequest request;
  request.context_segments = input.context_segments;
  request.selected_segments = input.selected_segments;
  request.source_context_segments = input.source_context_segments;
  request.user_prompt = input.user_prompt;
  request.note_title = input.note_title;
  request.note_uuid = input.note_uuid;
  request.prompt_label = input.prompt_label;
  request.locale = input.locale;
  request.auto_optimize_suggested_questions = input.auto_optimize_suggested_questions;
  request.prompt_source = input.prompt_source;
  out.job = BQ_TRY(ai::resolve_ask_book_answer_config(store, std::move(request), now, rules));
  return out;
}

// The two Results mean different things. The outer one fails when the block cannot be read or
// saved; the inner one carries the run's own outcome. A failed run is thus still stored, and its
// error reaches the caller together with the notice.
Result<WithNotice<Result<AskBookGenerationFinish>>> finish_note_ai_block_generation(
    db::Connection& conn, NoteIndex index, GenerationStopRegistry* registry,
    std::string_view generation_uuid, std::string_view block_uuid, const std::string& streamed_text,
    const Result<NoteAnswerRunOutcome>& run, bool stop_flag, int64_t now) {
  const db::NoteBlock block = BQ_TRY(get_live_note_block(conn, block_uuid));
  domain::CoreDomainChangeBatch notice =
      BQ_TRY(library::notes::note_change_batch_for_uuid(conn, block.note_uuid));
  domain::AiResponsePayload payload = BQ_TRY(load_note_ai_block_payload(conn, block_uuid));
  AskBookGenerationFinish finish;
  finish.generation_uuid = std::string(generation_uuid);
  finish.target_kind = std::string(kNoteAiBlockTarget);
  finish.target_uuid = std::string(block_uuid);
  // Only a starting value: each of the three branches below replaces it.
  Result<AskBookGenerationFinish> result = fail("unreachable");
  payload.generation_finished_at = now;
  payload.generation_output_revision += 1;
  // The stop is tested before the run's result, so it wins even over a run that succeeded: the
  // block then keeps the text streamed so far and not the run's final answer.
  if (stop_flag || (registry && registry->requested(generation_uuid))) {
    payload.output_text = streamed_text;
    payload.status = "ready";
    payload.generation_status = std::string(kStopped);
    finish.status = std::string(kStopped);
    finish.full_text = streamed_text;
    result = std::move(finish);
  } else if (!run) {
    const std::string error = run.error().display();
    payload.output_text = streamed_text;
    payload.status = "failed";
    payload.error_text = error;
    // Streamed text "Hel" gives failed_partial, which begin_note_ai_block_retry accepts; blank
    // text gives failed_empty, which it refuses.
    payload.generation_status =
        std::string(is_blank(streamed_text) ? kFailedEmpty : kFailedPartial);
    payload.generation_error = error;
    result = fail(run.error());
  } else {
    // The run's final answer replaces whatever was streamed, and error_text is emptied so that an
    // earlier message does not show beside it.
    payload.output_text = run->answer_text;
    payload.status = "ready";
    payload.error_text.clear();
    payload.expanded_prompt = run->expanded_prompt;
    payload.generation_status = std::string(kCompleted);
    finish.status = std::string(kCompleted);
    finish.full_text = run->answer_text;
    finish.expanded_prompt = run->expanded_prompt;
    result = std::move(finish);
  }
  // Saved before the registry entry is cleared, so a requested stop stays visible until the
  // outcome is stored. If the save fails, the entry remains.
  BQ_CHECK(save_note_ai_block_payload(conn, block_uuid, payload, now));
  if (registry) registry->clear(generation_uuid);
  refresh_note_after_commit(conn, index, block.note_uuid, now);
  return WithNotice<Result<AskBookGenerationFinish>>{std::move(result), std::move(notice)};
}

// Closes a generation whose worker ended without a result, leaving the block in the same
// generation status that recovery gives to abandoned ones.
Result<domain::CoreDomainChangeBatch> finish_note_ai_block_interrupted(
    db::Connection& conn, NoteIndex index, GenerationStopRegistry* registry,
    std::string_view generation_uuid, std::string_view block_uuid, const std::string& streamed_text,
    int64_t now) {
  const db::NoteBlock block = BQ_TRY(get_live_note_block(conn, block_uuid));
  domain::CoreDomainChangeBatch notice =
      BQ_TRY(library::notes::note_change_batch_for_uuid(conn, block.note_uuid));
  domain::AiResponsePayload payload = BQ_TRY(load_note_ai_block_payload(conn, block_uuid));
  // The text streamed so far is kept. With "Hel" the block shows as "ready", with blank text as
  // "failed"; the generation status is interrupted in both cases, so a retry is possible while the
  // request is stored.
  payload.output_text = streamed_text;
  payload.status = is_blank(streamed_text) ? "failed" : "ready";
  payload.generation_status = std::string(kInterrupted);
  // Error and finish time are overwritten here, whereas recovery keeps values that are already
  // stored.
  payload.generation_error = std::string(kGenerationInterruptedText);
  payload.generation_finished_at = now;
  payload.generation_output_revision += 1;
  BQ_CHECK(save_note_ai_block_payload(conn, block_uuid, payload, now));
  if (registry) registry->clear(generation_uuid);
  refresh_note_after_commit(conn, index, block.note_uuid, now);
  return notice;
}

}  // namespace bq::services::ai_generation
