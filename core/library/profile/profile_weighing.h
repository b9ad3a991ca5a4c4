// Weighing of the reading profile ("coverage_decay_v1"): the active evidence
// becomes one snapshot per profile key, an index 0..100 with a status word.
// Every row decays with its half-life, each book and each day contribute
// at most so much (newer evidence fills those caps first), and the variety
// of books, days and source types scales the result. Cheap enough to run
// after every evidence change; runs inside the caller's transaction and
// rewrites all seven rows of `user_profile_snapshots` on every call.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"

namespace bq::library::profile {

inline constexpr std::string_view kWeighingModel = "coverage_decay_v1";

// "cold" below 25, "warming" to 59, "usable" to 79, "strong" from 80.
std::string_view profile_index_status(int32_t index);

Status weigh_profile_evidence(db::Connection& conn, int64_t now);

}  // namespace bq::library::profile
