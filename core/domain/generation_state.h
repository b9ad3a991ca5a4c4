// The state of one model generation, as an ask-book message and an AI
// response block of a note both record it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace bq::domain {

struct GenerationState {
  std::optional<std::string> generation_uuid;
  std::optional<std::string> generation_status;
  std::optional<std::string> generation_request_json;
  std::optional<int64_t> generation_started_at;
  std::optional<int64_t> generation_finished_at;
  std::optional<std::string> generation_error;

  bool operator==(const GenerationState&) const = default;
};
BQ_JSON_RECORD(
    GenerationState, "GenerationState",
    field("generation_uuid", &GenerationState::generation_uuid, null_when_absent),
    field("generation_status", &GenerationState::generation_status, null_when_absent),
    field("generation_request_json", &GenerationState::generation_request_json, null_when_absent),
    field("generation_started_at", &GenerationState::generation_started_at, null_when_absent),
    field("generation_finished_at", &GenerationState::generation_finished_at, null_when_absent),
    field("generation_error", &GenerationState::generation_error, null_when_absent))

}  // namespace bq::domain
