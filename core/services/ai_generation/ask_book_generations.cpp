/*
 * Carries one stored assistant message through the life of its answer, with the row in
 * ask_book_messages as the only lasting state. Start and retry leave the row queued under a fresh
 * generation uuid with the serialised request beside it; load turns that request and the thread's
 * earlier messages into a model job; finish or interruption writes the text and the final status.
 * A stop travels two ways, as a flag in the optional registry and as a stored status, and load and
 * finish both look for it. The change batch handed back to the caller is built before the write
 * and returned only once the write has committed.
 */
#include "core/services/ai_generation/ask_book_generations.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/row_errors.h"
#include "core/library/ask_book/ask_book_store.h"
#include "core/services/settings/reading_prompt_commands.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::services::ai_generation {
namespace {

using library::ask_book::ask_book_push_sync_change;
using library::ask_book::ask_book_refresh_thread_profile;
using library::ask_book::ask_book_thread_change_batch_for_uuid;
using Json = nlohmann::json;
// An immediate transaction takes SQLite's write lock at its start, so what a writer reads inside
// it, such as the highest sort order, still holds when it writes.
constexpr db::TransactionKind kWrite = db::TransactionKind::kImmediate;

constexpr std::string_view kMessageNotFound = "ask book message not found";
constexpr std::string_view kGenerationMessageNotFound = "ask book generation message not found";

// Touch the thread at `at` (the message's stamp), refresh its evidence,
// record the message for synchronisation: the tail of every write to a
// generation's message.
Status finish_message_write(db::Connection& conn, std::string_view thread_uuid,
                            std::string_view message_uuid, int64_t at, int64_t now) {
  // Opens no transaction of its own, so callers must run this between begin and commit; otherwise
  // the message, the thread's stamp and the sync record could be stored one without the other. The
  // thread takes `at`, the same stamp as the message, while the profile and the sync record take
  // the clock's `now`.
  BQ_CHECK(db::touch_ask_book_thread(conn, thread_uuid, at));
  BQ_CHECK(ask_book_refresh_thread_profile(conn, thread_uuid, now));
  return ask_book_push_sync_change(conn, thread_uuid, {std::string(message_uuid)}, now);
}

// Keeps two failures apart: a database error passes through unchanged, while a query that worked
// but found no row becomes the "not found" text that callers show.
Result<db::AskBookMessage> message_or_fail(db::Connection& conn, std::string_view message_uuid) {
  auto row = BQ_TRY(db::get_ask_book_message_row(conn, message_uuid));
  if (!row) return fail(std::string(kMessageNotFound));
  return std::move(*row);
}

// Shared by the stopped, failed, completed and interrupted endings. An absent payload keeps the
// stored one through COALESCE, but an absent error overwrites with NULL, so an earlier error text
// does not outlive a good ending. Each call raises the output revision by one, which start and
// retry set to 0.
Status write_ask_book_generation_result(db::Connection& conn, std::string_view message_uuid,
                                        std::string_view status, const std::string& content,
                                        const std::optional<std::string>& payload,
                                        const std::optional<std::string>& error, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, kWrite));
  // The caller passes only the message uuid, so the thread to stamp is read here, inside the
  // transaction that updates both.
  const auto thread = BQ_TRY(db::query_optional<std::string>(
      conn, "SELECT thread_uuid FROM ask_book_messages WHERE message_uuid = ?1",
      &db::Statement::text, message_uuid));
  if (!thread) return fail(db::query_returned_no_rows());
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE ask_book_messages SET content = ?2, payload_json = COALESCE(?3, payload_json), "
      "generation_status = ?4, generation_finished_at = ?5, generation_error = ?6, "
      "generation_output_revision = generation_output_revision + 1, updated_at = ?7, "
      "sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
      "next_sync_attempt_at = NULL WHERE message_uuid = ?1"));
  // The change stamp may run ahead of the clock when the thread holds later times, so it goes to
  // updated_at only; generation_finished_at keeps `now`.
  const int64_t at = BQ_TRY(db::ask_book_change_stamp(conn, *thread, now));
  // The order follows ?1 to ?7 in the SQL, not this function's parameters: payload comes before
  // status, and the error sits between the two times.
  stmt.bind_all(message_uuid, content, payload, status, now, error, at);
  BQ_CHECK(stmt.run());
  BQ_CHECK(finish_message_write(conn, *thread, message_uuid, at, now));
  return tx.commit();
}

// Two absent values are equal, but an absent value and an empty string are not.
bool same_optional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a == b;
}

// The kind is left out of the comparison, so the same passage at the same place counts once even
// when it was attached in two different roles. Outer whitespace in the text is ignored; the book,
// href and range must match exactly.
bool same_segment(const AskBookContextSegment& a, const AskBookContextSegment& b) {
  return trim_unicode_whitespace(a.text) == trim_unicode_whitespace(b.text) &&
         same_optional(a.book_uuid, b.book_uuid) && same_optional(a.href, b.href) &&
         same_optional(a.cfi_range, b.cfi_range);
}

// A ready-made research record for a run that has no book to search. It goes out with the loaded
// generation, so the reason can be stored with the answer.
AskBookAnswerResearch fallback_research(std::string_view reason) {
  AskBookAnswerResearch research;
  research.status = "no_evidence";
  research.fallback_reason = std::string(reason);
  return research;
}

// On success exactly one of book_target and prepared_research is set. A missing book is an
// ordinary outcome here and returns an OK status; only a database error fails the load.
Status find_book_target(db::Connection& conn, std::string_view thread_uuid,
                        LoadedAskBookGeneration& out) {
  // The outer optional is empty when no live thread row exists, the inner one when the row's
  // column is NULL. Both, like a blank value, end in the same fallback reason.
  const auto related = BQ_TRY(db::query_optional<std::optional<std::string>>(
      conn, "SELECT related_book_uuid FROM ask_book_threads WHERE uuid = ?1 AND deleted_at IS NULL",
      &db::Statement::optional_text, thread_uuid));
  if (!related || !*related || is_blank(**related)) {
    out.prepared_research = fallback_research("thread_book_missing");
    return {};
  }
  // The lookup uses the trimmed uuid, so stray spaces around the stored value do not make the book
  // look missing.
  const std::string book_uuid(trim_unicode_whitespace(**related));
  auto book = BQ_TRY(db::get_book(conn, book_uuid));
  if (!book) {
    out.prepared_research = fallback_research("book_unavailable");
    return {};
  }
  out.book_target =
      AskBookBookTarget{book->uuid, book->title, book->author, std::to_string(book->updated_at)};
  return {};
}

}  // namespace

// Cuts the text at each "\n\n" and asks whether every non-blank piece opens with a speaker label.
// "User: hi\n\nAssistant: hello" gives two labelled pieces and is dropped; "User: hi\n\nsee page
// 3" has an unlabelled second piece and is kept. Segments of another kind pass untested, and the
// order of the kept ones does not change.
std::vector<AskBookContextSegment> drop_transcript_context_segments(
    std::vector<AskBookContextSegment> segments) {
  std::vector<AskBookContextSegment> kept;
  kept.reserve(segments.size());
  for (auto& segment : segments) {
    bool transcript = false;
    if (segment.kind == ai::AskBookContextKind::kUserText) {
      size_t pieces = 0;
      bool all_turns = true;
      std::string_view rest = segment.text;
      while (true) {
        const size_t cut = rest.find("\n\n");
        const std::string_view piece =
            trim_unicode_whitespace(cut == std::string_view::npos ? rest : rest.substr(0, cut));
        // Extra blank lines yield empty pieces, which neither count as turns nor spoil the test:
        // "User: a\n\n\n\nAssistant: b" still has just two pieces.
        if (!piece.empty()) {
          ++pieces;
          // The label's trailing space is part of the test, and the piece is already trimmed, so a
          // bare "User: " with nothing after it has become "User:" and does not pass as a turn.
          if (!piece.starts_with("User: ") && !piece.starts_with("Assistant: ")) all_turns = false;
        }
        if (cut == std::string_view::npos) break;
        rest = rest.substr(cut + 2);
      }
      // Without the count, a blank segment would pass as a transcript, since no piece ever cleared
      // all_turns.
      transcript = pieces > 0 && all_turns;
    }
    // The move has to wait until here because `rest` and the pieces are views into segment.text.
    if (!transcript) kept.push_back(std::move(segment));
  }
  return kept;
}

Result<AskBookAnswerGenerationInput> load_ask_book_generation_input(
    const db::AskBookMessage& message) {
  // A message that was not made by a generation carries no request, so it can be neither loaded
  // nor retried.
  if (!message.generation_request_json) return fail("ask book generation request is missing");
  return deserialize_ask_book_answer_generation_input(*message.generation_request_json);
}

Result<db::AskBookMessage> find_ask_book_generation_message(db::Connection& conn,
                                                            std::string_view generation_uuid) {
  // Only the fixed column list is formatted into the SQL; the uuid is bound. A retry replaces
  // generation_uuid on the row, so a lookup with the replaced uuid finds nothing, and this is how
  // a superseded generation is cut off from its message.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {} FROM ask_book_messages WHERE generation_uuid = ?1 AND deleted_at IS NULL",
      db::kAskBookMessageColumns)));
  stmt.bind(1, generation_uuid);
  if (!BQ_TRY(stmt.step())) return fail(std::string(kGenerationMessageNotFound));
  return db::ask_book_message_from_row(stmt);
}

// Moves a generation between non-final states: it clears the error and queues the row for sync
// again, but leaves content, payload, finish time and output revision alone.
Status set_ask_book_generation_status(db::Connection& conn, std::string_view message_uuid,
                                      std::string_view status, int64_t now) {
  const db::AskBookMessage row = BQ_TRY(message_or_fail(conn, message_uuid));
  auto tx = BQ_TRY(db::Transaction::begin(conn, kWrite));
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE ask_book_messages SET generation_status = ?2, generation_error = NULL, "
      "updated_at = ?3, sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
      "next_sync_attempt_at = NULL WHERE message_uuid = ?1"));
  const int64_t at = BQ_TRY(db::ask_book_change_stamp(conn, row.thread_uuid, now));
  stmt.bind_all(message_uuid, status, at);
  BQ_CHECK(stmt.run());
  BQ_CHECK(finish_message_write(conn, row.thread_uuid, message_uuid, at, now));
  return tx.commit();
}

// Everything that needs no write lock, the notice and the preset, is worked out before the
// transaction opens; the checks and the insert that depend on each other run inside it.
Result<WithNotice<AiGenerationStatus>> begin_ask_book_answer_generation(
    const settings::SettingsStore& store, AskBookAnswerGenerationInput input, int64_t now) {
  db::Connection& conn = store.db;
  domain::CoreDomainChangeBatch notice =
      BQ_TRY(ask_book_thread_change_batch_for_uuid(conn, input.thread_uuid));
  if (input.prompt_preset) {
    // The resolved preset replaces the one the caller sent before the input is serialised, so the
    // stored request, and any retry made from it, carries the resolved form.
    input.prompt_preset = BQ_TRY(settings::resolve_reading_prompt(store, input.prompt_preset));
  }
  auto tx = BQ_TRY(db::Transaction::begin(conn, kWrite));
  // Checked under the write lock, so the thread cannot be deleted between this check and the
  // insert.
  const auto live = BQ_TRY(db::query_optional<int64_t>(
      conn, "SELECT 1 FROM ask_book_threads WHERE uuid = ?1 AND deleted_at IS NULL",
      &db::Statement::integer, input.thread_uuid));
  if (!live) return fail("ask book thread not found");
  const std::string generation_uuid = new_uuid_string();
  // A caller may choose the message uuid in advance; a blank one counts as absent and gets a new
  // uuid.
  const std::string message_uuid =
      input.assistant_message_uuid && !is_blank(*input.assistant_message_uuid)
          ? *input.assistant_message_uuid
          : new_uuid_string();
  const std::string request_json = serialize_ask_book_answer_generation_input(input);
  // The three nullopt arguments are the expanded prompt, the memory and the research, which exist
  // only after a run; finishing builds the payload again with them filled in.
  const std::string payload = build_ask_book_answer_payload(
      std::nullopt, input.prompt_source, input.prompt_label, std::nullopt, input.answer_mode,
      std::nullopt, input.web_search_enabled);
  // MAX over no rows still returns one row holding NULL, hence the nested optional. Deleted
  // messages are counted too, so their positions are not reused.
  const auto max_order = BQ_TRY(db::query_optional<std::optional<int64_t>>(
      conn, "SELECT MAX(sort_order) FROM ask_book_messages WHERE thread_uuid = ?1",
      &db::Statement::optional_integer, input.thread_uuid));
  // With a highest order of 4 the new message gets 5; in an empty thread it gets 0.
  const int64_t sort_order = max_order && *max_order ? **max_order + 1 : 0;
  // ?6 serves twice, so the creation time and the generation's start are the same clock reading,
  // while updated_at takes the change stamp in ?8.
  auto insert = BQ_TRY(conn.prepare(
      "INSERT INTO ask_book_messages (message_uuid, thread_uuid, role, content, payload_json, "
      "generation_uuid, generation_status, generation_request_json, generation_started_at, "
      "generation_output_revision, sort_order, created_at, updated_at, sync_status) "
      "VALUES (?1, ?2, 'assistant', '', ?3, ?4, 'queued', ?5, ?6, 0, ?7, ?6, ?8, 'pending')"));
  const int64_t at = BQ_TRY(db::ask_book_change_stamp(conn, input.thread_uuid, now));
  insert.bind_all(message_uuid, input.thread_uuid, payload, generation_uuid, request_json, now,
                  sort_order, at);
  BQ_CHECK(insert.run());
  BQ_CHECK(finish_message_write(conn, input.thread_uuid, message_uuid, at, now));
  BQ_CHECK(tx.commit());
  // The closing true says that a stored request exists, which the insert has just ensured; the
  // stop command reads the same flag from the row.
  return WithNotice<AiGenerationStatus>{{generation_uuid, std::string(kAskBookMessageTarget),
                                         message_uuid, std::string(kQueued), true},
                                        std::move(notice)};
}

// Reuses the row, so the answer keeps its place and creation time in the thread. The old text and
// payload are gone once this commits.
Result<WithNotice<AiGenerationStatus>> begin_ask_book_answer_retry(db::Connection& conn,
                                                                   std::string_view message_uuid,
                                                                   int64_t now) {
  const db::AskBookMessage row = BQ_TRY(message_or_fail(conn, message_uuid));
  domain::CoreDomainChangeBatch notice =
      BQ_TRY(ask_book_thread_change_batch_for_uuid(conn, row.thread_uuid));
  // Read before anything is written: a message without a readable request fails here and keeps its
  // old answer.
  const AskBookAnswerGenerationInput input = BQ_TRY(load_ask_book_generation_input(row));
  const std::string generation_uuid = new_uuid_string();
  const std::string request_json = serialize_ask_book_answer_generation_input(input);
  auto tx = BQ_TRY(db::Transaction::begin(conn, kWrite));
  // The COALESCE records the message's own uuid at the first retry and leaves that value alone at
  // later ones. The revision goes back to 0 because the new generation starts its output afresh.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE ask_book_messages SET content = '', payload_json = ?2, generation_uuid = ?3, "
      "generation_status = 'queued', generation_request_json = ?4, generation_started_at = ?5, "
      "updated_at = ?6, generation_finished_at = NULL, generation_error = NULL, "
      "generation_retry_of_message_uuid = COALESCE(generation_retry_of_message_uuid, ?1), "
      "generation_output_revision = 0, sync_status = 'pending', last_sync_error = NULL, "
      "sync_attempt_count = 0, next_sync_attempt_at = NULL WHERE message_uuid = ?1"));
  const int64_t at = BQ_TRY(db::ask_book_change_stamp(conn, row.thread_uuid, now));
  stmt.bind_all(message_uuid, kLoadingPlaceholderPayload, generation_uuid, request_json, now, at);
  BQ_CHECK(stmt.run());
  BQ_CHECK(finish_message_write(conn, row.thread_uuid, message_uuid, at, now));
  BQ_CHECK(tx.commit());
  return WithNotice<AiGenerationStatus>{{generation_uuid, std::string(kAskBookMessageTarget),
                                         std::string(message_uuid), std::string(kQueued), true},
                                        std::move(notice)};
}

// Asks for the stop and returns without waiting for the worker, which ends the generation itself
// when it next polls the registry, loads or finishes.
Result<WithNotice<AiGenerationStatus>> begin_ask_book_answer_stop(db::Connection& conn,
                                                                  GenerationStopRegistry* registry,
                                                                  std::string_view generation_uuid,
                                                                  int64_t now) {
  const db::AskBookMessage found = BQ_TRY(find_ask_book_generation_message(conn, generation_uuid));
  domain::CoreDomainChangeBatch notice =
      BQ_TRY(ask_book_thread_change_batch_for_uuid(conn, found.thread_uuid));
  const bool terminal = is_terminal_generation_status(found.generation_status);
  // The flag goes up before the status is written, so a worker in this process can react at once.
  // It is raised for a finished generation as well, where no later finish will clear it.
  if (registry) registry->request(generation_uuid);
  if (!terminal) {
    BQ_CHECK(set_ask_book_generation_status(conn, found.message_uuid, kStopping, now));
  }
  // Read again because the status to report is the stored one now, not the one found before the
  // update.
  const db::AskBookMessage after = BQ_TRY(find_ask_book_generation_message(conn, generation_uuid));
  {
    auto tx = BQ_TRY(db::Transaction::begin(conn, kWrite));
    BQ_CHECK(ask_book_refresh_thread_profile(conn, after.thread_uuid, now));
    BQ_CHECK(tx.commit());
  }
  AiGenerationStatus status{std::string(generation_uuid), std::string(kAskBookMessageTarget),
                            after.message_uuid,
                            after.generation_status.value_or(std::string(kStopping)),
                            after.generation_request_json.has_value()};
  // A finished generation was not changed, so the caller gets a fresh empty batch and announces
  // nothing.
  return WithNotice<AiGenerationStatus>{std::move(status),
                                        terminal ? domain::new_change_batch() : std::move(notice)};
}

Result<LoadedAskBookGeneration> load_ask_book_answer_generation(
    const settings::SettingsStore& store, GenerationStopRegistry* registry,
    std::string_view generation_uuid, int64_t now, const ai::LlmTransportRules& rules) {
  db::Connection& conn = store.db;
  const db::AskBookMessage message =
      BQ_TRY(find_ask_book_generation_message(conn, generation_uuid));
  const AskBookAnswerGenerationInput input = BQ_TRY(load_ask_book_generation_input(message));
  LoadedAskBookGeneration out;
  out.generation_uuid = std::string(generation_uuid);
  out.message_uuid = message.message_uuid;
  out.content = message.content;
  out.answer_mode = input.answer_mode;
  // A stop asked before the stream started ends the generation here.
  if (stop_stands_at_load(registry, generation_uuid, message.generation_status)) {
    // The content is already copied, so finishing can write back the same text; the job stays at
    // its defaults and must not be run.
    out.stopped_at_load = true;
    return out;
  }
  BQ_CHECK(set_ask_book_generation_status(conn, message.message_uuid, kStreaming, now));

  const std::vector<db::AskBookMessage> thread =
      BQ_TRY(db::list_ask_book_message_rows(conn, message.thread_uuid));
  // thread.size() serves as "not found", since no valid index can equal it.
  size_t position = thread.size();
  for (size_t i = 0; i < thread.size(); ++i) {
    if (thread[i].message_uuid == message.message_uuid) {
      position = i;
      break;
    }
  }
  if (position == thread.size())
    return fail("ask book generation message is no longer in its thread");

  // The question being answered is not repeated in the history.
  size_t cut = position;
  const std::string_view prompt = trim_unicode_whitespace(input.user_prompt);
  // Walks back to the nearest user message and looks no further. With [u0, a0, u1, answer] the
  // position is 3; if u1 matches the prompt, cut becomes 2 and the history is u0, a0. If the texts
  // differ, cut stays 3 and u1 remains in the history.
  for (size_t i = position; i-- > 0;) {
    if (thread[i].role != "user") continue;
    // An empty prompt must match nothing, or a blank user message would be taken for the question.
    if (!prompt.empty() && trim_unicode_whitespace(thread[i].content) == prompt) cut = i;
    break;
  }

  ai::AskBookConversationContext conversation;
  conversation.messages = library::ask_book::collect_ask_book_history(
      std::vector<db::AskBookMessage>(thread.begin(), thread.begin() + cut));
  // Newest first, so the first memory that can be read wins, and only from the messages that also
  // form the history.
  for (size_t i = cut; i-- > 0;) {
    if (thread[i].role != "assistant") continue;
    if (auto memory = library::ask_book::read_conversation_memory(thread[i].payload_json)) {
      conversation.memory = std::move(memory);
      break;
    }
  }

  std::vector<AskBookContextSegment> context =
      drop_transcript_context_segments(input.context_segments);
  // Runs up to the answer rather than to `cut`: the question's text is left out of the history,
  // but the sources attached to it are still wanted.
  for (AskBookContextSegment& segment : library::ask_book::collect_source_context_segments(
           std::vector<db::AskBookMessage>(thread.begin(), thread.begin() + position))) {
    // Compared against the growing list, so a passage cited by several earlier messages is added
    // once, after the segments that came with the request.
    const bool present = std::any_of(context.begin(), context.end(),
                                     [&](const auto& s) { return same_segment(s, segment); });
    if (!present) context.push_back(std::move(segment));
  }

  ai::AskBookAnswerGenerateRequest request;
  request.context_segments = std::move(context);
  request.selected_segments = input.selected_segments;
  request.source_context_segments = input.source_context_segments;
  request.user_prompt = input.user_prompt;
  request.note_title = input.note_title;
  request.prompt_preset = input.prompt_preset;
  request.prompt_label = input.prompt_label;
  request.locale = input.locale;
  request.spoiler_policy = input.spoiler_policy;
  request.web_search_enabled = input.web_search_enabled;
  request.auto_optimize_suggested_questions = input.auto_optimize_suggested_questions;
  request.prompt_source = input.prompt_source;
  request.conversation_context = std::move(conversation);
  out.job = BQ_TRY(ai::resolve_ask_book_answer_config(store, std::move(request), now, rules));

  // Only research mode needs the book; in the other mode both the target and the prepared research
  // stay empty.
  if (input.answer_mode == AskBookAnswerMode::kBookResearch) {
    BQ_CHECK(find_book_target(conn, message.thread_uuid, out));
  }
  return out;
}

Result<domain::CoreDomainChangeBatch> finish_ask_book_answer_interrupted(
    db::Connection& conn, GenerationStopRegistry* registry, std::string_view generation_uuid,
    std::string_view message_uuid, const std::string& streamed_text, int64_t now) {
  const db::AskBookMessage message =
      BQ_TRY(find_ask_book_generation_message(conn, generation_uuid));
  domain::CoreDomainChangeBatch notice =
      BQ_TRY(ask_book_thread_change_batch_for_uuid(conn, message.thread_uuid));
  // No payload is passed, so the one stored when the generation was queued stays in place.
  BQ_CHECK(write_ask_book_generation_result(conn, message_uuid, kInterrupted, streamed_text,
                                            std::nullopt, std::string(kGenerationInterruptedText),
                                            now));
  // Reached only after the result is stored; if the write fails, the stop request is still
  // standing.
  if (registry) registry->clear(generation_uuid);
  return notice;
}

Result<std::string> read_visible_ask_book_payload(db::Connection& conn,
                                                  std::string_view message_uuid) {
  const db::AskBookMessage row = BQ_TRY(message_or_fail(conn, message_uuid));
  return visible_ask_book_payload(row.role, row.payload_json);
}

// The two result layers mean different things. An outer error says the ending was not fully
// carried out, and there is no notice; an inner error says the model run failed but that failure
// is stored, so the notice must still be sent.
Result<WithNotice<Result<AskBookGenerationFinish>>> finish_ask_book_answer_generation(
    db::Connection& conn, GenerationStopRegistry* registry, std::string_view generation_uuid,
    std::string_view message_uuid, const std::string& streamed_text,
    const Result<AskBookAnswerOutcome>& run, bool stop_flag, int64_t now) {
  // Looking up by generation uuid comes first, so a worker whose message was retried meanwhile
  // fails here instead of overwriting the new generation's row.
  const db::AskBookMessage message =
      BQ_TRY(find_ask_book_generation_message(conn, generation_uuid));
  domain::CoreDomainChangeBatch notice =
      BQ_TRY(ask_book_thread_change_batch_for_uuid(conn, message.thread_uuid));
  AskBookGenerationFinish finish;
  finish.generation_uuid = std::string(generation_uuid);
  finish.target_kind = std::string(kAskBookMessageTarget);
  finish.target_uuid = std::string(message_uuid);

  // The registry is asked again because a stop can arrive after the last delta. Such a stop wins
  // even over a run that succeeded, and the text streamed so far is stored.
  if (stop_flag || (registry && registry->requested(generation_uuid))) {
    BQ_CHECK(write_ask_book_generation_result(conn, message_uuid, kStopped, streamed_text,
                                              std::nullopt, std::nullopt, now));
    // The error is tolerated here, unlike below: the stop is already stored, and an unreadable
    // request costs only the answer mode, which falls back to context-only.
    auto input = load_ask_book_generation_input(message);
    finish.answer_mode = input ? input->answer_mode : AskBookAnswerMode::kContextOnly;
    if (registry) registry->clear(generation_uuid);
    finish.status = std::string(kStopped);
    finish.full_text = streamed_text;
    return WithNotice<Result<AskBookGenerationFinish>>{std::move(finish), std::move(notice)};
  }
  const AskBookAnswerGenerationInput input = BQ_TRY(load_ask_book_generation_input(message));
  if (!run) {
    // Whitespace alone counts as no text: "\n" gives failed_empty, "One " gives failed_partial.
    const std::string_view status = is_blank(streamed_text) ? kFailedEmpty : kFailedPartial;
    BQ_CHECK(write_ask_book_generation_result(conn, message_uuid, status, streamed_text,
                                              std::nullopt, run.error().display(), now));
    if (registry) registry->clear(generation_uuid);
    return WithNotice<Result<AskBookGenerationFinish>>{fail(run.error()), std::move(notice)};
  }
  // The run's own text is preferred to the pieces collected on the way; those step in only when
  // the run returned a blank text.
  const std::string content = is_blank(run->answer_text) ? streamed_text : run->answer_text;
  const std::string payload = build_ask_book_answer_payload(
      run->expanded_prompt, input.prompt_source, input.prompt_label, run->memory, run->answer_mode,
      run->research, input.web_search_enabled);
  BQ_CHECK(write_ask_book_generation_result(conn, message_uuid, kCompleted, content, payload,
                                            std::nullopt, now));
  // Read back from the row after the commit, so the caller is shown the stored payload in its
  // visible form and not the one built above.
  finish.presentation_payload = BQ_TRY(read_visible_ask_book_payload(conn, message_uuid));
  if (registry) registry->clear(generation_uuid);
  finish.status = std::string(kCompleted);
  finish.full_text = content;
  finish.expanded_prompt = run->expanded_prompt;
  finish.research = run->research;
  finish.answer_mode = run->answer_mode;
  return WithNotice<Result<AskBookGenerationFinish>>{std::move(finish), std::move(notice)};
}

}  // namespace bq::services::ai_generation
