// The persisted generation of an ask-book answer: start, retry and stop on
// the command side; load and finish around the stream worker's model call.
// Every write is one BEGIN IMMEDIATE transaction that also marks the
// message and its thread for synchronisation and refreshes the thread's
// reading-profile evidence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/ai_config.h"
#include "core/ai/generation/answer_config.h"
#include "core/db/connection.h"
#include "core/db/rows/ai/ask_book_rows.h"
#include "core/services/ai_generation/generation_formats.h"
#include "core/services/ai_generation/generation_status.h"
#include "core/services/settings/settings_store.h"

namespace bq::services::ai_generation {

// Start: a new assistant message after every message of the thread.
Result<WithNotice<AiGenerationStatus>> begin_ask_book_answer_generation(
    const settings::SettingsStore& store, AskBookAnswerGenerationInput input, int64_t now);
// Retry: the same message under a new generation uuid, whatever its status.
Result<WithNotice<AiGenerationStatus>> begin_ask_book_answer_retry(db::Connection& conn,
                                                                   std::string_view message_uuid,
                                                                   int64_t now);
// Stop: "stopping" unless terminal; the notice is empty for a terminal one.
Result<WithNotice<AiGenerationStatus>> begin_ask_book_answer_stop(db::Connection& conn,
                                                                  GenerationStopRegistry* registry,
                                                                  std::string_view generation_uuid,
                                                                  int64_t now);

// The live message that carries the generation.
Result<db::AskBookMessage> find_ask_book_generation_message(db::Connection& conn,
                                                            std::string_view generation_uuid);
Result<AskBookAnswerGenerationInput> load_ask_book_generation_input(
    const db::AskBookMessage& message);
Status set_ask_book_generation_status(db::Connection& conn, std::string_view message_uuid,
                                      std::string_view status, int64_t now);

struct AskBookBookTarget {
  std::string book_uuid;
  std::string title;
  std::optional<std::string> author;
  std::string updated_at;
};

struct LoadedAskBookGeneration {
  std::string generation_uuid;
  std::string message_uuid;
  // The stored content; the streamed text starts with it.
  std::string content;
  AskBookAnswerMode answer_mode = AskBookAnswerMode::kContextOnly;
  // Set when a stop stood at load: the worker makes no model call and
  // finishes the generation as stopped.
  bool stopped_at_load = false;
  ai::AskBookAnswerJob job;
  std::optional<AskBookBookTarget> book_target;
  std::optional<AskBookAnswerResearch> prepared_research;
};

// Marks the message "streaming" and assembles the answer request from the
// stored input and the thread: history up to the question, the latest
// stored memory, the thread's source contexts.
Result<LoadedAskBookGeneration> load_ask_book_answer_generation(
    const settings::SettingsStore& store, GenerationStopRegistry* registry,
    std::string_view generation_uuid, int64_t now, const ai::LlmTransportRules& rules = {});

struct AskBookAnswerOutcome {
  std::string answer_text;
  std::optional<std::string> expanded_prompt;
  std::optional<AskBookAnswerResearch> research;
  std::optional<AskBookConversationMemory> memory;
  AskBookAnswerMode answer_mode = AskBookAnswerMode::kContextOnly;
};

struct AskBookGenerationFinish {
  std::string generation_uuid;
  std::string target_kind;
  std::string target_uuid;
  std::string status;
  std::string full_text;
  std::optional<std::string> expanded_prompt;
  std::optional<AskBookAnswerResearch> research;
  std::optional<std::string> presentation_payload;
  AskBookAnswerMode answer_mode = AskBookAnswerMode::kContextOnly;
};

// The finishing rule: a stop wins, then an error (failed_partial with text,
// failed_empty without), else completed. The inner result is the run's
// error after a failed run.
Result<WithNotice<Result<AskBookGenerationFinish>>> finish_ask_book_answer_generation(
    db::Connection& conn, GenerationStopRegistry* registry, std::string_view generation_uuid,
    std::string_view message_uuid, const std::string& streamed_text,
    const Result<AskBookAnswerOutcome>& run, bool stop_flag, int64_t now);

// The program ended while the answer streamed: the text so far is kept
// under "interrupted", so that the answer can be retried.
Result<domain::CoreDomainChangeBatch> finish_ask_book_answer_interrupted(
    db::Connection& conn, GenerationStopRegistry* registry, std::string_view generation_uuid,
    std::string_view message_uuid, const std::string& streamed_text, int64_t now);

// The payload of the message as the visible message list shows it.
Result<std::string> read_visible_ask_book_payload(db::Connection& conn,
                                                  std::string_view message_uuid);

// A user_text segment that is only a pasted transcript ("User: …" and
// "Assistant: …" paragraphs) is dropped.
std::vector<AskBookContextSegment> drop_transcript_context_segments(
    std::vector<AskBookContextSegment> segments);

}  // namespace bq::services::ai_generation
