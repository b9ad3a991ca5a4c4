// The status model shared by ask-book answers and note AI blocks: the eight
// statuses, the status record the start, retry and stop operations return,
// and the stop registry the stream workers poll.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/domain/change_batch.h"
#include "core/json/record.h"

namespace bq::services::ai_generation {

inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kStreaming = "streaming";
inline constexpr std::string_view kStopping = "stopping";
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kFailedPartial = "failed_partial";
inline constexpr std::string_view kFailedEmpty = "failed_empty";
inline constexpr std::string_view kInterrupted = "interrupted";

inline constexpr std::string_view kAskBookMessageTarget = "ask_book_message";
inline constexpr std::string_view kNoteAiBlockTarget = "note_ai_block";
inline constexpr std::string_view kGenerationInterruptedText = "generation interrupted";

// stopped, completed, interrupted, failed_partial, failed_empty. No status
// is not terminal.
bool is_terminal_generation_status(const std::optional<std::string>& status);
// queued, streaming, stopping.
bool is_active_generation_status(std::string_view status);

struct AiGenerationStatus {
  std::string generation_uuid;
  std::string target_kind;
  std::string target_uuid;
  std::string status;
  bool retryable = false;
  bool operator==(const AiGenerationStatus&) const = default;
};
BQ_JSON_RECORD(AiGenerationStatus, "AiGenerationStatus",
               field("generation_uuid", &AiGenerationStatus::generation_uuid),
               field("target_kind", &AiGenerationStatus::target_kind),
               field("target_uuid", &AiGenerationStatus::target_uuid),
               field("status", &AiGenerationStatus::status),
               field("retryable", &AiGenerationStatus::retryable))

template <class T>
using WithNotice = std::pair<T, domain::CoreDomainChangeBatch>;

// The generation uuids whose stop was asked. The application's registry
// stands behind it; none of the operations fails.
class GenerationStopRegistry {
 public:
  virtual ~GenerationStopRegistry() = default;
  virtual void request(std::string_view generation_uuid) = 0;
  virtual bool requested(std::string_view generation_uuid) = 0;
  virtual void clear(std::string_view generation_uuid) = 0;
};

// Whether a stop stands for the generation: registered, or stored as
// "stopping". Either is honoured when the worker loads it, so a stop sent
// between the start and the stream is not lost.
bool stop_stands_at_load(GenerationStopRegistry* registry, std::string_view generation_uuid,
                         const std::optional<std::string>& stored_status);

}  // namespace bq::services::ai_generation
