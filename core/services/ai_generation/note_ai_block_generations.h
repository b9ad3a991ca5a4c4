// The persisted generation of a note AI block ("ai_response" block): its
// whole state lives in the block payload. Start, retry and stop on the
// command side; load and finish around the stream worker's model call;
// after each change the note's reading-profile evidence and index
// documents are refreshed. A refresh that fails after the commit never
// turns the committed change into an error: it is logged, and the index
// rebuild marker makes the maintenance pass index the note again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai/generation/answer_config.h"
#include "core/db/connection.h"
#include "core/db/rows/notes/note_block_rows.h"
#include "core/domain/note_document/note_block_payloads.h"
#include "core/search/search_index_store.h"
#include "core/services/ai_generation/ask_book_generations.h"
#include "core/services/ai_generation/generation_formats.h"
#include "core/services/ai_generation/generation_status.h"
#include "core/services/settings/settings_store.h"

namespace bq::services::ai_generation {

// The full-text index of the notes. Without a handle (it could not be
// opened) the note's documents are left to the rebuild that the marker in
// `dir` asks for.
struct NoteIndex {
  bq::search::SearchIndexHandle* handle = nullptr;
  std::filesystem::path dir;
};

Result<WithNotice<AiGenerationStatus>> begin_note_ai_block_generation(
    db::Connection& conn, NoteIndex index, const NoteAiBlockGenerationInput& input, int64_t now);
Result<WithNotice<AiGenerationStatus>> begin_note_ai_block_retry(db::Connection& conn,
                                                                 NoteIndex index,
                                                                 std::string_view block_uuid,
                                                                 int64_t now);
Result<WithNotice<AiGenerationStatus>> begin_note_ai_block_stop(GenerationStopRegistry* registry,
                                                                db::Connection& conn,
                                                                NoteIndex index,
                                                                std::string_view generation_uuid,
                                                                int64_t now);

struct NoteAiGenerationBlock {
  db::NoteBlock block;
  domain::AiResponsePayload payload;
};
Result<NoteAiGenerationBlock> find_note_ai_generation_block(db::Connection& conn,
                                                            std::string_view generation_uuid);
Status save_note_ai_block_payload(db::Connection& conn, std::string_view block_uuid,
                                  const domain::AiResponsePayload& payload, int64_t now);

struct LoadedNoteAiGeneration {
  std::string generation_uuid;
  std::string block_uuid;
  std::string text_so_far;
  bool stopped_at_load = false;
  ai::AskBookAnswerJob job;
};
Result<LoadedNoteAiGeneration> load_note_ai_block_generation(
    const settings::SettingsStore& store, GenerationStopRegistry* registry,
    std::string_view generation_uuid, int64_t now, const ai::LlmTransportRules& rules = {});

struct NoteAnswerRunOutcome {
  std::string answer_text;
  std::optional<std::string> expanded_prompt;
};

Result<WithNotice<Result<AskBookGenerationFinish>>> finish_note_ai_block_generation(
    db::Connection& conn, NoteIndex index, GenerationStopRegistry* registry,
    std::string_view generation_uuid, std::string_view block_uuid, const std::string& streamed_text,
    const Result<NoteAnswerRunOutcome>& run, bool stop_flag, int64_t now);

// The program ended while the answer streamed: the text so far is kept
// under "interrupted".
Result<domain::CoreDomainChangeBatch> finish_note_ai_block_interrupted(
    db::Connection& conn, NoteIndex index, GenerationStopRegistry* registry,
    std::string_view generation_uuid, std::string_view block_uuid, const std::string& streamed_text,
    int64_t now);

// Evidence, weighing and the note's index documents after a committed
// change; failures are logged and leave the rebuild marker.
void refresh_note_after_commit(db::Connection& conn, NoteIndex index, std::string_view note_uuid,
                               int64_t now);

}  // namespace bq::services::ai_generation
