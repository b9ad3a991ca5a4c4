// Recovery of generations that no worker will finish: every ask-book answer
// and every note AI block still "queued", "streaming" or "stopping" becomes
// "interrupted", so that it shows as ended and can be retried. The
// generations whose worker runs in this process are left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/services/ai_generation/note_ai_block_generations.h"

namespace bq::services::ai_generation {

struct AiGenerationRecovery {
  domain::CoreDomainChangeBatch notice;
  uint64_t interrupted_messages = 0;
  uint64_t interrupted_note_blocks = 0;
};

// Answers whether a worker of this process runs the generation.
using LiveGenerationCheck = std::function<bool(std::string_view generation_uuid)>;

// (note uuid, block uuid).
Result<std::vector<std::pair<std::string, std::string>>> list_active_note_ai_blocks(
    db::Connection& conn, const LiveGenerationCheck& is_live = {});

// One BEGIN IMMEDIATE transaction for the rows of both kinds; the notes'
// index documents are refreshed after it.
Result<AiGenerationRecovery> run_ai_generation_recovery(db::Connection& conn, NoteIndex index,
                                                        int64_t now,
                                                        const LiveGenerationCheck& is_live = {});

}  // namespace bq::services::ai_generation
